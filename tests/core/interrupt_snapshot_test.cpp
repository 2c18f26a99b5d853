// The interrupt timing record (64 bytes), the raster clock record (80 bytes)
// with its checks, the GPU section's raster tail, the interpreter
// checkpoint section, and the perturbation hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/interrupt_snapshot.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/precise_slice.h"

namespace {

using le_bytes::get32;
using le_bytes::get64;
using le_bytes::put32;
using le_bytes::put64;

std::vector<uint8_t> raster() {
  std::vector<uint8_t> r(80);
  interrupts_raster_wire_write(r.data());
  return r;
}

TEST(RasterWire, ChecksEveryFieldBeforeTakingTheRecord) {
  interrupts_init();
  const std::vector<uint8_t> live = raster();
  ASSERT_TRUE(interrupts_raster_wire_check(live.data(), 80)) << "the power-on record is valid";
  struct Row {
    const char *what;
    int offset;  // u32 field (or u64 at 0 and 8)
    uint64_t value;
    bool accepted;
  };
  const Row rows[] = {
      {"segment 200 short", 20, 200, true},   {"segment 201 short", 20, 201, false},
      {"segment 0", 20, 0, false},             {"segment 3214", 20, 3214, false},
      {"line count 264", 36, 264, false},      {"line count 262", 36, 262, true},
      {"display mode bit 3", 44, 0x08, false}, {"display mode 0xF7", 44, 0xF7, true},
      {"field 2", 40, 2, false},               {"vrange start 1024", 48, 1024, false},
      {"vram line 512", 72, 512, false},       {"row parity 2", 76, 2, false},
      {"rises unbounded", 60, 0xFFFFFFFFu, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> rec = live;
    put32(rec.data() + r.offset, uint32_t(r.value));
    if (r.offset == 20 && r.value <= 201) put32(rec.data() + 24, 1);  // short segment
    if (r.offset == 36) put32(rec.data() + 32, 0);
    EXPECT_EQ(interrupts_raster_wire_check(rec.data(), 80) != 0, r.accepted);
  }
  // The fraction follows from the cycle: cycle 1 wants 38360.
  std::vector<uint8_t> rec = live;
  put64(rec.data(), 1);
  put32(rec.data() + 16, 38360);
  EXPECT_TRUE(interrupts_raster_wire_read(rec.data(), 80));
  EXPECT_EQ(raster(), rec);
  put32(rec.data() + 16, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(interrupts_raster_wire_read(rec.data(), 80));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[raster-wire] refusing raster state: fraction 0 inconsistent with cycle 1 (want 38360)\n");
  put32(rec.data() + 16, 38360);
  put64(rec.data() + 8, 2);  // rise after the cycle
  EXPECT_FALSE(interrupts_raster_wire_read(rec.data(), 80));
  EXPECT_FALSE(interrupts_raster_wire_read(rec.data(), 79));
  EXPECT_NE(raster(), std::vector<uint8_t>(80, 0));
  put64(rec.data() + 8, 1);
  EXPECT_EQ(get64(raster().data()), 1u) << "refusals left the accepted record";
}

TEST(RasterWire, GpuTailOnlyInTheRasterModel) {
  interrupts_init();
  ASSERT_FALSE(interrupts_raster_model_active());
  EXPECT_EQ(interrupts_source_snapshot_bytes(), 0u);
  EXPECT_TRUE(interrupts_source_snapshot_read(nullptr, 0, 1));
  std::vector<uint8_t> tail(92, 0);
  EXPECT_FALSE(interrupts_source_snapshot_read(tail.data(), 92, 0));
}

TEST(InterruptTimingWire, RoundTripsAndNormalisesThePendingSwitch) {
  interrupts_init();
  std::vector<uint8_t> rec(64);
  interrupts_timing_wire_write(rec.data());
  for (int i = 0; i < 3; ++i) put32(rec.data() + 40 + 4 * i, 0x80001000u + 4 * i);
  put64(rec.data() + 32, 123456);
  put32(rec.data() + 52, 0x800A0000u);
  put32(rec.data() + 56, 0x800B0000u);
  put32(rec.data() + 60, 7);  // any non-zero word: pending
  ASSERT_TRUE(interrupts_timing_wire_read(rec.data(), 64));
  EXPECT_EQ(psx_defer_switch_pending(), 1u);
  std::vector<uint8_t> back(64);
  interrupts_timing_wire_write(back.data());
  put32(rec.data() + 60, 1);
  EXPECT_EQ(back, rec);
  EXPECT_FALSE(interrupts_timing_wire_read(rec.data(), 63));
  EXPECT_FALSE(interrupts_timing_wire_read(nullptr, 64));
  psx_defer_switch_set(0, 0, 0);
  for (int i = 0; i < 3; ++i) source_irq_slot[i] = 0;
  post_exception_cooldown_until = 0;
}

TEST(InterruptTimingWire, PerturbationHooksTouchOnlyTheirNames) {
  interrupts_init();
  const std::vector<uint8_t> before = raster();
  EXPECT_FALSE(interrupts_raster_perturb(nullptr));
  EXPECT_FALSE(interrupts_raster_perturb(""));
  EXPECT_FALSE(interrupts_raster_perturb("raster_line"));
  EXPECT_EQ(raster(), before);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(interrupts_raster_perturb("raster_rises"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[tas-stateio] negative control: raster.rises -> 1\n");
  EXPECT_EQ(get32(raster().data() + 60), get32(before.data() + 60) + 1);
  EXPECT_FALSE(interrupts_timing_perturb("raster_rises"));
  EXPECT_TRUE(interrupts_timing_perturb("irq_cooldown"));
  EXPECT_EQ(post_exception_cooldown_until, psx_get_cycle_count() + 1000000);
  post_exception_cooldown_until = 0;
}

TEST(CheckpointSection, ValidatesItsNineWords) {
  std::vector<uint8_t> rec(36);
  dirty_ram_checkpoint_write(rec.data());
  EXPECT_EQ(get32(rec.data()), 0u) << "no checkpoint open outside a boundary";
  ASSERT_TRUE(dirty_ram_checkpoint_validate(rec.data(), 36));
  struct Row {
    const char *what;
    std::vector<std::pair<int, uint32_t>> words;
    bool ok;
  };
  const Row rows[] = {
      {"active at a PC", {{0, 1}, {1, 0x80010000u}}, true},
      {"active flag 2", {{0, 2}}, false},
      {"PC while inactive", {{1, 0x80010000u}}, false},
      {"misaligned PC", {{0, 1}, {1, 0x80010002u}}, false},
      {"in slot, branch target", {{0, 1}, {1, 0x80010004u}, {2, 1}, {3, 0x80020000u}, {4, 1}}, true},
      {"parked load register 32", {{5, 32}, {8, 1}}, false},
      {"parked load aged but not armed", {{7, 1}}, false},
      {"parked load armed, aged", {{5, 3}, {6, 9}, {7, 1}, {8, 1}}, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> x(36, 0);
    for (auto [w, v] : r.words) put32(x.data() + 4 * w, v);
    EXPECT_EQ(dirty_ram_checkpoint_validate(x.data(), 36) != 0, r.ok);
  }
  EXPECT_FALSE(dirty_ram_checkpoint_validate(rec.data(), 35));
  EXPECT_EQ(dirty_ram_checkpoint_pc(0x80012340u), 0x80012340u);
}

}  // namespace
