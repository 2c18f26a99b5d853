// VSync-query shortcut: the routine's exact layout assembled at F, run once by
// the interpreter and once natively as compiled code calls it; fallbacks,
// the call-site lists and the statistics text.
#include <array>
#include <functional>
#include <cstring>
#include <string>

#include "core/icache.h"
#include "core/vsync_query.h"
#include "interp_fixture.h"

namespace vsync_query_test {
namespace {

using namespace core_test;
using namespace mips;

constexpr uint32_t F = 0x80100000u;
constexpr uint32_t kCounter = 0x80091000u, kGpuStatPtr = 0x80091004u, kTimer1Ptr = 0x80091008u,
                   kTimer1Cache = 0x8009100Cu;
constexpr uint32_t kReturn = 0x80104000u;
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31;

constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x23); }

class VsyncQuery : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    psx_vsync_query_hle_reset_for_tests();
    // The routine: the R4 = -1 path, and an R4 >= 0 path that the shortcut
    // never takes.
    kelvantor::test::place_guest_code(
        F, {lui(V0, 0x8009), lw(V0, 0x1004, V0), lui(V1, 0x8009), lw(V1, 0x1008, V1), addiu(SP, SP, -32),
            sw(RA, 24, SP), sw(S1, 20, SP), sw(S0, 16, SP), lw(S0, 0, V0), lw(V0, 0, V1), lui(V1, 0x8009),
            lw(V1, 0x100C, V1), nop(), subu(V0, V0, V1), bgez(A0, 5), andi(S1, V0, 0xFFFF), lui(V0, 0x8009),
            lw(V0, 0x1000, V0), j(F + 0x130), nop(), j(F + 0x130), nop()});
    kelvantor::test::place_guest_code(F + 0x130, {lw(RA, 24, SP), lw(S1, 20, SP), lw(S0, 16, SP), addiu(SP, SP, 32),
                                                  jr(RA), nop()});
    kelvantor::test::place_guest_code(kReturn, {beq(0, 0, -1), nop()});
    psx_host_write_word(kCounter, 1234);
    psx_host_write_word(kGpuStatPtr, 0x1F801814u);
    psx_host_write_word(kTimer1Ptr, 0x1F801110u);
    psx_host_write_word(kTimer1Cache, 0x5A5Au);
    cpu.gpr[A0] = 0xFFFFFFFFu;
    cpu.gpr[SP] = kSp;
    cpu.gpr[RA] = kReturn;
    cpu.gpr[S0] = 0x11110000u;
    cpu.gpr[S1] = 0x22220000u;
    cpu.gpr[V0] = 77;
    cpu.gpr[V1] = 88;
    cpu.gpr[5] = 0x55u;
    for (uint32_t a = kSp - 32; a < kSp; a += 4) psx_host_write_word(a, 0xCCCCCCCCu);
    psx_vsync_query_hle_configure(F, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  }

  struct Outcome {
    uint32_t gpr[32];
    uint32_t stack[8];
    uint64_t cycles;
    std::array<uint32_t, 1024> icache;
    uint32_t pc;
  };

  Outcome finish(uint64_t start) {
    Outcome o{};
    std::memcpy(o.gpr, cpu.gpr, sizeof o.gpr);
    for (int i = 0; i < 8; ++i) o.stack[i] = psx_read_word_raw(kSp - 32 + 4 * uint32_t(i));
    o.cycles = psx_get_cycle_count() - start;
    std::memcpy(o.icache.data(), g_psx_icache_tv, sizeof g_psx_icache_tv);
    o.pc = cpu.pc;
    return o;
  }
};

TEST_F(VsyncQuery, NativeAnswerMatchesTheInterpretedRoutine) {
  for (int icache : {1, 0}) {
    SCOPED_TRACE(icache ? "cache on" : "cache off");
    g_psx_icache_active = icache;
    const CPUState start = cpu;
    psx_icache_reset();
    uint64_t t0 = psx_get_cycle_count();
    cpu.pc = F;
    for (int i = 0; i < 200 && cpu.pc != kReturn; ++i) step();
    ASSERT_EQ(cpu.pc, kReturn);
    const Outcome interpreted = finish(t0);

    cpu = start;
    for (uint32_t a = kSp - 32; a < kSp; a += 4) psx_host_write_word(a, 0xCCCCCCCCu);
    psx_icache_reset();
    t0 = psx_get_cycle_count();
    ASSERT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
    const Outcome native = finish(t0);

    EXPECT_EQ(native.pc, kReturn);
    EXPECT_EQ(native.gpr[V0], 1234u);
    EXPECT_EQ(native.gpr[V1], 0x5A5Au);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(native.gpr[r], interpreted.gpr[r]) << "r" << r;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(native.stack[i], interpreted.stack[i]) << i;
    EXPECT_EQ(native.stack[6], kReturn);
    EXPECT_EQ(native.stack[5], 0x22220000u);
    EXPECT_EQ(native.stack[4], 0x11110000u);
    EXPECT_EQ(native.cycles, interpreted.cycles);
    EXPECT_TRUE(native.icache == interpreted.icache);
    cpu = start;
  }
}

TEST_F(VsyncQuery, FallbacksRunTheGuestRoutine) {
  struct Row {
    const char *what;
    std::function<void(CPUState &)> arrange;
    uint32_t pc;
    const char *counter;
  };
  const Row rows[] = {
      {"another pc", [](CPUState &) {}, F + 4, "\"calls\":0,"},
      {"r4 not -1", [](CPUState &c) { c.gpr[A0] = 0; }, F, "\"fallback_mode\":1,"},
      {"disabled", [](CPUState &) { psx_vsync_query_hle_set_enabled(0); }, F, "\"fallback_mode\":1,"},
      {"precise slice", [](CPUState &) { g_precise_mode = 1; }, F, "\"fallback_diagnostic\":1,"},
      {"status pointer", [](CPUState &) { psx_host_write_word(kGpuStatPtr, 0x1F801810u); }, F,
       "\"fallback_layout\":1,"},
      {"counter-1 pointer", [](CPUState &) { psx_host_write_word(kTimer1Ptr, 0x1F801100u); }, F,
       "\"fallback_layout\":1,"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    SetUp();
    r.arrange(cpu);
    const CPUState before = cpu;
    const uint64_t t0 = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_try(&cpu, r.pc), 0);
    g_precise_mode = 0;
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
    EXPECT_EQ(psx_get_cycle_count(), t0);
    char text[1024];
    psx_vsync_query_hle_stats_json(text, sizeof text);
    EXPECT_NE(std::string(text).find(r.counter), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("\"handled\":0,"), std::string::npos) << text;
  }
  // Without a configured routine nothing is answered.
  psx_vsync_query_hle_configure(0, kCounter, kGpuStatPtr, kTimer1Ptr, kTimer1Cache);
  EXPECT_EQ(psx_vsync_query_hle_try(&cpu, 0), 0);
}

TEST_F(VsyncQuery, SiteListsStatsTextAndNoJumpWithoutADiscLoad) {
  psx_vsync_query_hle_add_event_horizon_site(kReturn);
  psx_vsync_query_hle_add_event_horizon_site(kReturn);  // duplicate
  psx_vsync_query_hle_add_event_horizon_site(0);        // never a site
  for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80200000u + 8 * i);
  psx_vsync_query_hle_set_horizon_any(5);
  psx_vsync_query_hle_set_extra_horizon_enabled(0);
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(psx_vsync_query_hle_try(&cpu, F), 1);
  EXPECT_LT(psx_get_cycle_count() - t0, 200u) << "no disc load: no horizon jump";
  uint64_t hits = 9, cycles = 9;
  psx_vsync_query_hle_horizon_totals(&hits, &cycles);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(cycles, 0u);
  psx_vsync_query_hle_horizon_totals(nullptr, nullptr);
  char text[1024];
  const int n = psx_vsync_query_hle_stats_json(text, sizeof text);
  EXPECT_EQ(std::string(text),
            "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,\"horizon_any\":1,\"calls\":1,"
            "\"handled\":1,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,\"horizon_sites\":1,"
            "\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":48,\"extra_horizon_hits\":0,"
            "\"extra_horizon_cycles\":0");
  EXPECT_EQ(n, int(std::strlen(text)));
  char small[8];
  EXPECT_EQ(psx_vsync_query_hle_stats_json(small, sizeof small), n);
  EXPECT_EQ(std::strlen(small), 7u);
}

}  // namespace

}  // namespace vsync_query_test
