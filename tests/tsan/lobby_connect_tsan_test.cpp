// The lobby connect worker under ThreadSanitizer: results are collected
// while workers run, superseded workers are cancelled mid-flight, and only
// a current worker's socket is ever handed out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "lobby/psx_lobby_connect_worker.h"

namespace {

class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 64) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  // The request head of the next connection (empty when none comes).
  std::string next_request() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return "";
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string head;
    while (c >= 0 && head.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 5000) != 1) break;
      char buf[256];
      const ssize_t r = ::recv(c, buf, sizeof buf, 0);
      if (r <= 0) break;
      head.append(buf, static_cast<size_t>(r));
    }
    if (c >= 0) ::close(c);
    return head;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Polls until the worker's result is collected (bounded).
int collect(LobbyConnectResult *r) {
  for (int i = 0; i < 5000; ++i) {
    if (lobby_finish_connect_worker(r)) return 1;
    if (!lobby_connect_worker_busy()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

TEST(LobbyConnectWorkerTsan, CollectsWhileTheWorkerRunsAndHandsOutOnlyCurrentSockets) {
  Listener server;
  ASSERT_GT(server.port(), 0);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // A superseded worker: cancelled at once, its result (if any) closed.
    ASSERT_EQ(lobby_connect_worker_start("127.0.0.1", server.port(), "/old"), 0);
    lobby_connect_worker_cancel();
    EXPECT_EQ(lobby_connect_worker_connecting(), 0);
    if (round % 2) {
      lobby_connect_worker_retire();
      EXPECT_EQ(lobby_connect_worker_busy(), 0);
    }
    // A current worker (even rounds: started over the cancelled one, which
    // the start retires), polled while it runs.
    ASSERT_EQ(lobby_connect_worker_start("127.0.0.1", server.port(), "/lobby"), 0);
    EXPECT_EQ(lobby_connect_worker_connecting(), 1);
    LobbyConnectResult r{};
    ASSERT_EQ(collect(&r), 1);
    EXPECT_EQ(r.rc, 0);
    EXPECT_GE(r.fd, 0);
    EXPECT_EQ(std::string(r.key).size(), 24u);
    EXPECT_EQ(lobby_connect_worker_busy(), 0);
    // The listener holds the old worker's connection (when it got that far)
    // and then the current one, whose request names its path and key.
    std::string head = server.next_request();
    if (head.rfind("GET /old ", 0) == 0 || head.empty()) head = server.next_request();
    EXPECT_EQ(head.rfind("GET /lobby HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find(std::string("Sec-WebSocket-Key: ") + r.key + "\r\n"), std::string::npos);
    ::close(r.fd);
  }
}

TEST(LobbyConnectWorkerTsan, UnreachablePortEndsWithoutASocket) {
  // Nothing listens on port 1 of the loopback address: refused at once.
  ASSERT_EQ(lobby_connect_worker_start("127.0.0.1", 1, "/"), 0);
  LobbyConnectResult r{};
  r.fd = -7;
  EXPECT_EQ(collect(&r), 0);
  EXPECT_EQ(r.fd, -7) << "a failed worker hands nothing out";
  EXPECT_EQ(lobby_connect_worker_busy(), 0);
}

}  // namespace
