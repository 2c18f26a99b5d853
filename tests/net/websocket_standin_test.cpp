// Our WebSocket frames against an implementation that is not ours: the
// stand-in lobby server's echo endpoint (Boost.Beast) accepts our masked text
// frames up to 65,535 bytes and its unmasked answers read back equal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/websocket.h"
#include "support/lobby_standin_run.h"
#include "support/temp_path.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::LobbyStandin;

class WebSocketStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = kelvantor::test::temp_path("kv_ws_standin_XXXXXX");
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    server_ = std::make_unique<LobbyStandin>(KELVANTOR_LOBBY_STANDIN, dir_);
    ASSERT_TRUE(server_->started());
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    server_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Connects to the echo endpoint and completes the opening handshake; the
  // server's accept key must be the one tnet_ws_accept_key computes.
  void open_echo() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd_, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server_->port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    const char *key = "dGhlIHNhbXBsZSBub25jZQ==";
    const std::string request = "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: " +
                                std::string(key) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::send(fd_, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Byte by byte up to the blank line, so no frame byte is taken with it.
    std::string head;
    char c = 0;
    while (head.size() < 4096 && head.find("\r\n\r\n") == std::string::npos) {
      ASSERT_EQ(::recv(fd_, &c, 1, 0), 1) << head;
      head += c;
    }
    ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
    char accept[TNET_WS_ACCEPT_KEY_SIZE];
    ASSERT_EQ(tnet_ws_accept_key(key, accept), 0);
    EXPECT_NE(head.find(std::string("Sec-WebSocket-Accept: ") + accept), std::string::npos) << head;
  }

  fs::path dir_;
  std::unique_ptr<LobbyStandin> server_;
  int fd_ = -1;
};

TEST_F(WebSocketStandin, MaskedFramesOfEveryLengthFormComeBackEqual) {
  ASSERT_NO_FATAL_FAILURE(open_echo());
  // Each length form and its edges: 7-bit, the first and last 16-bit sizes.
  const std::vector<size_t> sizes = {0, 1, 125, 126, 127, 4096, 65534, 65535};
  std::vector<char> buf(TNET_WS_TEXT_MAX + 1);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    std::string text(n, 'x');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    ASSERT_EQ(tnet_ws_write_text(fd_, text.c_str(), 1), 0);
    int closed = 0;
    int got = 0;
    // A blocking socket: the read returns the whole echoed frame.
    got = tnet_ws_read_text(fd_, buf.data(), buf.size(), &closed);
    ASSERT_EQ(got, static_cast<int>(n));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(got)), text);
  }
  // The server saw text frames of the sizes sent, in order.
  std::vector<size_t> seen;
  for (const auto &line : server_->transcript()) {
    if (line.contains("ws")) {
      EXPECT_TRUE(line["ws"]["text"].get<bool>());
      seen.push_back(line["ws"]["bytes"].get<size_t>());
    }
  }
  EXPECT_EQ(seen, sizes);
}

TEST_F(WebSocketStandin, ATextTooLongForTheFrameIsNotSentAndTheConnectionStaysUsable) {
  ASSERT_NO_FATAL_FAILURE(open_echo());
  const std::string too_long(TNET_WS_TEXT_MAX + 1, 'y');
  EXPECT_EQ(tnet_ws_write_text(fd_, too_long.c_str(), 1), -1);
  ASSERT_EQ(tnet_ws_write_text(fd_, "after", 1), 0);
  char buf[64];
  int closed = 0;
  ASSERT_EQ(tnet_ws_read_text(fd_, buf, sizeof buf, &closed), 5);
  EXPECT_STREQ(buf, "after");
}

}  // namespace
