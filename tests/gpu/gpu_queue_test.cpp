// Drawing time: command costs, the timed 16-word queue of the source GPU DMA
// model, and draw timing without a queue.
#include <cstdlib>
#include <string>

#include "devices/source_gpu_runtime.h"
#include "gpu_model_env.h"

namespace {

using namespace gpu_core;

class GpuQueueTest : public Gp0TimedTest {
 protected:
  void SetUp() override {
    Gp0TimedTest::SetUp();
    full_area();
  }
  void TearDown() override {
    gpu_set_draw_timing(0);
    Gp0TimedTest::TearDown();
  }
  void queue_model_on() {
    Gp0TimedTest::queue_model_on();
    full_area();
  }
  static void full_area() { gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u}); }
  static int32_t cost_of(std::initializer_list<uint32_t> words) {
    int i = 0;
    for (uint32_t w : words) gp0_cmd_buf[i++] = w;
    return gpu_queue_command_cost();
  }
};

// The small triangle (0,0) (4,0) (0,4) covers lines of 4, 3, 2 and 1 pixels.
constexpr uint32_t kTriA = 0x00000000u, kTriB = 0x00000004u, kTriC = 0x00040000u;

struct CostCase {
  const char* what;
  std::initializer_list<uint32_t> words;
  uint32_t area_br;  // E4 word (0 keeps the whole VRAM)
  uint32_t gp1_08;   // display mode (0 = none)
  int32_t cost;
};

TEST_F(GpuQueueTest, CommandCostsFollowTheirHandCounts) {
  const CostCase cases[] = {
      {"flat triangle: 10 pixels + 84", {0x20000000u, kTriA, kTriB, kTriC}, 0, 0, 94},
      {"semi-transparent: + (w+1)/2 per line", {0x22000000u, kTriA, kTriB, kTriC}, 0, 0, 100},
      {"gouraud: 2 per pixel + 84 + 288", {0x30000000u, kTriA, 0, kTriB, 0, kTriC}, 0, 0, 392},
      {"textured: 2 per pixel + 84 + 180", {0x24000000u, kTriA, 0, kTriB, 0, kTriC, 0}, 0, 0, 284},
      {"clip ends the downward pass after line 1", {0x20000000u, kTriA, kTriB, kTriC}, 0xE4000000u | (1u << 10) | 1023u,
       0, 91},
      {"interlace skips even lines", {0x20000000u, kTriA, kTriB, kTriC}, 0, 0x08000024u, 88},
      {"1100 pixels wide: fixed part only", {0x20000000u, 0x0000FDA8u, 0x000001F4u, 0x000A0000u}, 0, 0, 84},
      {"zero area: fixed part only", {0x20000000u, kTriA, kTriB, 0x00000008u}, 0, 0, 84},
      {"flat quad: both triangles", {0x28000000u, kTriA, kTriB, kTriC, 0x00040004u}, 0, 0, 94 + 46 + 6},
      {"16x16 opaque rectangle", {0x78000000u, 0x000A000Au}, 0, 0, 274},
      {"16x16 semi-transparent rectangle", {0x7A000000u, 0x000A000Au}, 0, 0, 18 + 24 * 16},
      {"variable 4x3 rectangle", {0x60000000u, 0, 0x00030004u}, 0, 0, 30},
      {"textured variable rectangle reads word 3", {0x64000000u, 0, 0, 0x00020005u}, 0, 0, 28},
      {"1x1 dot", {0x68000000u, 0x00050005u}, 0, 0, 19},
      {"fully clipped rectangle", {0x78000000u, 0x00C800C8u}, 0xE4000000u | (100u << 10) | 100u, 0, 18},
      {"interlaced 8x8 sprite draws 4 rows", {0x70000000u, 0}, 0, 0x08000024u, 18 + 8 * 4},
      {"line 10 x 3", {0x40000000u, 0, 0x0003000Au}, 0, 0, 38},
      {"shaded line takes its end from word 3", {0x50000000u, 0, 0x00FFFFFFu, 0x00000014u}, 0, 0, 58},
      {"line 1200 wide", {0x40000000u, 0x00000DA8u, 0x00000258u}, 0, 0, 18},
      {"copy of 2 x 3", {0x80000000u, 0, 0, 0x00030002u}, 0, 0, 14},
      {"copy of size 0 is 1024 x 512", {0x80000000u, 0, 0, 0}, 0, 0, 2 * 1024 * 512 + 2},
      {"fill 32 x 10", {0x02000000u, 0, 0x000A0020u}, 0, 0, 10 * 13 + 48},
      {"fill 17 wide rounds up", {0x02000000u, 0, 0x00010011u}, 0, 0, 13 + 48},
      {"interlaced fill from odd y0", {0x02000000u, 0x00010000u, 0x00040010u}, 0, 0x08000024u, 2 * 11 + 48},
      {"nop", {0x00000000u}, 0, 0, 0},
      {"draw area", {0xE3000000u}, 0, 0, 0},
      {"draw mode", {0xE1000000u}, 0, 0, 2},
      {"clear cache", {0x01000000u}, 0, 0, 2},
  };
  for (const CostCase& c : cases) {
    gpu_init();
    full_area();
    if (c.area_br) gp0({c.area_br});
    if (c.gp1_08) gpu_write_gp1(c.gp1_08);
    EXPECT_EQ(cost_of(c.words), c.cost) << c.what;
  }
}

TEST_F(GpuQueueTest, QuadStoresItsSecondTriangle) {
  EXPECT_EQ(cost_of({0x28000000u, kTriA, kTriB, kTriC, 0x00040004u}), 146);
  EXPECT_EQ(gpu_queue_quad_second, 52) << "46 + the lines 3, 2, 1 of (4,0) (0,4) (4,4)";
  EXPECT_EQ(cost_of({0x20000000u, kTriA, kTriB, kTriC}), 94);
  EXPECT_EQ(gpu_queue_quad_second, 0);
}

TEST_F(GpuQueueTest, OffsetAndClipTopEnterThePolygonWalk) {
  // Offset (0, -2) moves the triangle to lines -2..1; the lines above the clip
  // rectangle (top 0) cost 2 on the downward pass.
  gp0({0xE5000000u | (uint32_t(-2 & 0x7FF) << 11)});
  EXPECT_EQ(cost_of({0x20000000u, kTriA, kTriB, kTriC}), 84 + 2 + 2 + 2 + 1);
}

TEST_F(GpuQueueTest, QueueTimeline) {
  queue_model_on();
  ASSERT_EQ(gpu_queue.credit, 0);
  // With credit 0 the four words pass straight through; the triangle's cost
  // leaves the credit negative.
  const uint32_t triangles = gp0_opcode_count[0x20];
  gp0({0x20FFFFFFu, kTriA, kTriB, kTriC});
  EXPECT_EQ(gpu_queue.count, 0);
  EXPECT_EQ(gpu_queue.credit, -94);
  EXPECT_EQ(gp0_opcode_count[0x20], triangles + 1);
  // The next command waits in the queue.
  gp0({0xE1000000u});
  EXPECT_EQ(gpu_queue.count, 1);
  EXPECT_EQ(gpu_queue_has_space(), 1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 47u);
  psx_cycle_count += 46;
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.count, 1) << "credit -2 still holds it";
  psx_cycle_count += 1;
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.count, 0);
  EXPECT_EQ(gpu_queue.credit, -2);
  // A credit of -3 reports 2 cycles; after 2 it is 1 and draining resumes.
  gp0({0xE1000000u});
  gpu_queue.credit = -3;
  EXPECT_EQ(gpu_queue_cycles_to_event(), 2u);
  psx_cycle_count += 2;
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.count, 0);
  EXPECT_EQ(gpu_queue.credit, 1 - 2);
  // Over 1000 idle cycles the credit reaches 256, not 2000.
  psx_cycle_count += 1000;
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.credit, 256);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
}

TEST_F(GpuQueueTest, QueuedWordsKeepTheirSourceAndRank) {
  queue_model_on();
  gp0({0xE1000000u});  // costs 2: the credit is negative now
  ASSERT_LT(gpu_queue.credit, 0);
  gpu_set_gp0_source(0x80012340u);
  gp0_ot_rank = -1;
  gp0({0x02000000u});
  ASSERT_EQ(gpu_queue.count, 1);
  EXPECT_EQ(gpu_queue.source_addrs[0], 0x80012340u);
  EXPECT_EQ(gpu_queue.ot_ranks[0], 0xFFFFu);
  gpu_set_gp0_source(0x80055550u);
  psx_cycle_count += 10;
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.count, 0);
  EXPECT_EQ(gp0_cmd_source_addr, 0x80012340u) << "the word ran with its own source address";
  EXPECT_EQ(gp0_next_source_addr, 0x80055550u) << "and the collector's was restored";
}

TEST_F(GpuQueueTest, VramReadBlocksDraining) {
  queue_model_on();
  gp0({0xC0000000u, 0, 0x00010002u});  // read 2 x 1: one GPUREAD word
  psx_cycle_count += 100;
  gp0({0xE1000000u});
  gpu_queue_service();
  EXPECT_GT(gpu_queue.credit, 0);
  EXPECT_EQ(gpu_queue.count, 1) << "a running read holds the queue";
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  gpu_read_gpuread();
  gpu_queue_service();
  EXPECT_EQ(gpu_queue.count, 0);
}

TEST_F(GpuQueueTest, PolylineVerticesAreChargedOneByOne) {
  queue_model_on();
  psx_cycle_count += 200;  // credit 256
  gp0({0x48000000u, 0x00000000u});
  const int32_t before = gpu_queue.credit;
  gp0({0x0000000Au});
  EXPECT_EQ(gpu_queue.credit, before - (2 * 10 + 16));
  gp0({0x0003000Au});
  EXPECT_EQ(gpu_queue.credit, before - 36 - (2 * 3 + 16));
  gp0({0x55555555u});
  EXPECT_EQ(gpu_queue.credit, before - 36 - 22) << "the terminator costs nothing";
}

TEST_F(GpuQueueTest, QuadHoldsTheWalkUntilItsFloor) {
  queue_model_on();
  psx_cycle_count += 200;  // credit 256
  gp0({0x28000000u, kTriA, kTriB, kTriC, 0x00040004u});
  EXPECT_EQ(gpu_walk_quad_pending, 1);
  EXPECT_EQ(gpu_walk_quad_floor, 256 - 52);
  EXPECT_EQ(gpu_queue.credit, 256 - 146);
  EXPECT_EQ(gpu_dma_walk_ready(), 0);
  psx_cycle_count += 46;  // credit 202
  EXPECT_EQ(gpu_dma_walk_ready(), 0);
  psx_cycle_count += 1;  // credit 204
  EXPECT_EQ(gpu_dma_walk_ready(), 1);
  EXPECT_EQ(gpu_walk_quad_pending, 0);
  // A triangle leaves no quad pending.
  gp0({0x20000000u, kTriA, kTriB, kTriC});
  EXPECT_EQ(gpu_walk_quad_pending, 0);
  gp0({0x20000000u, kTriA});
  EXPECT_EQ(gpu_dma_walk_ready(), 0) << "collecting";
}

TEST_F(GpuQueueTest, HaltsGoThroughTheFatalPath) {
  queue_model_on();
  gpu_queue.credit = -100000;
  for (int i = 0; i < 16; ++i) gp0({0xE1000000u});
  EXPECT_EQ(gpu_queue.count, 16);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  EXPECT_EQ(halt_message({0xE1000000u}), "source GPU FIFO overflow");
  queue_model_on();
  psx_cycle_count -= 1;
  try {
    gpu_queue_service();
    ADD_FAILURE() << "no halt";
  } catch (const GpuHalted& h) {
    EXPECT_STREQ(h.what(), "GPU queue clock moved backwards");
  }
}

TEST_F(GpuQueueTest, DrawTimingWithoutQueueHoldsDma) {
  EXPECT_EQ(gpu_set_draw_timing(5), 1);
  EXPECT_EQ(gpu_draw_timing(), 1);
  gp0({0x20000000u, kTriA, kTriB});
  EXPECT_EQ(gpu_draw_credit, 0) << "nothing charged before the last word";
  gp0({kTriC});
  EXPECT_EQ(gpu_draw_credit, -94);
  EXPECT_EQ(gpu_queue_has_space(), 1);
  gp0({0x20000000u, kTriA, kTriB, kTriC});
  EXPECT_EQ(gpu_dma_resume_at, 1047u) << "(1 + 94) / 2 cycles";
  EXPECT_EQ(gpu_draw_credit, -94);
  EXPECT_EQ(gpu_queue_has_space(), 0);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 47u);
  psx_cycle_count = 1047;
  EXPECT_EQ(gpu_queue_has_space(), 1);
  EXPECT_EQ(gpu_queue_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(gpu_set_draw_timing(0), 0);
  EXPECT_EQ(gpu_queue_has_space(), 1);
}

TEST_F(GpuQueueTest, LinkedListReadinessOfTheCollector) {
  EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
  gp0({0x48000000u, 0});
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1) << "one vertex";
  gp0({0x00050005u});
  EXPECT_EQ(gpu_dma_source_ll_ready(), 0);
  gp0({0x55555555u, 0x20000000u});
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1) << "collecting";
  gp0({kTriA, kTriB, kTriC, 0xC0000000u, 0, 0x00010002u});
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1) << "reading";
  gpu_read_gpuread();
  EXPECT_EQ(gpu_dma_source_ll_ready(), 1);
  source_ll_incomplete_terminator = 1;
  EXPECT_EQ(gpu_dma_source_ll_ready(), -1);
  source_ll_incomplete_terminator = 0;
}

}  // namespace
