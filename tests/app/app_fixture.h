// Throw-away folder trees for the start-up tests, BIOS-sized images with a
// chosen CRC-32, the test discs and a runner for the real program.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "core/hash.h"
#include "support/child_process.h"
#include "support/image_hash.h"
#include "support/launcher_run.h"
#include "support/own_program.h"

namespace kelvantor::apptest {

namespace fs = std::filesystem;

// The build tree: the program, the test discs, the open BIOS and the demo.
inline const fs::path kBuild = KELVANTOR_BINARY_DIR;

inline constexpr uint32_t kScph5552Crc = 0xD786F0B9u;
inline constexpr uint32_t kScph1001Crc = 0x37157331u;

// The launcher's shots: the folder of their golden hashes, the bits two
// shots of the same page may differ by, and script points of the home view
// at 1280 x 800 (checked by LauncherPages.ScriptPointsLieInTheirItems):
// PLAY's centre, and a point of the body no item covers, where the pointer
// rests for shots.
inline const fs::path kLauncherGolden = fs::path(KELVANTOR_SOURCE_DIR) / "tests/launcher/golden";
inline constexpr int kShotTolerance = 16;
inline constexpr const char *kPlay1280 = "1151,738";
inline constexpr const char *kRest1280 = "640,600";

// A temporary folder for the test; its set-up also fills the process table
// as start-up does.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  fs::path root() const { return root_; }
  // The folder's name under the temporary directory; by default unique to
  // the process. A test whose pictures show the folder's path names it
  // itself, so that the text is the same in every run.
  virtual std::string root_name();
  // Writes text (binary) at root / rel, creating folders.
  fs::path write(const std::string &rel, const std::string &text);
  // Writes `size` bytes whose CRC-32 is `crc`.
  fs::path write_image(const std::string &rel, uint32_t size, uint32_t crc);
  // The executable path the program believes it runs from (need not exist).
  std::string exe() const { return (root_ / "kelvantor").string(); }

 private:
  fs::path root_;
};

// The test discs (cue sheets): boot serials SLUS-12345 and SLES-54321.
inline fs::path slus_disc();
inline fs::path sles_disc();

// A game.toml that loads: title "Test Title" with the given extra [game]
// lines (e.g. id, discs, program_discs) and optional further tables.
inline std::string game_toml(const std::string &game_lines, const std::string &tables = "");

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the real program with argv[0] = `argv0`, in `cwd`, with the test's
// environment minus the start-up switches, plus SDL_VIDEODRIVER=nonexistent,
// PSX_EXIT_AFTER_MS=200 and `env` (a value of "\x01" removes the variable).
// The process is `program` when given (an own_program_in copy), else a copy
// of the program of this call's own, removed afterwards.
inline RunResult run_kelvantor(const std::string &argv0, const std::vector<std::string> &args, const fs::path &cwd,
                               const std::map<std::string, std::string> &env = {}, const fs::path &program = {});

// An installation of the launcher's program in `root`: game.toml (SLUS-90001),
// the bundled open BIOS and a link to the built program, and the demo disc in
// "discs" under the cue sheet name `cue_name`.
inline void install_program_with_demo_disc(const fs::path &root, const std::string &cue_name);

// A scripted run of the launcher installed by install_program_with_demo_disc
// in `root` (cue sheet "demo.cue"): the disc given on the command line, the
// memory cards in root/cards, no dialog program on PATH, a usable desktop
// larger than any window the script asks for, and eight seconds for a game
// the script starts.
inline kelvantor::test::LauncherRun demo_disc_launcher_run(const fs::path &root, const std::string &script);

// The run wrote the screenshot `shot` at `size` and it matches the golden
// hash file `golden` in kLauncherGolden within kShotTolerance. A mismatch or
// a golden not yet made names the shot's own hash, for a golden recorded
// after a person has looked at the picture.
inline void expect_shot_matches_golden(const std::string &err, const std::string &shot, const std::string &golden,
                                       const std::string &size = "1280x800");

// Reads a whole file ("" when missing).
inline std::string slurp(const fs::path &p);

// Finds `lines` in `text`, each after the previous one; fails the test with
// the first one missing.
inline void expect_in_order(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const std::string &l : lines) {
    const size_t found = text.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing (in order): " << l << "\n--- output ---\n" << text;
    at = found + l.size();
  }
}

inline kelvantor::test::LauncherRun demo_disc_launcher_run(const fs::path &root, const std::string &script) {
  kelvantor::test::LauncherRun r;
  r.program = root / "kelvantor";
  r.args = {"--disc", "discs/demo.cue", "--memcard-dir", (root / "cards").string()};
  r.cwd = root;
  r.script = script;
  r.dialog_folder = root / "programs";
  r.env = {{"RIR_FORCE_USABLE_BOUNDS", "4000x3000"}, {"PSX_EXIT_AFTER_MS", "8000"}};
  return r;
}

inline void expect_shot_matches_golden(const std::string &err, const std::string &shot, const std::string &golden,
                                       const std::string &size) {
  expect_in_order(err, {"[dbg] shot -> " + shot + " (" + size + ")\n"});
  std::string why;
  if (kelvantor::test::image_hash_matches(shot, (kLauncherGolden / golden).string(), kShotTolerance, &why)) return;
  kelvantor::test::ImageHash hash;
  std::string error;
  if (kelvantor::test::image_hash_file(shot, &hash, &error)) why += "\nshot: " + kelvantor::test::image_hash_hex(hash);
  ADD_FAILURE() << golden << ": " << why;
}

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string TempTree::root_name() {
  static int serial = 0;
  return "kv_app_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
}

inline void TempTree::SetUp() {
  app_install_process_hooks();
  root_ = fs::temp_directory_path() / root_name();
  fs::remove_all(root_);
  fs::create_directories(root_);
}

inline void TempTree::TearDown() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

inline fs::path TempTree::write(const std::string &rel, const std::string &text) {
  const fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

// The CRC-32 register is affine in the last four bytes: solve for the bytes
// that give the wanted CRC over GF(2).
inline fs::path TempTree::write_image(const std::string &rel, uint32_t size, uint32_t crc) {
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  // A program started on the image spins at the reset vector (j 0xBFC00000;
  // nop) rather than running filler words until one is refused.
  if (size >= 12) {
    const uint8_t spin[8] = {0x00, 0x00, 0xF0, 0x0B, 0, 0, 0, 0};
    std::memcpy(bytes.data(), spin, sizeof spin);
  }
  const uint32_t prefix = crc32_update(0xFFFFFFFFu, bytes.data(), size - 4);
  auto crc_of = [&](uint32_t tail) {
    uint8_t t[4] = {uint8_t(tail), uint8_t(tail >> 8), uint8_t(tail >> 16), uint8_t(tail >> 24)};
    return ~crc32_update(prefix, t, 4);
  };
  const uint32_t base = crc_of(0);
  uint32_t col[32];
  for (int b = 0; b < 32; ++b) col[b] = crc_of(1u << b) ^ base;
  // Gaussian elimination: rows are output bits, unknowns are tail bits.
  uint64_t rows[32];
  const uint32_t want = crc ^ base;
  for (int r = 0; r < 32; ++r) {
    uint64_t row = 0;
    for (int b = 0; b < 32; ++b)
      if (col[b] >> r & 1) row |= 1ull << b;
    rows[r] = row | (uint64_t(want >> r & 1) << 32);
  }
  int rank = 0;
  int pivot_col[32];
  for (int c = 0; c < 32 && rank < 32; ++c) {
    int p = -1;
    for (int r = rank; r < 32; ++r)
      if (rows[r] >> c & 1) {
        p = r;
        break;
      }
    if (p < 0) continue;
    std::swap(rows[p], rows[rank]);
    for (int r = 0; r < 32; ++r)
      if (r != rank && (rows[r] >> c & 1)) rows[r] ^= rows[rank];
    pivot_col[rank++] = c;
  }
  uint32_t tail = 0;
  for (int r = 0; r < rank; ++r)
    if (rows[r] >> 32 & 1) tail |= 1u << pivot_col[r];
  for (int i = 0; i < 4; ++i) bytes[size - 4 + i] = static_cast<uint8_t>(tail >> (8 * i));
  EXPECT_EQ(crc32_compute(bytes.data(), size), crc);
  const fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), size);
  return p;
}

inline fs::path slus_disc() { return fs::path(KELVANTOR_BINARY_DIR) / "discs/app_slus/app_slus.cue"; }
inline fs::path sles_disc() { return fs::path(KELVANTOR_BINARY_DIR) / "discs/app_sles/app_sles.cue"; }

inline std::string game_toml(const std::string &game_lines, const std::string &tables) {
  return "[game]\nname = \"Test Title\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
         "entry_pc = \"0x80010100\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" +
         game_lines + "\n[recompiler]\nseeds = \"seeds.txt\"\n" + tables;
}

inline void install_program_with_demo_disc(const fs::path &root, const std::string &cue_name) {
  const fs::path build = KELVANTOR_BINARY_DIR;
  std::ofstream(root / "game.toml", std::ios::binary) << game_toml("id = \"SLUS-90001\"\n");
  fs::create_directories(root / "bios");
  fs::copy_file(build / "bios/openbios.bin", root / "bios/openbios.bin");
  kelvantor::test::own_program_in(root);
  fs::create_directories(root / "discs");
  fs::copy_file(build / "demo/demo.cue", root / "discs" / cue_name);
  fs::copy_file(build / "demo/demo (Track 01).bin", root / "discs/demo (Track 01).bin");
}

inline RunResult run_kelvantor(const std::string &argv0, const std::vector<std::string> &args, const fs::path &cwd,
                               const std::map<std::string, std::string> &env, const fs::path &program_given) {
  static const char *const kCleared[] = {"PSX_HEADLESS",
                                         "PSX_HIDDEN_WINDOW",
                                         "PSX_NO_LAUNCHER",
                                         "APPIMAGE",
                                         "PSX_LAUNCHER_BOOT_TIMING",
                                         "RIR_BOOT_TIMING",
                                         "DISPLAY",
                                         "WAYLAND_DISPLAY",
                                         "PSX_GAME_MODE",
                                         "XDG_CURRENT_DESKTOP",
                                         "GAMESCOPE_WAYLAND_DISPLAY",
                                         "SteamGamepadUI"};
  std::map<std::string, std::string> vars = kelvantor::test::test_environment();
  for (const char *k : kCleared) vars.erase(k);
  // A start that reaches the guest runs until the exit timer stops it.
  vars["PSX_EXIT_AFTER_MS"] = "200";
  vars["SDL_VIDEODRIVER"] = "nonexistent";
  vars["SDL_VIDEO_DRIVER"] = "nonexistent";
  for (const auto &[k, v] : env) {
    if (v == "\x01") vars.erase(k);
    else vars[k] = v;
  }

  static int serial = 0;
  const fs::path out =
      fs::temp_directory_path() / ("kv_app_out_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
  const std::string out_path = out.string() + ".out", err_path = out.string() + ".err";
  // The program runs from its own copy in a folder of this call: what it
  // keeps beside /proc/self/exe (input.ini, keybinds.ini, screenshots) goes
  // there and is removed with it, whatever argv[0] names.
  const fs::path program_dir = out.string() + ".program";
  kelvantor::test::SpawnPlan plan;
  plan.program = !program_given.empty() ? program_given : kelvantor::test::own_program_in(program_dir);
  plan.argv = {argv0};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.cwd = cwd;
  plan.env = std::move(vars);
  plan.out.path = out_path;
  plan.err.path = err_path;
  RunResult r;
  const pid_t pid = kelvantor::test::spawn_child(plan);
  if (pid > 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  }
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  fs::remove(out_path);
  fs::remove(err_path);
  std::error_code ec;
  fs::remove_all(program_dir, ec);
  return r;
}

}  // namespace kelvantor::apptest
