// The ICE round-trip probe: one ICE agent opened only to measure the round
// trip to a peer (for example a lobby player the matchmaking weighs) without
// starting a match. The owner relays the probe's outgoing signals to the
// peer, pushes the peer's signals back, pumps the probe from its own loop and
// reads the best round trip and the selected path.
//
// Over the connected path the two sides exchange "TNETIR2" path pings
// (net/path_ping.h): the pinger side (the config's `controlling` flag) sends
// one every 250 ms stamped with the library clock, both sides answer pings
// with the stamp and the time the ping waited in the receive queue. When no
// direct path connects within 3.5 s and a TURN server is configured, the
// probe restarts its agent on the relay, once.
//
// Every call runs on the owner's one thread and is null-safe; the clock is
// the library's (tnet_os_monotonic_ms).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ice_agent.h"

extern "C" {

enum {
  TNET_ICE_RTT_FALLBACK_MS = 3500,   // direct paths given this long before the relay restart
  TNET_ICE_RTT_PING_MS = 250,        // the pinger's interval
  TNET_ICE_RTT_MAX_SAMPLE_MS = 59999,
  TNET_ICE_RTT_PATH_MAX = 15,        // longest path text (NUL excluded)
};

struct tnet_ice_rtt;

// A new probe in *out (cleared first): its agent is made from `config`, every
// signal it produces goes to `emit` (may be null), and gathering starts now
// (or, for the side that is not controlling, once the peer's description
// arrives). -1 for a null out or config, or when the agent cannot be made or
// cannot start.
int tnet_ice_rtt_open(tnet_ice_rtt **out, const TNetIceConfig *config, tnet_ice_emit_fn emit, void *user);
// Destroys the agent and the probe and clears *ptr; null-safe.
void tnet_ice_rtt_close(tnet_ice_rtt **ptr);

// A signal from the peer, passed to the agent: its result, -1 without probe.
int tnet_ice_rtt_push_signal(tnet_ice_rtt *p, const tnet_ice_signal *sig);
// One step: emits the agent's new signals, falls back to the relay when due,
// answers pings, takes answers and sends the next ping.
void tnet_ice_rtt_pump(tnet_ice_rtt *p);

// The agent's state (TNET_ICE_IDLE .. TNET_ICE_FAILED); 0 without probe.
uint32_t tnet_ice_rtt_state(const tnet_ice_rtt *p);
// The best round trip in ms, -1 while none was measured or without probe.
int32_t tnet_ice_rtt_ms(const tnet_ice_rtt *p);
// Answers counted since the probe (or its relay restart) started.
uint32_t tnet_ice_rtt_samples(const tnet_ice_rtt *p);
// 1 once the relay restart was tried (whether or not it worked).
int tnet_ice_rtt_relay_attempted(const tnet_ice_rtt *p);
// Writes the path text: "none" without probe, "pending" until a path is
// known, "failed", or the selected pair's type ("host", "srflx", "prflx",
// "relay"). Cut to `size`; the length written (NUL excluded). Nothing is
// written to a null buffer or a size of 0 (result 0).
size_t tnet_ice_rtt_selected_path(const tnet_ice_rtt *p, char *buf, size_t size);

// The probe's reader of one datagram from the peer, `length` bytes that
// arrived at `arrival_ms` and are handled at `now_ms` (library clock):
//  - a ping: 1, with its answer (the stamp and the hold now - arrival)
//    written into `answer` (at least TNET_PATH_PING_MAX + 1 bytes);
//  - an answer whose stamp is at most 59999 ms before its arrival and not
//    after it: 2, with the round trip (arrival - stamp - hold, 0 when the
//    hold is longer) in *sample_ms;
//  - anything else (other texts, over 63 bytes, stamps in the future or too
//    old, an answer buffer too small): 0, outputs untouched.
int tnet_ice_rtt_read_datagram(const void *data, size_t length, uint64_t arrival_ms, uint64_t now_ms, char *answer,
                               size_t answer_cap, uint32_t *sample_ms);

}  // extern "C"
