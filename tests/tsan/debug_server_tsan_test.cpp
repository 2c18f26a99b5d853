// Many clients against the debug server while the test's thread polls as the
// emulation thread: every reply reaches its own client, the ping is answered
// on the I/O thread, given-up requests and shutdown race with the poll.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_client.h"
#include "debug/machine_trace_hooks.h"
#include "debug/server_transport.h"

// The command side, faked: each request echoes its id and name, and "slow"
// spins long enough for the I/O thread to give up on it.
void debug_server_start_env() {}
void debug_server_start_rings() {}
void debug_server_dispatch(const DebugRequest &req) {
  if (req.name == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(150));
  if (req.name == "none") return;
  if (req.name == "big") {
    const std::string text(100000, 'b');
    debug_server_send_fmt("%s", text.c_str());
    return;
  }
  if (req.name == "two") debug_server_send_line("first");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"name\":\"%s\"}", req.id, req.name.c_str());
}

namespace {

using kelvantor::debugtest::debug_send;

int start() {
  debug_server_init_on(0);
  int port = 0;
  debug_server_get_status(nullptr, &port, nullptr);
  return port;
}

template <typename T>
T serve(std::future<T> work) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline)
    debug_server_serve_pending();
  return work.get();
}

TEST(DebugServerThreads, ClientsPingsAndPollsRunClean) {
  const int port = start();
  ASSERT_GT(port, 0);
  auto work = std::async(std::launch::async, [port] {
    std::vector<std::future<int>> clients;
    for (int c = 0; c < 8; ++c)
      clients.push_back(std::async(std::launch::async, [port, c] {
        int bad = 0;
        for (int i = 0; i < 40; ++i) {
          const int id = c * 1000 + i;
          const std::string want = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"name\":\"echo\"}\n";
          if (debug_send(port, "{\"cmd\":\"echo\",\"id\":" + std::to_string(id) + "}\n") != want) ++bad;
          if (debug_send(port, "{\"cmd\":\"ping\"}\n") != "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n")
            ++bad;
        }
        return bad;
      }));
    int bad = 0;
    for (auto &c : clients) bad += c.get();
    return bad;
  });
  EXPECT_EQ(serve(std::move(work)), 0);
  debug_server_shutdown();
}

TEST(DebugServerThreads, RepliesOfNoneOneOrManyLines) {
  const int port = start();
  const struct {
    const char *line;
    std::string reply;
  } rows[] = {
      {"{\"cmd\":\"none\",\"id\":1}\n", ""},
      {"{\"cmd\":\"two\",\"id\":2}\n", "first\n{\"id\":2,\"ok\":true,\"name\":\"two\"}\n"},
      {"{\"cmd\":\"big\",\"id\":3}\n", std::string(100000, 'b') + "\n"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(serve(std::async(std::launch::async, [port, &row] { return debug_send(port, row.line); })), row.reply)
        << row.line;
  // Outside a command nothing is appended.
  debug_server_send_line("stray");
  EXPECT_EQ(serve(std::async(std::launch::async, [port] { return debug_send(port, "{\"cmd\":\"none\"}\n"); })), "");
  debug_server_shutdown();
}

TEST(DebugServerThreads, GivenUpRequestsAndShutdownRaceTheirPolls) {
  debug_server_set_wait_limits_for_tests(50, 10000);
  const int port = start();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) debug_server_serve_pending();
  });
  // The slow command outlives its wait; the next clients still get their own
  // replies or the busy reply, never another client's.
  int own = 0, wrong = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string slow = debug_send(port, "{\"cmd\":\"slow\",\"id\":" + std::to_string(i) + "}\n");
    const std::string next = debug_send(port, "{\"cmd\":\"echo\",\"id\":" + std::to_string(500 + i) + "}\n");
    const std::string mine = "{\"id\":" + std::to_string(500 + i) + ",\"ok\":true,\"name\":\"echo\"}\n";
    if (next == mine) ++own;
    else if (next != "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n") ++wrong;
    (void)slow;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(own, 0);
  // Shutdown while a client waits.
  auto late =
      std::async(std::launch::async, [port] { return debug_send(port, "{\"cmd\":\"slow\",\"id\":1}\n", 5000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  debug_server_shutdown();
  late.get();
  stop = true;
  poller.join();
  debug_server_set_wait_limits_for_tests(30000, 10000);
}

}  // namespace
