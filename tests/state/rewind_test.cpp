// Rewind: its switches snapped to the allowed values, captures on a running
// machine (every interval, every FMV interval while the display is 24-bit,
// the oldest dropped when full), the browser's navigation on a fake clock
// and from key presses in its loop, the slide, and the panel against its
// golden picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include <functional>

#include "app/process_hooks.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "state/rewind.h"
#include "state/state_machine_support.h"
#include "support/argb_golden.h"
#include "support/machine_harness.h"
#include "support/resume_pc_cases.h"
#include "ui_ingame/host_osd.h"

namespace {

namespace rt = KelvantorV4::rewind_test;
namespace st = kelvantor::test::state;
namespace osd = KelvantorV4::host_osd;
using kelvantor::test::kResumePcCases;
using kelvantor::test::MachineHarness;

struct Env {
  const char *name;
  std::string saved;
  bool had;
  Env(const char *n, const char *value) : name(n) {
    const char *v = std::getenv(n);
    had = v != nullptr;
    if (had) saved = v;
    if (value) setenv(n, value, 1);
    else unsetenv(n);
  }
  ~Env() {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
  }
};

class Rewind : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    rt::reset();
    osd::reset_for_tests();
  }
  void TearDown() override {
    rt::reset();
    osd::reset_for_tests();
  }
};

TEST_F(Rewind, SwitchesAreClampedAndSnappedToTheAllowedValues) {
  struct Case {
    const char *depth, *interval, *fmv;
    uint32_t want_depth, want_interval, want_fmv;
  };
  const Case cases[] = {
      {"120", "10", nullptr, 100, 8, 4}, {"125", "0", "0", 100, 1, 1},  {"126", "61", "17", 150, 15, 16},
      {"3", "-1", "-3", 50, 15, 16},     {"-5", "13", "9", 200, 12, 9}, {"175", "", "", 150, 15, 4},
  };
  for (const Case &c : cases) {
    rt::reset();
    Env on("PSX_REWIND", "1"), d("PSX_REWIND_DEPTH", c.depth), i("PSX_REWIND_INTERVAL", c.interval),
        f("PSX_REWIND_FMV_INTERVAL", c.fmv);
    EXPECT_EQ(psx_rewind_enabled(), 0) << "wanted but not configured";
    EXPECT_EQ(rt::depth(), c.want_depth) << c.depth;
    EXPECT_EQ(rt::interval(), c.want_interval) << c.interval;
    EXPECT_EQ(rt::fmv_interval(), c.want_fmv) << (c.fmv ? c.fmv : "unset");
  }
  // Preferences snap the same way (ties go to the smaller value).
  rt::reset();
  Env off("PSX_REWIND", nullptr), d("PSX_REWIND_DEPTH", nullptr), i("PSX_REWIND_INTERVAL", nullptr);
  psx_rewind_set_enabled(1);
  psx_rewind_set_depth(75);
  psx_rewind_set_interval(10);
  testing::internal::CaptureStderr();
  psx_rewind_configure(0x1234u, 0x80010000u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rt::depth(), 50u);
  EXPECT_EQ(rt::interval(), 8u);
  EXPECT_EQ(err, "kelvantor: rewind on (interval=8 fmv=4 depth=50 ~6.7s) — F8 / View / L3\n");
  EXPECT_EQ(psx_rewind_enabled(), 1);
}

TEST_F(Rewind, TheStartLineAndTheRefusalsOfTheBrowser) {
  {
    Env off("PSX_REWIND", "0");
    EXPECT_FALSE(psx_rewind_toggle());
    EXPECT_STREQ(osd::toast_text(), "Rewind is off — enable it in Settings");
  }
  rt::reset();
  Env on("PSX_REWIND", "1"), d("PSX_REWIND_DEPTH", nullptr), i("PSX_REWIND_INTERVAL", nullptr);
  testing::internal::CaptureStderr();
  psx_rewind_configure(0x1234u, 0x80010000u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvantor: rewind on (interval=15 fmv=4 depth=50 ~12.5s) — F8 / View / L3\n");
  psx_rewind_set_title_blocked(1);
  EXPECT_FALSE(psx_rewind_toggle());
  EXPECT_STREQ(osd::toast_text(), "Rewind is off in this mode");
  psx_rewind_set_title_blocked(0);
  EXPECT_TRUE(psx_rewind_toggle());
  EXPECT_STREQ(osd::toast_text(), "Rewind (no snaps yet)");
  EXPECT_EQ(psx_rewind_is_open(), 1);
  psx_rewind_nav_held(0, 0, 0, 0, 10);
  psx_rewind_nav_held(0, 0, 1, 0, 20);  // accept with nothing to load
  EXPECT_EQ(psx_rewind_is_open(), 1);
  EXPECT_EQ(psx_rewind_discard_history(), 0);
}

// The slide eases in over 180 ms and out again; the panel is gone once the
// closing slide is at 0.01 or less, before the animation ends.
TEST_F(Rewind, TheSlideEasesInAndOutAndThePanelHidesNearZero) {
  Env on("PSX_REWIND", "1");
  psx_rewind_configure(1, 0x80010000u);
  ASSERT_TRUE(psx_rewind_toggle());
  struct Step {
    uint32_t now;
    float slide;
    int anim_before;
  };
  EXPECT_EQ(psx_rewind_present_tick(0), 1);  // start time 1
  for (const Step &s : {Step{46, 0.4375f, 1}, Step{91, 0.75f, 1}, Step{181, 1.0f, 1}, Step{300, 1.0f, 0}}) {
    EXPECT_EQ(psx_rewind_present_tick(s.now), s.anim_before) << s.now;
    EXPECT_NEAR(psx_rewind_slide(), s.slide, 1e-4) << s.now;
  }
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(psx_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 176);
  ASSERT_TRUE(psx_rewind_toggle());  // close
  psx_rewind_present_tick(1000);
  psx_rewind_present_tick(1164);  // p = 164/180: slide = (1 - p)^2 ~ 0.0079
  EXPECT_LT(psx_rewind_slide(), 0.01f);
  EXPECT_GT(psx_rewind_slide(), 0.001f);
  EXPECT_EQ(psx_rewind_needs_present(), 1) << "still animating";
  EXPECT_FALSE(psx_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
}

// Captures on a running machine, one per host frame at interval 1 and depth
// 50, then the browser on them.
class RewindMachine : public Rewind {
 protected:
  std::unique_ptr<MachineHarness> m;
  void start(const char *interval, const char *depth) {
    Env on("PSX_REWIND", "1"), i("PSX_REWIND_INTERVAL", interval), d("PSX_REWIND_DEPTH", depth);
    m = std::make_unique<MachineHarness>(kelvantor::test::test_disc_image("machine_scene"));
    ASSERT_FALSE(m->run_frames(30).ended) << m->tty();
    testing::internal::CaptureStderr();
    psx_rewind_configure(st::bios_checksum(), st::kEntry);
    testing::internal::GetCapturedStderr();
  }
  // Host frames: the frame note, then the guest runs to its next safe point,
  // where the interrupt check polls rewind.
  void frames(int n) { st::rewind_frames(*m, n); }
};

TEST_F(RewindMachine, ACaptureEachFrameKeepsTheNewestFiftyAndTheNavigationFollowsTheClock) {
  start("1", "50");
  frames(120);
  ASSERT_EQ(psx_rewind_snap_count(), 50);
  for (int i = 1; i < 50; ++i) EXPECT_EQ(rt::tick_at(i), rt::tick_at(i - 1) + 1) << i;
  EXPECT_EQ(rt::tick_at(49), 120);
  EXPECT_EQ(rt::selection(), 49);

  // Opening with accept held does not jump; nothing moves on the opening call.
  ASSERT_TRUE(psx_rewind_toggle());
  EXPECT_STREQ(osd::toast_text(), "Rewind");
  psx_rewind_nav_held(0, 0, 1, 0, 1000);
  EXPECT_EQ(psx_rewind_is_open(), 1);
  // Left: one step at once, again after 280 ms, then every 70 ms.
  struct Step {
    int left, right;
    uint32_t now;
    int selection;
  };
  const Step steps[] = {
      {1, 0, 1000, 48}, {1, 0, 1279, 48}, {1, 0, 1280, 47}, {1, 0, 1349, 47}, {1, 0, 1350, 46}, {1, 0, 1420, 45},
      {0, 0, 1430, 45}, {0, 1, 1440, 46}, {0, 1, 1720, 47}, {1, 1, 1790, 46},  // a new left press steps left
      {1, 1, 2069, 46}, {1, 1, 2070, 45},                                      // both held: the left repeat
  };
  for (const Step &s : steps) {
    psx_rewind_nav_held(s.left, s.right, 0, 0, s.now);
    EXPECT_EQ(rt::selection(), s.selection) << s.now;
  }
  psx_rewind_move(-100);
  EXPECT_EQ(rt::selection(), 0);
  psx_rewind_move(100);
  EXPECT_EQ(rt::selection(), 49);
  // While open no frames are counted.
  const uint32_t counter = rt::frame_counter();
  frames(3);
  EXPECT_EQ(rt::frame_counter(), counter);
  psx_rewind_nav_held(0, 0, 0, 1, 2000);  // cancel
  EXPECT_EQ(psx_rewind_is_open(), 0);
  EXPECT_EQ(psx_rewind_discard_history(), 50);
  EXPECT_EQ(psx_rewind_snap_count(), 0);
}

// Rewind captures a snapshot only at a PC the rollback core's rule passes.
TEST_F(RewindMachine, CapturesOnlyAtAPcTheResumeRulePasses) {
  start("1", "50");
  psx_irq_clear_resume_latches();
  const CPUState here = m->cpu();
  for (const auto &c : kResumePcCases) {
    if (c.ram != g_psx_ram_size) continue;
    SCOPED_TRACE(testing::Message() << std::hex << "pc=0x" << c.pc);
    CPUState at = here;
    at.pc = c.pc;
    at.gpr[31] = 0;
    const int before = psx_rewind_snap_count();
    psx_rewind_note_frame();
    psx_rewind_poll(&at, c.pc);
    EXPECT_EQ(psx_rewind_snap_count(), before + c.ok);
  }
}

// Key presses in the browser's loop, each let go before the loop reads the
// keyboard (as a quick tap is): every press moves one step, also two queued
// in one iteration, and Escape closes. The loop's sleeps run the script.
std::function<void(int)> s_rewind_script;
int s_rewind_iteration = 0;
uint32_t s_rewind_now = 1000;
uint32_t rewind_loop_now() { return s_rewind_now; }
void rewind_loop_sleep(uint32_t ms) {
  s_rewind_now += ms;
  s_rewind_script(s_rewind_iteration++);
  if (s_rewind_iteration > 200) throw std::runtime_error("the browser never closed");
}

void rewind_key_tap(SDL_Keycode key, SDL_Scancode scancode) {
  for (const bool down : {true, false}) {
    SDL_Event e{};
    const SDL_EventType type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    e.type = type;
    e.key.type = type;
    e.key.key = key;
    e.key.scancode = scancode;
    e.key.down = down;
    ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
  }
}

TEST_F(RewindMachine, EverySingleKeyPressInTheBrowserMovesOneStep) {
  start("1", "50");
  frames(20);
  ASSERT_EQ(psx_rewind_snap_count(), 20);
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
  SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
  host_frame_configure(false, false);
  KelvantorV4::host_loops_test::set_clock(rewind_loop_now);
  KelvantorV4::host_loops_test::set_sleep(rewind_loop_sleep);
  ASSERT_TRUE(psx_rewind_toggle());
  ASSERT_EQ(rt::selection(), 19);
  std::vector<int> seen;
  s_rewind_iteration = 0;
  s_rewind_script = [&seen](int i) {
    seen.push_back(rt::selection());
    if (i < 3) rewind_key_tap(SDLK_LEFT, SDL_SCANCODE_LEFT);  // three iterations, one press each
    if (i == 3) {                                  // two presses in one iteration
      rewind_key_tap(SDLK_LEFT, SDL_SCANCODE_LEFT);
      rewind_key_tap(SDLK_LEFT, SDL_SCANCODE_LEFT);
    }
    if (i == 4) rewind_key_tap(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    if (i == 6) rewind_key_tap(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  };
  rewind_host_pause_loop();
  KelvantorV4::host_loops_test::reset();
  host_frame_configure(true, false);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_EQ(seen, (std::vector<int>{19, 18, 17, 16, 14, 15, 15, 15})) << "each press moves once";
  EXPECT_FALSE(psx_rewind_is_open()) << "Escape closed the browser";
}

TEST_F(RewindMachine, AMovieOnScreenCapturesEveryFmvInterval) {
  start("15", "50");
  frames(46);
  ASSERT_GE(psx_rewind_snap_count(), 3);
  for (int i = 1; i < psx_rewind_snap_count(); ++i) EXPECT_EQ(rt::tick_at(i) - rt::tick_at(i - 1), 15) << i;
  const int before = psx_rewind_snap_count();
  gpu_write_gp1(0x08000010u);  // 24-bit display
  ASSERT_TRUE(gpu_display_is_depth24());
  frames(24);
  ASSERT_GE(psx_rewind_snap_count(), before + 5);
  for (int i = before + 1; i < psx_rewind_snap_count(); ++i) EXPECT_EQ(rt::tick_at(i) - rt::tick_at(i - 1), 4) << i;
}

TEST_F(RewindMachine, ThePanelMatchesItsGoldenPicture) {
  start("4", "50");
  frames(24);
  ASSERT_EQ(psx_rewind_snap_count(), 6);
  ASSERT_TRUE(psx_rewind_toggle());
  psx_rewind_move(-2);
  psx_rewind_present_tick(1);
  psx_rewind_present_tick(400);
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(psx_rewind_overlay_image(&px, &w, &h));
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("rewind_panel", px, w, h, w * 4, 0x7303f7cfd7427380ull));
}

}  // namespace
