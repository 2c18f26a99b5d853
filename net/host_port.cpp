#include "net/host_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "core/env.h"
#include "net/http_client.h"
#include "net/os.h"
#include "net/router_msg.h"
#include "net/stun.h"

namespace {

constexpr int64_t kSsdpDeadlineMs = 2500;
constexpr int64_t kHttpStageDeadlineMs = 4500;
constexpr int kHttpTimeoutMs = 4000;
constexpr int64_t kNatpmpDeadlineMs = 800;
constexpr int64_t kStunSpacingMs = 500;
constexpr int kStunRequests = 3;
constexpr uint32_t kLeaseSeconds = 7200;
constexpr int kProbeSources = 32;
constexpr char kRelayMessage[] = "Could not find a public address for this machine: the lobby server will relay the match.";

}  // namespace

struct tnet_host_port {
  tnet_socket room = -1;
  tnet_socket discovery = -1;
  tnet_socket natpmp = -1;
  tnet_http_client http{};
  int stage = TNET_HP_STAGE_DONE;
  int64_t deadline_ms = 0;
  int router = 0;
  // STUN stage.
  int64_t stun_next_ms = 0;
  int stun_sent = 0;
  uint8_t txid[12]{};
  sockaddr_in stun_addr{};
  char stun_server[128]{};
  // UPnP.
  char location[512]{};
  char control_url[512]{};
  char service_type[96]{};
  char local_ip[48]{};
  // NAT-PMP.
  char gateway[48]{};
  sockaddr_in gateway_addr{};
  char natpmp_public[48]{};
  // Mappings made: each is deleted on its own when the room ends.
  uint16_t upnp_mapped = 0;
  uint16_t natpmp_mapped = 0;
  // Host probe budget per source.
  struct ProbeSource {
    uint32_t addr;
    uint16_t port;
    int64_t window_ms;
    int used;
  } sources[kProbeSources]{};
  tnet_host_port_report status{};
};

namespace {

void hp_text(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

void hp_set_stage(tnet_host_port* hp, int stage, const char* text, int64_t timeout_ms) {
  hp->stage = stage;
  hp_text(hp->status.stage, sizeof hp->status.stage, text);
  hp->deadline_ms = tnet_os_monotonic_ms() + timeout_ms;
}

void hp_finish(tnet_host_port* hp, const char* endpoint, const char* method, const char* message) {
  hp_text(hp->status.endpoint, sizeof hp->status.endpoint, endpoint);
  hp_text(hp->status.method, sizeof hp->status.method, method);
  hp_text(hp->status.message, sizeof hp->status.message, message);
  hp_text(hp->status.stage, sizeof hp->status.stage, "done");
  hp->status.done = 1;
  hp->stage = TNET_HP_STAGE_DONE;
  tnet_os_socket_destroy(&hp->discovery);
  tnet_os_socket_destroy(&hp->natpmp);
  http_reset(&hp->http);
}

void hp_begin_stun(tnet_host_port* hp) {
  hp_set_stage(hp, TNET_HP_STAGE_STUN, "stun", 0);
  hp->stun_sent = 0;
  hp->stun_next_ms = tnet_os_monotonic_ms();
  char host[128];
  uint16_t port = 0;
  if (tnet_os_parse_hostport(hp->stun_server, host, sizeof host, &port) != 0 || port == 0 || hp->stun_server[0] == ':' ||
      tnet_os_resolve_sockaddr(host, port, &hp->stun_addr) != 0 || hp->stun_addr.sin_addr.s_addr == 0 ||
      tnet_os_random_bytes(hp->txid, sizeof hp->txid) != 0)
    hp_finish(hp, "", "", kRelayMessage);
}

tnet_socket hp_udp_any() {
  tnet_socket s = tnet_os_socket_create_dgram();
  if (s < 0) return s;
  sockaddr_in any{};
  tnet_os_resolve_sockaddr(nullptr, 0, &any);
  if (tnet_os_set_nonblocking(s) != 0 || tnet_os_bind(s, &any) != 0) tnet_os_socket_destroy(&s);
  return s;
}

void hp_begin_natpmp(tnet_host_port* hp) {
  tnet_os_socket_destroy(&hp->natpmp);
  if (!hp->router || !hp->gateway[0] ||
      tnet_os_resolve_sockaddr(hp->gateway, TNET_NATPMP_PORT, &hp->gateway_addr) != 0) {
    hp_begin_stun(hp);
    return;
  }
  hp->natpmp = hp_udp_any();
  if (hp->natpmp < 0) {
    hp_begin_stun(hp);
    return;
  }
  uint8_t req[2];
  tnet_hr_natpmp_address_request(req);
  tnet_os_sendto(hp->natpmp, req, sizeof req, &hp->gateway_addr);
  hp_set_stage(hp, TNET_HP_STAGE_NATPMP_ADDRESS, "nat-pmp", kNatpmpDeadlineMs);
}

// UPnP failed at some step: the HTTP connection goes, NAT-PMP is next.
void hp_upnp_failed(tnet_host_port* hp) {
  tnet_os_socket_destroy(&hp->discovery);
  http_reset(&hp->http);
  hp_begin_natpmp(hp);
}

bool hp_probe_allowed(tnet_host_port* hp, const sockaddr_in& from, int64_t now) {
  tnet_host_port::ProbeSource* slot = nullptr;
  tnet_host_port::ProbeSource* oldest = &hp->sources[0];
  for (auto& s : hp->sources) {
    if (s.window_ms && s.addr == from.sin_addr.s_addr && s.port == from.sin_port) {
      slot = &s;
      break;
    }
    if (s.window_ms < oldest->window_ms) oldest = &s;
  }
  if (!slot) {
    slot = oldest;
    *slot = {from.sin_addr.s_addr, from.sin_port, now ? now : 1, 0};
  }
  if (now - slot->window_ms >= 1000 || now < slot->window_ms) {
    slot->window_ms = now ? now : 1;
    slot->used = 0;
  }
  if (slot->used >= TNET_HP_PROBE_BUDGET) return false;
  ++slot->used;
  return true;
}

void hp_drain_room(tnet_host_port* hp) {
  for (;;) {
    uint8_t buf[1500];
    sockaddr_in from{};
    const int n = tnet_os_recvfrom(hp->room, buf, sizeof buf, &from, nullptr);
    if (n < 0) return;
    char answer[TNET_HP_PROBE_MAX + 8];
    const size_t alen = tnet_host_port_probe_answer(buf, static_cast<size_t>(n), answer, sizeof answer);
    if (alen) {
      if (hp_probe_allowed(hp, from, tnet_os_monotonic_ms()) && tnet_os_sendto(hp->room, answer, alen, &from) >= 0)
        ++hp->status.probe_answers;
      continue;
    }
    if (n >= 16 && std::memcmp(buf, "DOVRA_HOSTPROBE1", 16) == 0) continue;  // an oversize probe
    if (hp->stage != TNET_HP_STAGE_STUN) continue;
    if (from.sin_addr.s_addr != hp->stun_addr.sin_addr.s_addr || from.sin_port != hp->stun_addr.sin_port) continue;
    uint32_t addr = 0;
    uint16_t port = 0;
    if (tnet_stun_parse_binding_response_ex(buf, static_cast<size_t>(n), hp->txid, &addr, &port) != 0 || port == 0)
      continue;
    char endpoint[64];
    std::snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", addr >> 24, (addr >> 16) & 255, (addr >> 8) & 255,
                  addr & 255, static_cast<unsigned>(port));
    char message[200];
    std::snprintf(message, sizeof message,
                  "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                  "machine; otherwise the lobby server relays the match.",
                  static_cast<unsigned>(hp->status.port));
    hp_finish(hp, endpoint, "stun", message);
  }
}

// An SSDP answer's LOCATION, when it names the address the answer came from.
bool hp_ssdp_location(const char* answer, const sockaddr_in& from, char* out, size_t cap) {
  if (!tnet_hr_ssdp_location(answer, out, cap)) return false;
  char host[128];
  char path[512];
  uint16_t port = 0;
  if (!url_parts(out, host, &port, path)) return true;  // http_begin refuses it: NAT-PMP is next
  char sender[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
  return std::strcmp(host, sender) == 0;
}

void hp_stage_ssdp(tnet_host_port* hp) {
  for (;;) {
    char buf[2048];
    sockaddr_in from{};
    const int n = tnet_os_recvfrom(hp->discovery, buf, sizeof buf - 1, &from, nullptr);
    if (n < 0) break;
    buf[n] = '\0';
    if (!hp_ssdp_location(buf, from, hp->location, sizeof hp->location)) continue;
    tnet_os_socket_destroy(&hp->discovery);
    if (http_begin(&hp->http, hp->location, nullptr, nullptr, kHttpTimeoutMs) != 0) {
      hp_upnp_failed(hp);
      return;
    }
    hp_set_stage(hp, TNET_HP_STAGE_DESCRIPTION, "upnp", kHttpStageDeadlineMs);
    return;
  }
  if (tnet_os_monotonic_ms() >= hp->deadline_ms) hp_upnp_failed(hp);
}

bool hp_soap(tnet_host_port* hp, const char* action, const char* const (*args)[2], size_t count) {
  char body[1024];
  if (!tnet_hr_soap_body(hp->service_type, action, args, count, body, sizeof body)) return false;
  char soap_action[160];
  std::snprintf(soap_action, sizeof soap_action, "%s#%s", hp->service_type, action);
  return http_begin(&hp->http, hp->control_url, soap_action, body, kHttpTimeoutMs) == 0;
}

bool hp_send_add_mapping(tnet_host_port* hp) {
  char port[8];
  std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(hp->status.port));
  const char* const args[][2] = {{"NewRemoteHost", ""},
                                 {"NewExternalPort", port},
                                 {"NewProtocol", "UDP"},
                                 {"NewInternalPort", port},
                                 {"NewInternalClient", hp->local_ip},
                                 {"NewEnabled", "1"},
                                 {"NewPortMappingDescription", "Dovra netplay host"},
                                 {"NewLeaseDuration", "7200"}};
  return hp_soap(hp, "AddPortMapping", args, sizeof args / sizeof args[0]);
}

void hp_stage_http(tnet_host_port* hp) {
  const int st = http_pump(&hp->http);
  if (st != TNET_HTTP_DONE && st != TNET_HTTP_FAILED) {
    if (tnet_os_monotonic_ms() >= hp->deadline_ms) hp_upnp_failed(hp);
    return;
  }
  if (st == TNET_HTTP_FAILED || hp->http.status != 200) {
    hp_upnp_failed(hp);
    return;
  }
  size_t body_len = 0;
  const char* body = http_body(&hp->http, &body_len);
  if (!body) body = "";
  if (hp->stage == TNET_HP_STAGE_DESCRIPTION) {
    char host[128];
    char path[512];
    uint16_t port = 0;
    if (!tnet_hr_igd_control_url(body, hp->location, hp->control_url, sizeof hp->control_url, hp->service_type,
                                 sizeof hp->service_type) ||
        !url_parts(hp->control_url, host, &port, path) || !local_ip_toward(host, hp->local_ip) ||
        !hp_send_add_mapping(hp)) {
      hp_upnp_failed(hp);
      return;
    }
    hp_set_stage(hp, TNET_HP_STAGE_ADD_MAPPING, "upnp", kHttpStageDeadlineMs);
  } else if (hp->stage == TNET_HP_STAGE_ADD_MAPPING) {
    hp->upnp_mapped = hp->status.port;
    if (!hp_soap(hp, "GetExternalIPAddress", nullptr, 0)) {
      hp_upnp_failed(hp);
      return;
    }
    hp_set_stage(hp, TNET_HP_STAGE_EXTERNAL_IP, "upnp", kHttpStageDeadlineMs);
  } else {
    char ip[64];
    if (tnet_hr_xml_text(body, "NewExternalIPAddress", ip, sizeof ip) && ip[0] && std::strcmp(ip, "0.0.0.0") != 0) {
      char endpoint[96];
      std::snprintf(endpoint, sizeof endpoint, "%s:%u", ip, static_cast<unsigned>(hp->status.port));
      char message[200];
      std::snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).",
                    static_cast<unsigned>(hp->status.port));
      hp_finish(hp, endpoint, "upnp", message);
      return;
    }
    hp_upnp_failed(hp);
  }
}

void hp_natpmp_give_up(tnet_host_port* hp) {
  tnet_os_socket_destroy(&hp->natpmp);
  hp_begin_stun(hp);
}

void hp_stage_natpmp(tnet_host_port* hp) {
  for (;;) {
    uint8_t buf[64];
    sockaddr_in from{};
    const int n = tnet_os_recvfrom(hp->natpmp, buf, sizeof buf, &from, nullptr);
    if (n < 0) break;
    // Only the gateway's NAT-PMP port speaks for the gateway.
    if (from.sin_addr.s_addr != hp->gateway_addr.sin_addr.s_addr || from.sin_port != hp->gateway_addr.sin_port)
      continue;
    if (hp->stage == TNET_HP_STAGE_NATPMP_ADDRESS) {
      if (!tnet_hr_natpmp_parse_address(buf, static_cast<size_t>(n), hp->natpmp_public, sizeof hp->natpmp_public))
        continue;
      uint8_t req[12];
      tnet_hr_natpmp_mapping_request(req, hp->status.port, hp->status.port, kLeaseSeconds);
      tnet_os_sendto(hp->natpmp, req, sizeof req, &hp->gateway_addr);
      hp_set_stage(hp, TNET_HP_STAGE_NATPMP_MAPPING, "nat-pmp", kNatpmpDeadlineMs);
      continue;
    }
    uint16_t internal = 0, mapped = 0;
    if (!tnet_hr_natpmp_parse_mapping_ex(buf, static_cast<size_t>(n), &internal, &mapped, nullptr) || mapped == 0 ||
        internal != hp->status.port) {
      hp_natpmp_give_up(hp);
      return;
    }
    hp->natpmp_mapped = mapped;
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%u", hp->natpmp_public, static_cast<unsigned>(mapped));
    char message[200];
    std::snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", static_cast<unsigned>(mapped));
    hp_finish(hp, endpoint, "nat-pmp", message);
    return;
  }
  if (tnet_os_monotonic_ms() >= hp->deadline_ms) hp_natpmp_give_up(hp);
}

void hp_stage_stun(tnet_host_port* hp) {
  const int64_t now = tnet_os_monotonic_ms();
  if (now < hp->stun_next_ms) return;
  if (hp->stun_sent >= kStunRequests) {
    hp_finish(hp, "", "", kRelayMessage);
    return;
  }
  uint8_t req[TNET_STUN_REQUEST_BYTES];
  tnet_stun_build_binding_request(req, hp->txid);
  tnet_os_sendto(hp->room, req, sizeof req, &hp->stun_addr);
  ++hp->stun_sent;
  hp->stun_next_ms = now + kStunSpacingMs;
}

void hp_free(tnet_host_port* hp) {
  if (!hp) return;
  tnet_os_socket_destroy(&hp->room);
  tnet_os_socket_destroy(&hp->discovery);
  tnet_os_socket_destroy(&hp->natpmp);
  http_free(&hp->http);
  delete hp;
}

bool hp_bind_room(tnet_host_port* hp, uint16_t port) {
  hp->room = tnet_os_socket_create_dgram();
  if (hp->room < 0) return false;
  sockaddr_in a{};
  tnet_os_resolve_sockaddr(nullptr, port, &a);
  if (tnet_os_set_nonblocking(hp->room) != 0 || tnet_os_bind(hp->room, &a) != 0) {
    tnet_os_socket_destroy(&hp->room);
    return false;
  }
  hp->status.port = port;
  return true;
}

}  // namespace

size_t tnet_host_port_probe_answer(const void* data, size_t len, char* out, size_t cap) {
  const auto* p = static_cast<const char*>(data);
  if (!p || len < 18 || len > TNET_HP_PROBE_MAX || std::memcmp(p, "DOVRA_HOSTPROBE1 ", 17) != 0) return 0;
  const size_t total = 21 + (len - 17);
  if (!out || cap < total) return 0;
  std::memcpy(out, "DOVRA_HOSTPROBE1_ACK ", 21);
  std::memcpy(out + 21, p + 17, len - 17);
  return total;
}

int tnet_host_port_open(tnet_host_port** slot, uint16_t port, const char* stun_server, int router) {
  if (!slot) return -1;
  *slot = nullptr;
  tnet_os_startup();
  auto* hp = new (std::nothrow) tnet_host_port;
  if (!hp) return -1;
  hp->http.sock = -1;
  bool bound = false;
  if (port) {
    bound = hp_bind_room(hp, port);
  } else {
    for (int p = TNET_HP_FIRST_ROOM_PORT; !bound && p < TNET_HP_FIRST_ROOM_PORT + TNET_HP_ROOM_PORT_TRIES; ++p)
      bound = hp_bind_room(hp, static_cast<uint16_t>(p));
  }
  if (!bound) {
    hp_free(hp);
    return -2;
  }
  hp->router = router && !env_flag_starts_with_one("TNET_HOST_RELAY_NO_ROUTER");
  if (stun_server && *stun_server)
    hp_text(hp->stun_server, sizeof hp->stun_server, stun_server);
  else
    std::snprintf(hp->stun_server, sizeof hp->stun_server, "%s:%u", tnet_stun_default_server(),
                  static_cast<unsigned>(TNET_STUN_DEFAULT_PORT));
  std::snprintf(hp->status.message, sizeof hp->status.message, "Opening UDP port %u...",
                static_cast<unsigned>(hp->status.port));
  *slot = hp;
  if (const char* env = env_value_nonempty("TNET_HOST_RELAY_ENDPOINT")) {
    hp_finish(hp, env, "env", "Advertising TNET_HOST_RELAY_ENDPOINT (test override).");
    return 0;
  }
  if (!hp->router) {
    hp_begin_stun(hp);
    return 0;
  }
  // The gateway is read now: the first read of the kernel's route listing
  // can take most of a millisecond, which the pump must not spend.
  tnet_hr_default_gateway(hp->gateway, sizeof hp->gateway);
  hp->discovery = hp_udp_any();
  sockaddr_in ssdp{};
  if (hp->discovery < 0 || tnet_os_resolve_sockaddr("239.255.255.250", TNET_SSDP_PORT, &ssdp) != 0) {
    tnet_os_socket_destroy(&hp->discovery);
    hp_begin_natpmp(hp);
    return 0;
  }
  for (const char* target :
       {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", "urn:schemas-upnp-org:service:WANIPConnection:1"}) {
    char req[TNET_SSDP_MAX];
    const int n = tnet_hr_ssdp_search(target, req, sizeof req);
    if (n > 0) tnet_os_sendto(hp->discovery, req, static_cast<size_t>(n), &ssdp);
  }
  hp_set_stage(hp, TNET_HP_STAGE_SSDP, "upnp", kSsdpDeadlineMs);
  return 0;
}

void tnet_host_port_pump(tnet_host_port* hp) {
  if (!hp) return;
  hp_drain_room(hp);
  switch (hp->stage) {
    case TNET_HP_STAGE_SSDP:
      hp_stage_ssdp(hp);
      break;
    case TNET_HP_STAGE_DESCRIPTION:
    case TNET_HP_STAGE_ADD_MAPPING:
    case TNET_HP_STAGE_EXTERNAL_IP:
      hp_stage_http(hp);
      break;
    case TNET_HP_STAGE_NATPMP_ADDRESS:
    case TNET_HP_STAGE_NATPMP_MAPPING:
      hp_stage_natpmp(hp);
      break;
    case TNET_HP_STAGE_STUN:
      hp_stage_stun(hp);
      break;
    default:
      break;
  }
}

void tnet_host_port_status(const tnet_host_port* hp, tnet_host_port_report* out) {
  if (!out) return;
  *out = hp ? hp->status : tnet_host_port_report{};
}

int tnet_host_port_stage(const tnet_host_port* hp) { return hp ? hp->stage : TNET_HP_STAGE_DONE; }
uint16_t tnet_host_port_upnp_mapped(const tnet_host_port* hp) { return hp ? hp->upnp_mapped : 0; }
uint16_t tnet_host_port_natpmp_mapped(const tnet_host_port* hp) { return hp ? hp->natpmp_mapped : 0; }

void tnet_host_port_release(tnet_host_port** slot) {
  if (!slot) return;
  hp_free(*slot);
  *slot = nullptr;
}

void tnet_host_port_unmap_release(tnet_host_port** slot) {
  if (!slot || !*slot) return;
  tnet_host_port* hp = *slot;
  if (hp->upnp_mapped && hp->control_url[0]) {
    char port[8];
    std::snprintf(port, sizeof port, "%u", static_cast<unsigned>(hp->upnp_mapped));
    const char* const args[][2] = {{"NewRemoteHost", ""}, {"NewExternalPort", port}, {"NewProtocol", "UDP"}};
    char body[1024];
    char soap_action[160];
    std::snprintf(soap_action, sizeof soap_action, "%s#DeletePortMapping", hp->service_type);
    if (tnet_hr_soap_body(hp->service_type, "DeletePortMapping", args, 3, body, sizeof body) &&
        http_begin(&hp->http, hp->control_url, soap_action, body, 600) == 0) {
      const int64_t until = tnet_os_monotonic_ms() + 600;
      // Bounded by steps as well, in case the clock stands still.
      for (int step = 0; step < 60; ++step) {
        const int st = http_pump(&hp->http);
        if (st == TNET_HTTP_DONE || st == TNET_HTTP_FAILED || tnet_os_monotonic_ms() >= until) break;
        tnet_os_sleep_micros(10000);
      }
    }
  }
  if (hp->natpmp_mapped && hp->gateway[0]) {
    tnet_socket s = hp_udp_any();
    if (s >= 0) {
      uint8_t req[12];
      tnet_hr_natpmp_mapping_request(req, hp->status.port, 0, 0);
      tnet_os_sendto(s, req, sizeof req, &hp->gateway_addr);
      tnet_os_socket_destroy(&s);
    }
  }
  tnet_host_port_release(slot);
}
