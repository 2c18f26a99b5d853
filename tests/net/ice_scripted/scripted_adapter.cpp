// The scripted ICE adapter (see scripted_adapter.h).
#include "scripted_adapter.h"

#include <gtest/gtest.h>

#include <cstring>

struct tnet_ice_adapter : scripted_adapter {};

namespace {

std::vector<scripted_adapter *> g_all;
scripted_knobs g_knobs;

scripted_adapter *sa(tnet_ice_adapter *a) { return a; }
tnet_ice_adapter *sa_handle(scripted_adapter *a) { return static_cast<tnet_ice_adapter *>(a); }

std::string sa_text(const char *s) { return s ? std::string(s) : std::string(); }

int sa_copy(char *out, size_t cap, const std::string &text) {
  if (!out || cap == 0) return -1;
  if (text.size() + 1 > cap) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

// The selected pair's two texts; -1 (outputs empty) when none is selected.
int sa_pair(char *local, size_t local_cap, char *remote, size_t remote_cap, const std::string &l,
            const std::string &r) {
  if (local && local_cap) local[0] = '\0';
  if (remote && remote_cap) remote[0] = '\0';
  if (l.empty() && r.empty()) return -1;
  if (local && local_cap) sa_copy(local, local_cap, l);
  if (remote && remote_cap) sa_copy(remote, remote_cap, r);
  return 0;
}

bool sa_alive(const scripted_adapter *a) {
  if (!a) return false;
  EXPECT_FALSE(a->destroyed) << "a callback of a destroyed adapter was fired";
  return !a->destroyed;
}

}  // namespace

scripted_knobs &scripted_settings() { return g_knobs; }
std::vector<scripted_adapter *> &scripted_all() { return g_all; }
scripted_adapter *scripted_last() { return g_all.empty() ? nullptr : g_all.back(); }

void scripted_reset() {
  for (scripted_adapter *a : g_all) delete sa_handle(a);
  g_all.clear();
  g_knobs = scripted_knobs{};
}

void scripted_state(scripted_adapter *a, int state) {
  if (!sa_alive(a)) return;
  a->state = state;
  if (a->cb.on_state) a->cb.on_state(sa_handle(a), state, a->cb.user);
}

void scripted_candidate(scripted_adapter *a, const char *line) {
  if (!sa_alive(a)) return;
  if (a->cb.on_candidate) a->cb.on_candidate(sa_handle(a), line, a->cb.user);
}

void scripted_gathering_done(scripted_adapter *a) {
  if (!sa_alive(a)) return;
  if (a->cb.on_gathering_done) a->cb.on_gathering_done(sa_handle(a), a->cb.user);
}

void scripted_recv(scripted_adapter *a, const void *data, size_t length) {
  if (!sa_alive(a)) return;
  if (a->cb.on_recv) {
    a->cb.on_recv(sa_handle(a), static_cast<const char *>(data), length, a->cb.user);
  }
}

void scripted_run(scripted_adapter *a, const std::vector<scripted_event> &script) {
  for (const scripted_event &e : script) {
    switch (e.kind) {
      case scripted_event::kState: scripted_state(a, e.state); break;
      case scripted_event::kCandidate: scripted_candidate(a, e.text.c_str()); break;
      case scripted_event::kGatheringDone: scripted_gathering_done(a); break;
      case scripted_event::kRecv: scripted_recv(a, e.text.data(), e.text.size()); break;
    }
  }
}

void scripted_wire(scripted_adapter *a, scripted_adapter *b, const char *a_line, const char *b_line,
                   const char *a_addr, const char *b_addr) {
  a->wire = b;
  b->wire = a;
  a->sel_local_line = b->sel_remote_line = sa_text(a_line);
  b->sel_local_line = a->sel_remote_line = sa_text(b_line);
  a->sel_local_addr = b->sel_remote_addr = sa_text(a_addr);
  b->sel_local_addr = a->sel_remote_addr = sa_text(b_addr);
}

extern "C" {

tnet_ice_adapter *tnet_ice_adapter_create(const tnet_ice_adapter_config *config,
                                          const tnet_ice_adapter_callbacks *callbacks) {
  if (!config || !callbacks) return nullptr;
  if (g_knobs.create_fails) {
    g_knobs.create_fails = false;
    return nullptr;
  }
  if (g_knobs.create_fails_after == 0) {
    g_knobs.create_fails_after = -1;
    return nullptr;
  }
  if (g_knobs.create_fails_after > 0) --g_knobs.create_fails_after;
  auto *h = new tnet_ice_adapter();
  scripted_adapter &r = *h;
  r.stun_host = sa_text(config->stun_host);
  r.stun_port = config->stun_port;
  r.turn_host = sa_text(config->turn_host);
  r.turn_port = config->turn_port;
  r.turn_user = sa_text(config->turn_user);
  r.turn_pass = sa_text(config->turn_pass);
  r.bind_address = sa_text(config->bind_address);
  r.port_min = config->port_min;
  r.port_max = config->port_max;
  r.controlling = config->controlling;
  r.relay_only = config->relay_only;
  r.cb = *callbacks;
  r.has_turn = !r.turn_host.empty() && !r.turn_user.empty() && !r.turn_pass.empty() && !g_knobs.turn_unresolvable;
  r.local_desc = g_knobs.local_desc_template.empty()
                     ? std::string("a=ice-ufrag:Scr1\na=ice-pwd:scriptedpassword0123456789\n")
                     : g_knobs.local_desc_template;
  g_all.push_back(&r);
  return h;
}

void tnet_ice_adapter_destroy(tnet_ice_adapter *a) {
  if (!a) return;
  a->destroyed = true;
  if (a->wire && a->wire->wire == a) a->wire->wire = nullptr;
  a->wire = nullptr;
}

int tnet_ice_adapter_gather(tnet_ice_adapter *a) {
  scripted_adapter *r = sa(a);
  if (!r || r->destroyed || r->gather_started || r->gather_fails) return -1;
  r->gather_started = true;
  return 0;
}

int tnet_ice_adapter_gathering_started(tnet_ice_adapter *a) { return a && a->gather_started ? 1 : 0; }

int tnet_ice_adapter_local_description(tnet_ice_adapter *a, char *out, size_t cap) {
  scripted_adapter *r = sa(a);
  if (!r || !out) return -1;
  return sa_copy(out, cap, r->local_desc);
}

int tnet_ice_adapter_set_remote_description(tnet_ice_adapter *a, const char *text) {
  scripted_adapter *r = sa(a);
  if (!r || !text || r->remote_desc_set || std::strncmp(text, "a=ice-ufrag:", 12) != 0) return -1;
  r->remote_desc_set = true;
  r->remote_desc = text;
  return 0;
}

int tnet_ice_adapter_add_remote_candidate(tnet_ice_adapter *a, const char *line) {
  scripted_adapter *r = sa(a);
  // The scripted grammar: a candidate line with at least its address field.
  if (!r || !line || (std::strncmp(line, "a=candidate:", 12) != 0 && std::strncmp(line, "candidate:", 10) != 0) ||
      std::strstr(line, " typ ") == nullptr) {
    return -1;
  }
  r->remote_cands.emplace_back(line);
  return 0;
}

int tnet_ice_adapter_set_remote_gathering_done(tnet_ice_adapter *a) {
  scripted_adapter *r = sa(a);
  if (!r) return -1;
  r->remote_gathering_done = true;
  return 0;
}

int tnet_ice_adapter_set_controlling(tnet_ice_adapter *a, int controlling) {
  scripted_adapter *r = sa(a);
  if (!r || r->gather_started) return -1;
  r->controlling = controlling;
  ++r->set_controlling_calls;
  return 0;
}

int tnet_ice_adapter_send(tnet_ice_adapter *a, const void *data, size_t length) {
  scripted_adapter *r = sa(a);
  if (!r || !data || (r->state != TNET_ICE_ADAPTER_CONNECTED && r->state != TNET_ICE_ADAPTER_COMPLETED)) return -1;
  r->sent.emplace_back(static_cast<const char *>(data), length);
  if (r->wire) scripted_recv(r->wire, data, length);
  return static_cast<int>(length);
}

int tnet_ice_adapter_state(tnet_ice_adapter *a) { return a ? a->state.load() : 0; }

int tnet_ice_adapter_selected_candidates(tnet_ice_adapter *a, char *local, size_t local_cap, char *remote,
                                         size_t remote_cap) {
  return a ? sa_pair(local, local_cap, remote, remote_cap, a->sel_local_line, a->sel_remote_line)
           : sa_pair(local, local_cap, remote, remote_cap, std::string(), std::string());
}

int tnet_ice_adapter_selected_addresses(tnet_ice_adapter *a, char *local, size_t local_cap, char *remote,
                                        size_t remote_cap) {
  return a ? sa_pair(local, local_cap, remote, remote_cap, a->sel_local_addr, a->sel_remote_addr)
           : sa_pair(local, local_cap, remote, remote_cap, std::string(), std::string());
}

int tnet_ice_adapter_restart(tnet_ice_adapter *a, int relay_only) {
  scripted_adapter *r = sa(a);
  if (!r) return -1;
  r->relay_only = relay_only;
  r->state = TNET_ICE_ADAPTER_IDLE;
  r->gather_started = r->remote_desc_set = false;
  return 0;
}

int tnet_ice_adapter_has_turn(tnet_ice_adapter *a) { return a && a->has_turn ? 1 : 0; }

int tnet_ice_adapter_is_relay_only(tnet_ice_adapter *a) { return a && a->relay_only ? 1 : 0; }

}  // extern "C"
