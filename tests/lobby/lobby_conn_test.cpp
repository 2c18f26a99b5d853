// The lobby connection against a scripted server on loopback: the URL, the
// connect worker, the upgrade and its checks, the frame reader, the
// outgoing queue, disconnects and the identity that survives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lobby/psx_lobby_bridge.h"
#include "lobby/psx_lobby_wire.h"
#include "support/saved_env.h"
#include "tests/lobby/lobby_ws_peer.h"

namespace {

using lobby_test::pump_until;
using lobby_test::server_frame;
using lobby_test::text_frame;
using lobby_test::WsPeer;

std::vector<std::string> g_conn_texts;  // what the frame reader dispatched
void conn_record_text(const char *text) { g_conn_texts.emplace_back(text); }

class LobbyConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_lobby_disconnect();
    g_conn_texts.clear();
    lobby_set_text_sink_for_test(conn_record_text);
  }
  void TearDown() override {
    psx_lobby_disconnect();
    lobby_set_text_sink_for_test(nullptr);
    psx_lobby_set_display_name("");
    psx_lobby_set_game_identity(nullptr, nullptr);
  }
  // Connects to the peer and opens the WebSocket.
  void open(WsPeer &peer) {
    ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
    ASSERT_TRUE(peer.open_client());
  }
  bool closed() { return psx_lobby_connected() == 0 && psx_lobby_ws_open() == 0 && psx_lobby_connecting() == 0; }
};

TEST(LobbyUrl, SplitsSchemeHostPortAndPath) {
  struct Row {
    const char *url;
    int rc;
    const char *host;
    int port;
    const char *path;
  };
  const std::string long_host(200, 'h');
  const std::string long_url = "ws://" + long_host + ":77/p";
  const Row rows[] = {
      {"ws://10.0.0.5:9000/lobby", 0, "10.0.0.5", 9000, "/lobby"},
      {"ws://127.0.0.1:8765", 0, "127.0.0.1", 8765, "/"},
      {"ws://lobby.test/a/b?c=d", 0, "lobby.test", 8765, "/a/b?c=d"},
      {"lobby.test:12/x", 0, "lobby.test", 12, "/x"},
      {"ws://[::1]:9000/", 0, "[::1]:9000", 8765, "/"},
      {"wss://10.0.0.5:9000/lobby", -1, "", 0, ""},
      {nullptr, -1, "", 0, ""},
      {long_url.c_str(), 0, nullptr, 8765, "/p"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.url ? r.url : "(null)");
    char host[128] = "";
    char path[128] = "";
    int port = 0;
    ASSERT_EQ(lobby_split_ws_url(r.url, host, sizeof host, &port, path, sizeof path), r.rc);
    if (r.rc != 0) continue;
    // A host part is cut to 191 bytes (here before its port) and the host to 127.
    EXPECT_EQ(std::string(host), r.host ? std::string(r.host) : long_host.substr(0, 127));
    EXPECT_EQ(port, r.port);
    EXPECT_STREQ(path, r.path);
  }
}

TEST(LobbyUrl, DefaultIsTheEnvironmentOrTheBuiltInLoopbackEndpoint) {
  kelvantor::test::SavedEnv saved("PSX_NET_LOBBY_URL");
  unsetenv("PSX_NET_LOBBY_URL");
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:8765/");
  setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:8765/");
  setenv("PSX_NET_LOBBY_URL", "ws://10.0.0.5:9000/lobby", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://10.0.0.5:9000/lobby");
}

TEST_F(LobbyConnTest, NullUrlConnectsWhereTheEnvironmentSaysAndRequestsItsPath) {
  WsPeer peer;
  kelvantor::test::SavedEnv saved("PSX_NET_LOBBY_URL");
  setenv("PSX_NET_LOBBY_URL", peer.url("/lobby").c_str(), 1);
  ASSERT_EQ(psx_lobby_connect(nullptr), 0);
  ASSERT_TRUE(peer.accept_client());
  const std::string head = peer.request_head();
  EXPECT_EQ(head.rfind("GET /lobby HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_EQ(peer.request_header("Host"), "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(peer.request_header("Upgrade"), "websocket");
  EXPECT_EQ(peer.request_header("Sec-WebSocket-Version"), "13");
  const std::string key = peer.request_header("Sec-WebSocket-Key");
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  EXPECT_EQ(psx_lobby_connected(), 1);
  EXPECT_EQ(psx_lobby_ws_open(), 0);

  // Another connection draws another key.
  psx_lobby_disconnect();
  ASSERT_EQ(psx_lobby_connect(peer.url("").c_str()), 0);
  ASSERT_TRUE(peer.accept_client());
  EXPECT_EQ(peer.request_head().rfind("GET / HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(peer.request_header("Sec-WebSocket-Key"), key);
}

TEST_F(LobbyConnTest, RefusedAndUnreachableUrlsLeaveTheClientClosed) {
  EXPECT_EQ(psx_lobby_connect("wss://127.0.0.1:8765/"), -1);
  EXPECT_EQ(psx_lobby_connecting(), 0);
  EXPECT_EQ(psx_lobby_connected(), 0);
  // An IPv6 literal is taken whole as a name, which does not resolve (IPv4
  // only); a port nobody listens on is unreachable.
  for (const char *url : {"ws://[::1]:9000/", "ws://127.0.0.1:1/"}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(psx_lobby_connect(url), 0);
    EXPECT_TRUE(pump_until([] { return psx_lobby_connecting() == 0; }));
    EXPECT_EQ(psx_lobby_connected(), 0);
  }
}

TEST_F(LobbyConnTest, ConnectWhileConnectedKeepsTheConnection) {
  WsPeer peer;
  open(peer);
  const int fd = g_lc.fd;
  EXPECT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
  EXPECT_EQ(psx_lobby_connect("ws://127.0.0.1:1/"), 0);
  EXPECT_EQ(g_lc.fd, fd);
  EXPECT_EQ(psx_lobby_ws_open(), 1);
  EXPECT_EQ(psx_lobby_connecting(), 0);
}

// Each bad answer to the upgrade disconnects; the identity stays and the
// next connection opens.
TEST_F(LobbyConnTest, UpgradeCountsOnlyOnHttp11With101AndTheRightAcceptKey) {
  struct Row {
    const char *name;
    std::function<std::string(const WsPeer &)> response;
  };
  const Row rows[] = {
      {"wrong accept key",
       [](const WsPeer &) {
         return std::string("HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: "
                            "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
       }},
      {"no accept key", [](const WsPeer &) { return std::string("HTTP/1.1 101 Switching Protocols\r\n\r\n"); }},
      {"403 head containing 101",
       [](const WsPeer &p) {
         return "HTTP/1.1 403 Forbidden\r\nX-Reason: 101 rooms\r\nSec-WebSocket-Accept: " + p.accept_key() +
                "\r\n\r\n";
       }},
      {"HTTP/1.0 101",
       [](const WsPeer &p) { return "HTTP/1.0 101 Switching\r\nSec-WebSocket-Accept: " + p.accept_key() + "\r\n\r\n"; }},
      {"status 1010", [](const WsPeer &p) { return "HTTP/1.1 1010 X\r\nSec-WebSocket-Accept: " + p.accept_key() + "\r\n\r\n"; }},
      {"head of 4096 bytes without its blank line",
       [](const WsPeer &) { return "HTTP/1.1 101 OK\r\nX-Pad: " + std::string(4100, 'p'); }},
  };
  WsPeer peer;
  psx_lobby_set_display_name("Keeper");
  psx_lobby_set_game_identity("TESTGAME", "1.0");
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    g_conn_texts.clear();
    ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
    ASSERT_TRUE(peer.accept_client());
    ASSERT_TRUE(peer.send(r.response(peer) + text_frame("{\"op\":\"welcome\"}")));
    EXPECT_TRUE(pump_until([this] { return closed(); }));
    EXPECT_TRUE(g_conn_texts.empty());
    EXPECT_STREQ(psx_lobby_display_name(), "Keeper");
    EXPECT_STREQ(psx_lobby_game_version(), "1.0");
    // The next connection works.
    ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
    ASSERT_TRUE(peer.open_client());
    psx_lobby_disconnect();
  }
}

TEST_F(LobbyConnTest, UpgradeSplitOverReceivesDispatchesTheFramesOfItsLastSegment) {
  WsPeer peer;
  ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
  ASSERT_TRUE(peer.accept_client());
  const std::string response = peer.good_response();
  const std::string frames = text_frame("{\"op\":\"a\"}") + text_frame("{\"op\":\"b\"}");
  ASSERT_TRUE(peer.send(response.substr(0, 10)));
  ASSERT_TRUE(pump_until([] { return g_lc.handshake_len == 10; }));
  ASSERT_TRUE(peer.send(response.substr(10, response.size() - 12)));
  ASSERT_TRUE(pump_until([&] { return g_lc.handshake_len == response.size() - 2; }));
  EXPECT_EQ(psx_lobby_ws_open(), 0);
  // The blank line's last two bytes and two frames in one segment.
  ASSERT_TRUE(peer.send(response.substr(response.size() - 2) + frames));
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() == 1; }));
  EXPECT_EQ(g_conn_texts, (std::vector<std::string>{"{\"op\":\"a\"}", "{\"op\":\"b\"}"}));
}

// Frames after the upgrade: what reaches the handler and whether the
// connection stays. A trailing text proves the stream is still in step.
TEST_F(LobbyConnTest, FrameReaderTable) {
  const std::string at_limit = "\"" + std::string(17804, 'x') + "\"";  // 17806 bytes
  const std::string over_limit = at_limit + " ";                        // 17807 bytes
  const std::string tail = text_frame("tail");
  struct Row {
    const char *name;
    std::string bytes;
    std::vector<std::string> texts;
    bool stays_open;
  };
  const Row rows[] = {
      {"short text", text_frame("{}") + tail, {"{}", "tail"}, true},
      {"text of 17806 bytes", text_frame(at_limit) + tail, {at_limit, "tail"}, true},
      {"text of 17807 bytes is consumed unread", text_frame(over_limit) + tail, {"tail"}, true},
      {"ping consumed", server_frame(0x9, "hi") + tail, {"tail"}, true},
      {"pong, binary and continuation ignored",
       server_frame(0xA, "") + server_frame(0x2, "bin") + server_frame(0x0, "c") + tail, {"tail"}, true},
      {"close disconnects", server_frame(0x8, "") + tail, {}, false},
      {"masked server frame disconnects", server_frame(0x1, "{}", true) + tail, {}, false},
      {"64-bit length disconnects", server_frame(0x1, "{}", false, true) + tail, {}, false},
      {"16-bit length beyond the buffer disconnects", server_frame(0x1, std::string(17820, 'y')) + tail, {}, false},
      {"text before a close is dispatched", text_frame("first") + server_frame(0x8, ""), {"first"}, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    WsPeer peer;
    open(peer);
    g_conn_texts.clear();
    ASSERT_TRUE(peer.send(r.bytes));
    if (r.stays_open) {
      EXPECT_TRUE(pump_until([&] { return g_conn_texts.size() >= r.texts.size(); }));
      EXPECT_EQ(psx_lobby_ws_open(), 1);
      EXPECT_FALSE(peer.client_sent_something()) << "no pong or other answer is sent";
    } else {
      EXPECT_TRUE(pump_until([this] { return closed(); }));
    }
    ASSERT_EQ(g_conn_texts.size(), r.texts.size());
    for (size_t i = 0; i < r.texts.size(); ++i) EXPECT_TRUE(g_conn_texts[i] == r.texts[i]) << "text " << i;
    psx_lobby_disconnect();
  }
}

TEST_F(LobbyConnTest, AFrameArrivingByteByByteIsDispatchedOnceComplete) {
  WsPeer peer;
  open(peer);
  const std::string frame = text_frame(std::string(300, 'z'));
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_TRUE(peer.send(frame.substr(i, 1)));
    ASSERT_TRUE(pump_until([&] { return g_lc.ws_len == i + 1; }));
  }
  EXPECT_TRUE(g_conn_texts.empty());
  ASSERT_TRUE(peer.send(frame.substr(frame.size() - 1)));
  ASSERT_TRUE(pump_until([] { return !g_conn_texts.empty(); }));
  EXPECT_EQ(g_conn_texts[0], std::string(300, 'z'));
  EXPECT_EQ(g_lc.ws_len, 0u);
}

TEST_F(LobbyConnTest, ServerClosingTheConnectionDisconnectsAndTheNextConnectWorks) {
  WsPeer peer;
  psx_lobby_set_display_name("Stays");
  open(peer);
  lobby_copy(g_lc.player_id, "p-assigned");
  peer.drop();
  EXPECT_TRUE(pump_until([this] { return closed(); }));
  EXPECT_STREQ(psx_lobby_display_name(), "Stays");
  EXPECT_STREQ(psx_lobby_player_id(), "");
  open(peer);
}

TEST_F(LobbyConnTest, EightOpsQueuedBeforeTheUpgradeGoOutInOrderAndANinthIsDropped) {
  WsPeer peer;
  ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
  ASSERT_TRUE(peer.accept_client());
  ASSERT_EQ(psx_lobby_connected(), 1);
  for (int i = 1; i <= 9; ++i) EXPECT_EQ(psx_lobby_send_server_chat(("m" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(g_lc.out_count, 8);
  EXPECT_FALSE(peer.client_sent_something()) << "nothing leaves before the upgrade";
  ASSERT_TRUE(peer.send(peer.good_response()));
  ASSERT_TRUE(pump_until([] { return psx_lobby_ws_open() == 1; }));
  for (int i = 1; i <= 8; ++i) {
    bool ok = false;
    const std::string text = peer.read_text(&ok);
    ASSERT_TRUE(ok) << i;
    EXPECT_EQ(text, "{\"op\":\"server_chat\",\"game_name\":\"\",\"text\":\"m" + std::to_string(i) + "\"}");
  }
  EXPECT_FALSE(peer.client_sent_something());
  EXPECT_EQ(g_lc.out_count, 0);
}

TEST_F(LobbyConnTest, QueueTakesTextsUpTo17806BytesAndSendsThemWhole) {
  WsPeer peer;
  open(peer);
  const std::string head = "{\"op\":\"x\",\"p\":\"";
  const std::string at_limit = head + std::string(17806 - head.size() - 2, 'q') + "\"}";
  ASSERT_EQ(at_limit.size(), 17806u);
  EXPECT_EQ(queue_send((at_limit + " ").c_str()), -1);
  EXPECT_EQ(queue_send(nullptr), -1);
  EXPECT_EQ(g_lc.out_count, 0);
  EXPECT_FALSE(peer.client_sent_something());
  EXPECT_EQ(queue_send(at_limit.c_str()), 0);
  flush_pending();
  bool ok = false;
  EXPECT_EQ(peer.read_text(&ok), at_limit);
  EXPECT_TRUE(ok);
}

TEST_F(LobbyConnTest, AFailedWriteDisconnectsAndTheOpReportsIt) {
  WsPeer peer;
  psx_lobby_set_display_name("Writer");
  open(peer);
  peer.reset_connection();
  // The reset may take one write to surface; no write is reported as sent
  // once it has.
  int rc = 0;
  for (int i = 0; i < 50 && rc == 0; ++i) rc = psx_lobby_send_server_chat("lost");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(closed());
  EXPECT_STREQ(psx_lobby_display_name(), "Writer");
  open(peer);
}

TEST_F(LobbyConnTest, DisconnectKeepsTheIdentityOnly) {
  WsPeer peer;
  psx_lobby_set_display_name("Ann");
  psx_lobby_set_game_identity("TESTGAME", "2.5");
  open(peer);
  lobby_copy(g_lc.player_id, "p-9");
  g_lc.in_lobby = 1;
  ASSERT_EQ(queue_send("{\"op\":\"later\"}"), 0);
  psx_lobby_disconnect();
  EXPECT_TRUE(closed());
  EXPECT_EQ(psx_lobby_connecting(), 0);
  EXPECT_STREQ(psx_lobby_display_name(), "Ann");
  EXPECT_STREQ(g_lc.game_name, "TESTGAME");
  EXPECT_STREQ(psx_lobby_game_version(), "2.5");
  EXPECT_STREQ(psx_lobby_player_id(), "");
  EXPECT_EQ(g_lc.in_lobby, 0);
  EXPECT_EQ(g_lc.out_count, 0);
  EXPECT_EQ(g_lc.fd, -1);
}

TEST_F(LobbyConnTest, DisconnectWhileConnectingSupersedesTheWorker) {
  WsPeer peer;
  ASSERT_EQ(psx_lobby_connect(peer.url().c_str()), 0);
  psx_lobby_disconnect();
  EXPECT_EQ(psx_lobby_connected(), 0);
  // Whatever the old worker managed is closed; the client stays closed.
  EXPECT_TRUE(pump_until([] { return psx_lobby_connecting() == 0; }));
  EXPECT_EQ(psx_lobby_connected(), 0);
  // The superseded worker's connection may wait in the first listener's
  // queue; the next connection goes to a second one.
  WsPeer next;
  open(next);
}

TEST_F(LobbyConnTest, DisplayNameChangeWhileConnectedSendsHelloAgain) {
  WsPeer peer;
  psx_lobby_set_display_name("Old");
  open(peer);
  psx_lobby_set_display_name("Old");
  EXPECT_FALSE(peer.client_sent_something()) << "an unchanged name sends nothing";
  psx_lobby_set_display_name("New");
  bool ok = false;
  const std::string hello = peer.read_text(&ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(hello.rfind("{\"op\":\"hello\",\"display_name\":\"New\",", 0), 0u) << hello;
  psx_lobby_set_display_name(nullptr);
  EXPECT_STREQ(psx_lobby_display_name(), "New");
  psx_lobby_set_display_name(std::string(80, 'n').c_str());
  EXPECT_EQ(std::string(psx_lobby_display_name()), std::string(63, 'n'));
}

TEST(LobbyIdentity, GameIdentityAndDiscFingerprintRules) {
  psx_lobby_set_game_identity("G", nullptr);
  EXPECT_STREQ(g_lc.game_name, "G");
  EXPECT_STREQ(psx_lobby_game_version(), "0.1.0");
  psx_lobby_set_game_identity(nullptr, "");
  EXPECT_STREQ(g_lc.game_name, "");
  EXPECT_STREQ(psx_lobby_game_version(), "0.1.0");
  psx_lobby_set_game_identity(std::string(70, 'g').c_str(), "3.1");
  EXPECT_EQ(std::string(g_lc.game_name), std::string(63, 'g'));
  EXPECT_STREQ(psx_lobby_game_version(), "3.1");
  psx_lobby_set_game_identity(nullptr, nullptr);

  const std::string hex64 = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789ABCDEF";
  struct Row {
    std::string in;
    std::string stored;
  };
  const Row rows[] = {
      {hex64, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {hex64.substr(0, 63), ""},
      {hex64 + "0", ""},
      {hex64.substr(0, 63) + "g", ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    psx_lobby_set_disc_fp(hex64.c_str());
    psx_lobby_set_disc_fp(r.in.c_str());
    EXPECT_EQ(std::string(psx_lobby_disc_fp()), r.stored);
  }
  psx_lobby_set_disc_fp(nullptr);
  EXPECT_STREQ(psx_lobby_disc_fp(), "");
}

}  // namespace
