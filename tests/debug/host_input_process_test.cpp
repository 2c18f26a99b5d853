// Host injection through the real program in a hidden window on the tests'
// Xvfb (software renderer): an injected F7 opens the save-state menu, whose
// loop keeps the guest still until an injected Escape closes it; a debug host
// pause keeps the frame while the server still answers; a gamepad button
// with no gamepad attached is not sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_process.h"
#include "support/machine_harness.h"
#include "support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::apptest::TempTree;
using kelvantor::debugtest::debug_send;
using kelvantor::debugtest::LiveProcess;
using nlohmann::json;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
constexpr int kWait = 60000;

json ask(int port, const std::string &line) {
  const std::string r = debug_send(port, line + "\n");
  const size_t nl = r.find('\n');
  if (nl == std::string::npos) return json();
  return json::parse(r.substr(0, nl), nullptr, false);
}

uint64_t frame_of(int port) {
  const json j = ask(port, R"({"cmd":"frame","id":1})");
  return j.is_object() && j.contains("frame") ? j["frame"].get<uint64_t>() : 0;
}

// Waits until the frame counter passes `after` (bounded by request count).
uint64_t frame_after(int port, uint64_t after) {
  uint64_t f = frame_of(port);
  for (int i = 0; i < 200000 && f <= after; ++i) f = frame_of(port);
  return f;
}

class HostInputProcess : public TempTree {};

TEST_F(HostInputProcess, InjectedKeysOpenAndCloseTheSaveStateMenuAndHostPauseHoldsTheFrame) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  fs::create_directories(root() / "cards");
  std::ofstream(root() / "game.toml") << "[game]\nname = \"State Churn\"\nexe = \"CHURN.EXE\"\n"
                                         "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
                                         "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
                                         "[recompiler]\nseeds = \"seeds.txt\"\n";
  LiveProcess run((kBuild / "kelvantor").string(),
                  {"--hidden-window", "--bios", (kBuild / "bios/openbios.bin").string(), "--disc",
                   kelvantor::test::test_disc_image("state_churn"), "--memcard-dir", (root() / "cards").string(),
                   "--game", (root() / "game.toml").string(), "--debug-port", "0"},
                  root().string(),
                  {{"DISPLAY", display},
                   {"SDL_VIDEO_DRIVER", "x11"},
                   {"SDL_AUDIO_DRIVER", "dummy"},
                   {"PSX_NO_LAUNCHER", "1"},
                   {"PSX_HLE_SCHEDULER", "1"},
                   {"PSX_EXIT_AFTER_MS", "240000"}});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_out("LISTENING on 127.0.0.1:", kWait)) << run.out() << run.err();
  const std::string out = run.out();
  const int port = std::atoi(out.c_str() + out.find("LISTENING on 127.0.0.1:") + 23);
  ASSERT_GT(port, 0);
  ASSERT_GT(frame_after(port, 120), 120u);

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

}  // namespace
