// The headless host frame in-process: frame counter and mod frame hooks, the
// diagnostic switch parsers, the atomic writer, the exit trace and the one
// exit path from inside the frame, and the game session's teardown before
// the launcher runs again.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/session.h"
#include "app/session_shutdown.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/freeze_dump.h"
#include "devices/timers_vblank.h"
#include "host/frame_diag.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "support/openbios_machine.h"

namespace {

namespace fs = std::filesystem;

int s_hook_a = 0, s_hook_b = 0, s_hook_late = 0;
void hook_a() { ++s_hook_a; }
void hook_b() { ++s_hook_b; }
void hook_late() { ++s_hook_late; }
void hook_registering() {
  ++s_hook_a;
  mod_register_frame_hook(hook_late);
}

class HostFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    mod_frame_hooks_clear_for_tests();
    frame_diag_reset_for_tests();
    s_hook_a = s_hook_b = s_hook_late = 0;
  }
  void TearDown() override { mod_frame_hooks_clear_for_tests(); }
};

TEST_F(HostFrame, EachFrameAdvancesTheCounterAndCallsHooksInOrder) {
  mod_register_frame_hook(nullptr);  // ignored
  mod_register_frame_hook(hook_a);
  mod_register_frame_hook(hook_b);
  mod_register_frame_hook(hook_a);  // twice: called twice
  EXPECT_EQ(mod_frame_hook_count(), 3u);
  const uint64_t before = s_frame_count;
  for (int i = 0; i < 3; ++i) {
    const HostFrameResult r = sdl_vblank_present_body();
    // Headless: the frame is skipped (nothing presented), no netplay.
    EXPECT_EQ(r.status, 1ull << 32);
    EXPECT_EQ(r.p1_override, -1);
  }
  EXPECT_EQ(s_frame_count, before + 3);
  EXPECT_EQ(s_hook_a, 6);
  EXPECT_EQ(s_hook_b, 3);
}

TEST_F(HostFrame, AHookRegisteredDuringTheHooksRunsFromTheNextFrame) {
  mod_register_frame_hook(hook_registering);
  sdl_vblank_present_body();
  EXPECT_EQ(s_hook_late, 0);
  EXPECT_EQ(mod_frame_hook_count(), 2u);
  sdl_vblank_present_body();
  EXPECT_EQ(s_hook_late, 1);
}

// The frame counter follows the guest's VBlanks one for one: the open BIOS
// program that waits for blanks counts them in its interrupt handler.
TEST_F(HostFrame, TheCounterAdvancesOncePerGuestVblank) {
  mod_register_frame_hook(hook_b);
  kelvantor::test::OpenBiosMachine m;
  gpu_set_vblank_callback(sdl_vblank_present);
  const uint64_t before = s_frame_count;
  const uint64_t raised_before = g_vblank_raise_count;
  std::string error;
  ASSERT_TRUE(m.place_program(std::string(KELVANTOR_BINARY_DIR) + "/guest/bios_vsync.exe", &error)) << error;
  const auto run = m.run();
  gpu_set_vblank_callback(nullptr);
  ASSERT_TRUE(run.parked) << "pc=" << std::hex << run.pc << "\n" << m.tty();
  const auto mb = m.mailbox();
  ASSERT_TRUE(mb.has_value());
  const uint32_t guest_blanks = mb->results.at(8);
  ASSERT_GE(guest_blanks, 5u);
  // One host frame per VBlank the GPU raised, boot included; the program's
  // handler only sees the blanks after it was installed.
  const uint64_t host_frames = s_frame_count - before;
  EXPECT_EQ(host_frames, g_vblank_raise_count - raised_before);
  EXPECT_GE(host_frames, guest_blanks);
  EXPECT_EQ(static_cast<uint64_t>(s_hook_b), host_frames);
}

TEST(FrameDiag, BenchWindowsAreParsedStrictly) {
  struct Case {
    const char *text;
    bool ok;
    uint64_t start, end;
  };
  const Case cases[] = {
      {"100:200", true, 100, 200}, {"1:2", true, 1, 2},   {"100:100", false, 0, 0}, {"0:50", false, 0, 0},
      {"10:", false, 0, 0},        {"a:b", false, 0, 0},  {"", false, 0, 0},        {":5", false, 0, 0},
      {"5:3", false, 0, 0},        {"1:2x", false, 0, 0}, {"-1:5", false, 0, 0},    {"1:+5", false, 0, 0},
      {"10", false, 0, 0},
  };
  for (const Case &c : cases) {
    uint64_t s = 7, e = 9;
    EXPECT_EQ(parse_bench_window(c.text, &s, &e), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.start) << c.text;
      EXPECT_EQ(e, c.end) << c.text;
    } else {
      EXPECT_EQ(s, 7u) << c.text;  // untouched when refused
      EXPECT_EQ(e, 9u) << c.text;
    }
  }
}

TEST(FrameDiag, PerfIntervalIsClamped) {
  struct Case {
    const char *text;
    bool ok;
    uint32_t interval;
  };
  const Case cases[] = {{"100", true, 250},   {"1000", true, 1000}, {"700000", true, 600000},
                        {"10s", false, 5000}, {"", false, 5000},    {"-5", true, 250}};
  for (const Case &c : cases) {
    uint32_t v = 5000;
    EXPECT_EQ(parse_perf_interval(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.interval) << c.text;
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    dir = fs::temp_directory_path() / ("kv_session_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir;
};

TEST_F(TempDir, AtomicWriteReplacesWholeFilesAndLeavesNoTemporary) {
  const fs::path target = dir / "receipt.json";
  std::ofstream(target) << "old";
  std::string error;
  ASSERT_TRUE(psx::atomic_write_file(target, "new contents", &error)) << error;
  EXPECT_EQ(slurp(target), "new contents");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  EXPECT_FALSE(psx::atomic_write_file(dir / "", "x", &error));
  EXPECT_EQ(error, "destination has no filename");

  // A destination in a missing folder: the temporary cannot be made.
  EXPECT_FALSE(psx::atomic_write_file(dir / "missing" / "f.json", "x", &error));
  EXPECT_EQ(error, "temporary write failed");

  // A destination that is a folder: the rename fails and the temporary is
  // removed; the folder is untouched.
  fs::create_directories(dir / "taken");
  std::ofstream(dir / "taken" / "inner") << "keep";
  EXPECT_FALSE(psx::atomic_write_file(dir / "taken", "x", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(slurp(dir / "taken" / "inner"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

uint32_t fake_word(uint32_t address) { return address ^ 0x5A5A0000u; }

TEST_F(TempDir, ExitTraceHasTheFinalRegistersAndFortyStackWords) {
  CPUState cpu{};
  cpu.read_word = fake_word;
  cpu.pc = 0xBFC01234u;
  cpu.gpr[31] = 0x80010020u;
  cpu.gpr[29] = 0x801FFF02u;  // unaligned: the dump starts at the word below
  const fs::path path = dir / "psx_cps_exit_trace.json";
  ASSERT_TRUE(write_exit_trace(path.c_str(), cpu));
  const auto j = nlohmann::json::parse(slurp(path));
  EXPECT_EQ(j.at("final_pc"), "0xBFC01234");
  EXPECT_EQ(j.at("final_ra"), "0x80010020");
  EXPECT_EQ(j.at("final_sp"), "0x801FFF02");
  EXPECT_EQ(j.at("fntrace_seq"), 0);
  EXPECT_TRUE(j.at("tail").is_array());
  const auto &stack = j.at("stack");
  ASSERT_EQ(stack.size(), 40u);
  EXPECT_EQ(stack.front().at("addr"), "0x801FFEC0");
  EXPECT_EQ(stack.back().at("addr"), "0x801FFF5C");
  EXPECT_EQ(stack.front().at("val"), "0xDA45FEC0");

  // A trace that cannot be created is skipped.
  EXPECT_FALSE(write_exit_trace((dir / "missing" / "trace.json").c_str(), cpu));
}

[[noreturn]] void throwing_exit(int status) { throw std::runtime_error("exit " + std::to_string(status)); }

TEST(SessionExit, ExitsFromTheFrameRecordTheirOriginAndGoThroughOnePath) {
  const SessionExitFn old = session_exit_set_hook(throwing_exit);
  try {
    psx_session_exit(3, "exit_after_ms");
    FAIL() << "returned";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "exit 3");
  }
  session_exit_set_hook(old);
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "exit_after_ms");
}

// GetID's region: the disc's, else the title's label when the controller
// knows it, else the title serial's, else SCEA.
TEST(SessionBoot, TheRegionGetIdAnswers) {
  struct Case {
    const char *disc, *title_region, *title_serial, *id;
  } cases[] = {{"PAL", "NTSC-J", "SLUS-00001", "SCEE"},
               {"", "PAL", "SLUS-00001", "SCEE"},
               {"", "Mars", "SLPS-00001", "SCEI"},
               {"", "", "SCES-00001", "SCEE"},
               {"", "Mars", "ABCD-00001", "SCEA"},
               {"", "", "", "SCEA"},
               {"NTSC-J", "", "", "SCEI"}};
  for (const Case &c : cases) {
    cdrom_set_region("PAL");
    session_apply_disc_region(c.disc, c.title_region, c.title_serial);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cdrom_internal::region_id()), 4), c.id)
        << c.disc << "/" << c.title_region << "/" << c.title_serial;
  }
  cdrom_set_region(nullptr);
}

}  // namespace

namespace {

TEST(SessionBoot, StagedLoadSlotsAreCheckedAndRecorded) {
  struct Case {
    const char *value;
    bool netplay;
    int slot;
    const char *error;
    const char *message;
  };
  const Case cases[] = {
      {"12", false, -1, "state_load_request_invalid", "kelvantor: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n"},
      {"3x", false, -1, "state_load_request_invalid", "kelvantor: PSX_LOAD_SLOT=3x ignored (expected 0..11)\n"},
      {"-1", false, -1, "state_load_request_invalid", "kelvantor: PSX_LOAD_SLOT=-1 ignored (expected 0..11)\n"},
      {"3", true, 3, "state_load_unavailable_netplay",
       "kelvantor: PSX_LOAD_SLOT=3 ignored (use the save-state menu after netplay starts)\n"},
      // Save states are not configured here: a valid slot is refused.
      {"011", false, 11, "state_load_request_refused",
       "savestate: not configured\nkelvantor: PSX_LOAD_SLOT=11 could not be staged\n"},
  };
  for (const Case &c : cases) {
    const uint64_t before = openxr_ready_last_load_request().id;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    stage_load_slot(c.value, c.netplay);
    const std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, c.message) << c.value;
    const OpenXrReadyLoadRequest &r = openxr_ready_last_load_request();
    EXPECT_EQ(r.id, before + 1) << c.value;
    EXPECT_EQ(r.slot, c.slot) << c.value;
    EXPECT_EQ(r.error, c.error) << c.value;
  }
  // An empty value stages nothing and records nothing.
  const uint64_t before = openxr_ready_last_load_request().id;
  stage_load_slot("", false);
  EXPECT_EQ(openxr_ready_last_load_request().id, before);
}

}  // namespace

namespace {

class Receipt : public TempDir {
 protected:
  void TearDown() override {
    ::unsetenv("PSX_OPENXR_READY_FILE");
    ::unsetenv("PSX_LOAD_SLOT");
    frame_diag_reset_for_tests();
    TempDir::TearDown();
  }
  std::string tick(const fs::path &path, const char *slot, uint64_t frames) {
    ::setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
    if (slot) ::setenv("PSX_LOAD_SLOT", slot, 1);
    else ::unsetenv("PSX_LOAD_SLOT");
    frame_diag_reset_for_tests();
    testing::internal::CaptureStderr();
    for (uint64_t f = 1; f <= frames; ++f) openxr_ready_report_tick(f);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Receipt, AnExistingPathIsRefusedAndNeverWritten) {
  const fs::path path = dir / "ready.json";
  std::ofstream(path) << "keep";
  EXPECT_EQ(tick(path, "12", 3), "kelvantor: refusing existing OpenXR readiness path '" + path.string() + "'\n");
  EXPECT_EQ(slurp(path), "keep");
}

TEST_F(Receipt, AnInvalidLoadSlotPublishesNotReadyAtOnce) {
  const fs::path path = dir / "ready.json";
  EXPECT_EQ(tick(path, "12", 1), "");
  const auto j = nlohmann::json::parse(slurp(path), nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << slurp(path);
  EXPECT_EQ(j.at("schema"), 2);
  EXPECT_EQ(j.at("ready"), 0);
  EXPECT_EQ(j.at("error"), "state_load_request_invalid");
  EXPECT_EQ(j.at("frame"), 1);
  EXPECT_TRUE(j.at("openxr").is_object());
  EXPECT_EQ(openxr_ready_last_load_request().slot, -1);
  // Published once: a later frame does not rewrite it.
  fs::remove(path);
  openxr_ready_report_tick(2);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(Receipt, WithoutAnOpenXrSessionNothingIsReady) {
  const fs::path path = dir / "ready.json";
  EXPECT_EQ(tick(path, nullptr, 5), "");
  EXPECT_FALSE(fs::exists(path));
  // A failed write is reported and retried later, not every frame.
  const fs::path blocked = dir / "missing" / "ready.json";
  const std::string err = tick(blocked, "99", 3);
  EXPECT_EQ(err,
            "kelvantor: cannot publish OpenXR startup receipt '" + blocked.string() + "': temporary write failed\n");
}

// The teardown before the launcher runs again: a software window with its
// presenter, two host pauses held by a menu's loop and a paused heartbeat,
// and the return request; afterwards the window is closed, no pause is held,
// the heartbeat runs, the request is cleared and the process goes on. A
// second teardown with nothing open does nothing more.
TEST(SessionTeardown, GoingBackToTheLauncherEndsTheWindowPausesAndRequestOnly) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  HostWindowOptions options;
  options.renderer = 0;
  std::string refusal;
  testing::internal::CaptureStdout();
  const bool opened = host_window_open(options, &refusal);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << refusal;
  ASSERT_EQ(psx_host_pause_push("overlay"), 1);
  ASSERT_EQ(psx_host_pause_push("debug"), 1);
  freeze_heartbeat_set_paused(1);
  psx_request_return_to_lobby();
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    teardown_game_session_keep_lobby();
    EXPECT_FALSE(host_window_is_open());
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(freeze_heartbeat_paused(), 0);
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
  }
}

}  // namespace
