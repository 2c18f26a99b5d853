// Native dispatch: lazy loads, RAM validation, miss reasons and the miss
// cache, the self-modification guard, range entries, the native-block list,
// the delay-slot check and the interrupt checks made from compiled code.
#include <dlfcn.h>

#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader_internal.h"
#include "module_fixture.h"

using namespace modtest;

namespace {

int fixture_int(const std::string &variant_path, const char *name) {
  void *h = dlopen(variant_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!h) return -1;
  const int v = *static_cast<int *>(dlsym(h, name));
  dlclose(h);
  return v;
}

TEST_F(ModuleTest, FirstDispatchLoadsLazilyAndRunsNatively) {
  const std::string path = place("good", good_manifest());
  init_loader();
  cpu.gpr[4] = 5;
  cpu.pc = 0x12345678u;
  const uint64_t cycles = psx_get_cycle_count();
  g_exec_phase = 1;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_EQ(cpu.gpr[2], 5u + 0x1234u);
  EXPECT_EQ(cpu.pc, 0u) << "the function returned to its caller";
  EXPECT_EQ(overlay_loader_module_count(), 1);
  EXPECT_EQ(overlay_loader_native_dispatches(), 1u);
  EXPECT_EQ(fixture_int(path, "fixture_calls"), 1);
  EXPECT_GE(fixture_int(path, "fixture_flushes"), 1) << "the flush bracket closes the call";
  EXPECT_GE(psx_get_cycle_count() - cycles, 3u) << "the module's counted cycles were charged";
  EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
  EXPECT_EQ(g_exec_phase, 1);
  // The second function of the same module runs without another load.
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF2), 1);
  EXPECT_EQ(cpu.gpr[3], 7u);
  EXPECT_EQ(overlay_loader_module_count(), 1);
  // KSEG1 and KUSEG aliases are other segments: this module serves KSEG0.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xA00A0000u), 0);
  EXPECT_EQ(misses(1), 1u);
}

TEST_F(ModuleTest, RepeatedMissCostsOnlyTheMissCache) {
  init_loader();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800B0000u), 0);
  EXPECT_EQ(misses(1), 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800B0000u), 0);
  EXPECT_EQ(misses(0), 1u) << "second miss of an unchanged address";
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x800B0000u), 0);
  EXPECT_EQ(misses(1), 2u) << "a new lazy-loader generation looks again";
  // Outside the lazy-load window (clean game text) the reason is 3.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80050000u), 0);
  EXPECT_EQ(misses(3), 1u);
  // The kernel window counts separately.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80001000u), 0);
  uint64_t m[11], k[11];
  overlay_loader_miss_counts(m, k);
  EXPECT_EQ(k[1], 1u);
  // A segment that is none of the three.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xC00A0000u), 0);
  EXPECT_EQ(misses(3), 2u);
}

TEST_F(ModuleTest, WrittenPageMakesStaleAndRestoredBytesRevalidate) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  const uint8_t original = memory_get_ram_ptr()[0xA0001];
  psx_write_byte(kF1 + 1, original ^ 0xFF);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(2), 1u) << "candidate seen, RAM differs";
  EXPECT_EQ(overlay_loader_registered_count(), 1) << "the stale one no longer counts as valid";
  psx_write_byte(kF1 + 1, original);
  const uint64_t rehash = overlay_loader_rehashes();
  cpu.gpr[4] = 1;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1) << "same bytes again: runs natively";
  EXPECT_EQ(cpu.gpr[2], 1u + 0x1234u);
  EXPECT_EQ(overlay_loader_revalidations(), 1u);
  EXPECT_EQ(overlay_loader_rehashes(), rehash + 1) << "revalidated by CRC";
  EXPECT_EQ(overlay_loader_module_count(), 1) << "without reloading";
  EXPECT_EQ(overlay_loader_registered_count(), 2);
  // Unchanged pages take the fast path: no CRC.
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_EQ(overlay_loader_rehashes(), rehash + 1);
}

TEST_F(ModuleTest, StateRestoreForcesACrcRecomputation) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  const uint64_t rehash = overlay_loader_rehashes();
  overlay_loader_resync_validation_after_restore();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_EQ(overlay_loader_rehashes(), rehash + 1);
}

TEST_F(ModuleTest, NativeCodeWritingItsOwnRangeIsBlacklisted) {
  place("self_write", good_manifest());
  init_loader();
  g_debug_last_store_pc = 0;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x000A0000 (write 0x000A0008)");
  EXPECT_EQ(overlay_loader_self_mod_blacklists(), 1u);
  EXPECT_EQ(overlay_loader_registered_count(), 1);
  const uint64_t native = overlay_loader_native_dispatches();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0) << "the bytes still match, but never natively again";
  EXPECT_EQ(misses(2), 1u);
  EXPECT_EQ(overlay_loader_native_dispatches(), native);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF2), 1) << "the module's other function is unaffected";
  int32_t depth = -1;
  uint32_t in_progress = 1;
  overlay_loader_native_nesting(&depth, &in_progress);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(in_progress, 0u);
}

TEST_F(ModuleTest, EntryInsideAFunctionNeedsRangeMode) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1 + 4), 0);
  EXPECT_EQ(overlay_loader_native_dispatches(), 1u);
  g_psx_cps_mode = 1;
  overlay_loader_clear_lazy_miss();  // the miss above was cached outside range mode
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1 + 4), 1);
  EXPECT_EQ(overlay_loader_native_dispatches(), 2u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1 + 12), 0) << "past the function's range";
  g_psx_cps_mode = 0;
}

TEST_F(ModuleTest, NativeOffAndBlockListKeepCodeInterpreted) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  overlay_loader_set_native_exec(0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_call_native(&cpu, kF1), 0);
  EXPECT_EQ(misses(5), 1u);
  overlay_loader_set_native_exec(1);
  EXPECT_EQ(overlay_loader_native_block_add(kF1), 1);
  EXPECT_EQ(overlay_loader_native_block_add(0xA00A0000u), 1) << "same physical address";
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(5), 2u);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_native_block_hits(), 0u);
  EXPECT_EQ(overlay_loader_call_native(&cpu, kF1), 1);
  EXPECT_EQ(overlay_loader_call_native(&cpu, 0x800B0000u), 0) << "no function known there";
  for (int i = 0; i < 64; ++i) overlay_loader_native_block_add(0x1000u + 4u * uint32_t(i));
  EXPECT_EQ(overlay_loader_native_block_add(0x2000u), -1);
}

TEST_F(ModuleTest, UnloadedOrInactiveLoaderDispatchesNothing) {
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(1), 0u) << "nothing counted before init";
  EXPECT_EQ(overlay_loader_is_candidate(kF1), 0);
}

struct SlotCase {
  const char *what;
  std::vector<uint32_t> words;  // code at 0x800C0000
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool ok;
};

TEST_F(ModuleTest, DelaySlotCheckTable) {
  constexpr uint32_t kJr = 0x03E00008u, kNop = 0, kAddu = 0x00851021u, kBeq = 0x10000003u, kJ = 0x08000000u;
  constexpr uint32_t kBgezal = 0x04110002u, kRegimmOther = 0x04020002u, kBeql = 0x50000002u, kBc1f = 0x45000002u;
  constexpr uint32_t kLui = 0x3C010000u;
  const uint32_t base = 0xC0000;
  const SlotCase cases[] = {
      {"jr with a nop slot", {kAddu, kJr, kNop}, {{base, 12}}, true},
      {"branch in a delay slot", {kBeq, kJr, kNop}, {{base, 12}}, false},
      {"jump with an ALU slot", {kJ, kAddu}, {{base, 8}}, true},
      {"slot outside every range", {kAddu, kJr, kNop}, {{base, 8}}, false},
      {"slot in a second range", {kAddu, kJr, kNop}, {{base, 8}, {base + 8, 4}}, true},
      {"regimm link branch", {kBgezal, kLui}, {{base, 8}}, true},
      {"other regimm", {kRegimmOther, kNop}, {{base, 8}}, false},
      {"branch likely", {kBeql, kNop}, {{base, 8}}, false},
      {"coprocessor branch", {kBc1f, kNop}, {{base, 8}}, false},
      {"unaligned range", {kNop, kNop}, {{base + 2, 4}}, false},
      {"range too short", {kNop}, {{base, 2}}, false},
  };
  for (const SlotCase &c : cases) {
    for (size_t i = 0; i < c.words.size(); ++i) psx_host_write_word(0x80000000u | (base + 4u * uint32_t(i)), c.words[i]);
    std::vector<uint32_t> s, l;
    for (auto [a, n] : c.ranges) {
      s.push_back(a);
      l.push_back(n);
    }
    EXPECT_EQ(ovl::delay_slots_ok(s.data(), l.data(), int(s.size())), c.ok) << c.what;
  }
}

TEST_F(ModuleTest, ValidationUsesMirroredRamFor2MiB) {
  // A manifest naming the 2 MiB mirror (0x802A0000) checks the bytes at
  // 0x800A0000.
  const std::string m = "F 802A0000 " + hex8(ram_crc(kF1, 12)) + "\nR 802A0000 C\n";
  place("good", m, tag_dir(), "002A0000_00000000.so");
  init_loader();
  uint32_t s[1] = {0x2A0000}, l[1] = {12}, crc = 0;
  EXPECT_TRUE(ovl::ranges_match_ram(s, l, 1, ram_crc(kF1, 12), &crc));
  EXPECT_EQ(crc, ram_crc(kF1, 12));
  EXPECT_EQ(overlay_loader_has_cached_crc(0x2A0000, 0), 1);
  psx_write_byte(kF1, 0x55);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x2A0000, 0), 0);
}

struct IrqCase {
  const char *what;
  uint32_t i_stat, i_mask, sr;
  int suppress;
  uint32_t rate;
  uint32_t budget;
  int no_cdrom;
  int frozen;
  int calls;
  // Expected counts after `calls` calls.
  uint64_t suppressed, none, status, not_deliverable;
};

TEST_F(ModuleTest, InterruptChecksFromCompiledCode) {
  const IrqCase cases[] = {
      {"nothing pending", 0, 0xFF, 0x401, 0, 0, 0, 0, 0, 3, 0, 3, 0, 0},
      {"interrupts disabled in SR", 1, 1, 0x400, 0, 0, 0, 0, 0, 2, 0, 0, 2, 0},
      {"SR without the IM2 bit", 1, 1, 0x001, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0},
      {"suppressed without a rate", 1, 1, 0x401, 1, 0, 0, 0, 0, 4, 4, 0, 0, 0},
      {"rate limit 3 passes every third", 0, 0xFF, 0x401, 1, 3, 0, 0, 0, 6, 4, 2, 0, 0},
      {"CD-ROM only pending", 4, 0xFF, 0x401, 0, 0, 0, 1, 0, 2, 2, 0, 0, 0},
      {"CD-ROM and VBlank pending", 5, 0xFF, 0x400, 0, 0, 0, 1, 0, 2, 0, 0, 2, 0},
      {"budget lets the first through", 0, 0xFF, 0x401, 0, 0, 1000, 0, 0, 3, 2, 1, 0, 0},
      {"frozen guest time", 1, 1, 0x401, 0, 0, 0, 0, 1, 2, 0, 0, 0, 2},
  };
  for (const IrqCase &c : cases) {
    overlay_loader_reset_for_tests();
    init_loader();
    overlay_loader_set_irq_suppress(c.suppress, c.rate);
    overlay_loader_set_irq_budget(c.budget);
    overlay_loader_set_irq_cdrom(c.no_cdrom, 0);
    i_stat = c.i_stat;
    i_mask = c.i_mask;
    cpu.cop0[12] = c.sr;
    g_psx_guest_time_frozen = c.frozen;
    for (int i = 0; i < c.calls; ++i) {
      if (i % 2)
        overlay_ci_at_wrapper(&cpu, 0x800A0000u);
      else
        overlay_ci_wrapper(&cpu);
    }
    g_psx_guest_time_frozen = 0;
    uint64_t unit, suppressed, none, status, not_deliverable, entered;
    overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, &status, &not_deliverable, &entered);
    EXPECT_EQ(suppressed, c.suppressed) << c.what;
    EXPECT_EQ(none, c.none) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(not_deliverable, c.not_deliverable) << c.what;
    EXPECT_EQ(entered, 0u) << c.what;
    EXPECT_EQ(unit, 0u) << c.what;
  }
  i_stat = 0;
}

TEST_F(ModuleTest, UnitDeferralSkipsChecksInsideCallUnits) {
  setenv("PSX_OVERLAY_UNIT_IRQ_DEFER", "yes", 1);
  init_loader();
  g_call_unit_depth = 1;
  overlay_ci_wrapper(&cpu);
  g_call_unit_depth = 0;
  overlay_ci_wrapper(&cpu);
  uint64_t unit = 0, none = 0;
  overlay_loader_get_ci_skip_diag(&unit, nullptr, &none, nullptr, nullptr, nullptr);
  EXPECT_EQ(unit, 1u);
  EXPECT_EQ(none, 1u);
  unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
}

TEST_F(ModuleTest, RescanPicksUpModulesWrittenLater) {
  init_loader();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(0), 1u);
  place("good", good_manifest());
  overlay_loader_rescan();
  cpu.gpr[4] = 2;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 1) << "the rescan advanced the lazy-loader generation";
  EXPECT_EQ(cpu.gpr[2], 2u + 0x1234u);
}

}  // namespace

namespace {

TEST_F(ModuleTest, BadEntryReportedByCompiledCodeIsUndone) {
  place("bad_entry", good_manifest());
  init_loader();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF1), 0);
  EXPECT_EQ(misses(8), 1u);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u) << "the dispatch count is taken back";
  EXPECT_EQ(g_native_bad_entry, 0);
  uint32_t owner = 0, pc = 0;
  uint64_t count = 0;
  overlay_loader_bad_entry_stats(&owner, &pc, &count);
  EXPECT_EQ(owner, kF1);
  EXPECT_EQ(pc, kF1 + 4);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kF2), 1) << "the module's other function is fine";
}

TEST_F(ModuleTest, ResidentModulesAreLoadedAtStartUp) {
  const std::string path = place("good", good_manifest());
  write_file(path.substr(0, path.size() - 3) + ".resident", "kelvantor bios resident shard v1\n");
  init_loader();
  EXPECT_EQ(overlay_loader_module_count(), 1);
  EXPECT_STREQ(overlay_loader_last_msg(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
}

TEST_F(ModuleTest, HigherTierWinsTheLazyLoad) {
  const std::string tcc = place("good", good_manifest(), tag_dir("tcc"));
  const std::string gcc = place("good", good_manifest(), tag_dir("gcc"));
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  EXPECT_EQ(fixture_int(gcc, "fixture_calls"), 1);
  EXPECT_EQ(fixture_int(tcc, "fixture_calls"), -1) << "the tcc copy was never opened for running";
  EXPECT_EQ(overlay_loader_module_count(), 1);
}

// Game text rewritten at run time (not an overlay): modules load for it only
// while its page has not been taken out too often or loaded too often.
class StaticText : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    image.assign(memory_get_ram_ptr() + 0x10000, memory_get_ram_ptr() + 0x20000);
    ASSERT_EQ(dirty_ram_register_text_image(0x10000, image.data(), 0x10000), 0x1F0000);
    for (int i = 0; i < 3; ++i) psx_write_word(kT1 + 4u * uint32_t(i), kF1Code[i]);
    for (int i = 0; i < 3; ++i) psx_write_word(kT2 + 4u * uint32_t(i), kF2Code[i]);
  }
  void TearDown() override {
    unsetenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
    dirty_ram_forget_text_image_for_tests();
    ModuleTest::TearDown();
  }
  static std::string manifest(uint32_t entry) {
    return "F " + hex8(entry) + " " + hex8(ram_crc(entry, 12)) + "\nR " + hex8(entry) + " C\n";
  }
  static constexpr uint32_t kT1 = 0x80012000u, kT2 = 0x80012100u;
  std::vector<uint8_t> image;
};

TEST_F(StaticText, TakenOutPageBacksOffAfter32Invalidations) {
  place("text", manifest(kT1), tag_dir(), "00012000_00000000.so");
  init_loader();
  ASSERT_EQ(dirty_ram_is_dirty(kT1), 0);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kT1), 1) << "modified text with a module for exactly this address";
  uint64_t loads = 0, events = 0;
  uint32_t backed = 0, threshold = 0;
  overlay_loader_get_modified_text(&loads, &events, &backed, &threshold);
  EXPECT_EQ(loads, 1u);
  EXPECT_EQ(threshold, 32u);
  const uint8_t original = memory_get_ram_ptr()[0x12000];
  for (int i = 0; i < 32; ++i) {
    psx_write_byte(kT1, original ^ 0x10);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kT1), 0);
    psx_write_byte(kT1, original);
    if (i < 31) {
      EXPECT_EQ(overlay_loader_dispatch(&cpu, kT1), 1) << i;
    }
  }
  overlay_loader_get_modified_text(&loads, &events, &backed, nullptr);
  EXPECT_EQ(events, 32u);
  EXPECT_EQ(backed, 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kT1), 0) << "backed off although the bytes match";
  EXPECT_EQ(misses(9), 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kT1 + 0x80), 0);
  EXPECT_EQ(misses(9), 2u) << "every address of the page";
}

TEST_F(StaticText, LoadLimitOfThePage) {
  setenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT", "1", 1);
  place("text", manifest(kT1), tag_dir(), "00012000_00000000.so");
  place("text", manifest(kT2), tag_dir(), "00012000_00000001.so");
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kT1), 1);
  uint64_t first = 1, bound = 0;
  uint32_t limit = 0;
  overlay_loader_get_modified_text_loads(&first, &bound, &limit);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(bound, 1u);
  EXPECT_EQ(limit, 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kT2), 0) << "the page used up its loads";
  EXPECT_EQ(misses(10), 1u);
  EXPECT_EQ(overlay_loader_module_count(), 1);
  // Clean text with no modified bit is simply not coverable.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80018000u), 0);
  EXPECT_EQ(misses(3), 1u);
}

}  // namespace

namespace {

TEST_F(ModuleTest, DispatchReturnPumpHonoursTheBudget) {
  place("good", good_manifest());
  init_loader();
  overlay_loader_set_post_pump(1);
  overlay_loader_set_irq_budget(1'000'000);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  EXPECT_EQ(suppressed, 1u) << "the second pump came too soon";
  overlay_loader_set_irq_budget(0);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  EXPECT_EQ(suppressed, 1u);
}

}  // namespace

namespace {

TEST_F(ModuleTest, RangeProbeReportsTheLookupOfOneAddress) {
  place("good", good_manifest());
  init_loader();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1), 1);
  g_psx_cps_mode = 1;
  overlay_loader_cps_probe_set(0xA00A0008u);
  uint32_t address = 0, found = 1;
  uint64_t count = 1;
  int32_t cand = 0, ranges = 0, matched = 0, outcome = 0, in_range = 1;
  overlay_loader_cps_probe_get(&address, &count, &found, &cand, &ranges, &matched, &outcome, &in_range);
  EXPECT_EQ(address, 0x000A0008u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cand, -2);
  EXPECT_EQ(ranges, -1);
  EXPECT_EQ(matched, -1);
  EXPECT_EQ(outcome, -1);
  EXPECT_EQ(in_range, 0);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kF1 + 8), 1);
  overlay_loader_cps_probe_get(&address, &count, &found, &cand, &ranges, &matched, &outcome, &in_range);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(found, 0x000A0000u);
  EXPECT_GE(cand, 0);
  EXPECT_EQ(ranges, 1);
  EXPECT_EQ(matched, 1);
  EXPECT_EQ(outcome, 1);
  EXPECT_EQ(in_range, 1);
  g_psx_cps_mode = 0;
}

}  // namespace
