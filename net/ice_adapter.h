// The ICE adapter: one ICE connection (one stream, one UDP component) on
// libnice, behind the small set of calls the network library's ICE agent
// makes. The wire is standard ICE (RFC 5245 with trickle), STUN and TURN over
// UDP; descriptions and candidate lines are the SDP attribute lines of
// net/ice_desc.h, written and read by this project, never by libnice.
//
// Threads: every libnice agent of the process lives on one GLib main loop
// running on a thread of the adapter's own (private main context), started
// with the first adapter and stopped after the last is destroyed. The
// callbacks of tnet_ice_adapter_callbacks run on that thread, one at a time;
// they must return quickly and must not call tnet_ice_adapter_destroy or
// tnet_ice_adapter_restart (both refuse there: destroy leaves the adapter
// alone with a line, restart answers -1). Every other call may be made
// from any one owner thread; the calls that change the agent run on the loop
// thread and return when it is done.
//
// Settings (fixed for an adapter): RFC 5245 compatibility with trickle, UPnP
// and ICE-TCP off, IPv4 host candidates from the bind address, else from the
// first four addresses of tnet_ipv4_enumerate; the ICE user fragment and
// password come from getrandom. libnice's own debug output is switched off
// and its debug and info log lines are dropped: they carry TURN passwords and
// ICE credentials.
//
// Results: 0 on success and -1 on refusal or failure unless a call says
// otherwise; every call is null-safe. A refused call changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct tnet_ice_adapter;

// The connection state, numbered as the agent stores it.
enum {
  TNET_ICE_ADAPTER_IDLE = 0,        // nothing started (or after a restart)
  TNET_ICE_ADAPTER_GATHERING = 1,   // gathering local candidates
  TNET_ICE_ADAPTER_CONNECTING = 2,  // connectivity checks running
  TNET_ICE_ADAPTER_CONNECTED = 3,   // a working pair was found
  TNET_ICE_ADAPTER_COMPLETED = 4,   // the checks are over, the pair is chosen
  TNET_ICE_ADAPTER_FAILED = 5,      // no pair works
};

enum {
  // Longest local description tnet_ice_adapter_local_description writes
  // (NUL excluded); a longer one is refused, never cut.
  TNET_ICE_ADAPTER_DESC_MAX = 4095,
  // Longest candidate line handed to on_candidate (NUL excluded).
  TNET_ICE_ADAPTER_LINE_MAX = 279,
  // Room for "255.255.255.255:65535" or an IPv6 address with its port.
  TNET_ICE_ADAPTER_ADDR_MAX = 64,
};

// What the adapter reports, all on the loop thread. Each may be null.
struct tnet_ice_adapter_callbacks {
  // The state changed to `state` (TNET_ICE_ADAPTER_*).
  void (*on_state)(tnet_ice_adapter* a, int state, void* user);
  // A new local candidate, as one line "a=candidate:..." (no line end). With
  // relay_only set, only relay candidates are reported.
  void (*on_candidate)(tnet_ice_adapter* a, const char* line, void* user);
  // Local gathering finished (after the last on_candidate of this run).
  void (*on_gathering_done)(tnet_ice_adapter* a, void* user);
  // One datagram from the peer; `data` is valid only during the call.
  void (*on_recv)(tnet_ice_adapter* a, const char* data, size_t length, void* user);
  void* user;
};

// Creation settings. Texts are copied; null or empty means "not set".
struct tnet_ice_adapter_config {
  const char* stun_host;     // STUN server (name or IPv4 address)
  uint16_t stun_port;        // 0 means 3478
  const char* turn_host;     // TURN server over UDP; used only with user and password
  uint16_t turn_port;        // 0 means 3478
  const char* turn_user;     // long-term credential user name
  const char* turn_pass;     // long-term credential password (never logged)
  const char* bind_address;  // local IPv4 address for host candidates
  uint16_t port_min;         // local port range; both 0 = any port
  uint16_t port_max;         // 0 with port_min set: exactly port_min
  int controlling;           // 1: controlling role, 0: controlled
  int relay_only;            // 1: pair and report relay (TURN) candidates only; no STUN
};

// A new adapter, or null (bad arguments, a bind address that is not IPv4,
// libnice refusing the agent). A STUN or TURN host that does not resolve
// leaves that server out with a line "tnet_ice: ..." on standard error;
// relay_only without a usable TURN server is kept (nothing will connect).
tnet_ice_adapter* tnet_ice_adapter_create(const tnet_ice_adapter_config* config,
                                          const tnet_ice_adapter_callbacks* callbacks);

// Closes the connection and frees the adapter; no callback runs after it
// returns. Null-safe. Safe while gathering or while datagrams arrive.
void tnet_ice_adapter_destroy(tnet_ice_adapter* a);

// Starts gathering local candidates (host, then server-reflexive and relay
// as the servers answer); candidates arrive through on_candidate and the end
// through on_gathering_done. Only once per run: a second call is refused.
int tnet_ice_adapter_gather(tnet_ice_adapter* a);

// 1 once tnet_ice_adapter_gather succeeded in this run, else 0.
int tnet_ice_adapter_gathering_started(tnet_ice_adapter* a);

// Writes the local description (ice-ufrag, ice-pwd, the candidates gathered
// so far; relay only with relay_only) into `out`, lines ending in "\n".
// Returns its length, or -1 when it does not fit in `cap` (out then holds an
// empty text when cap > 0) or an argument is missing.
int tnet_ice_adapter_local_description(tnet_ice_adapter* a, char* out, size_t cap);

// Applies the peer's description (net/ice_desc.h grammar): its credentials
// and candidates. Refused without any change when it does not parse, when it
// has no credentials or when a remote description was already applied in
// this run (an ICE restart goes through tnet_ice_adapter_restart first).
int tnet_ice_adapter_set_remote_description(tnet_ice_adapter* a, const char* text);

// Adds one remote candidate line ("a=candidate:..." or "candidate:...").
// Refused without change when it does not parse or names another component.
int tnet_ice_adapter_add_remote_candidate(tnet_ice_adapter* a, const char* line);

// The peer has sent all its candidates.
int tnet_ice_adapter_set_remote_gathering_done(tnet_ice_adapter* a);

// Changes the role before gathering (refused after gathering started).
int tnet_ice_adapter_set_controlling(tnet_ice_adapter* a, int controlling);

// Sends one datagram over the selected pair: `length` on success, -1 when
// not connected (states 3 and 4 only) or the send failed. Callable from any
// thread, also from the callbacks.
int tnet_ice_adapter_send(tnet_ice_adapter* a, const void* data, size_t length);

// The current state (TNET_ICE_ADAPTER_*); 0 without an adapter. Any thread.
int tnet_ice_adapter_state(tnet_ice_adapter* a);

// The selected pair as candidate lines ("a=candidate:...", type included).
// Each non-null output with a size gets an empty text first; -1 when no pair
// is selected. Any thread.
int tnet_ice_adapter_selected_candidates(tnet_ice_adapter* a, char* local, size_t local_cap, char* remote,
                                         size_t remote_cap);

// The selected pair as "address:port" texts; as above.
int tnet_ice_adapter_selected_addresses(tnet_ice_adapter* a, char* local, size_t local_cap, char* remote,
                                        size_t remote_cap);

// Throws the connection away and starts a fresh run on the same adapter and
// callbacks: new libnice agent, new local credentials, no remote
// description, state idle, gathering not started. `relay_only` becomes the
// new policy (0 or 1). -1 when the new agent cannot be made (the adapter is
// then idle and every later call but destroy is refused).
int tnet_ice_adapter_restart(tnet_ice_adapter* a, int relay_only);

// 1 when the adapter has a TURN server (resolved at creation), else 0.
int tnet_ice_adapter_has_turn(tnet_ice_adapter* a);
// 1 when relay_only is in force, else 0.
int tnet_ice_adapter_is_relay_only(tnet_ice_adapter* a);

}  // extern "C"
