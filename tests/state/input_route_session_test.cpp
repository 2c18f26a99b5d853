// The input-route session and observer in-process: admission (twice, the
// capture switches a release product refuses), samples per frame for digital,
// two-pad and DualShock routes, markers without checkpoints, the twenty
// differing pages of a mismatch, the identity check, the DualShock
// observation (card check, expected-protocol stream, full-audit rows, a
// neutral port 2, axis 255 -> 254, analog mode 2 refused), the observer
// settings and checkpoint schedule, and the console-event executor against a
// receipt writer that can be made to fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/session_shutdown.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/hash.h"
#include "core/memory.h"
#include "debug/server_commands.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_test_util.h"
#include "host/route_events.h"
#include "state/disc_digest.h"
#include "state/input_route_observer.h"
#include "state/input_route_session.h"
#include "state/route_writer.h"
#include "state/savestate.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "support/nonregular_files.h"
#include "support/trace_text.h"

namespace {

namespace fs = std::filesystem;
namespace rw = kelvantor::test::route;
using kelvantor::test::SavedEnv;

struct ExitCalled {
  int status;
};
void throwing_exit(int status) { throw ExitCalled{status}; }

const char *const kEnv[] = {"PSX_INPUT_ROUTE_CAPTURE_DIR",  "PSX_INPUT_ROUTE_CAPTURE_EVERY",
                            "PSX_INPUT_ROUTE_NEUTRAL_TAIL", "PSX_INPUT_ROUTE_WATCH_U16",
                            "PSX_INPUT_ROUTE_CARD1_SHA256", "PSX_INPUT_ROUTE_CARD2_SHA256",
                            "PSX_INPUT_ROUTE_TRACE",        "PSX_INPUT_ROUTE_CPU_STATE",
                            "PSX_INPUT_ROUTE_VIDEO_STATE",  "PSX_INPUT_ROUTE_FULL_AUDIT",
                            "PSX_INPUT_ROUTE_PORT2",        "PSX_INPUT_ROUTE_AXIS_MODEL",
                            "PSX_INPUT_ROUTE_MODE_MODEL",   "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS",
                            "PSX_SOURCE_TERMINAL_RETURN"};

class InputRouteSession : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    for (const char *n : kEnv) {
      saved_.emplace_back(std::make_unique<SavedEnv>(n));
      unsetenv(n);
    }
    dir_ = fs::temp_directory_path() / ("kv_route_session_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    input_route_session_reset_for_tests();
    input_route_observer_reset_for_tests();
    old_exit_ = session_exit_set_hook(throwing_exit);
    input_route_session_set_disc_roster(nullptr, 0);
    input_route_session_set_event_executor(nullptr);
  }
  void TearDown() override {
    session_exit_set_hook(old_exit_);
    input_route_session_reset_for_tests();
    input_route_observer_reset_for_tests();
    fs::remove_all(dir_);
  }
  std::string path(const std::string &name) const { return (dir_ / name).string(); }
  static std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs `fn`, answering the exit status it ended with (-1: it returned).
  template <typename Fn>
  static int exit_status(Fn fn) {
    try {
      fn();
    } catch (const ExitCalled &e) {
      return e.status;
    }
    return -1;
  }

  fs::path dir_;
  std::vector<std::unique_ptr<SavedEnv>> saved_;
  SessionExitFn old_exit_ = nullptr;
};

InputRouteCheckpoint checkpoint_of(const std::vector<uint8_t> &ram, uint32_t frame, uint64_t cycle) {
  InputRouteCheckpoint c{};
  c.frame = frame;
  c.cycle = cycle;
  input_route_checkpoint_compute(ram.data(), &c);
  return c;
}

std::string report(const InputRouteMarker &m, uint64_t cycle, const std::vector<uint8_t> &ram,
                   const InputRouteCheckpoint *recorded, int *result) {
  std::FILE *f = std::tmpfile();
  *result = input_route_marker_report(f, m, cycle, ram.data(), recorded);
  std::rewind(f);
  std::string out;
  for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(char(c));
  std::fclose(f);
  return out;
}

TEST_F(InputRouteSession, MarkerReportsMatchMismatchAndTwentyDifferingPages) {
  std::vector<uint8_t> ram(INPUT_ROUTE_RAM_BYTES);
  for (size_t i = 0; i < ram.size(); ++i) ram[i] = uint8_t(i * 13 + 1);
  const InputRouteCheckpoint recorded = checkpoint_of(ram, 120, 777);
  const InputRouteMarker m{120, 1};
  int result = 9;
  std::string out = report(m, 777, ram, &recorded, &result);
  EXPECT_EQ(result, 1);
  char hex[65];
  digest_hex(recorded.ram_sha256, 32, hex);
  EXPECT_EQ(out,
            "input_route_marker: frame=120 kind=menu cycle=777 ram_sha256=" + std::string(hex) + " checkpoint=match\n");
  out = report(m, 777, ram, nullptr, &result);
  EXPECT_EQ(result, -1);
  EXPECT_NE(out.find("checkpoint=unrecorded\n"), std::string::npos);
  // The same RAM at another cycle is a mismatch with no differing page.
  out = report(InputRouteMarker{120, 2}, 778, ram, &recorded, &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(out.find("kind=gameplay cycle=778"), std::string::npos);
  EXPECT_NE(out.find("input_route_marker_expected: frame=120 cycle=777 ram_sha256=" + std::string(hex) +
                     " differing_pages= (0)\n"),
            std::string::npos)
      << out;

  for (uint32_t p = 0; p < 20; ++p) ram[size_t(p) * 3 * 4096 + 5] ^= 0xFF;  // pages 0, 3, 6, ...
  out = report(m, 777, ram, &recorded, &result);
  EXPECT_EQ(result, 0);
  std::string offsets;
  for (uint32_t p = 0; p < 16; ++p) {
    char o[16];
    std::snprintf(o, sizeof o, "%s0x%06X", p ? "," : "", p * 3 * 4096);
    offsets += o;
  }
  EXPECT_NE(out.find("differing_pages=" + offsets + ",... (20)\n"), std::string::npos) << out;
}

TEST_F(InputRouteSession, AdmissionRefusalsLeaveNothingArmed) {
  rw::V3 v;
  v.words.assign(10, 0xFFFF);
  ASSERT_TRUE(v.write(path("ok.route")));
  ASSERT_TRUE(rw::write_v1(path("v1.route"), {0xFFFF}));
  {
    std::ofstream(path("short.route")) << "PSX";
    std::ofstream(path("other.route")) << "PSXRTI9x.....";
  }
  rw::V3 bad = v;
  bad.flags = 1;
  ASSERT_TRUE(bad.write(path("bad.route")));
  rw::V3 two;
  two.record_size = 12;
  two.entries = {rw::ports(2, 1, 1)};
  two.two = {{0xFFFF, 0xFFFF}};
  ASSERT_TRUE(two.write(path("two.route")));
  rw::V3 press;
  press.record_size = 12;
  press.ds = {{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1}};
  ASSERT_TRUE(press.write(path("press.route")));
  rw::V3 events = v;
  events.entries = {rw::discs({InputRouteDiscEntry{2, {}}}), rw::events({{1, 2, 0}})};
  ASSERT_TRUE(events.write(path("events.route")));

  struct Case {
    const char *name;
    std::string file;
    std::vector<std::pair<const char *, const char *>> env;
    const char *line;
  };
  const std::string capture = path("capture");
  const std::vector<Case> cases = {
      {"missing", path("none.route"), {}, "cannot open"},
      {"short", path("short.route"), {}, "short header"},
      {"other magic", path("other.route"), {}, "unsupported route format"},
      {"reader refusal", path("bad.route"), {}, "flags"},
      {"two pads captured",
       path("two.route"),
       {{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str()}},
       "two-port release capture is not supported"},
      {"analog press", path("press.route"), {}, "physical Analog press is not qualified"},
      {"no executor", path("events.route"), {}, "console event executor not configured"},
      {"watch list",
       path("ok.route"),
       {{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str()}, {"PSX_INPUT_ROUTE_WATCH_U16", "0x100"}},
       "PSX_INPUT_ROUTE_WATCH_U16 needs the diagnostic product"},
      {"neutral tail 1",
       path("ok.route"),
       {{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str()}, {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "1"}},
       "PSX_INPUT_ROUTE_NEUTRAL_TAIL needs the diagnostic product"},
      {"trace",
       path("ok.route"),
       {{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str()}, {"PSX_INPUT_ROUTE_TRACE", "1"}},
       "PSX_INPUT_ROUTE_TRACE needs the diagnostic product"},
      {"bad interval",
       path("ok.route"),
       {{"PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str()}, {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "10001"}},
       "the capture directory or interval is not valid"},
  };
  fs::create_directories(capture);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &[n, value] : c.env) setenv(n, value, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_admit(c.file.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("input route rejected: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_NE(err.find("(" + c.file + ")\n"), std::string::npos) << err;
    EXPECT_EQ(input_route_session_armed(), 0);
    EXPECT_EQ(input_route_session_release_override(), -1);
    for (const auto &[n, value] : c.env) unsetenv(n);
    input_route_observer_reset_for_tests();
    fs::remove_all(capture);
    fs::create_directories(capture);
  }
  // A neutral tail of 0 is no diagnostic switch.
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
  setenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL", "0", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(input_route_session_admit(path("ok.route").c_str()), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("input_route_capture: product=release frames=10\n"), std::string::npos) << out;
  EXPECT_NE(out.find("input_route_preloaded: start_frame=0 frames=10 steps=1 format=PSXRTI3 product=release\n"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(capture + "/checkpoints.jsonl"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(input_route_session_admit(path("v1.route").c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("input route rejected: a route is already armed"),
            std::string::npos);
}

TEST_F(InputRouteSession, RoutesThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  int row_index = 0;
  for (const auto &row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const std::string file = path("special" + std::to_string(row_index++) + ".route");
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, file));
    testing::internal::CaptureStderr();
    EXPECT_EQ(input_route_session_admit(file.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("input route rejected: cannot open: ", 0), 0u) << err;
    EXPECT_NE(err.find("(" + file + ")\n"), std::string::npos) << err;
    EXPECT_EQ(input_route_session_armed(), 0);
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, file));
  }
}

TEST_F(InputRouteSession, DigitalRouteWithMarkersButNoCheckpoints) {
  rw::V3 v;
  for (int i = 0; i < 8; ++i) v.words.push_back(i < 3 ? 0xFFFF : i < 6 ? 0xFFBF : 0xFFEF);
  v.entries = {rw::marker(0, 1), rw::marker(4), rw::marker(8)};
  ASSERT_TRUE(v.write(path("m.route")));
  setenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1", 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("m.route").c_str()), 1);
  EXPECT_EQ(input_route_session_owns_ports(), 1);
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  std::vector<uint16_t> seen;
  int status = -1;
  for (int frame = 0; frame < 12 && status < 0; ++frame) {
    status = exit_status([&] { seen.push_back(uint16_t(input_route_frame_step())); });
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("input_route_extension: identity=absent markers=3 checkpoints=0\n"), std::string::npos);
  size_t unrecorded = 0;
  for (size_t at = 0; (at = out.find("checkpoint=unrecorded\n", at)) != std::string::npos; ++at) ++unrecorded;
  EXPECT_EQ(unrecorded, 3u) << out;
  EXPECT_NE(out.find("input_route_marker: frame=0 kind=menu "), std::string::npos);
  EXPECT_NE(out.find("input_route_markers_complete: markers=3 result=match\n"), std::string::npos);
  ASSERT_EQ(seen.size(), 8u);  // the ninth boundary ended the run before its sample
  EXPECT_EQ(seen, std::vector<uint16_t>(v.words.begin(), v.words.end()));
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
}

TEST_F(InputRouteSession, ExitAfterMarkersStaysOffWithoutMarkersAndTwoPadsEndNeutral) {
  rw::V3 two;
  two.record_size = 12;
  two.entries = {rw::ports(2, 1, 1)};
  two.two = {{0xFFFE, 0xFFFD}, {0xFFFE, 0xFFFD}, {0xFFFB, 0xFFF7}};
  ASSERT_TRUE(two.write(path("two.route")));
  setenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1", 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("two.route").c_str()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(input_route_session_port_count(), 2);
  const uint16_t expect1[] = {0xFFFE, 0xFFFE, 0xFFFB, 0xFFFF, 0xFFFF};
  const uint16_t expect2[] = {0xFFFD, 0xFFFD, 0xFFF7, 0xFFFF, 0xFFFF};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(input_route_session_boundary(), -1);  // not active: no markers, no events
    EXPECT_EQ(exit_status([&] { input_route_frame_step(); }), -1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), expect1[i]) << i;
    EXPECT_EQ(sio_get_pad_buttons_slot(1), expect2[i]) << i;
  }
  EXPECT_EQ(sio_get_pad_connected(1), 1);
}

TEST_F(InputRouteSession, DualShockSticksAreRescaledUnlessTheAxisModelIsByte) {
  for (const char *model : {"", "octoshock-byte"}) {
    SCOPED_TRACE(model);
    input_route_session_reset_for_tests();
    if (*model) setenv("PSX_INPUT_ROUTE_AXIS_MODEL", model, 1);
    else unsetenv("PSX_INPUT_ROUTE_AXIS_MODEL");
    ASSERT_TRUE(rw::write_v2(path("ds.route"), {{0xFFBF, {0xFF, 0x00, 0x80, 0x40}, 0}}));
    testing::internal::CaptureStdout();
    ASSERT_EQ(input_route_session_admit(path("ds.route").c_str()), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sio_get_pad_config_capable(0), 1);
    EXPECT_EQ(input_route_frame_step(), 0xFFBF);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    // File order 1, 0, 3, 2 into pad order.
    const uint8_t hi = *model ? 0xFF : 0xFE, q = *model ? 0x40 : uint8_t((0x40 * 65280u + 32767u) / 65535u);
    EXPECT_EQ(sticks[0], 0x00);
    EXPECT_EQ(sticks[1], hi);
    EXPECT_EQ(sticks[2], q);
    EXPECT_EQ(sticks[3], 0x80);
  }
}

TEST_F(InputRouteSession, IdentityRoutesAreAlwaysRefused) {
  const std::string disc = path("disc.bin");
  std::ofstream(disc) << "disc bytes";
  uint32_t kind = 0;
  uint8_t digest[32];
  ASSERT_EQ(disc_digest_path(disc.c_str(), &kind, digest, 0), nullptr);
  input_route_session_set_product("SLUS_000.01", disc.c_str(), "/b/openbios.bin");
  struct Case {
    const char *name;
    std::string serial, bios, mode;
    bool other_digest;
    std::vector<std::string> lines;
  };
  char hex[65];
  digest_hex(digest, 32, hex);
  const std::vector<Case> cases = {
      {"all equal", "SLUS_000.01", "OPENBIOS", "lle", false, {}},
      {"all differ",
       "SLES_1",
       "scph1001",
       "hle",
       true,
       {"  disc       route=SLES_1  product=SLUS_000.01\n", "  bios       route=scph1001  product=openbios\n",
        "  boot       route=hle  product=lle\n",
        "  disc hash  route=" + std::string(64, 'a') + "  product=" + hex + "\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    input_route_session_reset_for_tests();
    rw::V3 v;
    v.words = {0xFFFF};
    rw::Entry d{INPUT_ROUTE_TAG_DISC_DIGEST, {2, 0, 0, 0}};
    if (c.other_digest) d.data.insert(d.data.end(), 32, 0xAA);
    else d.data.insert(d.data.end(), digest, digest + 32);
    v.entries = {rw::text(INPUT_ROUTE_TAG_BUILD_PIN, std::string(40, '0')),
                 rw::text(INPUT_ROUTE_TAG_DISC_SERIAL, c.serial), d, rw::text(INPUT_ROUTE_TAG_BIOS_NAME, c.bios),
                 rw::text(INPUT_ROUTE_TAG_BOOT_MODE, c.mode)};
    ASSERT_TRUE(v.write(path("id.route")));
    testing::internal::CaptureStdout();
    ASSERT_EQ(input_route_session_admit(path("id.route").c_str()), 1);
    EXPECT_EQ(input_route_session_verify_identity(0, 0), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string head =
        "kelvantor: input route refused: it was recorded on a different product\n"
        "  pin        route=" +
        std::string(40, '0') + "  product=(none: built outside a kelvantor git checkout)\n";
    std::string expect = head;
    for (const std::string &l : c.lines) expect += l;
    EXPECT_EQ(out.substr(out.find("kelvantor: input route refused")), expect);
  }
  input_route_session_reset_for_tests();
  ASSERT_TRUE(rw::write_v1(path("plain.route"), {0xFFFF}));
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("plain.route").c_str()), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(input_route_session_verify_identity(1, 1), 1);
}

// --- The observer in-process ---

TEST_F(InputRouteSession, ObserverSettingsAndCheckpointSchedule) {
  const std::string cap = path("obs");
  fs::create_directories(cap);
  // Unset folder: off, set-up succeeds; empty: fails.
  EXPECT_TRUE(input_route_observer_init(10));
  EXPECT_FALSE(input_route_observer_active());
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", "", 1);
  EXPECT_FALSE(input_route_observer_init(10));
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  struct Bad {
    const char *name, *value;
  };
  const Bad bad[] = {{"PSX_INPUT_ROUTE_CAPTURE_EVERY", "0"},     {"PSX_INPUT_ROUTE_CAPTURE_EVERY", "10 "},
                     {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "60001"},  {"PSX_INPUT_ROUTE_WATCH_U16", "0x101"},
                     {"PSX_INPUT_ROUTE_WATCH_U16", "0x100,256"}, {"PSX_INPUT_ROUTE_WATCH_U16", "0x100,"},
                     {"PSX_INPUT_ROUTE_WATCH_U16", "x100"},      {"PSX_INPUT_ROUTE_WATCH_U16", "0x1FFFFF"},
                     {"PSX_SOURCE_TERMINAL_RETURN", "yes"},      {"PSX_INPUT_ROUTE_WATCH_U16", "0x100,,0x102"},
                     {"PSX_INPUT_ROUTE_NEUTRAL_TAIL", "-1"}};
  for (const Bad &b : bad) {
    SCOPED_TRACE(std::string(b.name) + "=" + b.value);
    input_route_observer_reset_for_tests();
    setenv(b.name, b.value, 1);
    EXPECT_FALSE(input_route_observer_init(10));
    unsetenv(b.name);
  }
  input_route_observer_reset_for_tests();
  EXPECT_FALSE(input_route_observer_init(0));

  // 1000 samples, a tail of 120, every 300; watched words 0x100 and 010 (octal 8).
  input_route_observer_reset_for_tests();
  setenv("PSX_INPUT_ROUTE_CAPTURE_EVERY", "300", 1);
  setenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL", "120", 1);
  setenv("PSX_INPUT_ROUTE_WATCH_U16", "0x100,010", 1);
  setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  ASSERT_TRUE(input_route_observer_init(1000));
  EXPECT_FALSE(input_route_observer_init(1000)) << "a second set-up";
  testing::internal::CaptureStdout();
  for (uint32_t b = 0; b <= 1120; ++b) {
    if (b) input_route_observer_applied(b <= 1000 ? uint16_t(0xFFFF - (b % 3)) : 0xFFFF, 1, 0);
    input_route_observer_boundary(b, 5000 + b);
    if (b < 1120) input_route_observer_input(b < 1000 ? uint16_t(0xFFFF - ((b + 1) % 3)) : 0xFFFF);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(input_route_observer_terminal_frame(), 1120u);
  EXPECT_NE(out.find("input_route_first_non_neutral: record=1 buttons=FFFE connected=1 analog=0\n"), std::string::npos);
  EXPECT_NE(out.find("input_route_complete: frames=1120 words_sha256="), std::string::npos);
  std::vector<uint32_t> frames;
  std::ifstream in(cap + "/checkpoints.jsonl");
  for (std::string line; std::getline(in, line);) frames.push_back(uint32_t(std::stoul(line.substr(9))));
  EXPECT_EQ(frames, (std::vector<uint32_t>{0, 300, 600, 900, 1000, 1020, 1080, 1120}));
  for (uint32_t f : frames)
    EXPECT_TRUE(
        fs::exists(cap + "/frame-" + std::string(6 - std::to_string(f).size(), '0') + std::to_string(f) + ".png"));
  const std::string watch = slurp(cap + "/ram-u16.jsonl");
  EXPECT_NE(watch.find("\"ram_u16\":{\"000100\":"), std::string::npos) << watch.substr(0, 200);
  EXPECT_NE(watch.find(",\"000008\":"), std::string::npos);
  const std::string end = slurp(cap + "/input-end.json");
  EXPECT_EQ(end.rfind("{\"frame\":1000,\"applied_words_sha256\":\"", 0), 0u) << end;
  EXPECT_NE(end.find("\"neutral_tail_ticks_planned\":120}"), std::string::npos);
  const std::string complete = slurp(cap + "/complete.json");
  EXPECT_NE(complete.find("\"stop_reason\":\"declared_observation_end_before_next_sample\""), std::string::npos);
  // After the terminal frame nothing more is observed.
  input_route_observer_input(0x1234);
  input_route_observer_boundary(7, 0);
}

// The member names of one JSON line, nested ones included, in order.
std::vector<std::string> keys_of(const std::string &line) {
  std::vector<std::string> keys;
  const std::regex key("\"([a-z_0-9]+)\":");
  for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
}

using kelvantor::test::lines_of;

// The diagnostic switches the debug server's route preload honours: CPU,
// video and SIO-byte lines every boundary, and at the end the CD-ROM, DMA and
// device-event histories with their sequence checks.
TEST_F(InputRouteSession, ObserverTracesEveryBoundaryAndExportsTheHistories) {
  using namespace sio_test;
  CPUState cpu{};
  cpu.pc = 0x80010040;
  cpu.gpr[31] = 0x80012000;
  cpu.cop0[12] = 0x40000401;
  cpu.cop0[13] = 0x400;
  cpu.cop0[14] = 0x80010030;
  CPUState *const old_cpu = debug_server_cpu();
  debug_server_set_cpu(&cpu);
  sio_init();
  sio_connect_pad(0);
  cdrom_init("");
  cdrom_debug_clear_command_history();
  cdrom_debug_clear_trace();
  const uint8_t params[3] = {0x00, 0x02, 0x16};
  cdrom_internal::record_command_history(67, 0x02, params, 3);
  cdrom_internal::record_command_history(67, 0x01, nullptr, 0);
  cdrom_internal::trace('W', 0x1F801801, 0x01);
  cdrom_internal::trace('R', 0x1F801802, 0x33);  // a data byte: left out
  cdrom_internal::trace('D', 0x1F801800, 0x00);  // left out
  cdrom_internal::trace('R', 0x1F801801, 0x02);
  const uint64_t timing = cdrom_timing_open(5000, 5010, 16, 0x01);

  const std::string cap = path("traces");
  fs::create_directories(cap);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  setenv("PSX_INPUT_ROUTE_CPU_STATE", "1", 1);
  setenv("PSX_INPUT_ROUTE_VIDEO_STATE", "1", 1);
  setenv("PSX_INPUT_ROUTE_TRACE", "1", 1);
  setenv("PSX_INPUT_ROUTE_WATCH_U16", "0x100", 1);
  setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  exchange(0, {0x01});  // before the set-up: not in the trace
  const uint32_t first_seq = sio_get_seq();
  ASSERT_TRUE(input_route_observer_init(2));
  testing::internal::CaptureStdout();
  for (uint32_t b = 0; b <= 2; ++b) {
    if (b) input_route_observer_applied(0xFFFF, 1, 0);
    input_route_observer_boundary(b, 40 + b);
    if (b < 2) {
      input_route_observer_input(0xFFFF);
      sio_set_pad_state_slot(0, 0xFFFF);
      if (b == 0) exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});  // one pad poll before boundary 1
    }
  }
  testing::internal::GetCapturedStdout();
  debug_server_set_cpu(old_cpu);
  ASSERT_EQ(input_route_observer_terminal_frame(), 2u);

  const std::vector<std::string> video = lines_of(slurp(cap + "/video-state.jsonl"));
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(keys_of(video[1]), (std::vector<std::string>{"frame", "runtime_frame", "boundary", "cycle", "display_mode",
                                                         "vertical_start", "vertical_end", "gpu_field", "lcf",
                                                         "cycles_since_vblank", "next_period", "profile_field"}));
  EXPECT_EQ(video[1].rfind("{\"frame\":1,\"runtime_frame\":41,\"boundary\":1,\"cycle\":", 0), 0u) << video[1];

  const std::vector<std::string> cpu_lines = lines_of(slurp(cap + "/cpu-state.jsonl"));
  ASSERT_EQ(cpu_lines.size(), 3u);
  std::vector<std::string> cpu_keys = {"frame", "runtime_frame", "boundary", "pc",     "ra",    "sr",
                                       "cause", "epc",           "i_stat",   "i_mask", "timers"};
  for (int i = 0; i < 3; ++i)
    for (const char *k : {"channel", "counter", "mode", "target", "irq_line", "fraction"}) cpu_keys.push_back(k);
  EXPECT_EQ(keys_of(cpu_lines[2]), cpu_keys);
  const nlohmann::json c = nlohmann::json::parse(cpu_lines[2]);
  EXPECT_EQ(c["pc"], 0x80010040u);
  EXPECT_EQ(c["ra"], 0x80012000u);
  EXPECT_EQ(c["sr"], 0x40000401u);
  EXPECT_EQ(c["cause"], 0x400u);
  EXPECT_EQ(c["epc"], 0x80010030u);
  EXPECT_EQ(c["timers"][2]["channel"], 2);

  // The five bytes of the poll, all at boundary 1, with consecutive sequences.
  const std::vector<std::string> sio = lines_of(slurp(cap + "/sio-bytes.jsonl"));
  ASSERT_EQ(sio.size(), 5u);
  const uint8_t tx[5] = {0x01, 0x42, 0x00, 0x00, 0x00}, rx[5] = {0xFF, 0x41, 0x5A, 0xFF, 0xFF};
  for (size_t i = 0; i < 5; ++i) {
    const nlohmann::json j = nlohmann::json::parse(sio[i]);
    EXPECT_EQ(keys_of(sio[i]),
              (std::vector<std::string>{"boundary", "seq", "tx", "rx", "ctrl", "dev_pre", "dev_post"}));
    EXPECT_EQ(j["boundary"], 1);
    EXPECT_EQ(j["seq"], first_seq + i);
    EXPECT_EQ(j["tx"], tx[i]) << i;
    EXPECT_EQ(j["rx"], rx[i]) << i;
  }
  const std::string watch = slurp(cap + "/ram-u16.jsonl");
  EXPECT_NE(watch.find("\"cpu_pc\":2147549248,\"cpu_ra\":2147557376,"), std::string::npos) << watch;
  EXPECT_TRUE(fs::exists(cap + "/ram-writes.jsonl"));

  const std::vector<std::string> commands = lines_of(slurp(cap + "/cd-commands.jsonl"));
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].rfind("{\"seq\":0,\"frame\":", 0), 0u) << commands[0];
  EXPECT_NE(commands[0].find("\"kind\":67,\"cmd\":2,"), std::string::npos) << commands[0];
  EXPECT_NE(commands[0].find("\"read_msf\":[0,0,0],\"params\":[0,2,22]"), std::string::npos) << commands[0];
  EXPECT_NE(commands[1].find("\"params\":[]"), std::string::npos) << commands[1];
  const std::vector<std::string> regs = lines_of(slurp(cap + "/cd-registers.jsonl"));
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_NE(regs[0].find("\"kind\":87,\"addr\":" + std::to_string(0x1F801801) + ",\"val\":1,"), std::string::npos);
  EXPECT_EQ(regs[1].rfind("{\"seq\":3,", 0), 0u) << regs[1];
  EXPECT_EQ(keys_of(regs[1]).size(), 16u);
  const std::vector<std::string> timings = lines_of(slurp(cap + "/cd-timing.jsonl"));
  ASSERT_FALSE(timings.empty());
  EXPECT_EQ(timings.back(), "{\"seq\":" + std::to_string(timing) + ",\"frame\":" +
                                std::to_string(nlohmann::json::parse(timings.back())["frame"].get<uint32_t>()) +
                                ",\"lba\":16,\"due_cycle\":5000,\"buffer_cycle\":5010,\"irq_arm_cycle\":0,"
                                "\"intc_cycle\":0,\"flags\":1}");
  for (const char *name : {"cd-sectors.jsonl", "cd-bursts.jsonl", "cd-dma.jsonl"})
    EXPECT_TRUE(fs::exists(cap + "/" + name)) << name;
  EXPECT_TRUE(nlohmann::json::parse(slurp(cap + "/device-events.json"), nullptr, false).is_array());
  EXPECT_TRUE(fs::exists(cap + "/complete.json"));

  // A history record that does not carry its sequence stops the export.
  input_route_observer_reset_for_tests();
  fs::remove_all(cap);
  fs::create_directories(cap);
  const CdromCommandRecord *ring = nullptr;
  cdrom_debug_get_command_history(&ring);
  const_cast<CdromCommandRecord *>(ring)[1].seq = 7;
  debug_server_set_cpu(&cpu);
  ASSERT_TRUE(input_route_observer_init(1));
  input_route_observer_boundary(0, 0);
  input_route_observer_input(0xFFFF);
  input_route_observer_applied(0xFFFF, 1, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_status([] { input_route_observer_boundary(1, 1); }), 3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input route observation failed: CD command history sequence mismatch\n");
  EXPECT_TRUE(fs::exists(cap + "/cpu-state.jsonl")) << "files already written stay";
  EXPECT_FALSE(fs::exists(cap + "/complete.json"));
  cdrom_debug_clear_command_history();

  // Without the CPU the CPU trace cannot be written.
  input_route_observer_reset_for_tests();
  fs::remove_all(cap);
  fs::create_directories(cap);
  debug_server_set_cpu(nullptr);
  ASSERT_TRUE(input_route_observer_init(1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_status([] { input_route_observer_boundary(0, 0); }), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input route observation failed: CPU state unavailable\n");
  debug_server_set_cpu(old_cpu);
}

TEST_F(InputRouteSession, ObserverStopsOnDeviations) {
  const std::string cap = path("dev");
  struct Case {
    const char *name;
    std::function<void()> steps;
    const char *why;
  };
  const std::vector<Case> cases = {
      {"undelivered",
       [] {
         input_route_observer_input(0xFFFF);
         input_route_observer_input(0xFFFF);
       },
       "previous input was not delivered to SIO"},
      {"other word",
       [] {
         input_route_observer_input(0xFFFE);
         input_route_observer_applied(0xFFFF, 1, 0);
       },
       "SIO delivery differs from digital route"},
      {"disconnected",
       [] {
         input_route_observer_input(0xFFFF);
         input_route_observer_applied(0xFFFF, 0, 0);
       },
       "SIO delivery differs from digital route"},
      {"boundary ahead", [] { input_route_observer_boundary(1, 0); },
       "boundary does not follow exact SIO delivery count"},
      {"tail not neutral",
       [] {
         input_route_observer_input(0xFFFF);
         input_route_observer_applied(0xFFFF, 1, 0);
         input_route_observer_input(0xFFFE);
       },
       "post-input sample was not neutral"},
      {"DualShock sample on a digital route",
       [] {
         const uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
         input_route_observer_dualshock_input(0xFFFF, axes, 0);
       },
       "invalid DualShock sample sequence"},
      {"port 2 on one pad", [] { input_route_observer_port2_input(0xFFFF); }, "P2 input used without a two-pad route"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    input_route_observer_reset_for_tests();
    fs::remove_all(cap);
    fs::create_directories(cap);
    setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
    setenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL", "5", 1);
    ASSERT_TRUE(input_route_observer_init(1));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status(c.steps), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("input route observation failed: ") + c.why + "\n");
    EXPECT_TRUE(fs::exists(cap + "/checkpoints.jsonl")) << "files already written stay";
  }
  // An existing checkpoints file cannot be created anew.
  input_route_observer_reset_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_status([] { input_route_observer_init(1); }), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("output " + cap + "/checkpoints.jsonl: File exists\n"), std::string::npos) << err;
  EXPECT_NE(err.find("input route observation failed: cannot create new output\n"), std::string::npos);
}

TEST_F(InputRouteSession, DualShockObservationWithFullAuditAndNeutralPort2) {
  const std::string cap = path("ds");
  fs::create_directories(cap);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
  setenv("PSX_INPUT_ROUTE_PORT2", "dualshock-neutral", 1);
  setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  // No cards in either slot: both variables unset.
  ASSERT_EQ(memcard_is_present(0), 0);
  ASSERT_EQ(memcard_is_present(1), 0);
  // The session's own pad preparation with port 2 neutral.
  rw::Ds recs[3] = {{0xFFFF, {0xFF, 0x80, 0x00, 0x80}, 0},
                    {0xFFBF, {0x80, 0x80, 0x80, 0x80}, 0},
                    {0xFFBF, {0x10, 0x20, 0x30, 0xFF}, 0}};
  ASSERT_TRUE(rw::write_v2(path("ds.route"), {recs[0], recs[1], recs[2]}));
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("ds.route").c_str()), 1);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_config_capable(1), 1);
  int status = -1;
  for (int frame = 0; frame < 4 && status < 0; ++frame)
    status = exit_status([] {
      ++s_frame_count;
      input_route_frame_step();
    });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1) << out;
  EXPECT_EQ(input_route_observer_terminal_frame(), 3u) << out;
  EXPECT_EQ(slurp(cap + "/initial-cards.json"),
            "{\"card1_present\":false,\"card2_present\":false,\"card1_sha256\":null,\"bytes\":0}\n");
  // Three rows of 32 bytes: boundary, runtime frame, 1, 2, 2, 0, port 1, port 2.
  const std::string rows = slurp(cap + "/applied-input-boundaries.bin");
  ASSERT_EQ(rows.size(), 96u);
  const uint8_t *r = reinterpret_cast<const uint8_t *>(rows.data());
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[13], 2);
  EXPECT_EQ(r[14], 2);
  // Port 1 of row 1: buttons FFFF, axes in file order with 255 expected as 254.
  const uint8_t first[7] = {0xFF, 0xFF, 0xFE, 0x80, 0x00, 0x80, 0};
  EXPECT_EQ(std::memcmp(r + 16, first, 7), 0);
  const uint8_t neutral[7] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0};
  EXPECT_EQ(std::memcmp(r + 23, neutral, 7), 0);
  EXPECT_EQ(r[64], 3);
  // The expected-protocol stream is the supplied records with every axis rescaled.
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (const rw::Ds &d : recs) {
    uint8_t rec[7] = {uint8_t(d.buttons), uint8_t(d.buttons >> 8), 0, 0, 0, 0, d.press};
    for (int i = 0; i < 4; ++i) rec[2 + i] = input_route_axis_scale(d.sticks[i]);
    psx_sha256_update(&ctx, rec, 7);
  }
  uint8_t expected[32];
  psx_sha256_final(&ctx, expected);
  char hex[65];
  digest_hex(expected, 32, hex);
  const std::string complete = slurp(cap + "/complete.json");
  EXPECT_NE(complete.find(std::string("\"expected_protocol_sha256\":\"") + hex + "\""), std::string::npos) << complete;
  EXPECT_NE(complete.find("\"applied_controller_sha256\":\"" + std::string(hex) + "\""), std::string::npos);
  EXPECT_NE(complete.find("\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\""), std::string::npos);
  EXPECT_NE(complete.find("\"runtime_boundary_rows\":3,"), std::string::npos);
  EXPECT_NE(complete.find("\"port2_controller\":\"dualshock-neutral\",\"controller_profile\":"
                          "\"nymashock-2.9.1-dualshock-neutral-analog\""),
            std::string::npos);
  EXPECT_NE(complete.find("\"guest_analog_mode\":0}"), std::string::npos);
}

TEST_F(InputRouteSession, DualShockInAnalogMode2IsADeviation) {
  const std::string cap = path("ds2");
  fs::create_directories(cap);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  ASSERT_TRUE(input_route_observer_dualshock_init(2));
  const uint8_t axes[4] = {0x80, 0x80, 0x80, 0x80};
  input_route_observer_dualshock_input(0xFFFF, axes, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(exit_status([&] { input_route_observer_dualshock_applied(0xFFFF, axes, 1, 1, 2); }), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input route observation failed: SIO delivery differs from complete DualShock route\n");
  EXPECT_EQ(input_route_axis_scale(255), 254);
  EXPECT_EQ(input_route_axis_scale(128), 128);
  EXPECT_EQ(input_route_axis_scale(0), 0);
}

// --- Console events through the executor ---

struct ReceiptLog {
  int calls = 0, fail = 0, last_result = -1;
  std::string last_reason;
};
ReceiptLog s_receipts;
int test_receipt(int, int, int result, uint64_t, uint64_t, const uint32_t *, const uint32_t *, const char *, int,
                 const char *reason) {
  ++s_receipts.calls;
  s_receipts.last_result = result;
  s_receipts.last_reason = reason ? reason : "";
  return s_receipts.fail ? 0 : 1;
}

TEST_F(InputRouteSession, EventExecutorEdgeCasesAgainstAFailingReceiptWriter) {
  cdrom_init(nullptr);
  const std::string a = path("a.bin");
  std::ofstream(a) << "A";
  const char *roster[] = {a.c_str()};
  ASSERT_EQ(input_route_session_set_disc_roster(roster, 1), 1);
  struct Case {
    const char *name;
    int kind, disc;
    const char *path;
    int fail_receipt;
    int result;
    const char *error;
  };
  const Case cases[] = {
      {"disc index 0", 4, 0, a.c_str(), 0, 0, "unsupported event or disc index"},
      {"disc index past the roster", 4, 2, a.c_str(), 0, 0, "unsupported event or disc index"},
      {"no path", 4, 1, nullptr, 0, 0, "unsupported event or disc index"},
      {"kind 5", 5, 0, nullptr, 0, 0, "unsupported event or disc index"},
      {"unmountable disc", 4, 1, a.c_str(), 0, 0, "disc select failed"},
      {"tray open with a failing receipt", 2, 0, nullptr, 1, 0, "committed disc-event receipt write failed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s_receipts = ReceiptLog{};
    s_receipts.fail = c.fail_receipt;
    char error[160] = "stale";
    EXPECT_EQ(input_route_apply_event_with(c.kind, c.disc, c.path, error, sizeof error, test_receipt), c.result);
    EXPECT_STREQ(error, c.error);
    EXPECT_EQ(s_receipts.calls, 1) << "a failed event still gets its receipt";
  }
  EXPECT_EQ(s_receipts.last_result, 1) << "the tray opened; only its receipt failed";
  // Receipts are off without the full audit, and need an active route with it.
  const uint32_t zero[4] = {};
  EXPECT_EQ(input_route_session_event_receipt(2, 0, 1, 1, 1, zero, zero, "", 0, ""), 1);
  setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
  EXPECT_EQ(input_route_session_event_receipt(2, 0, 1, 1, 1, zero, zero, "", 0, ""), 0);
}

// A two-disc roster copied from the test discs; the route opens the tray at
// 100, puts disc 2 in at 110 and closes the tray at 120 through the real
// executor, with receipts; a roster image changed after admission ends the
// run at its event with status 2.
TEST_F(InputRouteSession, ConsoleEventsChangeTheDiscWithReceipts) {
  std::vector<std::string> roster;
  for (const char *name : {"state_churn", "machine_scene"}) {
    const fs::path image = kelvantor::test::test_disc_image(name);
    ASSERT_FALSE(image.empty()) << name;
    const fs::path copy = dir_ / name;
    fs::create_directories(copy);
    for (const auto &e : fs::directory_iterator(image.parent_path()))
      if (e.is_regular_file()) fs::copy_file(e.path(), copy / e.path().filename());
    roster.push_back((copy / image.filename()).string());
  }
  std::vector<InputRouteDiscEntry> set(2);
  for (size_t i = 0; i < 2; ++i) {
    uint32_t kind = 0;
    ASSERT_EQ(disc_digest_path(roster[i].c_str(), &kind, set[i].digest, 0), nullptr);
    set[i].kind = uint8_t(kind);
  }
  const char *paths[] = {roster[0].c_str(), roster[1].c_str()};
  ASSERT_EQ(input_route_session_set_disc_roster(paths, 2), 1);
  input_route_session_set_event_executor(input_route_apply_event);
  rw::V3 v;
  v.words.assign(125, 0xFFFF);
  v.entries = {rw::discs(set), rw::events({{100, 2, 0}, {110, 4, 2}, {120, 3, 2}})};
  ASSERT_TRUE(v.write(path("events.route")));
  const std::string cap = path("audit");
  fs::create_directories(cap);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  setenv("PSX_INPUT_ROUTE_CAPTURE_EVERY", "1000", 1);
  setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
  cdrom_init(roster[0].c_str());
  savestate_set_disc_scope(1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("events.route").c_str()), 1);
  int status = -1;
  for (int frame = 0; frame < 140 && status < 0; ++frame) status = exit_status([] { input_route_frame_step(); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << out;  // the observation ended after the route
  EXPECT_EQ(out.find("input route event failed"), std::string::npos) << out;
  EXPECT_EQ(savestate_disc_scope(), 2) << "slot names carry _disc2";
  CdromRouteObservation now{};
  cdrom_route_observe(&now);
  EXPECT_EQ(now.lid_open, 0);
  std::vector<std::string> lines;
  std::ifstream in(cap + "/disc-events.jsonl");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 3u);
  const char *starts[] = {"{\"source_input_frame\":101,\"route_boundary\":100,",
                          "{\"source_input_frame\":111,\"route_boundary\":110,",
                          "{\"source_input_frame\":121,\"route_boundary\":120,"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("\"ordinal\":" + std::to_string(i) + ",\"event\":" +
                            std::to_string(i == 0   ? 2
                                           : i == 1 ? 4
                                                    : 3)),
              std::string::npos)
        << lines[i];
    EXPECT_NE(lines[i].find("\"result\":1,"), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[0].find("\"tray_open_before\":0,\"tray_open_after\":1,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[2].find("\"tray_open_before\":1,\"tray_open_after\":0,\"media_ready_after\":1,"), std::string::npos)
      << lines[2];
  EXPECT_EQ(fs::status(cap + "/disc-events.jsonl").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // The same route once more, with disc 2 changed after admission.
  input_route_session_reset_for_tests();
  input_route_observer_reset_for_tests();
  unsetenv("PSX_INPUT_ROUTE_CAPTURE_DIR");
  unsetenv("PSX_INPUT_ROUTE_FULL_AUDIT");
  ASSERT_EQ(input_route_session_set_disc_roster(paths, 2), 1);
  input_route_session_set_event_executor(input_route_apply_event);
  cdrom_init(roster[0].c_str());
  testing::internal::CaptureStdout();
  ASSERT_EQ(input_route_session_admit(path("events.route").c_str()), 1);
  { std::ofstream(roster[1], std::ios::app) << "changed"; }
  status = -1;
  for (int frame = 0; frame < 140 && status < 0; ++frame) status = exit_status([] { input_route_frame_step(); });
  const std::string changed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 2);
  EXPECT_NE(changed.find("input route event failed: frame=110 kind=4 disc=2 reason=disc changed after admission\n"),
            std::string::npos)
      << changed;
  EXPECT_EQ(input_route_session_owns_ports(), 0);
  EXPECT_EQ(input_route_session_armed(), 0);
}

}  // namespace
