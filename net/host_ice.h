// The host's ICE hub: while the players of a lobby room wait, their machines
// connect with ICE so that the game session starts over a working path. On
// the hosting side the hub keeps one ICE agent (net/ice_agent.h) per joining
// peer, up to seven; on a joining side one agent toward the host. The lobby
// client calls tnet_host_ice_update from its pump with the room's members,
// carries the hub's outgoing signals to the peers as lobby signals of kinds
// 131 (description), 133 (candidate) and 135 (end of candidates), feeds the
// peers' signals to tnet_host_ice_push_signal, and at the match's launch
// takes each completed agent out with tnet_host_ice_take_completed for the
// game session to adopt.
//
// Signals for a peer whose agent does not exist yet wait in the signal hold
// (eight peers, 24 signals each, 30 s) and are replayed when it is built.
// Generations tell the joiner's ICE attempts apart: the joiner starts at 1
// and moves to the next (255 wraps to 1) each time it rebuilds a failed or
// stalled agent; the host rebuilds its agent when a description of a new
// generation arrives and drops signals of any other generation.
//
// Over completed paths the hub measures round trips with "TNETHP1" pings
// (net/path_ping.h); the joining side reports its path to the lobby server
// ("path_report" operations).
//
// Everything runs on the caller's thread; times are the library clock
// (tnet_os_monotonic_ms). The callbacks run inside update and push_signal and
// must not call back into the same hub. Peer ids longer than 63 characters,
// like empty ones, are refused everywhere (never cut: two ids would become
// one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/ice_agent.h"

extern "C" {

enum {
  TNET_HOST_ICE_LIST_MAX = 7,  // peers taken from one update's list
  TNET_HOST_ICE_SLOTS = 8,
  TNET_HOST_ICE_ID_MAX = 63,   // characters of a peer id
  TNET_HOST_ICE_PATH_MAX = 7,  // "direct", "fail", or a selected path type
  TNET_HOST_ICE_PING_MS = 1000,
  TNET_HOST_ICE_RTT_MAX_MS = 59999,
  TNET_HOST_ICE_REREPORT_MS = 45000,
  TNET_HOST_ICE_FAIL_MS = 25000,
  TNET_HOST_ICE_RETRY_MS = 20000,
  TNET_HOST_ICE_HOLD_MS = 30000,
  TNET_HOST_ICE_DEFAULT_STUN_PORT = 19302,
  TNET_SIG_HOLD_PEERS = 8,
  TNET_SIG_HOLD_PER_PEER = 24,
};

// Lobby signal kinds.
enum {
  TNET_HOST_ICE_KIND_DESC = 131,
  TNET_HOST_ICE_KIND_CAND = 133,
  TNET_HOST_ICE_KIND_DONE = 135,
};

// Hub roles.
enum { TNET_HOST_ICE_NONE = 0, TNET_HOST_ICE_HOST = 1, TNET_HOST_ICE_JOINER = 2 };

struct tnet_host_ice_peer {
  const char *id;  // the member's lobby id
  int32_t seat;    // its seat number in the room
};

// Sends one ICE signal to a peer through the lobby.
typedef void (*tnet_host_ice_signal_fn)(const char *peer_id, int32_t kind, uint32_t generation, const char *payload,
                                        void *user);
// Sends one lobby operation (a JSON object); 0 when it was sent.
typedef int (*tnet_host_ice_op_fn)(const char *json, void *user);

struct tnet_host_ice_config {
  int32_t enabled;     // 0 tears everything down
  int32_t joining;     // nonzero: this side joins a host; 0: this side hosts
  int32_t local_seat;  // this side's seat (-1 unknown)
  // A host lists every other member, a joiner only the host.
  const tnet_host_ice_peer *peers;
  uint32_t peer_count;
  // Null: the default STUN server (the library's setting of net/stun.h,
  // tnet_stun_set_default_server: none while unset) on port 19302. Given:
  // that host (empty = none) on this port (0 = 3478).
  // TNET_HOST_ICE_NO_STUN=1 leaves every server out.
  const char *stun_host;
  uint16_t stun_port;
  // Null: TNET_HOST_ICE_BIND when set, else any address.
  const char *bind_address;
  tnet_host_ice_signal_fn send_signal;
  tnet_host_ice_op_fn send_op;
  void *user;
};

// ---- signal hold -------------------------------------------------------------

struct tnet_sig_hold_item {
  tnet_ice_signal sig;
  int32_t seat;  // the sender's seat number
};

struct tnet_sig_hold_entry {
  char peer_id[TNET_HOST_ICE_ID_MAX + 1];  // empty: free entry
  tnet_sig_hold_item *items;               // TNET_SIG_HOLD_PER_PEER, made with the entry
  uint32_t count;
  uint64_t created_ms;
};

struct tnet_sig_hold {
  tnet_sig_hold_entry entries[TNET_SIG_HOLD_PEERS];
  uint32_t dropped;  // signals refused because a queue or the table was full
};

// 0, or -1 for a null hold or signal, an empty or over-long id, and (counted
// as dropped) a full queue, a full table or no memory.
int tnet_sig_hold_push(tnet_sig_hold *hold, const char *peer_id, int32_t seat, const tnet_ice_signal *sig,
                       uint64_t now_ms);
uint32_t tnet_sig_hold_count(const tnet_sig_hold *hold, const char *peer_id);
// The index-th held record of that peer (0 = oldest), or null.
const tnet_sig_hold_item *tnet_sig_hold_get(const tnet_sig_hold *hold, const char *peer_id, uint32_t index);
void tnet_sig_hold_drop(tnet_sig_hold *hold, const char *peer_id);
void tnet_sig_hold_clear(tnet_sig_hold *hold);
// Frees every entry older than max_age_ms (now >= its time only).
void tnet_sig_hold_expire(tnet_sig_hold *hold, uint64_t now_ms, uint64_t max_age_ms);

// ---- hub ---------------------------------------------------------------------

struct tnet_host_ice;

struct tnet_host_ice_peer_status {
  char peer_id[TNET_HOST_ICE_ID_MAX + 1];
  int32_t seat;
  uint32_t ice_state;                     // 0 without agent
  char path[TNET_HOST_ICE_PATH_MAX + 1];  // selected path type, completed only
  uint32_t generation;
};

struct tnet_host_ice_status_record {
  int32_t role;
  uint32_t peer_count;
  uint32_t completed;
  tnet_host_ice_peer_status peers[TNET_HOST_ICE_SLOTS];
  uint32_t held_dropped;
  uint32_t refused;
  uint32_t path_reports;
  char last_report[TNET_HOST_ICE_PATH_MAX + 1];
};

int tnet_host_ice_available(void);
tnet_host_ice *tnet_host_ice_create(void);
// Destroys every agent and held signal, frees the hub, clears *hub.
void tnet_host_ice_destroy(tnet_host_ice **hub);
void tnet_host_ice_update(tnet_host_ice *hub, const tnet_host_ice_config *config);
// 1 for kinds 131..136.
int tnet_host_ice_sig_is_ours(int32_t kind);
// 0 delivered or held, -1 refused (counted).
int tnet_host_ice_push_signal(tnet_host_ice *hub, const char *from_peer_id, int32_t seat, int32_t kind,
                              uint32_t generation, const char *payload);
// The RTT estimate (ms) of the peer of that seat, -1 when none.
int32_t tnet_host_ice_peer_rtt_ms(const tnet_host_ice *hub, int32_t seat);
int tnet_host_ice_peer_completed(const tnet_host_ice *hub, const char *peer_id);
// The peer's completed agent, detached (no signal callback, frozen) and its
// slot freed; the caller owns it. Null when the peer is unknown or its agent
// is not completed.
tnet_ice_agent *tnet_host_ice_take_completed(tnet_host_ice *hub, const char *peer_id);
void tnet_host_ice_destroy_agent(tnet_ice_agent *agent);
uint32_t tnet_host_ice_held_count(const tnet_host_ice *hub, const char *peer_id);
void tnet_host_ice_status(const tnet_host_ice *hub, tnet_host_ice_status_record *out);

}  // extern "C"
