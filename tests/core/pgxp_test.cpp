// Precision tracking: shadows through CPU operations and GTE transfers,
// vertex answers, checkpoints, arming and the precise NCLIP signs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/gte_projection.h"
#include "core/interpreter.h"
#include "core/pgxp.h"
#include "gpu/gpu_diag.h"
#include "gpu/ws_config.h"
#include "mips_asm.h"
#include "support/saved_env.h"

namespace pgxp_test {
namespace {

using mips::andi;

constexpr int32_t px(double pixels) { return static_cast<int32_t>(pixels * 65536.0); }
constexpr uint32_t word(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// COP2 transfer and load/store words.
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return (0x12u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return mips::i_type(0x3A, base, rt, off); }
constexpr uint32_t srl(uint32_t rd, uint32_t rt, uint32_t sa) { return mips::r_type(0, rt, rd, sa, 0x02); }

constexpr uint32_t kA = 0x00010000u, kB = 0x00010040u;

struct Shadow {
  int current = 0;
  uint32_t value = 0, flags = 0;
  int32_t x = 0, y = 0, z = 0;
};

Shadow mem(uint32_t address) {
  Shadow s;
  EXPECT_EQ(pgxp_debug_shadow(0, address, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z), 1);
  return s;
}

Shadow gpr(uint32_t r) {
  Shadow s;
  pgxp_debug_shadow(1, r, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.z);
  return s;
}

// Writes a memory shadow directly.
void seed(uint32_t address, uint32_t value, int32_t x, int32_t y, uint16_t flags, int16_t z = 0) {
  PGXPValue* v = pgxp_ptr(address);
  ASSERT_NE(v, nullptr);
  *v = PGXPValue{};
  v->x = x;
  v->y = y;
  v->z = z;
  v->flags = flags;
  v->value = value;
  v->generation = pgxp_test_generation();
}

class PgxpTest : public ::testing::Test {
 protected:
  CPUState cpu{};
  void SetUp() override {
    pgxp_test_reset();
    ASSERT_EQ(pgxp_set_enabled(1), 1);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_test_reset();
    pgxp_set_enabled(0);
  }
  // A word loaded into register rt with its memory shadow.
  void load(uint32_t rt, uint32_t address, uint32_t value) {
    psx_pgxp_load(&cpu, mips::lw(rt, 0, 1), address, value);
    cpu.gpr[rt] = value;
  }
  void alu(uint32_t insn, uint32_t result, uint32_t first, uint32_t second) {
    psx_pgxp_alu(&cpu, insn, result, first, second);
  }
};

// ---- Values and CPU operations ----

TEST_F(PgxpTest, WordCopiesKeepTheShadowAndValidationKeepsUnchangedHalves) {
  const uint32_t w = word(10, 20);
  seed(kA, w, px(10.5), px(20.25), kPgxpX | kPgxpY | kPgxpDepth | kPgxpXOffGrid, 300);
  load(8, kA, w);
  psx_pgxp_store(&cpu, mips::sw(8, 0, 1), kB, w);
  const Shadow b = mem(kB);
  EXPECT_EQ(b.current, 1);
  EXPECT_EQ(b.x, px(10.5));
  EXPECT_EQ(b.y, px(20.25));
  EXPECT_EQ(b.z, 300);
  EXPECT_EQ(b.flags, uint32_t(kPgxpX | kPgxpY | kPgxpDepth | kPgxpXOffGrid));

  // Only the high half differs: x and its off-grid bit stay, y and the depth go.
  load(9, kA, word(10, 21));
  const Shadow r = gpr(9);
  EXPECT_EQ(r.flags, uint32_t(kPgxpX | kPgxpXOffGrid));
  EXPECT_EQ(r.x, px(10.5));
  EXPECT_EQ(r.value, word(10, 21));
}

TEST_F(PgxpTest, HalfwordLoadOfTheHighHalfMovesYIntoX) {
  const uint32_t w = word(10, 20);
  seed(kA, w, px(10.5), px(20.25), kPgxpX | kPgxpY);
  psx_pgxp_load(&cpu, mips::lhu(8, 2, 1), kA + 2, 20);
  const Shadow r = gpr(8);
  EXPECT_EQ(r.x, px(20.25));
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.flags, 0x03u);
}

struct AluCase {
  const char* name;
  bool cpu_mode;
  uint32_t insn;
  uint32_t first, second, result;
  uint32_t flags;  // expected flags of register 9
  int32_t x, y;
};

TEST_F(PgxpTest, AluOperationsCarryPrecisePositions) {
  // Register 8 holds (10, 20) with x 10.5 and y 20.25.
  const uint32_t w = word(10, 20);
  const AluCase cases[] = {
      {"ADDIU 5 in CPU mode", true, mips::addiu(9, 8, 5), w, 5, w + 5, 0x03, px(15.5), px(20.25)},
      {"ADDIU 5 without CPU mode", false, mips::addiu(9, 8, 5), w, 5, w + 5, 0x00, 0, 0},
      {"SRL 16 moves y to x", true, srl(9, 8, 16), w, 16, 20, 0x03, px(20.25), 0},
      {"SRL 15 has no precision", true, srl(9, 8, 15), w, 15, w >> 15, 0x00, 0, 0},
      {"ANDI 0xFFFF keeps x", false, andi(9, 8, 0xFFFF), w, 0xFFFF, 10, 0x03, px(10.5), 0},
      {"ADDU with r0 copies", false, mips::addu(9, 8, 0), w, 0, w, 0x03, px(10.5), px(20.25)},
      {"SLL 16 moves x to y", true, mips::sll(9, 8, 16), w, 16, w << 16, 0x03, 0, px(10.5)},
  };
  for (const AluCase& c : cases) {
    SCOPED_TRACE(c.name);
    pgxp_set_cpu_mode(c.cpu_mode);
    seed(kA, w, px(10.5), px(20.25), kPgxpX | kPgxpY);
    load(8, kA, w);
    alu(c.insn, c.result, c.first, c.second);
    const Shadow r = gpr(9);
    EXPECT_EQ(r.current, 1);
    EXPECT_EQ(r.value, c.result);
    EXPECT_EQ(r.flags, c.flags);
    if (c.flags & kPgxpX) EXPECT_EQ(r.x, c.x);
    if (c.flags & kPgxpY) EXPECT_EQ(r.y, c.y);
  }
}

TEST_F(PgxpTest, SplitAndRepackedHalvesStayPrecise) {
  // LHU of both halves, SLL 16 of y, ORI-free OR repack: the word comes back.
  pgxp_set_cpu_mode(1);
  const uint32_t w = word(10, 20);
  seed(kA, w, px(10.5), px(20.25), kPgxpX | kPgxpY);
  psx_pgxp_load(&cpu, mips::lhu(8, 0, 1), kA, 10);
  psx_pgxp_load(&cpu, mips::lhu(9, 2, 1), kA + 2, 20);
  alu(mips::sll(10, 9, 16), 20u << 16, 20, 16);
  alu(mips::r_type(8, 10, 11, 0, 0x25), w, 10, 20u << 16);  // OR r11, r8, r10
  const Shadow r = gpr(11);
  EXPECT_EQ(r.flags & 3u, 3u);
  EXPECT_EQ(r.x, px(10.5));
  EXPECT_EQ(r.y, px(20.25));
}

TEST_F(PgxpTest, DivideByZeroLeavesNoScalarAndAKnownScalarDivides) {
  pgxp_set_cpu_mode(1);
  seed(kA, 10, px(10.5), 0, kPgxpX | kPgxpY);
  load(8, kA, 10);
  // DIV 10 / 0: LO gets no scalar; a store of MFLO has no precision.
  psx_pgxp_muldiv(&cpu, mips::div(8, 9), 10, 0xFFFFFFFFu, 10, 0);
  alu(mips::mflo(12), 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
  psx_pgxp_store(&cpu, mips::sw(12, 0, 1), kB, 0xFFFFFFFFu);
  EXPECT_EQ(mem(kB).flags, 0u);
  // DIV 10 / 2: LO's scalar is 5.25, stored as a precise x.
  psx_pgxp_muldiv(&cpu, mips::div(8, 9), 0, 5, 10, 2);
  alu(mips::mflo(12), 5, 5, 0);
  psx_pgxp_store(&cpu, mips::sw(12, 0, 1), kB, 5);
  const Shadow b = mem(kB);
  EXPECT_EQ(b.flags, 0x03u);
  EXPECT_EQ(b.x, px(5.25));
  // MULT 10.5 × 3: a scalar of 31.5 for the native 30 is stored off-grid.
  psx_pgxp_muldiv(&cpu, mips::mult(8, 9), 0, 30, 10, 3);
  alu(mips::mflo(12), 30, 30, 0);
  psx_pgxp_store(&cpu, mips::sw(12, 0, 1), kB, 30);
  EXPECT_EQ(mem(kB).flags, 0x13u);
  EXPECT_EQ(mem(kB).x, px(31.5));
}

TEST_F(PgxpTest, InactiveTrackingTouchesNothing) {
  seed(kA, 7, px(7.5), 0, kPgxpX | kPgxpY);
  pgxp_suppress_begin();
  load(8, kA, 7);
  psx_pgxp_store(&cpu, mips::sw(8, 0, 1), kB, 7);
  EXPECT_EQ(mem(kB).current, 0);
  EXPECT_EQ(gpr(8).current, 0);
  pgxp_suppress_end();
}

// ---- GTE transfers and commands ----

TEST_F(PgxpTest, MovingSxypFromARegisterThenStoringSxy2KeepsThePosition) {
  const uint32_t w = word(100, 50);
  seed(kA, w, px(100.5), px(50.75), kPgxpX | kPgxpY | kPgxpDepth, 400);
  load(8, kA, w);
  gte_write_data(&cpu, 15, w);
  psx_pgxp_cop2(&cpu, mtc2(8, 15), w, 0);
  psx_pgxp_cop2(&cpu, swc2(14, 0, 1), w, kB);
  const Shadow b = mem(kB);
  EXPECT_EQ(b.current, 1);
  EXPECT_EQ(b.x, px(100.5));
  EXPECT_EQ(b.y, px(50.75));
  EXPECT_EQ(b.z, 400);
}

// MVMVA with IR1 = 10 carrying 10.5, identity row 1; MAC1's scalar is then
// read back through MFC2 and a word store.
class PgxpMvmvaTest : public PgxpTest {
 protected:
  void SetUp() override {
    PgxpTest::SetUp();
    pgxp_set_cpu_mode(1);
    seed(kA, 10, px(10.5), 0, kPgxpX | kPgxpY);
    load(8, kA, 10);
    alu(mips::addiu(9, 8, 0), 10, 10, 0);  // a scalar record of 10.5 in r9
    psx_pgxp_cop2(&cpu, mtc2(9, 9), 10, 0);  // IR1
  }
  GteMvmvaRecord record(uint32_t mx, uint32_t cv) {
    GteMvmvaRecord r{};
    r.mx = mx;
    r.v = 3;
    r.cv = cv;
    r.shift = 12;
    r.matrix[0] = 0x1000;
    r.vector[0] = 10;
    r.mac[0] = 10;
    r.ir[0] = 10;
    return r;
  }
  // Flags of the word stored from MAC1 (0x03 with x = 10.5 when its scalar
  // was kept, 0 without one).
  uint32_t stored_mac1_flags() {
    psx_pgxp_cop2(&cpu, mfc2(12, 25), 10, 0);
    psx_pgxp_store(&cpu, mips::sw(12, 0, 1), kB, 10);
    return mem(kB).flags;
  }
};

TEST_F(PgxpMvmvaTest, PreciseInputsGiveMacScalars) {
  const GteMvmvaRecord r = record(0, 3);
  pgxp_gte_mvmva(&r);
  EXPECT_EQ(stored_mac1_flags(), 0x03u);
  EXPECT_EQ(mem(kB).x, px(10.5));
}

TEST_F(PgxpMvmvaTest, SubstituteMatrixOrFarColourLeavesNoScalars) {
  for (const auto& [mx, cv] : {std::pair<uint32_t, uint32_t>{3, 3}, {0, 2}}) {
    SCOPED_TRACE(mx * 10 + cv);
    const GteMvmvaRecord r = record(mx, cv);
    pgxp_gte_mvmva(&r);
    EXPECT_EQ(stored_mac1_flags(), 0u);
  }
}

TEST_F(PgxpMvmvaTest, Avsz3KeepsTheScalarsAndDpcsDropsThem) {
  const GteMvmvaRecord r = record(0, 3);
  pgxp_gte_mvmva(&r);
  pgxp_gte_op_end(0x2D);
  EXPECT_EQ(stored_mac1_flags(), 0x03u);
  pgxp_gte_op_end(0x10);
  EXPECT_EQ(stored_mac1_flags(), 0u);
}

// ---- Vertex answers ----

TEST_F(PgxpTest, VertexThreeAndAHalfPixelsOffIsRefusedByBandOrTolerance) {
  const uint32_t w = word(100, 50);
  seed(kA, w, px(103.5), px(50), kPgxpX | kPgxpY | kPgxpDepth, 500);
  int32_t x = 0, y = 0;
  uint16_t depth = 99;
  uint64_t stats[kPgxpStatCount];
  // Preservation off: the integer parts differ, the band test refuses and
  // the depth is dropped.
  EXPECT_EQ(pgxp_get_precise_vertex(kA, w, 100, 50, &x, &y, &depth), 0);
  EXPECT_EQ(x, 100 * 65536);
  EXPECT_EQ(depth, 0);
  pgxp_get_stats(stats);
  EXPECT_EQ(stats[kPgxpStatBandRejected], 1u);
  // Preservation on: inside the band, beyond the 0.5 tolerance; the depth stays.
  pgxp_set_preserve_projection(1);
  EXPECT_EQ(pgxp_get_precise_vertex(kA, w, 100, 50, &x, &y, &depth), 0);
  EXPECT_EQ(x, 100 * 65536);
  EXPECT_EQ(depth, 500);
  pgxp_get_stats(stats);
  EXPECT_EQ(stats[kPgxpStatToleranceRejected], 1u);
  EXPECT_EQ(stats[kPgxpStatToleranceWithDepth], 1u);
  // A quarter pixel off is accepted with its depth.
  seed(kA, w, px(100.25), px(50), kPgxpX | kPgxpY | kPgxpDepth, 500);
  EXPECT_EQ(pgxp_get_precise_vertex(kA, w, 100, 50, &x, &y, &depth), 2);
  EXPECT_EQ(x, px(100.25));
  EXPECT_EQ(depth, 500);
}

TEST_F(PgxpTest, UnmappedAddressesAndBadRegistersAnswerNoShadow) {
  int current = 0;
  EXPECT_EQ(pgxp_debug_shadow(0, 0x1F801800u, &current, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_debug_shadow(1, 33, &current, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pgxp_debug_shadow(1, 34, &current, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_debug_shadow(2, 32, &current, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(pgxp_ptr(0xFFFE0130u), nullptr);
  PGXPWordShadow s{};
  EXPECT_EQ(pgxp_capture_word_shadow(kA + 1, 0, &s), 0);
  EXPECT_EQ(pgxp_capture_word_shadow(kA, 0, &s), 1);
  EXPECT_EQ(s.captured, 0u);
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 0, &s), 0);  // outside a checkpoint
}

// ---- Checkpoints, suppression, speculative runs ----

TEST_F(PgxpTest, CheckpointLogsOnceAndRollsBack) {
  seed(kA, 1, px(1.5), 0, kPgxpX | kPgxpY);
  gte_precision_checkpoint_begin();
  PGXPValue* b = pgxp_ptr_w(kB);
  *b = PGXPValue{};
  b->value = 2;
  b->generation = pgxp_test_generation();
  pgxp_ptr_w(kA)->x = px(1.75);
  pgxp_ptr_w(kA)->x = px(1.875);
  pgxp_invalidate_all();  // a new generation inside the pass
  EXPECT_EQ(mem(kA).current, 0);
  gte_precision_checkpoint_rollback();
  const Shadow a = mem(kA);
  EXPECT_EQ(a.current, 1);
  EXPECT_EQ(a.x, px(1.5));
  EXPECT_EQ(mem(kB).current, 0);  // back to its contents from before the pass
}

TEST_F(PgxpTest, LossyCheckpointInvalidatesOnRollback) {
  seed(kA, 1, px(1.5), 0, kPgxpX | kPgxpY);
  gte_precision_checkpoint_begin();
  pgxp_test_fail_allocations(4);  // the log cannot grow
  pgxp_ptr_w(kA)->x = px(9.0);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(mem(kA).current, 0);
}

TEST_F(PgxpTest, RestoreRefusesForeignCapturesAndAppliesMatchingOnes) {
  seed(kA, 5, px(5.5), 0, kPgxpX | kPgxpY);
  gte_precision_checkpoint_begin();
  PGXPWordShadow s{};
  ASSERT_EQ(pgxp_capture_word_shadow(kA, 5, &s), 1);
  ASSERT_EQ(s.captured, 1u);
  PGXPWordShadow bad = s;
  bad.generation ^= 1;
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 5, &bad), 0);
  EXPECT_EQ(pgxp_restore_word_shadow(kB, 5, &s), 0);  // another address
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 6, &s), 0);  // another value
  pgxp_ptr_w(kA)->generation = 0;
  EXPECT_EQ(pgxp_restore_word_shadow(kA, 5, &s), 1);
  EXPECT_EQ(mem(kA).x, px(5.5));
  EXPECT_EQ(pgxp_restore_relocated_word_shadow(kB, 5, &s), 1);
  EXPECT_EQ(mem(kB).x, px(5.5));
  gte_precision_checkpoint_rollback();
}

TEST_F(PgxpTest, UnbalancedEndsNeverGoBelowZero) {
  EXPECT_EQ(pgxp_suppress_end(), 0);
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  EXPECT_EQ(pgxp_checkpoint_rollback(), 0);
  EXPECT_EQ(gte_precision_checkpoint_rollback(), 0);
  const uint32_t gen = pgxp_test_generation();
  gte_precision_speculative_end();  // without a begin
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_test_active(), 1);
  PgxpProjectiveScope scope{};
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 1);
}

TEST_F(PgxpTest, SuppressionDefersInvalidationUntilTheOutermostEnd) {
  const uint32_t gen = pgxp_test_generation();
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  pgxp_set_projection_tracking(1);
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_suppress_end(), 1);  // one level left
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_suppress_end(), 1);  // active again
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

TEST_F(PgxpTest, SpeculativeRunDefersTheTimelineInvalidation) {
  const uint32_t geom = Kelvantor::GTE::gte_geometry_generation();
  gte_precision_speculative_begin();
  EXPECT_EQ(pgxp_test_active(), 0);
  EXPECT_EQ(gte_precision_load_word(kA, 0, nullptr, nullptr, nullptr), 0);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(Kelvantor::GTE::gte_geometry_generation(), geom);
  gte_precision_speculative_end();
  EXPECT_EQ(Kelvantor::GTE::gte_geometry_generation(), geom + 1);
  EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(PgxpTest, ProjectiveScopeRestoresTrackingAndCpuMode) {
  pgxp_set_enabled(0);
  PgxpProjectiveScope scope{};
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  pgxp_set_enabled(1);
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 1);
}

TEST(PgxpAllocation, AFailedShadowTableLeavesTrackingOff) {
  pgxp_test_reset();
  pgxp_set_enabled(0);
  // The table exists already when another test ran first; the refusal then
  // cannot be seen, and the switch simply works.
  pgxp_test_fail_allocations(1);
  const int on = pgxp_set_enabled(1);
  if (pgxp_ptr(kA) == nullptr) {
    EXPECT_EQ(on, 0);
    EXPECT_EQ(pgxp_enabled(), 0);
  } else {
    EXPECT_EQ(on, 1);
  }
  pgxp_test_reset();
  pgxp_set_enabled(0);
}

// ---- Arming ----

struct ArmCase {
  const char* name;
  const char* env_geom;  // null: unset
  const char* env_cull;
  int configured, chosen, mod_only, netplay, request, request_cull;
  int geom, cull;
};

TEST_F(PgxpTest, ArmingDecisionTable) {
  kelvantor::test::SavedEnv e1("PSX_GEOMETRY_CORRECTION"), e2("PSX_PERSPECTIVE_TEXTURING"),
      e3("PSX_PGXP_CPU_MODE"), e4("PSX_PGXP_CULLING");
  const ArmCase cases[] = {
      {"environment 0 wins over the player", "0", "1", 1, 1, 0, 0, 0, 0, 0, 0},
      {"environment culling outside netplay", "1", "1", 0, 0, 0, 0, 0, 0, 1, 1},
      {"no culling in netplay", "1", "1", 0, 0, 0, 1, 0, 0, 1, 0},
      {"mod only without request stays off", nullptr, nullptr, 1, 0, 1, 0, 0, 0, 0, 0},
      {"mod only with the player's choice", nullptr, nullptr, 1, 1, 1, 0, 0, 0, 1, 0},
      {"mod request arms it with culling", nullptr, nullptr, 0, 0, 1, 0, 1, 1, 1, 1},
      {"configured and not mod only", nullptr, nullptr, 1, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const ArmCase& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("PSX_PERSPECTIVE_TEXTURING");
    unsetenv("PSX_PGXP_CPU_MODE");
    if (c.env_geom)
      setenv("PSX_GEOMETRY_CORRECTION", c.env_geom, 1);
    else
      unsetenv("PSX_GEOMETRY_CORRECTION");
    if (c.env_cull)
      setenv("PSX_PGXP_CULLING", c.env_cull, 1);
    else
      unsetenv("PSX_PGXP_CULLING");
    pgxp_mod_request(c.request, 0, c.request_cull);
    PgxpArmSettings in{};
    in.geometry_correction = c.configured;
    in.geometry_chosen = c.chosen;
    in.mod_only = c.mod_only;
    in.netplay = c.netplay;
    PgxpArmReport report{};
    const PgxpArmResult out = psx_pgxp_session_arm(&in, &report);
    EXPECT_EQ(out.geometry_correction, c.geom);
    EXPECT_EQ(out.culling, c.cull);
    EXPECT_EQ(gte_geometry_correction_enabled(), c.geom);
    EXPECT_EQ(pgxp_culling(), c.cull);
    EXPECT_EQ(report.env_geometry_correction, c.env_geom ? (c.env_geom[0] == '0' ? 0 : 1) : -1);
    EXPECT_EQ(report.mod_request, c.request);
    int cpu = 0, cull = 0;
    EXPECT_EQ(pgxp_mod_requested(&cpu, &cull), 0);  // consumed
  }
}

// ---- NCLIP ----

class NclipTest : public PgxpTest {
 protected:
  int32_t saved_cfg = 0, saved_margin = 0;
  void SetUp() override {
    PgxpTest::SetUp();
    saved_cfg = ws_precise_nclip_cfg;
    saved_margin = ws_margin_override;
    ws_precise_nclip_cfg = 1;
    ws_margin_override = 16;
    gte_nclip_exact_set_enabled(1);
    gte_nclip_stats_reset();
    gte_write_ctrl(&cpu, 26, 100);  // H
    for (int r = 17; r <= 19; ++r) gte_write_data(&cpu, r, 200);
  }
  void TearDown() override {
    ws_precise_nclip_cfg = saved_cfg;
    ws_margin_override = saved_margin;
    PgxpTest::TearDown();
  }
  // Native words, then precise 16.16 positions; returns MAC0.
  int32_t nclip(const uint32_t words[3], const int32_t xs[3], const int32_t ys[3]) {
    for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + i, words[i]);
    for (int i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, words[i], xs[i], ys[i], 200, 1);
    gte_execute(&cpu, 0x4A000006u);
    return static_cast<int32_t>(gte_read_data(&cpu, 24));
  }
};

TEST_F(NclipTest, CollinearNativesTakeThePreciseTurnForAZeroResult) {
  const uint32_t words[3] = {word(0, 0), word(10, 0), word(20, 0)};
  const int32_t xs[3] = {0, px(10), px(20)};
  const int32_t ccw[3] = {0, 0, px(0.5)};
  EXPECT_EQ(nclip(words, xs, ccw), 0);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80010000u), 1);
  const int32_t cw[3] = {0, px(0.5), 0};
  EXPECT_EQ(nclip(words, xs, cw), 0);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80010000u), 0);
  // A register write in between makes the record unsafe.
  EXPECT_EQ(nclip(words, xs, ccw), 0);
  gte_write_data(&cpu, 8, 0);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x80010000u), 0);
}

TEST_F(NclipTest, SaturatedVertexAnswersTheWideSignUntilTheNextGeneration) {
  const uint32_t words[3] = {word(1023, 0), word(0, 10), word(0, 0)};
  const int32_t xs[3] = {px(1500), 0, 0};
  const int32_t ys[3] = {0, px(10), 0};
  const int32_t r = nclip(words, xs, ys);
  int32_t sign = 0;
  ASSERT_EQ(gte_nclip_native_wide_sign(r, &sign), 1);
  EXPECT_EQ(sign, 1);  // 1500 × 10 > 0
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_nclip_native_wide_sign(r, &sign), 0);
}

TEST_F(NclipTest, PreciseCullingReplacesADisagreeingSign) {
  gte_geometry_correction_set(1);
  pgxp_set_culling(1);
  pgxp_set_tolerance(-1.0f);
  const uint32_t words[3] = {word(0, 0), word(500, 1), word(497, 1)};
  const int32_t xs[3] = {0, px(500), px(497)};
  const int32_t ys[3] = {0, 65536 + 34153, 65536};
  EXPECT_EQ(nclip(words, xs, ys), -256);
  uint64_t stats[kPgxpStatCount];
  pgxp_get_stats(stats);
  EXPECT_EQ(stats[kPgxpStatNclipCulled], 1u);
  // Without culling the disagreement is only counted.
  pgxp_set_culling(0);
  EXPECT_EQ(nclip(words, xs, ys), 3);
  pgxp_get_stats(stats);
  EXPECT_EQ(stats[kPgxpStatNclipDisagree], 2u);
}

TEST_F(NclipTest, AFullFunctionTableCountsADrop) {
  const uint32_t words[3] = {word(0, 0), word(10, 0), word(0, 10)};
  const int32_t xs[3] = {0, px(10), 0};
  const int32_t ys[3] = {0, 0, px(10)};
  for (uint32_t key = 1; key <= 300; ++key) {
    g_debug_last_store_pc = 0x80000000u + key * 4;
    nclip(words, xs, ys);
  }
  g_debug_last_store_pc = 0;
  GteNclipStat table[256];
  EXPECT_EQ(gte_nclip_func_stats(table, 256), 256);
  EXPECT_EQ(gte_nclip_stats_dropped(0), 300u - 256u);
}

}  // namespace

}  // namespace pgxp_test
