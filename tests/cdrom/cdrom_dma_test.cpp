// Sectors through DMA channel 3 into guest RAM, the way a game's CD-ROM
// handler starts one transfer per INT1.
#include <cstring>

#include "cdrom_harness.h"
#include "core/hash.h"
#include "core/memory.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

class CdromDma : public CdromHarness {
 public:
  void SetUp() override {
    CdromHarness::SetUp();
    dma_init();
    dma_write(0x1F8010F0u, 0x0000B000u);  // channel 3 enabled
    with_dma = true;
    std::memset(memory_get_ram_ptr() + kBuffer, 0xEE, 0x20000);
  }
  void TearDown() override {
    dma_init();
    CdromHarness::TearDown();
  }
  void start_dma(uint32_t address, uint32_t bcr) {
    dma_write(0x1F8010B0u, address);
    dma_write(0x1F8010B4u, bcr);
    dma_write(0x1F8010B8u, 0x11000000u);  // to RAM, start
  }
  bool dma_busy() { return (dma_read(0x1F8010B8u) & 0x01000000u) != 0; }
  void setloc(int lba) {
    const uint32_t abs = uint32_t(lba + 150);
    command(0x02, {cdrom_internal::to_bcd(abs / 4500), cdrom_internal::to_bcd(abs / 75 % 60),
                   cdrom_internal::to_bcd(abs % 75)});
    ack();
  }
  std::vector<uint8_t> ram(uint32_t offset, size_t n) {
    const uint8_t *p = memory_get_ram_ptr() + offset;
    return std::vector<uint8_t>(p, p + n);
  }
};

// On each INT1: acknowledge, ask for the sector, move it by DMA; after 16
// sectors pause. The buffer must hold the file's first 16 sectors.
TEST_F(CdromDma, SixteenSectorsLandInRamOnePerInt1) {
  struct Case {
    uint8_t mode;
    uint32_t bcr;        // 0 = one sector, whatever its size
    uint32_t stride;     // bytes per sector in the buffer
    size_t disc_offset;  // where the delivered bytes start in a raw sector
  } cases[] = {{0x80, 0x00010200u, 2048, 24}, {0xA0, 0, 2340, 12}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.mode));
    mount("cd_rawbin");
    command(0x01);
    ack();
    command(0x0E, {c.mode});
    ack();
    setloc(kStageLba);
    int sectors = 0;
    on_raise = [&](const Raise &r) {
      if (r.flag != 1 || sectors >= 16) return;
      ack();
      request(0x00);
      request(0x80);
      start_dma(kBuffer + uint32_t(sectors) * c.stride, c.bcr);
      ++sectors;
      if (sectors == 16) command(0x09);
    };
    command(0x06);
    ack();
    run(40 * 225792);
    on_raise = nullptr;
    EXPECT_EQ(sectors, 16);
    EXPECT_FALSE(dma_busy());
    EXPECT_EQ(cd.reading, 0) << "paused";
    const auto want = raw_disc_bytes(kStageLba, 16, c.disc_offset, c.stride);
    const auto got = ram(kBuffer, size_t(c.stride) * 16);
    EXPECT_EQ(crc32_compute(got.data(), got.size()), crc32_compute(want.data(), want.size()));
    EXPECT_TRUE(got == want);
    EXPECT_EQ(ram(kBuffer + 16 * c.stride, 4), std::vector<uint8_t>(4, 0xEE)) << "nothing past the buffer";
  }
}

// A transfer of two sectors started on one INT1: the second sector comes
// while the INT1 is still unacknowledged, goes straight into the FIFO for the
// running transfer, and raises no interrupt of its own.
TEST_F(CdromDma, ARunningTransferTakesTheNextSectorWithoutAnInterrupt) {
  mount("cd_rawbin");
  command(0x0E, {0x80});
  ack();
  setloc(kStageLba);
  command(0x06);
  ack();
  ASSERT_TRUE(run_to_raise());
  ASSERT_EQ(raises.back().flag, 1);
  request(0x80);
  start_dma(kBuffer, 0x00010400u);  // 1024 words, the guest does not acknowledge
  run(225792 - 10);
  EXPECT_TRUE(dma_busy()) << "half done until the next sector comes";
  EXPECT_EQ(cd.data_fifo.pos, 2048);
  run(5000);
  EXPECT_FALSE(dma_busy());
  EXPECT_EQ(raises.size(), 1u);
  EXPECT_EQ(cd.pending_dataready, 0) << "no INT1 held for a sector the DMA took";
  EXPECT_TRUE(ram(kBuffer, 4096) == raw_disc_bytes(kStageLba, 2, 24, 2048));
}

}  // namespace
