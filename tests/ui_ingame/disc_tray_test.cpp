// The disc tray on a two-disc title of generated cue/bin images: the
// request table on a running machine (its rewind history, the host hook, the
// save-state menu's note and the lid as the neighbours see them), the ring
// log, the automatic poll and the names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/interrupts.h"
#include "state/rewind.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "two_disc_title.h"
#include "ui_ingame/disc_tray.h"
#include "ui_ingame/savestate_menu.h"

namespace {

namespace rt = KelvantorV4::rewind_test;
namespace st = kelvantor::test::state;
namespace smt = KelvantorV4::savestate_menu_test;
using kelvantor::test::MachineHarness;
using kelvantor::test::SavedEnv;
using kelvantor::test::ui::TwoDiscTitle;

struct HookCall {
  void *context;
  int disc;
  std::string path;
};
std::vector<HookCall> s_calls;
void record_hook(void *context, int disc, const char *path) { s_calls.push_back({context, disc, path ? path : ""}); }

int lid_open() {
  CdromRouteObservation o{};
  cdrom_route_observe(&o);
  return o.lid_open;
}

const DiscTrayLogEntry &last_entry() {
  const DiscTrayLogEntry *ring = nullptr;
  const int64_t total = psx_disc_tray_log(&ring);
  return ring[(total - 1) % DISC_TRAY_LOG_SIZE];
}

// Rebuilds of the open save-state menu's picture so far (each fetch rebuilds
// only after a change).
int menu_rebuilds() {
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(psx_savestate_menu_overlay_image(&px, &w, &h));
  return smt::rebuild_count();
}

class DiscTrayMachine : public ::testing::Test {
 protected:
  TwoDiscTitle title;
  std::unique_ptr<MachineHarness> m;
  int hook_context = 0;
  void SetUp() override {
    rt::reset();
    smt::reset();
    s_calls.clear();
    psx_disc_tray_reset_session();
    psx_disc_tray_set_host_hook(record_hook, &hook_context);
    SavedEnv on("PSX_REWIND"), interval("PSX_REWIND_INTERVAL"), depth("PSX_REWIND_DEPTH");
    setenv("PSX_REWIND", "1", 1);
    setenv("PSX_REWIND_INTERVAL", "1", 1);
    setenv("PSX_REWIND_DEPTH", "50", 1);
    m = std::make_unique<MachineHarness>(kelvantor::test::test_disc_image("machine_scene"));
    ASSERT_FALSE(m->run_frames(30).ended) << m->tty();
    testing::internal::CaptureStderr();
    psx_rewind_configure(st::bios_checksum(), st::kEntry);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(psx_rewind_enabled(), 1);
  }
  void TearDown() override {
    psx_disc_tray_set_host_hook(nullptr, nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    m.reset();
    rt::reset();
    smt::reset();
  }
  // Host frames with a rewind capture at each one's safe point.
  void frames(int n) { st::rewind_frames(*m, n); }
};

TEST_F(DiscTrayMachine, RequestsAnswerTheirCodesAndTouchOnlyWhatTheyChange) {
  struct Row {
    const char *name;
    bool roster;
    int mount;  // disc put in the drive first (0: leave the drive)
    bool break_disc1;
    int disc, origin;
    int result, before, after;
    bool lid;      // the lid opened
    bool dropped;  // the rewind history went
    int hook;      // disc the hook was called with (0: not called)
    bool noted;    // the save-state menu was told slots may have changed
  };
  const Row rows[] = {
      {"no roster, reinsert", false, 0, false, 0, DISC_TRAY_ORIGIN_HOTKEY_REINSERT, 0, 0, 0, true, false, 0, false},
      {"no roster, disc 1", false, 0, false, 1, DISC_TRAY_ORIGIN_DEBUG_SELECT, 1, 0, 0, false, false, 0, false},
      {"disc 3 of 2", true, 1, false, 3, DISC_TRAY_ORIGIN_MENU, 2, 1, 1, false, false, 0, false},
      {"disc -1", true, 1, false, -1, DISC_TRAY_ORIGIN_MENU, 2, 1, 1, false, false, 0, false},
      {"the mounted disc again", true, 1, false, 1, DISC_TRAY_ORIGIN_MENU, 0, 1, 1, true, false, 0, true},
      {"the other disc", true, 1, false, 2, DISC_TRAY_ORIGIN_MENU, 0, 1, 2, true, true, 2, true},
      {"reinsert with a roster", true, 2, false, 0, DISC_TRAY_ORIGIN_DEBUG_REINSERT, 0, 2, 2, true, false, 0, false},
      // The image went after the roster was made: the drive keeps disc 2 and
      // with it the history taken on it.
      {"a disc that no longer opens", true, 2, true, 1, DISC_TRAY_ORIGIN_MENU, 4, 2, 2, false, false, 0, false},
  };
  psx_savestate_menu_set_state(1, 0);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.roster) {
      title.set_roster(r.mount);
      ASSERT_EQ(cdrom_disc_select(r.mount), 1);
    } else {
      cdrom_disc_roster_set(nullptr, 0, 0);
    }
    if (r.break_disc1) title.break_disc(1);
    cdrom_route_tray_close();
    ASSERT_EQ(lid_open(), 0);
    const std::string image = TwoDiscTitle::mounted_image();
    frames(2);
    const int snaps = psx_rewind_snap_count();
    ASSERT_GT(snaps, 0);
    const int rebuilds = menu_rebuilds();
    s_calls.clear();
    const int64_t total = psx_disc_tray_log(nullptr);
    const uint64_t cycles = psx_cycle_count;

    EXPECT_EQ(psx_disc_tray_cycle(r.disc, r.origin), r.result);

    EXPECT_EQ(psx_disc_tray_mounted_disc(), r.after);
    EXPECT_EQ(lid_open(), r.lid ? 1 : 0);
    EXPECT_EQ(psx_rewind_snap_count(), r.dropped ? 0 : snaps);
    ASSERT_EQ(s_calls.size(), r.hook ? 1u : 0u);
    if (r.hook) {
      EXPECT_EQ(s_calls[0].context, &hook_context);
      EXPECT_EQ(s_calls[0].disc, r.hook);
      EXPECT_EQ(s_calls[0].path, title.cue(r.hook));
    }
    EXPECT_EQ(TwoDiscTitle::mounted_image(), r.after != r.before ? title.cue(r.after) : image);
    EXPECT_EQ(menu_rebuilds(), rebuilds + (r.noted ? 1 : 0));
    ASSERT_EQ(psx_disc_tray_log(nullptr), total + 1);
    const DiscTrayLogEntry &e = last_entry();
    EXPECT_EQ(e.sequence, total);
    EXPECT_EQ(e.cycles, cycles);
    EXPECT_EQ(e.origin, r.origin);
    EXPECT_EQ(e.requested, r.disc);
    EXPECT_EQ(e.before, r.before);
    EXPECT_EQ(e.after, r.after);
    EXPECT_EQ(e.result, r.result);
    EXPECT_EQ(e.dropped, r.dropped ? snaps : 0);
  }
}

// The tray without a machine: the controller alone with disc 1 in the drive.
class DiscTray : public ::testing::Test {
 protected:
  TwoDiscTitle title;
  void SetUp() override {
    interrupts_init();
    psx_cycle_count = 10000000;
    cdrom_init(title.cue(1).c_str());
    title.set_roster(1);
    psx_disc_tray_reset_session();
  }
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init("");
    psx_disc_tray_reset_session();
  }
};

TEST_F(DiscTray, TheRingKeepsTheLastThirtyTwoRequests) {
  cdrom_disc_roster_set(nullptr, 0, 0);
  const DiscTrayLogEntry *ring = nullptr;
  const int64_t start = psx_disc_tray_log(&ring);
  ASSERT_NE(ring, nullptr);
  for (int i = 0; i < 33; ++i) {
    psx_cycle_count = 20000000 + uint64_t(i);
    EXPECT_EQ(psx_disc_tray_cycle(1 + i % 5, DISC_TRAY_ORIGIN_DEBUG_MENU), DISC_TRAY_NO_ROSTER);
  }
  EXPECT_EQ(psx_disc_tray_log(nullptr), start + 33);
  // Request start + 32 took the slot of request start.
  const DiscTrayLogEntry &first = ring[start % DISC_TRAY_LOG_SIZE];
  EXPECT_EQ(first.sequence, start + 32);
  EXPECT_EQ(first.cycles, 20000032u);
  EXPECT_EQ(first.requested, 1 + 32 % 5);
  for (int64_t n = start + 1; n < start + 33; ++n) {
    const DiscTrayLogEntry &e = ring[n % DISC_TRAY_LOG_SIZE];
    EXPECT_EQ(e.sequence, n);
    EXPECT_EQ(e.origin, DISC_TRAY_ORIGIN_DEBUG_MENU);
    EXPECT_EQ(e.before, 0);
    EXPECT_EQ(e.after, 0);
    EXPECT_EQ(e.dropped, 0);
  }
}

TEST_F(DiscTray, TheAutomaticPollTriesEachAskedDiscOnce) {
  struct Step {
    const char *what;
    int disc, allowed;
    int want, mounted;
  };
  const Step before_break[] = {
      {"disc 0 is never asked for", 0, 1, -1, 1},
      {"not allowed", 2, 0, -1, 1},
      {"disc 2 while 1 is mounted", 2, 1, DISC_TRAY_OK, 2},
      {"disc 2 again", 2, 1, -1, 2},
  };
  for (const Step &s : before_break) {
    EXPECT_EQ(psx_disc_tray_auto_poll(s.disc, s.allowed), s.want) << s.what;
    EXPECT_EQ(psx_disc_tray_mounted_disc(), s.mounted) << s.what;
  }
  EXPECT_EQ(last_entry().origin, DISC_TRAY_ORIGIN_AUTO);
  title.break_disc(1);
  const int64_t total = psx_disc_tray_log(nullptr);
  const Step after_break[] = {
      {"disc 1 fails once", 1, 1, DISC_TRAY_OPEN_FAILED, 2},
      {"and is not retried", 1, 1, -1, 2},
      {"still not", 1, 1, -1, 2},
      {"another disc asked for (mounted)", 2, 1, -1, 2},
      {"disc 1 asked for anew", 1, 1, DISC_TRAY_OPEN_FAILED, 2},
      {"not retried", 1, 1, -1, 2},
  };
  for (const Step &s : after_break) {
    EXPECT_EQ(psx_disc_tray_auto_poll(s.disc, s.allowed), s.want) << s.what;
    EXPECT_EQ(psx_disc_tray_mounted_disc(), s.mounted) << s.what;
  }
  EXPECT_EQ(psx_disc_tray_log(nullptr), total + 2) << "one logged request per attempt";
  psx_disc_tray_reset_session();
  EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), DISC_TRAY_OPEN_FAILED) << "a new session tries again";
}

TEST_F(DiscTray, DiscCountsAndPathsComeFromTheRoster) {
  EXPECT_EQ(psx_disc_tray_disc_count(), 2);
  EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
  EXPECT_EQ(std::string(psx_disc_tray_disc_path(2)), title.cue(2));
  for (int n : {0, 3, -1}) EXPECT_EQ(psx_disc_tray_disc_path(n), nullptr) << n;
  cdrom_disc_roster_set(nullptr, 0, 0);
  EXPECT_EQ(psx_disc_tray_disc_count(), 0);
  EXPECT_EQ(psx_disc_tray_mounted_disc(), 0);
  EXPECT_EQ(psx_disc_tray_disc_path(1), nullptr);
}

TEST(DiscTrayNames, ResultsAndOriginsHaveTheirNames) {
  const std::pair<int, const char *> results[] = {{0, "ok"},         {1, "no_roster"},   {2, "out_of_range"},
                                                  {3, "netplay"},    {4, "open_failed"}, {5, "unknown"},
                                                  {7, "unknown"},    {-1, "unknown"}};
  for (const auto &[code, name] : results) EXPECT_STREQ(psx_disc_tray_result_name(code), name) << code;
  const std::pair<int, const char *> origins[] = {
      {0, "unknown"},         {1, "menu"},       {2, "hotkey_reinsert"}, {3, "debug_select"},
      {4, "debug_reinsert"},  {5, "debug_menu"}, {6, "auto"},            {7, "unknown"}};
  for (const auto &[code, name] : origins) EXPECT_STREQ(psx_disc_tray_origin_name(code), name) << code;
}

}  // namespace
