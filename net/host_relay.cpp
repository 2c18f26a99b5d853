#include "net/host_relay.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/os.h"

struct tnet_host_probe {
  tnet_socket sock = -1;
  sockaddr_in target{};
  char probe[48]{};
  char answer[48]{};
  size_t answer_len = 0;
  int attempts = 6;
  int sent = 0;
  int64_t next_send_ms = 0;
};

struct tnet_host_relay {
  tnet_host_port* port = nullptr;
  tnet_host_probe* probe = nullptr;
  int64_t next_open_ms = 0;
  int64_t next_probe_ms = 0;
  tnet_host_relay_status_rec status{};
};

namespace {

constexpr int64_t kProbeSpacingMs = 400;
constexpr int64_t kRetryPortMs = 5000;
constexpr int64_t kProbeAfterDirectMs = 45000;
constexpr int64_t kProbeAfterFailMs = 20000;

void hr_copy(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

void hr_stop_probe(tnet_host_relay* r) {
  tnet_host_probe_close(&r->probe);
  r->status.probe_running = 0;
}

void hr_clear_probe_state(tnet_host_relay* r) {
  hr_stop_probe(r);
  r->status.probe_target[0] = '\0';
  r->status.last_path[0] = '\0';
  r->next_probe_ms = 0;
}

void hr_port_mode(tnet_host_relay* r, const tnet_host_relay_input* in) {
  r->status.mode = 1;
  hr_clear_probe_state(r);
  if (!r->port) {
    if (tnet_os_monotonic_ms() < r->next_open_ms) return;
    if (tnet_host_port_open(&r->port, in->room_port, in->stun_server, 1) != 0) {
      r->port = nullptr;
      r->next_open_ms = tnet_os_monotonic_ms() + kRetryPortMs;
      r->status.port = tnet_host_port_report{};
      std::snprintf(r->status.port.message, sizeof r->status.port.message, "UDP port %u is in use; retrying.",
                    static_cast<unsigned>(in->room_port));
      return;
    }
  }
  tnet_host_port_pump(r->port);
  tnet_host_port_status(r->port, &r->status.port);
  const tnet_host_port_report& st = r->status.port;
  if (!st.done || !st.endpoint[0] || std::strcmp(st.endpoint, r->status.announced) == 0) return;
  char msg[160];
  std::snprintf(msg, sizeof msg, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", st.endpoint);
  if (in->send && in->send(msg, in->user) == 0) hr_copy(r->status.announced, sizeof r->status.announced, st.endpoint);
}

void hr_probe_mode(tnet_host_relay* r, const tnet_host_relay_input* in) {
  r->status.mode = 2;
  tnet_host_port_release(&r->port);
  r->status.announced[0] = '\0';
  const char* target = in->probe_target ? in->probe_target : "";
  if (!*target) {
    hr_clear_probe_state(r);
    return;
  }
  char cut[64];
  hr_copy(cut, sizeof cut, target);
  if (std::strcmp(cut, r->status.probe_target) != 0) {
    hr_stop_probe(r);
    r->status.last_path[0] = '\0';
    hr_copy(r->status.probe_target, sizeof r->status.probe_target, cut);
    r->next_probe_ms = 0;
  } else if (r->probe) {
    const int res = tnet_host_probe_pump(r->probe);
    if (res == 0) return;
    hr_stop_probe(r);
    const char* path = res > 0 ? "direct" : "fail";
    char msg[64];
    std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    if (in->send && in->send(msg, in->user) == 0) {
      hr_copy(r->status.last_path, sizeof r->status.last_path, path);
      ++r->status.path_reports;
    }
    r->next_probe_ms = tnet_os_monotonic_ms() + (res > 0 ? kProbeAfterDirectMs : kProbeAfterFailMs);
    return;
  } else if (tnet_os_monotonic_ms() < r->next_probe_ms) {
    return;
  }
  if (tnet_host_probe_open(&r->probe, r->status.probe_target, 6) != 0) {
    r->next_probe_ms = tnet_os_monotonic_ms() + kProbeAfterFailMs;
    return;
  }
  r->status.probe_running = 1;
}

}  // namespace

tnet_host_relay* tnet_host_relay_create(void) { return new (std::nothrow) tnet_host_relay; }

void tnet_host_relay_update(tnet_host_relay* relay, const tnet_host_relay_input* in) {
  if (!relay || !in) return;
  if (!in->active) {
    tnet_host_port_release(&relay->port);
    hr_clear_probe_state(relay);
    relay->status.mode = 0;
    return;
  }
  if (in->port_opening)
    hr_port_mode(relay, in);
  else
    hr_probe_mode(relay, in);
}

void tnet_host_relay_status(const tnet_host_relay* relay, tnet_host_relay_status_rec* out) {
  if (!out) return;
  *out = relay ? relay->status : tnet_host_relay_status_rec{};
}

void tnet_host_relay_release_port(tnet_host_relay* relay) {
  if (!relay) return;
  tnet_host_port_release(&relay->port);
  hr_stop_probe(relay);
}

void tnet_host_relay_leave(tnet_host_relay* relay) {
  if (!relay) return;
  tnet_host_port_unmap_release(&relay->port);
  hr_stop_probe(relay);
  relay->next_probe_ms = 0;
  relay->next_open_ms = 0;
  relay->status = tnet_host_relay_status_rec{};
}

void tnet_host_relay_destroy(tnet_host_relay** relay) {
  if (!relay || !*relay) return;
  tnet_host_relay_leave(*relay);
  delete *relay;
  *relay = nullptr;
}

void tnet_host_relay_path_cleared(tnet_host_relay* relay) {
  if (!relay || relay->status.mode != 2 || relay->probe || !relay->status.last_path[0]) return;
  relay->status.last_path[0] = '\0';
  relay->next_probe_ms = 0;
}

int tnet_host_probe_open(tnet_host_probe** out, const char* target, int attempts) {
  if (!out) return -1;
  *out = nullptr;
  char host[128];
  uint16_t port = 0;
  if (!target || tnet_os_parse_hostport(target, host, sizeof host, &port) != 0 || port == 0) return -1;
  auto* p = new (std::nothrow) tnet_host_probe;
  if (!p) return -1;
  uint32_t token = 0;
  sockaddr_in any{};
  tnet_os_resolve_sockaddr(nullptr, 0, &any);
  if (tnet_os_resolve_sockaddr(host, port, &p->target) != 0 || tnet_os_random_bytes(&token, sizeof token) != 0 ||
      (p->sock = tnet_os_socket_create_dgram()) < 0 || tnet_os_set_nonblocking(p->sock) != 0 ||
      tnet_os_bind(p->sock, &any) != 0) {
    tnet_host_probe_close(&p);
    return -1;
  }
  std::snprintf(p->probe, sizeof p->probe, "DOVRA_HOSTPROBE1 %u", token);
  const int n = std::snprintf(p->answer, sizeof p->answer, "DOVRA_HOSTPROBE1_ACK %u", token);
  p->answer_len = static_cast<size_t>(n);
  p->attempts = attempts > 0 ? attempts : 6;
  p->next_send_ms = 0;
  *out = p;
  return 0;
}

int tnet_host_probe_pump(tnet_host_probe* probe) {
  if (!probe) return -1;
  for (;;) {
    char buf[256];
    const int n = tnet_os_recvfrom(probe->sock, buf, sizeof buf, nullptr, nullptr);
    if (n < 0) break;
    if (static_cast<size_t>(n) == probe->answer_len && std::memcmp(buf, probe->answer, probe->answer_len) == 0)
      return 1;
  }
  const int64_t now = tnet_os_monotonic_ms();
  if (probe->sent > 0 && now < probe->next_send_ms) return 0;
  if (probe->sent >= probe->attempts) return -1;
  tnet_os_sendto(probe->sock, probe->probe, std::strlen(probe->probe), &probe->target);
  ++probe->sent;
  probe->next_send_ms = now + kProbeSpacingMs;
  return 0;
}

void tnet_host_probe_close(tnet_host_probe** probe) {
  if (!probe || !*probe) return;
  tnet_os_socket_destroy(&(*probe)->sock);
  delete *probe;
  *probe = nullptr;
}
