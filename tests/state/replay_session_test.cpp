// Replays in process: power-on recordings driven through
// replay_session_boundary with host input (the real host adapter, a small
// RAM stand-in, no CPU so no digests), their files read back, playback with
// takeover, the length and step limits, refusals, the replay slots
// (information, renaming, export), boot and partial paths, the replay
// reader's checks and the verdict file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "core/memory.h"
#include "devices/memcard.h"
#include "host/replay_host.h"
#include "host/savestate_hooks.h"
#include "state/disc_digest.h"
#include "state/input_route.h"
#include "state/replay_session.h"
#include "state/route_writer.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "support/nonregular_files.h"
#include "support/trace_text.h"
#include "ui_ingame/host_osd.h"

namespace replay_session_test {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace rw = kelvantor::test::route;
namespace rht = KelvantorV4::replay_host_test;

std::vector<uint8_t> s_ram(INPUT_ROUTE_RAM_BYTES, 0x5A);
const uint8_t *test_ram() { return s_ram.data(); }

using kelvantor::test::slurp;

struct Read {
  const char *error = nullptr;
  InputRouteInfo info{};
  ReplayInfo replay{};
  std::vector<InputRouteDualShockRun> runs = std::vector<InputRouteDualShockRun>(REPLAY_MAX_STEPS);
  std::vector<InputRouteMarker> markers = std::vector<InputRouteMarker>(INPUT_ROUTE_MAX_MARKERS);
  std::vector<InputRouteCheckpoint> checkpoints = std::vector<InputRouteCheckpoint>(INPUT_ROUTE_MAX_CHECKPOINTS);
};

Read read_replay(const std::string &path) {
  Read r;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    r.error = "open";
    return r;
  }
  r.error = input_route_v3_read_ex(f, &r.info, r.runs.data(), r.markers.data(), r.checkpoints.data(), &r.replay);
  std::fclose(f);
  return r;
}

class ReplaySession : public ::testing::Test {
 protected:
  st::TempDir dir;
  std::string disc, bios;

  void SetUp() override {
    app_install_process_hooks();
    KelvantorV4::savestate_test::reset();
    savestate_configure(dir.path.c_str(), 0x1234u, 0x80010000u, "openbios", 0);
    disc = dir.path + "/game.bin";
    bios = dir.path + "/openbios.bin";
    std::ofstream(disc, std::ios::binary) << std::string(5000, 'D');
    std::ofstream(bios, std::ios::binary) << std::string(4096, 'B');
    rht::reset_switches();
    rht::set_ram_source(true, test_ram);
    // No memory cards bound: a recording carries none unless a test binds them.
    memcard_init(nullptr);
    replay_host_session_boot(nullptr, bios.c_str(), "SLUS_000.01", disc.c_str(), "Test Game");
    replay_session_set_verdict_path(nullptr);
    rht::set_vblank(0);
    std::fill(s_ram.begin(), s_ram.end(), 0x5A);
  }
  void TearDown() override {
    replay_session_shutdown();
    replay_session_set_verdict_path(nullptr);
    rht::set_ram_source(false, nullptr);
    replay_digest_thread_join();
    memory_set_low_ram_view_old(0);
    KelvantorV4::savestate_test::reset();
  }

  // One frame with the host's pad-1 word; the replay's word (or -1).
  static int frame(uint16_t buttons, uint8_t stick = 0x80) {
    const uint8_t sticks[4] = {stick, 0x80, 0x80, 0x80};
    uint16_t out = 0;
    uint8_t out_sticks[4];
    return replay_session_boundary(buttons, sticks, &out, out_sticks) ? out : -1;
  }

  // A power-on recording of `words`, stopped after the last one.
  std::string record(const std::string &path, const std::vector<uint16_t> &words) {
    rht::set_vblank(0);
    if (!replay_session_record_power_on(path.c_str())) return "";
    for (uint16_t w : words) frame(w);
    replay_session_toggle_record();
    frame(0xFFFF);
    return path;
  }

  std::string slot_path(int slot) {
    char p[REPLAY_PATH_MAX];
    return replay_session_slot_path(slot, p, sizeof p) ? p : "";
  }
};

std::vector<uint16_t> pattern(size_t n) {
  std::vector<uint16_t> w(n, 0xFFFF);
  for (size_t i = 20; i < 60 && i < n; ++i) w[i] = 0xBFFF;
  for (size_t i = 90; i < 120 && i < n; ++i) w[i] = 0xFFEF;
  return w;
}

TEST_F(ReplaySession, APowerOnRecordingIsWrittenWithItsEntriesAndReadsBack) {
  const std::string path = dir.path + "/a.psxrpl";
  testing::internal::CaptureStdout();
  ASSERT_EQ(record(path, pattern(200)), path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("replay_recording: path=" + path + " power_on=1 cards=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("replay_recorded: path=" + path + " frames=200 steps=5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("replay_osd: Replay saved: a\n"), std::string::npos) << out;
  EXPECT_EQ(replay_session_state(), REPLAY_IDLE);

  const Read r = read_replay(path);
  ASSERT_EQ(r.error, nullptr) << r.error;
  EXPECT_EQ(r.info.frame_count, 200u);
  EXPECT_EQ(r.info.step_count, 5u);
  EXPECT_EQ(std::string(r.info.disc_serial), "SLUS_000.01");
  EXPECT_EQ(std::string(r.info.bios_name), "openbios");
  EXPECT_EQ(std::string(r.info.build_pin).size(), 40u);
  EXPECT_EQ(r.replay.power_on_present, 1u);
  EXPECT_EQ(r.replay.anchor_present, 0u);
  EXPECT_EQ(r.replay.cards_present, 1u);
  EXPECT_EQ(r.replay.card_mask, 0u);
  EXPECT_EQ(r.replay.digest_count, 0u) << "no CPU, no digests";
  EXPECT_NE(std::string(r.replay.product).find("platform=linux-x64\n"), std::string::npos) << r.replay.product;
  EXPECT_NE(std::string(r.replay.settings).find("game_entry_low_ram=kept\nlow_ram_stores=all\n"), std::string::npos);
  // "Test Game · 0:03 · YYYY-MM-DD HH:MM"
  EXPECT_TRUE(
      std::regex_match(std::string(r.replay.name),
                       std::regex("Test Game \xC2\xB7 0:03 \xC2\xB7 [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}")))
      << r.replay.name;
  ASSERT_EQ(r.info.checkpoint_count, 1u);
  EXPECT_EQ(r.checkpoints[0].frame, 200u);
  ASSERT_EQ(r.info.marker_count, 1u);
  EXPECT_EQ(r.markers[0].kind, uint32_t(REPLAY_MARKER_END));
  EXPECT_EQ(r.runs[1].buttons, 0xBFFF);
  EXPECT_EQ(r.runs[1].count, 40u);
}

TEST_F(ReplaySession, PlaybackHandsOutTheRecordingAndEndsInSyncOrOnTakeover) {
  const std::string path = dir.path + "/p.psxrpl";
  const std::vector<uint16_t> words = pattern(150);
  ASSERT_EQ(record(path, words), path);
  const std::string verdict = dir.path + "/v.json";
  replay_session_set_verdict_path(verdict.c_str());

  // Whole playback with a player holding a button throughout: not a takeover.
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
  EXPECT_EQ(replay_session_state(), REPLAY_PLAYING);
  EXPECT_TRUE(replay_session_owns_p1());
  for (size_t i = 0; i < words.size(); ++i) ASSERT_EQ(frame(0xFFFE), words[i]) << i;
  testing::internal::CaptureStdout();
  EXPECT_EQ(frame(0xFFFE), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("replay_end: frames=150 result=in_sync"), std::string::npos) << out;
  EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_IN_SYNC);
  EXPECT_NE(slurp(verdict).find("\"result\": \"in_sync\""), std::string::npos);

  // Held at start, released (arms), pressed again: the player takes over.
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
  EXPECT_EQ(frame(0xFFFE), words[0]);
  EXPECT_EQ(frame(0xFFFF, 0xA0), words[1]) << "released, stick inside the dead band";
  testing::internal::CaptureStdout();
  EXPECT_EQ(frame(0xFFFF, 0xC0), -1) << "a stick outside the band counts as input";
  const std::string stopped = testing::internal::GetCapturedStdout();
  EXPECT_NE(stopped.find("replay_osd: Playback stopped: you have control\n"), std::string::npos) << stopped;
  EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_STOPPED);
  EXPECT_EQ(replay_session_state(), REPLAY_IDLE);
  const std::string v = slurp(verdict);
  EXPECT_NE(v.find("\"result\": \"stopped_by_input\""), std::string::npos) << v;
  EXPECT_NE(v.find("\"frames_played\": 2,"), std::string::npos) << v;
  EXPECT_EQ(v.find("end_cycle"), std::string::npos) << "the end was not reached";
}

TEST_F(ReplaySession, ADifferentEndStateEndsOutOfSyncWithTheDifferingPages) {
  const std::string path = dir.path + "/d.psxrpl";
  ASSERT_EQ(record(path, pattern(100)), path);
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
  s_ram[4096 * 7 + 3] ^= 1;
  s_ram[4096 * 300] ^= 1;
  for (int i = 0; i < 100; ++i) frame(0xFFFF);
  testing::internal::CaptureStdout();
  frame(0xFFFF);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("result=out_of_sync"), std::string::npos) << out;
  EXPECT_NE(out.find("differing_pages=2 "), std::string::npos) << out;
  EXPECT_NE(out.find("Replay finished (out of sync: 2 RAM pages, cycle +0)"), std::string::npos) << out;
  EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_DIVERGED);
}

TEST_F(ReplaySession, RecordingsStopAtTheLengthAndStepLimits) {
  rht::set_ram_source(true, nullptr);  // a million frames copy no RAM
  struct Row {
    const char *name;
    bool alternate;
    uint32_t frames;
  };
  for (const Row &row : {Row{"length", false, REPLAY_MAX_FRAMES}, Row{"steps", true, REPLAY_MAX_STEPS}}) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.path + "/" + row.name + ".psxrpl";
    rht::set_vblank(0);
    ASSERT_EQ(replay_session_record_power_on(path.c_str()), 1);
    testing::internal::CaptureStdout();
    uint32_t k = 0;
    while (replay_session_state() == REPLAY_RECORDING && k <= REPLAY_MAX_FRAMES + 1) {
      frame(row.alternate ? uint16_t(0xFFFF ^ (k & 1)) : 0xFFFF);
      ++k;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("replay_osd: Replay stopped: length limit reached\n"), std::string::npos);
    EXPECT_NE(out.find("frames=" + std::to_string(row.frames) + " "), std::string::npos) << out;
    const Read r = read_replay(path);
    ASSERT_EQ(r.error, nullptr) << r.error;
    EXPECT_EQ(r.info.frame_count, row.frames);
    EXPECT_EQ(r.info.step_count, row.alternate ? REPLAY_MAX_STEPS : 1u);
  }
}

TEST_F(ReplaySession, StartAndStopRefusals) {
  // Stopped before the first boundary: nothing to save.
  const std::string empty = dir.path + "/empty.psxrpl";
  ASSERT_EQ(replay_session_record_power_on(empty.c_str()), 1);
  replay_session_toggle_record();
  testing::internal::CaptureStdout();
  frame(0xFFFF);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("replay_osd: Replay not saved: nothing was recorded\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(empty));

  // Not at power-on any more.
  rht::set_vblank(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(replay_session_record_power_on(empty.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "replay_osd: Replay not recorded: a replay from power-on must start at boot\n"),
            std::string::npos);

  // An existing file is refused silently and left alone.
  std::ofstream(dir.path + "/exists.psxrpl") << "keep";
  rht::set_vblank(0);
  EXPECT_EQ(replay_session_record_power_on((dir.path + "/exists.psxrpl").c_str()), 0);
  EXPECT_EQ(slurp(dir.path + "/exists.psxrpl"), "keep");

  // A file that appears while recording: the write fails, the file stays.
  const std::string late = dir.path + "/late.psxrpl";
  ASSERT_EQ(replay_session_record_power_on(late.c_str()), 1);
  frame(0xFFFF);
  std::ofstream(late) << "someone else's";
  replay_session_toggle_record();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  frame(0xFFFF);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("replay_osd: Replay not saved: the file already exists or cannot be created\n"), std::string::npos)
      << out;
  EXPECT_NE(err.find("replay: the file already exists or cannot be created (" + late + ")"), std::string::npos);
  EXPECT_EQ(slurp(late), "someone else's");
}

TEST_F(ReplaySession, PlayRefusalsWriteAFailedVerdict) {
  const std::string path = dir.path + "/r.psxrpl";
  ASSERT_EQ(record(path, pattern(80)), path);
  const std::string verdict = dir.path + "/v.json";
  replay_session_set_verdict_path(verdict.c_str());

  struct Row {
    const char *name;
    std::string file;
    int64_t vblank;
    const char *reason;
  };
  std::ofstream(dir.path + "/junk.psxrpl") << "PSXRTI3";
  const std::vector<Row> rows = {
      {"missing", dir.path + "/none.psxrpl", 0, "cannot open the file"},
      {"malformed", dir.path + "/junk.psxrpl", 0, "short header"},
      {"not at power-on", path, 3, "it starts at power-on: play it from startup (--replay FILE)"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    rht::set_vblank(row.vblank);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_session_play_file(row.file.c_str()), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(std::string("replay_osd: Replay not played: ") + row.reason + "\n"), std::string::npos) << out;
    EXPECT_NE(err.find(std::string("replay: ") + row.reason + "\n"), std::string::npos) << err;
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
    const std::string v = slurp(verdict);
    EXPECT_NE(v.find("\"result\": \"failed\""), std::string::npos) << v;
    EXPECT_NE(v.find(std::string("\"reason\": \"") + row.reason + "\""), std::string::npos) << v;
  }

  // Another disc image: the identity differs.
  replay_host_follow_disc("SLUS_000.01", bios.c_str());
  replay_digest_thread_join();
  rht::set_vblank(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("it was recorded on a different game or disc image"),
            std::string::npos);
  replay_host_follow_disc("SLUS_000.01", disc.c_str());
  replay_digest_thread_join();

  // A second request while one plays.
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "replay_osd: Replay not played: a replay is already recording or playing\n"),
            std::string::npos);
  EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
  EXPECT_NE(slurp(verdict).find("\"result\": \"failed\""), std::string::npos);
  EXPECT_EQ(replay_session_state(), REPLAY_PLAYING) << "the running playback goes on";
}

TEST_F(ReplaySession, ReplaysThatAreNotRegularFilesAreRefusedWithoutBlocking) {
  int row_index = 0;
  for (const auto &row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    const std::string file = dir.path + "/special" + std::to_string(row_index++) + ".psxrpl";
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, file));
    rht::set_vblank(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_session_play_file(file.c_str()), 0);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay: cannot read '" + file + "': "), std::string::npos) << err;
    EXPECT_NE(err.find("replay: cannot open the file\n"), std::string::npos) << err;
    EXPECT_EQ(replay_session_last_result(), REPLAY_RESULT_FAILED);
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, file));
  }
}

TEST_F(ReplaySession, TheVerdictHasItsMembersInOrderAndEscapesStrings) {
  const std::string path = dir.path + "/q\"uote\\.psxrpl";
  ASSERT_EQ(record(path, pattern(30)), path);
  const std::string verdict = dir.path + "/v.json";
  replay_session_set_verdict_path(verdict.c_str());
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_file(path.c_str()), 1);
  for (int i = 0; i <= 30; ++i) frame(0xFFFF);
  const std::string v = slurp(verdict);
  const char *order[] = {"schema",
                         "result",
                         "frames_played",
                         "frames_total",
                         "first_divergence_frame",
                         "divergence_parts",
                         "digests_checked",
                         "end_cycle",
                         "recorded_end_cycle",
                         "differing_ram_pages",
                         "recorded_build",
                         "player_build",
                         "recorded_exe_sha256",
                         "player_exe_sha256",
                         "recorded_platform",
                         "player_platform",
                         "recorded_codegen",
                         "player_codegen",
                         "cross_platform",
                         "power_on",
                         "replay",
                         "reason"};
  size_t at = 0;
  for (const char *key : order) {
    const size_t next = v.find(std::string("\n  \"") + key + "\": ", at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << v;
    at = next + 1;
  }
  EXPECT_EQ(v.substr(0, 2), "{\n");
  EXPECT_EQ(v.substr(v.size() - 2), "}\n");
  EXPECT_NE(v.find("\"schema\": \"kelvantor-replay-verdict/1\",\n"), std::string::npos);
  EXPECT_NE(v.find("q\\\"uote\\\\.psxrpl"), std::string::npos) << v;
  EXPECT_NE(v.find("\"power_on\": true,"), std::string::npos);
  EXPECT_NE(v.find("\"first_divergence_frame\": null,"), std::string::npos);
  EXPECT_FALSE(fs::exists(verdict + ".tmp"));
}

TEST_F(ReplaySession, SlotsAreListedRenamedExportedAndDeleted) {
  const std::string p0 = slot_path(0);
  EXPECT_EQ(p0, dir.path + "/openbios/replay_80010000_slot01.psxrpl");
  EXPECT_EQ(slot_path(11), dir.path + "/openbios/replay_80010000_slot12.psxrpl");
  EXPECT_EQ(slot_path(12), "");
  EXPECT_EQ(slot_path(-1), "");
  EXPECT_EQ(replay_session_next_free_slot(), 0);

  // Slot 1 holds something that is not a replay; slot 2 a real one.
  std::ofstream(slot_path(0)) << "not a replay";
  ASSERT_EQ(record(slot_path(1), pattern(40)), slot_path(1));
  EXPECT_EQ(replay_session_slot_exists(0), 1);
  char name[128];
  std::vector<uint32_t> thumb(REPLAY_THUMB_W * REPLAY_THUMB_H, 0xDEADBEEF);
  EXPECT_EQ(replay_session_slot_info(0, name, sizeof name, thumb.data()), 0);
  EXPECT_EQ(replay_session_next_free_slot(), 2) << "an invalid file still takes its slot";
  EXPECT_EQ(replay_session_slot_info(1, name, sizeof name, thumb.data()), 1);
  EXPECT_NE(std::string(name).find("Test Game \xC2\xB7 0:00 \xC2\xB7 "), std::string::npos) << name;
  EXPECT_EQ(thumb[0], 0xDEADBEEFu) << "a power-on replay carries no thumbnail";

  // Renaming twice leaves one name entry; bad names are refused.
  ASSERT_EQ(replay_session_rename_slot(1, "First: a.b"), 1);
  ASSERT_EQ(replay_session_rename_slot(1, "Run \xC2\xB7 12:30 \xC2\xB7 best?"), 1);
  const std::string bytes = slurp(slot_path(1));
  size_t names = 0;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
    if (std::memcmp(bytes.data() + i, "\x05\x03\x00\x80", 4) == 0) ++names;
  EXPECT_EQ(names, 1u);
  EXPECT_EQ(replay_session_rename_slot(1, std::string(97, 'n').c_str()), 0);
  EXPECT_EQ(replay_session_rename_slot(1, "tab\there"), 0);
  EXPECT_EQ(replay_session_rename_slot(0, "valid"), 0) << "not a replay";
  EXPECT_EQ(replay_session_slot_info(1, name, sizeof name, nullptr), 1);
  EXPECT_EQ(std::string(name), "Run \xC2\xB7 12:30 \xC2\xB7 best?");
  const Read r = read_replay(slot_path(1));
  ASSERT_EQ(r.error, nullptr);
  EXPECT_EQ(r.info.frame_count, 40u) << "the records survive the rename";
  EXPECT_FALSE(fs::exists(slot_path(1) + ".rename"));

  // Export: middle dots become "-", colons and "?" "_"; a second export gets
  // "-1".
  char exported[REPLAY_PATH_MAX];
  ASSERT_EQ(replay_session_export_slot(1, exported, sizeof exported), 1);
  const std::string folder = dir.path + "/replays";
  EXPECT_EQ(std::string(exported), folder + "/Run - 12_30 - best_.psxrpl");
  ASSERT_EQ(replay_session_export_slot(1, exported, sizeof exported), 1);
  EXPECT_EQ(std::string(exported), folder + "/Run - 12_30 - best_-1.psxrpl");
  EXPECT_EQ(slurp(exported), slurp(slot_path(1)));

  // A name of only dots would give a hidden file: the serial-and-time form.
  ASSERT_EQ(replay_session_rename_slot(1, "..."), 1);
  ASSERT_EQ(replay_session_export_slot(1, exported, sizeof exported), 1);
  EXPECT_TRUE(
      std::regex_match(fs::path(exported).filename().string(), std::regex("SLUS_000\\.01-[0-9]{8}-[0-9]{6}\\.psxrpl")))
      << exported;

  // Renaming waits while a replay runs.
  rht::set_vblank(0);
  ASSERT_EQ(replay_session_play_slot(1), 1);
  EXPECT_EQ(replay_session_rename_slot(1, "busy"), 0);
  replay_session_shutdown();

  EXPECT_EQ(replay_session_delete_slot(1), 1);
  EXPECT_EQ(replay_session_slot_exists(1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(replay_session_play_slot(1), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Replay not played: that slot is empty"), std::string::npos);
}

// A disc changed by a route event or a save-state mount reaches the replay
// identity (and the input-route holder) through the host's follow hook.
TEST_F(ReplaySession, TheReplayIdentityFollowsAChangedDisc) {
  InputRouteInfo before{};
  char error[256] = "";
  ASSERT_EQ(replay_host_identity(&before, error, sizeof error), 1) << error;
  EXPECT_STREQ(before.disc_serial, "SLUS_000.01");
  EXPECT_EQ(before.identity_present, 1u);
  EXPECT_EQ(std::string(before.boot_mode), "lle");

  const std::string disc2 = dir.path + "/disc2.bin";
  std::ofstream(disc2, std::ios::binary) << std::string(6000, 'E');
  replay_identity_follow_disc("SLUS_000.02", disc2.c_str());
  InputRouteInfo after{};
  ASSERT_EQ(replay_host_identity(&after, error, sizeof error), 1) << error;
  EXPECT_STREQ(after.disc_serial, "SLUS_000.02");
  EXPECT_NE(std::memcmp(before.disc_digest, after.disc_digest, 32), 0);
  EXPECT_STREQ(replay_host_disc_serial(), "SLUS_000.02");
  EXPECT_STREQ(input_route_identity_serial(), "SLUS_000.02");
  EXPECT_STREQ(after.build_pin, before.build_pin);

  // A replay recorded on the first disc is now another disc's.
  replay_identity_follow_disc("SLUS_000.01", disc.c_str());
  const std::string path = dir.path + "/f.psxrpl";
  ASSERT_EQ(record(path, pattern(20)), path);
  replay_identity_follow_disc("SLUS_000.02", disc2.c_str());
  rht::set_vblank(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(replay_session_play_file(path.c_str()), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("it was recorded on a different game or disc image"),
            std::string::npos);
}

TEST(ReplayPaths, BootPathStemsStayInsideTheFolder) {
  st::TempDir dir;
  const time_t when = 1700000000;  // 2023-11-14T22:13:20Z
  struct Row {
    const char *source, *stem;
  };
  const Row rows[] = {
      {"Crash Bandicoot: Warped!", "Crash_Bandicoot_Warped"},
      {"  leading spaces", "leading_spaces"},
      {"!!!", "replay"},
      {"", "replay"},
      {".hidden", "hidden"},
      {"SLUS/../x", "SLUS_.._x"},
      {"a.b.", "a.b"},
      {"0123456789012345678901234567890123456789012345678901", "012345678901234567890123456789012345678901234567"},
  };
  for (const Row &row : rows) {
    char out[REPLAY_PATH_MAX];
    ASSERT_EQ(replay_session_boot_path(dir.path.c_str(), row.source, when, out, sizeof out), 1) << row.source;
    EXPECT_EQ(std::string(out), dir.path + "/" + row.stem + "-boot-20231114T221320Z.psxrpl") << row.source;
    EXPECT_EQ(fs::path(out).parent_path().string(), dir.path);
  }
  // Taken names, or their partial copies, move on to -2 and -3.
  char out[REPLAY_PATH_MAX];
  std::ofstream(dir.path + "/x-boot-20231114T221320Z.psxrpl") << "";
  std::ofstream(dir.path + "/x-boot-20231114T221320Z-2.partial.psxrpl") << "";
  ASSERT_EQ(replay_session_boot_path(dir.path.c_str(), "x", when, out, sizeof out), 1);
  EXPECT_EQ(std::string(out), dir.path + "/x-boot-20231114T221320Z-3.psxrpl");
  EXPECT_EQ(replay_session_boot_path("", "x", when, out, sizeof out), 0);
  EXPECT_EQ(replay_session_boot_path(dir.path.c_str(), "x", when, out, 20), 0) << "too long for the buffer";
}

TEST(ReplayPaths, PartialPaths) {
  struct Row {
    const char *path, *partial;
  };
  const Row rows[] = {
      {"a/b.psxrpl", "a/b.partial.psxrpl"}, {"a/b", "a/b.partial.psxrpl"}, {".psxrpl", ".partial.psxrpl"}};
  for (const Row &row : rows) {
    char out[64];
    ASSERT_EQ(replay_session_partial_path(row.path, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), row.partial);
  }
  char small[8];
  EXPECT_EQ(replay_session_partial_path("a.psxrpl", small, sizeof small), 0);
  EXPECT_EQ(replay_session_partial_path("", small, sizeof small), 0);
}

TEST(ReplayPaths, DigestPartsText) {
  char out[32];
  EXPECT_STREQ(replay_digest_parts_text(0, out), "none");
  EXPECT_STREQ(replay_digest_parts_text(2, out), "av");
  EXPECT_STREQ(replay_digest_parts_text(0xF, out), "core,av,aux,ext");
  EXPECT_STREQ(replay_digest_parts_text(0x9, out), "core,ext");
}

// --- The replay reader ---

using rw::u32_entry;

rw::V3 valid_replay(bool power_on) { return rw::replay_file(power_on); }

TEST(ReplayReader, RefusesWhatAReplayMustNotHold) {
  st::TempDir dir;
  const std::string path = dir.path + "/r.psxrpl";
  struct Row {
    const char *name;
    void (*edit)(rw::V3 &);
    const char *error;
  };
  const Row rows[] = {
      {"valid anchor replay", [](rw::V3 &) {}, nullptr},
      {"both starts",
       [](rw::V3 &v) {
         v.entries.push_back(u32_entry(REPLAY_TAG_POWER_ON, 0));
         v.entries.push_back(u32_entry(REPLAY_TAG_CARDS, 0));
       },
       "replay has an anchor and a power-on start"},
      {"no start", [](rw::V3 &v) { v.entries.erase(v.entries.begin() + 5); }, "replay anchor missing"},
      {"no identity", [](rw::V3 &v) { v.entries.erase(v.entries.begin(), v.entries.begin() + 5); },
       "replay identity missing"},
      {"END marker of kind 2", [](rw::V3 &v) { v.entries[7] = rw::marker(10, 2); }, "replay END marker missing"},
      {"END checkpoint early",
       [](rw::V3 &v) {
         InputRouteCheckpoint c{};
         c.frame = 5;
         v.entries[8] = rw::checkpoint(c);
         v.entries.insert(v.entries.begin() + 7, rw::marker(5, 1));
       },
       "replay END checkpoint missing"},
      {"duplicate anchor",
       [](rw::V3 &v) {
         v.entries.push_back(rw::Entry{REPLAY_TAG_ANCHOR, {9}});
       },
       "duplicate replay anchor"},
      {"empty anchor", [](rw::V3 &v) { v.entries[5].data.clear(); }, "replay anchor length"},
      {"duplicate name", [](rw::V3 &v) { v.entries.push_back(rw::text(REPLAY_TAG_NAME, "b")); },
       "duplicate replay name"},
      {"name byte", [](rw::V3 &v) { v.entries[6] = rw::text(REPLAY_TAG_NAME, "a\x7f"); }, "replay name byte"},
      {"long name", [](rw::V3 &v) { v.entries[6] = rw::text(REPLAY_TAG_NAME, std::string(97, 'n')); },
       "replay name length"},
      {"settings byte", [](rw::V3 &v) { v.entries.push_back(rw::text(REPLAY_TAG_SETTINGS, "a=1\tb")); },
       "replay settings byte"},
      {"product byte", [](rw::V3 &v) { v.entries.push_back(rw::text(REPLAY_TAG_PRODUCT, "a=\x80")); },
       "replay product byte"},
      {"too many digests",
       [](rw::V3 &v) {
         rw::Entry e{REPLAY_TAG_DIGESTS, {}};
         rw::put32(e.data, 12);
         e.data.resize(4 + 20 * 12);
         v.entries.push_back(e);
       },
       "replay digests length"},
      {"thumbnail size",
       [](rw::V3 &v) {
         rw::Entry e{REPLAY_TAG_THUMBNAIL, {}};
         rw::put16(e.data, 2);
         rw::put16(e.data, 2);
         e.data.resize(4 + 4 * 3);
         v.entries.push_back(e);
       },
       "replay thumbnail length"},
      {"power-on value", [](rw::V3 &v) { v.entries[5] = u32_entry(REPLAY_TAG_POWER_ON, 7); }, "replay power-on vblank"},
      {"cards mask", [](rw::V3 &v) { v.entries.push_back(u32_entry(REPLAY_TAG_CARDS, 4)); }, "replay cards length"},
      {"bare thumbnail tag",
       [](rw::V3 &v) {
         v.entries.push_back(rw::Entry{0x304, {0, 0, 0, 0}});
       },
       "unsupported mandatory extension tag"},
      {"digital records",
       [](rw::V3 &v) {
         v.record_size = 8;
         v.ds.clear();
         v.words.assign(10, 0xFFFF);
       },
       "digital records not admitted"},
      {"two ports", [](rw::V3 &v) { v.entries.push_back(rw::ports(2, 1, 1)); }, "declared port layout not supported"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    rw::V3 v = valid_replay(false);
    row.edit(v);
    ASSERT_TRUE(v.write(path));
    const Read r = read_replay(path);
    if (!row.error) {
      ASSERT_EQ(r.error, nullptr) << r.error;
      EXPECT_EQ(r.replay.anchor_present, 1u);
      EXPECT_EQ(r.replay.anchor_length, 5u);
      EXPECT_EQ(std::string(r.replay.name), "name");
      continue;
    }
    ASSERT_NE(r.error, nullptr);
    EXPECT_STREQ(r.error, row.error);
    EXPECT_EQ(r.info.frame_count, 0u) << "a refused file leaves the summaries zeroed";
    EXPECT_EQ(r.replay.anchor_present, 0u);
  }
  // A power-on replay needs its cards.
  rw::V3 v = valid_replay(true);
  v.entries.erase(v.entries.begin() + 6);
  ASSERT_TRUE(v.write(path));
  EXPECT_STREQ(read_replay(path).error, "replay cards missing");
}

}  // namespace replay_session_test
