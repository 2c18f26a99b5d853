// UDP round-trip probe: a text ping over UDP that measures the round trip
// to another player's endpoint outside a match. The same socket answers
// pings from the other side, so two probes pointed at each other measure in
// both directions, and a probe without a peer adopts the first pinger.
//
// Datagrams (ASCII, at most 256 bytes; CR LF line ends accepted):
//   "TNETDJ1\nPING\n<sender's monotonic ms>\n"
//   "TNETDJ1\nPONG\n<the PING's value, \"0\" when it had none>\n"
// A value longer than 240 characters is never sent.
//
// A probe answers at most 64 PINGs per second (the rest are dropped), so a
// forged sender address cannot turn it into a reflector of any volume.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tnet_rtt_probe;

enum { TNET_RTT_PROBE_PING_BUDGET = 64 };  // PINGs answered per second

// Binds to "host:port" (empty host: 0.0.0.0; port 0 or an unresolvable host
// fails), or with a null or empty text to any address and an ephemeral port.
int tnet_rtt_probe_open(tnet_rtt_probe** out, const char* bind_text);
void tnet_rtt_probe_close(tnet_rtt_probe** ptr);
// Forgets the peer; null or empty keeps none (0); otherwise "host:port" with
// a non-zero port and a host that resolves (else -1).
int tnet_rtt_probe_set_peer(tnet_rtt_probe* probe, const char* peer);
bool tnet_rtt_probe_peer_known(const tnet_rtt_probe* probe);
// Sends a PING stamped now; -1 without a peer, socket or on a failed send.
int tnet_rtt_probe_ping_ts(tnet_rtt_probe* probe, uint64_t* sent_ms);
int tnet_rtt_probe_ping(tnet_rtt_probe* probe);
// Handles the waiting datagrams: 1 when a round trip was measured (draining
// stops there), 0 when all were handled, -1 on a receive error or a bad probe.
int tnet_rtt_probe_pump_ex(tnet_rtt_probe* probe, uint32_t* rtt_ms, uint64_t* echoed_ms);
int tnet_rtt_probe_pump(tnet_rtt_probe* probe, uint32_t* rtt_ms);
// One blocking measurement toward "host:port" within `timeout_ms` (at least
// 1): 1 with the RTT, else 0.
int tnet_rtt_probe_once(const char* target, int timeout_ms, uint32_t* rtt_ms);

// The datagram reader of the pump on one datagram, without a socket: the
// kind found (0 ignored, 1 PING, 2 PONG with a stamp) and the echo text
// (PING; at most 240 characters, "0" when absent) or the stamp (PONG).
int tnet_rtt_probe_parse(const void* data, size_t len, char* echo, size_t echo_cap, uint64_t* stamp);

}  // extern "C"
