#include "launcher/launcher_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int launcher_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count) {
  if (start < 1 || start > 65535) start = LAUNCHER_NETPLAY_DEFAULT_PORT;
  if (count <= 0) count = 32;
  for (int i = 0; i < count && start + i <= 65535; ++i)
    if (launcher_udp_port_available(start + i)) return start + i;
  return -1;
}

int launcher_udp_prepare_guest_bind(char *buf, size_t size) {
  if (!buf || size < 16) return -1;
  for (int port = 7778; port <= 7809; ++port) {
    if (!launcher_udp_port_available(port)) continue;
    const int n = std::snprintf(buf, size, "0.0.0.0:%d", port);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
  }
  return -1;
}

int launcher_endpoint_port(const char *text) {
  if (!text || !*text) return LAUNCHER_NETPLAY_DEFAULT_PORT;
  const char *colon = std::strrchr(text, ':');
  if (!colon) return LAUNCHER_NETPLAY_DEFAULT_PORT;
  // Decimal digits from the start of the port text; anything after them is
  // ignored. A long run of digits saturates instead of overflowing.
  const char *p = colon + 1;
  bool negative = false;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  bool any = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    any = true;
    if (value <= 100000) value = value * 10 + (*p - '0');
  }
  if (!any || negative || value < 1 || value > 65535) return LAUNCHER_NETPLAY_DEFAULT_PORT;
  return static_cast<int>(value);
}

int launcher_endpoint_set_port(char *buf, size_t size, int port) {
  if (!buf || size < 4 || port < 1 || port > 65535) return -1;
  char address[64];
  const size_t len = strnlen(buf, size);
  const char *colon = nullptr;
  for (size_t i = 0; i < len; ++i)
    if (buf[i] == ':') colon = buf + i;
  size_t alen = colon ? static_cast<size_t>(colon - buf) : len;
  if (alen > sizeof address - 1) alen = sizeof address - 1;
  std::memcpy(address, buf, alen);
  address[alen] = '\0';
  if (!address[0]) std::strcpy(address, "0.0.0.0");
  char out[80];
  const int n = std::snprintf(out, sizeof out, "%s:%d", address, port);
  if (n < 0 || static_cast<size_t>(n) >= size) return -1;
  std::memcpy(buf, out, static_cast<size_t>(n) + 1);
  return 0;
}

}  // extern "C"
