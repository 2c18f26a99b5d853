// Guest programs interpreted on a booted machine: an ordering table cleared
// with DMA 6 and walked by DMA 2 in linked-list mode, the registers other
// transfers leave behind, and the root counters raising their interrupts,
// counting lines and dots and following their sync modes.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "core/cpu_state.h"
#include "devices/dma_internal.h"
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

// Register results of the transfer-rules program, case by case.
struct RegisterCase {
  const char *what;
  uint32_t expected;
};
const RegisterCase kTransferRuleCases[] = {
    {"BCR after block mode to RAM, 1 block of 1", 0x00000001u},
    {"BCR after block mode to RAM, 4 blocks of 16", 0x00000010u},
    {"BCR after block mode from RAM, 2 blocks of 4", 0x00000004u},
    {"MADR after a list ended by 0x800000", 0x00800000u},
    {"DICR after a list ended by 0x800000", 0x84840000u},
    {"I_STAT bit 3 after a list ended by 0x800000", 0x08u},
    {"MADR after a list ended by 0x800001", 0x00800001u},
    {"DICR after a list ended by 0x800001", 0x84840000u},
    {"I_STAT bit 3 after a list ended by 0x800001", 0x08u},
    {"MADR after a list ended by 0xFFFFF0", 0x00FFFFF0u},
    {"DICR after a list ended by 0xFFFFF0", 0x84840000u},
    {"I_STAT bit 3 after a list ended by 0xFFFFF0", 0x08u},
    {"CHCR 6 started without trigger", 0x01000002u},
    {"table word untouched without trigger", 0x12345678u},
    {"CHCR 6 after the triggered clear", 0x00000002u},
    {"last table word after the triggered clear", 0x00FFFFFFu},
    {"CHCR 6 after a clear written with every bit", 0x40000002u},
    {"top table word of that clear, less the link to the word below", 0u},
    {"CHCR 6 written 0", 0x00000002u},
};

void expect_transfer_rules(const kelvantor::test::Mailbox &box, const char *machine) {
  ASSERT_EQ(box.status, 0u) << machine;
  ASSERT_EQ(box.results.size(), std::size(kTransferRuleCases)) << machine;
  for (size_t i = 0; i < std::size(kTransferRuleCases); ++i) {
    EXPECT_EQ(box.results[i], kTransferRuleCases[i].expected) << machine << ": " << kTransferRuleCases[i].what;
  }
}

TEST_F(DmaGuestTest, TransferRulesLeaveTheConsolesRegisterValues) {
  expect_transfer_rules(run("dma_transfer_rules", 5'000'000), "default machine");
}

TEST_F(DmaGuestTest, TransferRulesUnderTheCycleFaithfulMachines) {
  boot_machine();
  dma_detail::dsm_reset(0x5u);  // ordering-table clear and linked-list machines
  kelvantor::test::prepare_guest_cpu(cpu);
  const auto box = run("dma_transfer_rules", 5'000'000);
  dma_detail::dsm_reset(0);
  expect_transfer_rules(box, "comparison machines");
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

// Counter results of the sync-mode program: each case's range.
struct CounterCase {
  const char *what;
  uint32_t low, high;
};
constexpr uint32_t kLines = 64;  // scanlines each dot count spans
constexpr CounterCase dots(const char *what, uint32_t per_line) {
  return {what, kLines * per_line - 24, kLines * per_line + 24};
}
const CounterCase kSyncModeCases[] = {
    {"counter 2, sync mode 0, keeps its value", 0x1234u, 0x1234u},
    {"counter 2, sync mode 3, keeps its value", 0x1234u, 0x1234u},
    {"counter 2, sync mode 1, runs", 0x1235u, 0xFFFFu},
    {"counter 0, sync mode 1, largest value within a line", 2000u, 2145u},
    {"counter 0, sync mode 1, resets in 10,000 cycles", 4u, 5u},
    dots("NTSC dots, 256 wide", 341),
    dots("NTSC dots, 320 wide", 426),
    dots("NTSC dots, 368 wide", 487),
    dots("NTSC dots, 512 wide", 682),
    dots("NTSC dots, 640 wide", 853),
    dots("PAL dots, 256 wide", 340),
    dots("PAL dots, 320 wide", 426),
    dots("PAL dots, 368 wide", 486),
    dots("PAL dots, 512 wide", 681),
    dots("PAL dots, 640 wide", 851),
};

TEST_F(DmaGuestTest, CounterSyncModesAndTheDotClockCountAsTheConsole) {
  const auto box = run("timers_sync_modes", 20'000'000);
  ASSERT_EQ(box.status, 0u);
  ASSERT_EQ(box.results.size(), std::size(kSyncModeCases));
  for (size_t i = 0; i < std::size(kSyncModeCases); ++i) {
    const CounterCase &c = kSyncModeCases[i];
    EXPECT_GE(box.results[i], c.low) << c.what;
    EXPECT_LE(box.results[i], c.high) << c.what;
  }
}

}  // namespace
}  // namespace dma_test
