#include "net/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/le_bytes.h"
#include "net/os.h"

namespace {

constexpr uint32_t kStunCookie = 0x2112A442u;

std::mutex g_stun_default_lock;
char g_stun_default_host[128] = "";
char g_stun_default_copy[128] = "";

bool stun_addr_usable(uint32_t addr) { return (addr >> 24) != 0 && addr < 0xE0000000u; }

// The first IPv4 result of the system resolver for `host` and `port`.
bool stun_resolve_server(const char* host, uint16_t port, sockaddr_in* out) {
  if (!host || !*host) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  addrinfo* res = nullptr;
  if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return false;
  bool found = false;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(out, a->ai_addr, sizeof(sockaddr_in));
      found = true;
      break;
    }
  }
  freeaddrinfo(res);
  return found;
}

struct StunSocket {
  tnet_socket s = -1;
  ~StunSocket() { tnet_os_socket_destroy(&s); }
};

}  // namespace

void tnet_stun_set_default_server(const char* host) {
  std::lock_guard<std::mutex> lock(g_stun_default_lock);
  std::snprintf(g_stun_default_host, sizeof g_stun_default_host, "%s", host ? host : "");
}

const char* tnet_stun_default_server(void) {
  std::lock_guard<std::mutex> lock(g_stun_default_lock);
  std::memcpy(g_stun_default_copy, g_stun_default_host, sizeof g_stun_default_copy);
  return g_stun_default_copy;
}

void tnet_external_ipv4_config_init(tnet_external_ipv4_config* cfg) {
  if (!cfg) return;
  cfg->stun_host = nullptr;  // the default server setting
  cfg->stun_port = TNET_STUN_DEFAULT_PORT;
  cfg->timeout_ms = TNET_STUN_DEFAULT_TIMEOUT_MS;
}

void tnet_stun_build_binding_request(uint8_t out[TNET_STUN_REQUEST_BYTES], const uint8_t txid[12]) {
  le_bytes::be_put16(out, 0x0001);
  le_bytes::be_put16(out + 2, 0);
  le_bytes::be_put32(out + 4, kStunCookie);
  std::memcpy(out + 8, txid, 12);
}

int tnet_stun_parse_binding_response_ex(const void* data, size_t len, const uint8_t txid[12], uint32_t* addr,
                                        uint16_t* port) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || !txid || !addr || len < 20) return -1;
  if (le_bytes::be_get16(p) != 0x0101 || le_bytes::be_get32(p + 4) != kStunCookie) return -1;
  if (std::memcmp(p + 8, txid, 12) != 0) return 1;
  const size_t body = le_bytes::be_get16(p + 2);
  if (body != len - 20 || body % 4 != 0 || body == 0) return -1;
  bool have_xor = false, have_plain = false;
  uint32_t xor_addr = 0, plain_addr = 0;
  uint16_t xor_port = 0, plain_port = 0;
  size_t off = 20;
  while (off < len) {
    if (len - off < 4) return -1;
    const uint16_t type = le_bytes::be_get16(p + off);
    const size_t vlen = le_bytes::be_get16(p + off + 2);
    const size_t padded = (vlen + 3) & ~size_t{3};
    if (padded > len - off - 4) return -1;
    const uint8_t* v = p + off + 4;
    if (type == 0x0020 || type == 0x0001) {
      if (vlen != 8 || v[0] != 0 || v[1] != 1) return -1;
      uint16_t aport = le_bytes::be_get16(v + 2);
      uint32_t a = le_bytes::be_get32(v + 4);
      if (type == 0x0020) {
        aport ^= 0x2112;
        a ^= kStunCookie;
      }
      if (!stun_addr_usable(a) || aport == 0) return -1;
      if (type == 0x0020) {
        have_xor = true;
        xor_addr = a;
        xor_port = aport;
      } else {
        have_plain = true;
        plain_addr = a;
        plain_port = aport;
      }
    }
    off += 4 + padded;
  }
  if (!have_xor && !have_plain) return -1;
  *addr = have_xor ? xor_addr : plain_addr;
  if (port) *port = have_xor ? xor_port : plain_port;
  return 0;
}

int tnet_stun_parse_binding_response(const void* data, size_t len, const uint8_t txid[12], uint32_t* addr) {
  return tnet_stun_parse_binding_response_ex(data, len, txid, addr, nullptr);
}

int stun_binding_discover(const tnet_external_ipv4_config* cfg, const char* local_bind, uint32_t* addr,
                          uint16_t* port) {
  if (!addr || !port) return TNET_STUN_ERR_ARGS;
  *addr = 0;
  *port = 0;
  tnet_external_ipv4_config c;
  tnet_external_ipv4_config_init(&c);
  if (cfg) c = *cfg;
  const std::string host = c.stun_host && *c.stun_host ? std::string(c.stun_host) : std::string(tnet_stun_default_server());
  const uint16_t server_port = c.stun_port ? c.stun_port : static_cast<uint16_t>(TNET_STUN_DEFAULT_PORT);
  const int32_t timeout = c.timeout_ms > 0 ? c.timeout_ms : int32_t{TNET_STUN_DEFAULT_TIMEOUT_MS};
  const int64_t budget = timeout > TNET_STUN_MAX_BUDGET_MS ? int64_t{TNET_STUN_MAX_BUDGET_MS} : int64_t{timeout};

  sockaddr_in local{};
  tnet_os_resolve_sockaddr(nullptr, 0, &local);
  if (local_bind) {
    char bind_host[128];
    uint16_t bind_port = 0;
    if (tnet_os_parse_hostport(local_bind, bind_host, sizeof bind_host, &bind_port) != 0 || bind_port == 0)
      return TNET_STUN_ERR_ARGS;
    if (tnet_os_resolve_sockaddr(bind_host, bind_port, &local) != 0) return TNET_STUN_ERR_RESOLVE;
  }
  sockaddr_in server{};
  if (!stun_resolve_server(host.c_str(), server_port, &server)) return TNET_STUN_ERR_RESOLVE;
  uint8_t txid[12];
  if (tnet_os_random_bytes(txid, sizeof txid) != 0) return TNET_STUN_ERR_RANDOM;
  uint8_t request[TNET_STUN_REQUEST_BYTES];
  tnet_stun_build_binding_request(request, txid);

  StunSocket sock;
  sock.s = tnet_os_socket_create_dgram();
  if (sock.s < 0) return TNET_STUN_ERR_SOCKET;
  tnet_os_setsockopt_reuseaddr(sock.s, 1);
  if (tnet_os_set_nonblocking(sock.s) != 0) return TNET_STUN_ERR_SOCKET;
  if (tnet_os_bind(sock.s, &local) != 0) return TNET_STUN_ERR_BIND;

  const int64_t start = tnet_os_monotonic_ms();
  int64_t interval = 250;
  const int64_t half = budget / 2;
  bool malformed = false;
  for (;;) {
    if (tnet_os_sendto(sock.s, request, sizeof request, &server) < 0) return TNET_STUN_ERR_SOCKET;
    int64_t elapsed = tnet_os_monotonic_ms() - start;
    int64_t wait_until = start + elapsed + (interval < budget - elapsed ? interval : budget - elapsed);
    for (;;) {
      const int64_t left = wait_until - tnet_os_monotonic_ms();
      const int ready = left > 0 ? tnet_os_poll_recv(sock.s, static_cast<int>(left)) : 0;
      if (ready < 0) return TNET_STUN_ERR_SOCKET;
      if (ready == 0) break;
      uint8_t buf[2048];
      sockaddr_in from{};
      int would_block = 0;
      const int n = tnet_os_recvfrom(sock.s, buf, sizeof buf, &from, &would_block);
      if (n < 0) {
        if (would_block) break;
        return TNET_STUN_ERR_SOCKET;
      }
      if (from.sin_family != server.sin_family || from.sin_port != server.sin_port ||
          from.sin_addr.s_addr != server.sin_addr.s_addr)
        continue;  // not the server: keep waiting to the same moment
      uint32_t a = 0;
      uint16_t pt = 0;
      const int r = tnet_stun_parse_binding_response_ex(buf, static_cast<size_t>(n), txid, &a, &pt);
      if (r == 0) {
        *addr = a;
        *port = pt;
        return TNET_STUN_OK;
      }
      if (r < 0) malformed = true;
      elapsed = tnet_os_monotonic_ms() - start;
      if (elapsed >= budget) return malformed ? TNET_STUN_ERR_MALFORMED : TNET_STUN_ERR_TIMEOUT;
      wait_until = start + elapsed + (interval < budget - elapsed ? interval : budget - elapsed);
    }
    interval = interval < half ? interval * 2 : budget;
    if (tnet_os_monotonic_ms() - start >= budget) break;
  }
  return malformed ? TNET_STUN_ERR_MALFORMED : TNET_STUN_ERR_TIMEOUT;
}

int tnet_external_ipv4_discover(const tnet_external_ipv4_config* cfg, char* out, size_t cap) {
  if (!out || !cap) return -1;
  out[0] = '\0';
  uint32_t a = 0;
  uint16_t p = 0;
  const int r = stun_binding_discover(cfg, nullptr, &a, &p);
  if (r != 0) return r;
  const int n = std::snprintf(out, cap, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

int tnet_external_udp_endpoint_discover(const tnet_external_ipv4_config* cfg, const char* local_bind,
                                        char* out, size_t cap) {
  if (out && cap) out[0] = '\0';
  if (!out || !cap || !local_bind || !*local_bind) return -1;
  uint32_t a = 0;
  uint16_t p = 0;
  const int r = stun_binding_discover(cfg, local_bind, &a, &p);
  if (r != 0) return r;
  const int n = std::snprintf(out, cap, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
                              static_cast<unsigned>(p));
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}
