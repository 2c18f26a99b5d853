// Path pings: the short text datagrams that measure round trips over a
// completed ICE path ("TNETHP1" for the host's ICE hub). One datagram is the
// magic, 'P' (ping) or 'Q' (answer), the stamp as an unsigned decimal number,
// a space and a hold time in ms: a ping carries the sender's library clock
// and hold 0, an answer echoes the ping's stamp with the time the ping waited
// before it was answered.
//
// The reader takes exactly what the writer makes and nothing else: no sign,
// no leading zero, no white space but the one space, numbers that fit their
// types, and at most TNET_PATH_PING_READ_MAX bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum {
  TNET_PATH_PING_MAX = 47,       // longest datagram written
  TNET_PATH_PING_READ_MAX = 63,  // longer datagrams are not read
  TNET_PATH_PING_MAGIC_MAX = 15,
};

// Writes magic, kind, stamp and hold into `out` (NUL-terminated). Returns
// the length without the NUL, or -1 for a null or over-long magic, a kind
// other than 'P' and 'Q', or a result that does not fit `cap` or the
// TNET_PATH_PING_MAX bytes.
int tnet_path_ping_format(char *out, size_t cap, const char *magic, char kind, uint64_t stamp, uint32_t hold);

// Reads one datagram of `length` bytes (no NUL needed). 0 with the parts
// written, or -1 (outputs untouched) for anything but the exact form.
int tnet_path_ping_parse(const void *data, size_t length, const char *magic, char *kind, uint64_t *stamp,
                         uint32_t *hold);

// The round-trip sample of an answer: arrival - stamp - hold, 0 when the
// hold is longer than the span. -1 when the stamp lies after the arrival or
// more than `max_age_ms` before it.
int64_t tnet_path_ping_sample(uint64_t stamp, uint32_t hold, uint64_t arrival_ms, uint64_t max_age_ms);

}  // extern "C"
