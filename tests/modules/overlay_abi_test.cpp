// The runtime side of the module interface: identity answers, the one
// callbacks table and the entries compiled code calls.
#include <gtest/gtest.h>

#include <cstring>

#include "core/precise_slice.h"
#include "core/cycles.h"
#include "core/gte_projection.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core/pgxp.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"

namespace {

TEST(OverlayAbi, IdentityAnswers) {
  EXPECT_EQ(overlay_loader_abi_tag(), 37u);
  EXPECT_EQ(overlay_loader_codegen_ver(), 19u);
  EXPECT_EQ(overlay_loader_codegen_hash(), 0x976CEF21u);
  EXPECT_STREQ(overlay_loader_arch_abi(), "linux-x64");
}

TEST(OverlayAbi, OneTableWithTheRuntimeEntriesInTheirSlots) {
  const PSXOverlayCallbacks *a = overlay_loader_callbacks();
  const PSXOverlayCallbacks *b = overlay_loader_callbacks();
  ASSERT_EQ(a, b);  // every module receives the same table
  void *const *slot = reinterpret_cast<void *const *>(a);
  EXPECT_EQ(slot[7], nullptr);
  struct Expect {
    int index;
    void *entry;
  };
  const Expect expected[] = {
      {0, reinterpret_cast<void *>(overlay_dispatch_call_probed)},
      {1, reinterpret_cast<void *>(overlay_ci_wrapper)},
      {2, reinterpret_cast<void *>(overlay_ci_at_wrapper)},
      {3, reinterpret_cast<void *>(overlay_cpu_charge)},
      {16, reinterpret_cast<void *>(psx_native_bad_entry)},
      {17, reinterpret_cast<void *>(psx_cyc_load_word_slow)},
      {18, reinterpret_cast<void *>(psx_cyc_load_half_slow)},
      {19, reinterpret_cast<void *>(psx_cyc_load_byte)},
      {20, reinterpret_cast<void *>(psx_cyc_lwc2_read)},
      {21, reinterpret_cast<void *>(psx_icache_fetch_fn)},
      {22, reinterpret_cast<void *>(psx_muldiv_set)},
      {23, reinterpret_cast<void *>(psx_muldiv_stall)},
      {28, reinterpret_cast<void *>(psx_slice_block_impl)},
      {35, reinterpret_cast<void *>(gte_precision_store_word)},
      {46, reinterpret_cast<void *>(&g_debug_last_store_pc)},
      {50, reinterpret_cast<void *>(gte_nclip_exact_sign)},
      {56, reinterpret_cast<void *>(psx_cpu_step_boundary_fn)},
  };
  for (const Expect &e : expected) EXPECT_EQ(slot[e.index], e.entry) << "slot " << e.index;
  // Slot 43: the precision hooks in the order load, store, ALU, multiply/divide, COP2.
  ASSERT_NE(a->pgxp, nullptr);
  EXPECT_EQ(a->pgxp->load, reinterpret_cast<void *>(psx_pgxp_load));
  EXPECT_EQ(a->pgxp->store, reinterpret_cast<void *>(psx_pgxp_store));
  EXPECT_EQ(a->pgxp->alu, reinterpret_cast<void *>(psx_pgxp_alu));
  EXPECT_EQ(a->pgxp->muldiv, reinterpret_cast<void *>(psx_pgxp_muldiv));
  EXPECT_EQ(a->pgxp->cop2, reinterpret_cast<void *>(psx_pgxp_cop2));
  // Refilling leaves the contents as they were.
  PSXOverlayCallbacks copy;
  std::memcpy(&copy, a, sizeof copy);
  overlay_loader_callbacks();
  EXPECT_EQ(std::memcmp(&copy, a, sizeof copy), 0);
}

TEST(OverlayAbi, ChargeAndBadEntry) {
  psx_cycles_reset_for_boot();
  psx_cyc_batch_flush();
  const uint64_t before = psx_cycle_count;
  overlay_cpu_charge(123);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_cycle_count - before, 123u);
  overlay_cpu_charge(0);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_cycle_count - before, 123u);

  uint64_t count0 = 0;
  overlay_loader_bad_entry_stats(nullptr, nullptr, &count0);
  g_native_bad_entry = 0;
  psx_native_bad_entry(nullptr, 0x80010000u, 0x80010010u);
  uint32_t owner = 0, pc = 0;
  uint64_t count = 0;
  overlay_loader_bad_entry_stats(&owner, &pc, &count);
  EXPECT_EQ(g_native_bad_entry, 1);
  EXPECT_EQ(owner, 0x80010000u);
  EXPECT_EQ(pc, 0x80010010u);
  EXPECT_EQ(count, count0 + 1);
  g_native_bad_entry = 0;
}

}  // namespace
