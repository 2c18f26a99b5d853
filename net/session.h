// The game session: one match's network session between two to eight seats.
// It owns the datagram path to the peers, runs the HELLO / READY / START
// handshake, exchanges pad inputs with delay and redundancy, admits ticks in
// lockstep only when every seat's input is present and confirmed with the
// same row hash, and keeps per-peer liveness and statistics.
//
// Plain C-linkage functions on a heap object made by tnet_session_create and
// freed by tnet_session_destroy. Everything runs on the caller's thread.
// Results: 0 success, -1 refusal; accessors are null-safe and answer 0 or -1
// without a session. Ticks are unsigned 32-bit simulation ticks; times are
// 64-bit monotonic milliseconds, 0 meaning unset.
//
// The session clock: every stamp and timer of the session reads the host's
// now_ms when set, else the library clock tnet_os_monotonic_ms (net/os.h).
// The creation time and tnet_session_peer_disconnected read the library clock
// directly, so a host clock must run on that same clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/input_hist.h"

extern "C" {

struct tnet_session;
struct tnet_ice_agent;  // the ICE agent (net/ice_agent.h)
struct TNetIceConfig;   // its settings

enum {
  TNET_SESSION_SEATS_MAX = 8,
  TNET_SESSION_ICE_TEXT = 2048,
};

// Session states (tnet_session::state).
enum {
  TNET_SESSION_IDLE = 0,
  TNET_SESSION_HELLO = 1,
  TNET_SESSION_READY = 2,
  TNET_SESSION_RUNNING = 3,
};

// Admission codes of tnet_session_try_admit (named by tnet_admit_stall_name).
enum {
  TNET_ADMIT_OK = 0,
  TNET_ADMIT_NOT_RUNNING = 1,
  TNET_ADMIT_STATE_XFER = 2,
  TNET_ADMIT_SIM_MISMATCH = 3,
  TNET_ADMIT_DESYNC = 4,
  TNET_ADMIT_WAIT_LOCAL_INPUT = 5,
  TNET_ADMIT_WAIT_REMOTE_INPUT = 6,
  TNET_ADMIT_WAIT_CONFIRM = 7,
};

// Creation settings, copied into the session.
struct tnet_session_config {
  uint8_t seat_count;        // 2..8
  uint8_t local_seat;        // this machine's seat; == seat_count: an observer
  uint8_t wire_slot;         // seat written into datagrams; 0 = local_seat. An
                             // observer uses 0 or a number >= seat_count
  uint8_t input_delay;       // starting input delay in ticks
  uint8_t input_redundancy;  // local ticks repeated in every INPUT (at least)
  uint8_t unused[3];         // zero
  uint32_t session_id;       // datagrams with another id are dropped
  uint32_t magic;            // datagram magic (TNET_PROTO_MAGIC)
  uint32_t active_mask;      // bit per occupied seat; 0 = every seat below seat_count
};

// One ICE signalling record that agents emit and owners push. Types: 1 local
// description, 2 remote description, 3 local candidate, 4 remote candidate,
// 5 gathering done, 6 gather now (flag = controlling).
struct tnet_ice_signal {
  uint32_t type;
  uint8_t flag;                      // the generation / controlling flag
  uint8_t seat;                      // 255 = none; the host's ICE hub writes the peer's seat here
  char text[TNET_SESSION_ICE_TEXT];  // NUL-terminated
};

typedef void (*tnet_session_sample_fn)(uint32_t tick, tnet_input_frame *out, void *user);
typedef void (*tnet_session_publish_fn)(uint32_t tick, const tnet_input_frame *row, uint32_t seat_count, void *user);
typedef uint64_t (*tnet_session_now_fn)(void *user);
typedef void (*tnet_session_emit_fn)(const tnet_ice_signal *sig, void *user);

// Callbacks, copied into the session; sample_local and publish are required.
struct tnet_session_host {
  // Fills the local pad input sampled at simulation tick `tick`; the session
  // stores it for wire tick `tick` + the current delay.
  tnet_session_sample_fn sample_local;
  // One admitted row: seat_count frames in seat order.
  tnet_session_publish_fn publish;
  // Optional session clock (milliseconds on the library clock's time base).
  tnet_session_now_fn now_ms;
  // Optional: every ICE signal the session's agents produce.
  tnet_session_emit_fn emit_signal;
  void *user;  // passed back to every callback
};

// One adopted hub agent: a seat 1..7 and its completed agent.
struct tnet_session_ice_seat {
  int32_t seat;
  tnet_ice_agent *agent;
};

// Statistics, filled whole by tnet_session_get_stats (all zero first).
struct tnet_session_stats {
  uint32_t sim_tick;
  uint8_t delay;
  uint8_t local_seat;
  uint8_t seat_count;
  uint32_t running;
  uint32_t bye_seen;
  uint64_t since_rx_ms;  // ms since the last valid datagram (0 when none)
  uint32_t remote_tip;   // highest tick held by any remote active seat
  int32_t remote_lead;   // remote_tip - sim_tick (0 without remote frames)
  uint32_t admit_code;
  uint32_t stall_run;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint32_t stall_ms;      // live while stalled, else the last stall
  uint32_t max_stall_ms;  // including the live stall
  uint32_t desync;
  uint32_t desync_tick;
  uint32_t desync_local_hash;
  uint32_t desync_remote_hash;
  uint32_t ice_state;  // as tnet_session_ice_state
  char ice_path[16];   // "lan" without ICE
  char ice_local[96];
  char ice_remote[96];
  int32_t ice_recv_drops;
  uint32_t xfer_active;  // a state transfer or probe is active
  uint8_t xfer_kind;
  int32_t xfer_outgoing;
  uint32_t xfer_size;
  uint32_t xfer_done;
  uint32_t rx_count;    // valid datagrams received
  uint32_t input_sent;  // INPUT datagrams sent
  int32_t xfer_receivers;
  int32_t xfer_done_mask;
  uint8_t inbound_mask;
  int32_t probe_mask;
  uint32_t probe_replied;
  uint32_t gone_mask;                              // seats that sent BYE
  int64_t seat_rx_age_ms[TNET_SESSION_SEATS_MAX];  // -1: local seat, silent seat, seat >= seat_count
};

// ---- Object, lifecycle, handshake -------------------------------------------

// Null when a pointer, sample_local or publish is missing, seat_count is
// outside 2..8, local_seat > seat_count, an observer's non-zero wire_slot is
// below seat_count, or allocation fails. The new session is idle.
tnet_session *tnet_session_create(const tnet_session_config *config, const tnet_session_host *host);
// Null-safe; shuts the transport down and frees everything the session owns.
void tnet_session_destroy(tnet_session *s);

// Direct UDP bound to `bind` ("host:port") toward `peer`; a null or empty
// peer listens and learns the peer from its first valid datagram. Enters the
// hello state. -1 leaves the session as it was.
int tnet_session_start_lan(tnet_session *s, const char *bind, const char *peer);
// The LAN hub: the host relays between its guests. Enters the hello state.
int tnet_session_start_lan_hub(tnet_session *s, const char *bind);

// ICE paths (net/ice_agent.h). Each start or adoption replaces every agent
// the session owns and leaves the session idle: the pump enters hello once
// ICE completed (every hub agent, or the single agent). A refusal (-1)
// changes nothing, except that a failed gathering start keeps the new agent
// for tnet_session_destroy.
//
// One agent of our own, whose signals go to the host's emit_signal.
// Gathering starts at once (a controlled agent waits for the peer).
int tnet_session_start_ice(tnet_session *s, const TNetIceConfig *config);
// The host's hub: one controlled agent (any local port) per seat of the
// even mask 2..254, whose signals carry their seat.
int tnet_session_start_ice_hub(tnet_session *s, const TNetIceConfig *config, uint32_t seat_mask);
// The host takes 1..7 completed agents for distinct seats 1..7 (none the
// session owns already, none named twice); they are frozen, the session owns
// them from then on.
int tnet_session_start_ice_hub_adopt(tnet_session *s, const tnet_session_ice_seat *pairs, uint32_t count);
// A guest takes one completed agent that it does not own already.
int tnet_session_adopt_ice_agent(tnet_session *s, tnet_ice_agent *agent);
// A remote signal for the single agent (nothing without one).
void tnet_session_push_signal(tnet_session *s, const tnet_ice_signal *sig);
// A remote signal for the hub agent of seat 1..7; -1 without one.
int tnet_session_push_signal_from(tnet_session *s, uint32_t seat, const tnet_ice_signal *sig);

// One step of work: receive, handshake, keep-alive, input bundle, delay sync.
// Null-safe. Allocates nothing while no state transfer runs.
void tnet_session_pump(tnet_session *s);
// UDP transports: waits up to timeout_ms (negative = 0) for the socket to
// become readable, 1 when it is. Other transports sleep a positive time-out
// and answer 0.
int tnet_session_wait_recv(tnet_session *s, int32_t timeout_ms);
// Sends BYE (seat = wire slot) three times; -1 without a transport.
int tnet_session_send_bye(tnet_session *s);

// "0.1.0".
const char *tnet_version_string(void);
// FNV-1a-32 of the bytes: the datagram trailer's checksum.
uint32_t tnet_checksum(const void *data, size_t size);

// ---- Input exchange and admission --------------------------------------------

// 1 when tick `tick` was admitted and published, 0 when stalled (the reason
// in the statistics' admit_code).
int tnet_session_try_admit(tnet_session *s, uint32_t tick);
// sim_tick += 1; a pending delay change due at the new tick takes effect.
void tnet_session_advance(tnet_session *s);
// Sets sim_tick (after a rollback load or replay); applies a due delay change.
void tnet_session_set_sim_tick(tnet_session *s, uint32_t tick);
uint32_t tnet_session_sim_tick(const tnet_session *s);
uint32_t tnet_session_committed_delay(const tnet_session *s);
// Running only: schedules a change to new_delay (clamped to 2..20) at
// sim_tick + 2 * delay + 8 on every seat. 1 when a DELAY_SYNC was sent.
int tnet_session_request_delay_change(tnet_session *s, uint32_t new_delay);
// 1 with the first input mismatch (outputs may be null), else 0.
int tnet_session_input_desync(const tnet_session *s, uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash);
// Running and tick == sim_tick: fills missing local frames tick..tick+delay
// with one fresh sample, then sends the bundle. 1 / 0.
int tnet_session_prepare_local_tip(tnet_session *s, uint32_t tick);
// Running and 1 <= length <= 32: stores the frame for sim_tick ..
// sim_tick + delay - 1 and sends the bundle once, even while busy.
void tnet_session_prime_delay_inputs(tnet_session *s, const void *bytes, uint32_t length);
// The local ring for the local seat, else that seat's ring. 1 / 0.
int tnet_session_peek_input(const tnet_session *s, uint32_t seat, uint32_t tick, tnet_input_frame *out);
// Remote seats only; an inactive seat yields a neutral frame and 1.
int tnet_session_peek_remote_input(const tnet_session *s, uint32_t seat, uint32_t tick, tnet_input_frame *out);
// A remote active seat's highest held tick. 1 / 0.
int tnet_session_remote_tip(const tnet_session *s, uint32_t seat, uint32_t *out);
// ms since that seat's frame for `tick` arrived; 0xFFFFFFFF without a record.
uint32_t tnet_session_remote_arrival_age_ms(const tnet_session *s, uint32_t seat, uint32_t tick);
// Clears every remote seat's ring and the acknowledgement state.
void tnet_session_clear_remote_inputs(tnet_session *s);
// After a state load: clears rings, confirmations and the desync record,
// sim_tick 0, a new rollback epoch, local input sending suppressed.
void tnet_session_hard_resync(tnet_session *s);
// Local inputs are not sent while the flag is set.
void tnet_session_set_input_send_suppress(tnet_session *s, int flag);
// When >= 0, state transfers and some episode control are taken only from
// this seat.
void tnet_session_set_rb_peer_slot(tnet_session *s, int32_t seat);
// "ok", "not_running", "state_xfer", "sim_mismatch", "desync",
// "wait_local_input", "wait_remote_input", "wait_confirm"; "unknown" above 7.
const char *tnet_admit_stall_name(uint32_t code);

// ---- State transfer ------------------------------------------------------------
//
// One blob of 1..8 MiB at a time between the host (seat 0) and the guests,
// announced with STATE_BEGIN, sent in 1120-byte chunks through a window with
// per-receiver acknowledgements and retransmission, checked end to end with
// FNV-1a-32. Blob kind 5 travels from a guest to the host, kinds 0..4 and 6
// from the host to the guests. A receiver acknowledges the whole size only
// after the checksum passed; on a failed checksum it starts again from 0 and
// the sender follows. A probe lets the host ask the guests first whether they
// already hold a state (kind, slot, size, digest).

enum {
  TNET_STATE_BLOB_MAX = 8388608,
  TNET_STATE_KIND_GUEST = 5,  // the one kind a guest sends (to the host)
  TNET_STATE_TAKEN_OUTGOING = 8,
};

// Starts an outgoing transfer of a copy of data[0..size). -1 for a size
// outside 1..8 MiB, no data, a session not running, any transfer active, an
// observer, the wrong role for the kind, no receivers or a failed copy.
int tnet_session_state_begin(tnet_session *s, uint8_t kind, uint8_t aux, const void *data, size_t size);
// Hands out a finished transfer: the outgoing one once every receiver
// acknowledged it, else the lowest seat whose incoming blob is complete. The
// bytes stay the session's until tnet_session_state_finish. 1 / 0; outputs
// may be null.
int tnet_session_state_take_ready(tnet_session *s, uint8_t *kind, uint8_t *aux, uint8_t **data, size_t *size);
// The same, also giving the sending seat (the local seat for the outgoing one).
int tnet_session_state_take_ready_from(tnet_session *s, int32_t *seat, uint8_t *kind, uint8_t *aux, uint8_t **data,
                                       size_t *size);
// Releases the taken transfer (else the next ready one, else everything);
// with hard_resync then tnet_session_hard_resync.
void tnet_session_state_finish(tnet_session *s, int32_t hard_resync);
// Seat -1 releases everything, the local seat the outgoing transfer, another
// seat 0..7 its incoming slot.
void tnet_session_state_finish_from(tnet_session *s, int32_t seat, int32_t hard_resync);
// 1 while a probe, an incomplete outgoing transfer or an incomplete incoming
// slot is in progress.
int tnet_session_state_busy(const tnet_session *s);
// A departed seat: removed from the outgoing receivers (completion is
// re-evaluated) and from our probe. 1 when it was in either.
int tnet_session_state_drop_peer(tnet_session *s, uint32_t seat);
// 1 when an outgoing transfer runs and `seat` is one of its receivers.
int tnet_session_state_progress(const tnet_session *s, uint32_t seat, uint32_t *acked, uint32_t *size);
// Receivers that have not acknowledged the whole blob.
uint32_t tnet_session_state_pending_receivers(const tnet_session *s);
// Bit per seat whose incoming slot is active.
uint32_t tnet_session_state_inbound_mask(const tnet_session *s);
// Host only: asks the receivers of `kind` whether they hold the state.
int tnet_session_state_probe(tnet_session *s, uint8_t kind, uint8_t aux, uint32_t size, uint32_t digest);
// 1 when an incoming probe waits for the local answer.
int tnet_session_state_probe_pending(const tnet_session *s, uint8_t *kind, uint8_t *aux, uint32_t *size,
                                     uint32_t *digest);
// Answers the pending probe. -1 without one.
int tnet_session_state_probe_reply(tnet_session *s, int32_t has);
// 1 when every probed seat answered; *all_have: every one holds the state.
int tnet_session_state_probe_take_reply(const tnet_session *s, int32_t *all_have);
// 1 when `seat` was probed and answered.
int tnet_session_state_probe_take_reply_from(const tnet_session *s, uint32_t seat, int32_t *has);
// 1 while our probe exists, with its three masks.
int tnet_session_state_probe_replies(const tnet_session *s, uint32_t *probed, uint32_t *replied, uint32_t *have);
// Ends our probe; STATE_PROBE_DONE when every probed seat holds the state.
void tnet_session_state_probe_finish(tnet_session *s);

// ---- Rollback control and auxiliary messages ------------------------------------
//
// Six messages the rollback core exchanges with its peers (RB_SYNC,
// RB_SEAL_ROWS, RB_BASELINE, RB_POST, RB_FRAME_COMMIT, RB_RESOLVED), each
// tagged with the session's rollback epoch, plus the mod-set pair and the SIO
// record. Every one has a send operation (running sessions only, sent once;
// the SIO record twice) and a bounded receive queue drained by a take. A
// datagram of another epoch never reaches a queue; a hard resync empties the
// six rollback queues. Takes pop the oldest entry and record its sender.

int tnet_session_send_rb_sync(tnet_session *s, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target,
                              uint8_t seat, uint8_t kind, uint8_t flags);
// At most 24 frames per datagram (more are cut); -1 also without frames.
int tnet_session_send_rb_seal_rows(tnet_session *s, uint32_t epoch, uint32_t base, uint32_t target, uint8_t seat,
                                   uint32_t offset, const tnet_pad_frame *frames, uint16_t count);
int tnet_session_send_rb_baseline(tnet_session *s, uint32_t epoch, uint32_t load, uint32_t core, uint32_t av,
                                  uint32_t ext, uint32_t ready);
int tnet_session_send_rb_post(tnet_session *s, uint32_t epoch, uint32_t tip, uint32_t digest, uint32_t av,
                              uint8_t flag);
int tnet_session_send_rb_frame_commit(tnet_session *s, uint32_t tick, uint32_t digest);
int tnet_session_send_rb_resolved(tnet_session *s, uint32_t tick);

// Each: 0 when empty, else 1 with the non-null outputs written.
int tnet_session_take_rb_sync(tnet_session *s, uint32_t *epoch, uint32_t *mismatch, uint32_t *load, uint32_t *target,
                              uint8_t *seat, uint8_t *kind, uint8_t *flags);
// Frames (tick = offset + index, bytes 0..12 written) only with an output
// array and a non-zero count; `frames` must hold 24.
int tnet_session_take_rb_seal_rows(tnet_session *s, uint32_t *epoch, uint32_t *base, uint32_t *target, uint8_t *seat,
                                   uint32_t *offset, tnet_pad_frame *frames, uint16_t *count);
int tnet_session_take_rb_baseline(tnet_session *s, uint32_t *epoch, uint32_t *load, uint32_t *core, uint32_t *av,
                                  uint32_t *ext, uint32_t *ready);
int tnet_session_take_rb_post(tnet_session *s, uint32_t *epoch, uint32_t *tip, uint32_t *digest, uint32_t *av,
                              uint8_t *flag);
int tnet_session_take_rb_frame_commit(tnet_session *s, uint32_t *tick, uint32_t *digest);
int tnet_session_take_rb_resolved(tnet_session *s, uint32_t *tick);
// The sender seat of the message taken last (-1 without a session or take).
int32_t tnet_session_rb_last_take_from(const tnet_session *s);
// Messages dropped because their queue was full.
uint32_t tnet_session_rb_ctrl_dropped(const tnet_session *s);

// Running only: MODSET with the text cut to 1024 bytes (receivers take only
// texts shorter than that).
int tnet_session_send_modset(tnet_session *s, const char *text);
// 1 with the text when one arrived since the last take and it fits with its
// terminator; a text that does not fit is lost (0).
int tnet_session_take_modset(tnet_session *s, char *dst, uint32_t capacity);
// Running only: MODSET_ACK with the status and the text cut to 96 bytes.
int tnet_session_send_modset_ack(tnet_session *s, uint8_t status, const char *text);
// The lowest seat's pending answer: status and text (cut to capacity - 1).
int tnet_session_take_modset_ack(tnet_session *s, uint8_t *status, char *dst, uint32_t capacity);
// Needs a transport and the ready or running state; sent twice.
int tnet_session_send_sio_multi_xfer(tnet_session *s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int tnet_session_poll_sio_multi_xfer(tnet_session *s, uint8_t *a, uint32_t *b, uint16_t *c, uint16_t *d);
// 0 when every peer speaks wire version 2, else the other version seen
// (0xFFFFFFFF for version 0).
uint32_t tnet_session_peer_wire_version_mismatch(const tnet_session *s);

// ---- Statistics and liveness -----------------------------------------------

// Zeroes `out`, then fills it from the session (nothing more without one).
void tnet_session_get_stats(const tnet_session *s, tnet_session_stats *out);
int tnet_session_is_running(const tnet_session *s);
// local_seat, -1 without a session.
int tnet_session_local_slot(const tnet_session *s);
int tnet_session_is_observer(const tnet_session *s);
// 0 none, 1 gathering, 2 connecting, 3 connected, 4 completed, 5 failed.
int tnet_session_ice_state(const tnet_session *s);
// 1 when a BYE was seen or the peers fell silent for timeout_ms (library
// clock); before any datagram only after the grace of 90 s (60 x timeout_ms
// when that is at least 90004 ms), in the hello and running states.
int tnet_session_peer_disconnected(const tnet_session *s, uint64_t timeout_ms);
// The same for one remote active seat below 8 (session clock); else 0.
int tnet_session_peer_slot_disconnected(const tnet_session *s, uint32_t seat, uint64_t timeout_ms);
// Seat mask of tnet_session_peer_slot_disconnected over every seat.
uint32_t tnet_session_disconnected_peers(const tnet_session *s, uint64_t timeout_ms);
// 1 when a remote seat below seat_count sent BYE.
int tnet_session_peer_gone(const tnet_session *s, uint32_t seat);
uint32_t tnet_session_peer_gone_mask(const tnet_session *s);
// ms since that seat's last datagram; -1 for the local seat, a seat out of
// range and a seat that sent nothing.
int64_t tnet_session_peer_rx_age_ms(const tnet_session *s, uint32_t seat);
// After a long local stall: remote active seats that did not send BYE count
// as heard now.
void tnet_session_touch_peer_liveness(tnet_session *s);

}  // extern "C"
