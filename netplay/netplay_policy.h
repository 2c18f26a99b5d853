// Pure netplay policy decisions and their player-facing texts, shared by the
// lobby, start-up and the session start: the BIOS a room settles on, the
// transport a match takes, the seats of the host's ICE connections, whether a
// LAN guest's build and game match, and the sentences for match ends. Only
// netplay_boot_mode_settle writes anything (its second argument). Every text
// function writes within its buffer, NUL-terminated, for any size above 0.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One player's BIOS offer as the lobby collects it.
struct NetplayBiosOffer {
  int32_t present;           // the player made an offer
  int32_t can_openbios;
  int32_t can_scph1001;      // can run the retail dump
  int32_t prefers_openbios;
  uint32_t retail_crc;       // CRC-32 of the retail dump, 0 none
  int32_t is_host;
};

enum {
  NETPLAY_BIOS_OPENBIOS = 0,  // everyone uses OpenBIOS
  NETPLAY_BIOS_RETAIL = 1,    // one common retail dump
  NETPLAY_BIOS_REFUSED = 2,
};

struct NetplayBiosSettle {
  int32_t decision;
  uint32_t crc;    // the common dump of NETPLAY_BIOS_RETAIL
  int32_t first;   // players behind a refusal, -1 when absent
  int32_t second;
};

NetplayBiosSettle netplay_bios_settle(const NetplayBiosOffer *entries, size_t count);
// 0 "openbios", 1 "scph1001", others "".
const char *netplay_bios_token(int mode);
// "%08x", or "" for 0.
void netplay_bios_format_crc(uint32_t crc, char *out, size_t size);
// Exactly eight hexadecimal digits between optional blanks; 0 otherwise.
uint32_t netplay_bios_parse_crc(const char *text);
// The model of a known image, else "BIOS %08x".
void netplay_bios_describe_crc(uint32_t crc, char *out, size_t size);
// The refusal sentence of a settle result (nothing unless it refused).
void netplay_bios_describe_refusal(const NetplayBiosSettle *result, const NetplayBiosOffer *entries, size_t count,
                                   char *out, size_t size);

// The sentence of a match end reason; null for an unknown code.
const char *netplay_exit_reason_text(const char *code);

struct NetplayBootMode {
  int32_t bios_hle;
  int32_t keep_intro;  // keep the BIOS intro under HLE
  int32_t fast_boot;
};
// Whether any flag differs (as true/false); then the wanted flags, as 0/1,
// into `local`.
int netplay_boot_mode_settle(const NetplayBootMode *wanted, NetplayBootMode *local);
// A boot mismatch that began at `since_ms` (0: none) has lasted the limit.
int netplay_boot_mismatch_final(uint64_t since_ms, uint64_t now_ms, uint64_t limit_ms);

// Line 7 (build version) and line 8 (game name) of a LAN JOIN identity tail,
// lines counted from 1 and separated by line feeds; a line ends at a line
// feed, a carriage return or the end of the text. Bytes outside printable
// ASCII become '?', except that the game name keeps bytes of 0x80 and above.
// "" when the text has fewer lines.
void netplay_lan_join_version(const char *tail, char *out, size_t size);
void netplay_lan_join_game(const char *tail, char *out, size_t size);
// Equal after trimming blanks; an empty version counts as "dev".
int netplay_lan_version_ok(const char *a, const char *b);
// Equal after trimming blanks; `a` must not be empty.
int netplay_lan_game_ok(const char *a, const char *b);

enum {
  PSX_TRANSPORT_REFUSED = -1,
  PSX_TRANSPORT_UDP = 0,  // LAN or direct UDP
  PSX_TRANSPORT_ICE = 1,  // one ICE agent
  PSX_TRANSPORT_ICE_HUB = 2,
};
// `preferred`: 0 automatic, 1 ICE, 2 LAN.
int psx_transport_decide(int preferred, int relay_via_ice, int host_relay, int force_input_relay, int in_lobby,
                         int has_peer, int ice_available);

// The session seat of each of the host's connected ICE agents. `slot_map`
// (seats entries, used when `map_valid`) gives each session seat's lobby
// seat. 0 with the seats written, or -1 with *error set (1 bad arguments, 2 a
// connected seat holds no session slot, 3 two connections for one seat, 4 a
// session slot has no connection) and `out_session_seats` untouched.
int psx_ice_hub_map_seats(const int32_t *slot_map, int map_valid, int seats, int host_spectates,
                          const int32_t *agent_lobby_seats, int agent_count, int32_t *out_session_seats,
                          int32_t *error);
const char *psx_ice_hub_map_error_text(int error);

}  // extern "C"
