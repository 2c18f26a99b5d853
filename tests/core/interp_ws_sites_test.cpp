// The interpreter's widescreen sites: a guest program holds one small
// function per site kind; the host configures the sites at those functions'
// addresses and runs the program with the margin at 0 (every result vanilla)
// and at 10 (every site widened, every other PC vanilla).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interp_ws.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core_fixture.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_interp.h"
#include "interp_fixture.h"
#include "mips_asm.h"
#include "support/guest_runner.h"
#include "support/guest_symbols.h"
#include "support/mailbox.h"

using namespace mips;

namespace core_test {
namespace {

constexpr uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x0A, rs, rt, imm); }

using kelvantor::test::GuestRunMode;

// One guest function, its arguments are in the program; expected results
// with the margin at 0 and at 10 (16:9 stretch).
struct Row {
  const char *name;
  uint32_t vanilla, widened;
};

class InterpWsSites : public CoreTest, public ::testing::WithParamInterface<GuestRunMode> {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    interp_reset_for_tests();
    dirty_ram_dispatch_reset_for_tests();
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
    syms_ = kelvantor::test::guest_elf_symbols(KELVANTOR_BINARY_DIR "/guest/ws_cull_sites.elf");
  }
  void TearDown() override {
    gpu_ws_clear_cull_sites();
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    CoreTest::TearDown();
  }
  uint32_t at(const char *name, uint32_t offset = 0) {
    EXPECT_TRUE(syms_.count(name)) << name;
    return syms_[name] + offset;
  }
  void configure_sites() {
    const uint32_t slti[] = {at("ws_slti_site"), at("ws_slti_depth")};  // the depth row comes first
    const uint32_t bias[] = {at("ws_addiu_bias")};
    const uint32_t range[] = {at("ws_sltiu_range")};
    gpu_ws_set_explicit_cull_sites(bias, 1, slti, 2, range, 1);
    const uint32_t screen_x[] = {at("ws_sltiu_screen_x"), at("ws_sltu_band"), at("ws_lui_screen_x"),
                                 at("ws_slti_zero_screen_x")};
    gpu_ws_set_cull_screen_x_sites(screen_x, 4);
    const uint32_t lower[] = {at("ws_addiu_bias_lower")};
    gpu_ws_set_bias_lower_cull_sites(lower, 1);
    const uint32_t slti_lower[] = {at("ws_slti_lower")};
    gpu_ws_set_slti_lower_cull_sites(slti_lower, 1);
    const uint32_t negsub[] = {at("ws_subu_negsub"), at("ws_subu_negsub_rs")};
    gpu_ws_set_negsub_cull_sites(negsub, 2);
    const uint32_t vx[] = {at("ws_sltiu_vxrange")};
    gpu_ws_set_vxrange_cull_sites(vx, 1);
    const uint32_t depth[] = {at("ws_slti_depth")};
    gpu_ws_set_depth_cull_sites(depth, 1);
    const uint32_t plane[] = {at("ws_lw_plane_nx")};
    gpu_ws_set_plane_nx_sites(plane, 1);
    const uint32_t xclip[] = {at("ws_lw_xclip")};
    gpu_ws_set_xclip_load_sites(xclip, 1);
    const uint32_t bltz[] = {at("ws_bltz_site", 4)}, bgez[] = {at("ws_bgez_site", 4)};
    const uint32_t keep[] = {at("ws_beq_keep", 4), at("ws_blez_keep", 4)};
    gpu_ws_set_branch_cull_sites(bltz, 1, bgez, 1, keep, 2);
    const uint32_t edges[] = {at("ws_lh_clip_edge"), at("ws_lhu_clip_edge")};
    gpu_ws_set_clip_edge_x_load_sites(edges, 2, 320);
    const uint32_t mr_pcs[] = {at("ws_bne_masked", 4), at("ws_bne_masked_stale", 4)};
    const uint32_t mr_insns[] = {bne(4, 0, 2), bne(4, 0, 3)};  // the second no longer matches the code
    const uint32_t mr_masks[] = {4, 4};
    gpu_ws_set_masked_reject_sites(mr_pcs, mr_insns, mr_masks, 2);
    const uint32_t px_pcs[] = {at("ws_sltu_packed")}, px_insns[] = {r_type(4, 5, 2, 0, 0x2B)};
    gpu_ws_set_packed_x_sites(px_pcs, px_insns, 1);
    const uint32_t keep_pcs[] = {at("ws_slt_keep")}, keep_insns[] = {r_type(4, 5, 2, 0, 0x2A)}, keep_res[] = {0};
    gpu_ws_set_cull_keep_sites(keep_pcs, keep_insns, keep_res, 1);
    const uint32_t sc_pcs[] = {at("ws_slt_scale")}, sc_insns[] = {r_type(4, 5, 2, 0, 0x2A)}, sc_rt[] = {1};
    const int32_t sc_half[] = {160};
    gpu_ws_set_cull_scale_sites(sc_pcs, sc_insns, sc_rt, sc_half, 1);
    const uint32_t an_pcs[] = {at("ws_addiu_angle")}, an_insns[] = {addiu(2, 0, 512)};
    gpu_ws_set_angle_sites(an_pcs, an_insns, 1);
    const uint32_t sb_pcs[] = {at("ws_addiu_signed"), at("ws_ori_signed"), at("ws_lui_signed")};
    const uint32_t sb_insns[] = {addiu(2, 0, -320), ori(2, 0, 320), i_type(0x0F, 0, 2, 0x0140)};
    gpu_ws_set_signed_x_bound_sites(sb_pcs, sb_insns, 3);
    const uint32_t f = at("ws_sxy_fold");
    const uint32_t sxy_counts[] = {3};
    const uint32_t sxy_pcs[] = {f, f + 4, f + 8, 0};
    const uint32_t sxy_insns[] = {r_type(4, 5, 8, 0, 0x24), r_type(8, 6, 8, 0, 0x24), r_type(8, 7, 2, 0, 0x24), 0};
    const uint32_t sxy_regs[] = {5, 6, 7, 0};
    const uint32_t consumer[] = {f + 12}, consumer_insn[] = {i_type(0x0C, 2, 2, 0x8000)};
    gpu_ws_set_sxy_cull_sites(sxy_counts, sxy_pcs, sxy_insns, sxy_regs, consumer, consumer_insn, 1);
    const uint32_t bd[] = {at("ws_sh_backdrop")};
    psx_ws_set_backdrop_sites(bd, 1);
    gpu_ws_set_auto_hooks(1, 0);
  }
  std::vector<uint32_t> run() {
    std::string error;
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path("ws_cull_sites"), &error))
        << error;
    const auto r = kelvantor::test::run_guest(cpu, 5'000'000, GetParam());
    EXPECT_TRUE(r.parked) << r.error;
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    return box ? box->results : std::vector<uint32_t>{};
  }
  std::map<std::string, uint32_t> syms_;
};

TEST_P(InterpWsSites, EverySiteWidenedWithAMarginAndVanillaWithout) {
  configure_sites();
  gpu_ws_configure(16, 9, 0, 0, 1);  // 16:9 stretch: x ratio 3:4
  gpu_ws_set_full_2d(1);             // the frame is not presented at 4:3
  gpu_ws_set_margin_override(10);
  const int32_t m320 = psx_ws_x_margin_320();
  const uint32_t angle = psx_ws_widen_angle_q12(512, m320);
  const uint32_t player = static_cast<uint32_t>(psx_ws_player_x_bound(0x01400000));
  ASSERT_GT(m320, 0);
  // A stored x of 0 about the display's centre c at the 3:4 ratio (320 wide: 40).
  const int32_t c = ws_disp_w() / 2;
  const uint32_t backdrop0 = static_cast<uint32_t>(c - (3 * c + 2) / 4);
  const Row rows[] = {
      {"slti site", 0, 1},
      {"slti elsewhere", 0, 0},
      {"sltiu screen-x", 0, 1},
      {"slt cull scale", 0, 165 < 160 * (160 + m320) / 160 ? 1u : 0u},
      {"sltu packed x", 0, 1},
      {"sltu screen-x band", 0, 1},
      {"sltu elsewhere", 0, 0},
      {"addiu bias", 1100, 1110},
      {"addiu lower bias", 1100, 1090},
      {"addiu signed bound", uint32_t(-320), uint32_t(-330)},
      {"ori signed bound", 320, 330},
      {"lui signed bound", 0x01400000u, player},
      {"lui screen-x", 0xFFFF0000u, 0xFFF50000u},
      {"subu negsub", uint32_t(-7), uint32_t(-17)},
      {"subu with rs not $0", 93, 93},
      {"addiu view angle", 512, angle},
      {"slti depth before slti", 1, 0},
      {"sltiu vertex-x range", 0, 1},
      {"sltiu range", 0, 1},
      {"slti lower", 1, 0},
      {"slti 0 at screen-x", 1, 0},
      {"slt keep", 1, 0},
      {"lw plane normal", uint32_t(-1000), uint32_t(-750)},
      {"lw x-clip", 300, 0x7FFFFFFFu},
      {"lh clip edge 0", 0, uint32_t(-10)},
      {"lhu clip edge 320", 320, 330},
      {"sh backdrop x", 0, backdrop0},
      {"and SXY fold", 0x8000u, 0},
      {"bltz site", 0, 1},
      {"bltz elsewhere", 0, 0},
      {"bgez site", 1, 0},
      {"beq keep", 0, 1},
      {"bne masked reject", 0, 1},
      {"bne masked reject, word replaced", 0, 0},
      {"blez keep", 0, 1},
      {"automatic: width and height compares", 0, 1},
      {"automatic: width compare only", 0, 0},
  };
  const std::vector<uint32_t> wide = run();
  gpu_ws_configure(4, 3, 0, 0, 0);
  gpu_ws_set_margin_override(0);
  const std::vector<uint32_t> plain = run();
  ASSERT_EQ(wide.size(), std::size(rows));
  ASSERT_EQ(plain.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(plain[i], rows[i].vanilla) << rows[i].name << " with the margin at 0";
    EXPECT_EQ(wide[i], rows[i].widened) << rows[i].name << " with the margin at 10";
  }
  EXPECT_EQ(g_dirty_ram_aborts, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, InterpWsSites, ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch));

class InterpWsCache : public InterpTest {
 protected:
  void TearDown() override {
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    InterpTest::TearDown();
  }
  // Changes a RAM word without the bus (the code generation stays).
  static void poke(uint32_t address, uint32_t word) {
    uint8_t *p = memory_get_ram_ptr() + (address & 0x1FFFFFFCu);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
  }
};

TEST_F(InterpWsCache, CullVerdictIsCachedUntilTheWordOrTheCodeGenerationChanges) {
  gpu_ws_set_auto_hooks(1, 0);
  code({slti(2, 4, 320), slti(3, 4, 224), jr(31), nop()});
  EXPECT_EQ(ws_cull_site(kCode), 1);
  const uint64_t analyses = ws_interp_analyses();
  EXPECT_EQ(ws_cull_site(kCode), 1);
  EXPECT_EQ(ws_interp_analyses(), analyses) << "a second look is a cache hit";
  // The height compare goes away: only the word at the PC revalidates.
  poke(kCode + 4, slti(3, 4, 100));
  EXPECT_EQ(ws_cull_site(kCode), 1);
  EXPECT_EQ(ws_interp_analyses(), analyses);
  // The word at the PC changes: analysed again.
  poke(kCode, slti(2, 4, 321));
  EXPECT_EQ(ws_cull_site(kCode), 0);
  EXPECT_EQ(ws_interp_analyses(), analyses + 1);
  // A new code generation: analysed again.
  poke(kCode + 4, slti(3, 4, 241));
  EXPECT_EQ(ws_cull_site(kCode), 0);
  ++g_dirty_ram_code_gen;
  EXPECT_EQ(ws_cull_site(kCode), 1);
  EXPECT_EQ(ws_interp_analyses(), analyses + 2);
}

// The backdrop pattern: the camera halfword divided by 10 through MULT by
// 0x66666667, and two bounds derived from the quotient.
std::vector<uint32_t> backdrop_window() {
  return {
      i_type(0x0F, 0, 8, 0x1F80),   // lui t0, 0x1F80
      i_type(0x21, 8, 9, 0x176),    // lh t1, 0x176(t0)   camera
      i_type(0x0F, 0, 10, 0x6666),  // lui t2, 0x6666
      ori(10, 10, 0x6667),          // ori t2, t2, 0x6667
      mult(9, 10),                  // mult t1, t2
      mfhi(11),                     // mfhi t3
      r_type(0, 11, 12, 5, 0x03),   // sra t4, t3, 5      quotient
      addiu(13, 12, -1),            // addiu t5, t4, -1   first bound
      addiu(14, 12, 21),            // addiu t6, t4, 21   second bound
      jr(31),
      nop(),
  };
}

TEST(WsBackdropAnalysis, FindsTheDivisionPatternAndItsTwoSites) {
  const std::vector<uint32_t> w = backdrop_window();
  uint32_t value = 0;
  ASSERT_TRUE(psx_ws_bd_constant(w.data(), 4, 0, 10, 4, &value));
  EXPECT_EQ(value, 0x66666667u);
  EXPECT_TRUE(psx_ws_bd_camera(w.data(), 4, 0, 9, 8));
  EXPECT_FALSE(psx_ws_bd_camera(w.data(), 4, 0, 10, 8)) << "the constant is no camera value";
  uint32_t mag = 0;
  EXPECT_EQ(ws_backdrop_analyse(w.data(), int32_t(w.size()), 7, &mag), 1);
  EXPECT_EQ(mag, 22u);
  EXPECT_EQ(ws_backdrop_analyse(w.data(), int32_t(w.size()), 8, &mag), 2);
  EXPECT_EQ(mag, 22u);
  EXPECT_EQ(ws_backdrop_analyse(w.data(), int32_t(w.size()), 5, &mag), 0);
  // Another multiplier: nothing found.
  std::vector<uint32_t> other = w;
  other[3] = ori(10, 10, 0x6668);
  EXPECT_EQ(ws_backdrop_analyse(other.data(), int32_t(other.size()), 7, &mag), 0);
  EXPECT_EQ(mag, 0u);
}

TEST_F(InterpWsCache, BackdropSitesWidenInNativeWideAndAWindowWithoutThePatternCachesKindZero) {
  std::vector<uint32_t> words = backdrop_window();
  code({nop()});
  for (size_t i = 0; i < words.size(); ++i) kelvantor::test::place_guest_code(kCode + 4 * uint32_t(i), {words[i]});
  gpu_ws_configure(16, 9, 0, 0, 2);
  gpu_ws_set_full_2d(1);
  gpu_ws_set_margin_override(53);
  gpu_ws_set_auto_hooks(0, 1);
  gpu_ws_set_adaptive_backdrop_preload(1);
  ASSERT_TRUE(psx_ws_backdrop_preload());
  uint32_t mag = 0;
  EXPECT_EQ(ws_backdrop_site_kind(kCode + 4 * 8, &mag), 2);
  EXPECT_EQ(mag, 22u);
  // Running the second bound: base = quotient + 21, widened as a right bound.
  cpu.gpr[12] = 100;
  const uint32_t seq = ws_backdrop_ring_seq();
  cpu.pc = kCode + 4 * 8;
  step();
  const int32_t w = ws_disp_w();
  const int32_t k = (53 * 22 + w - 1) / w;
  EXPECT_EQ(cpu.gpr[14], uint32_t(121 + k));
  EXPECT_EQ(ws_backdrop_ring_seq(), seq + 1) << "one ring entry, noted by the interpreter";
  // An ADDIU far from any MULT executes normally and caches kind 0.
  const uint32_t far = kCode + 0x4000;
  kelvantor::test::place_guest_code(far, {addiu(2, 4, 5)});
  cpu.gpr[4] = 10;
  const uint64_t analyses = ws_interp_analyses();
  cpu.pc = far;
  step();
  EXPECT_EQ(cpu.gpr[2], 15u);
  EXPECT_EQ(ws_backdrop_site_kind(far, &mag), 0);
  EXPECT_EQ(ws_interp_analyses(), analyses + 1) << "the kind-0 verdict was cached";
  gpu_ws_set_adaptive_backdrop_preload(0);
}

// With sites configured at every PC it uses and the margin positive, the
// block loop's step (which routes site PCs to the full step) leaves what the
// full step leaves.
TEST_F(InterpWsCache, ShortAndFullStepAgreeAtConfiguredSites) {
  std::mt19937 rng(71);
  std::vector<uint32_t> words;
  for (uint32_t fn : {0x21u, 0x23u, 0x24u, 0x25u, 0x2Au, 0x2Bu})
    for (int k = 0; k < 6; ++k) words.push_back(r_type(rng() % 32, rng() % 32, 1 + rng() % 31, 0, fn));
  for (uint32_t op : {0x09u, 0x0Au, 0x0Bu, 0x0Du, 0x0Fu})
    for (int k = 0; k < 6; ++k) words.push_back(i_type(op, rng() % 32, 1 + rng() % 31, int16_t(rng() % 700) - 350));
  for (uint32_t op = 0x04; op <= 0x07; ++op)
    for (int k = 0; k < 4; ++k) words.push_back(i_type(op, rng() % 32, rng() % 4, 4));
  std::vector<uint32_t> pcs;
  uint32_t pc = 0x80160000u;
  for (size_t i = 0; i < words.size(); ++i, pc += 32) {
    pcs.push_back(pc);
    pcs.push_back(pc + 16);
  }
  ASSERT_LE(pcs.size(), 256u);
  const int32_t n = int32_t(pcs.size());
  gpu_ws_set_explicit_cull_sites(pcs.data(), n, pcs.data(), n, pcs.data(), n);
  gpu_ws_set_cull_screen_x_sites(pcs.data(), n);
  gpu_ws_set_negsub_cull_sites(pcs.data(), n);
  gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, pcs.data(), n);
  gpu_ws_set_auto_hooks(1, 0);
  gpu_ws_set_margin_override(12);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t w = words[i];
    SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << w);
    for (int r = 1; r < 32; ++r) cpu.gpr[r] = rng() % 2 ? rng() : rng() % 700 - 350;
    cpu.load_delay_reg = 0;
    const CPUState start = cpu;
    const uint32_t pc_full = pcs[2 * i], pc_short = pcs[2 * i + 1];
    uint32_t next = 0;
    const int res_full = exec_one_fetched_inner(&cpu, pc_full, w, &next, w);
    const CPUState full = cpu;
    cpu = start;
    const int res_short = exec_one_fetched_context(&cpu, pc_short, w, &next, 0, 0, 0);
    EXPECT_EQ(res_short, res_full);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(cpu.gpr[r], full.gpr[r]) << "r" << r;
    if ((w >> 26) >= 0x04 && (w >> 26) <= 0x07) {
      EXPECT_EQ(full.pc - pc_full, cpu.pc - pc_short);
    }
  }
  gpu_ws_clear_cull_sites();
}

}  // namespace
}  // namespace core_test
