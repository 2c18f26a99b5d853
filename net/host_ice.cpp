// The host's ICE hub: peer slots with their agents, the generation rule, the
// signal hold, path pings and the joining side's path reports.
#include "net/host_ice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/env.h"
#include "net/os.h"
#include "net/path_ping.h"
#include "net/stun.h"

namespace {

constexpr const char *kHubPingMagic = "TNETHP1";
constexpr uint64_t kHubRttMaxMs = TNET_HOST_ICE_RTT_MAX_MS;

}  // namespace

// One peer's slot.
struct tnet_host_ice_slot {
  uint32_t in_use;
  tnet_host_ice *hub;
  char peer_id[TNET_HOST_ICE_ID_MAX + 1];
  int32_t seat;
  int32_t local_seat;  // this side's seat when the slot was filled
  tnet_ice_agent *agent;
  uint32_t generation;  // 0: none yet (host side, before the joiner's description)
  uint64_t built_ms;
  char path[TNET_HOST_ICE_PATH_MAX + 1];  // "direct" or "fail" (joining side)
  uint64_t rereport_ms;
  uint64_t retry_ms;  // 0: no retry scheduled
  int32_t rtt_ms;     // -1: none
  uint64_t next_ping_ms;
};

struct tnet_host_ice {
  int32_t role;
  tnet_host_ice_slot slots[TNET_HOST_ICE_SLOTS];
  tnet_sig_hold hold;
  tnet_host_ice_signal_fn send_signal;
  tnet_host_ice_op_fn send_op;
  void *user;
  uint32_t stun_given;
  char stun_host[128];
  uint16_t stun_port;
  char bind_address[64];
  char host_id[TNET_HOST_ICE_ID_MAX + 1];  // joining side
  uint32_t refused;
  uint32_t path_reports;
  char last_report[TNET_HOST_ICE_PATH_MAX + 1];
};

namespace {

// ---- small helpers -----------------------------------------------------------

uint64_t hub_now() {
  const int64_t t = tnet_os_monotonic_ms();
  return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// A usable peer id: not empty, at most 63 characters.
bool hub_id_ok(const char *id) {
  return id && id[0] && strnlen(id, TNET_HOST_ICE_ID_MAX + 1) <= TNET_HOST_ICE_ID_MAX;
}

void hub_copy(char *dst, size_t cap, const char *src) {
  const size_t n = src ? strnlen(src, cap - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The default STUN server is the network library's one setting
// (tnet_stun_set_default_server, empty unless set), on port 19302.

// ---- signal hold -------------------------------------------------------------

tnet_sig_hold_entry *hold_find(tnet_sig_hold *hold, const char *id) {
  if (!hold || !hub_id_ok(id)) return nullptr;
  for (tnet_sig_hold_entry &e : hold->entries) {
    if (e.peer_id[0] && std::strcmp(e.peer_id, id) == 0) return &e;
  }
  return nullptr;
}

const tnet_sig_hold_entry *hold_find(const tnet_sig_hold *hold, const char *id) {
  return hold_find(const_cast<tnet_sig_hold *>(hold), id);
}

void hold_free_entry(tnet_sig_hold_entry &e) {
  delete[] e.items;
  e = tnet_sig_hold_entry{};
}

// ---- slots -------------------------------------------------------------------

void slot_free(tnet_host_ice_slot &s) {
  tnet_ice_agent_destroy(s.agent);
  s = tnet_host_ice_slot{};
}

void hub_free_all(tnet_host_ice *h) {
  for (tnet_host_ice_slot &s : h->slots) slot_free(s);
  tnet_sig_hold_clear(&h->hold);
}

tnet_host_ice_slot *hub_find_slot(tnet_host_ice *h, const char *id) {
  if (!h || !hub_id_ok(id)) return nullptr;
  for (tnet_host_ice_slot &s : h->slots) {
    if (s.in_use && std::strcmp(s.peer_id, id) == 0) return &s;
  }
  return nullptr;
}

const tnet_host_ice_slot *hub_find_slot(const tnet_host_ice *h, const char *id) {
  return hub_find_slot(const_cast<tnet_host_ice *>(h), id);
}

// An agent's outgoing signal becomes a lobby signal of the slot's generation.
void slot_emit(const tnet_ice_signal *sig, void *user) {
  auto *s = static_cast<tnet_host_ice_slot *>(user);
  tnet_host_ice *h = s->hub;
  if (!h || !h->send_signal || s->generation < 1 || !sig) return;
  int32_t kind = 0;
  switch (sig->type) {
    case TNET_ICE_SIG_LOCAL_DESC: kind = TNET_HOST_ICE_KIND_DESC; break;
    case TNET_ICE_SIG_LOCAL_CAND: kind = TNET_HOST_ICE_KIND_CAND; break;
    case TNET_ICE_SIG_GATHER_DONE: kind = TNET_HOST_ICE_KIND_DONE; break;
    default: return;
  }
  h->send_signal(s->peer_id, kind, s->generation, sig->text, h->user);
}

// Builds (or rebuilds) the slot's agent; on failure the slot has none.
bool slot_build(tnet_host_ice *h, tnet_host_ice_slot &s) {
  tnet_ice_agent_destroy(s.agent);
  s.agent = nullptr;
  TNetIceConfig cfg{};
  cfg.stun_host = h->stun_host[0] ? h->stun_host : nullptr;
  cfg.stun_port = h->stun_port;
  cfg.bind_address = h->bind_address[0] ? h->bind_address : nullptr;
  cfg.controlling = h->role == TNET_HOST_ICE_JOINER ? 1 : 0;
  s.hub = h;
  s.built_ms = hub_now();
  s.rtt_ms = -1;
  s.next_ping_ms = 0;
  s.rereport_ms = 0;
  s.retry_ms = 0;
  // The slot holds the agent before gathering starts: a joiner's description
  // goes out from inside tnet_ice_agent_start_gathering.
  s.agent = tnet_ice_agent_create(&cfg, slot_emit, &s);
  if (!s.agent) return false;
  if (tnet_ice_agent_start_gathering(s.agent) != 0) {
    tnet_ice_agent_destroy(s.agent);
    s.agent = nullptr;
    return false;
  }
  return true;
}

uint32_t next_generation(uint32_t g) { return g >= 255 ? 1 : g + 1; }

void hub_deliver(tnet_host_ice *h, tnet_host_ice_slot &s, const tnet_ice_signal &sig, int32_t seat);

// Replays what the hold keeps for the slot's peer (seat numbers matching),
// oldest first. The entry is taken out of the hold before delivery, so a
// delivery that holds again starts a fresh entry.
void slot_replay_held(tnet_host_ice *h, tnet_host_ice_slot &s) {
  tnet_sig_hold_entry *e = hold_find(&h->hold, s.peer_id);
  if (!e) return;
  tnet_sig_hold_entry taken = *e;
  *e = tnet_sig_hold_entry{};
  for (uint32_t i = 0; i < taken.count; ++i) {
    const tnet_sig_hold_item &it = taken.items[i];
    if (!s.in_use) {
      // A failed rebuild freed the slot: the rest waits for the next one.
      tnet_sig_hold_push(&h->hold, taken.peer_id, it.seat, &it.sig, taken.created_ms);
    } else if (it.seat == s.seat) {
      hub_deliver(h, s, it.sig, it.seat);
    }
  }
  hold_free_entry(taken);
}

// The generation rule.
void hub_deliver(tnet_host_ice *h, tnet_host_ice_slot &s, const tnet_ice_signal &sig, int32_t seat) {
  if (!s.agent || tnet_ice_agent_is_frozen(s.agent)) return;
  const uint32_t gen = sig.flag;
  if (h->role == TNET_HOST_ICE_HOST && sig.type == TNET_ICE_SIG_REMOTE_DESC) {
    if (gen == 0 || gen == s.generation) return;
    if (s.generation != 0) {
      // The joiner restarted ICE: a fresh agent for the new attempt. When it
      // cannot be made the slot is freed and the description held, so the
      // next update builds the slot anew and replays it.
      if (!slot_build(h, s)) {
        tnet_sig_hold_push(&h->hold, s.peer_id, seat, &sig, hub_now());
        slot_free(s);
        return;
      }
    }
    s.generation = gen;
    tnet_ice_agent_push_signal(s.agent, &sig);
    return;
  }
  if (gen != s.generation) return;
  tnet_ice_agent_push_signal(s.agent, &sig);
}

// ---- per-update steps --------------------------------------------------------

bool hub_listed(const tnet_host_ice_config *c, const tnet_host_ice_slot &s) {
  const uint32_t n = c->peer_count < uint32_t{TNET_HOST_ICE_LIST_MAX} ? c->peer_count : uint32_t{TNET_HOST_ICE_LIST_MAX};
  for (uint32_t i = 0; i < n; ++i) {
    const tnet_host_ice_peer &p = c->peers[i];
    if (hub_id_ok(p.id) && p.seat == s.seat && std::strcmp(p.id, s.peer_id) == 0) return true;
  }
  return false;
}

void hub_take_settings(tnet_host_ice *h, const tnet_host_ice_config *c) {
  h->send_signal = c->send_signal;
  h->send_op = c->send_op;
  h->user = c->user;
  const char *bind = c->bind_address;
  if (!bind) bind = env_value_nonempty("TNET_HOST_ICE_BIND");
  hub_copy(h->bind_address, sizeof h->bind_address, bind);
  h->stun_given = c->stun_host ? 1 : 0;
  if (env_flag_starts_with_one("TNET_HOST_ICE_NO_STUN")) {
    h->stun_host[0] = '\0';
    h->stun_port = 0;
  } else if (c->stun_host) {
    hub_copy(h->stun_host, sizeof h->stun_host, c->stun_host);
    h->stun_port = c->stun_port ? c->stun_port : static_cast<uint16_t>(TNET_ICE_DEFAULT_PORT);
  } else {
    hub_copy(h->stun_host, sizeof h->stun_host, tnet_stun_default_server());
    h->stun_port = TNET_HOST_ICE_DEFAULT_STUN_PORT;
  }
  h->host_id[0] = '\0';
  if (h->role == TNET_HOST_ICE_JOINER && c->peer_count > 0 && hub_id_ok(c->peers[0].id)) {
    hub_copy(h->host_id, sizeof h->host_id, c->peers[0].id);
  }
}

void hub_add_peers(tnet_host_ice *h, const tnet_host_ice_config *c) {
  const uint32_t n = c->peer_count < uint32_t{TNET_HOST_ICE_LIST_MAX} ? c->peer_count : uint32_t{TNET_HOST_ICE_LIST_MAX};
  for (uint32_t i = 0; i < n; ++i) {
    const tnet_host_ice_peer &p = c->peers[i];
    if (!hub_id_ok(p.id) || p.seat < 0 || hub_find_slot(h, p.id)) continue;
    tnet_host_ice_slot *free_slot = nullptr;
    for (tnet_host_ice_slot &s : h->slots) {
      if (!s.in_use) {
        free_slot = &s;
        break;
      }
    }
    if (!free_slot) return;
    tnet_host_ice_slot &s = *free_slot;
    s = tnet_host_ice_slot{};
    s.in_use = 1;
    s.hub = h;
    hub_copy(s.peer_id, sizeof s.peer_id, p.id);
    s.seat = p.seat;
    s.local_seat = c->local_seat;
    s.generation = h->role == TNET_HOST_ICE_JOINER ? 1 : 0;
    s.rtt_ms = -1;
    if (!slot_build(h, s)) {
      slot_free(s);
      continue;
    }
    slot_replay_held(h, s);
  }
}

void slot_read_pings(tnet_host_ice_slot &s, uint64_t now) {
  char buf[TNET_PATH_PING_READ_MAX + 1];
  size_t len = 0;
  uint64_t arrival = 0;
  while (s.agent && tnet_ice_agent_recv_at(s.agent, buf, sizeof buf, &len, &arrival) == 0) {
    // A datagram that filled the buffer was longer than a ping may be.
    if (len > TNET_PATH_PING_READ_MAX) continue;
    char kind = 0;
    uint64_t stamp = 0;
    uint32_t hold = 0;
    if (tnet_path_ping_parse(buf, len, kHubPingMagic, &kind, &stamp, &hold) != 0) continue;
    if (kind == 'P') {
      const uint64_t waited = now > arrival ? now - arrival : 0;
      char out[TNET_PATH_PING_MAX + 1];
      const int n = tnet_path_ping_format(out, sizeof out, kHubPingMagic, 'Q', stamp,
                                          waited > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(waited));
      if (n > 0) tnet_ice_agent_send(s.agent, out, static_cast<size_t>(n));
      continue;
    }
    const int64_t sample = tnet_path_ping_sample(stamp, hold, arrival, kHubRttMaxMs);
    if (sample < 0) continue;
    s.rtt_ms = s.rtt_ms < 0 ? static_cast<int32_t>(sample)
                            : static_cast<int32_t>((3 * static_cast<int64_t>(s.rtt_ms) + sample + 2) / 4);
  }
  if (s.agent && now >= s.next_ping_ms) {
    char out[TNET_PATH_PING_MAX + 1];
    const int n = tnet_path_ping_format(out, sizeof out, kHubPingMagic, 'P', now, 0);
    if (n > 0) tnet_ice_agent_send(s.agent, out, static_cast<size_t>(n));
    s.next_ping_ms = now + TNET_HOST_ICE_PING_MS;
  }
}

bool hub_report(tnet_host_ice *h, const char *json) { return h->send_op && h->send_op(json, h->user) == 0; }

void hub_set_path(tnet_host_ice *h, tnet_host_ice_slot &s, const char *path) {
  hub_copy(s.path, sizeof s.path, path);
  hub_copy(h->last_report, sizeof h->last_report, path);
  ++h->path_reports;
}

// The joining side's path reports, failure and rebuild of one slot.
void slot_joiner_step(tnet_host_ice *h, tnet_host_ice_slot &s, uint64_t now) {
  const uint32_t st = s.agent ? tnet_ice_agent_state(s.agent) : 0;
  if (s.agent && st == TNET_ICE_COMPLETED) {
    if (std::strcmp(s.path, "direct") == 0 && now < s.rereport_ms) return;
    char type[16];
    tnet_ice_agent_selected_info(s.agent, type, sizeof type, nullptr, 0, nullptr, 0);
    char json[128];
    if (std::strcmp(type, "host") == 0 || std::strcmp(type, "srflx") == 0 || std::strcmp(type, "prflx") == 0) {
      std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", "direct", type);
    } else {
      std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "direct");
    }
    if (hub_report(h, json)) {
      hub_set_path(h, s, "direct");
      s.rereport_ms = now + TNET_HOST_ICE_REREPORT_MS;
    }
    return;
  }
  const bool stalled = !s.agent || st == TNET_ICE_FAILED ||
                       (now >= s.built_ms && now - s.built_ms >= TNET_HOST_ICE_FAIL_MS);
  if (!stalled) return;
  if (s.retry_ms == 0) {
    if (std::strcmp(s.path, "fail") != 0) {
      char json[64];
      std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", "fail");
      if (hub_report(h, json)) hub_set_path(h, s, "fail");
    }
    s.retry_ms = now + TNET_HOST_ICE_RETRY_MS;
    return;
  }
  if (now < s.retry_ms) return;
  // The new generation is in place before the agent is built, so its
  // description (sent from inside the build) already carries it and the
  // host takes it as the joiner's restart.
  s.generation = next_generation(s.generation);
  if (!slot_build(h, s)) {
    // Tried again after the next retry time; the slot keeps no agent, so
    // nothing stale can be taken.
    s.retry_ms = now + TNET_HOST_ICE_RETRY_MS;
    return;
  }
  slot_replay_held(h, s);
}

}  // namespace

extern "C" {

// ---- signal hold -------------------------------------------------------------

int tnet_sig_hold_push(tnet_sig_hold *hold, const char *peer_id, int32_t seat, const tnet_ice_signal *sig,
                       uint64_t now_ms) {
  if (!hold || !sig || !hub_id_ok(peer_id)) return -1;
  tnet_sig_hold_entry *e = hold_find(hold, peer_id);
  if (!e) {
    for (tnet_sig_hold_entry &f : hold->entries) {
      if (!f.peer_id[0]) {
        e = &f;
        break;
      }
    }
    if (!e) {
      ++hold->dropped;
      return -1;
    }
    auto *items = new (std::nothrow) tnet_sig_hold_item[TNET_SIG_HOLD_PER_PEER];
    if (!items) {
      ++hold->dropped;
      return -1;
    }
    *e = tnet_sig_hold_entry{};
    hub_copy(e->peer_id, sizeof e->peer_id, peer_id);
    e->items = items;
    e->created_ms = now_ms;
  }
  if (e->count >= TNET_SIG_HOLD_PER_PEER) {
    ++hold->dropped;
    return -1;
  }
  tnet_sig_hold_item &it = e->items[e->count++];
  std::memcpy(&it.sig, sig, sizeof it.sig);
  it.sig.text[sizeof it.sig.text - 1] = '\0';
  it.seat = seat;
  return 0;
}

uint32_t tnet_sig_hold_count(const tnet_sig_hold *hold, const char *peer_id) {
  const tnet_sig_hold_entry *e = hold_find(hold, peer_id);
  return e ? e->count : 0;
}

const tnet_sig_hold_item *tnet_sig_hold_get(const tnet_sig_hold *hold, const char *peer_id, uint32_t index) {
  const tnet_sig_hold_entry *e = hold_find(hold, peer_id);
  return e && index < e->count ? &e->items[index] : nullptr;
}

void tnet_sig_hold_drop(tnet_sig_hold *hold, const char *peer_id) {
  tnet_sig_hold_entry *e = hold_find(hold, peer_id);
  if (e) hold_free_entry(*e);
}

void tnet_sig_hold_clear(tnet_sig_hold *hold) {
  if (!hold) return;
  for (tnet_sig_hold_entry &e : hold->entries) hold_free_entry(e);
}

void tnet_sig_hold_expire(tnet_sig_hold *hold, uint64_t now_ms, uint64_t max_age_ms) {
  if (!hold) return;
  for (tnet_sig_hold_entry &e : hold->entries) {
    if (e.peer_id[0] && now_ms >= e.created_ms && now_ms - e.created_ms > max_age_ms) hold_free_entry(e);
  }
}

// ---- hub ---------------------------------------------------------------------

int tnet_host_ice_available(void) { return 1; }

tnet_host_ice *tnet_host_ice_create(void) {
  auto *h = new (std::nothrow) tnet_host_ice();
  return h;
}

void tnet_host_ice_destroy(tnet_host_ice **hub) {
  if (!hub || !*hub) return;
  hub_free_all(*hub);
  delete *hub;
  *hub = nullptr;
}

void tnet_host_ice_update(tnet_host_ice *hub, const tnet_host_ice_config *config) {
  if (!hub) return;
  tnet_host_ice *h = hub;
  if (!config || !config->enabled || !config->peers || config->peer_count == 0) {
    hub_free_all(h);
    h->role = TNET_HOST_ICE_NONE;
    return;
  }
  const int32_t role = config->joining ? TNET_HOST_ICE_JOINER : TNET_HOST_ICE_HOST;
  if (role != h->role) {
    hub_free_all(h);
    h->last_report[0] = '\0';
    h->role = role;
  }
  hub_take_settings(h, config);
  for (tnet_host_ice_slot &s : h->slots) {
    if (!s.in_use) continue;
    if (!hub_listed(config, s) || (role == TNET_HOST_ICE_JOINER && s.local_seat != config->local_seat)) slot_free(s);
  }
  hub_add_peers(h, config);
  const uint64_t now = hub_now();
  for (tnet_host_ice_slot &s : h->slots) {
    if (!s.in_use || !s.agent) continue;
    tnet_ice_agent_poll(s.agent);
    if (tnet_ice_agent_state(s.agent) == TNET_ICE_COMPLETED) {
      tnet_ice_agent_freeze(s.agent);
      slot_read_pings(s, now);
    }
  }
  if (role == TNET_HOST_ICE_JOINER) {
    for (tnet_host_ice_slot &s : h->slots) {
      if (s.in_use) slot_joiner_step(h, s, now);
    }
  }
  tnet_sig_hold_expire(&h->hold, now, TNET_HOST_ICE_HOLD_MS);
}

int tnet_host_ice_sig_is_ours(int32_t kind) { return kind >= 131 && kind <= 136 ? 1 : 0; }

int tnet_host_ice_push_signal(tnet_host_ice *hub, const char *from_peer_id, int32_t seat, int32_t kind,
                              uint32_t generation, const char *payload) {
  if (!hub) return -1;
  tnet_host_ice *h = hub;
  uint32_t type = 0;
  if (kind == TNET_HOST_ICE_KIND_DESC) type = TNET_ICE_SIG_REMOTE_DESC;
  if (kind == TNET_HOST_ICE_KIND_CAND) type = TNET_ICE_SIG_REMOTE_CAND;
  if (kind == TNET_HOST_ICE_KIND_DONE) type = TNET_ICE_SIG_GATHER_DONE;
  const bool refused = h->role == TNET_HOST_ICE_NONE || !hub_id_ok(from_peer_id) || seat < 0 || type == 0 ||
                       generation > 255 ||
                       (h->role == TNET_HOST_ICE_JOINER && std::strcmp(from_peer_id, h->host_id) != 0);
  if (refused) {
    ++h->refused;
    return -1;
  }
  // The signal record is large: it lives on the heap, not the caller's stack.
  auto *sig = new (std::nothrow) tnet_ice_signal();
  if (!sig) {
    ++h->refused;
    return -1;
  }
  sig->type = type;
  sig->flag = static_cast<uint8_t>(generation);
  sig->seat = 255;
  hub_copy(sig->text, sizeof sig->text, payload);
  tnet_host_ice_slot *s = hub_find_slot(h, from_peer_id);
  if (s && s->agent && s->seat == seat) {
    hub_deliver(h, *s, *sig, seat);
  } else {
    // A full hold counts the signal as dropped; it was still taken in.
    tnet_sig_hold_push(&h->hold, from_peer_id, seat, sig, hub_now());
  }
  delete sig;
  return 0;
}

int32_t tnet_host_ice_peer_rtt_ms(const tnet_host_ice *hub, int32_t seat) {
  if (!hub) return -1;
  for (const tnet_host_ice_slot &s : hub->slots) {
    if (s.in_use && s.agent && s.seat == seat) return s.rtt_ms;
  }
  return -1;
}

int tnet_host_ice_peer_completed(const tnet_host_ice *hub, const char *peer_id) {
  const tnet_host_ice_slot *s = hub_find_slot(hub, peer_id);
  return s && s->agent && tnet_ice_agent_state(s->agent) == TNET_ICE_COMPLETED ? 1 : 0;
}

tnet_ice_agent *tnet_host_ice_take_completed(tnet_host_ice *hub, const char *peer_id) {
  tnet_host_ice_slot *s = hub_find_slot(hub, peer_id);
  if (!s || !s->agent || tnet_ice_agent_state(s->agent) != TNET_ICE_COMPLETED) return nullptr;
  tnet_ice_agent *a = s->agent;
  tnet_ice_agent_set_emit(a, nullptr, nullptr);
  tnet_ice_agent_freeze(a);
  s->agent = nullptr;
  slot_free(*s);
  return a;
}

void tnet_host_ice_destroy_agent(tnet_ice_agent *agent) { tnet_ice_agent_destroy(agent); }

uint32_t tnet_host_ice_held_count(const tnet_host_ice *hub, const char *peer_id) {
  return hub ? tnet_sig_hold_count(&hub->hold, peer_id) : 0;
}

void tnet_host_ice_status(const tnet_host_ice *hub, tnet_host_ice_status_record *out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (!hub) return;
  out->role = hub->role;
  for (const tnet_host_ice_slot &s : hub->slots) {
    if (!s.in_use) continue;
    tnet_host_ice_peer_status &p = out->peers[out->peer_count++];
    hub_copy(p.peer_id, sizeof p.peer_id, s.peer_id);
    p.seat = s.seat;
    p.ice_state = s.agent ? tnet_ice_agent_state(s.agent) : 0;
    p.generation = s.generation;
    if (p.ice_state == TNET_ICE_COMPLETED) {
      ++out->completed;
      char type[16];
      tnet_ice_agent_selected_info(s.agent, type, sizeof type, nullptr, 0, nullptr, 0);
      hub_copy(p.path, sizeof p.path, type);
    }
  }
  out->held_dropped = hub->hold.dropped;
  out->refused = hub->refused;
  out->path_reports = hub->path_reports;
  hub_copy(out->last_report, sizeof out->last_report, hub->last_report);
}

}  // extern "C"
