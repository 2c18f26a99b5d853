// Shared fixture of the DMA and root-counter tests: a booted machine (RAM,
// guest clock, interrupt controller, GPU registers, DMA, counters) whose GPU
// ports record what DMA sends and answer GPUREAD from a counter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/dma.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "support/machine_boot.h"

namespace dma_test {

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
constexpr uint32_t madr(int ch) { return 0x1F801080u + 0x10u * ch; }
constexpr uint32_t bcr(int ch) { return 0x1F801084u + 0x10u * ch; }
constexpr uint32_t chcr(int ch) { return 0x1F801088u + 0x10u * ch; }
constexpr uint32_t kBusy = 1u << 24;

struct GpuPortLog {
  std::vector<uint32_t> words;
  std::vector<uint32_t> sources;
  std::vector<uint64_t> cycles;  // guest cycle at which each word arrived
  uint32_t gpuread_next = 0xA0000000u;
};

inline GpuPortLog &gpu_log() {
  static GpuPortLog log;
  return log;
}

inline const PsxDeviceOps *recording_ops() {
  static PsxDeviceOps ops = [] {
    PsxDeviceOps o = *psx_device_ops_default();
    o.gpu_set_gp0_source = [](uint32_t a) { gpu_log().sources.push_back(a); };
    o.gpu_write_gp0 = [](uint32_t w) {
      gpu_log().words.push_back(w);
      gpu_log().cycles.push_back(psx_cycle_count);
    };
    o.gpu_read_gpuread = []() -> uint32_t { return gpu_log().gpuread_next++; };
    return o;
  }();
  return &ops;
}

// Brings up a fresh machine at guest cycle 0.
inline void boot_machine() {
  psx_device_ops_set(recording_ops());
  gpu_log() = GpuPortLog{};
  psx_video_timing_set_pal(0);
  kelvantor::test::reset_machine_core(kelvantor::test::zero_bios_image().c_str());
  gpu_init();
  dma_init();
  timers_init();
  i_stat = 0;
  i_mask = 0;
}

// A CD-ROM controller stand-in with one sector of words.
struct FakeSector {
  std::vector<uint32_t> words;
  size_t next = 0;
  int lba = 20;
};
inline FakeSector &sector() {
  static FakeSector s;
  return s;
}
inline const DmaCdromPort kFakeCdrom = {
    [] { return sector().next < sector().words.size() ? 1 : 0; },
    []() -> uint32_t { return sector().next < sector().words.size() ? sector().words[sector().next++] : 0; },
    []() -> uint32_t { return static_cast<uint32_t>(sector().words.size()); },
    [] { return sector().lba; },
    nullptr,
};

class DmaTest : public ::testing::Test {
 protected:
  void SetUp() override { boot_machine(); }
  void TearDown() override { psx_device_ops_set(nullptr); }

  static void poke(uint32_t address, uint32_t value) { psx_write_word(address, value); }
  static uint32_t peek(uint32_t address) { return psx_read_word(address); }
  static void enable(int ch) { dma_write(kDpcr, dma_read(kDpcr) | (8u << (4 * ch))); }
  // Programs a channel (enabled in DPCR) and starts it with a full CHCR store.
  static void start(int ch, uint32_t address, uint32_t block, uint32_t control) {
    enable(ch);
    dma_write(madr(ch), address);
    dma_write(bcr(ch), block);
    dma_write(chcr(ch), control);
  }
  static bool busy(int ch) { return (dma_read(chcr(ch)) & kBusy) != 0; }
  // Guest cycles, one at a time through the device service, until the
  // channel is idle; returns the cycles taken (limit + 1 when it never is).
  static uint64_t cycles_until_idle(int ch, uint64_t limit = 1u << 20) {
    const uint64_t start = psx_cycle_count;
    while (busy(ch)) {
      if (psx_cycle_count - start > limit) return limit + 1;
      psx_advance_cycles(1);
    }
    return psx_cycle_count - start;
  }
};

}  // namespace dma_test
