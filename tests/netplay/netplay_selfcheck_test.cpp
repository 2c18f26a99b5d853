// The self-check's settings, its button masher and its part comparison, and
// the resume-PC rule with its candidates and the scheduler's recovery, in
// process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "netplay/netplay.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_selfcheck.h"
#include "support/resume_pc_cases.h"
#include "support/saved_env.h"

namespace kelvantor::test::netplay_selfcheck_test {

using np_selfcheck::Row;
using kelvantor::test::kResumePcCases;

const char *const kSettingVars[] = {"PSX_RB_SELFCHECK",           "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                                    "PSX_RB_SELFCHECK_FAULT",     "PSX_RB_SELFCHECK_PRIME",    "PSX_RB_SELFCHECK_MASH",
                                    "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"};

struct SettingsCase {
  const char *var;
  const char *value;  // nullptr: unset
  // The settings expected (the others stay at their defaults).
  void (*expect)(const np_selfcheck::Settings &s);
};

TEST(SelfcheckSettings, ReadClampedFromTheEnvironment) {
  std::vector<std::unique_ptr<SavedEnv>> saved;
  for (const char *v : kSettingVars) saved.push_back(std::make_unique<SavedEnv>(v));
  const SettingsCase cases[] = {
      {"PSX_RB_SELFCHECK", nullptr, [](const auto &s) { EXPECT_FALSE(s.on); }},
      {"PSX_RB_SELFCHECK", "", [](const auto &s) { EXPECT_FALSE(s.on); }},
      {"PSX_RB_SELFCHECK", "0", [](const auto &s) { EXPECT_FALSE(s.on); }},
      {"PSX_RB_SELFCHECK", "1", [](const auto &s) { EXPECT_TRUE(s.on); }},
      {"PSX_RB_SELFCHECK_INTERVAL", nullptr, [](const auto &s) { EXPECT_EQ(s.interval, 600u); }},
      {"PSX_RB_SELFCHECK_INTERVAL", "50", [](const auto &s) { EXPECT_EQ(s.interval, 120u); }},
      {"PSX_RB_SELFCHECK_INTERVAL", "121", [](const auto &s) { EXPECT_EQ(s.interval, 121u); }},
      {"PSX_RB_SELFCHECK_INTERVAL", "5000000", [](const auto &s) { EXPECT_EQ(s.interval, 1000000u); }},
      {"PSX_RB_SELFCHECK_SPAN", nullptr, [](const auto &s) { EXPECT_EQ(s.span, 32u); }},
      {"PSX_RB_SELFCHECK_SPAN", "2", [](const auto &s) { EXPECT_EQ(s.span, 4u); }},
      {"PSX_RB_SELFCHECK_SPAN", "5", [](const auto &s) { EXPECT_EQ(s.span, 5u); }},
      {"PSX_RB_SELFCHECK_SPAN", "500", [](const auto &s) { EXPECT_EQ(s.span, 120u); }},
      {"PSX_RB_SELFCHECK_FAULT", "0", [](const auto &s) { EXPECT_FALSE(s.fault); }},
      {"PSX_RB_SELFCHECK_FAULT", "7", [](const auto &s) { EXPECT_TRUE(s.fault); }},
      {"PSX_RB_SELFCHECK_PRIME", nullptr, [](const auto &s) { EXPECT_EQ(s.prime, 1u); }},
      {"PSX_RB_SELFCHECK_PRIME", "0", [](const auto &s) { EXPECT_EQ(s.prime, 0u); }},
      {"PSX_RB_SELFCHECK_PRIME", "9", [](const auto &s) { EXPECT_EQ(s.prime, 4u); }},
      {"PSX_RB_SELFCHECK_MASH", "", [](const auto &s) { EXPECT_FALSE(s.mash); }},
      {"PSX_RB_SELFCHECK_MASH", "1", [](const auto &s) { EXPECT_TRUE(s.mash); }},
      {"PSX_RB_SELFCHECK_MASH_RATE", nullptr, [](const auto &s) { EXPECT_EQ(s.mash_rate, 75u); }},
      {"PSX_RB_SELFCHECK_MASH_RATE", "0", [](const auto &s) { EXPECT_EQ(s.mash_rate, 1u); }},
      {"PSX_RB_SELFCHECK_MASH_RATE", "250", [](const auto &s) { EXPECT_EQ(s.mash_rate, 100u); }},
      {"PSX_RB_SELFCHECK_MASH_SEED", nullptr, [](const auto &s) { EXPECT_EQ(s.mash_seed, 12648430u); }},
      {"PSX_RB_SELFCHECK_MASH_SEED", "0", [](const auto &s) { EXPECT_EQ(s.mash_seed, 1u); }},
      {"PSX_RB_SELFCHECK_MASH_SEED", "99999999999", [](const auto &s) { EXPECT_EQ(s.mash_seed, 0xFFFFFFFFu); }},
  };
  for (const SettingsCase &c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + (c.value ? c.value : "(unset)"));
    for (const char *v : kSettingVars) unsetenv(v);
    if (c.value) setenv(c.var, c.value, 1);
    c.expect(np_selfcheck::read_settings());
  }
}

// The masher's words for the first 64 frames with the default seed and
// rate, as an independent script computed them from the generator and the
// button table.
const uint16_t kDefaultMash[64] = {
    0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF, 0xF9FF, 0xF9FF, 0xF9FF, 0xF9FF, 0xFFFF, 0xF77F, 0xF77F,
    0xEBF7, 0xEBF7, 0xEBF7, 0xEBF7, 0xFFFF, 0xFFFF, 0xDFFF, 0xDFFF, 0xFFFF, 0xFFFF, 0xFDFF, 0xFDFF, 0xFFFF,
    0xFFFF, 0xFFFF, 0xFEDF, 0xFEDF, 0xFEDF, 0x77FF, 0x77FF, 0x77FF, 0xFFFF, 0xFFFF, 0xFFFF, 0xDFFF, 0xDFFF,
    0x7EDF, 0x7EDF, 0x7EDF, 0xEFBF, 0xEFBF, 0xEFBF, 0xFDFF, 0xFDFF, 0xFF57, 0xFF57, 0xFF57, 0xDCFF, 0xDCFF,
    0xDCFF, 0xDCFF, 0xDF7F, 0xDF7F, 0xFFFF, 0xFFFF, 0xFFFF, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF, 0xFFFF};

TEST(SelfcheckMasher, DefaultSeedGivesTheIndependentlyComputedWordsOneStepPerFrame) {
  np_selfcheck::Masher m;
  m.state = 12648430u;
  uint32_t changes = 0;
  uint16_t before = 0xFFFF;
  for (int f = 0; f < 64; ++f) {
    SCOPED_TRACE(f);
    const uint16_t w = np_selfcheck::mash_step(m, f, 75);
    EXPECT_EQ(w, kDefaultMash[f]);
    // The same frame asked again neither advances nor changes the word.
    EXPECT_EQ(np_selfcheck::mash_step(m, f, 75), w);
    if (w != before) ++changes;
    before = w;
  }
  EXPECT_EQ(m.edges, changes);
}

TEST(SelfcheckMasher, GeneratorStepIsTheXorshiftWithItsZeroEscape) {
  struct {
    uint32_t in, out;
  } const cases[] = {{1u, 0x42021u}, {0xC0FFEEu, 0xF89B3E70u}, {0xFFFFFFFFu, 0x3E01Fu}, {0u, 0xA5A5A5A5u}};
  for (const auto &c : cases) EXPECT_EQ(np_selfcheck::mash_next(c.in), c.out) << std::hex << c.in;
}

// Sets one digest part of a row.
struct PartCase {
  const char *name;
  void (*poke)(Row &r);
};

TEST(SelfcheckCompare, NamesEachDifferingPartAndIgnoresTheRest) {
  const PartCase named[] = {
      {"cpu", [](Row &r) { r.core[NETPLAY_CORE_CPU] ^= 1; }},
      {"clk", [](Row &r) { r.core[NETPLAY_CORE_CLK] ^= 1; }},
      {"tim", [](Row &r) { r.core[NETPLAY_CORE_TIM] ^= 1; }},
      {"ram", [](Row &r) { r.core[NETPLAY_CORE_RAM] ^= 1; }},
      {"dirty", [](Row &r) { r.core[NETPLAY_CORE_DIRTY] ^= 1; }},
      {"av", [](Row &r) { r.av ^= 1; }},
      {"aux", [](Row &r) { r.aux ^= 1; }},
      {"cd", [](Row &r) { r.cd ^= 1; }},
      {"spad", [](Row &r) { r.spad ^= 1; }},
      {"dma", [](Row &r) { r.dma ^= 1; }},
      {"sioR", [](Row &r) { r.sio[0] ^= 1; }},
      {"sioP", [](Row &r) { r.sio[1] ^= 1; }},
      {"sioM", [](Row &r) { r.sio[2] ^= 1; }},
      {"sioT", [](Row &r) { r.sio[3] ^= 1; }},
      // Left out: the title profile's digest, the core value, the SIO tail
      // and the pads.
      {"", [](Row &r) { r.core[NETPLAY_CORE_MOD] ^= 1; }},
      {"", [](Row &r) { r.core[NETPLAY_CORE_CORE] ^= 1; }},
      {"", [](Row &r) { r.sio[4] ^= 1; }},
      {"", [](Row &r) { r.pads[0].buttons ^= 1; }},
  };
  for (const PartCase &c : named) {
    SCOPED_TRACE(c.name);
    Row a, b;
    c.poke(b);
    char text[129] = "x";
    EXPECT_EQ(np_selfcheck::diff_parts(a, b, text, sizeof text), c.name[0] ? 1 : 0);
    EXPECT_STREQ(text, c.name);
  }
  Row a, b;
  b.core[NETPLAY_CORE_TIM] ^= 4;
  b.sio[3] ^= 4;
  b.core[NETPLAY_CORE_CPU] ^= 4;
  char text[129];
  EXPECT_EQ(np_selfcheck::diff_parts(a, b, text, sizeof text), 3);
  EXPECT_STREQ(text, "cpu,tim,sioT");
  // A short buffer keeps what fits and still counts every part.
  char small[6];
  EXPECT_EQ(np_selfcheck::diff_parts(a, b, small, sizeof small), 3);
  EXPECT_STREQ(small, "cpu,t");
}

// The resume-PC rule and its users: RAM size, latches and the sticky PC are
// put back after each test.
class ResumePc : public ::testing::Test {
 protected:
  void SetUp() override {
    ram_ = g_psx_ram_size;
    psx_irq_clear_resume_latches();
    np_rb::clear_sticky_bb_pc();
    psx_netplay_rb_bind(nullptr);
  }
  void TearDown() override {
    g_psx_ram_size = ram_;
    psx_irq_clear_resume_latches();
    np_rb::clear_sticky_bb_pc();
    g_sched_top_level_resume = 0;
  }
  uint32_t ram_ = 0;
};

TEST_F(ResumePc, RuleRefusesVectorsTheKernelAreaAndPcsPastRam) {
  for (const auto &c : kResumePcCases) {
    g_psx_ram_size = c.ram;
    EXPECT_EQ(rb_resume_pc_ok(c.pc), c.ok) << std::hex << "pc=0x" << c.pc << " ram=0x" << c.ram;
  }
}

TEST_F(ResumePc, StickyPcKeepsOnlyPassingPcsInTheirCanonicalForm) {
  g_psx_ram_size = 2u << 20;
  struct {
    uint32_t noted, sticky;
  } const cases[] = {
      {0x8006CD54u, 0x8006CDA0u},
      {0x8006CDA0u, 0x8006CDA0u},
      {0x800768C8u, 0x80076880u},
      {0x80076880u, 0x80076880u},
      {0x80012344u, 0x80012344u},
      // Refused PCs leave the last good one.
      {0x80000080u, 0x80012344u},
      {0x80200000u, 0x80012344u},
  };
  for (const auto &c : cases) {
    note_good_bb_pc(c.noted);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), c.sticky) << std::hex << "noted 0x" << c.noted;
  }
}

TEST_F(ResumePc, BeforeTheMatchRunsOnlyBiosRomCandidatesCountInTheirOrder) {
  g_psx_ram_size = 2u << 20;
  CPUState cpu{};
  struct {
    uint32_t latch, ra, hint, pc, want;
  } const cases[] = {
      // A RAM PC is skipped while the machine is still in the BIOS.
      {0x80010000u, 0x80020000u, 0xBFC00180u, 0xBFC01234u, 0xBFC01234u},
      {0x80010000u, 0xBFC00400u, 0xBFC00800u, 0xBFC01234u, 0xBFC00400u},
      {0xBFC00600u, 0xBFC00400u, 0xBFC00800u, 0xBFC01234u, 0xBFC00600u},
      {0x80010000u, 0x80020000u, 0x80030000u, 0x80040000u, 0u},
  };
  for (const auto &c : cases) {
    psx_irq_clear_resume_latches();
    if (c.latch) psx_irq_arm_compiled_resume_pc(c.latch);
    cpu.gpr[31] = c.ra;
    cpu.pc = c.pc;
    EXPECT_EQ(pick_snap_resume_pc(&cpu, c.hint), c.want) << std::hex << "latch 0x" << c.latch;
  }
  // Without a CPU record the hint is not a candidate either.
  psx_irq_clear_resume_latches();
  EXPECT_EQ(pick_snap_resume_pc(nullptr, 0xBFC00400u), 0u);
}

TEST_F(ResumePc, SchedulerRecoveryTriesReturnAddressStickyThenLatches) {
  g_psx_ram_size = 2u << 20;
  CPUState cpu{};
  uint32_t out = 0;
  // No top-level resume: nothing is tried.
  cpu.gpr[31] = 0x80010000u;
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &out), 0);
  EXPECT_EQ(out, 0u);

  struct {
    uint32_t ra, sticky, latch, want, sticky_after;
  } const cases[] = {
      {0x8006CD54u, 0x80012000u, 0x80030000u, 0x8006CD54u, 0x8006CDA0u},
      {0x80000080u, 0x80012000u, 0x80030000u, 0x80012000u, 0x80012000u},
      {0x00000800u, 0u, 0x80030000u, 0x80030000u, 0x80030000u},
  };
  for (const auto &c : cases) {
    np_rb::clear_sticky_bb_pc();
    if (c.sticky) note_good_bb_pc(c.sticky);
    psx_irq_clear_resume_latches();
    psx_irq_arm_compiled_resume_pc(c.latch);
    cpu.gpr[31] = c.ra;
    g_sched_top_level_resume = 1;
    out = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &out), 1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.want) << std::hex << "ra 0x" << c.ra;
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), c.sticky_after);
    EXPECT_NE(said.find("kelvantor: rb recover null-pc \xE2\x86\x92 0x"), std::string::npos) << said;
    EXPECT_EQ(g_sched_top_level_resume, 1);
  }

  // Nothing usable: the FAILED line, the top-level resume cleared.
  np_rb::clear_sticky_bb_pc();
  psx_irq_clear_resume_latches();
  cpu.gpr[31] = 0x80000080u;
  g_sched_top_level_resume = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_scheduler_resume_pc(&cpu), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kelvantor: rb recover null-pc FAILED ra=0x80000080 sticky=0x00000000\n");
  EXPECT_EQ(g_sched_top_level_resume, 0);

  // The scheduler's question after a returned top-level dispatch is the same
  // recovery.
  cpu.gpr[31] = 0x80010000u;
  g_sched_top_level_resume = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_scheduler_resume_pc(&cpu), 0x80010000u);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace kelvantor::test::netplay_selfcheck_test
