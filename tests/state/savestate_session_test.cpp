// Save states in real sessions on the state_churn disc (a game.toml naming
// its EXE): the program's own session code run in a child of this test
// program with a frame hook that makes the save-state menu's requests, and
// the real program loading a slot at start (PSX_LOAD_SLOT).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/session_shutdown.h"
#include "app/startup.h"
#include "host/host_frame.h"
#include "host/savestate_hooks.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "state/state_program_support.h"
#include "gpu/gpu.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"

namespace savestate_session_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

using st::game_toml;
using st::kBuild;
constexpr const char *kSlotFile = "state_80010000_slot03.pst";
constexpr int kSaveFrame = 120;
constexpr int kLoadFrame = 360;

// --- The child: the program's own entry with a frame hook ---

int s_frame = 0;
uint64_t s_resets_at_load = 0;
int s_frames_after_load = 0;

// Save slot 3 at frame 120, load it at frame 360, then run as many frames
// again and end.
void roundtrip_hook() {
  ++s_frame;
  if (s_resets_at_load && KelvantorV4::savestate_hooks::loaded_resets() >= s_resets_at_load) {
    if (++s_frames_after_load == kLoadFrame - kSaveFrame) psx_session_exit(0, "test_done");
    return;
  }
  if (s_frame == kSaveFrame) savestate_request_save(3);
  if (s_frame == kLoadFrame) {
    s_resets_at_load = KelvantorV4::savestate_hooks::loaded_resets() + 1;
    savestate_request_load(3);
  }
}

// Save slot 3 at frame 120 and end once it is on disk.
void save_only_hook() {
  ++s_frame;
  if (s_frame == kSaveFrame) savestate_request_save(3);
  if (s_frame == kSaveFrame + 1) psx_session_exit(0, "test_done");
}

// Rewind at interval 1 and depth 50: at frame 120 the browser opens, the
// third of the five newest entries is chosen and loaded; the two frames
// after the jump report the list, and the guest runs on for 40 frames.
uint64_t s_resets_at_jump = 0;
int s_frames_after_jump = 0;
void rewind_hook() {
  namespace rt = KelvantorV4::rewind_test;
  ++s_frame;
  if (s_resets_at_jump && KelvantorV4::savestate_hooks::loaded_resets() >= s_resets_at_jump) {
    if (++s_frames_after_jump <= 2)
      std::fprintf(stderr, "rwtest: after=%d count=%d counter=%u last=%lld newest=%d\n", s_frames_after_jump,
                   psx_rewind_snap_count(), rt::frame_counter(), static_cast<long long>(rt::last_capture()),
                   rt::tick_at(psx_rewind_snap_count() - 1));
    if (s_frames_after_jump == 40) psx_session_exit(0, "test_done");
    return;
  }
  if (s_frame != kSaveFrame) return;
  std::fprintf(stderr, "rwtest: count=%d\n", psx_rewind_snap_count());
  psx_rewind_toggle();
  psx_rewind_move(-2);
  std::fprintf(stderr, "rwtest: jump=%d\n", rt::tick_at(rt::selection()));
  s_resets_at_jump = KelvantorV4::savestate_hooks::loaded_resets() + 1;
  psx_rewind_accept();
}

// Texture tracking across a slot load: at frame 100 a hash-list pack naming
// the VRAM words at (640, 0) 16 x 16 is configured and that rectangle
// tracked; slot 3 is saved at frame 120, the tracking dropped, the slot
// loaded at frame 125, and the first frame after the load reports whether
// the tracking came back from the slot's sidecar.
uint64_t s_resets_at_hd_load = 0;
int hd_uploads_at(int x, int y) {
  char buf[2048];
  return gpu_hd_textures_debug_uploads_at(x, y, buf, sizeof buf);
}
void hdres_hook() {
  ++s_frame;
  if (s_resets_at_hd_load && KelvantorV4::savestate_hooks::loaded_resets() >= s_resets_at_hd_load) {
    std::fprintf(stderr, "hdtest: after_load uploads=%d\n", hd_uploads_at(641, 1));
    psx_session_exit(0, "test_done");
    return;
  }
  if (s_frame == 100) {
    const uint16_t *vram = gpu_get_vram();
    std::vector<uint16_t> words;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) words.push_back(vram[size_t(y) * 1024 + 640 + x]);
    char name[40];
    std::snprintf(name, sizeof name, "%08x-index.png", hd_texture_crc32_words_le(words.data(), words.size()));
    const fs::path pack = fs::current_path() / "pack";
    fs::create_directories(pack);
    std::ofstream(pack / name) << "png";
    char err[256] = "";
    if (!gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err)) std::fprintf(stderr, "hdtest: %s\n", err);
    gpu_hd_textures_track_upload(640, 0, 16, 16, nullptr);
    std::fprintf(stderr, "hdtest: tracked uploads=%d\n", hd_uploads_at(641, 1));
  }
  if (s_frame == kSaveFrame) savestate_request_save(3);
  if (s_frame == kSaveFrame + 5) {
    gpu_hd_textures_reset_tracking();
    std::fprintf(stderr, "hdtest: dropped uploads=%d\n", hd_uploads_at(641, 1));
    s_resets_at_hd_load = KelvantorV4::savestate_hooks::loaded_resets() + 1;
    savestate_request_load(3);
  }
}

TEST(SavestateSessionChild, DISABLED_Run) {
  const char *mode = std::getenv("KV_SS_MODE");
  ASSERT_TRUE(mode);
  const std::string m = mode;
  mod_register_frame_hook(m == "roundtrip" ? roundtrip_hook
                          : m == "rewind"  ? rewind_hook
                          : m == "hdres"   ? hdres_hook
                                           : save_only_hook);
  // argv[0] names the work folder's copy of the real program, beside which
  // the run keeps its files.
  std::vector<std::string> args = {(fs::current_path() / "kelvantor").string(), "--headless", "--bios", (kBuild / "bios/openbios.bin").string(),
                                   "--disc", kelvantor::test::test_disc_image("state_churn"), "--memcard-dir",
                                   (fs::current_path() / "cards").string(), "--game",
                                   (fs::current_path() / "game.toml").string()};
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status = kelvantor_main(static_cast<int>(args.size()), argv.data());
  FAIL() << "the session ended on its own with " << status;
}

// --- The parent ---

ChildOptions options(const fs::path &cwd, std::map<std::string, std::string> env = {}) {
  ChildOptions o;
  o.cwd = cwd;
  o.stdout_path = cwd / "stdout.txt";
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY", "KV_SS_"};
  env["PSX_HLE_SCHEDULER"] = "1";
  env["SDL_VIDEO_DRIVER"] = "dummy";
  env["SDL_AUDIO_DRIVER"] = "dummy";
  o.set_env = env;
  return o;
}

// A work folder with the title's configuration, and copies of the real
// program and of this test program: a run keeps the files it writes beside
// its executable there.
fs::path work_folder(const st::TempDir &dir, const char *name) {
  const fs::path p = fs::path(dir.path) / name;
  fs::create_directories(p / "cards");
  std::ofstream(p / "game.toml") << game_toml();
  kelvantor::test::own_program_in(p);
  kelvantor::test::own_test_program_in(p);
  return p;
}

// This test program's copy in the work folder `cwd`, running the child.
std::vector<std::string> self_child_args(const fs::path &cwd) {
  return {(cwd / fs::read_symlink("/proc/self/exe").filename()).string(),
          "--gtest_filter=SavestateSessionChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
}

std::vector<std::string> program_args(const fs::path &cwd) {
  return {(cwd / "kelvantor").string(), "--headless", "--bios", (kBuild / "bios/openbios.bin").string(),
          "--disc",   kelvantor::test::test_disc_image("state_churn"), "--memcard-dir", (cwd / "cards").string(),
          "--game",   (cwd / "game.toml").string()};
}

// The guest's "f=N h=X" lines by frame number (one every 30 frames).
std::map<int, std::string> frame_lines(const std::string &err) {
  std::map<int, std::string> lines;
  size_t at = 0;
  while ((at = err.find("tty: f=", at)) != std::string::npos) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at + 5, end - at - 5);
    lines[std::atoi(line.c_str() + 2)] = line;
    at = end;
  }
  return lines;
}

std::vector<std::string> slice(const std::map<int, std::string> &lines, int from, int to) {
  std::vector<std::string> out;
  for (int f = from; f <= to; f += 30) {
    auto it = lines.find(f);
    out.push_back(it == lines.end() ? "(missing f=" + std::to_string(f) + ")" : it->second);
  }
  return out;
}

constexpr auto kLimit = std::chrono::seconds(280);

// The value after " key=" in a trace line.
std::string field(const std::string &line, const std::string &key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "(no " + key + ")";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find_first_of(" \n", from) - from);
}

// The load traced at its three stages (the run sets PSX_NETPLAY_LOAD_TRACE=1):
// one generation, before the restore with the machine of frame 360, after it
// and before resuming with the restored one at the PC the load resumes at.
void expect_load_trace(const std::string &err, size_t loaded) {
  const std::string head = "savestate: load_trace gen=";
  std::vector<std::pair<size_t, std::string>> lines;
  for (size_t at = 0; (at = err.find(head, at)) != std::string::npos; at += head.size())
    lines.emplace_back(at, err.substr(at, err.find('\n', at) - at));
  ASSERT_EQ(lines.size(), 3u) << err;
  const char *stages[] = {"before_apply", "after_restore", "before_resume"};
  for (int i = 0; i < 3; ++i) {
    const std::string &line = lines[size_t(i)].second;
    SCOPED_TRACE(line);
    EXPECT_EQ(field(line, "stage"), stages[i]);
    EXPECT_EQ(field(line, "gen"), field(lines[0].second, "gen"));
    EXPECT_EQ(field(line, "source"), "file");
    EXPECT_EQ(field(line, "slot"), "3");
    EXPECT_EQ(field(line, "sim"), "0");
    for (const char *key : {"pc", "core", "cpu", "clk", "timers", "ram", "dirty", "av", "cd", "spu", "mdec", "aux"})
      EXPECT_EQ(field(line, key).size(), 8u) << key;
  }
  EXPECT_LT(lines[1].first, loaded);
  EXPECT_GT(lines[2].first, loaded);
  // "resuming pc=0x" and the PC.
  const std::string resumed = err.substr(loaded + std::strlen("savestate: LOADED slot 3 -> resuming pc=0x"), 8);
  const std::string &apply = lines[0].second, &restored = lines[1].second, &resume = lines[2].second;
  EXPECT_EQ(field(restored, "pc"), field(resume, "pc"));
  EXPECT_EQ(std::strtoul(field(resume, "pc").c_str(), nullptr, 16), std::strtoul(resumed.c_str(), nullptr, 16));
  // The restore brought back the RAM, registers and VRAM of frame 120; the
  // resynchronisation after it touches none of them.
  for (const char *key : {"ram", "cpu", "av"}) {
    EXPECT_NE(field(apply, key), field(restored, key)) << key;
    EXPECT_EQ(field(restored, key), field(resume, key)) << key;
  }
}

// The guest prints its frame number and the hash of everything it read and
// decoded each frame; after the load it prints the frames since the save
// again, and every repeated line equals the first one. (Machine digests at
// each host frame cannot repeat: after a load the CD-ROM runs its shortened
// delays for 180 blanks, so the guest reaches each frame earlier.)
TEST(SavestateSession, ASaveAtFrame120LoadedAtFrame360RepeatsTheGuestsFrames) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir, "run");
  ChildProcess child(self_child_args(cwd),
                     options(cwd, {{"KV_SS_MODE", "roundtrip"}, {"PSX_NETPLAY_LOAD_TRACE", "1"}}));
  ASSERT_EQ(child.wait_exit(kLimit), 0) << child.err();
  const std::string &err = child.err();
  const size_t saved = err.find("savestate: SAVED slot 3 @ pc=0x");
  const size_t loaded = err.find("savestate: LOADED slot 3 -> resuming pc=0x");
  ASSERT_NE(saved, std::string::npos) << err;
  ASSERT_NE(loaded, std::string::npos) << err;
  const auto first = frame_lines(err.substr(saved, loaded - saved));
  const auto again = frame_lines(err.substr(loaded));
  ASSERT_GE(first.size(), 5u) << "guest lines between the save and the load";
  ASSERT_GE(again.size(), first.size());
  EXPECT_EQ(again.begin()->first, first.begin()->first) << "resumed at the saved frame";
  for (const auto &[frame, line] : first) EXPECT_EQ(again.at(frame), line);
  const fs::path folder = cwd / "cards" / "openbios";
  EXPECT_GT(fs::file_size(folder / kSlotFile), 0u);
  std::ifstream thumb(folder / "state_80010000_slot03.thumb", std::ios::binary);
  uint32_t head[3] = {};
  thumb.read(reinterpret_cast<char *>(head), sizeof head);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(head), 4), "PSTH");
  EXPECT_EQ(head[1], 128u);
  EXPECT_EQ(head[2], 96u);
  for (const auto &e : fs::recursive_directory_iterator(cwd / "cards"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  expect_load_trace(err, loaded);
}

// The rewind jump in a real session: fifty snapshots at interval 1 after 120
// frames; a jump to the third of the five newest drops the two newer ones,
// the counter restarts at the jump tick and the next capture comes one frame
// later.
TEST(SavestateSession, ARewindJumpDropsNewerSnapshotsAndCapturesOnFromItsTick) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir, "run");
  ChildProcess child(self_child_args(cwd), options(cwd, {{"KV_SS_MODE", "rewind"},
                                                       {"PSX_REWIND", "1"},
                                                       {"PSX_REWIND_INTERVAL", "1"},
                                                       {"PSX_REWIND_DEPTH", "50"}}));
  ASSERT_EQ(child.wait_exit(kLimit), 0) << child.err();
  const std::string &err = child.err();
  EXPECT_NE(err.find("kelvantor: rewind on (interval=1 fmv=4 depth=50 ~0.8s) — F8 / View / L3\n"), std::string::npos);
  ASSERT_NE(err.find("rwtest: count=50\n"), std::string::npos) << err;
  const size_t at = err.find("rwtest: jump=");
  ASSERT_NE(at, std::string::npos);
  const long tick = std::atol(err.c_str() + at + 13);
  ASSERT_GT(tick, 50);
  // This frame's note has counted one frame past the jump tick; its capture
  // follows at the safe point after the hook.
  EXPECT_NE(err.find("rwtest: after=1 count=48 counter=" + std::to_string(tick + 1) + " last=" +
                     std::to_string(tick) + " newest=" + std::to_string(tick) + "\n"),
            std::string::npos)
      << err.substr(at);
  EXPECT_NE(err.find("rwtest: after=2 count=49 counter=" + std::to_string(tick + 2) + " last=" +
                     std::to_string(tick + 1) + " newest=" + std::to_string(tick + 1) + "\n"),
            std::string::npos)
      << err.substr(at);
  // The guest repeats the frames since the jump tick with the same lines.
  const auto before = frame_lines(err.substr(0, at));
  const auto again = frame_lines(err.substr(at));
  ASSERT_FALSE(again.empty());
  for (const auto &[frame, line] : again)
    if (before.count(frame)) EXPECT_EQ(before.at(frame), line);
}

// Across a restart: a slot saved at frame 120 by one process, loaded at the
// start of the next through PSX_LOAD_SLOT; the guest's lines from frame 150
// to 360 equal those of an uninterrupted run (which runs meanwhile).
TEST(SavestateSession, TheRealProgramLoadsASlotAtStartAndContinuesLikeAnUninterruptedRun) {
  st::TempDir dir;
  const fs::path plain = work_folder(dir, "plain"), cwd = work_folder(dir, "run");
  ChildProcess uninterrupted(program_args(plain), options(plain));
  {
    ChildProcess saver(self_child_args(cwd), options(cwd, {{"KV_SS_MODE", "save_only"}}));
    ASSERT_EQ(saver.wait_exit(kLimit), 0) << saver.err();
  }
  ASSERT_TRUE(fs::exists(cwd / "cards" / "openbios" / kSlotFile));
  // Both runs stop once the guest is past frame 360.
  ChildProcess loader(program_args(cwd), options(cwd, {{"PSX_LOAD_SLOT", "3"}}));
  ASSERT_TRUE(loader.wait_for_line("tty: f=390 h=", kLimit)) << loader.err();
  ASSERT_TRUE(uninterrupted.wait_for_line("tty: f=390 h=", kLimit)) << uninterrupted.err();
  EXPECT_NE(loader.err().find("savestate: LOADED slot 3 -> resuming pc=0x"), std::string::npos) << loader.err();
  const auto loaded = frame_lines(loader.err());
  ASSERT_FALSE(loaded.empty()) << loader.err();
  EXPECT_EQ(slice(loaded, 150, 360), slice(frame_lines(uninterrupted.err()), 150, 360));
}

// A slot's texture-tracking sidecar comes back with the slot.
TEST(SavestateSession, TextureTrackingComesBackWithTheSlot) {
  st::TempDir dir;
  const fs::path cwd = work_folder(dir, "run");
  ChildProcess child(self_child_args(cwd), options(cwd, {{"KV_SS_MODE", "hdres"}}));
  ASSERT_EQ(child.wait_exit(kLimit), 0) << child.err();
  const std::string err = child.err();
  EXPECT_NE(err.find("hdtest: tracked uploads=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("hdtest: dropped uploads=0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: LOADED slot 3"), std::string::npos) << err;
  EXPECT_EQ(err.find("residency not restored"), std::string::npos) << err;
  EXPECT_NE(err.find("hdtest: after_load uploads=1\n"), std::string::npos) << err;
  const fs::path sidecar = cwd / "cards" / "openbios" / "state_80010000_slot03.hdres";
  std::ifstream in(sidecar, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "PHDR") << sidecar;
}

}  // namespace savestate_session_test
