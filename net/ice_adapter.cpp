// The ICE adapter on libnice: one process-wide GLib main loop on a thread of
// its own runs every agent; calls that change an agent are carried to that
// thread and wait for it.
#include "net/ice_adapter.h"

#include <arpa/inet.h>
#include <glib.h>
#include <nice/agent.h>
#include <nice/debug.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/ice_desc.h"
#include "net/os.h"

namespace {

// ------------------------------------------------------------- the loop --

struct IceLoop {
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

std::mutex& ice_loop_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// The running loop and how many adapters use it; guarded by ice_loop_mutex.
IceLoop* g_ice_loop = nullptr;
int g_ice_loop_refs = 0;

void ice_drop_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libnice's debug output carries TURN passwords and ICE credentials: it is
// switched off, and its debug and info lines are dropped whatever NICE_DEBUG
// or G_MESSAGES_DEBUG say.
void ice_silence_libnice() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const char* const kDomains[] = {
        "libnice", "libnice-stun", "libnice-socket", "libnice-pseudotcp", "libnice-pseudotcp-verbose", "libnice-tests"};
    for (const char* d : kDomains)
      g_log_set_handler(d, static_cast<GLogLevelFlags>(G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO | G_LOG_LEVEL_MESSAGE),
                        ice_drop_log, nullptr);
  });
  nice_debug_disable(TRUE);
}

void ice_loop_main(IceLoop* l, std::mutex* m, std::condition_variable* cv, bool* running) {
  g_main_context_push_thread_default(l->ctx);
  GSource* ready = g_idle_source_new();
  struct Ready {
    std::mutex* m;
    std::condition_variable* cv;
    bool* running;
  } r{m, cv, running};
  g_source_set_callback(
      ready,
      [](gpointer p) -> gboolean {
        auto* rr = static_cast<Ready*>(p);
        {
          std::lock_guard<std::mutex> lk(*rr->m);
          *rr->running = true;
        }
        rr->cv->notify_all();
        return G_SOURCE_REMOVE;
      },
      &r, nullptr);
  g_source_attach(ready, l->ctx);
  g_source_unref(ready);
  g_main_loop_run(l->loop);
  g_main_context_pop_thread_default(l->ctx);
}

// Takes a reference on the loop, starting it for the first adapter; the
// context, or null when the thread could not start.
GMainContext* ice_loop_acquire() {
  std::lock_guard<std::mutex> lk(ice_loop_mutex());
  if (!g_ice_loop) {
    auto* l = new IceLoop;
    l->ctx = g_main_context_new();
    l->loop = g_main_loop_new(l->ctx, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool running = false;
    try {
      l->thread = std::thread(ice_loop_main, l, &m, &cv, &running);
    } catch (...) {
      g_main_loop_unref(l->loop);
      g_main_context_unref(l->ctx);
      delete l;
      return nullptr;
    }
    // The loop owns its context from here on, so calls carried to it never
    // run on the caller's thread instead.
    std::unique_lock<std::mutex> wl(m);
    cv.wait(wl, [&] { return running; });
    g_ice_loop = l;
  }
  ++g_ice_loop_refs;
  return g_ice_loop->ctx;
}

void ice_loop_release() {
  IceLoop* done = nullptr;
  {
    std::lock_guard<std::mutex> lk(ice_loop_mutex());
    if (--g_ice_loop_refs == 0) {
      done = g_ice_loop;
      g_ice_loop = nullptr;
    }
  }
  if (!done) return;
  g_main_loop_quit(done->loop);
  done->thread.join();
  g_main_loop_unref(done->loop);
  g_main_context_unref(done->ctx);
  delete done;
}

// Runs `fn` on the loop thread and waits for it (directly when already there).
void ice_run(GMainContext* ctx, const std::function<void()>& fn) {
  if (g_main_context_is_owner(ctx)) {
    fn();
    return;
  }
  struct Call {
    const std::function<void()>* fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } call;
  call.fn = &fn;
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      src,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        (*c->fn)();
        {
          std::lock_guard<std::mutex> lk(c->m);
          c->done = true;
        }
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(src, ctx);
  g_source_unref(src);
  std::unique_lock<std::mutex> lk(call.m);
  call.cv.wait(lk, [&] { return call.done; });
}

// ------------------------------------------------------------ candidates --

// A libnice candidate as a line of net/ice_desc.h; foundations libnice
// invents for peer-reflexive candidates are brought into the grammar.
int ice_line_from_nice(const NiceCandidate* nc, char* out, size_t cap) {
  tnet_ice_cand c{};
  size_t f = 0;
  for (size_t i = 0; i < sizeof nc->foundation && nc->foundation[i] && f < TNET_ICE_FOUNDATION_MAX; ++i) {
    const char ch = nc->foundation[i];
    const bool ok =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/';
    if (ok) c.foundation[f++] = ch;
  }
  if (f == 0) c.foundation[f++] = '0';
  c.component = nc->component_id;
  c.priority = nc->priority ? nc->priority : 1;
  nice_address_to_string(&nc->addr, c.address);
  c.port = static_cast<uint16_t>(nice_address_get_port(&nc->addr));
  c.type = static_cast<uint8_t>(nc->type <= NICE_CANDIDATE_TYPE_RELAYED ? nc->type : 0);
  if (nc->type != NICE_CANDIDATE_TYPE_HOST && nice_address_is_valid(&nc->base_addr)) {
    c.has_related = 1;
    nice_address_to_string(&nc->base_addr, c.related_address);
    c.related_port = static_cast<uint16_t>(nice_address_get_port(&nc->base_addr));
  }
  return tnet_ice_cand_format(&c, out, cap);
}

NiceCandidate* ice_nice_from_cand(const tnet_ice_cand& c, guint stream) {
  NiceCandidate* nc = nice_candidate_new(static_cast<NiceCandidateType>(c.type));
  nc->transport = NICE_CANDIDATE_TRANSPORT_UDP;
  nc->stream_id = stream;
  nc->component_id = c.component;
  nc->priority = c.priority;
  g_strlcpy(nc->foundation, c.foundation, sizeof nc->foundation);
  if (!nice_address_set_from_string(&nc->addr, c.address)) {
    nice_candidate_free(nc);
    return nullptr;
  }
  nice_address_set_port(&nc->addr, c.port);
  if (c.has_related && nice_address_set_from_string(&nc->base_addr, c.related_address))
    nice_address_set_port(&nc->base_addr, c.related_port);
  return nc;
}

void ice_put(char* out, size_t cap, const char* text) {
  if (out && cap > 0) g_strlcpy(out, text, cap);
}

// Eight and 24 ice-chars from getrandom (within libnice's bounds of 4 and 22).
bool ice_random_credentials(char* ufrag, char* pwd) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char raw[32];
  if (tnet_os_random_bytes(raw, sizeof raw) != 0) return false;
  for (int i = 0; i < 8; ++i) ufrag[i] = kAlphabet[raw[i] & 63];
  ufrag[8] = '\0';
  for (int i = 0; i < 24; ++i) pwd[i] = kAlphabet[raw[8 + i] & 63];
  pwd[24] = '\0';
  std::memset(raw, 0, sizeof raw);
  return true;
}

// A host name or address as a numeric IPv4 text for libnice; false when it
// does not resolve.
bool ice_resolve(const char* host, uint16_t port, std::string* ip) {
  sockaddr_in sa{};
  if (tnet_os_resolve_sockaddr(host, port, &sa) != 0 || sa.sin_addr.s_addr == htonl(INADDR_ANY)) return false;
  char text[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text)) return false;
  *ip = text;
  return true;
}

}  // namespace

struct tnet_ice_adapter {
  tnet_ice_adapter_callbacks cb{};
  GMainContext* ctx = nullptr;
  // Settings, resolved.
  std::string stun_ip, turn_ip, turn_user, turn_pass, bind;
  uint16_t stun_port = 0, turn_port = 0, port_min = 0, port_max = 0;
  int controlling = 0;
  int relay_only = 0;
  // The current run; agent and flags change on the loop thread only.
  NiceAgent* agent = nullptr;
  guint stream = 0;
  bool gathering = false;
  bool remote_set = false;
  bool closing = false;  // the run's agent is closing: its datagrams are dropped
  std::atomic<int> state{TNET_ICE_ADAPTER_IDLE};
  // The selected pair, as the loop thread last saw it.
  std::mutex sel_mu;
  bool has_sel = false;
  char sel_local[TNET_ICE_ADAPTER_LINE_MAX + 1] = {};
  char sel_remote[TNET_ICE_ADAPTER_LINE_MAX + 1] = {};
  char sel_local_addr[TNET_ICE_ADAPTER_ADDR_MAX] = {};
  char sel_remote_addr[TNET_ICE_ADAPTER_ADDR_MAX] = {};
};

namespace {

void ice_on_state(NiceAgent*, guint, guint, guint state, gpointer user) {
  auto* a = static_cast<tnet_ice_adapter*>(user);
  const int s = state <= NICE_COMPONENT_STATE_FAILED ? static_cast<int>(state) : TNET_ICE_ADAPTER_IDLE;
  a->state.store(s);
  if (a->cb.on_state) a->cb.on_state(a, s, a->cb.user);
}

void ice_on_candidate(NiceAgent*, NiceCandidate* nc, gpointer user) {
  auto* a = static_cast<tnet_ice_adapter*>(user);
  if (!nc || nc->component_id != 1) return;
  if (a->relay_only && nc->type != NICE_CANDIDATE_TYPE_RELAYED) return;
  char line[TNET_ICE_ADAPTER_LINE_MAX + 1];
  if (ice_line_from_nice(nc, line, sizeof line) < 0) return;
  if (a->cb.on_candidate) a->cb.on_candidate(a, line, a->cb.user);
}

void ice_on_gathering_done(NiceAgent*, guint, gpointer user) {
  auto* a = static_cast<tnet_ice_adapter*>(user);
  if (a->cb.on_gathering_done) a->cb.on_gathering_done(a, a->cb.user);
}

void ice_on_selected(NiceAgent*, guint, guint component, NiceCandidate* local, NiceCandidate* remote, gpointer user) {
  auto* a = static_cast<tnet_ice_adapter*>(user);
  if (component != 1 || !local || !remote) return;
  std::lock_guard<std::mutex> lk(a->sel_mu);
  a->has_sel = true;
  ice_line_from_nice(local, a->sel_local, sizeof a->sel_local);
  ice_line_from_nice(remote, a->sel_remote, sizeof a->sel_remote);
  char ip[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&local->addr, ip);
  std::snprintf(a->sel_local_addr, sizeof a->sel_local_addr, "%s:%u", ip, nice_address_get_port(&local->addr));
  nice_address_to_string(&remote->addr, ip);
  std::snprintf(a->sel_remote_addr, sizeof a->sel_remote_addr, "%s:%u", ip, nice_address_get_port(&remote->addr));
}

void ice_on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer user) {
  auto* a = static_cast<tnet_ice_adapter*>(user);
  if (a->cb.on_recv && len > 0 && !a->closing) a->cb.on_recv(a, buf, len, a->cb.user);
}

// How long a closing agent may take to release its TURN allocations.
constexpr gint64 kIceCloseLimitUs = 1000 * 1000;

// Closes `ag` (on the loop thread): its TURN allocations are released
// (refreshes of lifetime 0) before it goes, within kIceCloseLimitUs; other
// work of the loop goes on meanwhile.
void ice_close_agent(GMainContext* ctx, NiceAgent* ag) {
  // Both sides run on the loop thread; whichever comes last frees it.
  struct Closing {
    bool done = false;
    bool abandoned = false;
  };
  auto* closing = new Closing;
  nice_agent_close_async(
      ag,
      [](GObject*, GAsyncResult*, gpointer p) {
        auto* c = static_cast<Closing*>(p);
        if (c->abandoned) delete c;
        else c->done = true;
      },
      closing);
  const gint64 end = g_get_monotonic_time() + kIceCloseLimitUs;
  while (!closing->done && g_get_monotonic_time() < end) {
    if (!g_main_context_iteration(ctx, FALSE)) g_usleep(1000);
  }
  if (closing->done) delete closing;
  else closing->abandoned = true;  // the close finishes later on its own
  g_object_unref(ag);
}

// Ends the current run (on the loop thread): no callback of it runs later.
void ice_teardown(tnet_ice_adapter* a) {
  if (a->agent) {
    g_signal_handlers_disconnect_by_data(a->agent, a);
    // The agent keeps reading while it closes (the TURN server's answers
    // arrive on the component's sockets), but nothing reaches the owner.
    a->closing = true;
    ice_close_agent(a->ctx, a->agent);
    a->closing = false;
  }
  a->agent = nullptr;
  a->stream = 0;
  a->gathering = false;
  a->remote_set = false;
  a->state.store(TNET_ICE_ADAPTER_IDLE);
  std::lock_guard<std::mutex> lk(a->sel_mu);
  a->has_sel = false;
  a->sel_local[0] = a->sel_remote[0] = a->sel_local_addr[0] = a->sel_remote_addr[0] = '\0';
}

// Starts a run (on the loop thread): a fresh libnice agent with new local
// credentials. False leaves the adapter without an agent.
bool ice_build(tnet_ice_adapter* a) {
  char ufrag[9], pwd[25];
  if (!ice_random_credentials(ufrag, pwd)) return false;
  NiceAgent* ag = nice_agent_new_full(a->ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  ice_silence_libnice();
  if (!ag) return false;
  g_object_set(ag, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "controlling-mode", a->controlling ? TRUE : FALSE,
               "force-relay", a->relay_only ? TRUE : FALSE, nullptr);
  if (!a->stun_ip.empty() && !a->relay_only)
    g_object_set(ag, "stun-server", a->stun_ip.c_str(), "stun-server-port", static_cast<guint>(a->stun_port), nullptr);
  bool ok = true;
  auto add_local = [&](const char* ip) {
    NiceAddress addr;
    nice_address_init(&addr);
    if (nice_address_set_from_string(&addr, ip)) nice_agent_add_local_address(ag, &addr);
  };
  if (!a->bind.empty()) {
    add_local(a->bind.c_str());
  } else {
    tnet_ipv4_row rows[4];
    const int n = tnet_ipv4_enumerate(rows, 4);
    for (int i = 0; i < n && i < 4; ++i) add_local(rows[i].addr);
  }
  const guint stream = nice_agent_add_stream(ag, 1);
  if (stream == 0) ok = false;
  if (ok && a->port_min) nice_agent_set_port_range(ag, stream, 1, a->port_min, a->port_max ? a->port_max : a->port_min);
  if (ok && !a->turn_ip.empty())
    ok = nice_agent_set_relay_info(ag, stream, 1, a->turn_ip.c_str(), a->turn_port, a->turn_user.c_str(),
                                   a->turn_pass.c_str(), NICE_RELAY_TYPE_TURN_UDP);
  if (ok) ok = nice_agent_set_local_credentials(ag, stream, ufrag, pwd);
  std::memset(pwd, 0, sizeof pwd);
  if (ok) ok = nice_agent_attach_recv(ag, stream, 1, a->ctx, ice_on_recv, a);
  if (!ok) {
    g_object_unref(ag);
    return false;
  }
  g_signal_connect(ag, "component-state-changed", G_CALLBACK(ice_on_state), a);
  g_signal_connect(ag, "new-candidate-full", G_CALLBACK(ice_on_candidate), a);
  g_signal_connect(ag, "candidate-gathering-done", G_CALLBACK(ice_on_gathering_done), a);
  g_signal_connect(ag, "new-selected-pair-full", G_CALLBACK(ice_on_selected), a);
  a->agent = ag;
  a->stream = stream;
  return true;
}

// Copies out the selected pair's two texts; -1 when none is selected.
int ice_selected(tnet_ice_adapter* a, bool lines, char* local, size_t local_cap, char* remote, size_t remote_cap) {
  ice_put(local, local_cap, "");
  ice_put(remote, remote_cap, "");
  if (!a) return -1;
  std::lock_guard<std::mutex> lk(a->sel_mu);
  if (!a->has_sel) return -1;
  ice_put(local, local_cap, lines ? a->sel_local : a->sel_local_addr);
  ice_put(remote, remote_cap, lines ? a->sel_remote : a->sel_remote_addr);
  return 0;
}

}  // namespace

extern "C" {

tnet_ice_adapter* tnet_ice_adapter_create(const tnet_ice_adapter_config* config,
                                          const tnet_ice_adapter_callbacks* callbacks) {
  if (!config) return nullptr;
  auto* a = new tnet_ice_adapter;
  if (callbacks) a->cb = *callbacks;
  a->controlling = config->controlling ? 1 : 0;
  a->relay_only = config->relay_only ? 1 : 0;
  a->port_min = config->port_min;
  a->port_max = config->port_max;
  if (a->port_max && a->port_max < a->port_min) {
    delete a;
    return nullptr;
  }
  if (config->bind_address && config->bind_address[0]) {
    in_addr probe{};
    if (inet_pton(AF_INET, config->bind_address, &probe) != 1) {
      delete a;
      return nullptr;
    }
    a->bind = config->bind_address;
  }
  if (config->stun_host && config->stun_host[0]) {
    a->stun_port = config->stun_port ? config->stun_port : 3478;
    if (!ice_resolve(config->stun_host, a->stun_port, &a->stun_ip))
      std::fprintf(stderr, "tnet_ice: STUN server %s does not resolve; agent without STUN\n", config->stun_host);
  }
  if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_user[0] && config->turn_pass &&
      config->turn_pass[0]) {
    a->turn_port = config->turn_port ? config->turn_port : 3478;
    if (ice_resolve(config->turn_host, a->turn_port, &a->turn_ip)) {
      a->turn_user = config->turn_user;
      a->turn_pass = config->turn_pass;
    } else {
      std::fprintf(stderr, "tnet_ice: TURN server %s does not resolve; agent without TURN\n", config->turn_host);
    }
  }
  a->ctx = ice_loop_acquire();
  if (!a->ctx) {
    delete a;
    return nullptr;
  }
  bool ok = false;
  ice_run(a->ctx, [&] { ok = ice_build(a); });
  if (!ok) {
    ice_loop_release();
    delete a;
    return nullptr;
  }
  return a;
}

void tnet_ice_adapter_destroy(tnet_ice_adapter* a) {
  if (!a) return;
  if (g_main_context_is_owner(a->ctx)) {
    // From one of its own callbacks: the agent is still emitting and the
    // loop cannot wait for itself. Left alone rather than freed under it.
    std::fprintf(stderr, "tnet_ice: adapter destroy from its own callback refused\n");
    return;
  }
  ice_run(a->ctx, [&] { ice_teardown(a); });
  ice_loop_release();
  std::fill(a->turn_pass.begin(), a->turn_pass.end(), '\0');
  delete a;
}

int tnet_ice_adapter_gather(tnet_ice_adapter* a) {
  if (!a) return -1;
  int rc = -1;
  ice_run(a->ctx, [&] {
    if (!a->agent || a->gathering) return;
    a->gathering = true;
    if (nice_agent_gather_candidates(a->agent, a->stream)) {
      rc = 0;
    } else {
      a->gathering = false;
    }
  });
  return rc;
}

int tnet_ice_adapter_gathering_started(tnet_ice_adapter* a) {
  if (!a) return 0;
  int started = 0;
  ice_run(a->ctx, [&] { started = a->gathering ? 1 : 0; });
  return started;
}

int tnet_ice_adapter_local_description(tnet_ice_adapter* a, char* out, size_t cap) {
  ice_put(out, cap, "");
  if (!a || !out || cap == 0) return -1;
  int rc = -1;
  ice_run(a->ctx, [&] {
    if (!a->agent) return;
    auto* d = new tnet_ice_desc{};
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    bool ok = nice_agent_get_local_credentials(a->agent, a->stream, &ufrag, &pwd);
    if (ok) {
      g_strlcpy(d->ufrag, ufrag, sizeof d->ufrag);
      g_strlcpy(d->pwd, pwd, sizeof d->pwd);
    }
    g_free(ufrag);
    if (pwd) {
      std::memset(pwd, 0, std::strlen(pwd));
      g_free(pwd);
    }
    GSList* cands = ok ? nice_agent_get_local_candidates(a->agent, a->stream, 1) : nullptr;
    for (GSList* i = cands; i && ok; i = i->next) {
      auto* nc = static_cast<NiceCandidate*>(i->data);
      if (a->relay_only && nc->type != NICE_CANDIDATE_TYPE_RELAYED) continue;
      char line[TNET_ICE_ADAPTER_LINE_MAX + 1];
      // Every candidate goes in, or the description is refused.
      if (d->cand_count >= TNET_ICE_DESC_MAX_CANDS || ice_line_from_nice(nc, line, sizeof line) < 0 ||
          tnet_ice_cand_parse(line, std::strlen(line), &d->cands[d->cand_count]) != 0)
        ok = false;
      else ++d->cand_count;
    }
    g_slist_free_full(cands, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    if (ok) rc = tnet_ice_desc_format(d, out, cap);
    std::memset(d, 0, sizeof *d);
    delete d;
  });
  if (rc < 0) ice_put(out, cap, "");
  return rc;
}

int tnet_ice_adapter_set_remote_description(tnet_ice_adapter* a, const char* text) {
  if (!a || !text) return -1;
  auto* d = new tnet_ice_desc{};
  int rc = -1;
  const size_t len = strnlen(text, TNET_ICE_DESC_TEXT_MAX + 1);
  if (tnet_ice_desc_parse(text, len, d) == 0) {
    ice_run(a->ctx, [&] {
      if (!a->agent || a->remote_set) return;
      GSList* list = nullptr;
      for (uint32_t i = 0; i < d->cand_count; ++i) {
        if (d->cands[i].component != 1) continue;
        if (NiceCandidate* nc = ice_nice_from_cand(d->cands[i], a->stream)) list = g_slist_prepend(list, nc);
      }
      list = g_slist_reverse(list);
      if (nice_agent_set_remote_credentials(a->agent, a->stream, d->ufrag, d->pwd)) {
        if (!list || nice_agent_set_remote_candidates(a->agent, a->stream, 1, list) >= 0) {
          a->remote_set = true;
          rc = 0;
        }
      }
      g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
    });
  }
  std::memset(d, 0, sizeof *d);
  delete d;
  return rc;
}

int tnet_ice_adapter_add_remote_candidate(tnet_ice_adapter* a, const char* line) {
  if (!a || !line) return -1;
  tnet_ice_cand c{};
  if (tnet_ice_cand_parse(line, strnlen(line, TNET_ICE_DESC_LINE_MAX + 1), &c) != 0 || c.component != 1) return -1;
  int rc = -1;
  ice_run(a->ctx, [&] {
    if (!a->agent) return;
    NiceCandidate* nc = ice_nice_from_cand(c, a->stream);
    if (!nc) return;
    GSList one = {nc, nullptr};
    if (nice_agent_set_remote_candidates(a->agent, a->stream, 1, &one) >= 1) rc = 0;
    nice_candidate_free(nc);
  });
  return rc;
}

int tnet_ice_adapter_set_remote_gathering_done(tnet_ice_adapter* a) {
  if (!a) return -1;
  int rc = -1;
  ice_run(a->ctx, [&] {
    if (a->agent && nice_agent_peer_candidate_gathering_done(a->agent, a->stream)) rc = 0;
  });
  return rc;
}

int tnet_ice_adapter_set_controlling(tnet_ice_adapter* a, int controlling) {
  if (!a) return -1;
  int rc = -1;
  ice_run(a->ctx, [&] {
    if (!a->agent || a->gathering) return;
    a->controlling = controlling ? 1 : 0;
    g_object_set(a->agent, "controlling-mode", a->controlling ? TRUE : FALSE, nullptr);
    rc = 0;
  });
  return rc;
}

int tnet_ice_adapter_send(tnet_ice_adapter* a, const void* data, size_t length) {
  if (!a || !data || length == 0 || length > 65507) return -1;
  const int s = a->state.load();
  if (s != TNET_ICE_ADAPTER_CONNECTED && s != TNET_ICE_ADAPTER_COMPLETED) return -1;
  NiceAgent* ag = a->agent;
  if (!ag) return -1;
  const gint sent = nice_agent_send(ag, a->stream, 1, static_cast<guint>(length), static_cast<const gchar*>(data));
  return sent == static_cast<gint>(length) ? sent : -1;
}

int tnet_ice_adapter_state(tnet_ice_adapter* a) { return a ? a->state.load() : 0; }

int tnet_ice_adapter_selected_candidates(tnet_ice_adapter* a, char* local, size_t local_cap, char* remote,
                                         size_t remote_cap) {
  return ice_selected(a, true, local, local_cap, remote, remote_cap);
}

int tnet_ice_adapter_selected_addresses(tnet_ice_adapter* a, char* local, size_t local_cap, char* remote,
                                        size_t remote_cap) {
  return ice_selected(a, false, local, local_cap, remote, remote_cap);
}

int tnet_ice_adapter_restart(tnet_ice_adapter* a, int relay_only) {
  if (!a || g_main_context_is_owner(a->ctx)) return -1;  // not from a callback
  bool ok = false;
  ice_run(a->ctx, [&] {
    ice_teardown(a);
    a->relay_only = relay_only ? 1 : 0;
    ok = ice_build(a);
  });
  return ok ? 0 : -1;
}

int tnet_ice_adapter_has_turn(tnet_ice_adapter* a) { return a && !a->turn_ip.empty() ? 1 : 0; }

int tnet_ice_adapter_is_relay_only(tnet_ice_adapter* a) { return a && a->relay_only ? 1 : 0; }

}  // extern "C"
