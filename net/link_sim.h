// The link simulator: a seeded receive-side delay, jitter and loss for
// testing a match on one machine or a clean network. It sits between the
// transport's raw receive and the session: every datagram read is offered to
// the hold queue, may be dropped as simulated loss, and comes out once its due
// time (the library clock, tnet_os_monotonic_ms, plus the latency and a
// jitter offset) has passed, earliest due first. It delays only this side's
// receive; each peer configures its own.
//
// The hold queue is a fixed array of 256 slots allocated once at creation;
// nothing is allocated per datagram. The generator is xorshift32 seeded from
// the settings, so the same seed gives the same loss and jitter sequence.
// Every line it prints goes to standard error. Single-threaded.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct tnet_link_sim;

enum {
  TNET_LINK_SIM_SLOTS = 256,
  TNET_LINK_SIM_DATAGRAM_MAX = 1200,
  TNET_LINK_SIM_LOSS_MAX = 90,       // percent; more is clamped (handshakes never finish)
  TNET_LINK_SIM_LATENCY_MAX = 2000,  // ms; more refuses to engage
  TNET_LINK_SIM_REPORT_MS = 10000,   // the banner repeats this often
  TNET_LINK_SIM_DEFAULT_SEED = 0x5EED1234,
};

// Answers of tnet_link_sim_hold.
enum {
  TNET_LINK_SIM_HELD = 1,     // queued until its due time
  TNET_LINK_SIM_DROPPED = 2,  // taken as simulated loss: read on
  TNET_LINK_SIM_FULL = 0,     // all 256 slots used (counted, with its line): deliver it now
};

// The counters of the banner and the release line.
struct tnet_link_sim_stats {
  uint32_t latency_ms;
  uint32_t jitter_ms;
  uint32_t loss_pct;
  uint32_t queue;       // slots in use now
  uint32_t peak_queue;  // the most ever in use
  uint32_t unused;
  uint64_t held;
  uint64_t dropped;
  uint64_t overflow;
};

// A simulator with the given values. Loss above 90 is clamped to 90 with its
// line; latency above 2000 ms refuses (null) with its line; jitter above the
// latency is clamped to it with its line; seed 0 means 0x5EED1234. Prints the
// banner and schedules the next report 10000 ms on. Null also when the
// allocation fails.
tnet_link_sim *tnet_link_sim_create(uint32_t latency_ms, uint32_t jitter_ms, uint32_t loss_pct, uint32_t seed);

// A simulator from TNET_SIM_LATENCY_MS, TNET_SIM_LOSS_PCT, TNET_SIM_JITTER_MS
// and TNET_SIM_SEED (unsigned decimals; empty, non-numeric or above
// 0xFFFFFFFF reads 0), or null when latency and loss are both 0 (or the
// create above refuses).
tnet_link_sim *tnet_link_sim_create_from_env(void);

// Null-safe: prints the release line with the counters and frees it.
void tnet_link_sim_destroy(tnet_link_sim *sim);

// Offers one received datagram (1..1200 bytes; `from` may be null when the
// path has no address). Answers TNET_LINK_SIM_HELD, _DROPPED or _FULL; -1
// for a null simulator or data or a length outside 1..1200 (nothing changes).
int tnet_link_sim_hold(tnet_link_sim *sim, const void *data, size_t length, const struct sockaddr_in *from);

// Takes the held datagram whose due time has passed with the earliest due
// time (the lowest slot on ties) and frees its slot. Answers its length with
// the bytes in buf and its source in *from / *from_known (each may be null);
// 0 when nothing is due, or when the datagram is larger than `cap` (it is
// dropped with its line: a caller bug, not simulated loss); -1 for a null
// simulator.
int tnet_link_sim_due(tnet_link_sim *sim, void *buf, size_t cap, struct sockaddr_in *from, int *from_known);

// Prints the banner with the current counters when the report time has
// passed and schedules the next one 10000 ms later.
void tnet_link_sim_report(tnet_link_sim *sim);

// The counters; 0 with `out` zeroed for a null simulator, -1 for a null out.
int tnet_link_sim_get_stats(const tnet_link_sim *sim, tnet_link_sim_stats *out);

}  // extern "C"
