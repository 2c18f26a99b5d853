// Shadow comparison of compiled functions against the interpreter: the
// shadow_call program calls a RAM function 40 times (and once more), with a
// faithful stand-in module and one faulty stand-in per divergence kind.
#include "modules/overlay_shadow.h"

#include <memory>

#include "core/interp_dispatch.h"
#include "core/lockstep.h"
#include "debug/fntrace.h"
#include "module_fixture.h"
#include "tests/modules/codegen_harness.h"

namespace modtest {
namespace {

constexpr uint32_t kFn = 0x800A0000u;
constexpr uint32_t kFnCode[3] = {0x24821234u, 0x03E00008u, 0u};
constexpr uint32_t kDev = 0x800A0100u;
constexpr uint32_t kDevCode[5] = {0x3C081F80u, 0x8D091070u, 0x24821234u, 0x03E00008u, 0u};

class ShadowTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    ls_reset_for_tests();
  }
  void TearDown() override {
    ls_reset_for_tests();
    ModuleTest::TearDown();
  }
  static std::string manifest(bool device) {
    if (device)
      return "# kelvantor overlay provenance hosted-v1\nF " + hex8(kDev) + " " +
             hex8(crc32_compute(kDevCode, sizeof kDevCode)) + "\nR " + hex8(kDev) + " 14\n";
    return "# kelvantor overlay provenance hosted-v1\nF " + hex8(kFn) + " " +
           hex8(crc32_compute(kFnCode, sizeof kFnCode)) + "\nR " + hex8(kFn) + " C\n";
  }
  // Runs shadow_call with the given stand-in in the cache ("" for none).
  std::vector<uint32_t> run(const std::string &variant, bool diff) {
    if (!variant.empty()) place(variant, manifest(variant == "shadow_device"));
    init_loader();
    overlay_loader_set_diff_mode(diff ? 1 : 0);
    return run_program("shadow_call", 2'000'000);
  }
  // The interpreted-only results, from a fresh machine.
  std::vector<uint32_t> interpreted_only() {
    const std::vector<uint32_t> out = run("", false);
    TearDown();
    SetUp();
    return out;
  }
  static std::string shadow_json() {
    std::string s(256 * 1024, '\0');
    const int n = overlay_loader_dump_shadow(s.data(), int(s.size()));
    s.resize(size_t(n));
    return s;
  }
};

TEST_F(ShadowTest, FaithfulModuleHas32CleanRunsThenRunsNatively) {
  const std::vector<uint32_t> expected = interpreted_only();
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(run("shadow_good", true), expected);
  uint64_t calls = 0, divergences = 0;
  overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
  EXPECT_EQ(calls, 32u) << shadow_json();
  EXPECT_EQ(divergences, 0u) << shadow_json();
  EXPECT_EQ(overlay_loader_native_dispatches(), 41u - 32u);
  EXPECT_EQ(overlay_loader_shadow_skipped(), 0u);
}

TEST_F(ShadowTest, EachFaultyModuleIsSentToTheInterpreter) {
  struct Row {
    const char *variant;
    int kind;
    int index;
  };
  const Row rows[] = {
      {"shadow_reg", 2, 2},     {"shadow_hi", 3, -1},     {"shadow_load_delay", 13, -1},
      {"shadow_cycles", 15, -1}, {"shadow_device", 16, -1}, {"shadow_thread", 18, -1},
  };
  const std::vector<uint32_t> expected = interpreted_only();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.variant);
    EXPECT_EQ(run(r.variant, true), expected);
    OverlayShadowDivergence rec[4];
    ASSERT_EQ(overlay_loader_shadow_records(rec, 4), 1) << shadow_json();
    EXPECT_EQ(rec[0].kind, r.kind) << shadow_json();
    EXPECT_EQ(rec[0].index, r.index);
    EXPECT_EQ(rec[0].entry, (r.kind == 16 ? kDev : kFn) & 0x1FFFFFFFu);
    EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
    uint64_t calls = 0;
    overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);  // interpreted for good after the first run
    if (r.kind != 18) EXPECT_GE(misses(4), 39u);
    if (r.kind == 2) {
      EXPECT_EQ(rec[0].reg, 2);
      EXPECT_EQ(rec[0].native_value, rec[0].interp_value + 1);
    }
    if (r.kind == 3) EXPECT_EQ(rec[0].hi_flag, 1);
    if (r.kind == 15) EXPECT_EQ(rec[0].native_cycles, rec[0].interp_cycles + 1);
    if (r.kind == 16) {
      EXPECT_EQ(rec[0].replay_kind, 1);
      EXPECT_EQ(rec[0].mismatch_addr, 0x1F801074u);
      EXPECT_EQ(rec[0].expected, 0x1F801074u);
      EXPECT_EQ(rec[0].actual, 0x1F801070u);
    }
    if (r.kind == 18)
      EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x000A0000");
    TearDown();
    SetUp();
  }
}

// The kernels program with its kernels translated by the stand-in, the
// comparison on from start-up: compiled calls are compared and none diverges.
// k_calls is left out: its guest calls go through the BIOS backend's call
// entry, which this bare machine does not have.
TEST_F(ShadowTest, StandInKernelsUnderTheDiffSwitchNeverDiverge) {
  std::string log;
  const std::vector<std::string> leaves = {"--skip-symbol-prefix", "k_calls"};
  ASSERT_FALSE(codegen_test::build_kernels(root, leaves, &log).empty()) << log;
  g_overlay_region_floor = 0x10000;  // the program's text is offered to the loader
  const std::vector<uint32_t> expected = run_program("codegen_kernels", 20'000'000);
  ASSERT_FALSE(expected.empty());
  TearDown();
  SetUp();
  ASSERT_FALSE(codegen_test::build_kernels(root, leaves, &log).empty()) << log;
  g_overlay_region_floor = 0x10000;
  setenv("PSX_OVERLAY_DIFF", "1", 1);
  overlay_loader_init(root.c_str(), "SLUS_000.01", 0);
  unsetenv("PSX_OVERLAY_DIFF");
  EXPECT_EQ(run_program("codegen_kernels", 20'000'000), expected);
  uint64_t calls = 0, divergences = 0;
  overlay_loader_get_shadow_summary(&calls, &divergences, nullptr);
  EXPECT_GT(calls, 0u) << overlay_loader_last_msg();
  EXPECT_EQ(divergences, 0u) << shadow_json();
}

TEST_F(ShadowTest, WithAShadowAddressEveryDispatchIsCompared) {
  overlay_loader_set_diff_address(kFn);
  run("shadow_good", true);
  uint64_t calls = 0;
  overlay_loader_get_shadow_summary(&calls, nullptr, nullptr);
  EXPECT_EQ(calls, 41u);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);
}

TEST_F(ShadowTest, DumpsAreBoundedAtEverySize) {
  run("shadow_reg", true);
  for (int (*writer)(char *, int) : {overlay_loader_dump_shadow, overlay_loader_dump_shadow_detail}) {
    std::string full(8192, '\0');
    const int n = writer(full.data(), int(full.size()));
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::strlen(full.c_str()), size_t(n));
    for (int size = 0; size <= n + 1; ++size) {
      std::unique_ptr<char[]> b(new char[size_t(size) + 1]);
      b[size_t(size)] = 'Z';
      const int r = writer(b.get(), size);
      ASSERT_EQ(b[size_t(size)], 'Z');
      if (size) ASSERT_EQ(std::strlen(b.get()), size_t(std::min(r, size - 1))) << size;
    }
  }
  std::string detail(8192, '\0');
  overlay_loader_dump_shadow_detail(detail.data(), int(detail.size()));
  EXPECT_NE(detail.find("{\"r\":2,\"name\":\"v0\""), std::string::npos) << detail;
}

}  // namespace
}  // namespace modtest

namespace modtest {
namespace {

// With the fingerprint log on, the interpreted dispatch logs each native
// run of a candidate and counts the entries at the freeze address; the nth
// freezes the instruction log.
TEST_F(ShadowTest, FingerprintedDispatchesCountTheFreezeAddress) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1) << "loaded and registered";
  setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  g_insn_freeze_addr = kF1 & 0x1FFFFFFFu;
  g_insn_freeze_nth = 3;
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  for (int i = 0; i < 5; ++i) {
    cpu.gpr[4] = uint32_t(i);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kF1, 0x80001000u), 1) << i;
    EXPECT_EQ(cpu.gpr[2], uint32_t(i) + 0x1234u);
    EXPECT_EQ(g_insn_log_frozen, i >= 2 ? 1 : 0) << i;
  }
  EXPECT_EQ(dirty_ram_dispatch(&cpu, kF2, 0x80001000u), 1);
  unsetenv("PSX_OVERLAY_FP_LOG");
  EXPECT_EQ(g_insn_freeze_count, 5u) << "only the freeze address counts";
  const std::string path = root + "/fp_calls.json";
  EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 6) << "every fingerprinted native run";
  EXPECT_NE(read_file(path).find("0A0100\",\"in\""), std::string::npos) << read_file(path).substr(0, 300);
  g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
}

TEST_F(ShadowTest, FingerprintFileHoldsTheLast65536Calls) {
  CPUState a{}, b{};
  uint32_t before[34];
  for (uint32_t i = 1; i <= 70000; ++i) {
    a.gpr[4] = i;
    b.gpr[2] = i * 2;
    overlay_regs_snap(before, &a);
    overlay_fp_log(0x800A0000u, before, &b, 1);
  }
  const std::string path = root + "/fp.json";
  EXPECT_EQ(overlay_loader_write_fp_file(path.c_str()), 65536);
  const std::string text = read_file(path);
  size_t records = 0;
  for (size_t p = text.find("{\"seq\":"); p != std::string::npos; p = text.find("{\"seq\":", p + 1)) ++records;
  EXPECT_EQ(records, 65536u);
  EXPECT_EQ(text.rfind("[{\"seq\":4465,", 0), 0u);
  EXPECT_NE(text.find("{\"seq\":70000,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", overlay_regs_crc(&b));
  EXPECT_NE(text.find(std::string("\"out\":\"") + crc + "\",\"native\":1,"), std::string::npos);
  EXPECT_EQ(overlay_loader_write_fp_file((root + "/missing/fp.json").c_str()), -1);
}

}  // namespace
}  // namespace modtest
