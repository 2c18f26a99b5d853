// DMA controller: register file, start rules, completions and the DMA
// interrupt, transfer progress over guest time and the CD-ROM read path.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/mmio.h"
#include "debug/debug_server.h"
#include "devices/mdec.h"
#include "dma_fixture.h"

namespace dma_test {
namespace {

TEST_F(DmaTest, RegistersMaskAndMergeAsStored) {
  EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
  EXPECT_EQ(dma_read(kDicr), 0u);
  dma_write(madr(1), 0xFF123456u);
  EXPECT_EQ(dma_read(madr(1)), 0x123456u);
  dma_write_masked(madr(1), 0x0000AB00u, 0x0000FF00u);
  EXPECT_EQ(dma_read(madr(1)), 0x12AB56u);
  dma_write(bcr(5), 0x00100020u);
  dma_write_masked(bcr(5), 0x12340000u, 0xFFFF0000u);
  EXPECT_EQ(dma_read(bcr(5)), 0x12340020u);
  // The fourth word of each channel reads 0 and ignores stores.
  dma_write(0x1F80108Cu, 0xFFFFFFFFu);
  EXPECT_EQ(dma_read(0x1F80108Cu), 0u);
  EXPECT_EQ(dma_read(chcr(0)), 0u);
  const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
  EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
  dma_write(0x1F8010FCu, 1);
  EXPECT_EQ(g_io_openbus_reads, reads + 1);
  EXPECT_EQ(g_io_openbus_writes, writes + 1);
}

TEST_F(DmaTest, LowByteChcrWritesNeverStartAChannel) {
  poke(0x100, 0x11111111u);
  dma_write(madr(6), 0x100);
  dma_write(bcr(6), 1);
  dma_write(chcr(6), 0x11000002u);  // busy, but the channel is disabled
  EXPECT_TRUE(busy(6));
  EXPECT_EQ(peek(0x100), 0x11111111u);
  enable(6);
  EXPECT_EQ(peek(0x100), 0x11111111u) << "enabling in DPCR alone starts nothing";
  dma_write_masked(chcr(6), 0x00000002u, 0x0000FFFFu);
  EXPECT_EQ(peek(0x100), 0x11111111u) << "a store to the low bytes starts nothing";
  EXPECT_TRUE(busy(6));
  dma_write_masked(chcr(6), 0x11000000u, 0xFF000000u);
  EXPECT_EQ(peek(0x100), 0x00FFFFFFu);
  EXPECT_FALSE(busy(6));
}

TEST_F(DmaTest, OrderingTableClear) {
  struct Case {
    uint32_t madr, bcr;
    uint32_t words;
  } cases[] = {{0x1000, 1, 1}, {0x1010, 4, 4}, {0x0FFFFC, 0, 0x10000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    const uint32_t lowest = c.madr - 4 * (c.words - 1);
    poke(lowest - 4, 0xDEADBEEFu);
    poke(c.madr + 4, 0xCAFEF00Du);
    start(6, c.madr, c.bcr, 0x11000002u);
    EXPECT_FALSE(busy(6));
    for (uint32_t a = c.madr; a > lowest; a -= 4) ASSERT_EQ(peek(a), (a - 4) & 0xFFFFFFu) << std::hex << a;
    EXPECT_EQ(peek(lowest), 0xFFFFFFu);
    EXPECT_EQ(peek(lowest - 4), 0xDEADBEEFu);
    EXPECT_EQ(peek(c.madr + 4), 0xCAFEF00Du);
    EXPECT_EQ(dma_read(madr(6)), c.madr) << "MADR is not changed";
  }
}

TEST_F(DmaTest, PioChannelZeroFillsAndCompletesAtOnce) {
  for (uint32_t a = 0x2000; a < 0x2020; a += 4) poke(a, 0x5A5A5A5Au);
  dma_write(kDicr, 0x00A00000u);  // channel 5 enable + master
  start(5, 0x2000, 8, 0x01000000u);
  EXPECT_FALSE(busy(5));
  for (uint32_t a = 0x2000; a < 0x2020; a += 4) EXPECT_EQ(peek(a), 0u);
  EXPECT_EQ(dma_read(madr(5)), 0x2020u);
  EXPECT_EQ(dma_read(kDicr) & 0xFF000000u, 0xA0000000u);
  EXPECT_EQ(i_stat & 0x08u, 0x08u);
}

TEST_F(DmaTest, DelayedCompletionsFallOnTheirCycle) {
  struct Case {
    const char *name;
    int ch;
    uint32_t bcr, chcr;
    uint64_t cycles;
  } cases[] = {
      {"SPU 16 words", 4, 0x00000010u, 0x01000201u, 768},
      {"SPU 2 blocks of 8 words", 4, 0x00020008u, 0x01000201u, 768},
      {"GPU to RAM 4 x 256", 2, 0x00040100u, 0x01000200u, 1024},
      {"GPU to RAM with a zero block count", 2, 0x00000100u, 0x01000200u, 0},
      {"GPU to RAM in burst mode", 2, 0x00000100u, 0x01000000u, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    start(c.ch, 0x4000, c.bcr, c.chcr);
    EXPECT_EQ(cycles_until_idle(c.ch), c.cycles);
  }
}

TEST_F(DmaTest, GpuReadBackFillsRamAndAdvancesMadr) {
  start(2, 0x3000, 0x00020002u, 0x01000200u);
  EXPECT_EQ(peek(0x3000), 0xA0000000u);
  EXPECT_EQ(peek(0x300C), 0xA0000003u);
  EXPECT_EQ(dma_read(madr(2)), 0x3010u);
  EXPECT_TRUE(busy(2));
}

TEST_F(DmaTest, DicrFlagsMasterAndEdge) {
  // Completion with the channel enable and the master enable: flag and IRQ.
  dma_write(kDicr, 0x00C00000u);  // channel 6 + master
  start(6, 0x100, 1, 0x11000002u);
  EXPECT_EQ(dma_read(kDicr), 0x80C00000u | (1u << 30));
  EXPECT_EQ(i_stat, 0x08u);
  // A second completion while the master flag stands raises nothing.
  i_stat = 0;
  start(6, 0x100, 1, 0x11000002u);
  EXPECT_EQ(i_stat, 0u);
  // Writing the flag back as 1 clears it.
  dma_write(kDicr, 0x40C00000u);
  EXPECT_EQ(dma_read(kDicr), 0x00C00000u);

  // Force: raises when the master flag was clear and holds it until cleared.
  i_stat = 0;
  dma_write(kDicr, 0x00008000u);
  EXPECT_EQ(dma_read(kDicr), 0x80008000u);
  EXPECT_EQ(i_stat, 0x08u);
  i_stat = 0;
  dma_write(kDicr, 0x00008000u);
  EXPECT_EQ(i_stat, 0u);
  dma_write(kDicr, 0);
  EXPECT_EQ(dma_read(kDicr), 0u);

  // Without the master enable a completion flags nothing, so enabling it
  // later raises nothing.
  dma_write(kDicr, 0x00400000u);
  start(6, 0x100, 1, 0x11000002u);
  EXPECT_EQ(dma_read(kDicr), 0x00400000u);
  dma_write(kDicr, 0x00C00000u);
  EXPECT_EQ(i_stat, 0u);

  // A flag left pending under a cleared master enable raises once when the
  // master enable returns.
  start(6, 0x100, 1, 0x11000002u);
  i_stat = 0;
  dma_write(kDicr, 0x00400000u);
  EXPECT_EQ(dma_read(kDicr), 0x40400000u);
  dma_write(kDicr, 0x00C00000u);
  EXPECT_EQ(i_stat, 0x08u);
  i_stat = 0;
  dma_write(kDicr, 0x00C00000u);
  EXPECT_EQ(i_stat, 0u);
  // Bits 7-14 are read-only.
  dma_write(kDicr, 0x00007F80u);
  EXPECT_EQ(dma_read(kDicr) & 0x7F80u, 0u);
}

TEST_F(DmaTest, CdromFromRamClearsTheRequestAndNeverCompletes) {
  dma_write(kDicr, 0x00880000u);
  start(3, 0x100, 4, 0x11000001u);
  EXPECT_EQ(dma_read(chcr(3)), 0x00000001u);
  psx_advance_cycles(100000);
  EXPECT_EQ(dma_read(kDicr), 0x00880000u);
  EXPECT_EQ(i_stat & 0x08u, 0u);
}

TEST_F(DmaTest, StopRequestCancelsWithoutCompletion) {
  dma_write(kDicr, 0x00900000u);
  start(4, 0x100, 16, 0x01000201u);
  psx_advance_cycles(100);
  dma_write(chcr(4), 0x00000201u);
  psx_advance_cycles(2000);
  EXPECT_EQ(dma_read(kDicr), 0x00900000u);
  EXPECT_EQ(i_stat & 0x08u, 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

struct Halted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST_F(DmaTest, InsaneLengthHaltsWithTheChannelsRegisters) {
  PsxFatalHaltHook old = psx_fatal_halt_set_hook([](const char *m) { throw Halted(m); });
  try {
    start(4, 0x100, 0x08010100u, 0x01000201u);
    ADD_FAILURE() << "no halt";
  } catch (const Halted &h) {
    EXPECT_EQ(std::string(h.what()),
              "DMA ch4 insane transfer length 0x80100 words (MADR=0x00000100 BCR=0x08010100 CHCR=0x01000201)");
  }
  // The same length in linked-list mode is no length at all.
  poke(0x200, 0x00FFFFFFu);
  start(2, 0x200, 0x08010100u, 0x01000401u);
  EXPECT_FALSE(busy(2));
  psx_fatal_halt_set_hook(old);
}

TEST(DmaModelDeathTest, ProfileSwitchesStopWithStatusTwo) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    const char *message;
  } cases[] = {
      {"unknown GPU model", {{"PSX_GPU_DMA_MODEL", "fast"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
       "\\[dma-model\\] invalid source GPU model or missing route"},
      {"GPU model without a route", {{"PSX_GPU_DMA_MODEL", "octoshock-2.2.2-vram-upload"}},
       "invalid source GPU model or missing route"},
      {"unknown CD model", {{"PSX_CD_DMA_MODEL", "octoshock"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
       "invalid source CD model or missing route"},
      {"unknown OTC model", {{"PSX_INPUT_ROUTE_DMA_MODEL", "x"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
       "invalid source OTC model or missing route"},
      {"GPU checked before CD", {{"PSX_GPU_DMA_MODEL", "x"}, {"PSX_CD_DMA_MODEL", "y"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
       "invalid source GPU model or missing route"},
      {"CD model without a route", {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}},
       "invalid source CD model or missing route"},
      {"OTC model without a route", {{"PSX_INPUT_ROUTE_DMA_MODEL", "octoshock-2.2.2-otc"}},
       "invalid source OTC model or missing route"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          for (const auto &kv : c.env) setenv(kv.first, kv.second, 1);
          dma_init();
        },
        ::testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(DmaTest, GpuBlockUploadMovesOneWordPerCycle) {
  for (uint32_t i = 0; i < 100; ++i) poke(0x8000 + 4 * i, 0xE1000000u + i);
  start(2, 0x8000, 100, 0x01000201u);
  EXPECT_TRUE(gpu_log().words.empty()) << "nothing moves at the start";
  dma_advance(40);
  ASSERT_EQ(gpu_log().words.size(), 40u);
  EXPECT_EQ(gpu_log().words[39], 0xE1000027u);
  EXPECT_EQ(gpu_log().sources[39], 0x8000u + 39 * 4);
  EXPECT_TRUE(busy(2));
  dma_advance(200);
  ASSERT_EQ(gpu_log().words.size(), 100u);
  EXPECT_EQ(gpu_log().words[99], 0xE1000063u);
  EXPECT_FALSE(busy(2));
  EXPECT_EQ(dma_read(madr(2)), 0x8000u + 400);
}

TEST_F(DmaTest, DelayedCompletionNeedsEveryCycle) {
  start(4, 0x100, 16, 0x01000201u);
  dma_advance(767);
  EXPECT_TRUE(busy(4));
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_FALSE(busy(4));
  start(4, 0x100, 16, 0x01000201u);
  dma_advance(700);
  dma_advance(500);
  EXPECT_FALSE(busy(4));
}

TEST_F(DmaTest, InterruptDeadlinesFollowTheMaskAndEnables) {
  start(4, 0x100, 16, 0x01000201u);
  EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_irq(0x08), 768u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0x08), 0xFFFFFFFFu);
  dma_write(kDicr, 0x00900000u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0x08), 768u);
  dma_advance(300);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0x08), 468u);
}

TEST_F(DmaTest, CdromSectorReachesRamAndTheReadLog) {
  struct Case {
    const char *name;
    uint32_t madr, chcr;
    bool logged;
  } cases[] = {
      {"forward", 0x10000, 0x11000000u, true},
      {"in the exempt region", 0x1C0000, 0x11000000u, false},
      {"backward", 0x10000, 0x11000002u, false},
  };
  const DmaCdromPort *old = dma_set_cdrom_port(&kFakeCdrom);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    sector() = FakeSector{{0x10u, 0x11u, 0x12u, 0x13u, 0x14u, 0x15u, 0x16u, 0x17u}};
    const uint32_t logged_before = cd_dma_log_get_total();
    dma_write(kDicr, 0x00880000u);
    start(3, c.madr, 0, c.chcr);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    EXPECT_EQ(cycles_until_idle(3), 8u) << "one word per cycle";
    const int step = (c.chcr & 2u) ? -4 : 4;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(peek(c.madr + step * i), 0x10u + i);
    EXPECT_EQ(dma_read(madr(3)), c.madr + step * 8);
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x88u);
    ASSERT_EQ(cd_dma_log_get_total(), logged_before + (c.logged ? 1 : 0));
    if (c.logged) {
      uint32_t lba = 0, address = 0, bytes = 0;
      cd_dma_log_get_entry(logged_before, &lba, &address, &bytes);
      EXPECT_EQ(lba, 20u);
      EXPECT_EQ(address, c.madr);
      EXPECT_EQ(bytes, 32u);
    }
    const CdromDmaHistoryRecord *ring = nullptr;
    const uint64_t seq = dma_debug_get_cdrom_history(&ring);
    ASSERT_EQ(seq, 1u);
    EXPECT_EQ(ring[0].words_moved, 8u);
    EXPECT_EQ(ring[0].first_words[7], 0x17u);
    EXPECT_EQ(ring[0].last_count, 8u);
  }
  uint32_t lba = 0;
  cd_dma_log_get_entry(cd_dma_log_get_total(), &lba, nullptr, nullptr);
  EXPECT_EQ(lba, 0xFFFFFFFFu) << "an index past the end answers no LBA";
  dma_set_cdrom_port(old);
}

TEST_F(DmaTest, CdromWaitsForSectorData) {
  const DmaCdromPort *old = dma_set_cdrom_port(&kFakeCdrom);
  sector() = FakeSector{{1, 2, 3, 4}};
  sector().next = 4;  // nothing loaded yet
  start(3, 0x10000, 4, 0x11000000u);
  psx_advance_cycles(1000);
  EXPECT_TRUE(busy(3));
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  sector().next = 0;
  psx_next_service_cycle = 0;  // the controller's sector arrival is a device event
  EXPECT_EQ(cycles_until_idle(3), 4u);
  dma_set_cdrom_port(old);
}

TEST_F(DmaTest, HostCdromWriteChecksItsBlock) {
  const uint32_t data[4] = {1, 2, 3, 4};
  struct Case {
    const char *name;
    uint32_t address;
    const void *data;
    uint32_t length;
    int result;
  } cases[] = {
      {"unaligned address", 0x1002, data, 16, 0},
      {"unaligned length", 0x1000, data, 15, 0},
      {"no data", 0x1000, nullptr, 16, 0},
      {"past the end of RAM", 0x1FFFF8, data, 16, 0},
      {"empty", 0x1000, nullptr, 0, 1},
      {"fits", 0x1FFFF0, data, 16, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    const uint32_t before = cd_dma_log_get_total();
    EXPECT_EQ(dma_host_cdrom_write(c.address, c.data, c.length, 7), c.result);
    const bool wrote = c.result && c.length;
    EXPECT_EQ(peek(0x1000), 0u);
    EXPECT_EQ(peek(0x1FFFF0), wrote ? 1u : 0u);
    EXPECT_EQ(peek(0x1FFFFC), wrote ? 4u : 0u);
    EXPECT_EQ(cd_dma_log_get_total(), before) << "the exempt top of RAM is never logged";
    EXPECT_EQ(g_dma_exec_depth, 0);
  }
  boot_machine();
  const uint32_t before = cd_dma_log_get_total();
  EXPECT_EQ(dma_host_cdrom_write(0x80001000u, data, 16, 9), 1);
  EXPECT_EQ(peek(0x100C), 4u);
  EXPECT_EQ(cd_dma_log_get_total(), before + 1);
}

TEST_F(DmaTest, MdecChannelsMoveWordsInBatches) {
  mdec_init();
  g_mdec_decode_count = 0;  // counts for the whole process, not per init
  // One flat 15-bit macroblock: six parameter words in, 128 words out.
  for (uint32_t i = 0; i < 6; ++i) poke(0x1000 + 4 * i, 0xFE000000u);
  mdec_write(0x1F801820u, 0x38000006u);
  dma_write(kDicr, 0x00830000u);
  start(0, 0x1000, 6, 0x01000201u);
  dma_advance(5);
  EXPECT_EQ(mdec_get_decode_count(), 0u) << "six words need six cycles of credit";
  dma_advance(1);
  EXPECT_EQ(mdec_get_decode_count(), 1u);
  EXPECT_FALSE(busy(0));
  EXPECT_EQ(dma_read(madr(0)), 0x1018u);

  start(1, 0x4000, 0x00040020u, 0x01000200u);
  dma_advance(14 * 32 - 1);
  EXPECT_EQ(peek(0x4000), 0u) << "output moves in batches of 32 words";
  dma_advance(1);
  EXPECT_EQ(peek(0x4000 + 4 * 31), 0x42104210u);
  EXPECT_EQ(peek(0x4000 + 4 * 32), 0u);
  EXPECT_EQ(cycles_until_idle(1), 14u * 96);
  for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(peek(0x4000 + 4 * i), 0x42104210u) << i;
  EXPECT_EQ(dma_read(madr(1)), 0x4200u);
  EXPECT_EQ(dma_read(kDicr) >> 24, 0x83u);
}

TEST_F(DmaTest, MdecWrongDirectionCompletesWithoutMoving) {
  mdec_init();
  start(1, 0x4000, 32, 0x01000201u);  // MDEC out "from RAM"
  EXPECT_TRUE(busy(1));
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_FALSE(busy(1));
  EXPECT_EQ(peek(0x4000), 0u);
}

TEST_F(DmaTest, TraceRecordsStartsCompletionsAndDicrWrites) {
  dma_debug_clear_trace();
  dma_write(kDicr, 0x00C00000u);
  start(6, 0x100, 2, 0x11000002u);
  const DmaTraceRecord *ring = nullptr;
  ASSERT_EQ(dma_debug_get_trace(&ring), 3u);
  EXPECT_EQ(ring[0].kind, uint32_t('W'));
  EXPECT_EQ(ring[0].reg_value, 0x00C00000u);
  EXPECT_EQ(ring[1].kind, uint32_t('S'));
  EXPECT_EQ(ring[1].channel, 6u);
  EXPECT_EQ(ring[1].value, 2u);
  EXPECT_EQ(ring[2].kind, uint32_t('C'));
  EXPECT_EQ(ring[2].dicr_before, 0x00C00000u);
  EXPECT_EQ(ring[2].dicr_after, 0xC0C00000u);
  EXPECT_EQ(ring[2].istat_after & 0x08u, 0x08u);
}

}  // namespace
}  // namespace dma_test
