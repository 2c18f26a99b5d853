// Host fibers, the host-thread table, host time and the game-mode decision.
#include <gtest/gtest.h>

#include <string>

#include "core/fibers.h"
#include "core/host_time.h"
#include "guest_entry_fixture.h"

namespace core_test {
namespace {

PsxFiber *g_back;
int g_entries;
void *g_arg_seen;
void bounce(void *arg) {
  for (;;) {
    ++g_entries;
    g_arg_seen = arg;
    psx_fiber_switch(g_back);
  }
}

class FiberTest : public GuestEntryTest {};

TEST_F(FiberTest, CreatedFibersRunOnTheirOwnStackAndSwitchBack) {
  g_back = psx_fiber_convert_thread();
  ASSERT_NE(g_back, nullptr);
  EXPECT_EQ(psx_fiber_convert_thread(), g_back) << "converting again returns the same fiber";
  EXPECT_EQ(psx_fiber_current(), g_back);
  g_entries = 0;
  int token = 0;
  PsxFiber *f = psx_fiber_create(4096, bounce, &token);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(psx_fiber_stack_size(f), 131072u) << "small stacks are raised to 128 KiB";
  psx_fiber_switch(f);
  EXPECT_EQ(g_entries, 1);
  EXPECT_EQ(g_arg_seen, &token);
  EXPECT_EQ(psx_fiber_current(), g_back);
  psx_fiber_switch(f);
  EXPECT_EQ(g_entries, 2) << "the fiber resumes where it switched away";
  psx_fiber_switch(g_back);  // already current: returns at once
  psx_fiber_switch(nullptr);
  EXPECT_EQ(g_entries, 2);
  psx_fiber_destroy(f);
  psx_fiber_destroy(nullptr);
}

TEST_F(FiberTest, HostThreadTableHoldsThirtyTwo) {
  PsxHostThread *first = psx_alloc_host_thread();
  first->tcb = 0x80008000u;
  EXPECT_EQ(psx_find_host_thread(0x80008000u), first);
  EXPECT_EQ(psx_find_host_thread(0x800080C0u), nullptr);
  for (int i = 1; i < PSX_HOST_THREAD_MAX; ++i) {
    PsxHostThread *r = psx_alloc_host_thread();
    EXPECT_EQ(r->active, 1u);
    EXPECT_EQ(r->fiber, nullptr);
    r->tcb = 0x80008000u + 192u * static_cast<uint32_t>(i);
  }
  std::string msg;
  try {
    psx_alloc_host_thread();
  } catch (const FatalHalt &h) {
    msg = h.what();
  }
  EXPECT_EQ(msg, "BIOS thread fiber table full");
  EXPECT_EQ(crash_file(), "BIOS thread fiber table full\n");
}

TEST(HostTime, MonotonicMillisecondsNeverGoBack) {
  uint64_t a = psx_host_mono_ms();
  uint64_t b = psx_host_mono_ms();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
  psx_host_sleep_micros(0);
  psx_host_sleep_ms(0);
  EXPECT_GE(psx_host_mono_ms(), b);
}

TEST(GameMode, Rules) {
  struct Case {
    const char *name;
    PsxGameModeEnv env;
    int want;
    const char *reason;
  } cases[] = {
      {"desktop", {nullptr, "GNOME", nullptr, nullptr, -1}, 0, "desktop"},
      {"override_on", {"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
      {"override_off_wins", {"1", "gamescope", "gamescope-0", "1", 0}, 0, "--no-game-mode"},
      {"variable_zero", {"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
      {"variable_double_zero_is_on", {"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {"empty_variable_ignored", {"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {"gamescope_display", {nullptr, nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {"steam_ui", {nullptr, nullptr, "", "1", -1}, 1, "Steam gamepad session"},
      {"steam_ui_other_value", {nullptr, nullptr, nullptr, "true", -1}, 0, "desktop"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.want);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(psx_game_mode_detect(&c.env, nullptr), c.want);
  }
  const char *reason = nullptr;
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
}

}  // namespace
}  // namespace core_test
