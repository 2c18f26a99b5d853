// Endpoint texts: the host and port parser and the port rewrite. The first
// three bytes choose the port (little-endian u16 and one bit of the third
// byte, so that 0 and values above 65535 occur) and the capacity (the rest of
// the third byte); the remaining bytes are the text, in an exact-size heap
// copy without a terminating NUL for the rewrite, so that reading or writing
// past the capacity is caught.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/os.h"

namespace {

void endpoint_check_parse(const uint8_t *data, size_t size, size_t host_cap) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> host(host_cap ? host_cap : 1, 'Z');
  uint16_t port = 0xBEEF;
  const int rc = tnet_os_parse_hostport(text.data(), host_cap ? host.data() : nullptr, host_cap, &port);
  if (rc != 0) {
    if (rc != -1 || port != 0xBEEF) std::abort();
    for (char c : host)
      if (c != 'Z') std::abort();
    return;
  }
  const char *colon = std::strrchr(text.data(), ':');
  if (!colon) std::abort();
  // The port is the decimal text after the last colon.
  char *end = nullptr;
  const unsigned long value = std::strtoul(colon + 1, &end, 10);
  if (*end || value != port || colon[1] < '0' || colon[1] > '9') std::abort();
  if (!host_cap) return;
  const size_t len = strnlen(host.data(), host_cap);
  if (len >= host_cap) std::abort();
  const size_t host_len = static_cast<size_t>(colon - text.data());
  if (host_len == 0 ? std::strcmp(host.data(), "0.0.0.0") != 0
                    : (len != host_len || std::memcmp(host.data(), text.data(), host_len) != 0))
    std::abort();
}

void endpoint_check_set_port(const uint8_t *data, size_t size, size_t cap, int port) {
  // The text fills the buffer; a NUL appears only where the input has one.
  std::vector<char> buf(cap);
  for (size_t i = 0; i < cap; ++i) buf[i] = i < size ? static_cast<char>(data[i]) : '\0';
  const std::vector<char> before = buf;
  const int rc = tnet_endpoint_set_port(cap ? buf.data() : nullptr, cap, port);
  const bool bad_args = cap < 4 || port < 1 || port > 65535 || strnlen(before.data(), cap) == cap;
  if (bad_args) {
    if (rc != -1 || buf != before) std::abort();
    return;
  }
  // Written or truncated, the result always ends within the capacity.
  if (strnlen(buf.data(), cap) >= cap) std::abort();
  if (rc != 0) return;
  uint16_t got = 0;
  char host[64];
  if (tnet_os_parse_hostport(buf.data(), host, sizeof host, &got) != 0 || got != port || !host[0]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const int port = data[0] | (data[1] << 8) | ((data[2] & 0x80) << 9);
  const size_t cap = data[2] & 0x7F;
  data += 3;
  size -= 3;
  endpoint_check_parse(data, size, cap);
  endpoint_check_parse(data, size, 64);
  endpoint_check_set_port(data, size, cap, port);
  endpoint_check_set_port(data, size, size + 1 + cap, port);
  return 0;
}
