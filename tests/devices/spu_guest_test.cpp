// End to end: a guest program uploads a square-wave sample by DMA channel 4,
// sets up voice 0 and keys it on; one second of guest time later the output
// ring has delivered one second of frames with the wave's period, and with
// the interrupt address inside the sample interrupt 9 was raised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "support/guest_machine.h"

namespace {

std::vector<uint32_t> g_frames;
// Frames delivered when the pump first saw the guest's marks (key on, one
// second later); SIZE_MAX until then.
size_t g_mark[2];

// The host audio pump: everything the ring holds, at every sample boundary
// and VBlank edge the timing core calls it on.
void pump() {
  spu_catch_up();
  uint32_t buffer[2048];
  while (uint32_t n = spu_output_pop(buffer, 2048)) g_frames.insert(g_frames.end(), buffer, buffer + n);
  uint32_t mark = 0;
  std::memcpy(&mark, memory_get_ram_ptr() + 0x1408, 4);
  for (uint32_t m = 1; m <= 2; ++m)
    if (mark >= m && g_mark[m - 1] == SIZE_MAX) g_mark[m - 1] = g_frames.size();
}

class SpuGuest : public kelvantor::test::GuestMachineTest {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    audio_trace_init();
    spu_init();
    spu_set_output_gate(nullptr);
    spu_event_reset();
    g_frames.clear();
    g_mark[0] = g_mark[1] = SIZE_MAX;
    psx_set_midframe_audio_pump(pump);
  }
  void TearDown() override {
    psx_set_midframe_audio_pump(nullptr);
    GuestMachineTest::TearDown();
  }

  struct Tone {
    uint32_t irqs = 0, first_irq_ticks = 0, ticks = 0, stat_after_upload = 0;
    size_t frames = 0;          // delivered in the guest's second
    std::vector<uint32_t> irq_ticks;
    std::vector<int16_t> left;  // from key on
  };

  Tone play(uint32_t irq_address, uint16_t pitch) {
    Tone t;
    const uint32_t words[3] = {irq_address, pitch, 0};
    if (!load("spu_tone")) return t;
    std::memcpy(memory_get_ram_ptr() + 0x1400, words, sizeof words);
    const auto box = run(400'000'000);
    if (!box) return t;
    EXPECT_EQ(box->status, 0u) << "the upload DMA never finished";
    if (box->results.size() != 4) {
      ADD_FAILURE() << "mailbox holds " << box->results.size() << " results";
      return t;
    }
    t.irqs = box->results[0];
    t.first_irq_ticks = box->results[1];
    t.ticks = box->results[2];
    t.stat_after_upload = box->results[3];
    // The pump runs at every sample boundary while the SPU interrupt is
    // enabled: one more frame sees the second mark.
    psx_advance_cycles(768);
    if (g_mark[0] == SIZE_MAX || g_mark[1] == SIZE_MAX) {
      ADD_FAILURE() << "the pump never saw the guest's marks";
      return t;
    }
    t.frames = g_mark[1] - g_mark[0];
    for (size_t i = g_mark[0]; i < g_mark[1]; ++i) t.left.push_back(int16_t(g_frames[i] & 0xFFFF));
    for (uint32_t i = 0; i < std::min<uint32_t>(t.irqs, 1024); ++i)
      t.irq_ticks.push_back(ram_word(0x80180000u + 4 * i));
    return t;
  }
};

// Frame indices where the left channel goes from below zero to zero or above.
std::vector<size_t> rising_edges(const std::vector<int16_t>& s) {
  std::vector<size_t> out;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) out.push_back(i);
  return out;
}

struct Pitch {
  uint16_t pitch;
  size_t period;  // frames per loop of 56 samples
};

void PrintTo(const Pitch& p, std::ostream* os) { *os << "pitch " << p.pitch << ", period " << p.period; }

class SpuGuestTone : public SpuGuest, public ::testing::WithParamInterface<Pitch> {};

TEST_P(SpuGuestTone, OneSecondOfASquareWaveReachesTheRing) {
  const Pitch c = GetParam();
  const Tone t = play(0x40000, c.pitch);  // interrupt address far from the sample
  EXPECT_GE(t.ticks, 33868800u / 8u);
  EXPECT_LT(t.ticks, 33868800u / 8u + 16u);
  EXPECT_EQ(t.stat_after_upload & 0x3Fu, 0x20u) << "DMA write mode mirrored in SPUSTAT";
  EXPECT_EQ(spu_output_overflow_drops(), 0u);
  EXPECT_NEAR(double(t.frames), 44100.0, 1.0) << "frames from key on to one second later";

  int peak = 0;
  for (int16_t s : t.left) peak = std::max(peak, std::abs(int(s)));
  EXPECT_GT(peak, 4000) << "not silent";
  const auto edges = rising_edges(t.left);
  ASSERT_GT(edges.size(), 10u);
  EXPECT_NEAR(double(edges.size()), 44100.0 / double(c.period), 2.0);
  for (size_t i = 2; i < edges.size(); ++i) ASSERT_EQ(edges[i] - edges[i - 1], c.period) << "edge " << i;
  EXPECT_EQ(t.irqs, 0u) << "no interrupt while the address lies outside the sample";
}

INSTANTIATE_TEST_SUITE_P(Pitches, SpuGuestTone, ::testing::Values(Pitch{0x0800, 112}, Pitch{0x1000, 56}),
                         [](const auto& info) { return "Pitch" + std::to_string(info.param.pitch); });

TEST_F(SpuGuest, InterruptAddressInsideTheSampleRaisesInterruptNine) {
  // Block 1 of the loop: read once every loop of 56 samples, 112 frames.
  const Tone t = play(0x1010, 0x0800);
  ASSERT_GT(t.irqs, 0u) << "interrupt 9 never reached I_STAT";
  EXPECT_LT(t.first_irq_ticks, 112u * 768u / 8u) << "within the first loop";
  EXPECT_NEAR(double(t.irqs), 44100.0 / 112.0, 1.0) << "once a loop, acknowledged each time";
  EXPECT_NEAR(double(t.frames), 44100.0, 1.0);
  // One loop is 112 frames of 768 cycles: 10752 counter ticks, give or take
  // the guest's polling.
  ASSERT_EQ(t.irq_ticks.size(), t.irqs);
  for (size_t i = 1; i < t.irq_ticks.size(); ++i)
    ASSERT_NEAR(double(t.irq_ticks[i] - t.irq_ticks[i - 1]), 10752.0, 4.0) << "interrupt " << i;
}

// Volume registers read back the stored word whatever its mode: a sweep
// (bit 15) changes the level heard and the current-volume window, never the
// register. Bit 15 clear is the fixed-volume control row.
struct VolumeStore {
  const char* name;
  uint16_t offset;  // from 0x1F801C00
  uint16_t value;
};

void PrintTo(const VolumeStore& c, std::ostream* os) { *os << c.name; }

const VolumeStore kVolumeStores[] = {
    {"Voice0LeftLinearIncrease", 0x000, 0x8000}, {"Voice0RightExponentialDecrease", 0x002, 0xE07F},
    {"Voice0LeftNegativePhase", 0x000, 0x9234},  {"Voice23RightAllBits", 0x172, 0xFFFF},
    {"Voice7LeftSweepRate", 0x070, 0xC0AB},      {"MainLeftLinearIncrease", 0x180, 0x8000},
    {"MainRightExponentialIncrease", 0x182, 0xC07F}, {"MainLeftDecrease", 0x180, 0xA000},
    {"Voice0LeftFixed", 0x000, 0x3FFF},          {"MainRightFixed", 0x182, 0x1234},
};

TEST_F(SpuGuest, VolumeRegistersReadBackWhatWasStored) {
  const uint32_t n = sizeof kVolumeStores / sizeof kVolumeStores[0];
  std::vector<uint32_t> args = {n};
  for (const VolumeStore& c : kVolumeStores) args.push_back(c.offset | uint32_t(c.value) << 16);
  ASSERT_TRUE(load("spu_volume_regs"));
  std::memcpy(memory_get_ram_ptr() + 0x1400, args.data(), args.size() * 4);
  const auto box = run(20'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u);
  ASSERT_EQ(box->results.size(), n);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kVolumeStores[i].name);
    EXPECT_EQ(box->results[i] & 0xFFFF, kVolumeStores[i].value) << "read at once";
    EXPECT_EQ(box->results[i] >> 16, kVolumeStores[i].value) << "read after the sweep stepped";
  }
}

}  // namespace
