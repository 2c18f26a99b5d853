// The ICE agent: one ICE connection (STUN and TURN) to one peer on the ICE
// adapter (net/ice_adapter.h). It gathers local candidates, trades
// descriptions and candidate lines with the peer through tnet_ice_signal
// records (net/session.h) that its owner forwards, typically through the
// lobby, and once connected carries datagrams of up to 2048 bytes.
//
// Beside the adapter it keeps a locked receive queue (256 datagrams, the
// oldest dropped and counted when full) and a queue of local candidate lines
// (32) that the owner drains with tnet_ice_agent_poll; a forced-relay mode
// that keeps every non-relay candidate out of the signals; a one-time restart
// into forced relay (the automatic TURN fallback); and freezing: an agent
// handed to a new owner (adoption) keeps its connection but ignores further
// descriptions and candidates.
//
// Threads: the adapter's callbacks run on its loop thread and touch only the
// two queues, the drop counter, the gathering-done flag and the state, under
// the agent's lock. Everything else runs on the owner's one thread; emit is
// called from it with the lock released.
//
// Signals an owner pushes are outside input: texts are read up to 2047
// characters, and a local description longer than that is never sent (nor,
// in forced relay, one whose stripped form does not fit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/session.h"

extern "C" {

enum {
  TNET_ICE_RECV_SLOTS = 256,
  TNET_ICE_DATAGRAM_MAX = 2048,
  TNET_ICE_CAND_SLOTS = 32,
  TNET_ICE_CAND_LINE = 280,  // NUL included
  TNET_ICE_SIGNAL_TEXT_MAX = TNET_SESSION_ICE_TEXT - 1,
  TNET_ICE_DEFAULT_PORT = 3478,
};

// Agent states (the adapter's numbering).
enum {
  TNET_ICE_IDLE = 0,
  TNET_ICE_GATHERING = 1,
  TNET_ICE_CONNECTING = 2,
  TNET_ICE_CONNECTED = 3,
  TNET_ICE_COMPLETED = 4,
  TNET_ICE_FAILED = 5,
};

// Signal types (tnet_ice_signal::type).
enum {
  TNET_ICE_SIG_LOCAL_DESC = 1,
  TNET_ICE_SIG_REMOTE_DESC = 2,
  TNET_ICE_SIG_LOCAL_CAND = 3,
  TNET_ICE_SIG_REMOTE_CAND = 4,
  TNET_ICE_SIG_GATHER_DONE = 5,
  TNET_ICE_SIG_GATHER_NOW = 6,
};

// Creation settings; texts are copied (cut to their fields).
struct TNetIceConfig {
  const char *stun_host;     // null or empty: no STUN server
  uint32_t stun_port;        // low 16 bits; 0 means 3478
  const char *turn_host;     // TURN server, used only with user and password
  uint32_t turn_port;        // low 16 bits; 0 means 3478
  const char *turn_user;
  const char *turn_pass;     // never logged
  const char *bind_address;  // null or empty: any
  uint16_t local_port;       // 0: any
  uint8_t controlling;       // gathers and sends its description at once
  uint8_t force_relay;       // use and signal relay (TURN) candidates only
};

struct tnet_ice_agent;

// Where an agent's outgoing signals go (local description, candidates,
// gathering done).
typedef void (*tnet_ice_emit_fn)(const tnet_ice_signal *sig, void *user);

// A new agent, or null when the settings are missing, allocation fails or
// the adapter refuses.
tnet_ice_agent *tnet_ice_agent_create(const TNetIceConfig *config, tnet_ice_emit_fn emit, void *user);
// Null-safe; no callback of its adapter runs after it returns.
void tnet_ice_agent_destroy(tnet_ice_agent *a);

// -1 without an adapter. A controlling agent, or one that already has the
// remote description, gathers now (and emits its description); another
// defers gathering until the peer's description or a gather-now signal.
int tnet_ice_agent_start_gathering(tnet_ice_agent *a);
// Emits the queued local candidates (type 3, oldest first, at most 32) and,
// once gathering finished, a type-5 signal.
void tnet_ice_agent_poll(tnet_ice_agent *a);
// A signal from the peer (types 2, 4, 5, 6; others are ignored). 0 or the
// adapter's result; -1 on a refusal.
int tnet_ice_agent_push_signal(tnet_ice_agent *a, const tnet_ice_signal *sig);

// Connected or completed only: the length sent, else -1.
int tnet_ice_agent_send(tnet_ice_agent *a, const void *data, size_t length);
// Pops the oldest datagram: at most `cap` bytes copied (the rest is lost),
// the copied length in *length. 0 with one datagram, -1 when the queue is
// empty or an argument is missing.
int tnet_ice_agent_recv(tnet_ice_agent *a, void *buf, size_t cap, size_t *length);
// The same, with its arrival time on the library clock.
int tnet_ice_agent_recv_at(tnet_ice_agent *a, void *buf, size_t cap, size_t *length, uint64_t *arrival_ms);

// TNET_ICE_IDLE .. TNET_ICE_FAILED; 0 without an agent.
uint32_t tnet_ice_agent_state(const tnet_ice_agent *a);
// "idle", "gathering", "connecting", "connected", "completed", "failed";
// "unknown" above 5.
const char *tnet_ice_state_name(uint32_t state);
// The selected pair: its type ("relay", "srflx", "prflx", "host", "unknown"
// while nothing is selected) and the two "address:port" texts. Each non-null
// output with a size gets an empty text first.
void tnet_ice_agent_selected_info(tnet_ice_agent *a, char *type, size_t type_size, char *local, size_t local_size,
                                  char *remote, size_t remote_size);

// Adoption: a new emit target, and freezing.
void tnet_ice_agent_set_emit(tnet_ice_agent *a, tnet_ice_emit_fn emit, void *user);
void tnet_ice_agent_freeze(tnet_ice_agent *a);
int tnet_ice_agent_is_frozen(const tnet_ice_agent *a);

// Datagrams dropped because the receive queue was full.
uint32_t tnet_ice_agent_recv_drops(tnet_ice_agent *a);
int tnet_ice_agent_has_turn(const tnet_ice_agent *a);
int tnet_ice_agent_is_force_relay(const tnet_ice_agent *a);
int tnet_ice_agent_relay_fallback_done(const tnet_ice_agent *a);
void tnet_ice_agent_mark_relay_fallback_done(tnet_ice_agent *a);
// 1 when remote candidates were seen and none had a public IPv4 address.
int tnet_ice_agent_remote_only_private(const tnet_ice_agent *a);
// The automatic TURN fallback: restarts the connection in forced relay,
// once. -1 without a TURN server, after the fallback was done, or when the
// new connection cannot be made.
int tnet_ice_agent_restart_force_relay(tnet_ice_agent *a);

}  // extern "C"
