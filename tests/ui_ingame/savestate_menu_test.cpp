// The save-state menu's picture: over slots written by the real save path on
// a booted machine (against its golden picture), the one slot numbering of
// start-up value, menu row and file name, its setters as a table with
// the rebuilds counted, the status line and the runtime page, placeholders
// for missing or foreign thumbnails, and the replay-name conversion.
#include <gtest/gtest.h>
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/session.h"
#include "core/scheduler.h"
#include "state/replay_session.h"
#include "state/route_writer.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "support/argb_golden.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "ui_ingame/font8x8.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/savestate_menu.h"

namespace {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace smt = KelvantorV4::savestate_menu_test;
using kelvantor::test::MachineHarness;
using kelvantor::test::SavedEnv;

constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kText = 0xFFE2E5EBu;
constexpr uint32_t kDim = 0xFF7F8796u;
constexpr uint32_t kSecondary = 0xFFB8BDC8u;
constexpr uint32_t kLight = 0xFFB2B8C2u;
constexpr uint32_t kPlaceholder = 0xFF707887u;
constexpr uint32_t kNoticeBand = 0xFF3A3218u;
constexpr uint32_t kPage = 0xFF0F1118u;
constexpr uint32_t kWarning = 0xFFFF6B6Bu;
constexpr const char *kStateKeys = "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK";
constexpr const char *kReplayKeys = "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC";

int card_top(int k) { return 58 + 114 * k; }

const uint32_t *fetch() {
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  if (!psx_savestate_menu_overlay_image(&px, &w, &h)) return nullptr;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  return px;
}

// Whether `text` is drawn at (x, y): every glyph pixel of the panel's font in
// `colour` and no other pixel of the character cells in it.
::testing::AssertionResult shows(const uint32_t *px, int x, int y, const std::string &text, uint32_t colour,
                                 int scale = 1) {
  if (!px) return ::testing::AssertionFailure() << "no picture";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const uint8_t *g = KelvantorV4::ui_font::glyph8x8(c);
    for (int row = 0; row < 8 * scale; ++row)
      for (int col = 0; col < 8 * scale; ++col) {
        const int px_x = x + int(i) * 8 * scale + col, px_y = y + row;
        if (px_x >= 640 || px_y >= 480) continue;
        const bool set = g[row / scale] & (1u << (col / scale));
        const uint32_t got = px[px_y * 640 + px_x];
        if (set != (got == colour))
          return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << "," << y << "): character " << i
                                               << " pixel (" << px_x << "," << px_y << ") is " << std::hex << got;
      }
  }
  return ::testing::AssertionSuccess();
}

// A runtime menu of one action; it is detached from the save-state menu and
// destroyed with its holder.
struct OneItemMenu {
  TarvicRuntimeUiItem item{"a", "Video", "Item", "", TARVIC_UI_KIND_ACTION, 0, 0, 0, nullptr, 0, nullptr};
  TarvicRuntimeUi *ui = nullptr;
  OneItemMenu() {
    TarvicRuntimeUiDesc desc{};
    desc.title = "Runtime";
    desc.items = &item;
    desc.item_count = 1;
    ui = tarvic_runtime_ui_create(&desc);
  }
  ~OneItemMenu() {
    psx_savestate_menu_set_runtime_ui(nullptr);
    tarvic_runtime_ui_destroy(ui);
  }
  OneItemMenu(const OneItemMenu &) = delete;
  OneItemMenu &operator=(const OneItemMenu &) = delete;
};

class SaveStateMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_DRIVER, "offscreen", SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  void SetUp() override {
    host_keymap_load(nullptr);
    KelvantorV4::savestate_test::reset();
    smt::reset();
  }
  void TearDown() override {
    smt::reset();
    KelvantorV4::savestate_test::reset();
  }
};

// Slots 1 and 3 saved at safe points of a running machine, slot 2 empty.
class SaveStateMenuSlots : public SaveStateMenu {
 protected:
  st::TempDir dir;
  std::unique_ptr<MachineHarness> m;
  void SetUp() override {
    SaveStateMenu::SetUp();
    psx_hle_scheduler_set_default(1);
    m = std::make_unique<MachineHarness>(kelvantor::test::test_disc_image("machine_scene"));
    ASSERT_FALSE(m->run_frames(60).ended) << m->tty();
    savestate_configure(dir.path.c_str(), st::bios_checksum(), st::kEntry, "openbios", 0);
    save(0);
    ASSERT_FALSE(m->run_frames(40).ended) << m->tty();
    save(2);
  }
  void TearDown() override {
    m.reset();
    psx_hle_scheduler_set_default(0);
    SaveStateMenu::TearDown();
  }
  void save(int slot) {
    ASSERT_TRUE(st::run_to_safe_point(*m));
    ASSERT_TRUE(savestate_request_save(slot));
    testing::internal::CaptureStderr();
    savestate_poll(&m->cpu(), m->boundary_pc());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("SAVED slot " + std::to_string(slot)), std::string::npos) << err;
  }
  void set_mtime(int slot, time_t when) {
    char path[SAVESTATE_PATH_MAX];
    ASSERT_TRUE(savestate_slot_path(slot, path, sizeof path));
    struct utimbuf times{};
    times.actime = times.modtime = when;
    ASSERT_EQ(::utime(path, &times), 0) << path;
  }
};

TEST_F(SaveStateMenuSlots, ThePanelShowsBothSavedSlotsAroundTheEmptyOne) {
  SavedEnv tz("TZ");
  setenv("TZ", "UTC", 1);
  tzset();
  set_mtime(0, 1700000000);  // 2023-11-14 22:13:20 UTC
  set_mtime(2, 1710000000);  // 2024-03-09 16:00:00 UTC
  std::vector<uint32_t> thumb1(128 * 96), thumb3(128 * 96);
  ASSERT_TRUE(savestate_read_thumb(0, thumb1.data(), 128, 96));
  ASSERT_TRUE(savestate_read_thumb(2, thumb3.data(), 128, 96));

  psx_savestate_menu_set_state(1, 1);
  const uint32_t *px = fetch();
  ASSERT_NE(px, nullptr);
  const std::vector<uint32_t> picture(px, px + 640 * 480);
  tzset();
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("savestate_menu_slots", px, 640, 480, 640 * 4, 0x332ef0610600f753ull));

  EXPECT_TRUE(shows(px, 24, 14, "SAVE STATES", kAccent, 2));
  EXPECT_TRUE(shows(px, 330, 16, "F7 MENU", kSecondary));
  EXPECT_TRUE(shows(px, 24, 42, "01-03 / 13", kDim)) << "twelve slots and the quick slot";
  EXPECT_TRUE(shows(px, 306, card_top(0) + 42, "2023-11-14 22:13", kLight));
  EXPECT_TRUE(shows(px, 306, card_top(1) + 42, "NEW SLOT", 0xFFFFFFFFu));
  EXPECT_TRUE(shows(px, 197, card_top(1) + 46, "NEW", kPlaceholder));
  EXPECT_TRUE(shows(px, 524, card_top(1) + 82, "SELECT", kAccent));
  EXPECT_TRUE(shows(px, 306, card_top(2) + 42, "2024-03-09 16:00", kLight));
  EXPECT_TRUE(shows(px, 46, card_top(2) + 18, "SLOT 03", kText));
  EXPECT_TRUE(shows(px, 32, 454, kStateKeys, kSecondary));
  // The thumbnails, scaled by nearest neighbour into their 136 x 102 boxes.
  for (auto [k, thumb] : {std::pair{0, &thumb1}, std::pair{2, &thumb3}})
    for (auto [dx, dy] : {std::pair{0, 0}, std::pair{135, 101}, std::pair{68, 51}})
      EXPECT_EQ(px[(card_top(k) + 3 + dy) * 640 + 146 + dx],
                (*thumb)[(dy * 96 / 102) * 128 + dx * 128 / 136] | 0xFF000000u)
          << k << " " << dx << "," << dy;
  EXPECT_NE(thumb1, thumb3) << "the two saves show different frames";
}

// One numbering: the value PSX_LOAD_SLOT takes is the menu's row (shown
// one higher, as the slot's number) and the number in the slot's file name;
// the quick slot is the menu's last row, with a file of its own and no
// start-up value.
TEST_F(SaveStateMenuSlots, StartUpValueMenuRowAndFileNameNameTheSameSlot) {
  app_install_process_hooks();
  save(11);
  save(SAVESTATE_QUICK_SLOT);
  struct Row {
    const char *env;  // nullptr: start-up cannot load this slot
    int row;
    int number;  // the number the player sees
    const char *label;
    const char *file_end;
  };
  const Row rows[] = {
      {"0", 0, 1, "SLOT 01", "_slot00.pst"},
      {"2", 2, 3, "SLOT 03", "_slot02.pst"},
      {"11", 11, 12, "SLOT 12", "_slot11.pst"},
      {nullptr, 12, 0, "QUICK SLOT", "_quick.pst"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.label);
    psx_savestate_menu_set_state(1, r.row);
    const uint32_t *px = fetch();
    const int card = r.row == 0 ? 0 : r.row == 12 ? 2 : 1;
    EXPECT_TRUE(shows(px, 46, card_top(card) + 18, r.label, kAccent));
    EXPECT_FALSE(shows(px, 306, card_top(card) + 42, "NEW SLOT", 0xFFFFFFFFu)) << "the row shows the saved file";
    char path[SAVESTATE_PATH_MAX];
    ASSERT_TRUE(savestate_slot_path(r.row, path, sizeof path));
    const std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name.size() > std::strlen(r.file_end) &&
                name.compare(name.size() - std::strlen(r.file_end), std::string::npos, r.file_end) == 0)
        << name;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
    if (!r.env) continue;
    testing::internal::CaptureStdout();
    stage_load_slot(r.env, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("kelvantor: PSX_LOAD_SLOT=") + r.env + " staged\n");
    // The staged load reads the row's file: with that file moved aside it
    // reports the same path missing, and the player's message names the
    // row's number.
    const std::string aside = std::string(path) + ".aside";
    fs::rename(path, aside);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(st::run_to_safe_point(*m));
    savestate_poll(&m->cpu(), m->boundary_pc());
    const std::string err = testing::internal::GetCapturedStderr();
    fs::rename(aside, path);
    EXPECT_NE(err.find(std::string("savestate: slot ") + r.env + " has no state (" + path + ")"), std::string::npos)
        << err;
    EXPECT_EQ(std::string(KelvantorV4::host_osd::toast_text()), "Load failed slot " + std::to_string(r.number))
        << "the message counts as the menu does";
    EXPECT_EQ(savestate_take_load_failed(), 1);
  }
  // The quick slot has no start-up value: 12 is refused.
  testing::internal::CaptureStderr();
  stage_load_slot("12", false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvantor: PSX_LOAD_SLOT=12 ignored (expected 0..11)\n");
}

// The save-state tab has the twelve numbered rows and the quick slot (row
// 12, "QUICK SLOT"); the replays tab the twelve numbered rows only.
TEST_F(SaveStateMenu, TheSelectedRowIsClampedAndKeptInTheMiddleCard) {
  struct Case {
    int replays, set, row;
    const char *range;
    int card;
    const char *label;
  };
  const Case cases[] = {
      {0, 0, 0, "01-03 / 13", 0, "SLOT 01"},      {0, 1, 1, "01-03 / 13", 1, "SLOT 02"},
      {0, 5, 5, "05-07 / 13", 1, "SLOT 06"},      {0, 11, 11, "11-13 / 13", 1, "SLOT 12"},
      {0, 12, 12, "11-13 / 13", 2, "QUICK SLOT"}, {0, 40, 12, "11-13 / 13", 2, "QUICK SLOT"},
      {0, -2, 0, "01-03 / 13", 0, "SLOT 01"},     {1, 11, 11, "10-12 / 12", 2, "REPLAY 12"},
      {1, 12, 12, "10-12 / 12", 2, "REPLAY 12"},  {1, 0, 0, "01-03 / 12", 0, "REPLAY 01"},
  };
  for (const Case &c : cases) {
    psx_savestate_menu_set_replays(c.replays);
    psx_savestate_menu_set_state(1, c.set);
    int open = -1, row = -1, unavailable = -1;
    psx_savestate_menu_get_state(&open, &row, &unavailable);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(row, c.row) << c.set;
    EXPECT_EQ(unavailable, 0);
    const uint32_t *px = fetch();
    EXPECT_TRUE(shows(px, 24, 42, c.range, kDim)) << c.set;
    EXPECT_TRUE(shows(px, 46, card_top(c.card) + 18, c.label, kAccent)) << c.set;
    EXPECT_TRUE(shows(px, 524, card_top(c.card) + 82, "SELECT", kAccent)) << c.set;
  }
  psx_savestate_menu_get_state(nullptr, nullptr, nullptr);
}

// Each step, then a fetch: whether the picture was drawn anew.
TEST_F(SaveStateMenu, OnlyAChangeRebuildsThePicture) {
  const std::string long_notice(100, 'n');
  std::string same_95 = long_notice.substr(0, 95) + "xxxxx";
  OneItemMenu menu;
  TarvicRuntimeUi *ui = menu.ui;
  ASSERT_NE(ui, nullptr);
  struct Step {
    const char *what;
    std::function<void()> act;
    bool rebuild;
  };
  const Step steps[] = {
      {"open", [] { psx_savestate_menu_set_state(1, 0); }, true},
      {"nothing changed", [] {}, false},
      {"same state", [] { psx_savestate_menu_set_state(1, 0); }, false},
      {"row 11", [] { psx_savestate_menu_set_state(1, 11); }, true},
      {"row 40 after row 12", [] { psx_savestate_menu_set_state(1, 12); }, true},
      {"row 40 is row 12", [] { psx_savestate_menu_set_state(1, 40); }, false},
      {"a notice", [] { psx_savestate_menu_set_notice("Saved slot 1"); }, true},
      {"the same notice", [] { psx_savestate_menu_set_notice("Saved slot 1"); }, false},
      {"a long notice", [&] { psx_savestate_menu_set_notice(long_notice.c_str()); }, true},
      {"differs after 95", [&] { psx_savestate_menu_set_notice(same_95.c_str()); }, false},
      {"notice cleared", [] { psx_savestate_menu_set_notice(nullptr); }, true},
      {"cleared again", [] { psx_savestate_menu_set_notice(""); }, false},
      {"unavailable", [] { psx_savestate_menu_set_unavailable("ONLY THE NETPLAY HOST CAN SAVE OR LOAD"); }, true},
      {"same unavailable", [] { psx_savestate_menu_set_unavailable("ONLY THE NETPLAY HOST CAN SAVE OR LOAD"); }, false},
      {"same tab", [] { psx_savestate_menu_set_replays(0); }, false},
      {"replays tab", [] { psx_savestate_menu_set_replays(7); }, true},
      {"still replays", [] { psx_savestate_menu_set_replays(1); }, false},
      {"slots changed", [] { psx_savestate_menu_note_slots_changed(); }, true},
      {"runtime unchanged", [] { psx_savestate_menu_set_runtime_settings(0, 0, 0); }, false},
      {"route swapped", [] { psx_savestate_menu_set_runtime_settings(0, 1, 0); }, true},
      {"runtime setting changed", [] { psx_savestate_menu_note_runtime_changed(); }, true},
      {"same runtime menu", [] { psx_savestate_menu_set_runtime_ui(nullptr); }, false},
      {"a runtime menu", [&] { psx_savestate_menu_set_runtime_ui(ui); }, true},
      {"closed", [] { psx_savestate_menu_set_state(0, 11); }, false},
  };
  for (const Step &s : steps) {
    const int before = smt::rebuild_count();
    s.act();
    fetch();
    EXPECT_EQ(smt::rebuild_count() - before, s.rebuild ? 1 : 0) << s.what;
  }
  const uint32_t *px = reinterpret_cast<const uint32_t *>(this);
  int32_t w = 5, h = 5;
  EXPECT_FALSE(psx_savestate_menu_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
}

TEST_F(SaveStateMenu, TheStatusLineShowsTheFirstOfUnavailableNoticeAndKeyHelp) {
  struct Case {
    const char *what;
    int replays;
    const char *unavailable, *notice;
    std::string shown;
    uint32_t colour;
    bool band;
  };
  const char *blocked = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  const Case cases[] = {
      {"key help", 0, nullptr, nullptr, kStateKeys, kSecondary, false},
      {"notice", 0, nullptr, "Saved slot 4", "SAVED SLOT 4", kAccent, true},
      {"unavailable over notice", 0, blocked, "Saved slot 4", blocked, kAccent, false},
      {"replays: key help", 1, blocked, nullptr, kReplayKeys, kSecondary, false},
      {"replays: notice", 1, blocked, "Exported", "EXPORTED", kAccent, true},
      {"lower case, tab and bracket", 0, nullptr, "ok\t[x]", "OK?" "?X?", kAccent, true},
  };
  psx_savestate_menu_set_state(1, 3);
  for (const Case &c : cases) {
    psx_savestate_menu_set_replays(c.replays);
    psx_savestate_menu_set_unavailable(c.unavailable);
    psx_savestate_menu_set_notice(c.notice);
    const uint32_t *px = fetch();
    EXPECT_TRUE(shows(px, 32, 454, c.shown, c.colour)) << c.what;
    EXPECT_EQ(px[446 * 640 + 0] == kNoticeBand, c.band) << c.what;
    EXPECT_EQ(px[469 * 640 + 639] == kNoticeBand, c.band) << c.what;
    int unavailable = -1;
    psx_savestate_menu_get_state(nullptr, nullptr, &unavailable);
    EXPECT_EQ(unavailable, c.unavailable ? 1 : 0) << c.what;
  }
}

TEST_F(SaveStateMenu, TheReplaysTabShowsItsOwnLabelsAndEmptySlots) {
  psx_savestate_menu_set_state(1, 0);
  psx_savestate_menu_set_replays(1);
  const uint32_t *px = fetch();
  EXPECT_TRUE(shows(px, 24, 14, "REPLAYS", kAccent, 2));
  EXPECT_TRUE(shows(px, 330, 42, "TAB / L1 R1: STATES", kDim));
  for (int k = 0; k < 3; ++k) {
    char label[16];
    std::snprintf(label, sizeof label, "REPLAY %02d", k + 1);
    EXPECT_TRUE(shows(px, 46, card_top(k) + 18, label, k == 0 ? kAccent : kText));
    EXPECT_TRUE(shows(px, 197, card_top(k) + 46, "---", kPlaceholder));
    EXPECT_TRUE(shows(px, 306, card_top(k) + 42, "EMPTY", k == 0 ? 0xFFFFFFFFu : kLight));
  }
  for (auto [x, text] : {std::pair{156, "PLAY"}, std::pair{254, "EXPORT"}, std::pair{376, "DELETE"},
                         std::pair{494, "BACK"}})
    EXPECT_TRUE(shows(px, x, 428, text, kText)) << text;
}

// Slot 1 holds a replay with a thumbnail and a name, slot 2 one without a
// thumbnail (the red disc), slot 3 a file that is not a replay.
TEST_F(SaveStateMenu, TheReplaysTabShowsARecordedSlotsNameAndThumbnailOrTheRedDisc) {
  st::TempDir dir;
  savestate_configure(dir.path.c_str(), 0x1234u, st::kEntry, "openbios", 0);
  char path[1024];
  ASSERT_TRUE(replay_session_slot_path(0, path, sizeof path));
  ASSERT_TRUE(kelvantor::test::route::replay_file(false, "Boss rush", 0xFF2080C0u).write(path));
  ASSERT_TRUE(replay_session_slot_path(1, path, sizeof path));
  ASSERT_TRUE(kelvantor::test::route::replay_file(true, "No picture").write(path));
  ASSERT_TRUE(replay_session_slot_path(2, path, sizeof path));
  std::ofstream(path) << "not a replay";
  psx_savestate_menu_set_state(1, 0);
  psx_savestate_menu_set_replays(1);
  const uint32_t *px = fetch();
  ASSERT_TRUE(px);
  char shown[128];
  // The panel's font draws letters in upper case.
  auto upper = [](char *t) {
    for (; *t; ++t) *t = char(std::toupper(static_cast<unsigned char>(*t)));
    return t;
  };
  KelvantorV4::savestate_menu::font_name("Boss rush", shown, sizeof shown);
  upper(shown);
  EXPECT_TRUE(shows(px, 306, card_top(0) + 22, shown, kSecondary));
  EXPECT_EQ(px[(card_top(0) + 3 + 50) * 640 + 146 + 60], 0xFF2080C0u) << "the thumbnail";
  KelvantorV4::savestate_menu::font_name("No picture", shown, sizeof shown);
  upper(shown);
  EXPECT_TRUE(shows(px, 306, card_top(1) + 22, shown, kSecondary));
  EXPECT_EQ(px[(card_top(1) + 54) * 640 + 214], 0xFFE8262Au) << "the red disc of a replay without a picture";
  EXPECT_NE(px[(card_top(1) + 3 + 50) * 640 + 146 + 20], 0xFF2080C0u) << "no thumbnail left over from slot 1";
}

TEST_F(SaveStateMenu, TheRuntimePageShowsTheRouteOrIsReplacedByTheRuntimeMenu) {
  struct Case {
    const char *what;
    int swapped, available;
    const char *port;
    int port_x;
    uint32_t port_colour;
    const char *line;
    uint32_t line_colour;
  };
  const Case cases[] = {
      {"normal", 0, 1, "PORT 1", 360, kAccent, "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1", kText},
      {"swapped", 1, 1, "PORT 2", 360, kAccent, "SWAPPED: CONTROLLER 1 DRIVES CONSOLE PORT 2", kText},
      {"unavailable", 1, 0, "UNAVAILABLE", 296, kWarning, "DISABLED DURING NETPLAY OR MULTITAP", kSecondary},
  };
  psx_savestate_menu_set_state(1, 0);  // the runtime page wins over the slots
  for (const Case &c : cases) {
    psx_savestate_menu_set_runtime_settings(1, c.swapped, c.available);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    const uint32_t *px = fetch();
    EXPECT_TRUE(shows(px, 24, 16, "RUNTIME SETTINGS", kAccent, 2)) << c.what;
    EXPECT_TRUE(shows(px, 480, 20, "F1 MENU", kSecondary)) << c.what;
    EXPECT_TRUE(shows(px, c.port_x, 158, c.port, c.port_colour, 2)) << c.what;
    EXPECT_TRUE(shows(px, 58, 236, c.line, c.line_colour)) << c.what;
    EXPECT_TRUE(shows(px, 58, 284, "CTRL+F6 QUICK SWAP", kLight)) << c.what;
    EXPECT_EQ(px[124 * 640 + 36], c.available ? kAccent : 0xFF596171u) << c.what;
  }
  psx_savestate_menu_set_state(0, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1) << "the runtime page alone";

  // An attached runtime menu draws the page itself, anew at every fetch.
  OneItemMenu menu;
  TarvicRuntimeUi *ui = menu.ui;
  ASSERT_NE(ui, nullptr);
  tarvic_runtime_ui_open(ui);
  psx_savestate_menu_set_runtime_ui(ui);
  std::vector<uint32_t> want(640 * 480, kPage);
  tarvic_runtime_ui_render_argb8888(ui, want.data(), 640, 480, 640 * 4);
  const int rebuilds = smt::rebuild_count();
  const uint32_t *px = fetch();
  ASSERT_NE(px, nullptr);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px));
  tarvic_runtime_ui_set_status(ui, "Saved");
  std::fill(want.begin(), want.end(), kPage);
  tarvic_runtime_ui_render_argb8888(ui, want.data(), 640, 480, 640 * 4);
  px = fetch();
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px)) << "redrawn without a setter";
  EXPECT_EQ(smt::rebuild_count(), rebuilds);
}

// A slot whose thumbnail is missing, short or foreign shows the placeholder
// beside its date; a whole one shows the picture.
TEST_F(SaveStateMenu, UnreadableThumbnailsShowThePlaceholder) {
  st::TempDir dir;
  savestate_configure(dir.path.c_str(), 0x1234u, 0x80010000u, "openbios", 0);
  const std::vector<uint8_t> state(64, 0x5A);
  ASSERT_TRUE(savestate_write_slot(0, state.data(), state.size()));
  char path[SAVESTATE_PATH_MAX];
  ASSERT_TRUE(savestate_slot_path(0, path, sizeof path));
  const std::string thumb_path = fs::path(path).replace_extension(".thumb").string();
  std::string whole(12 + 128 * 96 * 4, '\x7F');
  std::memcpy(whole.data(), "PSTH", 4);
  whole[4] = char(128), whole[5] = whole[6] = whole[7] = 0;
  whole[8] = 96, whole[9] = whole[10] = whole[11] = 0;
  std::string foreign = whole;
  foreign[0] = 'J';
  struct Case {
    const char *what;
    const char *bytes;  // null: no thumbnail file
    size_t size;
    bool picture;
  };
  const Case cases[] = {
      {"missing", nullptr, 0, false},
      {"short", whole.data(), whole.size() - 4, false},
      {"foreign", foreign.data(), foreign.size(), false},
      {"empty", whole.data(), 0, false},
      {"whole", whole.data(), whole.size(), true},
  };
  psx_savestate_menu_set_state(1, 1);
  for (const Case &c : cases) {
    std::error_code ec;
    fs::remove(thumb_path, ec);
    if (c.bytes) std::ofstream(thumb_path, std::ios::binary).write(c.bytes, std::streamsize(c.size));
    psx_savestate_menu_note_slots_changed();
    const uint32_t *px = fetch();
    EXPECT_EQ(shows(px, 197, card_top(0) + 46, "NEW", kPlaceholder), !c.picture) << c.what;
    EXPECT_EQ(px[(card_top(0) + 3) * 640 + 146], c.picture ? 0xFF7F7F7Fu : 0xFF3A4352u) << c.what;
    EXPECT_FALSE(shows(px, 306, card_top(0) + 42, "NEW SLOT", kLight)) << c.what << ": the slot has its date";
    EXPECT_TRUE(shows(px, 306, card_top(2) + 42, "NEW SLOT", kLight)) << c.what;
  }
}

TEST(SaveStateMenuNames, ReplayNamesAreConvertedForThePanelsFont) {
  struct Case {
    const char *name;
    std::string shown;
  };
  const std::string a36(36, 'a'), a37(37, 'a'), a40(40, 'a');
  std::string dots(30, 'd');
  for (int i = 0; i < 10; ++i) dots += "\xC2\xB7";
  const Case cases[] = {
      {"Boss fight", "Boss fight"},
      {"A\xC2\xB7" "B", "A-B"},
      {"Caf\xC3\xA9", "Caf?"},
      {"\xE2\x82\xAC" "5", "?5"},
      {"\xF0\x9F\x98\x80!", "?!"},
      {"\x80x", "?x"},
      {a36.c_str(), a36},
      {a37.c_str(), std::string(34, 'a') + ".."},
      {a40.c_str(), std::string(34, 'a') + ".."},
      {dots.c_str(), std::string(30, 'd') + "----.."},
      {nullptr, ""},
  };
  for (const Case &c : cases) {
    char out[128];
    KelvantorV4::savestate_menu::font_name(c.name, out, sizeof out);
    EXPECT_EQ(out, c.shown) << (c.name ? c.name : "(null)");
  }
  char tiny[4];
  KelvantorV4::savestate_menu::font_name("abcdef", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "abc");
}

}  // namespace
