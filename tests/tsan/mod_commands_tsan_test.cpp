// One thread registers and re-registers plugin commands while another runs
// them; a handler that registers a command itself runs too. Any race on the
// table is a report of the tool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "mods/mod_commands.h"

namespace {

std::atomic<int> g_runs{0};

int32_t echo(const char *args, char *reply, uint32_t size) {
  std::snprintf(reply, size, "%s", args);
  g_runs.fetch_add(1, std::memory_order_relaxed);
  return 1;
}
int32_t echo_again(const char *args, char *reply, uint32_t size) { return echo(args, reply, size) + 1; }
int32_t registers(const char *, char *, uint32_t) { return psx_mod_register_command("late", echo); }

TEST(ModCommandsThreads, RegistrationsAndRunsOnTwoThreads) {
  KelvantorV4::mod_commands_clear_for_tests();
  ASSERT_EQ(psx_mod_register_command("c0", echo), 1);
  ASSERT_EQ(psx_mod_register_command("boot", registers), 1);
  constexpr int kRounds = 2000;
  std::thread writer([] {
    for (int i = 0; i < kRounds; ++i) {
      psx_mod_register_command(("c" + std::to_string(i % 10)).c_str(), (i & 1) ? echo : echo_again);
    }
  });
  int known = 0;
  for (int i = 0; i < kRounds; ++i) {
    char reply[16];
    const int32_t r = psx_mod_run_command(("c" + std::to_string(i % 10)).c_str(), "hi", reply, sizeof reply);
    if (r > 0) {
      ++known;
      EXPECT_STREQ(reply, "hi");
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_STREQ(reply, "");
    }
    if (i % 100 == 0) psx_mod_run_command("boot", "", reply, sizeof reply);
  }
  writer.join();
  EXPECT_GE(known, kRounds / 10) << "c0 exists from the start";
  EXPECT_EQ(g_runs.load(), known);
  char reply[16];
  EXPECT_EQ(psx_mod_run_command("late", "x", reply, sizeof reply), 1);
  KelvantorV4::mod_commands_clear_for_tests();
}

}  // namespace
