// The game session over ICE: the single-agent start, the host's hub of one
// agent per guest seat, adopting agents that completed in the lobby, the
// signals the owner pushes, the pump's ICE step with the automatic TURN
// relay fallback, and the ICE part of the statistics.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/env.h"
#include "net/ice_agent.h"
#include "net/session.h"
#include "net/session_internal.h"
#include "net/transport.h"

namespace {

// ---- transport functions over one agent --------------------------------------

int32_t sice_send(void *context, const void *data, size_t length) {
  return tnet_ice_agent_send(static_cast<tnet_ice_agent *>(context), data, length);
}

int32_t sice_recv(void *context, void *buf, size_t cap, size_t *out_len) {
  return tnet_ice_agent_recv(static_cast<tnet_ice_agent *>(context), buf, cap, out_len) == 0 ? 0 : 1;
}

// ---- emit targets --------------------------------------------------------------

void sice_emit_host(const tnet_ice_signal *sig, void *user) {
  auto *s = static_cast<tnet_session *>(user);
  if (s->host.emit_signal) s->host.emit_signal(sig, s->host.user);
}

// A hub agent's signal goes out with its seat written in.
void sice_emit_bridge(const tnet_ice_signal *sig, void *user) {
  auto *b = static_cast<tnet_sess_hub_bridge *>(user);
  tnet_session *s = b->session;
  if (!s || !s->host.emit_signal) return;
  tnet_ice_signal copy;
  std::memcpy(&copy, sig, sizeof copy);
  copy.seat = static_cast<uint8_t>(b->seat);
  s->host.emit_signal(&copy, s->host.user);
}

// ---- ownership -----------------------------------------------------------------

// Destroys every agent the session owns and drops the ICE path.
void sice_release(tnet_session *s) {
  tnet_transport_shutdown(&s->transport);
  tnet_ice_agent_destroy(s->ice_agent);
  s->ice_agent = nullptr;
  for (uint32_t seat = 0; seat < TNET_SESS_SEATS; ++seat) {
    tnet_ice_agent_destroy(s->hub_agents[seat]);
    s->hub_agents[seat] = nullptr;
    s->hub_bridges[seat] = tnet_sess_hub_bridge{nullptr, 0};
  }
  s->hub_seat_mask = 0;
}

bool sice_owns(const tnet_session *s, const tnet_ice_agent *agent) {
  if (agent == s->ice_agent) return true;
  for (const tnet_ice_agent *h : s->hub_agents) {
    if (h && h == agent) return true;
  }
  return false;
}

// A new ICE attempt: the clocks of the fallback and the idle state, from
// which the pump enters hello once ICE completes.
void sice_begin_attempt(tnet_session *s) {
  s->ice_started_ms = tnet_sess_stamp(tnet_sess_now(s));
  s->ice_connected_ms = 0;
  s->state = TNET_SESSION_IDLE;
}

int sice_bind_single(tnet_session *s, tnet_ice_agent *agent) {
  return tnet_transport_start_ice(&s->transport, sice_send, sice_recv, agent);
}

int sice_start_hub_transport(tnet_session *s) {
  void *agents[TNET_TRANSPORT_SEATS] = {};
  for (uint32_t seat = 1; seat < TNET_SESS_SEATS; ++seat) agents[seat] = s->hub_agents[seat];
  return tnet_transport_start_ice_hub(&s->transport, sice_send, sice_recv, agents);
}

// ---- the relay fallback --------------------------------------------------------

std::once_flag g_sice_limits_once;
tnet_sess_ice_fallback_limits g_sice_limits;

tnet_sess_ice_fallback_limits sice_limits() {
  std::call_once(g_sice_limits_once, [] { g_sice_limits = tnet_sess_ice_read_fallback_limits(); });
  return g_sice_limits;
}

void sice_enter_hello(tnet_session *s) {
  s->state = TNET_SESSION_HELLO;
  if (s->ice_connected_ms == 0) s->ice_connected_ms = tnet_sess_stamp(tnet_sess_now(s));
}

void sice_maybe_fall_back(tnet_session *s) {
  tnet_ice_agent *a = s->ice_agent;
  if (s->state == TNET_SESSION_RUNNING || tnet_ice_agent_relay_fallback_done(a) || tnet_ice_agent_is_force_relay(a) ||
      !tnet_ice_agent_has_turn(a)) {
    return;
  }
  const tnet_sess_ice_fallback_limits limits = sice_limits();
  if (limits.disabled) return;
  tnet_sess_ice_fallback_input in{};
  in.agent_state = tnet_ice_agent_state(a);
  in.now_ms = tnet_sess_now(s);
  in.ice_started_ms = s->ice_started_ms;
  in.ice_connected_ms = s->ice_connected_ms;
  in.last_rx_ms = s->last_rx_ms;
  in.only_private = tnet_ice_agent_remote_only_private(a);
  char type[16] = {};
  if (in.agent_state == TNET_ICE_CONNECTED || in.agent_state == TNET_ICE_COMPLETED) {
    tnet_ice_agent_selected_info(a, type, sizeof type, nullptr, 0, nullptr, 0);
  }
  in.pair_type = type;
  if (!tnet_sess_ice_fallback_due(&limits, &in)) return;
  const unsigned long long early = limits.private_ms < limits.fallback_ms ? limits.private_ms : limits.fallback_ms;
  if (in.only_private) {
    std::fprintf(stderr,
                 "tnet_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so both "
                 "sides can gather typ relay (early=%llums stall=%llums)\n",
                 early, static_cast<unsigned long long>(limits.fallback_ms));
  } else {
    std::fprintf(stderr, "tnet_ice: TURN fallback after host/STUN stall (%llums) \xE2\x80\x94 restarting force_relay\n",
                 static_cast<unsigned long long>(limits.fallback_ms));
  }
  if (tnet_ice_agent_restart_force_relay(a) != 0) return;
  sice_bind_single(s, a);
  sice_begin_attempt(s);
}

bool sice_parse_decimal(const char *text, uint64_t *out) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

}  // namespace

extern "C" {

uint64_t tnet_sess_ice_parse_ms(const char *text, uint64_t lo, uint64_t hi, uint64_t fallback) {
  uint64_t v = 0;
  if (!sice_parse_decimal(text, &v) || v < lo || v > hi) return fallback;
  return v;
}

tnet_sess_ice_fallback_limits tnet_sess_ice_read_fallback_limits(void) {
  tnet_sess_ice_fallback_limits l{};
  l.disabled = env_flag_set_not_zero("TNET_ICE_NO_RELAY_FALLBACK") ? 1 : 0;
  l.fallback_ms = tnet_sess_ice_parse_ms(env_value("TNET_ICE_RELAY_FALLBACK_MS"), 2000, 60000, 5000);
  l.private_ms = tnet_sess_ice_parse_ms(env_value("TNET_ICE_RELAY_PRIVATE_MS"), 1000, 30000, 2500);
  l.dead_ms = tnet_sess_ice_parse_ms(env_value("TNET_ICE_RELAY_DEAD_MS"), 2000, 30000, 6000);
  return l;
}

int tnet_sess_ice_fallback_due(const tnet_sess_ice_fallback_limits *limits, const tnet_sess_ice_fallback_input *in) {
  if (!limits || !in) return 0;
  const uint64_t early = limits->private_ms < limits->fallback_ms ? limits->private_ms : limits->fallback_ms;
  const uint64_t elapsed =
      in->ice_started_ms != 0 && in->ice_started_ms <= in->now_ms ? in->now_ms - in->ice_started_ms : 0;
  switch (in->agent_state) {
    case TNET_ICE_FAILED: return 1;
    case TNET_ICE_CONNECTED:
    case TNET_ICE_COMPLETED: {
      if (in->last_rx_ms != 0 || in->ice_connected_ms == 0) return 0;
      if (in->now_ms < in->ice_connected_ms || in->now_ms - in->ice_connected_ms < limits->dead_ms) return 0;
      return in->pair_type && in->pair_type[0] && std::strcmp(in->pair_type, "relay") != 0 ? 1 : 0;
    }
    default: return (in->only_private && elapsed >= early) || elapsed >= limits->fallback_ms ? 1 : 0;
  }
}

void tnet_sess_ice_release(tnet_session *s) {
  if (s) sice_release(s);
}

void tnet_sess_pump_ice(tnet_session *s) {
  if (s->hub_seat_mask) {
    bool all_completed = true;
    bool any = false;
    for (uint32_t seat = 1; seat < TNET_SESS_SEATS; ++seat) {
      tnet_ice_agent *a = s->hub_agents[seat];
      if (!a) continue;
      any = true;
      tnet_ice_agent_poll(a);
      if (tnet_ice_agent_state(a) == TNET_ICE_COMPLETED) {
        tnet_ice_agent_freeze(a);
      } else {
        all_completed = false;
      }
    }
    if (any && all_completed && s->state == TNET_SESSION_IDLE) sice_enter_hello(s);
  }
  if (s->ice_agent) {
    tnet_ice_agent *a = s->ice_agent;
    sice_maybe_fall_back(s);
    tnet_ice_agent_poll(a);
    const bool completed = tnet_ice_agent_state(a) == TNET_ICE_COMPLETED;
    if (completed && (!tnet_ice_agent_has_turn(a) || s->last_rx_ms != 0)) tnet_ice_agent_freeze(a);
    if (completed && s->state == TNET_SESSION_IDLE) sice_enter_hello(s);
  }
}

void tnet_sess_fill_ice_stats(const tnet_session *s, tnet_session_stats *out) {
  if (s->hub_seat_mask) {
    const int st = tnet_session_ice_state(s);
    std::snprintf(out->ice_path, sizeof out->ice_path, "%s",
                  st == TNET_ICE_COMPLETED ? "hub" : st == TNET_ICE_FAILED ? "failed" : "pending");
    uint64_t drops = 0;
    for (tnet_ice_agent *a : s->hub_agents) drops += tnet_ice_agent_recv_drops(a);
    out->ice_recv_drops = drops > INT32_MAX ? INT32_MAX : static_cast<int32_t>(drops);
    return;
  }
  if (!s->ice_agent) {
    std::snprintf(out->ice_path, sizeof out->ice_path, "lan");
    return;
  }
  // The path is "unknown" until a pair is selected.
  tnet_ice_agent_selected_info(s->ice_agent, out->ice_path, sizeof out->ice_path, out->ice_local,
                               sizeof out->ice_local, out->ice_remote, sizeof out->ice_remote);
  if (tnet_ice_agent_state(s->ice_agent) == TNET_ICE_FAILED) {
    std::snprintf(out->ice_path, sizeof out->ice_path, "failed");
  }
  const uint32_t drops = tnet_ice_agent_recv_drops(s->ice_agent);
  out->ice_recv_drops = drops > INT32_MAX ? INT32_MAX : static_cast<int32_t>(drops);
}

int tnet_session_ice_state(const tnet_session *s) {
  if (!s) return 0;
  if (s->hub_seat_mask) {
    int lowest = TNET_ICE_COMPLETED;
    for (const tnet_ice_agent *a : s->hub_agents) {
      if (!a) continue;
      const uint32_t st = tnet_ice_agent_state(a);
      if (st == TNET_ICE_FAILED) return TNET_ICE_FAILED;
      if (static_cast<int>(st) < lowest) lowest = static_cast<int>(st);
    }
    return lowest;
  }
  return s->ice_agent ? static_cast<int>(tnet_ice_agent_state(s->ice_agent)) : 0;
}

int tnet_session_start_ice(tnet_session *s, const TNetIceConfig *config) {
  if (!s || !config) return -1;
  tnet_ice_agent *agent = tnet_ice_agent_create(config, sice_emit_host, s);
  if (!agent) return -1;
  sice_release(s);
  s->ice_agent = agent;
  if (sice_bind_single(s, agent) != 0) return -1;
  sice_begin_attempt(s);
  // A failed start keeps the agent for tnet_session_destroy.
  return tnet_ice_agent_start_gathering(agent) == 0 ? 0 : -1;
}

int tnet_session_start_ice_hub(tnet_session *s, const TNetIceConfig *config, uint32_t seat_mask) {
  if (!s || !config) return -1;
  if ((seat_mask & 1u) || seat_mask < 2 || seat_mask > 254) return -1;
  TNetIceConfig hub_config = *config;
  hub_config.local_port = 0;
  hub_config.controlling = 0;
  // The agents are made before anything is torn down: a refusal leaves the
  // session as it was.
  tnet_ice_agent *made[TNET_SESS_SEATS] = {};
  for (uint32_t seat = 1; seat < TNET_SESS_SEATS; ++seat) {
    if (!(seat_mask & (1u << seat))) continue;
    made[seat] = tnet_ice_agent_create(&hub_config, sice_emit_bridge, &s->hub_bridges[seat]);
    if (!made[seat]) {
      for (tnet_ice_agent *a : made) tnet_ice_agent_destroy(a);
      return -1;
    }
  }
  sice_release(s);
  for (uint32_t seat = 1; seat < TNET_SESS_SEATS; ++seat) {
    s->hub_agents[seat] = made[seat];
    s->hub_bridges[seat] = tnet_sess_hub_bridge{s, static_cast<int32_t>(seat)};
  }
  if (sice_start_hub_transport(s) != 0) {
    sice_release(s);
    return -1;
  }
  s->hub_seat_mask = seat_mask;
  sice_begin_attempt(s);
  for (uint32_t seat = 1; seat < TNET_SESS_SEATS; ++seat) {
    if (s->hub_agents[seat] && tnet_ice_agent_start_gathering(s->hub_agents[seat]) != 0) {
      sice_release(s);
      return -1;
    }
  }
  return 0;
}

int tnet_session_start_ice_hub_adopt(tnet_session *s, const tnet_session_ice_seat *pairs, uint32_t count) {
  if (!s || !pairs || count < 1 || count > 7) return -1;
  uint32_t mask = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const tnet_session_ice_seat &p = pairs[i];
    if (!p.agent || p.seat < 1 || p.seat > 7 || (mask & (1u << p.seat))) return -1;
    if (tnet_ice_agent_state(p.agent) != TNET_ICE_COMPLETED) return -1;
    // An agent the session already owns would be destroyed by the switch
    // below; one named twice would be owned twice.
    if (sice_owns(s, p.agent)) return -1;
    for (uint32_t j = 0; j < i; ++j) {
      if (pairs[j].agent == p.agent) return -1;
    }
    mask |= 1u << p.seat;
  }
  sice_release(s);
  for (uint32_t i = 0; i < count; ++i) s->hub_agents[pairs[i].seat] = pairs[i].agent;
  if (sice_start_hub_transport(s) != 0) {
    // Ownership stays with the caller.
    for (tnet_ice_agent *&a : s->hub_agents) a = nullptr;
    tnet_transport_shutdown(&s->transport);
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t seat = static_cast<uint32_t>(pairs[i].seat);
    s->hub_bridges[seat] = tnet_sess_hub_bridge{s, static_cast<int32_t>(seat)};
    tnet_ice_agent_set_emit(pairs[i].agent, sice_emit_bridge, &s->hub_bridges[seat]);
    tnet_ice_agent_freeze(pairs[i].agent);
  }
  s->hub_seat_mask = mask;
  sice_begin_attempt(s);
  s->last_rx_ms = 0;
  return 0;
}

int tnet_session_adopt_ice_agent(tnet_session *s, tnet_ice_agent *agent) {
  if (!s || !agent || tnet_ice_agent_state(agent) != TNET_ICE_COMPLETED) return -1;
  // Adopting its own agent would destroy it first.
  if (sice_owns(s, agent)) return -1;
  sice_release(s);
  s->ice_agent = agent;
  tnet_ice_agent_set_emit(agent, sice_emit_host, s);
  tnet_ice_agent_freeze(agent);
  sice_bind_single(s, agent);
  sice_begin_attempt(s);
  s->last_rx_ms = 0;
  return 0;
}

void tnet_session_push_signal(tnet_session *s, const tnet_ice_signal *sig) {
  if (s && s->ice_agent && sig) tnet_ice_agent_push_signal(s->ice_agent, sig);
}

int tnet_session_push_signal_from(tnet_session *s, uint32_t seat, const tnet_ice_signal *sig) {
  if (!s || !sig || seat < 1 || seat > 7 || !s->hub_agents[seat]) return -1;
  tnet_ice_agent_push_signal(s->hub_agents[seat], sig);
  return 0;
}

}  // extern "C"
