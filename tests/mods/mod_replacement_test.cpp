// Guest function replacements on a bare CPU state, and the ordering-table
// hints of the title's compiled code. The whole-machine runs are in
// tests/app/mod_replacement_machine_test.cpp.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"

namespace {

int g_replacement_calls = 0;
uint32_t g_seen = 0;
int g_depth_inside = -1;

int answer_42_and_record(CPUState *cpu, uint32_t address) {
  ++g_replacement_calls;
  g_seen = address;
  g_depth_inside = psx_mod_function_replacement_depth();
  cpu->gpr[2] = 42;
  return 1;
}
int decline(CPUState *cpu, uint32_t) {
  ++g_replacement_calls;
  cpu->gpr[2] = 5;
  return 0;
}
int clobber_ra(CPUState *cpu, uint32_t) {
  cpu->gpr[31] = 0x80099990u;
  return 1;
}
int other(CPUState *, uint32_t) { return 1; }

class Replacements : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_mod_clear_function_replacements();
    g_replacement_calls = 0;
    cpu_ = CPUState{};
    cpu_.gpr[31] = 0x80010238u;
    cpu_.pc = 0x80012340u;
  }
  void TearDown() override { psx_mod_clear_function_replacements(); }
  CPUState cpu_{};
};

TEST_F(Replacements, HandledCallsReturnToTheEntryReturnAddress) {
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012340u), 0);  // empty table
  ASSERT_EQ(psx_mod_set_function_replacement(0x80012340u, answer_42_and_record), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(nullptr, 0x80012340u), 0);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012344u), 0);
  EXPECT_EQ(g_replacement_calls, 0);
  ASSERT_EQ(psx_mod_try_function_replacement(&cpu_, 0xA0012340u), 1);  // any segment
  EXPECT_EQ(g_replacement_calls, 1);
  EXPECT_EQ(g_seen, 0xA0012340u);  // the handler sees the address as entered
  EXPECT_EQ(cpu_.gpr[2], 42u);
  EXPECT_EQ(cpu_.pc, 0x80010238u);
  EXPECT_EQ(g_depth_inside, 1);
  EXPECT_EQ(psx_mod_function_replacement_depth(), 0);

  // A handler that moves r31 still returns where the entry would have.
  ASSERT_EQ(psx_mod_set_function_replacement(0x80012340u, clobber_ra), 1);
  cpu_.pc = 0;
  ASSERT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012340u), 1);
  EXPECT_EQ(cpu_.pc, 0x80010238u);

  // Declining leaves pc alone and the registers as the handler left them.
  ASSERT_EQ(psx_mod_set_function_replacement(0x00012340u, decline), 1);
  cpu_.pc = 0x80012340u;
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012340u), 0);
  EXPECT_EQ(cpu_.gpr[2], 5u);
  EXPECT_EQ(cpu_.pc, 0x80012340u);
}

TEST_F(Replacements, DepthIsSavedAndRestored) {
  psx_mod_function_replacement_restore_depth(3);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80012340u, answer_42_and_record), 1);
  ASSERT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012340u), 1);
  EXPECT_EQ(g_depth_inside, 4);
  EXPECT_EQ(psx_mod_function_replacement_depth(), 3);
  EXPECT_EQ(psx_mod_function_entry_active(), 1);
  psx_mod_function_replacement_restore_depth(0);
  EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

TEST_F(Replacements, TableRules) {
  EXPECT_EQ(psx_mod_set_function_replacement(0, answer_42_and_record), 0);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80012342u, answer_42_and_record), 0);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80012341u, answer_42_and_record), 0);
  // 0x80012340 and 0xA0012340 are one entry: the second replaces the handler.
  ASSERT_EQ(psx_mod_set_function_replacement(0x80012340u, answer_42_and_record), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(0xA0012340u, decline), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80012340u), 0);
  EXPECT_EQ(g_replacement_calls, 1);
  // Removing an address that has no entry succeeds.
  EXPECT_EQ(psx_mod_set_function_replacement(0x80050000u, nullptr), 1);

  // 64 entries at most; a replacement of an existing one still goes.
  psx_mod_clear_function_replacements();
  for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u + i * 4, other), 1);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, other), 0);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, answer_42_and_record), 1);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80020004u, nullptr), 1);
  EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, other), 1);
  psx_mod_clear_function_replacements();
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80020000u), 0);
}

// Swap-with-last removal: removing the first of three moves the third into
// its place, and the other two still answer.
TEST_F(Replacements, RemovalMovesTheLastEntryIntoTheGap) {
  ASSERT_EQ(psx_mod_set_function_replacement(0x80010000u, answer_42_and_record), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80010010u, decline), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80010020u, clobber_ra), 1);
  ASSERT_EQ(psx_mod_set_function_replacement(0x80010000u, nullptr), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80010000u), 0);
  EXPECT_EQ(g_replacement_calls, 0);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80010010u), 0);
  EXPECT_EQ(g_replacement_calls, 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80010020u), 1);
  // The entry that moved is found first now: a new entry goes after it, and
  // removing it leaves the other in place.
  ASSERT_EQ(psx_mod_set_function_replacement(0x80010020u, nullptr), 1);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80010020u), 0);
  EXPECT_EQ(psx_mod_try_function_replacement(&cpu_, 0x80010010u), 0);
  EXPECT_EQ(g_replacement_calls, 2);
}

// The hints are process-wide and never reset: each check looks at the
// change its own note makes.
TEST(OrderingTableHints, ValidPointersOnly) {
  const struct {
    uint32_t pointer;
    bool valid;
  } rows[] = {{0x800F0000u, true},  {0x800F7FFCu, true},  {0x800F1234u, true},  {0x800F8000u, false},
              {0x800F0002u, false}, {0x800EFFFCu, false}, {0x000F0000u, false}, {0xA00F0000u, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pointer);
    psx_qz_note_sibling_ot_hint(0x800F0004u);
    psx_qz_note_sibling_ot_hint(row.pointer);
    EXPECT_EQ(psx_qz_sibling_ot_hint(), row.valid ? row.pointer : 0x800F0004u);
  }
}

TEST(OrderingTableHints, TaggedSlotsComeFirstInOrder) {
  constexpr uint32_t kCode = 0x45444F43u, kGlow = 0x574F4C47u, kBox = 0x5F584F42u;
  // Untagged only: the batch pointer itself.
  psx_qz_note_wood_batch_ot(0x800F0100u);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0100u);
  psx_qz_note_wood_batch_ot(0x800F8000u);  // ignored
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0100u);
  psx_qz_note_wood_batch_ot(0x800F7FFCu);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F7FFCu);
  // An unknown tag fills no slot but is the batch pointer.
  psx_qz_note_wood_batch_ot_tagged(0x800F0200u, 0x41414141u);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0200u);
  psx_qz_note_wood_batch_ot_tagged(0x800F0300u, kBox);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0300u);
  psx_qz_note_wood_batch_ot_tagged(0x800F0400u, kGlow);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0400u);
  psx_qz_note_wood_batch_ot_tagged(0x800F0500u, kCode);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0500u);
  // A later GLOW note does not displace CODE; an invalid tagged note is dropped.
  psx_qz_note_wood_batch_ot_tagged(0x800F0600u, kGlow);
  psx_qz_note_wood_batch_ot_tagged(0x800F0001u, kCode);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0500u);
  psx_qz_note_wood_batch_ot(0x800F0700u);
  EXPECT_EQ(psx_qz_wood_batch_ot(), 0x800F0500u);
}

}  // namespace

extern "C" void kv_plugin_header_c_layout(size_t out[8]);

namespace {

// The header's C copy of the CPU state is the runtime's layout.
TEST(PluginHeaderLayout, TheCCopyMatchesTheRuntime) {
  size_t c[8];
  kv_plugin_header_c_layout(c);
  EXPECT_EQ(c[0], sizeof(CPUState));
  EXPECT_EQ(c[1], offsetof(CPUState, pc));
  EXPECT_EQ(c[2], offsetof(CPUState, cop0));
  EXPECT_EQ(c[3], offsetof(CPUState, read_word));
  EXPECT_EQ(c[4], offsetof(CPUState, muldiv_ready_cycle));
  EXPECT_EQ(c[5], offsetof(CPUState, load_shadow));
  EXPECT_EQ(c[6], offsetof(CPUState, load_delay_age));
  EXPECT_EQ(c[7], sizeof(PSXModNetplayProfile));
}

}  // namespace
