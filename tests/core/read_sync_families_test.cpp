// Device register reads that sync less than every device. Which registers
// the I/O window narrows, on recording devices; then family by family on the
// real devices: a scripted sequence of register stores and reads with a read
// at every cycle, run once with every read taking the full device sync and
// once with the narrow syncs. The values read, I_STAT after every round of
// reads (the interrupt timing) and the machine digest at checkpoints must be
// the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "state/state_digest.h"
#include "core_fixture.h"
#include "support/machine_boot.h"

namespace read_sync_families_test {
namespace {

using core_test::CoreTest;
using core_test::fakes;

class ReadSyncKinds : public CoreTest {
 protected:
  // A fresh machine whose devices were serviced at cycle 10 and where the
  // counter has moved on to 110 with nothing due.
  void boot_behind() {
    boot();
    fakes() = Fakes{};
    psx_advance_cycles(10);
    mmio_read32(0x1F801070u);  // the first read after boot services (watchdog due)
    psx_advance_cycles(100);
  }
  using Fakes = core_test::Fakes;
};

uint32_t read_width(uint32_t address, int width) {
  return width == 4 ? mmio_read32(address) : width == 2 ? mmio_read16(address) : mmio_read8(address);
}

// One row per register family: whether a read with no device event due
// leaves the devices where they are.
TEST_F(ReadSyncKinds, OnlyTheNarrowedFamiliesLeaveTheDevicesBehind) {
  const struct {
    const char *what;
    uint32_t address;
    int width;
    bool narrow;
  } rows[] = {
      {"I_STAT", 0x1F801070u, 4, true},
      {"I_MASK", 0x1F801076u, 2, true},
      {"counter 0 value", 0x1F801100u, 4, true},
      {"counter 1 mode", 0x1F801114u, 2, true},
      {"counter 2 target", 0x1F801128u, 4, true},
      {"counter byte (open bus)", 0x1F801121u, 1, true},
      {"GPUREAD", 0x1F801810u, 4, true},
      {"GPUSTAT", 0x1F801814u, 4, true},
      {"memory control", 0x1F801000u, 4, false},
      {"RAM size", 0x1F801060u, 4, false},
      {"after the counters", 0x1F801130u, 4, false},
      {"before GPUREAD", 0x1F80180Cu, 1, false},
      {"after GPUSTAT", 0x1F801818u, 4, false},
      {"expansion 2", 0x1F802000u, 1, false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    boot_behind();
    const uint64_t narrow_before = psx_device_reads_narrow_total(), full_before = psx_device_reads_full_total();
    read_width(row.address, row.width);
    EXPECT_EQ(fakes().timers.time, row.narrow ? 10u : 110u);
    EXPECT_EQ(psx_devices_synced_cycle(), row.narrow ? 10u : 110u);
    EXPECT_EQ(psx_device_reads_narrow_total() - narrow_before, row.narrow ? 1u : 0u);
    EXPECT_EQ(psx_device_reads_full_total() - full_before, row.narrow ? 0u : 1u);
    EXPECT_EQ(psx_devices_read_lag(), 0u) << "the lag is published during the read only";
  }
}

// A counter or GPU read hears how far the devices are behind; one that
// cannot answer from there brings every device to now first, and the read is
// counted as a full one.
TEST_F(ReadSyncKinds, AheadReadsHearTheLagAndMayCatchUp) {
  PsxDeviceOps ops = *core_test::fake_device_ops();
  ops.timers_read = [](uint32_t) { return psx_devices_read_lag(); };
  ops.gpu_read_gpustat = []() -> uint32_t {
    psx_devices_read_catch_up();
    return static_cast<uint32_t>(fakes().timers.time) + psx_devices_read_lag();
  };
  ops.gpu_read_gpuread = []() -> uint32_t { return psx_devices_read_lag(); };
  psx_device_ops_set(&ops);
  boot_behind();
  EXPECT_EQ(mmio_read32(0x1F801100u), 100u);
  EXPECT_EQ(mmio_read16(0x1F801104u), 100u);
  EXPECT_EQ(mmio_read32(0x1F801070u), 0u);
  EXPECT_EQ(psx_devices_read_lag(), 0u);
  const uint64_t narrow_before = psx_device_reads_narrow_total(), full_before = psx_device_reads_full_total();
  EXPECT_EQ(mmio_read32(0x1F801814u), 110u) << "caught up: the devices at now, no lag left";
  EXPECT_EQ(psx_device_reads_narrow_total(), narrow_before);
  EXPECT_EQ(psx_device_reads_full_total(), full_before + 1);
  psx_advance_cycles(7);
  EXPECT_EQ(mmio_read32(0x1F801810u), 7u);
  g_device_read_full_sync = 1;
  EXPECT_EQ(mmio_read32(0x1F801810u), 0u) << "the test switch: no lag";
  g_device_read_full_sync = 0;
  psx_device_ops_set(core_test::fake_device_ops());
}

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;
constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint64_t kRunCycles = 24000;
constexpr uint32_t kFrameCycles = 564480;  // NTSC: 263 lines of 2146 cycles
// The line where 480i's odd-line bit starts to follow the field flag (the
// display range 16-256 hides 23 of 263 lines): 23 * 564480 / 263, rounded up.
constexpr uint32_t kOddLineCycle = 49367;

constexpr uint32_t value_reg(int n) { return 0x1F801100u + 0x10u * n; }
constexpr uint32_t mode_reg(int n) { return 0x1F801104u + 0x10u * n; }
constexpr uint32_t target_reg(int n) { return 0x1F801108u + 0x10u * n; }
constexpr uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

// A bus store; in the script, made at the steps where step % every == at.
struct Store {
  uint32_t address, value;
  int width = 4;
  uint32_t every = 0, at = 0;
};

// A bus read made at the steps where step % every == 0; the bits in `varies`
// must be seen both set and clear over the run, so the row shows something.
struct Load {
  uint32_t address;
  int width = 4;
  uint32_t every = 1;
  uint32_t varies = 0;
};

struct FamilyCase {
  const char *name;
  uint32_t vblanks_before = 0;  // VBlanks passed before the set-up
  uint32_t since_vblank = 0;    // the clock's place in the frame when the script starts
  std::vector<Store> setup;
  std::vector<Store> stores;
  std::vector<Load> loads;
};

std::vector<uint32_t> upload_words() {
  std::vector<uint32_t> w;
  for (uint32_t i = 0; i < 32; ++i) w.push_back((0x0421u * i + 7u) | (0x1111u * i + 3u) << 16);
  return w;
}

const std::vector<FamilyCase> &cases() {
  static const std::vector<FamilyCase> rows = [] {
    std::vector<FamilyCase> r;
    // Counter values with interrupts on target (reset, repeat), in the
    // HBlank clock and the system clock / 8; acknowledged now and then, a
    // value store and a mode store that restarts counter 2 in toggle mode.
    r.push_back({"timer values with interrupts", 0, 0,
                 {{target_reg(0), 700}, {mode_reg(0), 0x0058},
                  {target_reg(1), 3}, {mode_reg(1), 0x0158},
                  {target_reg(2), 250}, {mode_reg(2), 0x0258},
                  {kIMask, 0x70}},
                 {{kIStat, 0, 4, 211, 0}, {kIStat, ~0x20u, 2, 503, 7},
                  {value_reg(0), 650, 4, 3001, 3000}, {mode_reg(2), 0x02D8, 2, 7001, 7000}},
                 {{value_reg(0), 4, 1, 1}, {value_reg(1), 2, 1, 1}, {value_reg(2), 4, 1, 1},
                  {value_reg(2) + 1, 1}}});
    // No interrupts: only the reached flags, which the mode read clears; the
    // devices may lag thousands of cycles, across several target and
    // overflow reaches. Target reads around target stores, and a mode store.
    r.push_back({"timer modes and targets without interrupts", 0, 0,
                 {{target_reg(0), 300}, {mode_reg(0), 0x0008},
                  {target_reg(1), 5000}, {mode_reg(1), 0x0000},
                  {target_reg(2), 40}, {mode_reg(2), 0x0200}},
                 {{target_reg(1), 2500, 4, 4001, 4000}, {target_reg(2), 900, 2, 6001, 6000},
                  {mode_reg(0), 0x0108, 4, 9001, 9000}, {value_reg(1), 0xFF00, 4, 12001, 12000},
                  {value_reg(2), 0xFE00, 4, 8001, 8000}},
                 {{value_reg(0), 4, 1, 1}, {mode_reg(0), 4, 3, 0x800}, {mode_reg(1), 2, 17, 0x800},
                  {mode_reg(2), 4, 401, 0x1800}, {value_reg(1), 4, 5, 1}, {target_reg(1), 4, 7, 0x1000},
                  {target_reg(2), 2, 11, 0x100}, {mode_reg(2) + 8, 4, 13}}});
    // Mode reads every cycle while interrupts pulse, toggle and go off after
    // one shot.
    r.push_back({"timer modes with interrupts", 0, 0,
                 {{target_reg(0), 2000}, {mode_reg(0), 0x0030},
                  {target_reg(1), 900}, {mode_reg(1), 0x00D8},
                  {target_reg(2), 120}, {mode_reg(2), 0x0278},
                  {kIMask, 0x70}},
                 {{kIStat, 0, 4, 307, 0}},
                 {{mode_reg(0), 4, 1, 0x800}, {mode_reg(1), 4, 1, 0x400}, {mode_reg(2), 2, 1, 0x800},
                  {value_reg(1), 4, 2, 1}}});
    // 480i: the odd-line bit follows the clock within the frame; DMA
    // direction, texture page and display enable move with GP1 and GP0
    // stores, and a counter interrupt moves the deadlines about.
    r.push_back({"GPUSTAT odd-line bit within a frame", 1, kOddLineCycle - 6000,
                 {{kGp1, 0x08000024}, {kGp1, 0x07040010}, {kGp1, 0x03000000},
                  {target_reg(0), 1500}, {mode_reg(0), 0x0058}, {kIMask, 0x10}},
                 {{kGp1, 0x04000001, 4, 1500, 100}, {kGp1, 0x04000002, 4, 1500, 600},
                  {kGp1, 0x04000003, 4, 1500, 1100}, {kGp0, 0xE100000F, 4, 700, 350},
                  {kGp0, 0xE1000000, 4, 700, 0}, {kIStat, 0, 4, 997, 5}},
                 {{kGp1, 4, 1, 0xE000000Fu}, {kGp1 + 2, 2, 3}}});
    // Across a VBlank: the field flags turn over and the odd-line bit drops.
    r.push_back({"GPUSTAT across a VBlank", 1, kFrameCycles - 9000,
                 {{kGp1, 0x08000024}, {kGp1, 0x07040010}, {kGp1, 0x03000000}, {kIMask, 0x01}},
                 {{kIStat, 0, 4, 1009, 1}, {kGp1, 0x03000001, 4, 5001, 5000}},
                 {{kGp1, 4, 1, 0x80802000u}}});
    // GPUREAD: a VRAM-to-CPU copy restarted every 400 steps, with the GP1
    // info latch between copies; a GPU DMA uploads into the copied rectangle
    // part-way through (block DMA: every read meanwhile syncs everything).
    FamilyCase g{"GPUREAD and the VRAM copy", 0, 0,
                 {{kGp1, 0x04000002}, {kGp0, 0xA0000000}, {kGp0, xy(0, 0)}, {kGp0, xy(16, 4)}},
                 {{kGp0, 0xC0000000, 4, 400, 0}, {kGp0, xy(0, 0), 4, 400, 1},
                  {kGp0, xy(16, 12), 4, 400, 2}, {kGp1, 0x10000007, 4, 400, 250},
                  {kGp0, 0xE3000000 | xy(5, 0), 4, 1200, 300}, {kGp1, 0x10000003, 4, 1200, 330},
                  {kGp0, 0xA0000000, 4, 5001, 5000}, {kGp0, xy(0, 8), 4, 5001, 5000},
                  {kGp0, xy(16, 4), 4, 5001, 5000}, {kDpcr, 0x00000800, 4, 5001, 5000},
                  {0x1F8010A0u, 0x1000, 4, 5001, 5000}, {0x1F8010A4u, 0x00020010, 4, 5001, 5000},
                  {0x1F8010A8u, 0x01000201, 4, 5001, 5000}},
                 {{kGp0, 4, 1, 0x00FF00FFu}, {kGp1, 4, 1, 1u << 27}}};
    for (uint32_t w : upload_words()) g.setup.push_back({kGp0, w});
    r.push_back(g);
    return r;
  }();
  return rows;
}

void bus_store(const Store &s) {
  if (s.width == 4)
    mmio_write32(s.address, s.value);
  else if (s.width == 2)
    mmio_write16(s.address, s.value & 0xFFFFu);
  else
    mmio_write8(s.address, s.value & 0xFFu);
}

uint32_t bus_load(const Load &l) {
  if (l.width == 4) return mmio_read32(l.address);
  if (l.width == 2) return mmio_read16(l.address);
  return mmio_read8(l.address);
}

// Every device fresh at cycle 0, on the real device table.
void boot_devices() {
  psx_device_ops_set(nullptr);
  psx_video_timing_set_pal(0);
  kelvantor::test::reset_machine_core(kelvantor::test::zero_bios_image().c_str());
  sw_renderer_set_scale(1);
  kelvantor::test::init_devices_in_session_order();
  cdrom_init("");
  i_stat = 0;
  i_mask = 0;
}

std::string machine_digest() {
  psx_cyc_batch_flush();
  psx_devices_mmio_sync();
  return psx_state_digest_hex(nullptr, PSX_DIGEST_MACHINE & ~PSX_DIGEST_CPU);
}

struct FamilyRun {
  std::vector<uint32_t> seen;  // each round's reads, then I_STAT
  std::vector<std::string> digests;
  std::vector<uint32_t> set_bits, clear_bits;  // per load: bits seen set, seen clear
  uint64_t narrow = 0, full = 0;
};

FamilyRun run_family(const FamilyCase &c, bool full_sync) {
  boot_devices();
  for (uint32_t v = 0; v < c.vblanks_before; ++v) {
    interrupts_set_cycles_since_vblank(kFrameCycles - 1);
    psx_advance_cycles(2);
  }
  for (const Store &s : c.setup) bus_store(s);
  for (uint32_t i = 0; i < 32; ++i) psx_write_word(0x1000 + 4 * i, ~upload_words()[i]);
  interrupts_set_cycles_since_vblank(c.since_vblank);
  const int32_t default_sync = g_device_read_full_sync;
  g_device_read_full_sync = full_sync ? 1 : 0;
  const uint64_t narrow_before = psx_device_reads_narrow_total(), full_before = psx_device_reads_full_total();
  FamilyRun r;
  r.set_bits.assign(c.loads.size(), 0);
  r.clear_bits.assign(c.loads.size(), 0);
  const uint64_t end = psx_get_cycle_count() + kRunCycles;
  for (uint32_t step = 0; psx_get_cycle_count() < end; ++step) {
    psx_cyc_charge(1);
    if (step % 97 == 0) psx_advance_cycles(step % 40);  // a longer stretch between reads
    for (const Store &s : c.stores)
      if (step % s.every == s.at) bus_store(s);
    if (step % 5 == 4) continue;  // a cycle without reads: the deadline alone decides the service
    for (size_t i = 0; i < c.loads.size(); ++i) {
      const Load &l = c.loads[i];
      if (step % l.every) continue;
      const uint32_t v = bus_load(l);
      r.seen.push_back(v);
      r.set_bits[i] |= v;
      r.clear_bits[i] |= ~v;
    }
    r.seen.push_back(mmio_read32(kIStat));
    if (step % 2000 == 1999) r.digests.push_back(machine_digest());
  }
  r.narrow = psx_device_reads_narrow_total() - narrow_before;
  r.full = psx_device_reads_full_total() - full_before;
  r.digests.push_back(machine_digest());
  g_device_read_full_sync = default_sync;
  return r;
}

class ReadSyncFamilies : public ::testing::Test {
 protected:
  void TearDown() override {
    dma_init();
    timers_init();
    gpu_init();
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_device_ops_set(nullptr);
  }
};

TEST_F(ReadSyncFamilies, EveryReadSeesWhatTheFullSyncShowsAtEveryCycle) {
  ASSERT_EQ(g_device_read_full_sync, 0) << "the narrow syncs are the default";
  for (const FamilyCase &c : cases()) {
    SCOPED_TRACE(c.name);
    const FamilyRun full = run_family(c, true);
    const FamilyRun narrow = run_family(c, false);
    ASSERT_EQ(narrow.seen.size(), full.seen.size());
    for (size_t i = 0; i < full.seen.size(); ++i)
      ASSERT_EQ(narrow.seen[i], full.seen[i]) << "read " << i << " of the run";
    ASSERT_EQ(narrow.digests.size(), full.digests.size());
    for (size_t i = 0; i < full.digests.size(); ++i)
      ASSERT_EQ(narrow.digests[i], full.digests[i]) << "machine digest at checkpoint " << i;
    EXPECT_EQ(full.digests.back().size(), 64u) << "the digest could be taken";
    // The run shows something: the marked bits moved, and the narrow syncs
    // took most reads (with the switch, none).
    for (size_t i = 0; i < c.loads.size(); ++i) {
      EXPECT_EQ(full.set_bits[i] & c.loads[i].varies, c.loads[i].varies) << "load " << i;
      EXPECT_EQ(full.clear_bits[i] & c.loads[i].varies, c.loads[i].varies) << "load " << i;
    }
    EXPECT_EQ(full.narrow, 0u);
    EXPECT_GT(narrow.narrow, narrow.full);
  }
}

}  // namespace

}  // namespace read_sync_families_test
