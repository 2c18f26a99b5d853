// GPU linked-list walk: the walker's timing on its own, and channel 2 in
// linked-list mode with the CPU hold, stop requests and statistics.
#include <cstring>
#include <map>

#include "dma_fixture.h"
#include "gpu/gpu_widescreen.h"

namespace dma_test {
namespace {

// A chain in a word map, with every operation recorded.
struct FakeChain {
  std::map<uint32_t, uint32_t> mem;
  std::vector<uint32_t> emitted;
  std::vector<uint32_t> begun;
  int completions = 0;
  int failed = -1;
  uint32_t refuse_node = 0xFFFFFFFFu;  // begin answers 0 for this node
};

const GpuLinkedListOps kFakeOps = {
    [](void *, uint32_t a) { return a & 0xFFFFFCu; },
    [](void *c, uint32_t a) { return static_cast<FakeChain *>(c)->mem[a]; },
    nullptr,
    [](void *c, uint32_t node, uint32_t) {
      auto *f = static_cast<FakeChain *>(c);
      f->begun.push_back(node);
      return node == f->refuse_node ? 0 : 1;
    },
    [](void *c, uint32_t, uint32_t w) { static_cast<FakeChain *>(c)->emitted.push_back(w); },
    [](void *c, int failed) {
      auto *f = static_cast<FakeChain *>(c);
      ++f->completions;
      f->failed = failed;
    },
};

// Cycles the walker needs to end, stepping one cycle at a time.
uint32_t cycles_to_end(GpuLinkedListState *st, FakeChain *chain) {
  uint32_t n = 0;
  while (st->active && n < 100000) {
    dma_gpu_ll_advance(st, 1, &kFakeOps, chain);
    ++n;
  }
  return n;
}

TEST(GpuWalker, TimingOfChains) {
  struct Case {
    const char *name;
    std::map<uint32_t, uint32_t> mem;
    uint32_t cycles;
    std::vector<uint32_t> words;
  } cases[] = {
      {"one empty header", {{0x100, 0x00FFFFFFu}}, 1, {}},
      {"N = 3 then the end", {{0x100, 0x03FFFFFFu}, {0x104, 1}, {0x108, 2}, {0x10C, 3}}, 4, {1, 2, 3}},
      {"empty, N = 1, empty",
       {{0x100, 0x00000200u}, {0x200, 0x01000300u}, {0x204, 7}, {0x300, 0x00FFFFFFu}},
       4,
       {7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeChain chain;
    chain.mem = c.mem;
    GpuLinkedListState st{};
    dma_gpu_ll_start(&st, 0x100, 0);
    EXPECT_EQ(cycles_to_end(&st, &chain), c.cycles);
    EXPECT_EQ(chain.emitted, c.words);
    EXPECT_EQ(chain.completions, 1);
    EXPECT_EQ(chain.failed, 0);
    // The same chain in one call of all its cycles.
    FakeChain again;
    again.mem = c.mem;
    dma_gpu_ll_start(&st, 0x100, 0);
    dma_gpu_ll_advance(&st, c.cycles - 1, &kFakeOps, &again);
    EXPECT_EQ(again.completions, 0);
    dma_gpu_ll_advance(&st, 1, &kFakeOps, &again);
    EXPECT_EQ(again.completions, 1);
    EXPECT_EQ(again.emitted, c.words);
  }
}

TEST(GpuWalker, IdleCallsAndEventDistance) {
  FakeChain chain;
  chain.mem = {{0x100, 0x02FFFFFFu}, {0x104, 5}, {0x108, 6}};
  GpuLinkedListState st{};
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&st), 0xFFFFFFFFu);
  dma_gpu_ll_advance(&st, 10, &kFakeOps, &chain);
  EXPECT_EQ(chain.completions, 0) << "an inactive walker does nothing";
  dma_gpu_ll_start(&st, 0x100, 0);
  const GpuLinkedListState before = st;
  dma_gpu_ll_advance(&st, 0, &kFakeOps, &chain);
  EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
  dma_gpu_ll_advance(&st, 5, nullptr, &chain);
  EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
  st.wait = 0;
  EXPECT_EQ(dma_gpu_ll_cycles_to_event(&st), 1u);
}

TEST(GpuWalker, RankCountsEmptyHeaders) {
  for (uint32_t k : {1u, 2u, 5u}) {
    FakeChain chain;
    for (uint32_t i = 0; i < k; ++i) chain.mem[0x100 + 4 * i] = i + 1 == k ? 0x00FFFFFFu : 0x104 + 4 * i;
    GpuLinkedListState st{};
    dma_gpu_ll_start(&st, 0x100, 0);
    dma_gpu_ll_advance(&st, k - 1, &kFakeOps, &chain);
    EXPECT_EQ(st.ot_rank, static_cast<int32_t>(k) - 2);
    dma_gpu_ll_advance(&st, 1, &kFakeOps, &chain);
    EXPECT_EQ(st.ot_rank, static_cast<int32_t>(k) - 1);
    EXPECT_EQ(st.nodes, k);
  }
}

TEST(GpuWalker, RefusedNodeIsWalkedButNotEmitted) {
  FakeChain chain;
  chain.mem = {{0x100, 0x02000200u}, {0x104, 1}, {0x108, 2}, {0x200, 0x01FFFFFFu}, {0x204, 3}};
  chain.refuse_node = 0x100;
  GpuLinkedListState st{};
  dma_gpu_ll_start(&st, 0x100, 0);
  EXPECT_EQ(cycles_to_end(&st, &chain), 5u);
  EXPECT_EQ(chain.emitted, std::vector<uint32_t>{3});
  EXPECT_EQ(st.steps, 5u);
}

TEST(GpuWalker, NodeLimitEndsACyclicChainEvenWhenRunToItsEnd) {
  FakeChain chain;
  chain.mem = {{0x100, 0x00000200u}, {0x200, 0x01000100u}, {0x204, 9}};
  GpuLinkedListState st{};
  dma_gpu_ll_start(&st, 0x100, 1000);
  dma_gpu_ll_advance(&st, 0xFFFFFFFFu, &kFakeOps, &chain);
  EXPECT_EQ(st.active, 0);
  EXPECT_EQ(chain.completions, 1);
  EXPECT_EQ(chain.failed, 1);
  EXPECT_EQ(st.nodes, 1000u);
  EXPECT_EQ(chain.emitted.size(), 500u);
}

TEST(GpuWalker, InvalidStageFails) {
  FakeChain chain;
  GpuLinkedListState st{};
  dma_gpu_ll_start(&st, 0x100, 0);
  st.stage = 7;
  dma_gpu_ll_advance(&st, 1, &kFakeOps, &chain);
  EXPECT_EQ(chain.failed, 1);
  EXPECT_EQ(st.failed, 1);
  EXPECT_EQ(st.active, 0);
}

// --- Channel 2 in linked-list mode ---

// Builds an ordering table of `slots` entries at ot (cleared by DMA 6) with
// primitives of the given sizes hung into slot 1 at 0x20000 onwards; returns
// every word the GPU should see, in order.
std::vector<uint32_t> build_display_list(uint32_t ot, uint32_t slots, const std::vector<uint32_t> &sizes) {
  dma_write(madr(6), ot + 4 * (slots - 1));
  dma_write(bcr(6), slots);
  dma_write(kDpcr, dma_read(kDpcr) | 0x08000000u);
  dma_write(chcr(6), 0x11000002u);
  std::vector<uint32_t> expected;
  uint32_t prim = 0x20000;
  const uint32_t slot = ot + 4 * (slots - 2);  // walked second
  const uint32_t link = psx_read_word(slot) & 0xFFFFFFu;
  // Chain the primitives in order: slot -> p0 -> p1 -> ... -> old link.
  uint32_t prev = slot;
  for (size_t p = 0; p < sizes.size(); ++p) {
    const uint32_t n = sizes[p];
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = 0x02000000u | (static_cast<uint32_t>(p) << 16) | i;
      psx_write_word(prim + 4 + 4 * i, w);
      expected.push_back(w);
    }
    const uint32_t keep = psx_read_word(prev) & 0xFF000000u;
    psx_write_word(prev, keep | prim);
    psx_write_word(prim, n << 24);
    prev = prim;
    prim += 0x100;
  }
  psx_write_word(prev, (psx_read_word(prev) & 0xFF000000u) | link);
  return expected;
}

TEST_F(DmaTest, LinkedListWalkHoldsTheCpuUntilTheChainEnds) {
  const std::vector<uint32_t> expected = build_display_list(0x10000, 8, {4, 7, 3});
  dma_write(kDicr, 0x00840000u);
  const uint64_t before = psx_cycle_count;
  start(2, 0x10000 + 4 * 7, 0, 0x01000401u);
  // 8 headers of the table, 3 primitive headers and 14 payload words.
  EXPECT_EQ(psx_cycle_count - before, 8u + 3u + 14u);
  EXPECT_EQ(gpu_log().words, expected);
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
  EXPECT_EQ(dma_read(kDicr) >> 24, 0x84u);
  EXPECT_EQ(i_stat & 0x08u, 0x08u);
  EXPECT_EQ(gpu_ws_linked_list_rank(), -1);
  uint64_t totals[8];
  const GpuHoldRecord *ring = nullptr;
  dma_debug_get_gpu_hold(totals, &ring);
  const GpuHoldRecord &last = ring[(totals[0] - 1) % kGpuHoldRingSize];
  EXPECT_EQ(last.cycles, 25u);
  EXPECT_EQ(last.steps, 25u);
  EXPECT_EQ(last.walk_active, 0);
}

TEST_F(DmaTest, StopRequestFinishesTheNodeBeingEmitted) {
  build_display_list(0x10000, 4, {6, 2});
  dma_write(kDicr, 0x00840000u);
  psx_in_device_service = 1;  // a start from inside the device service is not held
  start(2, 0x10000 + 4 * 3, 0, 0x01000401u);
  psx_in_device_service = 0;
  // Two table headers, then the first primitive's header and two of its six
  // payload words.
  dma_advance(2 + 1 + 2);
  ASSERT_EQ(gpu_log().words.size(), 2u);
  dma_write(chcr(2), 0x00000401u);
  EXPECT_EQ(gpu_log().words.size(), 6u) << "the node in flight went to the GPU";
  EXPECT_EQ(dma_read(madr(2)), 0x20100u) << "MADR points at the next header";
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dma_read(kDicr) >> 24, 0x00u) << "no completion";
  // A new start at MADR carries on with the rest of the chain.
  dma_write(chcr(2), 0x01000401u);
  EXPECT_EQ(gpu_log().words.size(), 8u);
  EXPECT_EQ(dma_read(kDicr) >> 24, 0x84u);
}

TEST_F(DmaTest, SecondStartDuringAWalkIsOnlyCounted) {
  build_display_list(0x10000, 4, {3});
  GpuOtStats before{};
  dma_debug_get_gpu_ot_stats(&before);
  psx_in_device_service = 1;
  start(2, 0x10000 + 4 * 3, 0, 0x01000401u);
  dma_write(madr(2), 0x5000);
  dma_write(chcr(2), 0x01000401u);
  psx_in_device_service = 0;
  GpuOtStats after{};
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.walks_started, before.walks_started + 1);
  EXPECT_EQ(after.starts_while_active, before.starts_while_active + 1);
  EXPECT_EQ(after.active_now, 1);
  // Device service carries the walk to its end.
  EXPECT_EQ(cycles_until_idle(2), 4u + 4u);
  EXPECT_EQ(gpu_log().words.size(), 3u);
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.walks_completed, before.walks_completed + 1);
  EXPECT_EQ(after.last_nodes, 5u);
}

TEST_F(DmaTest, ChcrReadsDuringAWalkAreCounted) {
  build_display_list(0x10000, 2, {1});
  GpuOtStats before{};
  dma_debug_get_gpu_ot_stats(&before);
  psx_in_device_service = 1;
  start(2, 0x10004, 0, 0x01000401u);
  psx_in_device_service = 0;
  dma_read(chcr(2));
  dma_read(chcr(2));
  dma_advance(100);
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  dma_read(chcr(2));
  GpuOtStats after{};
  dma_debug_get_gpu_ot_stats(&after);
  EXPECT_EQ(after.chcr_reads, before.chcr_reads + 3);
  EXPECT_EQ(after.chcr_reads_during_walk, before.chcr_reads_during_walk + 2);
}

TEST_F(DmaTest, CyclicChainEndsAtTheNodeLimit) {
  poke(0x3000, 0x01003100u);
  poke(0x3004, 0x11111111u);
  poke(0x3100, 0x00003000u);
  dma_write(kDicr, 0x00840000u);
  const uint64_t before = psx_cycle_count;
  start(2, 0x3000, 0, 0x01000401u);
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(gpu_log().words.size(), kGpuLinkedListNodeLimit / 2);
  EXPECT_EQ(dma_read(madr(2)), 0x3000u) << "MADR stays at the node the walk stopped on";
  EXPECT_EQ(dma_read(kDicr) >> 24, 0x84u);
  // Every pair of nodes costs 3 cycles; the walk ends in the cycle of the
  // header it may no longer read.
  EXPECT_EQ(psx_cycle_count - before, uint64_t(kGpuLinkedListNodeLimit / 2) * 3 + 1);
}

TEST_F(DmaTest, ArenaAddressWithoutArenaForcesTheInterrupt) {
  dma_write(kDicr, 0x00840000u);
  start(2, 0x800000, 0, 0x01000401u);
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(dma_gpu_linked_list_active(), 0);
  EXPECT_EQ(dma_read(kDicr), 0x80848000u);
  EXPECT_EQ(i_stat & 0x08u, 0x08u);
}

TEST_F(DmaTest, RenderPassRunsTheWalkAtOnce) {
  build_display_list(0x10000, 4, {2});
  g_psx_render_pass_active = 1;
  const uint64_t before = psx_cycle_count;
  start(2, 0x10000 + 12, 0, 0x01000401u);
  g_psx_render_pass_active = 0;
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(gpu_log().words.size(), 2u);
  EXPECT_EQ(psx_cycle_count, before);
}

}  // namespace
}  // namespace dma_test
