// Replays through the real program, headless, across processes: an anchor
// recording on the state_churn disc played back in sync, then with one
// record patched (diverged) and truncated (failed), and on another disc
// (refused); a power-on recording of 2,000 frames on the long churn disc
// with its partial copy, played back in sync, refused while a slot loads at
// start and with another BIOS CRC in its product text; a power-on recording
// with a record file set ends with status 0.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "state/input_route.h"
#include "state/state_machine_support.h"
#include "state/state_program_support.h"
#include "support/child_process.h"
#include "support/machine_harness.h"
#include "support/own_program.h"
#include "support/trace_text.h"

namespace replay_program_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
using kelvantor::test::ChildOptions;
using kelvantor::test::ChildProcess;

using kelvantor::test::slurp;
using st::game_toml;
using st::kBuild;
using st::ProgramRun;
constexpr auto kLimit = std::chrono::seconds(560);

// One run of the program in `cwd` (its card folder "cards", the title file
// "game.toml").
ProgramRun run_program(const fs::path &cwd, const std::map<std::string, std::string> &env,
                       const std::vector<std::string> &extra = {}, const char *disc = "state_churn") {
  static int serial = 0;
  fs::create_directories(cwd / "cards");
  if (!fs::exists(cwd / "game.toml")) std::ofstream(cwd / "game.toml") << game_toml();
  ChildOptions o;
  o.cwd = cwd;
  o.stdout_path = cwd / ("stdout" + std::to_string(++serial) + ".txt");
  o.drop_env_prefixes = {"PSX_", "KELVANTOR_", "TARVIC_", "DISPLAY", "WAYLAND_DISPLAY"};
  o.set_env = env;
  o.set_env["PSX_HLE_SCHEDULER"] = "1";
  o.set_env["SDL_VIDEO_DRIVER"] = "dummy";
  o.set_env["SDL_AUDIO_DRIVER"] = "dummy";
  // The program's own copy in the working folder keeps its files there.
  std::vector<std::string> args = {kelvantor::test::own_program_in(cwd).string(),
                                   "--headless",
                                   "--bios",
                                   (kBuild / "bios/openbios.bin").string(),
                                   "--disc",
                                   kelvantor::test::test_disc_image(disc),
                                   "--memcard-dir",
                                   (cwd / "cards").string(),
                                   "--game",
                                   (cwd / "game.toml").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  ChildProcess child(args, o);
  ProgramRun r;
  r.status = child.wait_exit(kLimit);
  r.err = child.err();
  r.out = slurp(o.stdout_path);
  return r;
}

struct FileView {
  InputRouteInfo info{};
  ReplayInfo replay{};
  const char *error = nullptr;
};

FileView read_file(const fs::path &path) {
  FileView v;
  std::vector<InputRouteDualShockRun> runs(65536);
  std::vector<InputRouteMarker> markers(256);
  std::vector<InputRouteCheckpoint> checkpoints(256);
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    v.error = "open";
    return v;
  }
  v.error = input_route_v3_read_ex(f, &v.info, runs.data(), markers.data(), checkpoints.data(), &v.replay);
  std::fclose(f);
  return v;
}

uint32_t le32(const std::string &b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

std::string verdict_value(const std::string &v, const std::string &key) {
  const std::regex line("\n  \"" + key + "\": ([^,\n]*),?\n");
  std::smatch m;
  return std::regex_search(v, m, line) ? m[1].str() : std::string("<missing>");
}

TEST(ReplayProgram, AnAnchorReplayPlaysInSyncAndAPatchedOrTruncatedOneDoesNot) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  const fs::path file = cwd / "anchor.psxrpl";
  const ProgramRun rec = run_program(cwd, {{"PSX_REPLAY_RECORD_FILE", file.string()},
                                           {"PSX_REPLAY_RECORD_AT", "120"},
                                           {"PSX_REPLAY_RECORD_FRAMES", "300"},
                                           {"PSX_REPLAY_TEST_INPUT_SEED", "1"},
                                           {"PSX_REPLAY_EXIT_AT_END", "1"}});
  ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
  ASSERT_TRUE(fs::exists(file)) << rec.out;
  EXPECT_NE(rec.out.find("replay_recorded: path=" + file.string() + " frames=300 "), std::string::npos) << rec.out;
  const FileView view = read_file(file);
  ASSERT_EQ(view.error, nullptr) << view.error;
  EXPECT_EQ(view.info.frame_count, 300u);
  EXPECT_EQ(view.replay.anchor_present, 1u);
  EXPECT_EQ(view.replay.digest_count, 6u) << "frames 0, 60, ... 300";
  EXPECT_EQ(view.replay.thumb_width, 128u);

  // A second process plays it.
  const fs::path verdict = cwd / "v.json";
  const ProgramRun play = run_program(cwd, {}, {"--replay", file.string(), "--replay-verdict", verdict.string()});
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  const std::string v = slurp(verdict);
  EXPECT_EQ(verdict_value(v, "result"), "\"in_sync\"") << v;
  EXPECT_EQ(verdict_value(v, "digests_checked"), std::to_string(view.replay.digest_count));
  EXPECT_EQ(verdict_value(v, "differing_ram_pages"), "0");
  EXPECT_EQ(verdict_value(v, "end_cycle"), verdict_value(v, "recorded_end_cycle"));
  EXPECT_NE(verdict_value(v, "end_cycle"), "<missing>");
  EXPECT_EQ(verdict_value(v, "player_platform"), "\"linux-x64\"");
  EXPECT_EQ(verdict_value(v, "first_divergence_frame"), "null");

  // One record patched: the first digest after it diverges.
  std::string bytes = slurp(file);
  const size_t records = bytes.size() - 12u * 300u;
  const uint32_t patched = 100;  // record 100, applied before frame 100's boundary
  const size_t at = records + 12u * (patched - 1);
  ASSERT_EQ(le32(bytes, at), patched);
  bytes[at + 4] = char(uint8_t(bytes[at + 4]) ^ 0x40);
  const fs::path diverged = cwd / "diverged.psxrpl";
  std::ofstream(diverged, std::ios::binary) << bytes;
  const fs::path v2 = cwd / "v2.json";
  const ProgramRun d = run_program(cwd, {}, {"--replay", diverged.string(), "--replay-verdict", v2.string()});
  EXPECT_EQ(d.status, 3) << d.out << d.err;
  EXPECT_NE(d.out.find("replay_diverged: frame=120 "), std::string::npos) << d.out;
  const std::string dv = slurp(v2);
  EXPECT_EQ(verdict_value(dv, "result"), "\"diverged\"") << dv;
  EXPECT_EQ(verdict_value(dv, "first_divergence_frame"), "120");

  // Truncated: failed, with the reader's reason.
  const std::string whole = slurp(file);
  const fs::path truncated = cwd / "truncated.psxrpl";
  std::ofstream(truncated, std::ios::binary) << whole.substr(0, whole.size() - 5);
  const fs::path v3 = cwd / "v3.json";
  const ProgramRun t = run_program(cwd, {}, {"--replay", truncated.string(), "--replay-verdict", v3.string()});
  EXPECT_EQ(t.status, 4) << t.out << t.err;
  EXPECT_NE(t.out.find("replay_osd: Replay not played: file size\n"), std::string::npos) << t.out;
  const std::string tv = slurp(v3);
  EXPECT_EQ(verdict_value(tv, "result"), "\"failed\"") << tv;
  EXPECT_EQ(verdict_value(tv, "reason"), "\"file size\"");

  // Another generated disc: refused.
  const ProgramRun other = run_program(cwd, {{"PSX_REPLAY_FILE", file.string()}, {"PSX_REPLAY_EXIT_AT_END", "1"}}, {},
                                       "state_churn_long");
  EXPECT_EQ(other.status, 4) << other.out;
  EXPECT_NE(other.out.find("Replay not played: it was recorded on a different game or disc image"), std::string::npos)
      << other.out;
}

// Records a power-on replay of `frames` frames in `cwd` (test input, seed 1)
// and gives the recording's output and its file.
ProgramRun record_power_on(const fs::path &cwd, int frames, fs::path *file) {
  const ProgramRun rec = run_program(cwd,
                                     {{"PSX_REPLAY_RECORD_BOOT", "1"},
                                      {"PSX_REPLAY_RECORD_FRAMES", std::to_string(frames)},
                                      {"PSX_REPLAY_TEST_INPUT_SEED", "1"},
                                      {"PSX_REPLAY_EXIT_AT_END", "1"}},
                                     {}, "state_churn_long");
  const std::regex recorded("replay_recorded: path=(.*) frames=" + std::to_string(frames) + " steps=[0-9]+\n");
  std::smatch m;
  if (std::regex_search(rec.out, m, recorded)) *file = m[1].str();
  return rec;
}

// A power-on recording while a record file is set (that recording never
// starts without a start frame) keeps the power-on name, and the end check
// finds that file: the run ends with 0, not with "recording missing" (5).
TEST(ReplayProgram, APowerOnReplayWithARecordFileSetEndsWithStatusZero) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  const fs::path named = cwd / "named.psxrpl";
  const ProgramRun rec = run_program(cwd,
                                     {{"PSX_REPLAY_RECORD_BOOT", "1"},
                                      {"PSX_REPLAY_RECORD_FILE", named.string()},
                                      {"PSX_REPLAY_RECORD_FRAMES", "120"},
                                      {"PSX_REPLAY_TEST_INPUT_SEED", "1"},
                                      {"PSX_REPLAY_EXIT_AT_END", "1"}},
                                     {}, "state_churn_long");
  EXPECT_EQ(rec.status, 0) << rec.out << rec.err;
  const std::regex recorded("replay_recorded: path=(.*) frames=120 steps=[0-9]+\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rec.out, m, recorded)) << rec.out;
  const fs::path file = m[1].str();
  EXPECT_EQ(file.parent_path(), cwd / "cards" / "replays");
  EXPECT_TRUE(fs::is_regular_file(file)) << file;
  EXPECT_FALSE(fs::exists(named)) << "the record file was never started";
  EXPECT_EQ(read_file(file).replay.power_on_present, 1u);
}

// A recording longer than the partial-copy interval (1800 frames) keeps a
// partial copy while it runs and removes it once the whole file is saved.
TEST(ReplayProgram, APowerOnReplayOf2000FramesKeepsItsPartialCopyUntilSaved) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  fs::path file;
  const ProgramRun rec = record_power_on(cwd, 2000, &file);
  ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
  ASSERT_FALSE(file.empty()) << rec.out;
  EXPECT_EQ(file.parent_path(), cwd / "cards" / "replays");
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex("replay-boot-[0-9]{8}T[0-9]{6}Z\\.psxrpl")))
      << file;
  const std::string partial = file.parent_path() / (file.stem().string() + ".partial.psxrpl");
  EXPECT_NE(rec.out.find("replay_partial: path=" + partial + " frames=1800\n"), std::string::npos) << rec.out;
  EXPECT_LT(rec.out.find("replay_partial:"), rec.out.find("replay_recorded:"));
  EXPECT_FALSE(fs::exists(partial)) << "the partial copy goes once the file is saved";
  const FileView view = read_file(file);
  ASSERT_EQ(view.error, nullptr) << view.error;
  EXPECT_EQ(view.replay.power_on_present, 1u);
  EXPECT_EQ(view.replay.digest_count, 34u);
  const std::string product = view.replay.product;
  EXPECT_NE(product.find("platform=linux-x64\n"), std::string::npos) << product;
  EXPECT_NE(product.find("input_seed=1\n"), std::string::npos) << product;
}

// A shorter power-on replay (digests at frames 60, 120, 180 and 240 and the
// end checkpoint's) plays back in sync from startup and is refused where it
// cannot start.
TEST(ReplayProgram, APowerOnReplayPlaysInSyncAndIsRefusedWhereItCannotStart) {
  st::TempDir dir;
  const fs::path cwd = dir.path;
  fs::path file;
  const ProgramRun rec = record_power_on(cwd, 240, &file);
  ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
  ASSERT_FALSE(file.empty()) << rec.out;
  EXPECT_EQ(rec.out.find("replay_partial:"), std::string::npos) << "shorter than the partial-copy interval";
  const FileView view = read_file(file);
  ASSERT_EQ(view.error, nullptr) << view.error;
  EXPECT_EQ(view.replay.power_on_present, 1u);
  EXPECT_EQ(view.replay.digest_count, 5u);

  const fs::path verdict = cwd / "v.json";
  const ProgramRun play =
      run_program(cwd, {}, {"--replay", file.string(), "--replay-verdict", verdict.string()}, "state_churn_long");
  ASSERT_EQ(play.status, 0) << play.out << play.err;
  const std::string v = slurp(verdict);
  EXPECT_EQ(verdict_value(v, "result"), "\"in_sync\"") << v;
  EXPECT_EQ(verdict_value(v, "digests_checked"), "5");
  EXPECT_EQ(verdict_value(v, "power_on"), "true");

  struct Row {
    const char *name;
    std::map<std::string, std::string> env;
    bool patch_bios;
    const char *reason;
  };
  const std::vector<Row> rows = {
      {"a slot loads at start", {{"PSX_LOAD_SLOT", "1"}}, false,
       "it starts at power-on: play it from startup (--replay FILE)"},
      {"another BIOS CRC", {}, true, "it was recorded with a different BIOS"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    fs::path played = file;
    if (row.patch_bios) {
      std::string bytes = slurp(file);
      const size_t at = bytes.find("bios_crc32=");
      ASSERT_NE(at, std::string::npos);
      bytes[at + 11] = bytes[at + 11] == '0' ? '1' : '0';
      played = cwd / "other_bios.psxrpl";
      std::ofstream(played, std::ios::binary) << bytes;
    }
    const fs::path rv = cwd / "refused.json";
    const ProgramRun r = run_program(cwd, row.env, {"--replay", played.string(), "--replay-verdict", rv.string()},
                                     "state_churn_long");
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string("replay_osd: Replay not played: ") + row.reason + "\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(verdict_value(slurp(rv), "result"), "\"failed\"");
  }
}

}  // namespace replay_program_test
