// The cycle-faithful GPU service model: budget, FIFO intake, boundaries,
// raster clock, frame returns, refusals (exit status 2) and its state formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/device_hooks.h"
#include "core/le_bytes.h"
#include "devices/source_gpu_runtime.h"

namespace {

std::vector<SourceGpuPacket> g_packets;

int32_t record_sink(const SourceGpuPacket *p) {
  g_packets.push_back(*p);
  return 0;
}

class SourceGpuService : public ::testing::Test {
 protected:
  void SetUp() override {
    source_gpu_runtime_reset_for_test();
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    ASSERT_EQ(source_gpu_runtime_init(), 1);
    source_gpu_runtime_set_dispatch_sink(record_sink);
    g_packets.clear();
  }
  void TearDown() override {
    source_gpu_runtime_reset_for_test();
    psx_cycle_count = 0;
  }
  static SourceGpuCommandState command() {
    SourceGpuCommandState c{};
    source_gpu_runtime_copy(nullptr, &c);
    return c;
  }
  static SourceGpuClock clock() {
    SourceGpuClock k{};
    source_gpu_runtime_copy(&k, nullptr);
    return k;
  }
  static void run_to(uint64_t cycle) {
    psx_cycle_count = cycle;
    source_gpu_runtime_advance();
  }
  // Replaces the budget through the service record (which checks it).
  static void set_budget(int32_t budget) {
    std::vector<uint8_t> rec(source_gpu_service_wire_bytes());
    source_gpu_service_wire_write(rec.data());
    le_bytes::put32(rec.data() + 44, uint32_t(budget));
    ASSERT_EQ(source_gpu_service_wire_read(rec.data(), uint32_t(rec.size())), 1);
  }
  static void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) source_gpu_runtime_gp0(w);
  }
};

TEST_F(SourceGpuService, BudgetGrowsTwoPerCycleUpToItsCapAndKeepsAHigherValue) {
  EXPECT_EQ(command().budget, 0);
  run_to(1000);
  EXPECT_EQ(command().budget, 256);  // not 2000
  set_budget(300);
  run_to(2000);
  EXPECT_EQ(command().budget, 300);
  set_budget(-100);
  run_to(2000 + 128);  // one service step 128 cycles on
  EXPECT_EQ(command().budget, -100 + 256);
}

TEST_F(SourceGpuService, DrawingAreaWordOnAnEmptyFifoTakesEffectAtOnceAndCostsNothing) {
  gp0({0xE3000000u | 5u | 7u << 10});
  const SourceGpuCommandState c = command();
  EXPECT_EQ(c.clip_left, 5);
  EXPECT_EQ(c.clip_top, 7);
  EXPECT_EQ(c.fifo_count, 0u);
  EXPECT_EQ(c.budget, 0);
  ASSERT_EQ(g_packets.size(), 1u);
  EXPECT_EQ(g_packets[0].kind, 1u);
  EXPECT_EQ(g_packets[0].word_count, 1u);
}

// The processor pops a drawing-area head without cost, so the queued word
// waits its turn and is then free as well.
TEST_F(SourceGpuService, DrawingAreaWordBehindAQueuedCommandWaitsItsTurn) {
  set_budget(-1);
  gp0({0x02000000u, 0x00000000u, 0x00010010u});  // fill 16 x 1, held by the debt
  gp0({0xE3000000u | 9u});
  EXPECT_EQ(command().fifo_count, 4u);
  EXPECT_EQ(command().clip_left, 0);
  run_to(128);  // -1 + 256 = 255, the fill costs 46 + 1 x (9 + 2) + 2 = 59
  EXPECT_EQ(command().budget, 255 - 59);
  EXPECT_EQ(command().clip_left, 0);
  EXPECT_EQ(command().fifo_count, 1u);
  run_to(256);  // capped at 256; the queued E3 is popped as an immediate head
  EXPECT_EQ(command().budget, 256);
  EXPECT_EQ(command().clip_left, 9);
  EXPECT_EQ(command().fifo_count, 0u);
}

// A seventeenth word moved by a DMA machine (which asks the GPU first)
// overflows the FIFO and stops; the same word stored by the CPU waits, as
// the console's bus holds the store, until the drawing debt is paid and the
// processor has taken a word, and then goes in.
TEST_F(SourceGpuService, SeventeenthWordOverflowsFromDmaAndWaitsFromTheCpu) {
  set_budget(-1000);
  gp0({0x20000000u, 0, 0, 0});  // a complete flat triangle, held
  for (int i = 0; i < 12; ++i) gp0({0xE1000000u});
  EXPECT_EQ(command().fifo_count, 16u);
  EXPECT_EXIT(
      {
        g_dma_exec_depth = 1;
        gp0({0xE1000000u});
      },
      ::testing::ExitedWithCode(2),
      "rejected incoming GP0=E1000000 error=2\n\\[source-gpu-service\\] unsupported GP0 word at 0");
  EXPECT_EQ(g_dma_exec_depth, 0);
  gp0({0xE1000000u});
  const SourceGpuCommandState c = command();
  EXPECT_EQ(c.error_code, 0u);
  EXPECT_GE(psx_cycle_count, 500u) << "a debt of 1000 is paid at two a cycle";
  EXPECT_LE(psx_cycle_count, 1000u);
  EXPECT_LE(c.fifo_count, 16u);
  EXPECT_GE(c.fifo_count, 12u) << "the stored word is queued behind the waiting ones";
  EXPECT_EQ(c.fifo[c.fifo_count - 1], 0xE1000000u);
}

TEST_F(SourceGpuService, CommandBytesOutsideTheModelStopAtABoundaryOnly) {
  for (uint32_t cmd : {0x1Fu, 0x81u, 0xE0u}) {
    const uint32_t word = cmd << 24;
    char expect[96];
    std::snprintf(expect, sizeof expect, "rejected incoming GP0=%08X error=1", word);
    EXPECT_EXIT(gp0({word}), ::testing::ExitedWithCode(2), expect) << std::hex << cmd;
  }
  // The same bytes as data words of a triangle are vertices.
  set_budget(-1000);
  gp0({0x20000000u, 0x1F000000u, 0x81000000u, 0xE0000000u});
  EXPECT_EQ(command().fifo_count, 4u);
  EXPECT_EQ(command().error_code, 0u);
}

TEST_F(SourceGpuService, PalDisplayModeStops) {
  source_gpu_runtime_gp1(0x08000001u);  // NTSC: accepted
  EXPECT_EQ(command().display_mode, 1u);
  EXPECT_EXIT(source_gpu_runtime_gp1(0x08000008u), ::testing::ExitedWithCode(2),
              "\\[source-gpu-service\\] unsupported GP1 control at 0\n");
}

TEST_F(SourceGpuService, ReversedClockStops) {
  run_to(500);
  psx_cycle_count = 100;
  EXPECT_EXIT(source_gpu_runtime_advance(), ::testing::ExitedWithCode(2),
              "\\[source-gpu-service\\] reversed device time at 100\n");
}

TEST_F(SourceGpuService, InitializationNeedsAColdMachine) {
  EXPECT_EXIT(source_gpu_runtime_init(), ::testing::ExitedWithCode(2), "cold initialization/CPU owner required at 0");
}

TEST(SourceGpuServiceOff, AnswersAsOff) {
  source_gpu_runtime_reset_for_test();
  EXPECT_EQ(source_gpu_runtime_active(), 0);
  EXPECT_EQ(source_gpu_runtime_ready(), -2);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0xFFFFFFFFu);
  EXPECT_EQ(source_gpu_runtime_snapshot_bytes(), 0u);
  uint8_t tail[552] = {};
  EXPECT_EQ(source_gpu_runtime_snapshot_read(tail, 0, 1), 1);
  EXPECT_EQ(source_gpu_runtime_snapshot_read(tail, 552, 0), 0);
  EXPECT_EQ(source_gpu_service_perturb("service_cycle"), 0);
}

TEST(SourceGpuRaster, FieldFlipsWhenLine262BeginsAndTheNextFieldHas262Lines) {
  RasterClock r{};
  r.scanline = 261;
  r.lines = 263;
  r.display_mode = 0x24;  // 480-line interlace
  r.line_phase = 1;
  r.remaining = 1;
  r.vertical_start = 16;
  r.vertical_end = 256;
  r.in_vblank = 1;
  input_route_raster_advance(&r, 1);  // 1.585 GPU clocks: line 262 begins
  EXPECT_EQ(r.scanline, 262u);
  EXPECT_EQ(r.field, 1u);
  EXPECT_EQ(r.lines, 263u);
  while (r.scanline != 0) input_route_raster_advance(&r, 64);
  EXPECT_EQ(r.lines, 262u);
}

TEST(SourceGpuRaster, LineLengthsAlternateAndPhaseEndIsRoundedUp) {
  RasterClock r{};
  r.lines = 263;
  r.remaining = 3213;
  r.vertical_start = 16;
  r.vertical_end = 256;
  // 3213 + 200 GPU clocks end the line; 3413 x 65536 / 103896 = 2152.9 cycles.
  EXPECT_EQ(source_gpu_raster_cycles_to_phase_end(&r), (3213u * 65536u + 103895u) / 103896u);
  input_route_raster_advance(&r, 2153);
  EXPECT_EQ(r.scanline, 1u);
  EXPECT_EQ(r.length_toggle, 1u);
  EXPECT_EQ(r.remaining + 0u, 3212u - ((2153ull * 103896 >> 16) - 3413));
  EXPECT_EQ(r.fraction, uint32_t((2153ull * 103896) & 0xFFFF));
}

TEST_F(SourceGpuService, NoFrameReturnBeforeTheFirstWrap) {
  uint64_t t = 0;
  bool passed_256 = false;
  while (clock().raster.scanline != 0 || !passed_256) {
    t += 100;
    run_to(t);
    if (clock().raster.scanline >= 256) passed_256 = true;
    ASSERT_EQ(clock().return_reached, 0u) << "line " << clock().raster.scanline;
    ASSERT_LT(t, 10'000'000u);
  }
  EXPECT_EQ(clock().frame_started, 1u);
  while (!clock().return_reached) {
    t += 100;
    run_to(t);
    ASSERT_LT(t, 10'000'000u);
  }
  EXPECT_EQ(clock().raster.scanline, 256u);  // VBlank begins at the vertical end
  EXPECT_GT(clock().return_cycle, t - 100);
  EXPECT_LE(clock().return_cycle, t);
  EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);
  EXPECT_EQ(source_gpu_runtime_cycles_to_slice_deadline(), 0u);
}

TEST_F(SourceGpuService, ReadinessFollowsTheHeadCommand) {
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  set_budget(-1000);
  gp0({0x60000000u});  // variable-size rectangle: needs 3 words before it blocks
  EXPECT_EQ(source_gpu_runtime_ready(), 1);
  gp0({0, 0});
  EXPECT_EQ(source_gpu_runtime_ready(), 0);
  EXPECT_EQ(source_gpu_runtime_status_bits() & (1u << 26), 0u);
}

TEST_F(SourceGpuService, ImageTransferWordsPassOneByOne) {
  set_budget(100);
  gp0({0xA0000000u, 0, 0x00020002u});  // 2 x 2: two data words
  EXPECT_EQ(command().phase, 4u);
  EXPECT_EQ(command().transfer_words, 2u);
  gp0({0x11112222u, 0x33334444u});
  EXPECT_EQ(command().phase, 0u);
  ASSERT_EQ(g_packets.size(), 3u);
  EXPECT_EQ(g_packets[1].kind, 4u);
  EXPECT_EQ(g_packets[2].words[0], 0x33334444u);
}

// --- State formats ---

struct Mutation {
  const char *name;
  uint32_t offset;
  uint32_t value;
  bool accepted;
};

TEST_F(SourceGpuService, ServiceRecordTable) {
  run_to(1000);
  std::vector<uint8_t> good(384);
  source_gpu_service_wire_write(good.data());
  const uint64_t service = clock().service_cycle;
  const Mutation rows[] = {
      {"fifo count 32", 48, 32, true},
      {"fifo count 33", 48, 33, false},
      {"frame started 2", 32, 2, false},
      {"return reached 2", 36, 2, false},
      {"phase 3", 52, 3, false},
      {"phase 4 without transfer words", 52, 4, false},
      {"transfer words in phase 0", 192, 5, false},
      {"error code 1", 252, 1, false},
      {"packet kind 5", 196, 5, false},
      {"packet kind 1 without words", 196, 1, false},
      {"packet word count 13", 200, 13, false},
      {"dma direction 4", 108, 4, false},
      {"interlace allowance 2", 112, 2, false},
      {"field parity 2", 116, 2, false},
      {"mask settings 4", 100, 4, false},
      {"draw mode 0x4000", 92, 0x4000, false},
      {"draw mode 0x3FFF", 92, 0x3FFF, true},
      {"texture window 0x100000", 96, 0x100000, false},
      {"display mode 256", 104, 256, false},
      {"clip right 1024", 76, 1024, false},
      {"clip bottom 1023", 80, 1023, true},
      {"offset x 1024", 84, 1024, false},
      {"offset x -1024", 84, uint32_t(-1024), true},
      {"offset y -1025", 88, uint32_t(-1025), false},
      {"polyline active 2", 128, 2, false},
      {"current opcode 256", 56, 256, false},
      {"polyline opcode 256", 132, 256, false},
  };
  for (const Mutation &row : rows) {
    std::vector<uint8_t> rec = good;
    le_bytes::put32(rec.data() + row.offset, row.value);
    std::vector<uint8_t> before(384), after(384);
    source_gpu_service_wire_write(before.data());
    EXPECT_EQ(source_gpu_service_wire_read(rec.data(), 384), row.accepted ? 1 : 0) << row.name;
    source_gpu_service_wire_write(after.data());
    if (!row.accepted) EXPECT_EQ(before, after) << row.name;
    ASSERT_EQ(source_gpu_service_wire_read(good.data(), 384), 1);
  }
  struct Deadline {
    const char *name;
    uint32_t offset;
    uint64_t value;
    bool accepted;
  } deadlines[] = {
      {"line deadline 128 on", 8, service + 128, true},
      {"line deadline 129 on", 8, service + 129, false},
      {"line deadline now", 8, service, false},
      {"command deadline 129 on", 16, service + 129, false},
      {"return cycle after the service", 24, service + 1, false},
      {"last command after the service", 60, service + 1, false},
  };
  for (const Deadline &row : deadlines) {
    std::vector<uint8_t> rec = good;
    le_bytes::put64(rec.data() + row.offset, row.value);
    EXPECT_EQ(source_gpu_service_wire_read(rec.data(), 384), row.accepted ? 1 : 0) << row.name;
    ASSERT_EQ(source_gpu_service_wire_read(good.data(), 384), 1);
  }
  // Packets: kind 3 needs 5 words, kind 2 four, kind 4 exactly one.
  const struct {
    uint32_t kind, count;
    bool accepted;
  } packets[] = {{3, 4, false}, {3, 5, true}, {2, 3, false}, {2, 4, true}, {4, 1, true}, {4, 2, false}};
  for (const auto &p : packets) {
    std::vector<uint8_t> rec = good;
    le_bytes::put32(rec.data() + 196, p.kind);
    le_bytes::put32(rec.data() + 200, p.count);
    EXPECT_EQ(source_gpu_service_wire_read(rec.data(), 384), p.accepted ? 1 : 0) << p.kind << "/" << p.count;
  }
  // Transfers: phases 4 and 8 need words, at most 0x40000.
  std::vector<uint8_t> rec = good;
  le_bytes::put32(rec.data() + 52, 8);
  le_bytes::put32(rec.data() + 192, 0x40000);
  EXPECT_EQ(source_gpu_service_wire_read(rec.data(), 384), 1);
  le_bytes::put32(rec.data() + 192, 0x40001);
  EXPECT_EQ(source_gpu_service_wire_read(rec.data(), 384), 0);
  EXPECT_EQ(source_gpu_service_wire_read(good.data(), 383), 0);
}

TEST_F(SourceGpuService, RasterRecordTable) {
  run_to(5000);
  std::vector<uint8_t> good(160);
  source_gpu_raster_wire_write(good.data());
  ASSERT_EQ(source_gpu_raster_wire_read(good.data(), 160), 1);
  // A record at cycle 1 carries fraction 38360, at cycle 2 11184.
  for (const auto &c : {std::pair<uint64_t, uint32_t>{1, 38360}, {2, 11184}}) {
    std::vector<uint8_t> rec = good;
    le_bytes::put64(rec.data(), c.first);
    le_bytes::put64(rec.data() + 8, 0);
    le_bytes::put32(rec.data() + 16, c.second);
    EXPECT_EQ(source_gpu_raster_wire_read(rec.data(), 160), 1);
    le_bytes::put32(rec.data() + 16, c.second + 1);
    EXPECT_EQ(source_gpu_raster_wire_read(rec.data(), 160), 0);
  }
  ASSERT_EQ(source_gpu_raster_wire_read(good.data(), 160), 1);
  const Mutation rows[] = {
      {"remaining 0", 20, 0, false},
      {"remaining 3214", 20, 3214, false},
      {"line phase 2", 24, 2, false},
      {"toggle 2", 28, 2, false},
      {"display mode bit 3", 44, 8, false},
      {"display mode 0xF7", 44, 0xF7, true},
      {"lines 264", 36, 264, false},
      {"scanline 263", 32, 263, false},
      {"field 2", 40, 2, false},
      {"vertical start 1024", 48, 1024, false},
      {"in vblank 2", 56, 2, false},
      {"display y 512", 64, 512, false},
      {"readout counter 512", 68, 512, false},
      {"readout line 511", 72, 511, true},
      {"readout field offset 2", 76, 2, false},
      {"vblank count any", 60, 0xFFFFFFFFu, true},
  };
  for (const Mutation &row : rows) {
    for (uint32_t base : {0u, 80u}) {
      std::vector<uint8_t> rec = good;
      le_bytes::put32(rec.data() + base + row.offset, row.value);
      std::vector<uint8_t> before(160), after(160);
      source_gpu_raster_wire_write(before.data());
      EXPECT_EQ(source_gpu_raster_wire_read(rec.data(), 160), row.accepted ? 1 : 0) << row.name << " at " << base;
      source_gpu_raster_wire_write(after.data());
      if (!row.accepted) EXPECT_EQ(before, after) << row.name;
      ASSERT_EQ(source_gpu_raster_wire_read(good.data(), 160), 1);
    }
  }
  // Line phase 1 allows at most 200 clocks.
  std::vector<uint8_t> rec = good;
  le_bytes::put32(rec.data() + 24, 1);
  le_bytes::put32(rec.data() + 20, 201);
  EXPECT_EQ(source_gpu_raster_wire_read(rec.data(), 160), 0);
  le_bytes::put32(rec.data() + 20, 200);
  EXPECT_EQ(source_gpu_raster_wire_read(rec.data(), 160), 1);
}

TEST_F(SourceGpuService, SnapshotTailRoundTripsAndRefusesWithoutChange) {
  set_budget(-20);
  gp0({0x02000000u, 0, 0x00100010u});
  run_to(777);
  ASSERT_EQ(source_gpu_runtime_snapshot_bytes(), 552u);
  std::vector<uint8_t> tail(552);
  source_gpu_runtime_snapshot_write(tail.data());
  EXPECT_EQ(tail[0], 'S');
  EXPECT_EQ(tail[3], '1');
  EXPECT_EQ(source_gpu_runtime_snapshot_read(tail.data(), 0, 0), 0);  // on: an empty tail is refused

  const SourceGpuCommandState saved = command();
  run_to(5000);
  gp0({0xE1000123u});
  std::vector<uint8_t> moved(552);
  source_gpu_runtime_snapshot_write(moved.data());

  std::vector<uint8_t> bad = tail;
  le_bytes::put32(bad.data() + 4, 2);  // version
  EXPECT_EQ(source_gpu_runtime_snapshot_read(bad.data(), 552, 1), 0);
  bad = tail;
  le_bytes::put64(bad.data() + 392, 778);  // raster cycle differs from the service cycle
  le_bytes::put32(bad.data() + 392 + 16, uint32_t((778ull * 38360) & 0xFFFF));
  EXPECT_EQ(source_gpu_runtime_snapshot_read(bad.data(), 552, 1), 0);
  bad = tail;
  bad[0] = 'X';
  EXPECT_EQ(source_gpu_runtime_snapshot_read(bad.data(), 552, 1), 0);
  std::vector<uint8_t> now(552);
  source_gpu_runtime_snapshot_write(now.data());
  EXPECT_EQ(now, moved);

  EXPECT_EQ(source_gpu_runtime_snapshot_read(tail.data(), 552, 0), 1);
  source_gpu_runtime_snapshot_write(now.data());
  EXPECT_EQ(now, moved);  // checked only
  ASSERT_EQ(source_gpu_runtime_snapshot_read(tail.data(), 552, 1), 1);
  source_gpu_runtime_snapshot_write(now.data());
  EXPECT_EQ(now, tail);
  EXPECT_EQ(command().budget, saved.budget);
}

TEST_F(SourceGpuService, PerturbKeys) {
  const uint64_t service = clock().service_cycle;
  EXPECT_EQ(source_gpu_service_perturb("service_cycle"), 1);
  EXPECT_EQ(clock().service_cycle, service + 1);
  EXPECT_EQ(source_gpu_service_perturb("service_budget_debt"), 1);
  EXPECT_EQ(command().budget, -1000000);
  EXPECT_EQ(source_gpu_service_perturb(""), 0);
  EXPECT_EQ(source_gpu_service_perturb(nullptr), 0);
  EXPECT_EQ(source_gpu_service_perturb("other"), 0);
}

}  // namespace
