// A scripted lobby server inside a test: a loopback TCP listener that
// accepts the lobby client's connection, reads its upgrade request, answers
// with whatever bytes the test writes, builds server frames and reads the
// client's masked text frames. Waits are bounded; they end as soon as their
// condition holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "lobby/psx_lobby_client.h"
#include "net/websocket.h"

namespace lobby_test {

constexpr int kWaitLimitMs = 5000;  // a safety bound only; waits end on their condition

// Pumps the client until `done` holds (false when the bound ran out).
inline bool pump_until(const std::function<bool()> &done, int limit_ms = kWaitLimitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (std::chrono::steady_clock::now() < end) {
    psx_lobby_pump();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// One server frame: FIN set, the opcode, unmasked unless asked, with the
// 7-bit, 16-bit or (when `force64`) 64-bit length form.
inline std::string server_frame(uint8_t opcode, const std::string &payload, bool masked = false,
                                bool force64 = false) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const uint8_t mask_bit = masked ? 0x80 : 0;
  const size_t n = payload.size();
  if (force64) {
    f += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<uint64_t>(n) >> (8 * i)) & 0xFF);
  } else if (n < 126) {
    f += static_cast<char>(mask_bit | n);
  } else {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>((n >> 8) & 0xFF);
    f += static_cast<char>(n & 0xFF);
  }
  std::string body = payload;
  if (masked) {
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(body[i] ^ key[i & 3]);
  }
  return f + body;
}

inline std::string text_frame(const std::string &text) { return server_frame(0x1, text); }

class WsPeer {
 public:
  WsPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listen_, 8) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~WsPeer() {
    drop();
    if (listen_ >= 0) ::close(listen_);
  }
  WsPeer(const WsPeer &) = delete;
  WsPeer &operator=(const WsPeer &) = delete;

  int port() const { return port_; }
  std::string url(const std::string &path = "/lobby") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Accepts the client (pumping it meanwhile), reads its request head and
  // pumps until the client holds the connection.
  bool accept_client() {
    drop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitLimitMs);
    while (std::chrono::steady_clock::now() < end && conn_ < 0) {
      psx_lobby_pump();
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 1) == 1) conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (conn_ < 0) return false;
    head_.clear();
    while (head_.find("\r\n\r\n") == std::string::npos) {
      char c[512];
      if (!readable(kWaitLimitMs)) return false;
      const ssize_t r = ::recv(conn_, c, sizeof c, 0);
      if (r <= 0) return false;
      head_.append(c, static_cast<size_t>(r));
    }
    // The request left once the worker finished; the pump collects it.
    return pump_until([] { return psx_lobby_connected() == 1; });
  }
  const std::string &request_head() const { return head_; }
  // The value of a request header (empty when absent).
  std::string request_header(const std::string &name) const {
    const size_t at = head_.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const size_t from = at + 4 + name.size();
    return head_.substr(from, head_.find("\r\n", from) - from);
  }
  // The accept key that answers the client's key.
  std::string accept_key() const {
    char out[TNET_WS_ACCEPT_KEY_SIZE] = {};
    tnet_ws_accept_key(request_header("Sec-WebSocket-Key").c_str(), out);
    return out;
  }
  std::string good_response() const {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           accept_key() + "\r\n\r\n";
  }

  // Accepts, answers the upgrade and pumps until the client is open.
  bool open_client() {
    return accept_client() && send(good_response()) && pump_until([] { return psx_lobby_ws_open() == 1; });
  }

  bool send(const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t w = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // The next text frame from the client, unmasked; "" with `ok` false when
  // none arrives, the frame is not a masked text frame or the peer closed.
  std::string read_text(bool *ok = nullptr, int limit_ms = kWaitLimitMs) {
    if (ok) *ok = false;
    uint8_t h[2];
    if (!read_exact(h, 2, limit_ms)) return "";
    size_t n = h[1] & 0x7F;
    if (n == 127) return "";
    if (n == 126) {
      uint8_t l[2];
      if (!read_exact(l, 2, limit_ms)) return "";
      n = (static_cast<size_t>(l[0]) << 8) | l[1];
    }
    if (!(h[1] & 0x80) || (h[0] & 0x0F) != 0x1) return "";
    uint8_t key[4];
    if (!read_exact(key, 4, limit_ms)) return "";
    std::string text(n, '\0');
    if (n && !read_exact(reinterpret_cast<uint8_t *>(text.data()), n, limit_ms)) return "";
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(text[i] ^ key[i & 3]);
    if (ok) *ok = true;
    return text;
  }

  // Whether a byte from the client waits (after the client was pumped).
  bool client_sent_something() {
    psx_lobby_pump();
    return readable(0);
  }

  // Closes the server's side with a reset (the client's next write fails).
  void reset_connection() {
    if (conn_ < 0) return;
    linger l{1, 0};
    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    drop();
  }
  void drop() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  bool readable(int ms) {
    pollfd p{conn_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  bool read_exact(uint8_t *p, size_t n, int limit_ms) {
    size_t got = 0;
    while (got < n) {
      if (!readable(limit_ms)) return false;
      const ssize_t r = ::recv(conn_, p + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::string head_;
};

}  // namespace lobby_test
