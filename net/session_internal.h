// The game session record and the functions its source files share
// (net/session.cpp: lifecycle, handshake, receive loop; net/session_input.cpp:
// input exchange and admission; net/session_stats.cpp: statistics and
// liveness). Not for callers outside the network library, apart from tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/input_hist.h"
#include "net/proto.h"
#include "net/session.h"
#include "net/transport.h"

extern "C" {

enum {
  TNET_SESS_SEATS = 8,
  TNET_SESS_SLOTS = 128,         // per-tick tables: index tick & 127
  TNET_SESS_NONE = 0xFFFFFFFFu,  // contig_tick "nothing received"
  TNET_SESS_DELAY_MIN = 2,       // the delay range HELLO and DELAY_SYNC accept
  TNET_SESS_DELAY_MAX = 20,
};

// Emit context of one hub agent: the owning session and the agent's seat.
struct tnet_sess_hub_bridge {
  tnet_session *session;
  int32_t seat;
};

// One match's session: a zero-initialised heap record. The state-transfer
// records, the rollback-control and auxiliary message queues and the mod-set
// records are added by the layers that use them, at the places marked below.
struct tnet_session {
  tnet_session_config config;  // config.input_delay follows the current delay
  tnet_session_host host;
  tnet_transport transport;
  tnet_ice_agent *ice_agent;                    // single-ICE transport
  tnet_ice_agent *hub_agents[TNET_SESS_SEATS];  // by seat; seat 0 never has one
  tnet_sess_hub_bridge hub_bridges[TNET_SESS_SEATS];
  uint32_t hub_seat_mask;  // seats served by hub agents (0 = no hub)
  uint32_t state;          // TNET_SESSION_IDLE .. TNET_SESSION_RUNNING

  // Input rings by wire tick (tick & 127).
  tnet_ring local_ring;
  tnet_ring seat_rings[TNET_SESS_SEATS];

  // Handshake.
  uint8_t ready[TNET_SESS_SEATS];  // seats known to be ready
  uint8_t ready_pass;              // the first READY pass happened
  uint8_t start_sent;              // the host has sent START

  // Delay and ticks.
  uint8_t delay;  // current (committed) input delay
  uint32_t delay_change_pending;
  uint8_t pending_delay;
  uint32_t pending_delay_tick;
  uint64_t last_delay_sync_ms;
  uint32_t sim_tick;
  uint32_t peer_ack_tick;                   // two seats: our highest tick the peer holds
  uint32_t contig_tick[TNET_SESS_SEATS];    // highest tick received without gaps (NONE)
  uint32_t seat_ack_tick[TNET_SESS_SEATS];  // three or more seats: its report of our contig tick
  uint8_t seat_ack_valid[TNET_SESS_SEATS];
  uint64_t last_hello_ms;
  uint64_t last_ready_ms;
  uint64_t last_bundle_ms;
  uint32_t last_bundle_tip;
  uint32_t bundle_sent;
  uint32_t is_host;      // local_seat == 0
  uint32_t is_observer;  // local_seat >= seat_count
  uint8_t wire_slot;     // configured wire_slot when non-zero, else local_seat

  // Confirmation tables (index tick & 127).
  uint32_t confirm_tick[TNET_SESS_SLOTS];
  uint32_t confirm_hash[TNET_SESS_SLOTS];
  uint8_t confirm_valid[TNET_SESS_SLOTS];
  uint32_t peer_confirm_tick[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint32_t peer_confirm_hash[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint8_t peer_confirm_valid[TNET_SESS_SLOTS][TNET_SESS_SEATS];
  uint64_t confirm_sent_ms[TNET_SESS_SLOTS];

  // First detected input mismatch.
  uint32_t desync;
  uint32_t desync_tick;
  uint32_t desync_local_hash;
  uint32_t desync_remote_hash;

  // Liveness.
  uint64_t last_rx_ms;  // last valid datagram of any seat (0 = none yet)
  uint64_t created_ms;  // library clock
  uint32_t bye_seen;
  uint64_t seat_rx_ms[TNET_SESS_SEATS];
  uint32_t gone_mask;  // seats that sent BYE

  // [the outgoing transfer and the incoming slots go here]
  int32_t taken_slot;  // transfer slot handed out by the last take (-1 none)
  uint32_t busy;       // a state transfer or probe is in progress (0 until transfers exist)
  // [transfer counter, last-transfer and window memory, probe go here]

  uint32_t input_send_suppress;  // local inputs are not sent
  uint16_t rb_epoch;             // tagged on rollback-control datagrams, carried by INPUT / INPUT_CONFIRM

  // Admission statistics.
  uint32_t last_admit_code;
  uint32_t stall_run;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint64_t stall_start_ms;
  uint32_t stall_ms;
  uint32_t max_stall_ms;

  uint32_t rx_count;    // valid datagrams received
  uint32_t input_sent;  // INPUT datagrams sent
  uint64_t arrival_ms[TNET_SESS_SEATS][TNET_SESS_SLOTS];
  uint32_t arrival_tick[TNET_SESS_SEATS][TNET_SESS_SLOTS];
  uint64_t ice_started_ms;
  uint64_t ice_connected_ms;
  int32_t rb_peer_slot;  // >= 0: transfers and some episode control only from this seat

  // [the rollback-control message queues go here]
  int32_t rb_last_take_from;  // sender seat of the message taken last (-1)
  uint8_t peer_wire_version;  // another wire version a peer spoke (255 for 0); 0 = none
  // [rb_ctrl_drops, the mod-set and multi-transfer records go here]
};

// ---- Shared by the session's files (net/session.cpp) -------------------------

// The session clock: the host's now_ms when set, else the library clock.
uint64_t tnet_sess_now(const tnet_session *s);
// A time for a stamp that means "set": now, or 1 when now is 0.
inline uint64_t tnet_sess_stamp(uint64_t now) { return now + (now == 0); }
// The active mask: the configured one, else the low seat_count bits.
uint32_t tnet_sess_active_mask(const tnet_session *s);
// 1 when seat < seat_count, seat <= 7 and its bit is in the active mask.
int tnet_sess_seat_active(const tnet_session *s, uint32_t seat);
// An active seat other than local_seat.
int tnet_sess_seat_remote_active(const tnet_session *s, uint32_t seat);
// The one sending rule: `length` bytes encoded in `dgram` (a negative length
// is an encoder failure and sends nothing); rollback-control kinds 20..25 get
// the current rb_epoch tagged on in a second buffer. Sent once; answers the
// transport's result (-1 when nothing was sent).
int tnet_sess_send(tnet_session *s, const uint8_t *dgram, int length);

// For tests: forget the once-per-process log latches (the HELLO delay
// mismatch line).
void tnet_sess_reset_log_latches(void);

// ---- Input exchange (net/session_input.cpp) ---------------------------------

// Sends the input bundle (nothing for an observer, before running, while
// busy or suppressed; an unchanged tip is repeated after 8 ms while admission
// stalls, else after 250 ms).
void tnet_sess_send_bundle(tnet_session *s, uint64_t now);
// Neutral local frames (length 0, valid) for ticks 0 .. delay-1 where missing.
void tnet_sess_seed_delay_prefix(tnet_session *s);
// Pump step: while a delay change is pending and the session runs, repeats
// DELAY_SYNC (pending_delay, pending_delay_tick) every 50 ms.
void tnet_sess_pump_delay_sync(tnet_session *s, uint64_t now);
// Receipt of the decoded kinds the receive loop routes to the input exchange.
void tnet_sess_on_input(tnet_session *s, const tnet_msg *msg, uint64_t now);
void tnet_sess_on_input_confirm(tnet_session *s, const tnet_msg *msg);
void tnet_sess_on_delay_sync(tnet_session *s, const tnet_msg *msg);

}  // extern "C"
