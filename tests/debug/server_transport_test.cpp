// The debug server over real loopback sockets, in process: the test's own
// thread is the emulation thread and polls while client threads talk to the
// server. Every wait is bounded.
#include <gtest/gtest.h>

#include "debug/debug_server.h"
#include "debug/recorders.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "debug/server_commands.h"
#include "debug_client.h"
#include "debug_test_machine.h"

namespace {

using kelvantor::debugtest::debug_connect;
using kelvantor::debugtest::debug_read_all;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::DebugMachine;

int s_quits = 0;

class DebugServer : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    debug_server_set_wait_limits_for_tests(30000, 10000);
    debug_server_init_on(0);
    int listening = 0;
    debug_server_get_status(&listening, &port_, nullptr);
    ASSERT_EQ(listening, 1);
    s_quits = 0;
    old_quit_ = debug_server_set_quit_action([] { ++s_quits; });
  }
  void TearDown() override {
    debug_server_set_quit_action(old_quit_);
    debug_server_shutdown();
    debug_server_set_wait_limits_for_tests(30000, 10000);
    DebugMachine::TearDown();
  }

  // Polls as the emulation thread until `work` is done (at most 20 s).
  template <typename T>
  T serve(std::future<T> work) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
      debug_server_poll();
    return work.get();
  }
  std::string request(const std::string &bytes) {
    const int port = port_;
    return serve(std::async(std::launch::async, [=] { return debug_send(port, bytes); }));
  }

  int port_ = 0;
  DebugQuitAction old_quit_ = nullptr;
};

TEST_F(DebugServer, StatusNamesTheBoundPortAndASecondStartDoesNothing) {
  EXPECT_GT(port_, 0);
  debug_server_init_on(0);
  int listening = 0, port = 0, error = -1;
  debug_server_get_status(&listening, &port, &error);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(port, port_);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(debug_server_is_connected(), 0);
  EXPECT_EQ(debug_server_get_tcp_drops(), 0u);
}

TEST_F(DebugServer, APortInUseIsReportedAndNothingListens) {
  debug_server_shutdown();
  int blocker = -1;
  const int taken = kelvantor::debugtest::occupy_free_port(&blocker);
  ASSERT_GT(taken, 0);

  testing::internal::CaptureStdout();
  debug_server_init_on(taken);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "kelvantor: debug server bind(" + std::to_string(taken) + ") FAILED\n");
  int listening = 1, port = 0, error = 0;
  debug_server_get_status(&listening, &port, &error);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(port, taken);
  EXPECT_EQ(error, EADDRINUSE);
  // The poll of a server that never started does nothing.
  debug_server_poll();
  ::close(blocker);
}

TEST_F(DebugServer, PingIsAnsweredByTheIoThreadWhileNothingPolls) {
  // No poll runs here: the emulation thread is "held".
  EXPECT_EQ(debug_send(port_, "{\"cmd\":\"ping\",\"id\":7}\n"),
            "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // The plain line goes to the emulation thread's ping command.
  s_frame_count = 41;
  EXPECT_EQ(request("ping\n"), "{\"id\":0,\"ok\":true,\"frame\":41,\"dispatch_miss_total\":" +
                                   std::to_string(crash_trace_unknown_seq_get()) + ",\"dispatch_miss_unique\":" +
                                   std::to_string(crash_trace_unknown_unique_count()) + ",\"segment_miss_total\":0}\n");
}

TEST_F(DebugServer, LinesTheIoThreadAnswersOrDrops) {
  for (const auto &row : kelvantor::debugtest::io_thread_lines())
    EXPECT_EQ(debug_send(port_, row.bytes), row.reply) << row.what;
}

TEST_F(DebugServer, HostileRequestsChangeNothingAndTheServerGoesOn) {
  ram()[0x1000] = 0x11;
  // 9,000 bytes of write_ram: refused whole, memory unchanged.
  std::string big =
      "{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"1000\",\"val\":\"77\",\"pad\":\"" + std::string(9000, 'x') + "\"}\n";
  EXPECT_EQ(debug_send(port_, big), "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
  EXPECT_EQ(ram()[0x1000], 0x11);
  // Another member's text holding "addr" does not count.
  EXPECT_EQ(request("{\"cmd\":\"write_ram\",\"note\":\"\\\"addr\\\":\\\"2000\\\"\",\"addr\":\"1000\",\"val\":\"5A\","
                    "\"id\":4}\n"),
            "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(ram()[0x1000], 0x5A);
  EXPECT_EQ(ram()[0x2000], 0x00);
  // Unknown command with its id.
  EXPECT_EQ(request("{\"cmd\":\"no_such_thing\",\"id\":5}\n"),
            "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n");
  // Two requests on one connection: only the first runs.
  EXPECT_EQ(request("{\"cmd\":\"write_ram\",\"addr\":\"1001\",\"val\":\"1\",\"id\":6}\n"
                    "{\"cmd\":\"write_ram\",\"addr\":\"1002\",\"val\":\"2\",\"id\":7}\n"),
            "{\"id\":6,\"ok\":true}\n");
  EXPECT_EQ(ram()[0x1001], 1);
  EXPECT_EQ(ram()[0x1002], 0);
  // A client that sends and closes at once: the request may run, the server
  // goes on.
  {
    const int fd = debug_connect(port_);
    ASSERT_GE(fd, 0);
    const std::string line = "{\"cmd\":\"frame\",\"id\":8}\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
  s_frame_count = 9;
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"frame\":9}\n");
}

TEST_F(DebugServer, ASilentClientDoesNotHoldOthersAndIsClosedAfterTheIdleLimit) {
  debug_server_set_wait_limits_for_tests(30000, 300);
  const int silent = debug_connect(port_);
  ASSERT_GE(silent, 0);
  ::send(silent, "{\"cmd\":", 7, MSG_NOSIGNAL);
  s_frame_count = 3;
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":1}\n"), "{\"id\":1,\"ok\":true,\"frame\":3}\n");
  // The silent one is closed without a reply once its time is up.
  EXPECT_EQ(debug_read_all(silent, 5000), "");
  ::close(silent);
}

TEST_F(DebugServer, TwoHundredIdleConnectionsDoNotKeepAFreshClientOut) {
  constexpr int kHeld = 200;
  constexpr int kBound = 64;
  const uint64_t drops = debug_server_get_tcp_drops();
  std::vector<int> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(debug_connect(port_));
    ASSERT_GE(held.back(), 0);
  }
  // All 200 stay open and send nothing. A fresh client is answered, by the
  // I/O thread and by the emulation thread.
  EXPECT_EQ(debug_send(port_, "{\"cmd\":\"ping\",\"id\":1}\n"),
            "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  s_frame_count = 4;
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":4}\n");
  // The connections that waited longest made room, oldest first, each told
  // busy; the newest ones are still held.
  const int replaced = kHeld + 1 - kBound;  // the held ones and the ping beyond the bound
  for (int i = 0; i < replaced; ++i)
    ASSERT_EQ(debug_read_all(held[i], 20000), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n") << "connection " << i;
  EXPECT_EQ(debug_server_get_tcp_drops() - drops, uint64_t(replaced));
  for (int fd : held) ::close(fd);
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"frame\":4}\n");
}

TEST_F(DebugServer, ThirtyTwoClientsAtOnceEachGetTheirOwnReply) {
  const int port = port_;
  auto all = std::async(std::launch::async, [port] {
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < 32; ++i)
      clients.push_back(std::async(std::launch::async, [port, i] {
        return debug_send(port, "{\"cmd\":\"frame\",\"id\":" + std::to_string(100 + i) + "}\n");
      }));
    std::vector<std::string> replies;
    for (auto &c : clients) replies.push_back(c.get());
    return replies;
  });
  s_frame_count = 77;
  const std::vector<std::string> replies = serve(std::move(all));
  ASSERT_EQ(replies.size(), 32u);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(replies[i], "{\"id\":" + std::to_string(100 + i) + ",\"ok\":true,\"frame\":77}\n");
}

TEST_F(DebugServer, AnAbandonedRequestGetsTheBusyReplyAndNeverAnswersTheNextClient) {
  debug_server_set_wait_limits_for_tests(300, 10000);
  // Nothing polls: the first client gives up with the busy reply.
  EXPECT_EQ(debug_send(port_, "{\"cmd\":\"write_ram\",\"addr\":\"1003\",\"val\":\"3\",\"id\":1}\n"),
            "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
  // The next client gets its own reply, with its own id.
  s_frame_count = 12;
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":12}\n");
  // And the one after it too: no reply is left over for anyone.
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":3}\n"), "{\"id\":3,\"ok\":true,\"frame\":12}\n");
}

TEST_F(DebugServer, QuitAnswersBeforeTheQuitActionRuns) {
  const int port = port_;
  std::atomic<bool> replied{false};
  auto client = std::async(std::launch::async, [&, port] {
    std::string r = debug_send(port, "quit\r\n");
    replied = true;
    return r;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (s_quits == 0 && std::chrono::steady_clock::now() < deadline) debug_server_poll();
  EXPECT_EQ(s_quits, 1);
  EXPECT_EQ(client.get(), "{\"id\":0,\"ok\":true}\n");
}

TEST_F(DebugServer, ALargeReplyArrivesWhole) {
  for (uint32_t i = 0; i < 2u * 1024 * 1024; ++i) ram()[i] = static_cast<uint8_t>(i * 7);
  const std::string reply = request("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80000000\",\"len\":2097152}\n");
  const nlohmann::json j = nlohmann::json::parse(reply);
  const std::string hex = j["hex"];
  ASSERT_EQ(hex.size(), 4u * 1024 * 1024);
  EXPECT_EQ(hex.substr(0, 8), "00070e15");
  EXPECT_EQ(j["len"], 2097152);
}

// A request whose reply is 4 MiB of hexadecimal text (the first 2 MiB of RAM).
const std::string kBigRead = "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80000000\",\"len\":2097152}\n";

TEST_F(DebugServer, ClientsThatDoNotReadTheirRepliesHoldUpNeitherOthersNorTheMachine) {
  for (uint32_t i = 0; i < 2u * 1024 * 1024; ++i) ram()[i] = static_cast<uint8_t>(i * 7);
  // Four clients ask for a large reply and read nothing of it for now; each
  // reply waits in the server until its client reads.
  std::vector<int> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.push_back(debug_connect(port_, 4096));
    ASSERT_GE(sleepers.back(), 0);
    ASSERT_EQ(::send(sleepers.back(), kBigRead.data(), kBigRead.size(), MSG_NOSIGNAL), ssize_t(kBigRead.size()));
  }
  // Frames go on (one per poll) and other clients are answered meanwhile.
  const int port = port_;
  auto reader = std::async(std::launch::async, [port] {
    std::string first = debug_send(port, "{\"cmd\":\"frame\",\"id\":5}\n");
    std::string second = debug_send(port, "{\"cmd\":\"frame\",\"id\":6}\n");
    return std::make_pair(first, second);
  });
  s_frame_count = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reader.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    debug_server_poll();
    ++s_frame_count;
  }
  ASSERT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  const auto [first, second] = reader.get();
  const nlohmann::json a = nlohmann::json::parse(first), b = nlohmann::json::parse(second);
  EXPECT_EQ(a["id"], 5);
  EXPECT_EQ(b["id"], 6);
  EXPECT_GT(b["frame"].get<uint64_t>(), a["frame"].get<uint64_t>());
  // Nothing was cut off: each sleeper gets its whole reply once it reads.
  for (int fd : sleepers) {
    const std::string reply = debug_read_all(fd, 20000);
    ::close(fd);
    ASSERT_FALSE(reply.empty());
    ASSERT_EQ(reply.back(), '\n');
    const nlohmann::json j = nlohmann::json::parse(reply);
    EXPECT_EQ(j["hex"].get<std::string>().size(), 4u * 1024 * 1024);
  }
}

TEST_F(DebugServer, AClientThatStopsReadingIsDroppedAfterTheIdleLimit) {
  debug_server_set_wait_limits_for_tests(30000, 300);
  const uint64_t drops = debug_server_get_tcp_drops();
  const int fd = debug_connect(port_, 4096);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, kBigRead.data(), kBigRead.size(), MSG_NOSIGNAL), ssize_t(kBigRead.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (debug_server_get_tcp_drops() == drops && std::chrono::steady_clock::now() < deadline) debug_server_poll();
  EXPECT_EQ(debug_server_get_tcp_drops(), drops + 1);
  // What the client finds is the start of the reply and the end of the
  // connection.
  const std::string cut = debug_read_all(fd, 20000);
  ::close(fd);
  EXPECT_EQ(cut.rfind("{\"id\":1,\"ok\":true", 0), 0u);
  EXPECT_LT(cut.size(), 4u * 1024 * 1024);
  // The server goes on.
  s_frame_count = 8;
  EXPECT_EQ(request("{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":8}\n");
}

}  // namespace
