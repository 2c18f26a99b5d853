// ICE descriptions and candidate lines as this project writes them: SDP
// attribute lines (RFC 5245 section 15, RFC 8839 grammar), one a line:
//
//   a=ice-ufrag:<4..256 ice-chars>
//   a=ice-pwd:<22..256 ice-chars>
//   a=candidate:<foundation> <component> UDP <priority> <address> <port> typ <type>
//               [raddr <address> rport <port>] [<extension name> <value>]...
//   a=end-of-candidates
//
// A candidate line may also come without its "a=". Lines end in "\n",
// "\r\n" or "\r"; blank lines and other "a=" attributes
// (ice-options, ice-lite, ...) are ignored, any other line refuses the whole
// text. Addresses are numeric IPv4 or IPv6 only (no host names, no mDNS
// names); the transport is UDP only. Pure functions, no allocation: every
// count, length and number is bounded, and a refused text leaves the output
// record as it was.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_ICE_DESC_TEXT_MAX = 4095,  // longest description text read or written
  TNET_ICE_DESC_LINE_MAX = 511,   // longest line read or written
  TNET_ICE_DESC_MAX_CANDS = 32,   // candidates a description may carry
  TNET_ICE_UFRAG_MIN = 4,
  TNET_ICE_PWD_MIN = 22,
  TNET_ICE_CRED_MAX = 256,
  TNET_ICE_FOUNDATION_MAX = 32,
  TNET_ICE_ADDR_TEXT_MAX = 45,  // longest numeric IPv6 text
};

// Candidate types, in the order of the SDP texts.
enum {
  TNET_ICE_CAND_HOST = 0,
  TNET_ICE_CAND_SRFLX = 1,
  TNET_ICE_CAND_PRFLX = 2,
  TNET_ICE_CAND_RELAY = 3,
};

struct tnet_ice_cand {
  char foundation[TNET_ICE_FOUNDATION_MAX + 1];
  uint32_t component;  // 1..256
  uint32_t priority;   // 1..2^32-1
  char address[TNET_ICE_ADDR_TEXT_MAX + 1];
  uint16_t port;  // 0 allowed only for a relay's related port
  uint8_t type;   // TNET_ICE_CAND_*
  uint8_t has_related;
  char related_address[TNET_ICE_ADDR_TEXT_MAX + 1];
  uint16_t related_port;
};

struct tnet_ice_desc {
  char ufrag[TNET_ICE_CRED_MAX + 1];
  char pwd[TNET_ICE_CRED_MAX + 1];
  uint32_t cand_count;
  uint8_t end_of_candidates;
  tnet_ice_cand cands[TNET_ICE_DESC_MAX_CANDS];
};

// "host", "srflx", "prflx", "relay"; "unknown" for anything else.
const char* tnet_ice_cand_type_name(int type);

// Parses one candidate line of `length` bytes (no line end; a leading
// "a=" and then "candidate:" are optional; what follows them is at most
// TNET_ICE_DESC_LINE_MAX - 12 bytes). 0 and `out` filled, or -1 with
// `out` untouched.
int tnet_ice_cand_parse(const char* line, size_t length, tnet_ice_cand* out);

// Writes "a=candidate:..." (no line end). Its length, or -1 when it does not
// fit in `cap` or the record is not one tnet_ice_cand_parse would give (out
// then holds an empty text when cap > 0).
int tnet_ice_cand_format(const tnet_ice_cand* cand, char* out, size_t cap);

// Parses a whole description of `length` bytes (at most
// TNET_ICE_DESC_TEXT_MAX). Both credentials must be present exactly once. 0
// and `out` filled, or -1 with `out` untouched.
int tnet_ice_desc_parse(const char* text, size_t length, tnet_ice_desc* out);

// Writes the description: ufrag, pwd, the candidates, then
// "a=end-of-candidates" when that flag is set; every line ends in "\n".
// Its length, or -1 as tnet_ice_cand_format, also when the text would pass
// TNET_ICE_DESC_TEXT_MAX.
int tnet_ice_desc_format(const tnet_ice_desc* desc, char* out, size_t cap);

// 1 when `text` (`length` bytes) is a valid ICE user fragment (ufrag != 0)
// or password: ice-chars (ALPHA / DIGIT / "+" / "/") within the bounds.
int tnet_ice_cred_valid(const char* text, size_t length, int ufrag);

}  // extern "C"
