// The text rules of the ICE agent (net/ice_agent.h) that need no ICE library:
// stripping the non-relay candidate lines out of a session description,
// naming a candidate line's type and a selected pair's type, and telling
// whether a remote candidate line carries a public IPv4 address.
//
// Every function reads at most the length it is given (or up to the first
// NUL within it) and writes within the capacity it is given. No allocation.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  // A stripped description must stay below this many bytes (its NUL
  // included it fits a 4094-byte field).
  TNET_ICE_STRIP_MAX = 4094,
};

// Copies `text[0..length)` (stopping early at a NUL) into `out`, line by line:
// a line ends at "\n", "\r" or "\r\n"; every line that, after leading blanks
// and tabs, begins with "a=candidate:" or "candidate:" and does not contain
// " typ relay" is dropped; every other line, empty ones included, is copied
// with "\n" after it. 0 with `out` NUL-terminated; -1 when the result would
// reach TNET_ICE_STRIP_MAX bytes or not fit `cap` (then `out`, when it has
// room, holds an empty text) or an argument is missing.
int tnet_ice_strip_non_relay(const char *text, size_t length, char *out, size_t cap);

// The type of one candidate line: "relay", "srflx", "prflx" or "host" by the
// first of " typ relay", " typ srflx", " typ prflx", " typ host" (in that
// order) the line contains, else "unknown" (also for a null line).
const char *tnet_ice_candidate_type(const char *line);

// The type of a selected pair from its two candidate lines (either may be
// null): "relay" when either side is relay; else the remote side's type
// unless that is "unknown", else the local side's.
const char *tnet_ice_pair_type(const char *local_line, const char *remote_line);

// 1 when the line is a candidate line at all (after blanks, an optional "a="
// and "candidate:", at least five fields).
int tnet_ice_candidate_line(const char *line);

// 1 when the fifth blank- or tab-separated field of the candidate line (after
// an optional "a=" and "candidate:") is a dotted IPv4 address of four decimal
// parts of at most 255 outside 10.0.0.0/8, 127.0.0.0/8, 169.254.0.0/16,
// 172.16.0.0/12 and 192.168.0.0/16. Any other form: 0.
int tnet_ice_candidate_public_ipv4(const char *line);

// Parses a dotted IPv4 address of exactly four decimal parts of at most 255
// (each 1..3 digits) spanning `text[0..length)`; 1 with the address in host
// order, else 0.
int tnet_ice_parse_ipv4(const char *text, size_t length, uint32_t *out);

}  // extern "C"
