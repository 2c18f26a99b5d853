// The DMA deadlines against a cycle-by-cycle stepping loop: for random
// channel set-ups, the device service that sleeps until the reported
// deadlines sees every word and completion on the same cycle as stepping
// one cycle at a time, and no interrupt comes before its deadline.
#include <random>

#include "dma_fixture.h"

namespace dma_test {
namespace {

struct ChannelSetup {
  uint32_t spu_words = 0;     // channel 4, 0 = unused
  int gpu_mode = 0;           // 0 none, 1 read-back, 2 block upload, 3 walk
  uint32_t gpu_words = 0;
  std::vector<uint32_t> chain;  // payload sizes of the walk's nodes
  uint32_t cd_words = 0;      // channel 3, 0 = unused
  uint32_t dicr = 0;
};

ChannelSetup random_setup(std::mt19937 &rng) {
  ChannelSetup s;
  if (rng() % 2) s.spu_words = 1 + rng() % 40;
  s.gpu_mode = static_cast<int>(rng() % 4);
  s.gpu_words = 1 + rng() % 60;
  for (uint32_t n = rng() % 6; n > 0; --n) s.chain.push_back(rng() % 5);
  if (rng() % 2) s.cd_words = 1 + rng() % 24;
  s.dicr = 0x00800000u | ((rng() & 0x7Fu) << 16);
  return s;
}

// Programs the set-up at the current cycle (no CPU hold: the walk runs under
// the device service like every other transfer).
void program(const ChannelSetup &s) {
  for (uint32_t i = 0; i < 64; ++i) psx_write_word(0x8000 + 4 * i, 0x02000000u + i);
  sector() = FakeSector{};
  for (uint32_t i = 0; i < s.cd_words; ++i) sector().words.push_back(0xCD000000u + i);
  dma_write(kDicr, s.dicr);
  dma_write(kDpcr, 0x0FFFFFFFu);
  psx_in_device_service = 1;
  if (s.spu_words) {
    dma_write(madr(4), 0x20000);
    dma_write(bcr(4), s.spu_words);
    dma_write(chcr(4), 0x01000201u);
  }
  if (s.cd_words) {
    dma_write(madr(3), 0x30000);
    dma_write(bcr(3), 0);
    dma_write(chcr(3), 0x11000000u);
  }
  dma_write(bcr(2), s.gpu_words);
  if (s.gpu_mode == 1) {
    dma_write(madr(2), 0x40000);
    dma_write(bcr(2), 0x00010000u | s.gpu_words);
    dma_write(chcr(2), 0x01000200u);
  } else if (s.gpu_mode == 2) {
    dma_write(madr(2), 0x8000);
    dma_write(chcr(2), 0x01000201u);
  } else if (s.gpu_mode == 3) {
    uint32_t at = 0x50000;
    for (size_t n = 0; n < s.chain.size(); ++n) {
      const uint32_t next = n + 1 == s.chain.size() ? 0xFFFFFFu : at + 0x40;
      psx_write_word(at, s.chain[n] << 24 | next);
      at += 0x40;
    }
    if (s.chain.empty()) psx_write_word(0x50000, 0x00FFFFFFu);
    dma_write(madr(2), 0x50000);
    dma_write(chcr(2), 0x01000401u);
  }
  psx_in_device_service = 0;
}

struct Observed {
  std::vector<std::pair<uint32_t, uint64_t>> completions;  // channel, cycle
  std::vector<uint64_t> gpu_word_cycles;
  uint32_t dicr = 0;
};

Observed observe() {
  Observed o;
  const DmaTraceRecord *ring = nullptr;
  const uint64_t n = dma_debug_get_trace(&ring);
  for (uint64_t i = 0; i < n; ++i)
    if (ring[i].kind == 'C') o.completions.emplace_back(ring[i].channel, ring[i].cycle);
  o.gpu_word_cycles = gpu_log().cycles;
  o.dicr = dma_read(kDicr);
  return o;
}

TEST(DmaDeadlines, ServiceAtDeadlinesEqualsCycleStepping) {
  constexpr uint32_t kSpan = 4000;
  std::mt19937 rng(20261214);
  const DmaCdromPort *old = dma_set_cdrom_port(&kFakeCdrom);
  for (int trial = 0; trial < 150; ++trial) {
    const ChannelSetup setup = random_setup(rng);
    SCOPED_TRACE(trial);

    // Cycle by cycle, DMA alone.
    boot_machine();
    program(setup);
    dma_debug_clear_trace();
    const uint32_t first_irq = dma_cycles_to_irq(0x08);
    const uint32_t first_deliverable = dma_cycles_to_deliverable_irq(0x08);
    uint64_t first_flag = 0;
    for (uint32_t c = 0; c < kSpan; ++c) {
      ++psx_cycle_count;
      dma_advance(1);
      if (!first_flag && (dma_read(kDicr) & 0x7F000000u)) first_flag = psx_cycle_count;
    }
    const Observed stepped = observe();

    // The device service, sleeping until the deadlines.
    boot_machine();
    program(setup);
    dma_debug_clear_trace();
    psx_advance_cycles(kSpan);
    psx_devices_service_to_now();
    const Observed serviced = observe();

    EXPECT_EQ(serviced.completions, stepped.completions);
    EXPECT_EQ(serviced.gpu_word_cycles, stepped.gpu_word_cycles);
    EXPECT_EQ(serviced.dicr, stepped.dicr);
    if (!stepped.completions.empty()) {
      EXPECT_LE(first_irq, stepped.completions.front().second) << "a completion came before the deadline";
    }
    if (first_flag) {
      EXPECT_LE(first_deliverable, first_flag);
    }
    // Only delayed completions pending: the deadline is exact.
    if (setup.gpu_mode != 2 && setup.gpu_mode != 3 && !setup.cd_words && !stepped.completions.empty()) {
      EXPECT_EQ(first_irq, stepped.completions.front().second);
    }
  }
  dma_set_cdrom_port(old);
  psx_device_ops_set(nullptr);
}

}  // namespace
}  // namespace dma_test
