// Scripted pad input and a preloaded route reaching a guest program on the
// whole machine: machine_pad_watch publishes pad 1's buffer word (status,
// id, buttons) after every vertical blank. Between frames the test does what
// compiled game code does at its pad-read point: it reads the exported
// accessors once and applies what they answer to the SIO pad.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"
#include "devices/sio.h"
#include "state/input_route_observer.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::test::MachineHarness;
using kelvantor::test::SavedEnv;
using kelvantor::test::test_disc_image;

constexpr uint64_t kBootLimit = 60'000'000;

// The pad-read point of the game: one accessor read per frame.
void game_pad_read() {
  const int type = debug_server_get_pad_type_override();
  if (type >= 0 && sio_get_pad_analog(0) != type) sio_set_pad_type(0, type, 0x80, 0x80, 0x80, 0x80);
  const int connected = debug_server_get_pad_connected_override(0);
  sio_set_pad_connected(0, connected == 0 ? 0 : 1);
  const int word = debug_server_get_input_override();
  sio_set_pad_state_slot(0, static_cast<uint16_t>(word < 0 ? 0xFFFF : word));
}

class PadMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    debug_pad_reset_for_tests();
    debug_routes_reset_for_tests();
    input_route_observer_reset_for_tests();
    s_frame_count = 0;
  }
  void TearDown() override {
    debug_pad_reset_for_tests();
    debug_routes_reset_for_tests();
    input_route_observer_reset_for_tests();
    s_frame_count = 0;
  }
  // Boots machine_pad_watch until it publishes.
  static void boot(MachineHarness &m) {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFFF);
    ASSERT_FALSE(m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, kBootLimit).ended);
    ASSERT_TRUE(m.mailbox()) << m.tty();
  }
  // n frames, each after one pad read; the program's pad word per frame.
  static std::vector<uint32_t> frames(MachineHarness &m, int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; ++i) {
      game_pad_read();
      const auto r = m.run_frames(1);
      EXPECT_FALSE(r.ended) << m.tty();
      ++s_frame_count;
      const auto box = m.mailbox();
      out.push_back(box && box->results.size() == 2 ? box->results[1] : 0u);
    }
    return out;
  }
};

TEST_F(PadMachine, PressReachesTheGuestInExactlyTwoFrames) {
  MachineHarness m(test_disc_image("machine_pad_watch"));
  ASSERT_NO_FATAL_FAILURE(boot(m));
  frames(m, 2);
  debug_server_run_line(R"({"cmd":"press","id":1,"buttons":"0xFFBF"})");
  const std::vector<uint32_t> seen = frames(m, 6);
  int pressed = 0, first = -1;
  for (int i = 0; i < 6; ++i) {
    if (seen[i] == 0xFFBF4100u) {
      if (first < 0) first = i;
      ++pressed;
    } else {
      EXPECT_EQ(seen[i], 0xFFFF4100u) << "frame " << i;
    }
  }
  EXPECT_EQ(pressed, 2);
  ASSERT_GE(first, 0);
  EXPECT_EQ(seen[first + 1], 0xFFBF4100u) << "consecutive";

  // Held until clear_input.
  debug_server_run_line(R"({"cmd":"press","id":1,"buttons":"0xFFFE","frames":0})");
  frames(m, 2);
  EXPECT_EQ(frames(m, 4), std::vector<uint32_t>(4, 0xFFFE4100u));
  debug_server_run_line(R"({"cmd":"clear_input","id":1})");
  frames(m, 2);
  EXPECT_EQ(frames(m, 2), std::vector<uint32_t>(2, 0xFFFF4100u));
}

TEST_F(PadMachine, PadTypeAndConnection) {
  MachineHarness m(test_disc_image("machine_pad_watch"));
  ASSERT_NO_FATAL_FAILURE(boot(m));
  debug_server_run_line(R"({"cmd":"set_input","id":1,"buttons":"0xFFFF","pad_type":1})");
  frames(m, 3);
  EXPECT_EQ(frames(m, 1)[0] >> 8 & 0xFF, 0x73u) << "analog pad id";
  debug_server_run_line(R"({"cmd":"set_input","id":1,"buttons":"0xFFFF","connected":0})");
  frames(m, 3);
  EXPECT_EQ(frames(m, 1)[0] & 0xFF, 0xFFu) << "no pad answers";
}

TEST_F(PadMachine, CommandRouteThenFallThrough) {
  MachineHarness m(test_disc_image("machine_pad_watch"));
  ASSERT_NO_FATAL_FAILURE(boot(m));
  frames(m, 2);
  debug_server_run_line(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":"0xFFBF"})");
  debug_server_run_line(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":"0xFFBF"})");
  debug_server_run_line(R"({"cmd":"input_route_start","id":1})");
  const std::vector<uint32_t> seen = frames(m, 10);
  int pressed = 0;
  for (uint32_t w : seen) pressed += w == 0xFFBF4100u;
  EXPECT_EQ(pressed, 6) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), 0xFFFF4100u);
  const std::string st = debug_server_run_line(R"({"cmd":"input_route_status","id":1})");
  EXPECT_NE(st.find("\"active\":false"), std::string::npos) << st;
}

TEST_F(PadMachine, PreloadedRoutePlaysUnderTheObserver) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("kv_pad_machine_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "capture");
  SavedEnv a("PSX_INPUT_ROUTE_CAPTURE_DIR"), b("PSX_SOURCE_TERMINAL_RETURN");
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", (dir / "capture").c_str(), 1);
  setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  // A PSXRTI1 route: 4 released, 5 with Cross, 3 released.
  std::vector<uint16_t> words(4, 0xFFFF);
  words.insert(words.end(), 5, 0xBFFF);
  words.insert(words.end(), 3, 0xFFFF);
  std::string file("PSXRTI1\0", 8);
  auto put32 = [&file](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>(v >> (8 * i)));
  };
  put32(1);
  put32(8);
  put32(static_cast<uint32_t>(words.size()));
  put32(0);
  for (size_t i = 0; i < words.size(); ++i) {
    put32(static_cast<uint32_t>(i + 1));
    file.push_back(static_cast<char>(words[i]));
    file.push_back(static_cast<char>(words[i] >> 8));
    file.append(2, '\0');
  }
  const fs::path route = dir / "route.rti";
  std::ofstream(route, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

  MachineHarness m(test_disc_image("machine_pad_watch"));
  ASSERT_EQ(debug_server_preload_input_route(route.c_str()), 1);
  ASSERT_NO_FATAL_FAILURE(boot(m));
  const std::vector<uint32_t> seen = frames(m, 16);
  int pressed = 0;
  for (uint32_t w : seen) pressed += w == 0xBFFF4100u;
  EXPECT_EQ(pressed, 5);
  // The observer compared every delivered word with the pad and finished.
  EXPECT_NE(input_route_observer_terminal_frame(), 0u);
  EXPECT_TRUE(fs::exists(dir / "capture" / "complete.json"));
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
