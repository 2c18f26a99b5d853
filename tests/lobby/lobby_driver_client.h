// One lobby driver process (tests/lobby/lobby_driver.cpp) seen from a test:
// commands in as JSON lines, events out. Waits end on the driver's output
// lines, with time limits.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/live_process.h"
#include "support/lobby_standin_run.h"
#include "support/temp_path.h"

namespace lobby_test {

constexpr int kWaitMs = 15000;

// One lobby driver: commands in, events out.
class Driver {
 public:
  // `wrap` goes in front of the driver's argument vector (`ip netns exec`).
  // `program` is the driver run (the LAN lobby has a driver of its own).
  Driver(const std::filesystem::path &dir, const std::string &name, const std::vector<std::string> &wrap = {},
         const std::map<std::string, std::string> &env = {}, const std::string &program = KELVANTOR_LOBBY_DRIVER)
      : name_(name) {
    std::filesystem::create_directories(dir / name);
    if (wrap.empty()) {
      proc_ = std::make_unique<kelvantor::test::LiveProcess>(program, std::vector<std::string>{},
                                                             (dir / name).string(), env, "", true);
      return;
    }
    std::vector<std::string> args(wrap.begin(), wrap.end());
    args.push_back(program);
    proc_ = std::make_unique<kelvantor::test::LiveProcess>("/usr/bin/env", args, (dir / name).string(), env, "", true);
  }
  ~Driver() {
    if (proc_ && proc_->started()) {
      send({{"cmd", "quit"}});
      proc_->wait_exit(5000);
    }
  }

  bool started() const { return proc_->started(); }
  void send(const nlohmann::json &command) { proc_->write_in(command.dump() + "\n"); }

  // The first event after the ones already taken that `match` accepts;
  // events before it are passed over. Null after the time limit.
  nlohmann::json wait(const std::function<bool(const nlohmann::json &)> &match, int limit_ms = kWaitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      const std::string out = proc_->out();
      for (size_t nl; (nl = out.find('\n', cursor_)) != std::string::npos;) {
        nlohmann::json event = nlohmann::json::parse(out.substr(cursor_, nl - cursor_), nullptr, false);
        cursor_ = nl + 1;
        if (!event.is_discarded() && match(event)) return event;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !proc_->wait_out_beyond(out.size(), static_cast<int>(left.count()))) return nullptr;
    }
  }
  nlohmann::json wait_ev(const std::string &ev, const std::function<bool(const nlohmann::json &)> &also = nullptr,
                         int limit_ms = kWaitMs) {
    return wait([&](const nlohmann::json &e) { return e.value("ev", "") == ev && (!also || also(e)); }, limit_ms);
  }
  // Runs a command and returns its result code (-100 without an answer).
  int run(const nlohmann::json &command) {
    send(command);
    const nlohmann::json rc =
        wait_ev("rc", [&](const nlohmann::json &e) { return e.value("cmd", "") == command.value("cmd", ""); });
    return rc.is_null() ? -100 : rc.value("rc", -100);
  }
  // Connects and waits for the welcome: the player id.
  std::string connect(const std::string &url) {
    if (run({{"cmd", "connect"}, {"url", url}}) != 0) return {};
    const nlohmann::json w = wait_ev("welcome");
    player_id_ = w.is_null() ? std::string() : w.value("player_id", "");
    return player_id_;
  }
  nlohmann::json wait_members(size_t n) {
    return wait_ev("room", [n](const nlohmann::json &e) { return e["in_lobby"] == 1 && e["members"].size() == n; });
  }
  nlohmann::json wait_error(const std::string &code) {
    return wait_ev("error", [&](const nlohmann::json &e) { return e.value("code", "") == code; });
  }

  const std::string &player_id() const { return player_id_; }
  const std::string &name() const { return name_; }
  std::string err() const { return proc_->err(); }
  // Waits until the driver's standard error holds `text`.
  bool wait_err(const std::string &text, int limit_ms = kWaitMs) { return proc_->wait_err(text, limit_ms); }

 private:
  std::string name_, player_id_;
  std::unique_ptr<kelvantor::test::LiveProcess> proc_;
  size_t cursor_ = 0;
};

// Tests that run lobby drivers against a stand-in lobby server: a folder of
// their own, the server and the drivers, stopped drivers first.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A driver that died must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    std::string templ = kelvantor::test::temp_path("kv-lobby-drivers-XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override {
    drivers_.clear();
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void start_server(const nlohmann::json &config = nlohmann::json(),
                    const kelvantor::test::LobbyStandinPlace &place = {}) {
    server_ = std::make_unique<kelvantor::test::LobbyStandin>(KELVANTOR_LOBBY_STANDIN, dir_, config, place);
    ASSERT_TRUE(server_->started()) << "the stand-in lobby server did not start";
  }

  std::filesystem::path dir_;
  std::unique_ptr<kelvantor::test::LobbyStandin> server_;
  std::vector<std::unique_ptr<Driver>> drivers_;
};

}  // namespace lobby_test
