// The state_churn disc in the real program, steered by a client: save,
// write, load and rewind status in a headless run with save states and
// rewind on; host injection in a hidden window on the tests' Xvfb (software
// renderer), where an injected F7 opens the save-state menu whose loop keeps
// the guest still until an injected Escape, a debug host pause keeps the
// frame while the server still answers, and a gamepad button with no gamepad
// attached is not sent. Every wait is bounded by frames the client asks for,
// ends when the server stops answering, and gives up after kWait.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"
#include "support/xvfb_server.h"

namespace kelvantor::debugtest::state_churn_process_test {

namespace fs = std::filesystem;
using nlohmann::json;

json ask(int port, const std::string &line) {
  const std::string r = debug_send(port, line + "\n");
  const size_t nl = r.find('\n');
  if (nl == std::string::npos) return json();
  return json::parse(r.substr(0, nl), nullptr, false);
}

// The program's frame counter; none when the server gave no answer.
std::optional<uint64_t> frame_reply(int port) {
  const json j = ask(port, R"({"cmd":"frame","id":1})");
  if (!j.is_object() || !j.contains("frame")) return std::nullopt;
  return j["frame"].get<uint64_t>();
}

uint64_t frame_of(int port) { return frame_reply(port).value_or(0); }

// The limit of one wait: kWait from its start. A program that hangs, or
// holds its frame for good, fails the test instead of holding it.
struct Deadline {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
  bool passed() const { return std::chrono::steady_clock::now() > at; }
};

// Polls `status` until `done` holds or the program has run `frames` more
// frames; stops early when the server does not answer or the wait's limit
// passed (the last reply is returned either way).
template <typename Done>
json wait_status(int port, const std::string &status, Done done, uint64_t frames = 600) {
  const Deadline limit;
  const uint64_t until = frame_of(port) + frames;
  json j;
  for (;;) {
    j = ask(port, status);
    if (j.is_object() && done(j)) return j;
    const std::optional<uint64_t> f = frame_reply(port);
    if (!j.is_object() || !f || *f > until || limit.passed()) break;
  }
  return j;
}

// Waits until the frame counter passes `after`; answers the last frame read
// (0 when the server stopped answering), at most `after` when the wait's
// limit passed first.
uint64_t frame_after(int port, uint64_t after) {
  const Deadline limit;
  for (;;) {
    const std::optional<uint64_t> f = frame_reply(port);
    if (!f) return 0;
    if (*f > after || limit.passed()) return *f;
  }
}

class StateChurnProcess : public DiscProcess {
 protected:
  // Starts the program on the disc with the title's configuration and the
  // debug server on a free port; answers the port (0 when it did not listen).
  int start(std::vector<std::string> front, std::map<std::string, std::string> env) {
    fs::create_directories(root() / "cards");
    std::ofstream(root() / "game.toml") << "[game]\nname = \"State Churn\"\nexe = \"CHURN.EXE\"\n"
                                           "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                           "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                           "[recompiler]\nseeds = \"seeds.txt\"\n";
    env["PSX_HLE_SCHEDULER"] = "1";
    env["PSX_EXIT_AFTER_MS"] = "240000";
    return start_disc("state_churn", std::move(env), front, {"--game", (root() / "game.toml").string()});
  }
};

TEST_F(StateChurnProcess, SaveWriteLoadRestoresRamAndRewindCountsSnaps) {
  const int port = start({"--headless"}, {{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "1"}});
  LiveProcess &run = *run_;
  ASSERT_GT(port, 0) << run.out() << run.err();
  // Past the boot: the game runs its own frames.
  ASSERT_GE(frame_after(port, 149), 150u) << "the program did not reach frame 150: " << run.err();

  const json rw =
      wait_status(port, R"({"cmd":"rewind_status","id":2})", [](const json &j) { return j.value("snaps", 0) > 0; });
  EXPECT_EQ(rw["enabled"], true) << rw;
  EXPECT_GT(rw.value("snaps", 0), 0) << rw;
  const json snap = ask(port, R"({"cmd":"snapshot_status","id":3})");
  ASSERT_TRUE(snap.is_object());
  EXPECT_EQ(snap["ok"], true);
  EXPECT_TRUE(snap["safe"].is_boolean());

  const std::string addr = "801E0000";
  const json before = ask(port, R"({"cmd":"read_ram","id":4,"addr":")" + addr + R"(","len":4})");
  ASSERT_TRUE(before.is_object()) << before;
  const std::string old_hex = before["hex"];

  EXPECT_EQ(ask(port, R"({"cmd":"savestate","id":5,"slot":3,"op":"save"})"),
            json::parse(R"({"id":5,"ok":true,"op":"save","slot":3})"));
  const json saved = wait_status(port, R"({"cmd":"savestate_status","id":6})", [](const json &j) {
    return j["pending"] == 0 && j["last_op"] == "save" && j["last_slot"] == 3;
  });
  ASSERT_EQ(saved["last_ok"], 1) << saved;
  const uint32_t generation = saved["generation"];

  ask(port, R"({"cmd":"write_ram","id":7,"addr":"801E0000","val":"5A"})");
  ask(port, R"({"cmd":"write_ram","id":7,"addr":"801E0001","val":"5A"})");
  ask(port, R"({"cmd":"write_ram","id":7,"addr":"801E0002","val":"5A"})");
  ask(port, R"({"cmd":"write_ram","id":7,"addr":"801E0003","val":"5A"})");
  ASSERT_EQ(ask(port, R"({"cmd":"read_ram","id":8,"addr":"801E0000","len":4})")["hex"], "5a5a5a5a");

  EXPECT_EQ(ask(port, R"({"cmd":"savestate","id":9,"slot":3,"op":"load"})")["ok"], true);
  const json loaded = wait_status(port, R"({"cmd":"savestate_status","id":10})",
                                  [&](const json &j) { return j.value("generation", 0u) != generation; });
  EXPECT_NE(loaded.value("generation", 0u), generation) << loaded;
  EXPECT_EQ(ask(port, R"({"cmd":"read_ram","id":11,"addr":"801E0000","len":4})")["hex"], old_hex);

  EXPECT_EQ(ask(port, R"({"cmd":"savestate","id":12,"slot":12,"op":"load"})")["error"], "slot 12 out of range (0..11)");
  ask(port, R"({"cmd":"quit","id":13})");
  EXPECT_EQ(run.wait_exit(kWait), 0) << run.err();
}

TEST_F(StateChurnProcess, InjectedKeysOpenAndCloseTheSaveStateMenuAndHostPauseHoldsTheFrame) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  const int port = start(
      {"--hidden-window"},
      {{"DISPLAY", display}, {"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"PSX_NO_LAUNCHER", "1"}});
  LiveProcess &run = *run_;
  ASSERT_GT(port, 0) << run.out() << run.err();
  ASSERT_GT(frame_after(port, 120), 120u) << "the program did not pass frame 120: " << run.err();

  EXPECT_EQ(ask(port, R"({"cmd":"host_button","id":2,"name":"a"})"), json::parse(R"({"id":2,"ok":false})"));

  // Host pause: the frame holds over ten requests while RAM is read.
  EXPECT_EQ(ask(port, R"({"cmd":"host_pause","id":3,"on":1})"), json::parse(R"({"id":3,"ok":true,"depth":1})"));
  const uint64_t held = frame_after(port, frame_of(port));  // the pause loop is entered at the next frame
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(frame_of(port), held) << i;
    EXPECT_EQ(ask(port, R"({"cmd":"read_ram","id":4,"addr":"80010000","len":4})")["ok"], true);
  }
  EXPECT_EQ(ask(port, R"({"cmd":"host_pause","id":5,"on":0})"), json::parse(R"({"id":5,"ok":true,"depth":0})"));
  EXPECT_GT(frame_after(port, held), held);

  // F7: the save-state menu holds the guest until Escape.
  EXPECT_EQ(ask(port, R"({"cmd":"host_key","id":6,"name":"F7"})")["ok"], true);
  const uint64_t menu = frame_after(port, frame_of(port));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(frame_of(port), menu) << i;
  EXPECT_EQ(ask(port, R"({"cmd":"host_key","id":7,"name":"Escape"})")["ok"], true);
  EXPECT_GT(frame_after(port, menu), menu);

  ask(port, R"({"cmd":"quit","id":8})");
  EXPECT_EQ(run.wait_exit(kWait), 0) << run.err();
}

}  // namespace kelvantor::debugtest::state_churn_process_test
