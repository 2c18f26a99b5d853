// The quick-state keys and the save-state menu in a real windowed session on
// SDL's dummy video driver: the program's own entry runs in a child of this
// test program, a frame hook queues key presses as the debug server does,
// and a driver thread presses the keys a menu loop waits for once the loop
// is observably open. The state_churn guest prints its frame number and a
// hash of what it read every 30 frames, so a quick load shows as its frames
// repeating from the saved one. A replay recorded after the port-swap key
// plays back in another such session in sync.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "debug/crash_trace.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/hotkeys.h"
#include "host/menu_loops.h"
#include "mods/mod_runtime.h"
#include "state/state_machine_support.h"
#include "state/state_program_support.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "ui_ingame/host_osd.h"
#include "support/own_program.h"
#include "support/trace_text.h"

namespace hotkey_session_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

using st::kBuild;

// --- The child ---

int s_frame = 0;
std::string s_last_toast;
std::atomic<bool> s_driver_started{false};

void report_exit_origin() { std::fprintf(stderr, "hktest: exit origin=%s\n", psx_crash_trace_exit_origin()); }

// Waits (bounded by the test's timeout) until `done` holds, reading what
// the main thread publishes.
template <class F> bool wait_until(F done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Inside the save-state menu's loop: the opening F7 auto-repeats (nothing),
// then is released and pressed again (closes). In "close" mode the window is
// closed inside the loop instead.
void menu_driver(bool close_window) {
  if (!wait_until([] { return savestate_menu_open != 0; })) return;
  const uint64_t at = KelvantorV4::host_loops_test::iterations();
  if (close_window) {
    SDL_Event e{};
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
    return;
  }
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = SDL_SCANCODE_F7;
  e.key.key = SDLK_F7;
  e.key.down = true;
  e.key.repeat = true;
  SDL_PushEvent(&e);
  wait_until([at] { return KelvantorV4::host_loops_test::iterations() >= at + 5; });
  std::fprintf(stderr, "hktest: menu open after repeat=%d\n", savestate_menu_open ? 1 : 0);
  psx_debug_push_host_key("F7", 0, 0);
  psx_debug_push_host_key("F7", 1, 0);
}

// Pause mode: a pushed host pause holds the guest inside the pause loop. The
// loop's sleep (on the main thread, between iterations) notes the guest's
// VBlank count on the first and the thirtieth iteration, then pops.
uint64_t s_paused_vblank_first = 0;
int s_paused_iterations = 0;
int s_resumed_at_frame = -1;

void pause_loop_sleep(uint32_t ms) {
  SDL_Delay(ms);
  if (psx_host_pause_depth() == 0) return;
  ++s_paused_iterations;
  if (s_paused_iterations == 1) s_paused_vblank_first = mod_runtime_vblank_count();
  if (s_paused_iterations == 30) {
    std::fprintf(stderr, "hktest: paused vblanks first=%llu last=%llu\n",
                 static_cast<unsigned long long>(s_paused_vblank_first),
                 static_cast<unsigned long long>(mod_runtime_vblank_count()));
    psx_host_pause_pop();
  }
}

void pause_hook() {
  ++s_frame;
  if (s_frame == 60) {
    KelvantorV4::host_loops_test::set_sleep(pause_loop_sleep);
    std::fprintf(stderr, "hktest: push=%d\n", psx_host_pause_push("debug"));
  }
  if (s_paused_iterations >= 30 && s_resumed_at_frame < 0) s_resumed_at_frame = s_frame;
  if (s_resumed_at_frame >= 0 && s_frame == s_resumed_at_frame + 10) {
    std::fprintf(stderr, "hktest: resumed vblanks=%llu\n",
                 static_cast<unsigned long long>(mod_runtime_vblank_count()));
    std::fflush(stderr);
  }
}

void hotkey_hook() {
  ++s_frame;
  const std::string toast = KelvantorV4::host_osd::toast_text();
  if (toast != s_last_toast && !toast.empty()) std::fprintf(stderr, "hktest: toast \"%s\"\n", toast.c_str());
  s_last_toast = toast;
  const bool close_mode = std::getenv("KV_HK_CLOSE") != nullptr;
  if (s_frame == 30) psx_debug_push_host_key("F5", 1, SDL_KMOD_LSHIFT);
  if (s_frame == 60) psx_debug_push_host_key("F5", 1, 0);
  if (s_frame == 120) psx_debug_push_host_key("F5", 1, SDL_KMOD_LSHIFT);
  if (s_frame == 200 && !s_driver_started.exchange(true)) {
    std::thread(menu_driver, close_mode).detach();
    psx_debug_push_host_key("F7", 1, 0);
  }
}

// Replay mode: Ctrl+F6 on frame 30 moves controller 1 to console port 2
// before the scripted recording starts (or, while a replay plays, is
// refused); the toasts are reported.
void swap_hook() {
  ++s_frame;
  const std::string toast = KelvantorV4::host_osd::toast_text();
  if (toast != s_last_toast && !toast.empty()) std::fprintf(stderr, "hktest: toast \"%s\"\n", toast.c_str());
  s_last_toast = toast;
  if (s_frame == 30) psx_debug_push_host_key("F6", 1, SDL_KMOD_LCTRL);
}

TEST(HotkeySessionChild, DISABLED_Run) {
  std::atexit(report_exit_origin);
  mod_register_frame_hook(std::getenv("KV_HK_PAUSE") ? pause_hook : std::getenv("KV_HK_SWAP") ? swap_hook : hotkey_hook);
  // argv[0]: the work folder's copy of the real program, beside which the
  // run keeps its files.
  std::vector<std::string> args = {(fs::current_path() / "kelvantor").string(),
                                   "--bios",
                                   (kBuild / "bios/openbios.bin").string(),
                                   "--disc",
                                   kelvantor::test::test_disc_image("state_churn"),
                                   "--memcard-dir",
                                   (fs::current_path() / "cards").string(),
                                   "--game",
                                   (fs::current_path() / "game.toml").string()};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = kelvantor_main(static_cast<int>(args.size()), argv.data());
  FAIL() << "the session ended on its own with " << status;
}

// --- The parent ---

fs::path work_folder(const st::TempDir &dir) {
  const fs::path p = fs::path(dir.path) / "run";
  fs::create_directories(p / "cards");
  std::ofstream(p / "game.toml") << "[game]\nname = \"State Churn\"\nexe = \"CHURN.EXE\"\nload_address = "
                                    "\"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = "
                                    "\"0x801FFFF0\"\n\n[recompiler]\nseeds = \"seeds.txt\"\n";
  // Copies of the real program and of this test program: the child keeps
  // the files it writes beside its executable here.
  kelvantor::test::own_program_in(p);
  kelvantor::test::own_test_program_in(p);
  return p;
}

ChildOptions child_options(const fs::path &cwd, bool close_window, bool pause = false, bool swap = false) {
  ChildOptions o;
  o.cwd = cwd;
  o.stdout_path = cwd / "stdout.txt";
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY", "KV_HK_"};
  o.set_env = {{"PSX_HLE_SCHEDULER", "1"}, {"SDL_VIDEO_DRIVER", "dummy"}, {"SDL_AUDIO_DRIVER", "dummy"}};
  if (close_window) o.set_env["KV_HK_CLOSE"] = "1";
  if (pause) o.set_env["KV_HK_PAUSE"] = "1";
  if (swap) o.set_env["KV_HK_SWAP"] = "1";
  return o;
}

// This test program's copy in the work folder `cwd`, running the child.
std::vector<std::string> child_args(const fs::path &cwd) {
  return {(cwd / fs::read_symlink("/proc/self/exe").filename()).string(),
          "--gtest_filter=HotkeySessionChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
}

// The guest's first "f=N h=X" line after `from`, and where the same frame
// number was printed before `from` ("" when it was not).
std::pair<std::string, std::string> frame_line_after(const std::string &err, size_t from) {
  const size_t at = err.find("tty: f=", from);
  if (at == std::string::npos) return {};
  const std::string line = err.substr(at, err.find('\n', at) - at);
  const std::string head = line.substr(0, line.find(" h=") + 3);
  const size_t before = err.rfind(head, from);
  return {line, before == std::string::npos ? std::string() : err.substr(before, err.find('\n', before) - before)};
}

constexpr auto kLimit = std::chrono::seconds(250);

TEST(HotkeySession, QuickSaveAndLoadResumeFromTheSavedFrameAndF7TogglesTheMenu) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir);
  ChildProcess child(child_args(cwd), child_options(cwd, false));
  ASSERT_TRUE(child.wait_for_line("hktest: toast \"Save states closed\"", kLimit)) << child.err();
  const std::string &err = child.err();
  const size_t none = err.find("hktest: toast \"No quick save exists\"");
  const size_t saved = err.find("hktest: toast \"Quick saved\"");
  const size_t loaded = err.find("hktest: toast \"Quick loaded\"");
  ASSERT_NE(none, std::string::npos) << err;
  ASSERT_NE(saved, std::string::npos) << err;
  ASSERT_NE(loaded, std::string::npos) << err;
  EXPECT_LT(none, saved);
  EXPECT_LT(saved, loaded);
  // The guest's first line after the load repeats one it printed after the
  // save, hash and all: its counter resumed from the saved value.
  const auto [after, before] = frame_line_after(err, loaded);
  ASSERT_FALSE(after.empty()) << err;
  EXPECT_EQ(after, before) << err;
  EXPECT_GT(err.rfind(after.substr(0, after.find(" h=") + 3), loaded), saved) << "printed after the save";
  EXPECT_NE(err.find("hktest: menu open after repeat=1"), std::string::npos) << "the F7 repeat did nothing";
}

TEST(HotkeySession, AWindowCloseInsideTheSaveStateMenuEndsWithStatusZero) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir);
  ChildProcess child(child_args(cwd), child_options(cwd, true));
  ASSERT_EQ(child.wait_exit(kLimit), 0) << child.err();
  EXPECT_NE(child.err().find("hktest: exit origin=sdl_window_close"), std::string::npos) << child.err();
}

// A pushed host pause freezes the guest: thirty iterations of the pause loop
// see one VBlank count, and after the pop the guest's VBlanks run again.
TEST(HotkeySession, AHostPauseFreezesTheGuestVBlankCountUntilThePop) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir);
  ChildProcess child(child_args(cwd), child_options(cwd, false, true));
  ASSERT_TRUE(child.wait_for_line("hktest: resumed vblanks=", kLimit)) << child.err();
  const std::string &err = child.err();
  EXPECT_NE(err.find("hktest: push=1"), std::string::npos) << err;
  unsigned long long first = 0, last = 0, resumed = 0;
  const size_t paused = err.find("hktest: paused vblanks");
  ASSERT_NE(paused, std::string::npos) << err;
  ASSERT_EQ(std::sscanf(err.c_str() + paused, "hktest: paused vblanks first=%llu last=%llu", &first, &last), 2);
  const size_t after = err.find("hktest: resumed vblanks=");
  ASSERT_EQ(std::sscanf(err.c_str() + after, "hktest: resumed vblanks=%llu", &resumed), 1);
  EXPECT_GT(first, 0u) << "the guest ran before the pause";
  EXPECT_EQ(first, last) << "no guest VBlank while the pause is held";
  EXPECT_GE(resumed, last + 10) << "the guest's VBlanks resume after the pop";
}

// Replays keep the console port controller 1 was in: recorded after Ctrl+F6
// moved it to port 2, the state_churn guest (which polls port 1 only) sees
// no buttons; played back in another session, whose player starts in port 1,
// the replay's pad goes to port 2 again and every digest matches. The swap
// key is refused while the replay plays.
TEST(HotkeySession, AReplayRecordedWithSwappedPortsPlaysBackInSync) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir);
  const fs::path file = cwd / "swapped.psxrpl";
  ChildOptions rec = child_options(cwd, false, false, true);
  rec.set_env.insert({{"PSX_REPLAY_RECORD_FILE", file.string()},
                      {"PSX_REPLAY_RECORD_AT", "90"},
                      {"PSX_REPLAY_RECORD_FRAMES", "300"},
                      {"PSX_REPLAY_TEST_INPUT_SEED", "1"},
                      {"PSX_REPLAY_EXIT_AT_END", "1"}});
  ChildProcess recording(child_args(cwd), rec);
  ASSERT_EQ(recording.wait_exit(kLimit), 0) << recording.err();
  ASSERT_NE(recording.err().find("hktest: toast \"Controller 1 is in console port 2\""), std::string::npos)
      << recording.err();
  ASSERT_TRUE(fs::exists(file));

  const fs::path verdict = cwd / "verdict.json";
  ChildOptions play = child_options(cwd, false, false, true);
  play.set_env.insert({{"PSX_REPLAY_FILE", file.string()},
                       {"PSX_REPLAY_VERDICT", verdict.string()},
                       {"PSX_REPLAY_EXIT_AT_END", "1"}});
  ChildProcess playing(child_args(cwd), play);
  EXPECT_EQ(playing.wait_exit(kLimit), 0) << playing.err();
  const std::string v = kelvantor::test::slurp(verdict);
  EXPECT_NE(v.find("\"result\": \"in_sync\""), std::string::npos) << v;
  EXPECT_NE(playing.err().find("hktest: toast \"Port swap is unavailable while a replay records or plays\""),
            std::string::npos)
      << playing.err();
}

}  // namespace hotkey_session_test
