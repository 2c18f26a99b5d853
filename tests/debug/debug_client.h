// A loopback client for the debug server tests: one connection, one request,
// the whole reply read until the server closes, every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvantor::debugtest {

// Connects to 127.0.0.1:port; -1 on failure. A `receive_buffer` above 0
// shrinks the socket's receive buffer first, so that a client that does not
// read soon fills the window and the server's sends stop.
inline int debug_connect(int port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or `timeout_ms` pass; "<timeout>" is appended
// when the time ran out.
inline std::string debug_read_all(int fd, int timeout_ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return out + "<timeout>";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Sends `bytes` as they are (the caller adds the newline) and answers the
// whole reply.
inline std::string debug_send(int port, const std::string &bytes, int timeout_ms = 20000) {
  const int fd = debug_connect(port);
  if (fd < 0) return "<connect failed>";
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string reply = debug_read_all(fd, timeout_ms);
  ::close(fd);
  return reply;
}

// Holds a listening loopback socket on a free port; answers the port (the
// socket goes into *fd), or -1.
inline int occupy_free_port(int *fd) {
  *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(*fd, 1) != 0 ||
      ::getsockname(*fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return -1;
  return ntohs(addr.sin_port);
}

// Lines the I/O thread answers (or drops) by itself, with the reply each
// gets.
struct DebugRawLine {
  const char *what;
  std::string bytes;
  std::string reply;
};
inline std::vector<DebugRawLine> io_thread_lines() {
  const std::string not_object = "{\"id\":0,\"ok\":false,\"error\":\"request is not a JSON object\"}\n";
  return {
      {"non-JSON text", "hello world\n", not_object},
      {"JSON array", "[1,2,3]\n", not_object},
      {"binary bytes", std::string("\x00\x01\xfe\xff{", 5) + "\n", not_object},
      {"only CR", "\r\n", ""},
      {"empty line", "\n", ""},
      {"too long", std::string(9000, 'a') + "\n", "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n"},
  };
}

}  // namespace kelvantor::debugtest
