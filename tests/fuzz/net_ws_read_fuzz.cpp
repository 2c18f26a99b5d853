// WebSocket frames as a server sends them. The first two bytes choose the
// reader's buffer capacity (1..65536, an exact-size heap block so that a
// write past it is caught); the rest goes down a socket pair whose far end is
// then shut, and frames are read until the reader fails. Every answer stays
// below the capacity with its NUL in place. The same bytes, as text, are a
// client key for the accept key.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 256 * 1024) return 0;
  const size_t cap = ((size_t(data[0]) << 8) | data[1]) + 1;
  data += 2;
  size -= 2;

  std::string key(reinterpret_cast<const char *>(data), size);
  char accept[TNET_WS_ACCEPT_KEY_SIZE];
  const int krc = tnet_ws_accept_key(key.c_str(), accept);
  if (krc == 0 && std::strlen(accept) != 28) std::abort();
  if (krc != 0 && krc != -1) std::abort();

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int big = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  std::vector<char> buf(cap);
  // Every answer of 0 consumed at least the two header bytes of a ping.
  for (size_t round = 0; round <= size / 2 + 1; ++round) {
    int closed = 7;
    const int rc = tnet_ws_read_text(fds[0], buf.data(), cap, &closed);
    if (closed != 0 && closed != 1) std::abort();
    if (rc < 0) break;
    if (static_cast<size_t>(rc) >= cap) std::abort();
    if (rc > 0 && buf[static_cast<size_t>(rc)] != '\0') std::abort();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
