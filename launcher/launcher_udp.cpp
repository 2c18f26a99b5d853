#include "launcher/launcher_udp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/os.h"

extern "C" {

// The bind test is the network library's; the launcher keeps its own names
// and its default port.
int launcher_udp_port_available(int port) { return tnet_udp_port_available(port); }

int launcher_udp_find_free_port(int start, int count) {
  if (start < 1 || start > 65535) start = LAUNCHER_NETPLAY_DEFAULT_PORT;
  return tnet_udp_find_free_port(start, count);
}

int launcher_udp_prepare_guest_bind(char *buf, size_t size) {
  if (!buf || size < 16) return -1;
  const int port = tnet_udp_find_free_port(LAUNCHER_NETPLAY_DEFAULT_PORT + 1, 32);
  if (port < 0) return -1;
  const int n = std::snprintf(buf, size, "0.0.0.0:%d", port);
  return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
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
