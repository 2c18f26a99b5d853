// The launcher's shared page helpers: the ranges hold at and past their
// bounds, and the console test answers no for models with missing pieces.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <utility>

#include "launcher/launcher_util.h"

namespace {

struct ClampCase {
  int v, lo, hi, want;
};

TEST(LauncherUtilClamp, ClampiHoldsEveryValueInsideItsBounds) {
  const ClampCase cases[] = {
      {-1, 0, 10, 0},   {0, 0, 10, 0},        {5, 0, 10, 5},       {10, 0, 10, 10},  {11, 0, 10, 10},
      {4, 4, 4, 4},     {3, 4, 4, 4},         {5, 4, 4, 4},        {-7, -9, -5, -7}, {-10, -9, -5, -9},
      {-4, -9, -5, -5}, {INT_MIN, -3, 3, -3}, {INT_MAX, -3, 3, 3},
  };
  for (const ClampCase &c : cases) EXPECT_EQ(clampi(c.v, c.lo, c.hi), c.want) << c.v << " in " << c.lo << ".." << c.hi;
}

TEST(LauncherUtilClamp, PlayerAndDeadZoneRanges) {
  const std::pair<int, int> players[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {3, 3}, {7, 7}, {8, 7}, {INT_MAX, 7}};
  for (const auto &[v, want] : players) EXPECT_EQ(clamp_player(v), want) << v;
  const std::pair<int, int> zones[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {55, 55}, {100, 100}, {101, 100}, {INT_MAX, 100}};
  for (const auto &[v, want] : zones) EXPECT_EQ(clamp_deadzone(v), want) << v;
}

TEST(LauncherUtilConsole, MissingModelProfileOrIdIsNoConsole) {
  LauncherSystemProfile psx{};
  psx.id = "psx";
  LauncherSystemProfile n64{};
  n64.id = "n64";
  LauncherSystemProfile unnamed{};  // id left null
  LauncherSystemProfile longer{};
  longer.id = "psx2";

  EXPECT_FALSE(is_psx(nullptr));
  EXPECT_FALSE(console_is(nullptr, "psx"));
  auto m = std::make_unique<LauncherModel>();
  EXPECT_FALSE(is_psx(m.get()));  // no profile

  struct Case {
    const LauncherSystemProfile *profile;
    bool psx, n64;
  };
  const Case cases[] = {{&psx, true, false}, {&n64, false, true}, {&unnamed, false, false}, {&longer, false, false}};
  for (const Case &c : cases) {
    m->system_profile = c.profile;
    SCOPED_TRACE(c.profile->id ? c.profile->id : "(null id)");
    EXPECT_EQ(is_psx(m.get()), c.psx);
    EXPECT_EQ(console_is(m.get(), "psx"), c.psx);
    EXPECT_EQ(console_is(m.get(), "n64"), c.n64);
  }
}

}  // namespace
