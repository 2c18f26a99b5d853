// Guest programs interpreted on a booted machine: an ordering table cleared
// with DMA 6 and walked by DMA 2 in linked-list mode, and the root counters
// raising their interrupts and counting lines.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "dma_fixture.h"
#include "gpu/gpu.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"

namespace dma_test {
namespace {

// The GP0 words the ordering-table program hands the GPU, in walk order:
// the rectangle and the flat triangle hang in slot 9, the Gouraud triangle
// in slot 3.
const std::vector<uint32_t> kPrimitiveWords = {
    0x6000FF00u, 0x00400090u, 0x00200030u,                                      // rectangle
    0x20FF0000u, 0x00100010u, 0x00100080u, 0x00800020u,                         // flat triangle
    0x300000FFu, 0x00C000A0u, 0x0000FF00u, 0x00C00130u, 0x00FF0000u, 0x00E000E0u,  // Gouraud triangle
};
const std::vector<uint32_t> kEnvironmentWords = {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u};
constexpr uint32_t kWalkCycles = 16 + 3 + 13;  // table headers, primitive headers, payload words

class DmaGuestTest : public DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    std::memset(&cpu, 0, sizeof cpu);
    kelvantor::test::prepare_guest_cpu(cpu);
  }
  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    DmaTest::TearDown();
  }
  kelvantor::test::Mailbox run(const std::string &name, uint64_t budget) {
    std::string error;
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, kelvantor::test::guest_exe_path(name), &error)) << error;
    const auto result = kelvantor::test::run_guest(cpu, budget);
    EXPECT_TRUE(result.parked) << result.error << " at 0x" << std::hex << result.pc;
    std::string why;
    const auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes(), &why);
    EXPECT_TRUE(box) << why;
    return box ? *box : kelvantor::test::Mailbox{0xFFFFFFFFu, {}};
  }
  CPUState cpu{};
};

TEST_F(DmaGuestTest, OrderingTableWalkFeedsTheGpuAndRaisesTheInterrupt) {
  // First with the GPU port recording the words it receives.
  const auto box = run("dma_ordering_table", 5'000'000);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), 6u);
  EXPECT_EQ(box.results[0], 0x84840000u) << "DICR: channel-2 flag and master flag";
  EXPECT_EQ(box.results[1] & 0x08u, 0x08u);
  EXPECT_GE(box.results[2], kWalkCycles) << "the store that started the walk held the CPU";
  EXPECT_LT(box.results[2], kWalkCycles + 16);
  EXPECT_EQ(box.results[3], 0x00000401u);
  EXPECT_EQ(box.results[4], 0x00FFFFFFu);
  EXPECT_EQ(box.results[5], 0u) << "the walk was over before the first poll";
  std::vector<uint32_t> expected = kEnvironmentWords;
  expected.insert(expected.end(), kPrimitiveWords.begin(), kPrimitiveWords.end());
  EXPECT_EQ(gpu_log().words, expected);

  // Then drawn for real, against the same words stored straight to GP0.
  boot_machine();
  psx_device_ops_set(psx_device_ops_default());
  std::memset(gpu_get_vram(), 0, gpu_get_vram_bytes());
  kelvantor::test::prepare_guest_cpu(cpu);
  ASSERT_EQ(run("dma_ordering_table", 5'000'000).status, 0u);
  std::vector<uint16_t> walked(gpu_get_vram(), gpu_get_vram() + kVramWidth * kVramHeight);
  gpu_init();
  std::memset(gpu_get_vram(), 0, gpu_get_vram_bytes());
  for (uint32_t w : expected) gpu_write_gp0(w);
  std::vector<uint16_t> direct(gpu_get_vram(), gpu_get_vram() + kVramWidth * kVramHeight);
  EXPECT_TRUE(walked == direct) << "VRAM differs from the primitives drawn directly";
  const size_t drawn = std::count_if(walked.begin(), walked.end(), [](uint16_t p) { return p != 0; });
  EXPECT_GT(drawn, 1000u) << "the walked primitives drew nothing";
}

TEST_F(DmaGuestTest, DrawTimingSlowsTheWalkAndDrawsTheSame) {
  struct Run {
    kelvantor::test::Mailbox box;
    uint64_t cycles;
    std::vector<uint16_t> vram;
  };
  auto drawn = [&](int timing) {
    boot_machine();
    psx_device_ops_set(psx_device_ops_default());
    gpu_set_draw_timing(timing);
    std::memset(gpu_get_vram(), 0, gpu_get_vram_bytes());
    kelvantor::test::prepare_guest_cpu(cpu);
    Run r;
    r.box = run("dma_ordering_table", 5'000'000);
    r.cycles = psx_get_cycle_count();
    r.vram.assign(gpu_get_vram(), gpu_get_vram() + kVramWidth * kVramHeight);
    return r;
  };
  const Run plain = drawn(0);
  const Run timed = drawn(1);
  gpu_set_draw_timing(0);
  ASSERT_EQ(plain.box.status, 0u);
  ASSERT_EQ(timed.box.status, 0u);
  ASSERT_EQ(timed.box.results.size(), 6u);
  EXPECT_GT(timed.cycles, plain.cycles) << "drawing took no guest time";
  EXPECT_TRUE(timed.vram == plain.vram) << "draw timing changed what was drawn";
  EXPECT_GT(std::count_if(timed.vram.begin(), timed.vram.end(), [](uint16_t p) { return p != 0; }), 1000);
}

TEST_F(DmaGuestTest, CounterInterruptsEvery32768CyclesAndLinesPerFrame) {
  const auto box = run("timers_irq", 20'000'000);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), 11u);
  // Counter 0 runs at the system clock (wrapping at 0x10000); counter 2 says
  // how many eighths ago its edge was. Together they place each edge within
  // the prescaler step and the distance between the two loads.
  std::vector<uint32_t> edges;
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_LT(box.results[2 * i + 1], 64u) << "the poll saw the edge late";
    edges.push_back((box.results[2 * i] - 8 * box.results[2 * i + 1]) & 0xFFFFu);
  }
  for (size_t i = 1; i < 5; ++i) {
    const uint32_t gap = (edges[i] - edges[i - 1]) & 0xFFFFu;
    EXPECT_NEAR(static_cast<double>(gap), 32768.0, 12.0) << i;
  }
  EXPECT_EQ(box.results[10], 263u);
}

}  // namespace
}  // namespace dma_test
