// The ICE agent on the ICE adapter: the queues its callbacks fill, gathering
// and the local description, the signals it takes from its owner, forced
// relay and the one-time restart into it, freezing.
#include "net/ice_agent.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/ice_adapter.h"
#include "net/ice_strip.h"
#include "net/os.h"

namespace {

constexpr size_t kAgentDescBuf = 4096;  // the adapter's longest description and its NUL
constexpr size_t kAgentAddrBuf = TNET_ICE_ADAPTER_ADDR_MAX + 1;
constexpr size_t kAgentLineBuf = TNET_ICE_ADAPTER_LINE_MAX + 1;

}  // namespace

// One queued datagram with its arrival time on the library clock.
struct tnet_ice_agent_datagram {
  uint8_t data[TNET_ICE_DATAGRAM_MAX];
  uint64_t length;
  uint64_t arrival_ms;
};

struct tnet_ice_agent {
  tnet_ice_adapter *juice = nullptr;  // the connection underneath, or none
  std::mutex lock;  // the two queues, the drop counter, gathering_done and force_relay
  std::atomic<uint32_t> state{0};
  tnet_ice_emit_fn emit = nullptr;
  void *emit_user = nullptr;
  uint32_t gathering_done = 0;  // set by the adapter's callback, taken by poll
  uint32_t frozen = 0;
  uint32_t recv_drops = 0;
  tnet_ice_agent_datagram recv_q[TNET_ICE_RECV_SLOTS];
  uint32_t recv_read = 0, recv_write = 0, recv_count = 0;
  char cand_q[TNET_ICE_CAND_SLOTS][TNET_ICE_CAND_LINE];
  uint32_t cand_read = 0, cand_write = 0, cand_count = 0;
  char stun_host[128] = {};
  char turn_host[128] = {};
  char turn_user[192] = {};
  char turn_pass[128] = {};
  char bind_address[64] = {};
  int32_t has_turn = 0;
  uint16_t stun_port = 0;
  uint16_t turn_port = 0;
  uint16_t local_port = 0;
  uint32_t controlling = 0;
  uint32_t remote_set = 0;
  uint32_t gathered = 0;
  uint32_t gather_deferred = 0;
  uint32_t selected_logged = 0;
  std::atomic<uint32_t> selected_due{0};  // connected: the selected pair waits to be printed
  uint32_t force_relay = 0;               // written under the lock (the candidate callback reads it)
  uint32_t relay_fallback_done = 0;
  uint32_t remote_candidates = 0;
  uint32_t public_remote_candidates = 0;
};

namespace {

void agent_copy(char *dst, size_t cap, const char *src) {
  if (!src) {
    dst[0] = '\0';
    return;
  }
  const size_t n = strnlen(src, cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

bool agent_relay_line(const char *line) { return std::strstr(line, " typ relay") != nullptr; }

// ---- adapter callbacks (the adapter's loop thread) ---------------------------

void agent_on_state(tnet_ice_adapter *, int state, void *user) {
  auto *a = static_cast<tnet_ice_agent *>(user);
  const uint32_t st = state >= TNET_ICE_GATHERING && state <= TNET_ICE_FAILED ? static_cast<uint32_t>(state) : 0u;
  {
    std::lock_guard<std::mutex> g(a->lock);
    a->state.store(st);
  }
  // The selected pair is printed by the owner's next poll: asking the
  // adapter about it from inside its own callback is left alone.
  if (st == TNET_ICE_CONNECTED || st == TNET_ICE_COMPLETED) a->selected_due.store(1);
  if (st == TNET_ICE_FAILED) std::fprintf(stderr, "tnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void agent_on_candidate(tnet_ice_adapter *, const char *line, void *user) {
  auto *a = static_cast<tnet_ice_agent *>(user);
  if (!line || !line[0]) return;
  std::lock_guard<std::mutex> g(a->lock);
  if (a->force_relay && !agent_relay_line(line)) return;
  if (a->cand_count == TNET_ICE_CAND_SLOTS) {
    a->cand_read = (a->cand_read + 1) % TNET_ICE_CAND_SLOTS;
    --a->cand_count;
  }
  agent_copy(a->cand_q[a->cand_write], TNET_ICE_CAND_LINE, line);
  a->cand_write = (a->cand_write + 1) % TNET_ICE_CAND_SLOTS;
  ++a->cand_count;
}

void agent_on_gathering_done(tnet_ice_adapter *, void *user) {
  auto *a = static_cast<tnet_ice_agent *>(user);
  std::lock_guard<std::mutex> g(a->lock);
  a->gathering_done = 1;
}

void agent_on_recv(tnet_ice_adapter *, const char *data, size_t length, void *user) {
  auto *a = static_cast<tnet_ice_agent *>(user);
  if (!data || length == 0 || length > TNET_ICE_DATAGRAM_MAX) return;
  const int64_t now = tnet_os_monotonic_ms();
  std::lock_guard<std::mutex> g(a->lock);
  if (a->recv_count == TNET_ICE_RECV_SLOTS) {
    a->recv_read = (a->recv_read + 1) % TNET_ICE_RECV_SLOTS;
    --a->recv_count;
    ++a->recv_drops;
  }
  tnet_ice_agent_datagram &d = a->recv_q[a->recv_write];
  std::memcpy(d.data, data, length);
  d.length = length;
  d.arrival_ms = now > 0 ? static_cast<uint64_t>(now) : 0;
  a->recv_write = (a->recv_write + 1) % TNET_ICE_RECV_SLOTS;
  ++a->recv_count;
}

// ---- owner side --------------------------------------------------------------

int agent_new_connection(tnet_ice_agent *a) {
  tnet_ice_adapter_config cfg{};
  if (!a->force_relay && a->stun_host[0]) {
    cfg.stun_host = a->stun_host;
    cfg.stun_port = a->stun_port;
  }
  if (a->has_turn) {
    cfg.turn_host = a->turn_host;
    cfg.turn_port = a->turn_port;
    cfg.turn_user = a->turn_user;
    cfg.turn_pass = a->turn_pass;
  }
  if (a->bind_address[0]) cfg.bind_address = a->bind_address;
  cfg.port_min = a->local_port;
  cfg.port_max = a->local_port;
  cfg.controlling = a->controlling ? 1 : 0;
  cfg.relay_only = a->force_relay ? 1 : 0;
  tnet_ice_adapter_callbacks cb{};
  cb.on_state = agent_on_state;
  cb.on_candidate = agent_on_candidate;
  cb.on_gathering_done = agent_on_gathering_done;
  cb.on_recv = agent_on_recv;
  cb.user = a;
  a->juice = tnet_ice_adapter_create(&cfg, &cb);
  return a->juice ? 0 : -1;
}

void agent_set_force_relay(tnet_ice_agent *a) {
  std::lock_guard<std::mutex> g(a->lock);
  a->force_relay = 1;
}

// Throws the connection away: no callback of it runs after the adapter is
// destroyed, so the queues can be emptied for the next one.
void agent_reset_runtime(tnet_ice_agent *a) {
  tnet_ice_adapter_destroy(a->juice);
  a->juice = nullptr;
  {
    std::lock_guard<std::mutex> g(a->lock);
    a->recv_read = a->recv_write = a->recv_count = 0;
    a->cand_read = a->cand_write = a->cand_count = 0;
    a->gathering_done = 0;
    a->state.store(0);
  }
  a->remote_set = 0;
  a->gathered = 0;
  a->gather_deferred = 0;
  a->selected_logged = 0;
  a->selected_due.store(0);
  a->remote_candidates = 0;
  a->public_remote_candidates = 0;
}

void agent_emit(tnet_ice_agent *a, uint32_t type, const char *text) {
  if (!a->emit) return;
  tnet_ice_signal sig;
  std::memset(&sig, 0, sizeof sig);
  sig.type = type;
  sig.seat = 255;
  if (text) agent_copy(sig.text, sizeof sig.text, text);
  a->emit(&sig, a->emit_user);
}

// Gathers once per connection and emits the local description. A
// description that does not fit one signal is never cut, and in forced relay
// one that cannot be stripped is never sent unstripped (it would reveal the
// host addresses forced relay hides).
int agent_gather_now(tnet_ice_agent *a) {
  if (!a->juice) return -1;
  if (a->gathered) return 0;
  if (tnet_ice_adapter_gather(a->juice) != 0) return -1;
  a->gathered = 1;
  a->gather_deferred = 0;
  char desc[kAgentDescBuf];
  const int n = tnet_ice_adapter_local_description(a->juice, desc, sizeof desc);
  if (n < 0) return 0;
  const char *text = desc;
  char stripped[TNET_ICE_STRIP_MAX];
  if (a->force_relay) {
    if (tnet_ice_strip_non_relay(desc, static_cast<size_t>(n), stripped, sizeof stripped) != 0) {
      std::fprintf(stderr, "tnet_ice: force_relay description does not fit once stripped \xE2\x80\x94 not sent\n");
      return 0;
    }
    text = stripped;
  }
  const size_t len = std::strlen(text);
  if (len > TNET_ICE_SIGNAL_TEXT_MAX) {
    std::fprintf(stderr, "tnet_ice: local description of %zu bytes exceeds the %d-byte signal \xE2\x80\x94 not sent\n", len,
                 int{TNET_ICE_SIGNAL_TEXT_MAX});
    return 0;
  }
  agent_emit(a, TNET_ICE_SIG_LOCAL_DESC, text);
  return 0;
}

// The first time the agent is seen connected, the selected pair is printed.
void agent_log_selected(tnet_ice_agent *a) {
  if (a->selected_logged || !a->selected_due.load() || !a->juice) return;
  a->selected_logged = 1;
  char local[kAgentLineBuf], remote[kAgentLineBuf];
  local[0] = remote[0] = '\0';
  tnet_ice_adapter_selected_candidates(a->juice, local, sizeof local, remote, sizeof remote);
  std::fprintf(stderr, "tnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
               remote[0] ? remote : "(none)");
  const char *lt = tnet_ice_candidate_type(local[0] ? local : nullptr);
  const char *rt = tnet_ice_candidate_type(remote[0] ? remote : nullptr);
  if (a->force_relay && (std::strcmp(lt, "relay") != 0 || std::strcmp(rt, "relay") != 0)) {
    std::fprintf(stderr,
                 "tnet_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local host; non-relay "
                 "was stripped from signaled SDP/trickle)\n",
                 lt, rt);
  }
  char la[kAgentAddrBuf], ra[kAgentAddrBuf];
  if (tnet_ice_adapter_selected_addresses(a->juice, la, sizeof la, ra, sizeof ra) == 0 && la[0] && ra[0]) {
    std::fprintf(stderr, "tnet_ice: selected addresses local=%s remote=%s\n", la, ra);
  }
}

void agent_note_remote_candidate(tnet_ice_agent *a, const char *line) {
  ++a->remote_candidates;
  if (tnet_ice_candidate_public_ipv4(line)) ++a->public_remote_candidates;
}

int agent_push_description(tnet_ice_agent *a, const char *text, size_t len) {
  if (a->frozen || len == 0) return 0;
  bool restarted = false;
  if (a->remote_set) {
    // The peer restarted ICE.
    if (a->has_turn && !a->force_relay) {
      agent_set_force_relay(a);
      a->relay_fallback_done = 1;
      std::fprintf(stderr, "tnet_ice: peer ICE restart \xE2\x80\x94 adopting force_relay\n");
    }
    agent_reset_runtime(a);
    if (agent_new_connection(a) != 0) return -1;
    restarted = true;
  }
  if (!a->juice) return -1;
  const char *apply = text;
  char stripped[TNET_ICE_STRIP_MAX];
  if (a->force_relay) {
    if (tnet_ice_strip_non_relay(text, len, stripped, sizeof stripped) != 0) return -1;
    apply = stripped;
  }
  if (tnet_ice_adapter_set_remote_description(a->juice, apply) != 0) return -1;
  a->remote_set = 1;
  // A restarted connection always gathers again: its old candidates are gone
  // and the peer waits for the new description.
  if (restarted || a->gather_deferred || !a->controlling) return agent_gather_now(a) < 0 ? -1 : 0;
  return 0;
}

}  // namespace

extern "C" {

tnet_ice_agent *tnet_ice_agent_create(const TNetIceConfig *config, tnet_ice_emit_fn emit, void *user) {
  if (!config) return nullptr;
  auto *a = new (std::nothrow) tnet_ice_agent();
  if (!a) return nullptr;
  a->emit = emit;
  a->emit_user = user;
  if (config->stun_host && config->stun_host[0]) {
    agent_copy(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = static_cast<uint16_t>(config->stun_port & 0xFFFF);
    if (a->stun_port == 0) a->stun_port = TNET_ICE_DEFAULT_PORT;
  }
  if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_user[0] && config->turn_pass &&
      config->turn_pass[0]) {
    agent_copy(a->turn_host, sizeof a->turn_host, config->turn_host);
    agent_copy(a->turn_user, sizeof a->turn_user, config->turn_user);
    agent_copy(a->turn_pass, sizeof a->turn_pass, config->turn_pass);
    a->turn_port = static_cast<uint16_t>(config->turn_port & 0xFFFF);
    if (a->turn_port == 0) a->turn_port = TNET_ICE_DEFAULT_PORT;
    a->has_turn = 1;
  }
  if (config->bind_address && config->bind_address[0]) {
    agent_copy(a->bind_address, sizeof a->bind_address, config->bind_address);
  }
  a->local_port = config->local_port;
  a->controlling = config->controlling ? 1 : 0;
  a->force_relay = config->force_relay ? 1 : 0;
  if (agent_new_connection(a) != 0) {
    tnet_ice_agent_destroy(a);
    return nullptr;
  }
  // A TURN server whose host did not resolve was left out by the adapter:
  // there is no relay to fall back to.
  if (a->has_turn && !tnet_ice_adapter_has_turn(a->juice)) a->has_turn = 0;
  if (a->force_relay) {
    if (a->has_turn) {
      std::fprintf(stderr,
                   "tnet_ice: force_relay \xE2\x80\x94 strip non-relay from SDP/trickle (no STUN/srflx; libjuice may "
                   "still gather local host)\n");
    } else {
      std::fprintf(stderr,
                   "tnet_ice: force_relay set but no TURN server in TNetIceConfig \xE2\x80\x94 agent created without "
                   "relay\n");
    }
  }
  return a;
}

void tnet_ice_agent_destroy(tnet_ice_agent *a) {
  if (!a) return;
  tnet_ice_adapter_destroy(a->juice);
  a->juice = nullptr;
  explicit_bzero(a->turn_pass, sizeof a->turn_pass);
  delete a;
}

int tnet_ice_agent_start_gathering(tnet_ice_agent *a) {
  if (!a || !a->juice) return -1;
  if (a->controlling || a->remote_set) return agent_gather_now(a);
  a->gather_deferred = 1;
  return 0;
}

void tnet_ice_agent_poll(tnet_ice_agent *a) {
  if (!a) return;
  agent_log_selected(a);
  char lines[TNET_ICE_CAND_SLOTS][TNET_ICE_CAND_LINE];
  uint32_t taken = 0;
  uint32_t done = 0;
  {
    std::lock_guard<std::mutex> g(a->lock);
    while (a->cand_count > 0 && taken < TNET_ICE_CAND_SLOTS) {
      std::memcpy(lines[taken++], a->cand_q[a->cand_read], TNET_ICE_CAND_LINE);
      a->cand_read = (a->cand_read + 1) % TNET_ICE_CAND_SLOTS;
      --a->cand_count;
    }
    done = a->gathering_done;
    a->gathering_done = 0;
  }
  for (uint32_t i = 0; i < taken; ++i) agent_emit(a, TNET_ICE_SIG_LOCAL_CAND, lines[i]);
  if (done) agent_emit(a, TNET_ICE_SIG_GATHER_DONE, nullptr);
}

int tnet_ice_agent_push_signal(tnet_ice_agent *a, const tnet_ice_signal *sig) {
  if (!a || !sig) return -1;
  // Outside input: read at most one signal's text.
  char text[TNET_SESSION_ICE_TEXT];
  const size_t len = strnlen(sig->text, TNET_ICE_SIGNAL_TEXT_MAX);
  std::memcpy(text, sig->text, len);
  text[len] = '\0';
  switch (sig->type) {
    case TNET_ICE_SIG_REMOTE_DESC: return agent_push_description(a, text, len);
    case TNET_ICE_SIG_REMOTE_CAND: {
      if (a->frozen || !a->juice || len == 0) return 0;
      if (a->force_relay && !agent_relay_line(text)) return 0;
      const int rc = tnet_ice_adapter_add_remote_candidate(a->juice, text);
      // Only a line the adapter took counts as a remote candidate.
      if (rc == 0) agent_note_remote_candidate(a, text);
      return rc;
    }
    case TNET_ICE_SIG_GATHER_DONE: return a->juice ? tnet_ice_adapter_set_remote_gathering_done(a->juice) : -1;
    case TNET_ICE_SIG_GATHER_NOW:
      a->controlling = sig->flag ? 1 : 0;
      if (a->juice && !a->gathered) tnet_ice_adapter_set_controlling(a->juice, static_cast<int>(a->controlling));
      if (a->controlling && a->gather_deferred) return agent_gather_now(a);
      return 0;
    default: return 0;
  }
}

int tnet_ice_agent_send(tnet_ice_agent *a, const void *data, size_t length) {
  if (!a || !a->juice || !data) return -1;
  const uint32_t st = a->state.load();
  if (st != TNET_ICE_CONNECTED && st != TNET_ICE_COMPLETED) return -1;
  const int rc = tnet_ice_adapter_send(a->juice, data, length);
  return rc < 0 ? -1 : rc;
}

int tnet_ice_agent_recv_at(tnet_ice_agent *a, void *buf, size_t cap, size_t *length, uint64_t *arrival_ms) {
  if (!a || !buf || !length) return -1;
  std::lock_guard<std::mutex> g(a->lock);
  if (a->recv_count == 0) return -1;
  const tnet_ice_agent_datagram &d = a->recv_q[a->recv_read];
  const size_t n = d.length < cap ? static_cast<size_t>(d.length) : cap;
  std::memcpy(buf, d.data, n);
  *length = n;
  if (arrival_ms) *arrival_ms = d.arrival_ms;
  a->recv_read = (a->recv_read + 1) % TNET_ICE_RECV_SLOTS;
  --a->recv_count;
  return 0;
}

int tnet_ice_agent_recv(tnet_ice_agent *a, void *buf, size_t cap, size_t *length) {
  return tnet_ice_agent_recv_at(a, buf, cap, length, nullptr);
}

uint32_t tnet_ice_agent_state(const tnet_ice_agent *a) { return a ? a->state.load() : 0; }

const char *tnet_ice_state_name(uint32_t state) {
  static const char *const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return state <= TNET_ICE_FAILED ? kNames[state] : "unknown";
}

void tnet_ice_agent_selected_info(tnet_ice_agent *a, char *type, size_t type_size, char *local, size_t local_size,
                                  char *remote, size_t remote_size) {
  if (type && type_size) type[0] = '\0';
  if (local && local_size) local[0] = '\0';
  if (remote && remote_size) remote[0] = '\0';
  if (!a) return;
  char ll[kAgentLineBuf], rl[kAgentLineBuf];
  const bool selected =
      a->juice && tnet_ice_adapter_selected_candidates(a->juice, ll, sizeof ll, rl, sizeof rl) == 0;
  if (type && type_size) {
    agent_copy(type, type_size, selected ? tnet_ice_pair_type(ll[0] ? ll : nullptr, rl[0] ? rl : nullptr) : "unknown");
  }
  if (!a->juice) return;
  char la[kAgentAddrBuf], ra[kAgentAddrBuf];
  if (tnet_ice_adapter_selected_addresses(a->juice, la, sizeof la, ra, sizeof ra) != 0) return;
  if (local && local_size) agent_copy(local, local_size, la);
  if (remote && remote_size) agent_copy(remote, remote_size, ra);
}

void tnet_ice_agent_set_emit(tnet_ice_agent *a, tnet_ice_emit_fn emit, void *user) {
  if (!a) return;
  a->emit = emit;
  a->emit_user = user;
}

void tnet_ice_agent_freeze(tnet_ice_agent *a) {
  if (a) a->frozen = 1;
}

int tnet_ice_agent_is_frozen(const tnet_ice_agent *a) { return a && a->frozen ? 1 : 0; }

uint32_t tnet_ice_agent_recv_drops(tnet_ice_agent *a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  return a->recv_drops;
}

int tnet_ice_agent_has_turn(const tnet_ice_agent *a) { return a && a->has_turn ? 1 : 0; }

int tnet_ice_agent_is_force_relay(const tnet_ice_agent *a) { return a && a->force_relay ? 1 : 0; }

int tnet_ice_agent_relay_fallback_done(const tnet_ice_agent *a) { return a && a->relay_fallback_done ? 1 : 0; }

void tnet_ice_agent_mark_relay_fallback_done(tnet_ice_agent *a) {
  if (a) a->relay_fallback_done = 1;
}

int tnet_ice_agent_remote_only_private(const tnet_ice_agent *a) {
  return a && a->remote_candidates > 0 && a->public_remote_candidates == 0 ? 1 : 0;
}

int tnet_ice_agent_restart_force_relay(tnet_ice_agent *a) {
  if (!a || !a->has_turn || a->relay_fallback_done) return -1;
  agent_set_force_relay(a);
  a->relay_fallback_done = 1;
  std::fprintf(stderr,
               "tnet_ice: auto TURN fallback \xE2\x80\x94 restarting ICE with force_relay (STUN/host path failed or "
               "stalled)\n");
  agent_reset_runtime(a);
  a->frozen = 0;
  if (agent_new_connection(a) != 0) return -1;
  if (a->controlling) return agent_gather_now(a);
  a->gather_deferred = 1;
  return 0;
}

}  // extern "C"
