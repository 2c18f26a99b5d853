// Route files preloaded into the debug server's route player, the update
// model that takes over the port-1 poll, and the instruction histogram at
// input boundaries. Files come from a test-side writer; observation folders
// are the test's own and are removed on success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/icache.h"
#include "core/memory.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"
#include "debug_test_machine.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "state/input_route_observer.h"
#include "state/input_route_session.h"
#include "state/route_writer.h"
#include "support/guest_runner.h"
#include "support/saved_env.h"
#include "support/nonregular_files.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using kelvantor::test::SavedEnv;

void put32(std::string &s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}
void put16(std::string &s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}

// A PSXRTI1 file of the given words.
std::string rti1(const std::vector<uint16_t> &words) {
  std::string s("PSXRTI1\0", 8);
  put32(s, 1);
  put32(s, 8);
  put32(s, static_cast<uint32_t>(words.size()));
  put32(s, 0);
  uint32_t seq = 1;
  for (uint16_t w : words) {
    put32(s, seq++);
    put16(s, w);
    put16(s, 0);
  }
  return s;
}

struct DsRecord {
  uint16_t buttons;
  uint8_t axes[4];
  uint8_t mode;
};
std::string rti2(const std::vector<DsRecord> &records) {
  std::string s("PSXRTI2\0", 8);
  put32(s, 2);
  put32(s, 12);
  put32(s, static_cast<uint32_t>(records.size()));
  put32(s, 0);
  uint32_t seq = 1;
  for (const DsRecord &r : records) {
    put32(s, seq++);
    put16(s, r.buttons);
    s.append(reinterpret_cast<const char *>(r.axes), 4);
    s.push_back(static_cast<char>(r.mode));
    s.push_back(0);
  }
  return s;
}

std::string read_text(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

constexpr const char *kClock = "0x100,0,4,0x200,0x300,0x304,0,40,5,0,7,9";

class RouteFiles : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    dir_ = fs::path(::testing::TempDir()) / ("kv_route_files_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset();
  }
  void TearDown() override {
    reset();
    debug_routes_set_exit_for_tests(nullptr);
    if (!HasFailure()) fs::remove_all(dir_);
    DebugMachine::TearDown();
  }
  static void reset() {
    input_instruction_histogram_reset_for_tests();
    debug_routes_reset_for_tests();
    debug_pad_reset_for_tests();
    input_route_observer_reset_for_tests();
    input_route_session_reset_for_tests();
    s_frame_count = 0;
  }
  std::string write(const std::string &name, const std::string &bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  // Preloads and answers the result with what went to stdout and stderr.
  static int preload(const std::string &path, std::string *out = nullptr, std::string *err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = debug_server_preload_input_route(path.c_str());
    const std::string o = testing::internal::GetCapturedStdout();
    const std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return r;
  }
  fs::path dir_;
};

TEST_F(RouteFiles, DigitalRoutePreloadsMergedAndPlays) {
  std::string out;
  ASSERT_EQ(preload(write("r.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF})), &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=3 steps=2\n");
  // Delivery: the three words, then 0xFFFF for ever; the scripted override
  // never shows through a file route.
  debug_pad_reset_for_tests();
  g_debug_pad.input_override = 0x1111;
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(debug_server_get_input_override());
  EXPECT_EQ(got, (std::vector<int>{0xFFFF, 0xFFFF, 0xFFBF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(debug_server_input_route_consumed(), 5u);
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  uint16_t p2 = 0;
  EXPECT_EQ(debug_server_route_port2(&p2), 0);
  EXPECT_EQ(debug_server_apply_dualshock_input(0), 0);
  // A second preload is refused silently: the route is loaded.
  std::string err;
  EXPECT_EQ(preload(write("s.rti", rti1({0xFFFF})), &out, &err), 0);
  EXPECT_EQ(out + err, "");
}

TEST_F(RouteFiles, PreloadRefusalsLeaveTheRouteEmpty) {
  std::string good = rti1({0xFFFF, 0xFFFE, 0xFFFD});
  auto with = [&](size_t at, uint8_t v) {
    std::string s = good;
    s[at] = static_cast<char>(v);
    return s;
  };
  std::string capacity("PSXRTI1\0", 8);
  put32(capacity, 1);
  put32(capacity, 8);
  put32(capacity, 65537);
  put32(capacity, 0);
  for (uint32_t i = 1; i <= 65537; ++i) {
    put32(capacity, i);
    put16(capacity, static_cast<uint16_t>(i & 1));
    put16(capacity, 0);
  }
  std::string ds_good = rti2({{0xFFFF, {1, 2, 3, 4}, 0}, {0xFFFE, {5, 6, 7, 8}, 0}});
  auto ds_with = [&](size_t at, uint8_t v) {
    std::string s = ds_good;
    s[at] = static_cast<char>(v);
    return s;
  };
  std::string v3("PSXRTI3\0", 8);
  put32(v3, 3);
  put32(v3, 8);
  put32(v3, 1);
  v3.append(8, '\0');
  const struct {
    const char *what;
    std::string bytes;
    const char *message;  // null: silent
  } rows[] = {
      {"short header", good.substr(0, 20), "short header"},
      {"version", with(8, 2), "header identity"},
      {"record size", with(12, 12), "header identity"},
      {"frame count 0", with(16, 0), "frame count"},
      {"frame count above 1,000,000",
       [&] {
         std::string s = good;
         s.replace(16, 4, std::string("\x41\x42\x0F\x00", 4));
         return s;
       }(),
       "frame count"},
      {"reserved header word", with(20, 1), "frame count"},
      {"short record", good.substr(0, good.size() - 1), "short record"},
      {"sequence skips", with(24 + 8, 3), "record sequence/reserved"},
      {"reserved record byte", with(24 + 6, 1), "record sequence/reserved"},
      {"trailing byte", good + std::string(1, '\0'), "trailing bytes/read error"},
      {"step capacity", capacity, "step capacity"},
      {"other magic", with(6, '9'), "header identity"},
      {"DualShock reserved header word", ds_with(20, 1), "frame count/reserved"},
      {"DualShock mode button 2", ds_with(24 + 10, 2), "record sequence/button/reserved"},
      {"DualShock reserved record byte", ds_with(24 + 11, 1), "record sequence/button/reserved"},
      {"DualShock mode press", ds_with(24 + 10, 1), "physical Analog press is not qualified"},
      {"PSXRTI3 nobody admitted", v3, "PSXRTI3 route was not admitted"},
      {"first 8 bytes missing", good.substr(0, 7), nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    std::string out, err;
    EXPECT_EQ(preload(write("bad.rti", row.bytes), &out, &err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, row.message ? std::string("input route rejected: ") + row.message + "\n" : std::string());
    EXPECT_EQ(debug_server_get_input_override(), -1) << "nothing armed";
    EXPECT_EQ(debug_server_input_route_consumed(), 0u);
  }
  // A missing file, a running frame counter: silent.
  reset();
  std::string out, err;
  EXPECT_EQ(preload((dir_ / "missing.rti").string(), &out, &err), 0);
  EXPECT_EQ(out + err, "");
  s_frame_count = 1;
  EXPECT_EQ(preload(write("ok.rti", good), &out, &err), 0);
  EXPECT_EQ(out + err, "");
}

TEST_F(RouteFiles, RoutesThatAreNotRegularFilesAreRefusedByNameWithoutBlocking) {
  for (const auto &special : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(special.name);
    reset();
    const fs::path at = dir_ / "special.rti";
    fs::remove_all(at);
    ASSERT_TRUE(kelvantor::test::make_special_file(special.kind, at));
    std::string out, err;
    EXPECT_EQ(preload(at.string(), &out, &err), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("input route rejected: " + at.string() + ": ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(debug_server_get_input_override(), -1) << "nothing armed";
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(special.kind, at));
    fs::remove_all(at);
  }
}

TEST_F(RouteFiles, DualShockRefusalPrecedence) {
  SavedEnv a("PSX_INPUT_ROUTE_PAD_ACK_MODEL"), b("PSX_INPUT_UPDATE_CLOCK"), c("PSX_INPUT_ROUTE_MODE_MODEL");
  const std::string pressed = write("p.rti", rti2({{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1}}));
  const struct {
    const char *ack, *clock, *mode;
    const char *message;  // null: accepted
  } rows[] = {
      {"nymashock-2.8-gamepad", "1", nullptr, "2.8 plain-gamepad ACK profile cannot qualify a DualShock route"},
      {"octoshock-2.2.2-digital", "1", nullptr, "digital Octoshock ACK profile cannot qualify a Nymashock DualShock"},
      {nullptr, "1", "octoshock-2.4.2", "DualShock does not admit input retiming"},
      {nullptr, nullptr, nullptr, "physical Analog press is not qualified"},
      {nullptr, nullptr, "something-else", "physical Analog press is not qualified"},
      {nullptr, nullptr, "octoshock-2.4.2", nullptr},
      {nullptr, nullptr, "nymashock-1.29.0", nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.message ? row.message : row.mode);
    reset();
    auto set = [](const char *name, const char *v) { v ? setenv(name, v, 1) : unsetenv(name); };
    set("PSX_INPUT_ROUTE_PAD_ACK_MODEL", row.ack);
    set("PSX_INPUT_UPDATE_CLOCK", row.clock);
    set("PSX_INPUT_ROUTE_MODE_MODEL", row.mode);
    std::string out, err;
    const int r = preload(pressed, &out, &err);
    if (row.message) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(err, std::string("input route rejected: ") + row.message + "\n");
    } else {
      EXPECT_EQ(r, 1) << err;
      EXPECT_EQ(out,
                "input_route_preloaded: start_frame=0 frames=1 steps=1 format=PSXRTI2 physical_analog=neutral_only\n");
    }
  }
}

TEST_F(RouteFiles, DualShockDeliveryAndTheAxisRescale) {
  SavedEnv axis("PSX_INPUT_ROUTE_AXIS_MODEL");
  unsetenv("PSX_INPUT_ROUTE_AXIS_MODEL");
  const struct { uint8_t in, out; } scale[] = {{0, 0}, {0x80, 0x80}, {0xFF, 0xFE}, {0x7F, 0x7F}, {1, 1}};
  for (const auto &row : scale) EXPECT_EQ(debug_route_axis_rescale(row.in), row.out) << int(row.in);

  ASSERT_EQ(preload(write("d.rti", rti2({{0xFFF7, {0x00, 0x80, 0xFF, 0x40}, 0}, {0xFFFF, {1, 2, 3, 4}, 0}}))), 1);
  // Cold admission: port 1 connected, digital, configurable, neutral.
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_config_capable(0), 1);
  EXPECT_EQ(sio_get_pad_connected(1), 0);

  EXPECT_EQ(debug_server_get_input_override(), 0xFFF7);
  ASSERT_EQ(debug_server_apply_dualshock_input(0xFFF7), 1);
  uint8_t st[4];
  sio_get_pad_sticks(0, st);
  // File bytes 1, 0, 3, 2 as lx, ly, rx, ry, each rescaled.
  EXPECT_EQ((std::vector<unsigned>{st[0], st[1], st[2], st[3]}), (std::vector<unsigned>{0x80, 0x00, 0x40, 0xFE}));
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  setenv("PSX_INPUT_ROUTE_AXIS_MODEL", "octoshock-byte", 1);
  debug_server_apply_dualshock_input(0xFFF7);
  sio_get_pad_sticks(0, st);
  EXPECT_EQ((std::vector<unsigned>{st[0], st[1], st[2], st[3]}), (std::vector<unsigned>{0x80, 0x00, 0x40, 0xFF}));
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF) << "exhausted";
  EXPECT_EQ(debug_server_input_route_consumed(), 3u);
}

TEST_F(RouteFiles, SeekWithinAndPastTheRoute) {
  ASSERT_EQ(preload(write("s.rti", rti1({1, 1, 2, 3, 3, 3}))), 1);
  // Steps: 1x2, 2x1, 3x3.
  const struct {
    unsigned to;
    int ok;
    std::vector<int> next;
  } rows[] = {
      {0, 1, {1, 1, 2, 3}}, {1, 1, {1, 2, 3}}, {3, 1, {3, 3, 3, 0xFFFF}},
      {5, 1, {3, 0xFFFF}},  {6, 1, {0xFFFF}},  {9, 1, {0xFFFF}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.to);
    reset();
    ASSERT_EQ(preload(write("s.rti", rti1({1, 1, 2, 3, 3, 3}))), 1);
    EXPECT_EQ(debug_server_seek_input_route(row.to), row.ok);
    EXPECT_EQ(debug_server_input_route_consumed(), row.to);
    for (int w : row.next) EXPECT_EQ(debug_server_get_input_override(), w);
  }
  // Past the end the route is inactive; a second seek is refused.
  reset();
  ASSERT_EQ(preload(write("s.rti", rti1({1, 1, 2}))), 1);
  EXPECT_EQ(debug_server_seek_input_route(50), 1);
  EXPECT_EQ(debug_server_seek_input_route(0), 0) << "no route is active";
}

TEST_F(RouteFiles, ClearAndStopEndDeliveryButKeepFileMode) {
  ASSERT_EQ(preload(write("c.rti", rti1({0x10, 0x20, 0x30}))), 1);
  EXPECT_EQ(debug_server_get_input_override(), 0x10);
  debug_server_run_line(R"({"cmd":"input_route_stop","id":1})");
  g_debug_pad.input_override = 0x4444;
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  debug_server_run_line(R"({"cmd":"input_route_clear","id":1})");
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
}

TEST_F(RouteFiles, TwoPadRouteAdmittedByTheSessionPlaysBothPorts) {
  namespace rw = kelvantor::test::route;
  rw::V3 two;
  two.record_size = 12;
  two.entries = {rw::ports(2, 1, 1)};
  two.two = {{0xFFFE, 0xFFFD}, {0xFFFE, 0xFFFD}, {0xFFFB, 0xFFF7}};
  const std::string path = (dir_ / "two.route").string();
  ASSERT_TRUE(two.write(path));
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path.c_str()), 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(input_route_session_port_count(), 2);
  {
    SavedEnv clock("PSX_INPUT_UPDATE_CLOCK");
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock, 1);
    std::string err;
    EXPECT_EQ(preload(path, nullptr, &err), 0);
    EXPECT_EQ(err, "input route rejected: two-pad routes do not admit input retiming\n");
  }
  std::string out;
  ASSERT_EQ(preload(path, &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=3 steps=2 format=PSXRTI3 ports=two-digital\n");
  // Each frame: the port-1 sample, then port 2's word of the same step.
  const int expect1[] = {0xFFFE, 0xFFFE, 0xFFFB, 0xFFFF};
  const int expect2[] = {0xFFFD, 0xFFFD, 0xFFF7, 0xFFFF};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(debug_server_get_input_override(), expect1[i]) << i;
    EXPECT_EQ(debug_server_get_input_override_port2(), expect2[i]) << i;
    uint16_t p2 = 0;
    ASSERT_EQ(debug_server_route_port2(&p2), 1);
    EXPECT_EQ(p2, expect2[i]);
  }
  EXPECT_EQ(debug_server_route_port2(nullptr), 0);
  EXPECT_EQ(debug_server_seek_input_route(0), 0) << "two-pad routes do not seek";
}

// --- Update model ---

TEST_F(RouteFiles, UpdateClockRulesRefuseSilently) {
  SavedEnv clock("PSX_INPUT_UPDATE_CLOCK");
  const std::string route = write("u.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF}));
  const std::string head_pressed = write("h.rti", rti1({0xFFFF, 0xFFBF, 0xFFFF}));
  const struct {
    const char *clock;
    bool ok;
    bool pressed_head;
  } rows[] = {
      {kClock, true, false},
      {"0x100,0,4,0x200,0x300,0x304,0,40,5,0,7", false, false},          // eleven fields
      {"0x100,0,4,0x200,0x300,0x304,0,40,5,0,7,9,1", false, false},      // thirteen
      {"-1,0,4,0x200,0x300,0x304,0,40,5,0,7,9", false, false},           // -1
      {"0x100,0,4,0x200,0x300,0x304,0,0,1,0,7,9", false, false},         // L = 0
      {"0x100,0,4,0x200,0x300,0x304,0,40,41,0,7,9", false, false},       // D > L
      {"0x100,0,4,0x200,0x300,0x304,0,40,0,0,7,9", false, false},        // D = 0
      {"0x101,0,4,0x200,0x300,0x304,0,40,5,0,7,9", false, false},        // odd field 1
      {"0x100,2,4,0x200,0x300,0x304,0,40,5,0,7,9", false, false},        // field 2 not x4
      {"0x100,0,4,0x202,0x300,0x304,0,40,5,0,7,9", false, false},        // field 4 not x4
      {"0x100,0,4,0x200000,0x300,0x304,0,40,5,0,7,9", false, false},     // field 4 past RAM
      {"0x100,0,4,0x200,0x300,0x304,0x10000,40,5,0,7,9", false, false},  // field 7
      {"0x100,0,4,0x200,0x300,0x304,0,60001,5,0,7,9", false, false},     // L above 60,000
      {"0x100,0,4,0x200,0x300,0x304,0,40,5,32,7,9", false, false},       // field 10
      {"0x100,0,4,0x200,0x300,0x304,0,40,5,0,7,0x100000000", false, false},
      {"0x100,,4,0x200,0x300,0x304,0,40,5,0,7,9", false, false},
      {"0x100,0,4,0x200,0x300,0x304,0,40,5,0,7,9 ", false, false},
      {kClock, false, true},  // the first two words must be 0xFFFF
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.clock);
    reset();
    setenv("PSX_INPUT_UPDATE_CLOCK", row.clock, 1);
    std::string out, err;
    EXPECT_EQ(preload(row.pressed_head ? head_pressed : route, &out, &err), row.ok ? 1 : 0);
    EXPECT_EQ(err, "");
    if (!row.ok) {
      EXPECT_EQ(out, "");
      EXPECT_EQ(debug_server_update_poll_mode(0, 0x1234, 0), 0x1234) << "model off";
    }
  }
}

TEST_F(RouteFiles, UpdateSideFilesAndDecisionTables) {
  SavedEnv e1("PSX_INPUT_UPDATE_CLOCK"), e2("PSX_INPUT_UPDATE_CONTEXTS"), e3("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK"),
      e4("PSX_INPUT_UPDATE_PREDICTOR"), e5("PSX_INPUT_UPDATE_REFRESH_GUARD"), e6("PSX_INPUT_UPDATE_DECISIONS");
  const std::string route = write("u.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF, 0xFFBF}));
  int ctx_files = 0;
  auto ctx = [&](uint32_t count, std::vector<uint8_t> bytes) {
    std::string s("PSXCTX1\0", 8);
    put32(s, count);
    s.append(bytes.begin(), bytes.end());
    return write("ctx" + std::to_string(ctx_files++) + ".bin", s);
  };
  auto dec = [&](const std::string &text) { return write("dec.txt", text); };
  struct Row {
    const char *what;
    std::string contexts, mask, predictor, guard, decisions;
    bool ok;
  };
  const std::string ctx_ok = ctx(4, {0, 0, 1, 0});
  const std::vector<Row> rows = {
      {"contexts", ctx_ok, "", "", "", "", true},
      {"contexts count differs", ctx(3, {0, 0, 1}), "", "", "", "", false},
      {"contexts byte 2", ctx(4, {0, 0, 2, 0}), "", "", "", "", false},
      {"contexts start with 1", ctx(4, {1, 0, 0, 0}), "", "", "", "", false},
      {"contexts trailing", ctx(4, {0, 0, 0, 0, 0}), "", "", "", "", false},
      {"contexts missing", (dir_ / "none").string(), "", "", "", "", false},
      {"mask without contexts", "", "0x10", "", "", "", false},
      {"mask", ctx_ok, "0x10", "", "", "", true},
      {"mask 0", ctx_ok, "0", "", "", "", false},
      {"mask above 16 bits", ctx_ok, "0x10000", "", "", "", false},
      {"predictor", "", "", "previous-accept", "", "", true},
      {"predictor other", "", "", "next", "", "", false},
      {"guard without mask", "", "", "", "2,4,6,8", "", false},
      {"guard", ctx_ok, "1", "", "2,4,6,8", "", true},
      {"guard odd", ctx_ok, "1", "", "3,4,6,8", "", false},
      {"guard b not x4", ctx_ok, "1", "", "2,5,6,8", "", false},
      {"guard three numbers", ctx_ok, "1", "", "2,4,6", "", false},
      {"decisions v1", "", "", "", "", "PSX-UPDATE-DECISIONS1\n3 1\n4\t0\n", true},
      {"decisions v1 open 2", "", "", "", "", "PSX-UPDATE-DECISIONS1\n3 2\n", false},
      {"decisions v2 without guard", "", "", "", "", "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n", false},
      {"decisions v2 guarded", ctx_ok, "1", "", "2,4,6,8", "PSX-UPDATE-DECISIONS2\n3 2\n4 3\n", true},
      {"decisions 2 without 3", ctx_ok, "1", "", "2,4,6,8", "PSX-UPDATE-DECISIONS2\n3 2\n5 3\n", false},
      {"decisions first 3", ctx_ok, "1", "", "2,4,6,8", "PSX-UPDATE-DECISIONS2\n3 3\n", false},
      {"decisions frames fall", "", "", "", "", "PSX-UPDATE-DECISIONS1\n4 1\n3 1\n", false},
      {"decisions frame 0", "", "", "", "", "PSX-UPDATE-DECISIONS1\n0 1\n", false},
      {"decisions past L", "", "", "", "", "PSX-UPDATE-DECISIONS1\n41 1\n", false},
      {"decisions blank line", "", "", "", "", "PSX-UPDATE-DECISIONS1\n\n3 1\n", false},
      {"decisions extra text", "", "", "", "", "PSX-UPDATE-DECISIONS1\n3 1 x\n", false},
      {"decisions header", "", "", "", "", "PSX-UPDATE-DECISIONS3\n3 1\n", false},
      {"decisions no final newline", "", "", "", "", "PSX-UPDATE-DECISIONS1\n3 1", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    reset();
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock, 1);
    auto set = [](const char *name, const std::string &v) { v.empty() ? unsetenv(name) : setenv(name, v.c_str(), 1); };
    set("PSX_INPUT_UPDATE_CONTEXTS", row.contexts);
    set("PSX_INPUT_UPDATE_PROTECTED_RAW_MASK", row.mask);
    set("PSX_INPUT_UPDATE_PREDICTOR", row.predictor);
    set("PSX_INPUT_UPDATE_REFRESH_GUARD", row.guard);
    set("PSX_INPUT_UPDATE_DECISIONS", row.decisions.empty() ? "" : dec(row.decisions));
    std::string out, err;
    EXPECT_EQ(preload(route, &out, &err), row.ok ? 1 : 0);
    EXPECT_EQ(err, "");
  }
  // Refusing four hundred decisions: at most 256.
  reset();
  for (const char *n : {"PSX_INPUT_UPDATE_CONTEXTS", "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK",
                        "PSX_INPUT_UPDATE_PREDICTOR", "PSX_INPUT_UPDATE_REFRESH_GUARD"})
    unsetenv(n);
  std::string many = "PSX-UPDATE-DECISIONS1\n";
  for (int f = 1; f <= 257; ++f) many += std::to_string(f) + " 1\n";
  setenv("PSX_INPUT_UPDATE_CLOCK", "0x100,0,4,0x200,0x300,0x304,0,400,5,0,7,9", 1);
  setenv("PSX_INPUT_UPDATE_DECISIONS", dec(many).c_str(), 1);
  EXPECT_EQ(preload(route), 0);
}

class UpdateModel : public RouteFiles {
 protected:
  void SetUp() override {
    RouteFiles::SetUp();
    capture_ = dir_ / "capture";
    fs::create_directories(capture_);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture_.c_str(), 1);
    setenv("PSX_INPUT_UPDATE_CLOCK", kClock, 1);
    setenv("PSX_INPUT_UPDATE_DECISIONS", write("dec.txt", "PSX-UPDATE-DECISIONS1\n3 0\n").c_str(), 1);
  }
  SavedEnv a_{"PSX_INPUT_ROUTE_CAPTURE_DIR"}, b_{"PSX_INPUT_UPDATE_CLOCK"}, c_{"PSX_INPUT_UPDATE_DECISIONS"};
  fs::path capture_;
};

TEST_F(UpdateModel, EveryPort1PollAnswersReleasedAndIsLogged) {
  std::string out;
  ASSERT_EQ(preload(write("u.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF})), &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=3 steps=2\n");
  // Gate word at RAM 0x200: 0 opens, anything else closes.
  uint8_t *ram = memory_get_ram_ptr();
  std::memset(ram + 0x200, 0, 4);
  EXPECT_EQ(debug_server_update_poll_mode(0, 0xFFBF, 0), 0xFFFF);
  ram[0x201] = 1;
  s_frame_count = 2;
  EXPECT_EQ(debug_server_update_poll_mode(0, 0x0000, 0), 0xFFFF);
  s_frame_count = 3;
  EXPECT_EQ(debug_server_update_poll_mode(0, 0x0000, 0), 0xFFFF);
  // Port 2 is not the model's.
  EXPECT_EQ(debug_server_update_poll_mode(1, 0x1234, 7), 0x1234);
  // The accessor hands the game 0xFFFF while the model runs.
  EXPECT_EQ(debug_server_get_input_override(), 0xFFFF);
  const std::string log = read_text(capture_ / "update-clock.jsonl");
  EXPECT_EQ(log,
            "{\"kind\":\"poll\",\"frame\":0,\"accepted\":0,\"gate\":0,\"word\":65535}\n"
            "{\"kind\":\"poll\",\"frame\":2,\"accepted\":0,\"gate\":256,\"word\":65535}\n"
            "{\"kind\":\"poll\",\"frame\":3,\"accepted\":0,\"gate\":256,\"word\":65535}\n"
            "{\"kind\":\"measured_decision\",\"frame\":3,\"open\":0}\n");
}

void exit_now(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

TEST_F(UpdateModel, PastTheDeadlineTheRunEndsWithStatus4) {
  ASSERT_EQ(preload(write("u.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF}))), 1);
  debug_routes_set_exit_for_tests(exit_now);
  s_frame_count = 5;  // D: still in time
  sio_connect_pad(0);
  const int word = debug_server_get_input_override();
  EXPECT_EQ(word, 0xFFFF);
  // Applied as compiled code applies it, so the observer agrees.
  sio_set_pad_state_slot(0, static_cast<uint16_t>(word));
  EXPECT_EXIT(
      {
        s_frame_count = 6;
        debug_server_get_input_override();
      },
      ::testing::ExitedWithCode(4), "accepted-update replay failed: accepted-update watchdog");
  const std::string log = read_text(capture_ / "update-clock.jsonl");
  EXPECT_NE(log.find("{\"kind\":\"failure\",\"frame\":6,\"accepted\":0,\"reason\":\"accepted-update watchdog\"}\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(capture_ / "update-failure-access.jsonl"));
}

TEST_F(UpdateModel, AnalogPollAndOpenPhaseFail) {
  ASSERT_EQ(preload(write("u.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF}))), 1);
  debug_routes_set_exit_for_tests(exit_now);
  EXPECT_EXIT(debug_server_update_poll_mode(0, 0xFFFF, 1), ::testing::ExitedWithCode(4),
              "accepted-update replay failed: non-digital P1 poll");
}

// --- Instruction histogram ---

class Histogram : public RouteFiles {
 protected:
  void SetUp() override {
    RouteFiles::SetUp();
    capture_ = dir_ / "capture";
    fs::create_directories(capture_);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture_.c_str(), 1);
    unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
    unsetenv("PSX_INPUT_HISTOGRAM_SITES");
    ASSERT_TRUE(input_route_observer_init(100));
  }
  SavedEnv a_{"PSX_INPUT_ROUTE_CAPTURE_DIR"}, b_{"PSX_INPUT_HISTOGRAM_RANGE"}, c_{"PSX_INPUT_HISTOGRAM_SITES"};
  fs::path capture_;
};

TEST_F(Histogram, SwitchParsing) {
  const struct {
    const char *range, *sites;
    int ok;
  } rows[] = {
      {nullptr, nullptr, 1},
      {nullptr, "8001ABC0", 0},
      {"10,17", nullptr, 1},
      {"10,18", nullptr, 0},
      {"10,9", nullptr, 0},
      {"60000,60000", nullptr, 1},
      {"60000,60001", nullptr, 0},
      {"10,17 ", nullptr, 0},
      {"10", nullptr, 0},
      {"-1,3", nullptr, 0},
      {"5,5", "8001ABC0,8001abc4", 1},
      {"5,5", "8001ABC2", 0},
      {"5,5", "801ABC0", 0},
      {"5,5", "8001ABC0,8001abc0", 0},
      {"5,5", "8001ABC0,", 0},
      {"5,5",
       "8001ABC0,8001ABC4,8001ABC8,8001ABCC,8001ABD0,8001ABD4,8001ABD8,8001ABDC,8001ABE0,8001ABE4,8001ABE8,"
       "8001ABEC,8001ABF0,8001ABF4,8001ABF8,8001ABFC",
       1},
      {"5,5",
       "8001ABC0,8001ABC4,8001ABC8,8001ABCC,8001ABD0,8001ABD4,8001ABD8,8001ABDC,8001ABE0,8001ABE4,8001ABE8,"
       "8001ABEC,8001ABF0,8001ABF4,8001ABF8,8001ABFC,8001AC00",
       0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.range ? row.range : "-") + " " + (row.sites ? row.sites : "-"));
    input_instruction_histogram_reset_for_tests();
    row.range ? setenv("PSX_INPUT_HISTOGRAM_RANGE", row.range, 1) : unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
    row.sites ? setenv("PSX_INPUT_HISTOGRAM_SITES", row.sites, 1) : unsetenv("PSX_INPUT_HISTOGRAM_SITES");
    EXPECT_EQ(input_instruction_histogram_configure(), row.ok);
    EXPECT_EQ(g_input_instruction_histogram_active, 0) << "nothing captured before frame 5";
  }
}

TEST_F(Histogram, CaptureBetweenBoundariesWritesExactTables) {
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "4,5", 1);
  setenv("PSX_INPUT_HISTOGRAM_SITES", "80010004", 1);
  ASSERT_EQ(input_instruction_histogram_configure(), 1);
  input_instruction_histogram_boundary(3);
  EXPECT_EQ(g_input_instruction_histogram_active, 0);
  input_instruction_histogram_record(0x80010000);  // not captured
  psx_cycle_count = 1000;
  input_instruction_histogram_boundary(4);
  ASSERT_EQ(g_input_instruction_histogram_active, 1);
  const uint32_t pcs[] = {0x80010000, 0x80010004, 0x80010008, 0x80010004, 0x80010000, 0x80010004};
  for (uint32_t pc : pcs) input_instruction_histogram_record(pc);
  // 100 ordering-table clears on channel 6 during the frame: 200 trace
  // records, of which the fragment keeps the newest 128.
  dma_init();
  dma_write(0x1F8010F0u, 0x08000000u);
  for (int i = 0; i < 100; ++i) {
    dma_write(0x1F8010E0u, 0x1000);
    dma_write(0x1F8010E4u, 4);
    dma_write(0x1F8010E8u, 0x11000002u);
    dma_advance(64);
  }
  psx_cycle_count = 1500;
  input_instruction_histogram_boundary(9);
  EXPECT_EQ(g_input_instruction_histogram_active, 0) << "frame 9 is not in the range";
  // Table order is the open-addressing order of the PCs.
  std::vector<std::pair<uint32_t, uint32_t>> rows = {{0x80010000, 2}, {0x80010004, 3}, {0x80010008, 1}};
  std::sort(rows.begin(), rows.end(), [](auto a, auto b) {
    return (((a.first >> 2) * 0x39B1u) & 0x3FFFu) < (((b.first >> 2) * 0x39B1u) & 0x3FFFu);
  });
  std::string expect = "# retained=6 dropped=0 start_cycle=1000 end_cycle=1500\npc\tcount\n";
  for (auto [pc, n] : rows) {
    char line[32];
    std::snprintf(line, sizeof line, "%08X\t%u\n", pc, n);
    expect += line;
  }
  EXPECT_EQ(read_text(capture_ / "instructions-000004.tsv"), expect);
  const std::string sites = read_text(capture_ / "instruction-sites-000004.tsv");
  EXPECT_NE(sites.find("retained=3 dropped=0"), std::string::npos) << sites;
  EXPECT_NE(sites.find("\n80010004\t1\t1000\t"), std::string::npos) << sites;
  EXPECT_NE(sites.find("\n80010004\t3\t1000\t"), std::string::npos) << sites;
  EXPECT_NE(sites.find("\n80010004\t5\t1000\t"), std::string::npos) << sites;
  const std::string first = read_text(capture_ / "instruction-first-000004.tsv");
  EXPECT_NE(first.find("\n80010008\t2\t1000\t"), std::string::npos) << first;
  EXPECT_TRUE(fs::exists(capture_ / "instruction-context-000004.tsv"));
  const nlohmann::json dma = nlohmann::json::parse(read_text(capture_ / "dma-at-000004.json"));
  EXPECT_FALSE(dma.contains("id"));
  EXPECT_EQ(dma["total"], 200);
  EXPECT_EQ(dma["emitted"], 128);
  ASSERT_EQ(dma["entries"].size(), 128u);
  EXPECT_EQ(dma["entries"][0]["seq"], 72) << "the newest 128 records, oldest first";
  EXPECT_EQ(dma["entries"][127]["seq"], 199);
  for (const nlohmann::json &e : dma["entries"]) {
    EXPECT_EQ(e["ch"], 6);
    if (e["kind"] == "start") {
      EXPECT_EQ(e["madr"], "0x00001000");
      EXPECT_EQ(e["words"], 4);
    }
    EXPECT_EQ(e["addr"], "0x00000000");
  }
  EXPECT_EQ(dma["entries"][0]["kind"], "start");
  EXPECT_EQ(dma["entries"][1]["kind"], "complete");
  EXPECT_EQ(read_text(capture_ / "sio-at-000004.json"), "[]");
  EXPECT_FALSE(fs::exists(capture_ / "instructions-000009.tsv"));
}

TEST_F(Histogram, AFullTableDropsTheNextPc) {
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "0,0", 1);
  ASSERT_EQ(input_instruction_histogram_configure(), 1);
  ASSERT_EQ(g_input_instruction_histogram_active, 1) << "range 0,0 captures frame 0 from configuration on";
  for (uint32_t i = 0; i < 16384; ++i) input_instruction_histogram_record(0x80000000u + 4 * i);
  input_instruction_histogram_record(0x80100000u);
  input_instruction_histogram_record(0x80000000u);  // known: still counted
  input_instruction_histogram_boundary(1);
  const std::string table = read_text(capture_ / "instructions-000000.tsv");
  EXPECT_EQ(table.rfind("# retained=16385 dropped=1 ", 0), 0u) << table.substr(0, 80);
  EXPECT_EQ(table.find("80100000"), std::string::npos);
  EXPECT_NE(table.find("80000000\t2\n"), std::string::npos);
}

TEST_F(Histogram, ExitMidCaptureLeavesPartialFiles) {
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "12,12", 1);
  ASSERT_EQ(input_instruction_histogram_configure(), 1);
  EXPECT_EXIT(
      {
        input_instruction_histogram_boundary(12);
        input_instruction_histogram_record(0x80020000u);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_text(capture_ / "partial-instructions-000012.tsv").substr(0, 21), "# retained=1 dropped=");
  EXPECT_TRUE(fs::exists(capture_ / "partial-instruction-first-000012.tsv"));
  EXPECT_TRUE(fs::exists(capture_ / "partial-dma-at-000012.json"));
  EXPECT_FALSE(fs::exists(capture_ / "instructions-000012.tsv"));
}

TEST_F(Histogram, AnInterpretedLoopCountsEachPcExactly) {
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "7,7", 1);
  ASSERT_EQ(input_instruction_histogram_configure(), 1);
  // t0 = 5; loop: t0 -= 1; bne t0, zero, loop; nop; then park.
  kelvantor::test::place_guest_code(0x80100000u,
                                    {0x24080005u, 0x2508FFFFu, 0x1500FFFEu, 0x00000000u, 0x1000FFFFu, 0x00000000u});
  kelvantor::test::prepare_guest_cpu(cpu);
  cpu.pc = 0x80100000u;
  input_instruction_histogram_boundary(7);
  const auto run = kelvantor::test::run_guest(cpu, 1000);
  ASSERT_TRUE(run.parked) << run.error;
  input_instruction_histogram_boundary(8);
  const std::string table = read_text(capture_ / "instructions-000007.tsv");
  std::map<std::string, std::string> counts;
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > 9 && line[8] == '\t') counts[line.substr(0, 8)] = line.substr(9);
  EXPECT_EQ(counts["80100000"], "1") << table;
  EXPECT_EQ(counts["80100004"], "5") << table;
  EXPECT_EQ(counts["80100008"], "5") << table;
  EXPECT_EQ(counts["8010000C"], "5") << table;
  EXPECT_EQ(
      table.rfind("# retained=" + std::to_string(16 + (counts.count("80100010") ? std::stoul(counts["80100010"]) : 0)) +
                      " dropped=0 ",
                  0),
      0u)
      << table;
}

TEST_F(Histogram, ClosingOneFrameTwiceIsRefusedByTheObserver) {
  setenv("PSX_INPUT_HISTOGRAM_RANGE", "2,2", 1);
  ASSERT_EQ(input_instruction_histogram_configure(), 1);
  input_instruction_histogram_boundary(2);
  input_instruction_histogram_boundary(2);  // writes frame 2, captures it again
  EXPECT_EXIT(input_instruction_histogram_boundary(2), ::testing::ExitedWithCode(3), "cannot create new output");
  input_instruction_histogram_reset_for_tests();
}

}  // namespace
