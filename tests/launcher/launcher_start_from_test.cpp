// START FROM: the catalogue over hand-built slot and replay files (names,
// groups, caps, bad headers and records, hashes, order, labels), the hand-over
// in child processes, and the home view's list drawn in process (texts,
// lengths, thumbnails cached once, the other-build note, clipping at the
// badge). The catalogue over files made by the real writers is in
// launcher_start_from_writers_test.cpp.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_look.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_start_from_list.h"
#include "gui_probe.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"
#include "start_from_files.h"

namespace {

namespace fs = std::filesystem;
namespace sff = launcher_test::start_files;
using launcher_test::init_model;
using launcher_test::Model;
using launcher_test::psx_info;
using launcher_test::psx_settings;
using launcher_test::Scratch;

struct Scan {
  std::vector<LauncherStartEntry> rows;
  int32_t summary[4] = {-1, -1, -1, -1};
  const LauncherStartEntry *find(const std::string &label) const {
    for (const auto &e : rows)
      if (label == e.label) return &e;
    return nullptr;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto &e : rows) out.push_back(e.label);
    return out;
  }
};

Scan scan(const fs::path &saves, const fs::path &game, int max = LAUNCHER_START_ROWS) {
  Scan s;
  s.rows.resize(std::max(max, 1));
  const int n = psx_start_scan(saves.c_str(), game.c_str(), s.rows.data(), max, s.summary);
  s.rows.resize(n < 0 ? 0 : n);
  return s;
}

// --- Names, groups and caps ---

TEST(StartFromCatalogue, NameTableKeepsOnlyWholeNamesInRange) {
  Scratch d;
  const fs::path bios = d.dir / "saves" / "openbios";
  struct Case {
    const char *name;
    bool listed;
    int slot, disc;
  } cases[] = {
      {"state_0000ABCD_slot03.pst", true, 3, 0},
      {"state_ABCD_slot4.pst", true, 4, 0},  // fewer digits still match
      {"state_0000abcd_disc2_slot05.pst", true, 5, 2},
      {"state_0000ABCD_slot11.pst", true, 11, 0},
      {"state_0000ABCD_slot12.pst", false, 0, 0},
      {"state_0000ABCD_disc0_slot01.pst", false, 0, 0},
      {"state_0000ABCD_slot02.pst.bak", false, 0, 0},
      {"State_0000ABCD_slot01.pst", false, 0, 0},
      {"state_0000ABCD_slot06.PST", false, 0, 0},
      {"state_0000ABCD_quick.pst", false, 0, 0},
  };
  int64_t t = 1000;
  for (const Case &c : cases) sff::state(bios / c.name, 0x1234, t++);
  const Scan s = scan(d.dir / "saves", d.dir);
  std::vector<std::string> want;
  for (const Case &c : cases) {
    if (!c.listed) continue;
    bool found = false;
    for (const auto &e : s.rows) {
      if (fs::path(e.path).filename() != c.name) continue;
      found = true;
      EXPECT_EQ(e.kind, 1u);
      EXPECT_EQ(e.slot, c.slot) << c.name;
      EXPECT_EQ(e.disc_number, c.disc) << c.name;
      EXPECT_EQ(std::string(e.label), "Slot " + std::to_string(c.slot + 1)) << c.name;
    }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(s.rows.size(), 4u);
  EXPECT_EQ(s.summary[1], 0) << "all of one game";
}

TEST(StartFromCatalogue, BadStateFilesAreSkipped) {
  Scratch d;
  const fs::path bios = d.dir / "saves" / "scph1001";
  sff::state(bios / "state_00000001_slot00.pst", 1, 100);
  sff::put(bios / "state_00000001_slot01.pst", "");
  sff::put(bios / "state_00000001_slot02.pst", sff::state_bytes(1).substr(0, 35));
  std::string magic = sff::state_bytes(1);
  magic[0] = 'X';
  sff::put(bios / "state_00000001_slot03.pst", magic);
  fs::create_directories(bios / "state_00000001_slot04.pst");  // a folder
  const Scan s = scan(d.dir / "saves", d.dir);
  ASSERT_EQ(s.labels(), std::vector<std::string>{"Slot 1"});
}

TEST(StartFromCatalogue, TheNewestFileChoosesTheGroupOthersAreCounted) {
  Scratch d;
  const fs::path saves = d.dir / "saves";
  sff::state(saves / "scph1001" / "state_11111111_slot00.pst", 1, 1000);
  sff::state(saves / "openbios" / "state_22222222_slot01.pst", 1, 2000);
  sff::state(saves / "openbios" / "state_22222222_slot05.pst", 1, 1500);
  sff::state(saves / "openbios" / "state_11111111_slot02.pst", 1, 500);
  sff::replay(saves / "openbios" / "replay_22222222_slot02.psxrpl", sff::ReplaySpec{}, 300);
  sff::replay(saves / "openbios" / "replay_22222222_disc2_slot12.psxrpl", sff::ReplaySpec{}, 400);
  sff::replay(saves / "scph1001" / "replay_11111111_slot01.psxrpl", sff::ReplaySpec{}, 3000);
  sff::replay(saves / "openbios" / "replay_22222222_slot13.psxrpl", sff::ReplaySpec{}, 350);
  const Scan s = scan(saves, d.dir);
  EXPECT_EQ(s.labels(), (std::vector<std::string>{"Slot 2", "Slot 6", "Replay 12", "Replay 2"}));
  EXPECT_EQ(s.summary[1], 2) << "the scph1001 state and the other game's";
  ASSERT_EQ(s.rows.size(), 4u);
  EXPECT_EQ(s.rows[2].slot, 11);
  EXPECT_EQ(s.rows[2].disc_number, 2);
  EXPECT_EQ(s.rows[3].slot, 1);

  // Without states the newest replay slot decides.
  Scratch e;
  sff::replay(e.dir / "saves" / "openbios" / "replay_22222222_slot02.psxrpl", sff::ReplaySpec{}, 300);
  sff::replay(e.dir / "saves" / "scph1001" / "replay_11111111_slot01.psxrpl", sff::ReplaySpec{}, 3000);
  EXPECT_EQ(scan(e.dir / "saves", e.dir).labels(), std::vector<std::string>{"Replay 1"});
}

TEST(StartFromCatalogue, ThirtyOfEachListTwentyFourAndCountSix) {
  Scratch d;
  const fs::path saves = d.dir / "saves";
  for (int i = 0; i < 30; ++i) {
    const int disc = i / 12 + 1, slot = i % 12;
    char name[64];
    std::snprintf(name, sizeof name, "state_00000001_disc%d_slot%02d.pst", disc, slot);
    sff::state(saves / "openbios" / name, 1, 1000 + i);
    sff::replay(saves / "replays" / ("r" + std::to_string(i) + ".psxrpl"), sff::ReplaySpec{}, 5000 + i);
  }
  const Scan s = scan(saves, d.dir);
  ASSERT_EQ(s.rows.size(), 48u);
  EXPECT_EQ(s.summary[2], 6);
  EXPECT_EQ(s.summary[3], 6);
  EXPECT_EQ(s.rows[0].time, 1029) << "newest first";
  EXPECT_EQ(s.rows[23].time, 1006);
  EXPECT_EQ(std::string(s.rows[24].label), "r29");
  EXPECT_EQ(std::string(s.rows[47].label), "r6");
  // The output holds at most max rows; the summary is still whole.
  const Scan few = scan(saves, d.dir, 5);
  EXPECT_EQ(few.rows.size(), 5u);
  EXPECT_EQ(few.summary[2], 6);
}

TEST(StartFromCatalogue, EqualTimesOrderByPathAndNewerSaysSo) {
  Scratch d;
  for (const char *n : {"c.psxrpl", "a.psxrpl", "b.psxrpl"})
    sff::replay(d.dir / "saves" / "replays" / n, sff::ReplaySpec{}, 777);
  EXPECT_EQ(scan(d.dir / "saves", d.dir).labels(), (std::vector<std::string>{"a", "b", "c"}));
  LauncherStartEntry a{}, b{};
  a.time = b.time = 5;
  std::strcpy(a.path, "/x/a");
  std::strcpy(b.path, "/x/b");
  EXPECT_TRUE(newer(a, b));
  EXPECT_FALSE(newer(b, a));
  EXPECT_FALSE(newer(a, a));
  b.time = 6;
  EXPECT_TRUE(newer(b, a));
}

TEST(StartFromCatalogue, RefusedArgumentsStillFillTheSummary) {
  Scratch d;
  sff::hash_header(d.dir, "#define PSX_OVERLAY_CODEGEN_HASH 0x1234u\n");
  LauncherStartEntry row{};
  int32_t summary[4] = {-1, -1, -1, -1};
  EXPECT_EQ(psx_start_scan(nullptr, d.dir.c_str(), &row, 1, summary), 0);
  EXPECT_EQ(summary[0], 1);
  EXPECT_EQ(summary[1], 0);
  EXPECT_EQ(psx_start_scan("", d.dir.c_str(), &row, 1, summary), 0);
  EXPECT_EQ(psx_start_scan(d.dir.c_str(), d.dir.c_str(), &row, 0, summary), 0);
  EXPECT_EQ(psx_start_scan(d.dir.c_str(), d.dir.c_str(), nullptr, 4, summary), 0);
  EXPECT_EQ(psx_start_scan(d.dir.c_str(), nullptr, &row, 1, summary), 0);
  EXPECT_EQ(summary[0], 0);
  EXPECT_EQ(psx_start_scan((d.dir / "none").c_str(), d.dir.c_str(), &row, 1, nullptr), 0);
  EXPECT_TRUE(files_of((d.dir / "none").string()).empty());
}

// --- Replays ---

TEST(StartFromCatalogue, ReplayHeadersAndRecordsDecideWhetherItIsListed) {
  using R = sff::ReplaySpec;
  struct Case {
    const char *why;
    R replay;
    bool listed;
  };
  R v2;
  v2.version = 2;
  R no_frames;
  no_frames.frames = 0;
  R max_frames;
  max_frames.frames = 1000000;
  R over_frames;
  over_frames.frames = 1000001;
  R big_area;
  big_area.area_override = 0x1000004;
  R odd_area;
  odd_area.area_override = 10;
  R overrun;
  overrun.records.push_back({0x80000305u, "name"});
  overrun.record_length_override = 200;  // the first record claims more than the area
  R past_end;
  past_end.records.push_back({0x306u, ""});
  past_end.area_override = 64;  // declared area longer than the file
  R short_header;
  short_header.cut_to = 27;
  R bad_magic;
  bad_magic.magic = "PSXRTI2";
  R thumb_cut;  // the thumbnail's pixels run past the file's end
  thumb_cut.records.push_back({0x80000304u, sff::thumb_record(2, 2)});
  thumb_cut.cut_to = 28 + 8 + 20 - 6;
  R ok_area;
  ok_area.records.push_back({0x306u, ""});
  ok_area.records.push_back({0x12345u, std::string(13, 'z')});
  const Case cases[] = {
      {"plain", R{}, true},        {"version 2", v2, false},         {"0 frames", no_frames, false},
      {"1000000", max_frames, true}, {"1000001", over_frames, false}, {"area over 16 MiB", big_area, false},
      {"area not /4", odd_area, false}, {"record overruns", overrun, false}, {"records past the end", past_end, false},
      {"short", short_header, false}, {"magic", bad_magic, false},      {"unknown records", ok_area, true},
      {"thumbnail past the end", thumb_cut, false},
  };
  for (const Case &c : cases) {
    Scratch d;
    sff::replay(d.dir / "saves" / "replays" / "x.psxrpl", c.replay, 100);
    EXPECT_EQ(scan(d.dir / "saves", d.dir).rows.size(), c.listed ? 1u : 0u) << c.why;
  }
}

TEST(StartFromCatalogue, ReplayRowsCarryNameLengthOriginThumbnailAndBuild) {
  Scratch d;
  sff::hash_header(d.dir, "#define PSX_OVERLAY_CODEGEN_HASH 0xABCD1234u\n");
  const fs::path replays = d.dir / "saves" / "replays";
  sff::ReplaySpec named;
  named.frames = 7384;
  named.records = {{0x306u, ""},
                   {0x80000305u, std::string("My\trun\x01\x7F") + "\xC3\xA9"},
                   {0x80000308u, "platform=linux-x64\ncodegen=0xabcd1234\n"},
                   {0x80000304u, sff::thumb_record(2, 3)}};
  sff::replay(replays / "named.psxrpl", named, 900);
  sff::ReplaySpec partial;
  partial.records = {{0x80000308u, "codegen=99\n"}};
  sff::replay(replays / "x.partial.psxrpl", partial, 800);
  sff::ReplaySpec late;  // "codegen=" not at a line start, later one ignored
  late.records = {{0x80000308u, "xcodegen=abcd1234\ncodegen=abcd1234\n"}, {0x80000304u, sff::thumb_record(0, 3)}};
  sff::replay(replays / "late.psxrpl", late, 700);
  sff::ReplaySpec second;  // a text block without the line
  second.records = {{0x80000308u, "none\n"}, {0x80000304u, sff::thumb_record(513, 1)}};
  sff::replay(replays / "second.psxrpl", second, 600);
  sff::put(replays / ".psxrpl.txt", "not a replay");
  const Scan s = scan(d.dir / "saves", d.dir);
  ASSERT_EQ(s.labels(), (std::vector<std::string>{"My run  \xC3\xA9", "x.partial", "late", "second"}));
  const LauncherStartEntry &n = s.rows[0];
  EXPECT_EQ(n.kind, 2u);
  EXPECT_EQ(n.slot, -1);
  EXPECT_EQ(n.frames, 7384u);
  EXPECT_EQ(n.from_power_on, 1u);
  EXPECT_EQ(n.unfinished, 0u);
  EXPECT_EQ(n.build, 1u);
  EXPECT_EQ(n.time, 900);
  EXPECT_EQ(std::string(n.thumb_path), n.path);
  EXPECT_EQ(n.thumb_width, 2);
  EXPECT_EQ(n.thumb_height, 3);
  // Header 28, then records of 8 + 0 and 8 + 12 and 8 + 40 bytes.
  EXPECT_EQ(n.thumb_offset, 28u + 8 + 20 + 48 + 12);
  EXPECT_EQ(std::string(sff::slurp(n.path).substr(n.thumb_offset, 4)), std::string("\x10\x20\x30\x00", 4));
  const LauncherStartEntry &p = s.rows[1];
  EXPECT_EQ(p.unfinished, 1u);
  EXPECT_EQ(p.from_power_on, 0u);
  EXPECT_EQ(p.build, 2u) << "0x99 differs";
  EXPECT_EQ(s.rows[2].build, 0u);
  EXPECT_EQ(s.rows[2].thumb_path[0], '\0') << "a side of 0";
  EXPECT_EQ(s.rows[3].build, 0u);
  EXPECT_EQ(s.rows[3].thumb_path[0], '\0') << "a side of 513";
}

TEST(StartFromCatalogue, LongNamesAreCutAndPathsThatDoNotFitAreSkipped) {
  Scratch d;
  sff::ReplaySpec r;
  r.records = {{0x80000305u, std::string(2000, 'n')}};
  sff::replay(d.dir / "saves" / "replays" / "long.psxrpl", r, 10);
  Scan s = scan(d.dir / "saves", d.dir);
  ASSERT_EQ(s.rows.size(), 1u);
  EXPECT_EQ(std::string(s.rows[0].label), std::string(95, 'n'));
  const fs::path far = d.dir / std::string(200, 'a') / std::string(200, 'b') / "saves";
  sff::replay(far / "replays" / (std::string(150, 'c') + ".psxrpl"), sff::ReplaySpec{}, 30);
  EXPECT_EQ(scan(far, d.dir).rows.size(), 0u) << "a path of 512 bytes or more is not stored cut";
}

// --- States: build and thumbnails ---

TEST(StartFromCatalogue, StateBuildFollowsTheHashHeaderBesideTheGame) {
  struct Case {
    const char *header;  // null: no file
    uint32_t build;
    bool known;
  } cases[] = {
      {nullptr, 0, false},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u\n", 1, true},
      {"#define PSX_OVERLAY_CODEGEN_HASH\t976cef21\n", 1, true},
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x1976CEF21\n", 1, true},  // low 32 bits
      {"#define PSX_OVERLAY_CODEGEN_HASH 0x12345678u\n", 2, true},
      {"#define PSX_OVERLAY_CODEGEN_HASH_H\n#define PSX_OVERLAY_CODEGEN_HASH 0x976CEF21u\n", 1, true},
      {"#define PSX_OVERLAY_CODEGEN_HASH 7\n", 0, false},  // under 3 characters with its blank
      {"#define PSX_OVERLAY_CODEGEN_HASH zz\n", 0, false},
      {"// PSX_OVERLAY_CODEGEN_HASH\n", 0, false},
  };
  for (const Case &c : cases) {
    Scratch d;
    if (c.header) sff::hash_header(d.dir, c.header);
    sff::state(d.dir / "saves" / "openbios" / "state_00000001_slot00.pst", 0x976CEF21u, 10);
    const Scan s = scan(d.dir / "saves", d.dir);
    ASSERT_EQ(s.rows.size(), 1u);
    EXPECT_EQ(s.rows[0].build, c.build) << (c.header ? c.header : "(none)");
    EXPECT_EQ(s.summary[0], c.known ? 1 : 0) << (c.header ? c.header : "(none)");
  }
  uint32_t h = 0;
  EXPECT_EQ(psx_start_codegen_hash(nullptr, &h), 0);
  // A header past the first 2047 bytes is not read.
  Scratch far;
  sff::hash_header(far.dir, std::string(2040, ' ') + "PSX_OVERLAY_CODEGEN_HASH 0x12345678\n");
  EXPECT_EQ(psx_start_codegen_hash(far.dir.c_str(), &h), 0);
}

TEST(StartFromCatalogue, StateThumbnailsAreUsedOnlyWhenWhole) {
  struct Case {
    const char *why;
    std::string bytes;
    bool used;
  } cases[] = {
      {"whole", sff::thumb_file(4, 3), true},
      {"one byte short", sff::thumb_file(4, 3).substr(0, 12 + 4 * 3 * 4 - 1), false},
      {"width 0", sff::thumb_file(0, 3), false},
      {"width 513", sff::thumb_file(513, 1), false},
      {"magic", "XSTH" + sff::thumb_file(4, 3).substr(4), false},
      {"header only", sff::thumb_file(4, 3).substr(0, 11), false},
  };
  for (const Case &c : cases) {
    Scratch d;
    const fs::path st = d.dir / "saves" / "openbios" / "state_00000001_slot02.pst";
    sff::state(st, 1, 10);
    sff::put(fs::path(st).replace_extension(".thumb"), c.bytes);
    const Scan s = scan(d.dir / "saves", d.dir);
    ASSERT_EQ(s.rows.size(), 1u) << c.why;
    const LauncherStartEntry &e = s.rows[0];
    EXPECT_EQ(e.thumb_path[0] != '\0', c.used) << c.why;
    if (c.used) {
      EXPECT_EQ(std::string(e.thumb_path), fs::path(st).replace_extension(".thumb").string());
      EXPECT_EQ(e.thumb_offset, 12u);
      EXPECT_EQ(e.thumb_width, 4);
      EXPECT_EQ(e.thumb_height, 3);
    } else {
      EXPECT_EQ(e.thumb_width, 0) << c.why;
    }
  }
}

TEST(StartFromCatalogue, LoadFillsTheModelFromSavesBesideTheProgram) {
  Scratch d;
  sff::state(d.dir / "saves" / "openbios" / "state_00000001_slot07.pst", 1, 10);
  TarvicLauncherCSettings s = psx_settings();
  TarvicLauncherCGameInfo g = psx_info();
  Model m = init_model(&s, &g);
  m->start_from_available = 1;
  m->start_selected = 0;
  psx_start_from_load(m.get(), (d.dir.string() + "/").c_str(), nullptr);
  ASSERT_EQ(launcher_model_start_count(m.get()), 1);
  EXPECT_EQ(launcher_model_start_entry(m.get(), 0)->slot, 7);
  EXPECT_EQ(launcher_model_start_selected(m.get()), -1) << "fresh boot after a load";
  EXPECT_EQ(m->start_summary[0], 0);
  // A given save folder wins; a title without START FROM is left alone.
  Scratch other;
  psx_start_from_load(m.get(), d.dir.c_str(), other.dir.c_str());
  EXPECT_EQ(launcher_model_start_count(m.get()), 0);
  m->start_from_available = 0;
  m->start_count = 3;
  psx_start_from_load(m.get(), d.dir.c_str(), nullptr);
  EXPECT_EQ(m->start_count, 3);
}

// --- Hand-over, each case in its own process ---

// Runs `body` in a forked child; its exit code (the failing check's number,
// 0 when all held).
int in_child(const std::function<int()> &body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string env(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "<unset>";
}

class StartFromHandover : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = psx_settings();
    info_ = psx_info();
    model_ = init_model(&settings_, &info_);
    model_->start_from_available = 1;
    rows_[0].kind = 1;
    rows_[0].slot = 3;
    rows_[1].kind = 2;
    std::strcpy(rows_[1].path, "/saves/replays/run.psxrpl");
    rows_[2].kind = 2;
    std::memset(rows_[2].path, 'p', sizeof rows_[2].path);  // 512 bytes, no end
    launcher_model_set_start_entries(model_.get(), rows_, 3, nullptr);
    ::unsetenv("PSX_LOAD_SLOT");
    ::unsetenv("PSX_REPLAY_FILE");
  }
  TarvicLauncherCSettings settings_{};
  TarvicLauncherCGameInfo info_{};
  Model model_;
  LauncherStartEntry rows_[3] = {};
};

TEST_F(StartFromHandover, ASaveStateSetsTheSlotAndACancelLaterUnsetsIt) {
  LauncherModel *m = model_.get();
  EXPECT_EQ(in_child([m] {
              launcher_model_select_start(m, 0);
              psx_start_from_apply(m, 0);
              if (env("PSX_LOAD_SLOT") != "3") return 1;
              if (env("PSX_REPLAY_FILE") != "<unset>") return 2;
              psx_start_from_apply(m, 1);  // a later run that is cancelled
              if (env("PSX_LOAD_SLOT") != "<unset>") return 3;
              launcher_model_select_start(m, 1);
              psx_start_from_apply(m, 0);
              if (env("PSX_REPLAY_FILE") != "/saves/replays/run.psxrpl" || env("PSX_LOAD_SLOT") != "<unset>") return 4;
              launcher_model_select_start(m, -1);  // power on
              psx_start_from_apply(m, 0);
              if (env("PSX_REPLAY_FILE") != "<unset>") return 5;
              return 0;
            }),
            0);
}

TEST_F(StartFromHandover, ValuesSetBeforeTheLauncherSurviveAndAreOnlyOverwritten) {
  LauncherModel *m = model_.get();
  EXPECT_EQ(in_child([m] {
              ::setenv("PSX_LOAD_SLOT", "9", 1);
              ::setenv("PSX_REPLAY_FILE", "/given.psxrpl", 1);
              psx_start_from_apply(m, 1);
              if (env("PSX_LOAD_SLOT") != "9" || env("PSX_REPLAY_FILE") != "/given.psxrpl") return 1;
              psx_start_from_apply(m, 0);  // power on: nothing to hand over
              if (env("PSX_LOAD_SLOT") != "9" || env("PSX_REPLAY_FILE") != "/given.psxrpl") return 2;
              launcher_model_select_start(m, 0);
              psx_start_from_apply(m, 0);
              if (env("PSX_LOAD_SLOT") != "3") return 3;
              return 0;
            }),
            0);
}

TEST_F(StartFromHandover, A512BytePathIsNotHandedOverAndVarsAgreeWithApply) {
  LauncherModel *m = model_.get();
  EXPECT_EQ(in_child([m] {
              launcher_model_select_start(m, 2);
              PsxStartFromVars v;
              psx_start_from_vars(m, 0, &v);
              if (std::strcmp(v.replay_name, "PSX_REPLAY_FILE") || v.replay_value[0]) return 1;
              psx_start_from_apply(m, 0);
              if (env("PSX_REPLAY_FILE") != "<unset>") return 2;
              // Vars for every choice and both cancel values match what apply sets,
              // and never touch the environment.
              for (int choice = -1; choice < 2; ++choice) {
                for (int cancel = 0; cancel < 2; ++cancel) {
                  launcher_model_select_start(m, choice);
                  ::unsetenv("PSX_LOAD_SLOT");
                  ::unsetenv("PSX_REPLAY_FILE");
                  psx_start_from_vars(m, cancel, &v);
                  if (env("PSX_LOAD_SLOT") != "<unset>" || env("PSX_REPLAY_FILE") != "<unset>") return 3;
                  if (std::strcmp(v.slot_name, "PSX_LOAD_SLOT")) return 4;
                  psx_start_from_apply(m, cancel);
                  const std::string slot = v.slot_value[0] ? v.slot_value : "<unset>";
                  const std::string replay = v.replay_value[0] ? v.replay_value : "<unset>";
                  if (env("PSX_LOAD_SLOT") != slot || env("PSX_REPLAY_FILE") != replay) return 5;
                  if (cancel && (v.slot_value[0] || v.replay_value[0])) return 6;
                }
              }
              // Vars leave the set-by-this-launcher flags alone: a later cancel
              // still unsets what apply set.
              launcher_model_select_start(m, 0);
              psx_start_from_apply(m, 0);
              launcher_model_select_start(m, -1);
              psx_start_from_vars(m, 0, &v);
              psx_start_from_apply(m, 1);
              if (env("PSX_LOAD_SLOT") != "<unset>") return 7;
              return 0;
            }),
            0);
}

// --- The list on the home view ---

int g_uploads = 0;
std::vector<uint8_t> g_uploaded;
LauncherTexture fake_upload(const uint8_t *px, int w, int h) {
  ++g_uploads;
  g_uploaded.assign(px, px + size_t(w) * h * 4);
  return LauncherTexture{uint32_t(4000 + g_uploads), w, h};
}

class StartFromList : public launcher_test::PanelPage {
 protected:
  void SetUp() override {
    PanelPage::SetUp();
    model_->start_from_available = 1;
    start_from_list_test::set_uploader(fake_upload);
    g_uploads = 0;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    start_from_list_test::set_uploader(nullptr);
    PanelPage::TearDown();
  }
  // One frame of the list alone; the texts it rendered, one per line.
  std::string frame(float width = 520.0f) {
    return host_frame(ImVec2(1000, 900), ImVec2(1000, 900), true,
                      [&] { draw_start_from(model_.get(), theme_, width, 860.0f); });
  }
  void click(const std::string &id) {
    frame();
    launcher_test::press_item(probe_, id, [this] { frame(); });
  }
  ImGuiWindow *list_window() { return window("start_from"); }
  void set_rows(const std::vector<LauncherStartEntry> &rows, const int32_t summary[4]) {
    launcher_model_set_start_entries(model_.get(), rows.data(), int(rows.size()), summary);
  }
  static LauncherStartEntry state_row(const char *label, int slot, int disc, int64_t time) {
    LauncherStartEntry e{};
    e.kind = 1;
    e.slot = slot;
    e.disc_number = disc;
    e.time = time;
    std::snprintf(e.label, sizeof e.label, "%s", label);
    std::snprintf(e.path, sizeof e.path, "/s/%s.pst", label);
    return e;
  }
  static LauncherStartEntry replay_row(const char *label, uint32_t frames, int64_t time) {
    LauncherStartEntry e{};
    e.kind = 2;
    e.slot = -1;
    e.frames = frames;
    e.time = time;
    e.from_power_on = 1;
    std::snprintf(e.label, sizeof e.label, "%s", label);
    std::snprintf(e.path, sizeof e.path, "/r/%s.psxrpl", label);
    return e;
  }
  bool uses_texture(uint32_t id) {
    ImGuiWindow *w = list_window();
    for (const ImDrawCmd &c : w->DrawList->CmdBuffer)
      if (c.TextureId == (ImTextureID)(uintptr_t)id) return true;
    return false;
  }
};

using launcher_test::has;

TEST_F(StartFromList, AnEmptyListShowsPowerOnSelectedBothHeadingsAndEmptyTexts) {
  const int32_t summary[4] = {0, 0, 0, 0};
  set_rows({}, summary);
  const std::string log = frame();
  for (const char *t : {"START FROM", "Power on", "The game starts as the console does.", "Save states", "Replays",
                        "No save state yet. In the game, the save-state menu (F7) makes one.",
                        "No replay yet. Tick Record replay below, or record in the game (F12)."})
    EXPECT_TRUE(has(log, t)) << t << "\n" << log;
  EXPECT_FALSE(has(log, "Not checked")) << "no build note without rows";
  EXPECT_FALSE(has(log, "not listed"));
  EXPECT_EQ(launcher_model_start_selected(model_.get()), -1);
  ASSERT_NE(probe_.find("##power_on"), nullptr);
}

TEST_F(StartFromList, RowsShowDiscLengthOriginAndTheCountedNotes) {
  std::vector<LauncherStartEntry> rows = {state_row("Slot 4", 3, 2, 86400 + 3600 + 120), state_row("Slot 1", 0, 0, 60),
                                          replay_row("Run", 7384, 0)};
  LauncherStartEntry partial = replay_row("x.partial", 59, 0);
  partial.from_power_on = 0;
  partial.unfinished = 1;
  rows.push_back(partial);
  const int32_t summary[4] = {0, 2, 6, 1};
  set_rows(rows, summary);
  const std::string log = frame();
  EXPECT_TRUE(has(log, "Slot 4 \xC2\xB7 Disc 2")) << log;
  EXPECT_TRUE(has(log, "1970-01-02 01:02")) << log;
  EXPECT_FALSE(has(log, "Slot 1 \xC2\xB7")) << "no disc, no disc text";
  EXPECT_TRUE(has(log, "1970-01-01 00:00 \xC2\xB7 2:03 \xC2\xB7 from power-on")) << log;
  EXPECT_TRUE(has(log, "0:00 \xC2\xB7 from a save state \xC2\xB7 not finished")) << log;
  EXPECT_TRUE(has(log, "6 older ones are not listed.")) << log;
  EXPECT_TRUE(has(log, "1 older ones are not listed.")) << log;
  EXPECT_TRUE(has(log, "2 of the other BIOS or of another program are not listed.")) << log;
  EXPECT_TRUE(has(log, "Not checked: whether this build made them (no overlay_codegen_hash.h beside the game).")) << log;
  EXPECT_FALSE(has(log, "No save state yet"));
  for (const char *id : {"##start0", "##start1", "##start2", "##start3"}) EXPECT_NE(probe_.find(id), nullptr) << id;
}

TEST_F(StartFromList, ABuildTwoReplayShowsTheSyncWarningUntilPowerOnIsChosen) {
  LauncherStartEntry other = replay_row("Other", 600, 100);
  other.build = 2;
  LauncherStartEntry state = state_row("Slot 2", 1, 0, 50);
  state.build = 2;
  const int32_t summary[4] = {1, 0, 0, 0};
  set_rows({state, other}, summary);
  const std::string warning = "Another build made this replay. It may go out of sync.";
  EXPECT_FALSE(has(frame(), warning));
  click("##start1");
  EXPECT_EQ(launcher_model_start_selected(model_.get()), 1);
  const std::string log = frame();
  EXPECT_TRUE(has(log, warning)) << log;
  EXPECT_TRUE(has(log, "other build"));
  EXPECT_FALSE(has(log, "Not checked")) << "the hash is known";
  click("##start0");
  EXPECT_TRUE(has(frame(), "Another build made this save state. This build refuses it and starts from power-on."));
  click("##power_on");
  EXPECT_EQ(launcher_model_start_selected(model_.get()), -1);
  const std::string after = frame();
  EXPECT_FALSE(has(after, warning));
  EXPECT_FALSE(has(after, "Another build made this save state"));
}

TEST_F(StartFromList, ThumbnailsAreReadOnceAndAMissingOneStaysAPlaceholder) {
  Scratch d;
  const fs::path thumb = d.dir / "a.thumb";
  std::string bytes = sff::thumb_file(2, 1);
  bytes.replace(12, 8, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  sff::put(thumb, bytes);
  LauncherStartEntry shown = state_row("Shown", 0, 0, 20);
  std::snprintf(shown.thumb_path, sizeof shown.thumb_path, "%s", thumb.c_str());
  shown.thumb_offset = 12;
  shown.thumb_width = 2;
  shown.thumb_height = 1;
  LauncherStartEntry gone = state_row("Gone", 1, 0, 10);
  const fs::path gone_path = d.dir / ("gone_" + std::to_string(::getpid()) + ".thumb");
  std::snprintf(gone.thumb_path, sizeof gone.thumb_path, "%s", gone_path.c_str());
  gone.thumb_offset = 12;
  gone.thumb_width = 2;
  gone.thumb_height = 1;
  const int32_t summary[4] = {1, 0, 0, 0};
  set_rows({shown, gone}, summary);
  const size_t cached = start_from_list_test::thumb_cache_size();
  frame();
  ASSERT_EQ(g_uploads, 1);
  // Blue, green, red, unused become red, green, blue, opaque.
  EXPECT_EQ(g_uploaded, (std::vector<uint8_t>{3, 2, 1, 255, 7, 6, 5, 255}));
  EXPECT_TRUE(uses_texture(4001));
  EXPECT_EQ(start_from_list_test::thumb_cache_size(), cached + 2);
  // The missing file appears later: never retried, the placeholder stays.
  sff::put(gone_path, bytes);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(g_uploads, 1);
  EXPECT_EQ(start_from_list_test::thumb_cache_size(), cached + 2);
  const ImU32 placeholder = th_u32(theme_, kThRaisedPanel);
  const launcher_test::Probe::Item *row = probe_.find("##start1");
  ASSERT_NE(row, nullptr);
  int fill = 0;
  for (const ImDrawVert &v : list_window()->DrawList->VtxBuffer)
    if (v.col == placeholder && row->bb.Contains(v.pos)) ++fill;
  EXPECT_GT(fill, 0) << "the placeholder box in the raised panel colour";
}

TEST_F(StartFromList, ALongLabelStopsBeforeTheBadge) {
  LauncherStartEntry e = replay_row("", 600, 100);
  std::memset(e.label, 'W', 95);
  e.label[95] = '\0';
  e.build = 2;
  const int32_t summary[4] = {1, 0, 0, 0};
  set_rows({e}, summary);
  frame(420.0f);
  const launcher_test::Probe::Item *row = probe_.find("##start0");
  ASSERT_NE(row, nullptr);
  const ImU32 warn = th_u32(theme_, kThWarning), text = th_u32(theme_, kThText);
  float badge_left = 1e9f, text_right = 0.0f;
  int title_vertices = 0;
  for (const ImDrawVert &v : list_window()->DrawList->VtxBuffer) {
    if (!row->bb.Contains(v.pos)) continue;
    if (v.col == warn) badge_left = std::min(badge_left, v.pos.x);
    if (v.col == text) {
      text_right = std::max(text_right, v.pos.x);
      ++title_vertices;
    }
  }
  ASSERT_GT(title_vertices, 0);
  ASSERT_LT(badge_left, row->bb.Max.x);
  // The badge's outline reaches about a pixel outside its box (thickness and
  // anti-aliased fringe); the title is clipped 8 px before the box itself.
  EXPECT_LE(text_right, badge_left - 8.0f + 1.5f) << "clipped 8 px before the badge";
  EXPECT_GT(text_right, badge_left - 40.0f) << "the label runs up to the clip";
}

}  // namespace
