// The demo title as shipped (build/title_end: the program, its game.toml, the
// disc, the compiled modules), run through the program's own entry in a child
// of this test program so that a frame hook can note a machine digest at
// every VBlank and press the host keys at chosen frames; and, for replays,
// the program itself. The game ends by itself after 600 vertical blanks.
//   - with the modules and with native execution off, the game ends with
//     the same TTY and the same memories at its last frame, and with precise
//     slices on every frame's machine digest is the same;
//   - a quick save (F5) and a quick load (Shift+F5): from the load on the
//     frames repeat those of a run that never saved, digest for digest;
//   - a rewind jump a few seconds back lands on a frame the game had shown
//     and the game plays on from there to its end;
//   - widescreen on draws more polygons than 4:3 at the same frames;
//   - with a language chosen in the player's settings, the HUD labels in
//     VRAM are that language's;
//   - a replay recorded from power-on plays back in sync;
//   - a renderer restart (another renderer, or Vulkan's internal resolution
//     doubled) goes on from the state it captured, frame for frame as a run
//     that never restarted; OpenGL doubles its internal resolution from the
//     in-game menu in place, with the machine untouched.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "host/hotkeys.h"
#include "host/menu_host.h"
#include "host/savestate_hooks.h"
#include "host/video_restart.h"
#include "host/video_settings.h"
#include "gpu/gr_backend.h"
#include "render_gl/gl_renderer.h"
#include "state/state_digest.h"
#include "state/rewind.h"
#include "support/child_process.h"
#include "support/guest_symbols.h"
#include "support/own_program.h"
#include "support/temp_path.h"
#include "support/trace_text.h"
#include "support/xvfb_server.h"

namespace demo_title_process_test {

namespace fs = std::filesystem;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;
using kelvantor::test::slurp;

const fs::path kBuild = KELVANTOR_BINARY_DIR;
const fs::path kTitleEnd = kBuild / "title_end";
constexpr auto kLimit = std::chrono::seconds(400);
// The game's own end: ten reports of 60 vertical blanks.
constexpr size_t kGameFrames = 600;

// --- The child: the program's entry with a frame hook ---

// What the hook does, from the environment the parent sets.
struct Plan {
  FILE *out = nullptr;
  int save_at = 0, load_at = 0;  // F5 / Shift+F5 at these host frames (0: never)
  uint32_t polys_at = 0;         // the game's g_scene_polys (0: not noted)
  int vram_at = 0;               // VRAM written to "vram.bin" at this host frame (0: never)
  int rewind_at = 0;             // the rewind jump at this host frame (0: never)
  // A video change at this host frame (0: never): the renderer (-1 keeps
  // it) and the internal resolution in lines (0 keeps it) applied as the
  // menu applies a video record, restarting the renderer when it cannot
  // take them in place.
  int video_at = 0, video_renderer = -1, video_lines = 0;
  // The in-game menu's internal-resolution row set to this choice at this
  // host frame (0: never), through the menu's host table.
  int menu_ir_at = 0, menu_ir = 0;
  FILE *scale = nullptr;  // one line a frame: backend, scale, OpenGL target size
  bool no_vram = false;
};
Plan s_plan;
int s_frame = 0;
uint64_t s_resets_before = 0;

int env_int(const char *name) {
  const char *v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}

// SHA-256 of main RAM above the kernel's 64 KiB (the game's code, data,
// heap and stack) and of the scratchpad. The kernel's own RAM is left out:
// it holds the registers saved at each interrupt, which differ with the
// instruction an interrupt found, and compiled code takes interrupts
// between its blocks rather than between any two instructions.
std::string game_ram_digest() {
  constexpr uint32_t kKernelBytes = 0x10000, kRamBytes = 0x200000;
  uint8_t ram[32], scratch[32];
  psx_sha256_compute(memory_get_ram_ptr() + kKernelBytes, kRamBytes - kKernelBytes, ram);
  if (psx_state_digest(nullptr, PSX_DIGEST_SCRATCHPAD, scratch) != 1) return "unreadable";
  std::string hex;
  char b[3];
  for (const uint8_t *d : {ram, scratch})
    for (int i = 0; i < 32; ++i) std::snprintf(b, sizeof b, "%02x", d[i]), hex += b;
  return hex;
}

// One line a frame: the host frame, whether a load happened since the last
// line, the polygons the game drew, and the digests of the game's memory,
// VRAM, SPU RAM and the devices.
void digest_hook() {
  ++s_frame;
  const uint64_t resets = KelvantorV4::savestate_hooks::loaded_resets();
  const bool loaded = resets != s_resets_before;
  s_resets_before = resets;
  uint32_t polys = 0;
  if (s_plan.polys_at) std::memcpy(&polys, memory_get_ram_ptr() + (s_plan.polys_at & 0x1FFFFCu), 4);
  // A hardware renderer's VRAM is read back from the GPU: runs that leave
  // it out (KV_DT_NO_VRAM) note "-" for it.
  const std::string vram = s_plan.no_vram ? "-" : psx_state_digest_hex(nullptr, PSX_DIGEST_VRAM);
  std::fprintf(s_plan.out, "%d %d %u ram %s vram %s spu %s devices %s\n", s_frame, loaded ? 1 : 0, unsigned(polys),
               game_ram_digest().c_str(), vram.c_str(),
               psx_state_digest_hex(nullptr, PSX_DIGEST_SPU_RAM).c_str(),
               psx_state_digest_hex(nullptr, PSX_DIGEST_DEVICES).c_str());
  std::fflush(s_plan.out);
  if (s_frame == s_plan.vram_at) {
    std::ofstream(fs::current_path() / "vram.bin", std::ios::binary)
        .write(reinterpret_cast<const char *>(gpu_get_vram()), 1024 * 512 * 2);
  }
  if (s_frame == s_plan.save_at) psx_debug_push_host_key("F5", 1, 0);
  if (s_frame == s_plan.save_at + 1) psx_debug_push_host_key("F5", 0, 0);
  if (s_frame == s_plan.load_at) psx_debug_push_host_key("F5", 1, SDL_KMOD_LSHIFT);
  if (s_frame == s_plan.load_at + 1) psx_debug_push_host_key("F5", 0, SDL_KMOD_LSHIFT);
  if (s_plan.scale) {
    GlScaleInfo gl{};
    const bool have_gl = gr_backend() == 1 && gl_renderer_scale_info(&gl);
    std::fprintf(s_plan.scale, "%d %d %d %d %d\n", s_frame, gr_backend(), gr_scale(), have_gl ? gl.fbo_w : 0,
                 have_gl ? gl.fbo_h : 0);
    std::fflush(s_plan.scale);
  }
  if (s_frame == s_plan.video_at) {
    PsxHostVideoSettings v{};
    psx_video_current(&v);
    if (s_plan.video_renderer >= 0) v.renderer = s_plan.video_renderer;
    if (s_plan.video_lines) v.internal_resolution = s_plan.video_lines;
    if (psx_video_apply_live(&v) & 0x7u) video_restart_begin(v);
  }
  if (s_frame == s_plan.menu_ir_at) g_menu_host.session_set(MH_ITEM_INTERNAL_RESOLUTION, s_plan.menu_ir);
  if (s_frame == s_plan.rewind_at) {
    // Open the rewind browser, eight snapshots back, jump there.
    psx_rewind_toggle();
    psx_rewind_move(-8);
    psx_rewind_accept();
  }
}

TEST(DemoTitleChild, DISABLED_Run) {
  const char *out = std::getenv("KV_DT_OUT");
  ASSERT_TRUE(out);
  s_plan.out = std::fopen(out, "w");
  ASSERT_TRUE(s_plan.out);
  s_plan.save_at = env_int("KV_DT_SAVE_AT");
  s_plan.load_at = env_int("KV_DT_LOAD_AT");
  s_plan.vram_at = env_int("KV_DT_VRAM_AT");
  s_plan.rewind_at = env_int("KV_DT_REWIND_AT");
  s_plan.video_at = env_int("KV_DT_VIDEO_AT");
  if (std::getenv("KV_DT_VIDEO_RENDERER")) s_plan.video_renderer = env_int("KV_DT_VIDEO_RENDERER");
  s_plan.video_lines = env_int("KV_DT_VIDEO_LINES");
  s_plan.menu_ir_at = env_int("KV_DT_MENU_IR_AT");
  s_plan.menu_ir = env_int("KV_DT_MENU_IR");
  s_plan.no_vram = std::getenv("KV_DT_NO_VRAM") != nullptr;
  if (const char *scale = std::getenv("KV_DT_SCALE_OUT")) s_plan.scale = std::fopen(scale, "w");
  const char *polys = std::getenv("KV_DT_POLYS_AT");
  s_plan.polys_at = polys ? uint32_t(std::strtoul(polys, nullptr, 0)) : 0;
  mod_register_frame_hook(digest_hook);
  // argv[0]: the work folder's copy of the title's program, beside which the
  // title's game.toml, modules and disc are.
  const fs::path cwd = fs::current_path();
  std::vector<std::string> args = {(cwd / "kelvantor").string(),
                                   "--bios",
                                   (cwd / "bios/openbios.bin").string(),
                                   "--disc",
                                   (cwd / "discs/demo_title.cue").string(),
                                   "--memcard-dir",
                                   (cwd / "cards").string()};
  if (!std::getenv("KV_DT_WINDOW")) args.insert(args.begin() + 1, "--headless");
  if (const char *renderer = std::getenv("KV_DT_RENDERER")) {
    args.push_back("--renderer");
    args.push_back(renderer);
  }
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = kelvantor_main(static_cast<int>(args.size()), argv.data());
  std::printf("idle skips %llu\n", static_cast<unsigned long long>(g_idle_skip_count));

  std::fflush(stdout);
  std::fclose(s_plan.out);
  if (s_plan.scale) std::fclose(s_plan.scale);
  EXPECT_EQ(status, 0);
}

// --- The parent ---

// A folder of its own under the run's temporary folder, removed afterwards.
struct WorkDir {
  fs::path path;
  WorkDir() {
    std::string tmpl = kelvantor::test::temp_path("kv_demo_title_XXXXXX");
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~WorkDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Lines put at the top of tables of game.toml: (table name, line).
using TomlLines = std::vector<std::pair<std::string, std::string>>;

// The shipped title in `dir`: the program (and, for the child, this test
// program) beside copies of game.toml (with `lines` added) and the module
// cache (the loader may sweep what it refuses) and links to the disc,
// translations and licence; `settings`, when given, is the player's
// settings.toml beside the program.
fs::path install_title(const fs::path &dir, bool test_program, const TomlLines &lines = {},
                       const std::string &settings = "") {
  fs::create_directories(dir / "cards");
  kelvantor::test::own_copy_in(dir, kTitleEnd / "kelvantor", "kelvantor");
  kelvantor::test::own_program_companions_in(dir, fs::exists(kTitleEnd / "bios/openbios.bin") ? kTitleEnd : kBuild);
  if (test_program) kelvantor::test::own_test_program_in(dir);
  std::string toml = slurp(kTitleEnd / "game.toml");
  for (const auto &[table, line] : lines) {
    const std::string head = "\n[" + table + "]\n";
    const size_t at = toml.find(head);
    if (at != std::string::npos) toml.insert(at + head.size(), line + "\n");
    else toml += head + line + "\n";
  }
  std::ofstream(dir / "game.toml") << toml;
  if (!settings.empty()) std::ofstream(dir / "settings.toml") << settings;
  if (fs::exists(kTitleEnd / "cache")) fs::copy(kTitleEnd / "cache", dir / "cache", fs::copy_options::recursive);
  for (const char *linked : {"discs", "translations", "licenses"})
    if (fs::exists(kTitleEnd / linked)) fs::create_directory_symlink(kTitleEnd / linked, dir / linked);
  return dir;
}

// One frame of a child's run.
struct Frame {
  bool loaded = false;  // a state load happened just before it
  uint32_t polys = 0;   // g_scene_polys
  std::string digest;
};
struct ChildRun {
  int status = -1;
  std::string err, out;
  std::vector<Frame> frames;
};

ChildRun run_child(const fs::path &dir, const std::map<std::string, std::string> &env) {
  ChildOptions o;
  o.cwd = dir;
  o.stdout_path = dir / "stdout.txt";
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY", "KV_DT_"};
  o.set_env = env;
  o.set_env["KV_DT_OUT"] = (dir / "frames.txt").string();
  // A run on the test's X server names its own video driver.
  o.set_env.emplace("SDL_VIDEO_DRIVER", "dummy");
  o.set_env["SDL_AUDIO_DRIVER"] = "dummy";
  o.set_env["PSX_OVERLAY_AUTOCOMPILE_OFF"] = "1";
  ChildProcess child({(dir / fs::read_symlink("/proc/self/exe").filename()).string(),
                      "--gtest_filter=DemoTitleChild.DISABLED_Run", "--gtest_also_run_disabled_tests"},
                     o);
  ChildRun r;
  r.status = child.wait_exit(kLimit);
  r.err = child.err();
  r.out = slurp(o.stdout_path);
  for (const std::string &line : kelvantor::test::lines_of(slurp(dir / "frames.txt"))) {
    const size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos) continue;
    r.frames.push_back({line.substr(a + 1, b - a - 1) == "1", uint32_t(std::stoul(line.substr(b + 1, c - b - 1))),
                        line.substr(c + 1)});
  }
  return r;
}

ChildRun run_title(const std::string &name, const std::map<std::string, std::string> &env, const fs::path &root,
                   const TomlLines &lines = {}, const std::string &settings = "") {
  return run_child(install_title(root / name, true, lines, settings), env);
}

// The run got through the game to its end.
void expect_whole_game(const ChildRun &r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("tty: Hello from the Kelvantor demo title"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tty: demo finished"), std::string::npos) << r.err;
}

// From the frame after its (last) jump, a load, on, `run` repeats
// the frames of `reference` from the one it landed on: answers that frame's
// index in `reference` (-1 when none matches), and checks every later frame.
long expect_repeats_after_jump(const ChildRun &run, const ChildRun &reference, size_t *jump_index) {
  size_t jump = run.frames.size();
  for (size_t i = 0; i < run.frames.size(); ++i)
    if (run.frames[i].loaded) jump = i;
  *jump_index = jump;
  if (jump == run.frames.size()) {
    ADD_FAILURE() << "no load happened";
    return -1;
  }
  const auto landed = std::find_if(reference.frames.begin(), reference.frames.end(),
                                   [&](const Frame &f) { return f.digest == run.frames[jump].digest; });
  if (landed == reference.frames.end()) {
    ADD_FAILURE() << "the frame after the jump is none the reference run went through";
    return -1;
  }
  const size_t from = size_t(landed - reference.frames.begin());
  size_t compared = 0;
  for (size_t i = jump, j = from; i < run.frames.size() && j < reference.frames.size(); ++i, ++j, ++compared)
    if (run.frames[i].digest != reference.frames[j].digest) {
      ADD_FAILURE() << "frame " << j + 1 << " differs after the jump (" << compared << " equal before it)";
      break;
    }
  EXPECT_GE(compared, size_t(60)) << "too few frames after the jump";
  return long(from);
}

class DemoTitleProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kTitleEnd / "game.toml")) << "no title folder at " << kTitleEnd;
    ASSERT_FALSE(work.path.empty());
  }
  WorkDir work;
};

// The modules against the interpreter: the game runs natively through its
// whole flow and ends with the same TTY and the same memories; with precise
// slices on (compiled blocks an interrupt or device event falls into run in
// the interpreter), the whole machine is the same at every frame.
TEST_F(DemoTitleProcess, TheCompiledRunsMatchTheInterpretedOne) {
  const ChildRun compiled = run_title("compiled", {}, work.path);
  expect_whole_game(compiled);
  const ChildRun interpreted = run_title("interpreted", {{"PSX_OVERLAY_NATIVE_OFF", "1"}}, work.path);
  expect_whole_game(interpreted);
  ASSERT_GE(interpreted.frames.size(), kGameFrames) << interpreted.err;
  EXPECT_EQ(compiled.frames.size(), interpreted.frames.size());
  // The game-start latch sees the title's entry in both, at the same frame
  // (in the compiled run the BIOS's call to it goes to compiled code).
  const std::regex entry("kelvantor: bios phase: end=game_entry frame=([0-9]+) ");
  std::smatch ce, ie;
  ASSERT_TRUE(std::regex_search(compiled.out, ce, entry)) << compiled.out;
  ASSERT_TRUE(std::regex_search(interpreted.out, ie, entry)) << interpreted.out;
  EXPECT_EQ(ce[1].str(), ie[1].str());
  // The game moves: equal digests say something.
  EXPECT_NE(interpreted.frames[kGameFrames / 2].digest, interpreted.frames[kGameFrames - 1].digest);
  // The game's memory, VRAM and SPU RAM at the end. (Not the devices: the
  // hook runs at each VBlank wherever the CPU was, and compiled code reaches
  // its blocks' ends at other cycles than the interpreter's steps.)
  const auto memories = [](const std::string &d) { return d.substr(0, d.find(" devices ")); };
  EXPECT_EQ(memories(compiled.frames.back().digest), memories(interpreted.frames.back().digest));
  // Every frame: the game's memory, VRAM, SPU RAM and the devices. (The
  // margin covers what a block's loads add to its instruction count, the
  // bound the gate reckons with outside the cycle-faithful timing model.)
  const ChildRun precise =
      run_title("precise", {{"PSX_PRECISE_SLICE", "1"}, {"PSX_PRECISE_MARGIN", "64"}}, work.path);
  expect_whole_game(precise);
  ASSERT_EQ(precise.frames.size(), interpreted.frames.size());
  size_t equal = 0;
  while (equal < precise.frames.size() && precise.frames[equal].digest == interpreted.frames[equal].digest) ++equal;
  EXPECT_EQ(equal, interpreted.frames.size()) << "frame " << equal + 1 << " differs";
  const std::regex native_entries("kelvantor runtime: compiled code: ([0-9]+) native entries");
  std::smatch pn;
  ASSERT_TRUE(std::regex_search(precise.out, pn, native_entries)) << precise.out;
  EXPECT_GT(std::stoll(pn[1]), 100) << "the modules ran";
  const auto tty = [](const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &l : kelvantor::test::lines_of(err))
      if (l.rfind("tty: ", 0) == 0) lines.push_back(l);
    return lines;
  };
  EXPECT_EQ(tty(compiled.err), tty(interpreted.err));
  std::smatch c, i;
  // The modules ran, and only where they were allowed to.
  const std::regex native("kelvantor runtime: compiled code: ([0-9]+) native entries");
  ASSERT_TRUE(std::regex_search(compiled.out, c, native)) << compiled.out;
  EXPECT_GT(std::stoll(c[1]), 100) << compiled.out;
  ASSERT_TRUE(std::regex_search(interpreted.out, i, native)) << interpreted.out;
  EXPECT_EQ(i[1].str(), "0");
  // At least 99 % of the instructions run in the game's own text ran compiled;
  // with the modules off, none did.
  const std::regex share(
      "kelvantor runtime: compiled share: ([0-9.]+) % of ([0-9]+) program instructions \\(([0-9]+) compiled, "
      "([0-9]+) interpreted\\)");
  ASSERT_TRUE(std::regex_search(compiled.out, c, share)) << compiled.out;
  EXPECT_GE(std::stod(c[1]), 99.0) << c[0];
  EXPECT_EQ(std::stoull(c[2]), std::stoull(c[3]) + std::stoull(c[4])) << c[0];
  ASSERT_TRUE(std::regex_search(interpreted.out, i, share)) << interpreted.out;
  EXPECT_EQ(i[3].str(), "0") << i[0];
  EXPECT_GT(std::stoull(i[4]), 1000000u) << i[0];
}

// Idle-loop skipping, which the title's game.toml turns on, against runs with
// it off (PSX_IDLE_SKIP=0), the program compiled as shipped and interpreted:
// every frame's machine digest (the game's memory, VRAM, SPU RAM, devices)
// is the same through the whole game. (With it on, every control transfer
// the interpreter makes is also a safe point.)
TEST_F(DemoTitleProcess, IdleSkippingChangesNoFrame) {
  const std::regex skips_line("\nidle skips ([0-9]+)\n");
  const auto skips = [&](const ChildRun &r) {
    std::smatch m;
    return std::regex_search(r.out, m, skips_line) ? std::stoll(m[1]) : -1ll;
  };
  for (const bool compiled : {true, false}) {
    SCOPED_TRACE(compiled ? "compiled" : "interpreted");
    std::map<std::string, std::string> env;
    if (!compiled) env["PSX_OVERLAY_NATIVE_OFF"] = "1";
    const std::string tag = compiled ? "compiled" : "interpreted";
    const ChildRun on = run_title("skip_on_" + tag, env, work.path);
    expect_whole_game(on);
    env["PSX_IDLE_SKIP"] = "0";
    const ChildRun off = run_title("skip_off_" + tag, env, work.path);
    expect_whole_game(off);
    EXPECT_NE(on.out.find("kelvantor: idle_skip enabled"), std::string::npos) << on.out;
    EXPECT_NE(off.out.find("kelvantor: idle_skip disabled"), std::string::npos) << off.out;
    EXPECT_EQ(skips(off), 0) << off.out;
    EXPECT_GE(skips(on), 0) << on.out;
    ASSERT_GE(off.frames.size(), kGameFrames) << off.err;
    ASSERT_EQ(on.frames.size(), off.frames.size());
    // The game moves: equal digests say something.
    EXPECT_NE(off.frames[kGameFrames / 2].digest, off.frames[kGameFrames - 1].digest);
    for (size_t i = 0; i < off.frames.size(); ++i)
      ASSERT_EQ(on.frames[i].digest, off.frames[i].digest) << "frame " << i + 1;
  }
}

// F5 saves a slot, Shift+F5 loads it: the game goes back to the saved frame
// and on from there as if nothing had happened, to its end.
TEST_F(DemoTitleProcess, AQuickSaveAndLoadGoOnAsARunThatNeverSaved) {
  const ChildRun reference = run_title("reference", {{"KV_DT_WINDOW", "1"}}, work.path);
  expect_whole_game(reference);
  const ChildRun slots =
      run_title("slots", {{"KV_DT_WINDOW", "1"}, {"KV_DT_SAVE_AT", "350"}, {"KV_DT_LOAD_AT", "420"}}, work.path);
  expect_whole_game(slots);
  EXPECT_NE(slots.err.find("savestate: SAVED slot"), std::string::npos) << slots.err;
  EXPECT_NE(slots.err.find("savestate: LOADED slot"), std::string::npos) << slots.err;
  size_t jump = 0;
  const long landed = expect_repeats_after_jump(slots, reference, &jump);
  // Back at the frame of the save, 70 frames before the load.
  EXPECT_NEAR(double(landed), 350.0, 3.0);
  EXPECT_NEAR(double(jump), 420.0, 3.0);
  EXPECT_GE(slots.frames.size(), reference.frames.size() + 60);
}

// The lines a renderer restart prints when it captures and restores the
// machine: the frames and the machine digests (memories, VRAM, devices).
struct RestartReport {
  long captured_at = -1, restored_at = -1;
  std::string captured, restored;
};
RestartReport restart_report(const std::string &out) {
  RestartReport r;
  std::smatch m;
  const std::regex captured("kelvantor: renderer restart: state captured at frame ([0-9]+), machine digest ([0-9a-f]+)");
  const std::regex restored("kelvantor: renderer restart: state restored at frame ([0-9]+), machine digest ([0-9a-f]+)");
  if (std::regex_search(out, m, captured)) r.captured_at = std::stol(m[1]), r.captured = m[2];
  if (std::regex_search(out, m, restored)) r.restored_at = std::stol(m[1]), r.restored = m[2];
  return r;
}

// The restart kept the session: the state restored is the state captured
// (a 64-digit digest), the frame count went on from the change at
// `change_at`, and from the restore on the run repeats the frames of
// `reference`, which never restarted, from the one the capture was taken
// at, to the game's end: nothing started again from power-on.
void expect_restart_kept_the_session(const ChildRun &run, const ChildRun &reference, int change_at) {
  const RestartReport r = restart_report(run.out);
  ASSERT_GE(r.captured_at, 0) << run.out;
  ASSERT_GE(r.restored_at, 0) << run.out;
  EXPECT_EQ(r.captured.size(), 64u);
  EXPECT_EQ(r.restored, r.captured);
  EXPECT_GE(r.captured_at, change_at);
  EXPECT_GE(r.restored_at, r.captured_at);
  EXPECT_LE(r.restored_at, change_at + 5) << "the restart took too long";
  EXPECT_EQ(run.out.find("kelvantor: relaunching"), std::string::npos);
  size_t jump = 0;
  const long landed = expect_repeats_after_jump(run, reference, &jump);
  EXPECT_NEAR(double(landed), double(change_at), 3.0);
  EXPECT_NEAR(double(jump), double(change_at), 4.0);
  EXPECT_GE(run.frames.size(), reference.frames.size());
}

// One line of a run's scale file: backend, internal scale and the OpenGL
// renderer's VRAM target size at a host frame.
struct ScaleAt {
  int backend = -1, scale = 0, fbo_w = 0, fbo_h = 0;
};
std::map<int, ScaleAt> scale_lines(const fs::path &file) {
  std::map<int, ScaleAt> lines;
  for (const std::string &line : kelvantor::test::lines_of(slurp(file))) {
    int frame = 0;
    ScaleAt a;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d", &frame, &a.backend, &a.scale, &a.fbo_w, &a.fbo_h) == 5)
      lines[frame] = a;
  }
  return lines;
}

// A renderer change at frame 300 that the running renderer cannot make in
// place (the software renderer asked of a session started for OpenGL, which
// without an X server presents through software) restarts the renderer
// inside the session through a state captured in memory and restored once
// the new presenter is up.
TEST_F(DemoTitleProcess, ARendererRestartGoesOnFromTheCapturedState) {
  const ChildRun reference = run_title("reference", {{"KV_DT_WINDOW", "1"}}, work.path);
  expect_whole_game(reference);
  const ChildRun restarted =
      run_title("restart", {{"KV_DT_WINDOW", "1"}, {"KV_DT_VIDEO_AT", "300"}, {"KV_DT_VIDEO_RENDERER", "0"}},
                work.path);
  expect_whole_game(restarted);
  EXPECT_NE(restarted.out.find("kelvantor: renderer restart: software, capturing the game state\n"), std::string::npos)
      << restarted.out;
  EXPECT_NE(restarted.out.find("kelvantor: renderer backend requested: opengl\n"), std::string::npos);
  expect_restart_kept_the_session(restarted, reference, 300);
}

// What a run on the test's X server adds: its display, the X11 driver, the
// window, the renderer, no launcher, and no VRAM read back each frame.
std::map<std::string, std::string> x_run(const std::string &display, const std::string &renderer) {
  return {{"KV_DT_WINDOW", "1"},
          {"KV_DT_RENDERER", renderer},
          {"DISPLAY", display},
          {"SDL_VIDEO_DRIVER", "x11"},
          {"PSX_NO_LAUNCHER", "1"},
          {"KV_DT_NO_VRAM", "1"}};
}

// The game's memory, SPU RAM and devices of a frame's digests (VRAM left
// out: at another internal scale it is read back from another target).
std::string without_vram(const std::string &d) {
  const size_t v = d.find(" vram "), spu = d.find(" spu ");
  return v == std::string::npos || spu == std::string::npos ? d : d.substr(0, v) + d.substr(spu);
}

// OpenGL on Xvfb: the in-game menu's internal resolution set to 2x at frame
// 300 rescales in place: no restart and no load, the machine goes on frame
// for frame as in a run that never changed it, and the picture's target
// doubles in both directions.
TEST_F(DemoTitleProcess, TheMenuDoublesTheInternalResolutionLiveOnOpenGL) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  const ChildRun reference = run_title("gl_reference", x_run(display, "opengl"), work.path);
  expect_whole_game(reference);
  auto env = x_run(display, "opengl");
  env["KV_DT_MENU_IR_AT"] = "300";
  env["KV_DT_MENU_IR"] = "1";  // the row's second choice, 2x
  env["KV_DT_SCALE_OUT"] = (work.path / "gl_scale.txt").string();
  const ChildRun changed = run_title("gl_2x", env, work.path);
  expect_whole_game(changed);
  EXPECT_NE(changed.out.find("kelvantor: in-game menu ready"), std::string::npos) << changed.out;
  EXPECT_NE(changed.out.find("kelvantor: internal scale 2x (live)\n"), std::string::npos) << changed.out;
  EXPECT_EQ(changed.out.find("kelvantor: renderer restart"), std::string::npos) << changed.out;
  EXPECT_EQ(changed.out.find("kelvantor: relaunching"), std::string::npos);
  ASSERT_EQ(changed.frames.size(), reference.frames.size());
  for (size_t i = 0; i < changed.frames.size(); ++i) {
    ASSERT_FALSE(changed.frames[i].loaded) << "frame " << i + 1;
    ASSERT_EQ(without_vram(changed.frames[i].digest), without_vram(reference.frames[i].digest)) << "frame " << i + 1;
    if (i < 299) ASSERT_EQ(changed.frames[i].digest, reference.frames[i].digest) << "frame " << i + 1;
  }
  const std::map<int, ScaleAt> scale = scale_lines(work.path / "gl_scale.txt");
  ASSERT_TRUE(scale.count(299) && scale.count(310)) << slurp(work.path / "gl_scale.txt");
  const ScaleAt before = scale.at(299), after = scale.at(310);
  EXPECT_EQ(before.backend, 1);
  EXPECT_EQ(before.scale, 1);
  EXPECT_EQ(after.backend, 1);
  EXPECT_EQ(after.scale, 2);
  EXPECT_GT(before.fbo_w, 0);
  EXPECT_EQ(after.fbo_w, 2 * before.fbo_w);
  EXPECT_EQ(after.fbo_h, 2 * before.fbo_h);
}

// Vulkan (lavapipe) on Xvfb cannot rescale in place: the internal
// resolution doubled at frame 300 restarts the Vulkan renderer at 2x through
// the state round trip, and the game goes on from the captured state.
TEST_F(DemoTitleProcess, VulkanRestartsAtTwiceTheInternalResolutionKeepingTheGame) {
  std::string error;
  const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
  ASSERT_FALSE(display.empty()) << error;
  const ChildRun reference = run_title("vk_reference", x_run(display, "vulkan"), work.path);
  expect_whole_game(reference);
  auto env = x_run(display, "vulkan");
  env["KV_DT_VIDEO_AT"] = "300";
  env["KV_DT_VIDEO_LINES"] = "480";  // 2x of 240 lines
  env["KV_DT_SCALE_OUT"] = (work.path / "vk_scale.txt").string();
  const ChildRun changed = run_title("vk_2x", env, work.path);
  expect_whole_game(changed);
  EXPECT_NE(changed.out.find("kelvantor: renderer restart: Vulkan, capturing the game state\n"), std::string::npos)
      << changed.out;
  expect_restart_kept_the_session(changed, reference, 300);
  const std::map<int, ScaleAt> scale = scale_lines(work.path / "vk_scale.txt");
  ASSERT_TRUE(scale.count(299) && scale.count(320)) << slurp(work.path / "vk_scale.txt");
  EXPECT_EQ(scale.at(299).backend, 2) << "Vulkan came up on the window";
  EXPECT_EQ(scale.at(299).scale, 1);
  EXPECT_EQ(scale.at(320).backend, 2) << "Vulkan came up again after the restart";
  EXPECT_EQ(scale.at(320).scale, 2);
}

// A rewind jump two seconds back: the machine is again as it was at a frame
// the game had shown, and the game plays those seconds again (the memory-card
// save among them) and on to its end. (From the jump on the run need not
// repeat the first one cycle for cycle: a state load arms the CD-ROM's
// post-restore boost, which shortens the drive's pending delays.)
TEST_F(DemoTitleProcess, ARewindJumpGoesBackToAnEarlierFrameAndPlaysOn) {
  const ChildRun reference = run_title("reference", {}, work.path);
  expect_whole_game(reference);
  const ChildRun rewound =
      run_title("rewind", {{"PSX_REWIND", "1"}, {"PSX_REWIND_INTERVAL", "15"}, {"KV_DT_REWIND_AT", "450"}},
                work.path);
  expect_whole_game(rewound);
  EXPECT_NE(rewound.err.find("kelvantor: rewind on (interval=15"), std::string::npos) << rewound.err;
  // The frame after the jump: the game's memory, VRAM and SPU RAM of a frame
  // of the first run, eight snapshots of 15 frames before the jump.
  const auto memories = [](const std::string &d) { return d.substr(0, d.find(" devices ")); };
  size_t jump = rewound.frames.size();
  for (size_t i = 0; i < rewound.frames.size(); ++i)
    if (rewound.frames[i].loaded) jump = i;
  ASSERT_LT(jump, rewound.frames.size()) << "no rewind jump happened";
  EXPECT_GE(jump, size_t(449));
  EXPECT_LE(jump, size_t(451));
  const auto landed = std::find_if(reference.frames.begin(), reference.frames.end(), [&](const Frame &f) {
    return memories(f.digest) == memories(rewound.frames[jump].digest);
  });
  ASSERT_NE(landed, reference.frames.end()) << "the frame after the jump is none the first run went through";
  const long back = long(jump) - long(landed - reference.frames.begin());
  EXPECT_GE(back, 8 * 15) << "landed at frame " << (landed - reference.frames.begin());
  EXPECT_LE(back, 9 * 15 + 1) << "landed at frame " << (landed - reference.frames.begin());
  // The seconds played again: the run is longer by them, and the TTY lines
  // the game printed in them come again: the level read and the VBlank counts
  // the game keeps in its memory go back once and on from there.
  EXPECT_GE(rewound.frames.size(), reference.frames.size() + size_t(back) - 2);
  const auto game_lines = [](const std::string &err) {
    std::vector<std::string> lines;
    for (const std::string &l : kelvantor::test::lines_of(err))
      if (l.rfind("tty: level ", 0) == 0 || l.rfind("tty: vblanks ", 0) == 0) lines.push_back(l);
    return lines;
  };
  const std::vector<std::string> first = game_lines(reference.err), again = game_lines(rewound.err);
  // The rewound run's lines are the first run's with one stretch repeated.
  ASSERT_GT(again.size(), first.size()) << rewound.err;
  const size_t repeated = again.size() - first.size();
  size_t split = 0;
  while (split < first.size() && again[split] == first[split]) ++split;
  ASSERT_GE(split, repeated);
  EXPECT_TRUE(std::equal(first.begin() + long(split - repeated), first.end(), again.begin() + long(split)))
      << rewound.err;
  EXPECT_NE(std::find(again.begin() + long(split), again.begin() + long(split + repeated),
                      "tty: level 1: AMBER COURTYARD, 26 objects"),
            again.begin() + long(split + repeated))
      << "the level read is among the lines played again";
}

// Widescreen on (the title's [video] aspect 16:9): the scene's edge cull
// lets objects beside the 4:3 picture through, so more polygons are drawn at
// the same frames of play than at 4:3.
TEST_F(DemoTitleProcess, WidescreenDrawsMorePolygonsThanFourByThree) {
  const auto symbols = kelvantor::test::guest_elf_symbols((kTitleEnd / "build/demo_title.elf").string());
  const auto polys = symbols.find("g_scene_polys");
  ASSERT_NE(polys, symbols.end());
  // The title as shipped, its program compiled: the culling leaf is the one
  // function left interpreted, and the widening engages at the game's entry,
  // which compiled code runs.
  const std::map<std::string, std::string> env = {{"KV_DT_POLYS_AT", std::to_string(polys->second)}};
  const ChildRun narrow = run_title("narrow", env, work.path);
  expect_whole_game(narrow);
  const ChildRun wide = run_title("wide", env, work.path, {{"video", "aspect_ratio = \"16:9\""}});
  expect_whole_game(wide);
  EXPECT_NE(wide.out.find("kelvantor: widescreen 16:9"), std::string::npos) << wide.out;
  EXPECT_NE(wide.out.find("kelvantor: bios phase: end=game_entry "), std::string::npos) << wide.out;
  EXPECT_EQ(narrow.out.find("kelvantor: widescreen "), std::string::npos) << narrow.out;
  // Frames of play in both levels (level 1 from about frame 300, level 2
  // from about 570).
  ASSERT_GE(narrow.frames.size(), kGameFrames);
  ASSERT_GE(wide.frames.size(), kGameFrames);
  for (size_t f : {360u, 420u, 480u, 540u, 590u}) {
    EXPECT_GT(narrow.frames[f].polys, 100u) << "frame " << f;
    EXPECT_GT(wide.frames[f].polys, narrow.frames[f].polys) << "frame " << f;
  }
}

// The title's HUD label translations (vram_patch tables): each label's pixels
// in VRAM as the game uploads them, and in a language's own letters.
struct LabelPatch {
  std::string label;
  int x = 0, y = 0, w = 0, h = 0;
  std::map<std::string, std::string> hex;  // "src", "fr", ... -> the pixels' bytes
};
std::vector<LabelPatch> label_patches(const std::string &toml) {
  std::vector<LabelPatch> out;
  const std::regex key(R"re(^([a-z_]+) = (?:"([^"]*)"|([0-9]+))$)re");
  for (const std::string &line : kelvantor::test::lines_of(toml)) {
    if (line == "[[vram_patch]]") out.emplace_back();
    std::smatch m;
    if (out.empty() || !std::regex_match(line, m, key)) continue;
    LabelPatch &p = out.back();
    const std::string k = m[1];
    if (k == "label") p.label = m[2];
    else if (k == "x") p.x = std::stoi(m[3]);
    else if (k == "y") p.y = std::stoi(m[3]);
    else if (k == "w") p.w = std::stoi(m[3]);
    else if (k == "h") p.h = std::stoi(m[3]);
    else if (k.size() > 4 && k.substr(k.size() - 4) == "_hex") p.hex[k.substr(0, k.size() - 4)] = m[2];
  }
  return out;
}

// The bytes of a VRAM rectangle as lower-case hex, row by row.
std::string vram_hex(const std::string &vram, const LabelPatch &p) {
  std::string hex;
  char b[3];
  for (int y = p.y; y < p.y + p.h; ++y)
    for (int i = 0; i < p.w * 2; ++i) {
      const size_t at = (size_t(y) * 1024 + size_t(p.x)) * 2 + size_t(i);
      std::snprintf(b, sizeof b, "%02x", at < vram.size() ? uint8_t(vram[at]) : 0);
      hex += b;
    }
  return hex;
}

// With a language chosen in the player's settings the HUD labels in VRAM are
// that language's; without one they are the game's own.
TEST_F(DemoTitleProcess, TheChosenLanguagesHudLabelsAreInVram) {
  const std::vector<LabelPatch> patches = label_patches(slurp(kTitleEnd / "translations/hud_labels.toml"));
  ASSERT_GE(patches.size(), 3u);
  const std::map<std::string, std::string> env = {{"KV_DT_VRAM_AT", "400"}};
  const ChildRun own = run_title("own", env, work.path);
  expect_whole_game(own);
  const std::string own_vram = slurp(work.path / "own/vram.bin");
  const ChildRun french = run_title("french", env, work.path, {}, "[localization]\nlanguage = \"fr\"\n");
  expect_whole_game(french);
  const std::string french_vram = slurp(work.path / "french/vram.bin");
  ASSERT_EQ(own_vram.size(), 1024u * 512 * 2);
  ASSERT_EQ(french_vram.size(), 1024u * 512 * 2);
  for (const LabelPatch &p : patches) {
    SCOPED_TRACE(p.label);
    ASSERT_TRUE(p.hex.count("src") && p.hex.count("fr"));
    ASSERT_NE(p.hex.at("src"), p.hex.at("fr"));
    EXPECT_EQ(vram_hex(own_vram, p), p.hex.at("src"));
    EXPECT_EQ(vram_hex(french_vram, p), p.hex.at("fr"));
  }
}

// A replay recorded from power-on through the real program plays back in sync.
TEST_F(DemoTitleProcess, APowerOnReplayPlaysBackInSync) {
  const fs::path dir = install_title(work.path / "replay", false);
  const auto run = [&](const std::map<std::string, std::string> &env, const std::vector<std::string> &extra) {
    ChildOptions o;
    o.cwd = dir;
    o.stdout_path = dir / "stdout.txt";
    o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY"};
    o.set_env = env;
    o.set_env["SDL_VIDEO_DRIVER"] = "dummy";
    o.set_env["SDL_AUDIO_DRIVER"] = "dummy";
    o.set_env["PSX_OVERLAY_AUTOCOMPILE_OFF"] = "1";
    std::vector<std::string> args = {(dir / "kelvantor").string(),
                                     "--headless",
                                     "--bios",
                                     (dir / "bios/openbios.bin").string(),
                                     "--disc",
                                     (dir / "discs/demo_title.cue").string(),
                                     "--memcard-dir",
                                     (dir / "cards").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess child(args, o);
    const int status = child.wait_exit(kLimit);
    return std::make_pair(status, slurp(o.stdout_path) + child.err());
  };
  const auto [rec_status, rec] = run({{"PSX_REPLAY_RECORD_BOOT", "1"},
                                      {"PSX_REPLAY_RECORD_FRAMES", "480"},
                                      {"PSX_REPLAY_TEST_INPUT_SEED", "1"},
                                      {"PSX_REPLAY_EXIT_AT_END", "1"}},
                                     {});
  ASSERT_EQ(rec_status, 0) << rec;
  EXPECT_NE(rec.find("tty: level 1: "), std::string::npos) << "the recording reached play\n" << rec;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rec, m, std::regex("replay_recorded: path=(.*) frames=480 "))) << rec;
  const fs::path file = m[1].str();
  ASSERT_TRUE(fs::exists(file)) << file;
  const fs::path verdict = dir / "verdict.json";
  const auto [play_status, play] = run({}, {"--replay", file.string(), "--replay-verdict", verdict.string()});
  EXPECT_EQ(play_status, 0) << play;
  const std::string v = slurp(verdict);
  EXPECT_NE(v.find("\"result\": \"in_sync\""), std::string::npos) << v;
  EXPECT_NE(v.find("\"first_divergence_frame\": null"), std::string::npos) << v;
  ASSERT_TRUE(std::regex_search(v, m, std::regex("\"digests_checked\": ([0-9]+)"))) << v;
  EXPECT_GE(std::stoi(m[1]), 8) << "a digest every 60 frames of 480";
}

}  // namespace demo_title_process_test
