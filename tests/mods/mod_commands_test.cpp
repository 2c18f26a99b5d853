// Plugin commands and diagnostic counters: the table limits, the reply
// rules of a run, a handler that registers commands while it runs, and the
// counter table with its overflow total.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mods/kelvantor_plugin.h"
#include "mods/mod_commands.h"
#include "mods/mod_runtime.h"

namespace {

using KelvantorV4::mod_commands_clear_for_tests;
using KelvantorV4::mod_counters_reset_for_tests;

int32_t answer_one(const char *, char *reply, uint32_t) {
  std::strcpy(reply, "one");
  return 1;
}
int32_t answer_two(const char *args, char *reply, uint32_t size) {
  std::snprintf(reply, size, "two:%s", args);
  return 2;
}
// Writes 20 characters whatever the capacity (a plugin that ignores it).
char g_wide_reply[64];
int32_t answer_wide(const char *, char *reply, uint32_t) {
  std::memcpy(reply, "abcdefghijklmnopqrst", 20);
  return 7;
}
std::string g_seen_reply;
int32_t registers_another(const char *, char *reply, uint32_t) {
  g_seen_reply = reply;  // emptied before the handler runs
  return psx_mod_register_command("late", answer_one) + 40;
}

class ModCommands : public ::testing::Test {
 protected:
  void SetUp() override { mod_commands_clear_for_tests(); }
  void TearDown() override { mod_commands_clear_for_tests(); }
};

TEST_F(ModCommands, RegisteringTheSameNameKeepsOneEntryWithTheSecondHandler) {
  ASSERT_EQ(psx_mod_register_command("dump", answer_one), 1);
  ASSERT_EQ(psx_mod_register_command("dump", answer_two), 1);
  char reply[32];
  EXPECT_EQ(psx_mod_run_command("dump", "x", reply, sizeof reply), 2);
  EXPECT_STREQ(reply, "two:x");
  // 15 further distinct names fill the table: "dump" took only one entry.
  for (int i = 0; i < 15; ++i)
    ASSERT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), answer_one), 1) << i;
  EXPECT_EQ(psx_mod_register_command("seventeenth", answer_one), 0);
  EXPECT_EQ(psx_mod_run_command("seventeenth", "", reply, sizeof reply), -1);
  EXPECT_EQ(psx_mod_register_command("c3", answer_two), 1) << "a present name is replaced even when full";
}

TEST_F(ModCommands, NamesAndHandlersAreChecked) {
  const std::string n63(63, 'a'), n64(64, 'a');
  struct Case {
    const char *name;
    PsxModCommandFn handler;
    int32_t want;
  } cases[] = {
      {nullptr, answer_one, 0}, {"", answer_one, 0},          {n64.c_str(), answer_one, 0},
      {"ok", nullptr, 0},       {n63.c_str(), answer_one, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name ? std::to_string(std::strlen(c.name)) : "null");
    EXPECT_EQ(psx_mod_register_command(c.name, c.handler), c.want);
  }
  char reply[8];
  EXPECT_EQ(psx_mod_run_command(n63.c_str(), "", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "one");
  EXPECT_EQ(psx_mod_run_command(n64.c_str(), "", reply, sizeof reply), -1);
}

TEST_F(ModCommands, AShortReplyBufferIsCutAndTerminated) {
  ASSERT_EQ(psx_mod_register_command("wide", answer_wide), 1);
  // The buffer holds what the handler writes; the capacity it is told is 8.
  char reply[32];
  std::memset(reply, 'Z', sizeof reply);
  EXPECT_EQ(psx_mod_run_command("wide", nullptr, reply, 8), 7);
  EXPECT_EQ(reply[7], 0);
  EXPECT_STREQ(reply, "abcdefg");
}

TEST_F(ModCommands, RefusedRunsFollowTheReplyRules) {
  char reply[8];
  std::memset(reply, 'Z', sizeof reply);
  EXPECT_EQ(psx_mod_run_command("any", "", reply, sizeof reply), -1) << "empty table";
  EXPECT_EQ(reply[0], 0);
  ASSERT_EQ(psx_mod_register_command("one", answer_one), 1);
  struct Case {
    const char *what;
    const char *name;
    char *reply;
    int32_t capacity;
    bool reply_emptied;
  } cases[] = {
      {"null reply", "one", nullptr, 8, false}, {"capacity 0", "one", reply, 0, false},
      {"negative capacity", "one", reply, -3, false}, {"null name", nullptr, reply, 8, true},
      {"unknown name", "two", reply, 8, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(reply, 'Z', sizeof reply);
    EXPECT_EQ(psx_mod_run_command(c.name, "", c.reply, c.capacity), -1);
    EXPECT_EQ(reply[0], c.reply_emptied ? 0 : 'Z');
  }
  // The debug server's entry with its unsigned size runs the same table.
  EXPECT_EQ(KelvantorV4::mod_run_command("one", "", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "one");
}

TEST_F(ModCommands, AHandlerThatRegistersACommandDoesNotDeadlock) {
  ASSERT_EQ(psx_mod_register_command("boot", registers_another), 1);
  char reply[16] = "stale";
  EXPECT_EQ(psx_mod_run_command("boot", "", reply, sizeof reply), 41);
  EXPECT_EQ(g_seen_reply, "");
  EXPECT_EQ(psx_mod_run_command("late", "", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "one");
}

class ModCounters : public ::testing::Test {
 protected:
  void SetUp() override { mod_counters_reset_for_tests(); }
  void TearDown() override { mod_counters_reset_for_tests(); }
};

TEST_F(ModCounters, EqualNamesFromDifferentPointersAreOneCounter) {
  char first[] = "gpu.banks";
  std::string second = "gpu.";
  second += "banks";
  ASSERT_NE(static_cast<const void *>(first), static_cast<const void *>(second.c_str()));
  psx_mod_counter_add(first, 2);
  mod_runtime_on_vblank();
  mod_runtime_on_vblank();
  psx_mod_counter_add(second.c_str(), 5);
  psx_mod_counter_add(nullptr, 9);
  psx_mod_counter_add("", 9);
  const char *names[4] = {};
  uint64_t values[4] = {}, vblanks[4] = {}, overflow = 99;
  ASSERT_EQ(psx_mod_counters_snapshot(names, values, vblanks, 4, &overflow), 1u);
  EXPECT_STREQ(names[0], "gpu.banks");
  EXPECT_EQ(values[0], 7u);
  EXPECT_GE(mod_runtime_vblank_count(), 2u);
  EXPECT_EQ(vblanks[0], mod_runtime_vblank_count()) << "stamped by the last addition";
  EXPECT_EQ(overflow, 0u);
}

TEST_F(ModCounters, The129thNameGoesToTheOverflowTotal) {
  for (int i = 0; i < 128; ++i) psx_mod_counter_add(("k" + std::to_string(i)).c_str(), uint32_t(i + 1));
  psx_mod_counter_add("k128", 1000);
  psx_mod_counter_add("k128", 24);
  psx_mod_counter_add("k7", 1);
  const char *names[130] = {};
  uint64_t values[130] = {}, overflow = 0;
  EXPECT_EQ(psx_mod_counters_snapshot(names, values, nullptr, 130, &overflow), 128u);
  EXPECT_EQ(overflow, 1024u);
  EXPECT_STREQ(names[127], "k127");
  EXPECT_EQ(values[7], 9u) << "existing names still count";
  EXPECT_EQ(names[128], nullptr) << "nothing written past the table";
  // A small capacity copies only the first rows but still reports them all.
  const char *few[2] = {};
  uint64_t few_values[3] = {0, 0, 77};
  EXPECT_EQ(psx_mod_counters_snapshot(few, few_values, nullptr, 2, nullptr), 128u);
  EXPECT_STREQ(few[1], "k1");
  EXPECT_EQ(few_values[1], 2u);
  EXPECT_EQ(few_values[2], 77u);
}

}  // namespace
