#include "net/websocket.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.h"

namespace {

// A connected stream pair: `client` writes frames as the lobby client does,
// `server` plays the other end with raw bytes or the same reader.
struct WsPair {
  int client = -1;
  int server = -1;
  WsPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      client = fds[0];
      server = fds[1];
    }
  }
  ~WsPair() {
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }
  WsPair(const WsPair &) = delete;
  WsPair &operator=(const WsPair &) = delete;
};

int ws_pending(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

void ws_send_raw(int fd, const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

std::vector<uint8_t> ws_recv_raw(int fd, size_t n) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, out.data() + done, n - done, 0);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  out.resize(done);
  return out;
}

// A frame as a peer would send it: FIN and `op`, the length in the form its
// size needs (or the one forced), the payload masked with `key` when given.
std::vector<uint8_t> ws_frame(uint8_t first, const std::string &payload, const uint8_t *key = nullptr,
                              int force_len_form = 0) {
  std::vector<uint8_t> f{first};
  const uint8_t mask_bit = key ? 0x80 : 0x00;
  const size_t n = payload.size();
  if (force_len_form == 127 || n > 65535) {
    f.push_back(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(uint64_t(n) >> (8 * i)));
  } else if (force_len_form == 126 || n > 125) {
    f.push_back(mask_bit | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(static_cast<uint8_t>(mask_bit | n));
  }
  if (key) f.insert(f.end(), key, key + 4);
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(payload[i]) ^ (key ? key[i & 3] : 0));
  return f;
}

std::string ws_text(size_t n) {
  std::string s(n, 'x');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

// ---- writing ----

TEST(WsWrite, HeaderLengthFormsAndMaskingRoundTrip) {
  struct Case {
    size_t len;
    int mask;
  };
  const Case cases[] = {{0, 1}, {0, 0}, {1, 1}, {125, 1}, {125, 0}, {126, 1}, {126, 0}, {4000, 1}, {65535, 1},
                        {65535, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.len << " mask " << c.mask);
    WsPair p;
    const std::string text = ws_text(c.len);
    ASSERT_EQ(tnet_ws_write_text(p.client, text.c_str(), c.mask), 0);
    const size_t head = (c.len <= 125 ? 2 : 4) + (c.mask ? 4 : 0);
    ASSERT_EQ(ws_pending(p.server), static_cast<int>(head + c.len));
    const std::vector<uint8_t> wire = ws_recv_raw(p.server, head + c.len);
    ASSERT_EQ(wire.size(), head + c.len);
    EXPECT_EQ(wire[0], 0x81);
    EXPECT_EQ((wire[1] & 0x80) != 0, c.mask != 0);
    if (c.len <= 125) {
      EXPECT_EQ(wire[1] & 0x7F, static_cast<int>(c.len));
    } else {
      EXPECT_EQ(wire[1] & 0x7F, 126);
      EXPECT_EQ((size_t(wire[2]) << 8) | wire[3], c.len);
    }
    const uint8_t *key = c.mask ? wire.data() + head - 4 : nullptr;
    std::string back(c.len, '\0');
    for (size_t i = 0; i < c.len; ++i) back[i] = static_cast<char>(wire[head + i] ^ (key ? key[i & 3] : 0));
    EXPECT_EQ(back, text);

    // The library's own reader takes the frame back from the other side.
    ASSERT_EQ(tnet_ws_write_text(p.client, text.c_str(), c.mask), 0);
    std::vector<char> buf(c.len + 1, '#');
    int closed = 7;
    EXPECT_EQ(tnet_ws_read_text(p.server, buf.data(), buf.size(), &closed), static_cast<int>(c.len));
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(std::string(buf.data()), text);
  }
}

TEST(WsWrite, RefusesBeforeSendingAndDrawsAFreshKeyPerFrame) {
  WsPair p;
  const std::string too_long = ws_text(65536);
  EXPECT_EQ(tnet_ws_write_text(p.client, too_long.c_str(), 1), -1);
  EXPECT_EQ(tnet_ws_write_text(p.client, nullptr, 1), -1);
  EXPECT_EQ(ws_pending(p.server), 0);

  // The same text twice: different keys, so different bytes on the wire
  // (equal keys would come once in 2^32).
  ASSERT_EQ(tnet_ws_write_text(p.client, "same text", 1), 0);
  ASSERT_EQ(tnet_ws_write_text(p.client, "same text", 1), 0);
  const std::vector<uint8_t> a = ws_recv_raw(p.server, 15), b = ws_recv_raw(p.server, 15);
  ASSERT_EQ(a.size(), 15u);
  ASSERT_EQ(b.size(), 15u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 2, b.begin()));
}

// A non-blocking socket whose send buffer is far smaller than the frame: the
// writer waits the full buffer out instead of giving up half-way, which
// would leave the stream out of step.
TEST(WsWrite, WholeFrameLeavesANonBlockingSocketWithASmallSendBuffer) {
  WsPair p;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(p.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(tnet_os_set_nonblocking(p.client), 0);
  const std::string text = ws_text(65535);
  std::string got;
  int got_rc = 0;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    int rc = 0;
    // The server side blocks: no byte is missed, and it waits for the frame.
    while ((rc = tnet_ws_read_text(p.server, buf.data(), buf.size(), nullptr)) == 0) {
    }
    got_rc = rc;
    if (rc > 0) got.assign(buf.data(), static_cast<size_t>(rc));
  });
  EXPECT_EQ(tnet_ws_write_text(p.client, text.c_str(), 1), 0);
  reader.join();
  EXPECT_EQ(got_rc, 65535);
  EXPECT_EQ(got, text);
}

TEST(WsWrite, ClosedPeerFailsWithoutASignal) {
  WsPair p;
  ::close(p.server);
  p.server = -1;
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_EQ(tnet_ws_write_text(p.client, "hello", 1), -1);
}

// ---- reading ----

TEST(WsRead, FrameTableOfAcceptedAndRefusedFrames) {
  const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  struct Case {
    const char *name;
    std::vector<uint8_t> wire;
    size_t cap;
    int rc;
    int closed;
    std::string text;
  };
  const std::string hello = "Hello";
  const Case cases[] = {
      {"unmasked text", ws_frame(0x81, hello), 64, 5, 0, hello},
      {"masked text (RFC 6455 5.7)", ws_frame(0x81, hello, key), 64, 5, 0, hello},
      {"empty text", ws_frame(0x81, ""), 4, 0, 0, ""},
      {"16-bit length", ws_frame(0x81, ws_text(300)), 512, 300, 0, ws_text(300)},
      {"short text in the 16-bit form", ws_frame(0x81, "abc", nullptr, 126), 16, 3, 0, "abc"},
      {"one byte below the capacity", ws_frame(0x81, ws_text(63)), 64, 63, 0, ws_text(63)},
      {"exactly the capacity", ws_frame(0x81, ws_text(64)), 64, -1, 0, ""},
      {"64-bit length", ws_frame(0x81, "abc", nullptr, 127), 64, -1, 0, ""},
      {"binary", ws_frame(0x82, "abc"), 64, -1, 0, ""},
      {"continuation", ws_frame(0x80, "abc"), 64, -1, 0, ""},
      {"continuation without FIN", ws_frame(0x00, "abc"), 64, -1, 0, ""},
      {"pong", ws_frame(0x8A, "abc"), 64, -1, 0, ""},
      {"reserved opcode", ws_frame(0x83, "abc"), 64, -1, 0, ""},
      {"close", ws_frame(0x88, std::string("\x03\xE8", 2)), 64, -1, 1, ""},
      {"text without FIN (not examined)", ws_frame(0x01, "abc"), 64, 3, 0, "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WsPair p;
    ws_send_raw(p.server, c.wire);
    std::vector<char> buf(c.cap + 8, '#');
    int closed = 7;
    const int rc = tnet_ws_read_text(p.client, buf.data(), c.cap, &closed);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(closed, c.closed);
    if (rc >= 0) {
      EXPECT_EQ(buf[static_cast<size_t>(rc)], '\0');
      EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(rc)), c.text);
    }
  }
}

TEST(WsRead, NothingWaitingPeerClosedAndBadBuffers) {
  WsPair p;
  ASSERT_EQ(tnet_os_set_nonblocking(p.client), 0);
  char buf[32];
  int closed = 7;
  EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, &closed), 0);
  EXPECT_EQ(closed, 0);
  // A refused buffer consumes nothing: the frame is still there afterwards.
  ws_send_raw(p.server, ws_frame(0x81, "ok"));
  EXPECT_EQ(tnet_ws_read_text(p.client, nullptr, sizeof buf, &closed), -1);
  EXPECT_EQ(tnet_ws_read_text(p.client, buf, 0, &closed), -1);
  EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, &closed), 2);
  EXPECT_STREQ(buf, "ok");
  ::shutdown(p.server, SHUT_WR);
  EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, &closed), -1);
  EXPECT_EQ(closed, 1);
}

TEST(WsRead, FrameCutShortByThePeerFails) {
  WsPair p;
  std::vector<uint8_t> wire = ws_frame(0x81, ws_text(200));
  wire.resize(wire.size() - 10);
  ws_send_raw(p.server, wire);
  ::shutdown(p.server, SHUT_WR);
  std::vector<char> buf(256);
  int closed = 0;
  EXPECT_EQ(tnet_ws_read_text(p.client, buf.data(), buf.size(), &closed), -1);
  EXPECT_EQ(closed, 1);
}

TEST(WsRead, PingWithPayloadIsSkippedAndTheTextBehindItIsRead) {
  const uint8_t key[4] = {1, 2, 3, 4};
  for (const uint8_t *k : {static_cast<const uint8_t *>(nullptr), key}) {
    SCOPED_TRACE(k ? "masked ping" : "unmasked ping");
    WsPair p;
    std::vector<uint8_t> wire = ws_frame(0x89, "ping", k);
    const std::vector<uint8_t> text = ws_frame(0x81, "after the ping");
    wire.insert(wire.end(), text.begin(), text.end());
    ws_send_raw(p.server, wire);
    char buf[64];
    int closed = 7;
    EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, &closed), 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, &closed), 14);
    EXPECT_STREQ(buf, "after the ping");
    EXPECT_EQ(ws_pending(p.server), 0);  // no pong went back
  }
  WsPair p;
  ws_send_raw(p.server, ws_frame(0x89, ws_text(126)));  // too long for a control frame
  char buf[256];
  EXPECT_EQ(tnet_ws_read_text(p.client, buf, sizeof buf, nullptr), -1);
}

// The frame arrives one byte at a time on a non-blocking socket, each byte
// only after the reader took the one before: the reader answers "nothing
// waiting" until the first byte, then waits for the rest of the frame.
TEST(WsRead, FrameFedByteByByteToANonBlockingSocket) {
  WsPair p;
  ASSERT_EQ(tnet_os_set_nonblocking(p.client), 0);
  const uint8_t key[4] = {0xA5, 0x5A, 0x00, 0xFF};
  const std::string text = ws_text(300);
  const std::vector<uint8_t> wire = ws_frame(0x81, text, key);
  std::thread feeder([&] {
    for (uint8_t b : wire) {
      while (ws_pending(p.client) != 0) sched_yield();
      ASSERT_EQ(::send(p.server, &b, 1, MSG_NOSIGNAL), 1);
    }
  });
  std::vector<char> buf(512);
  int rc = 0;
  while ((rc = tnet_ws_read_text(p.client, buf.data(), buf.size(), nullptr)) == 0) {
  }
  feeder.join();
  EXPECT_EQ(rc, 300);
  EXPECT_EQ(std::string(buf.data()), text);
  EXPECT_EQ(ws_pending(p.client), 0);
}

// ---- handshake key and SHA-1 ----

TEST(WsAcceptKey, Rfc6455ExampleAndLimits) {
  char out[TNET_WS_ACCEPT_KEY_SIZE];
  ASSERT_EQ(tnet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(tnet_ws_accept_key(nullptr, out), -1);
  EXPECT_EQ(tnet_ws_accept_key("x", nullptr), -1);
  // Key and the 36-character GUID must stay below 128 bytes.
  EXPECT_EQ(tnet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
  EXPECT_EQ(std::strlen(out), 28u);
  char kept[TNET_WS_ACCEPT_KEY_SIZE];
  std::memcpy(kept, out, sizeof kept);
  EXPECT_EQ(tnet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
  EXPECT_STREQ(out, kept);
}

TEST(WsSha1, MatchesOpenSslAcrossBlockEdgesOnBothRoads) {
  std::string data(200, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  for (int instructions : {1, 0}) {
    psx_sha1_allow_instructions(instructions);
    for (size_t n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 200}) {
      SCOPED_TRACE(testing::Message() << "length " << n << " instructions " << instructions);
      uint8_t ours[20], want[20];
      tnet_sha1(data.data(), n, ours);
      SHA1(reinterpret_cast<const unsigned char *>(data.data()), n, want);
      EXPECT_EQ(std::memcmp(ours, want, 20), 0);
    }
  }
  psx_sha1_allow_instructions(1);
  // FIPS 180-4's "abc": one block through the compression function alone.
  uint8_t block[64] = {'a', 'b', 'c', 0x80};
  block[63] = 24;
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  sha1_process(h, block);
  const uint32_t want[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h[i], want[i]) << i;
}

}  // namespace
