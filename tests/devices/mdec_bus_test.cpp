// The MDEC reached through the I/O window as guest loads and stores reach it,
// including the narrow accesses the bus merges into whole registers.
#include <gtest/gtest.h>

#include <vector>

#include "core/mmio.h"
#include "devices/mdec.h"
#include "mdec_test_support.h"

namespace mdec_bus_test {

using namespace mdec_test;

namespace {

TEST(MdecBus, RegistersThroughTheIoWindow) {
  mdec_init();
  EXPECT_EQ(mmio_read32(kStatus), 0x8604FFFFu);
  EXPECT_EQ(mmio_read16(kStatus + 2), 0x8604u);
  EXPECT_EQ(mmio_read8(kStatus + 3), 0x86u);

  // a decode through 32-bit stores, drained through 32-bit loads
  mmio_write32(kData, 0x38000006u);
  for (uint32_t w : flat_macroblock_words(0)) mmio_write32(kData, w);
  EXPECT_EQ(mmio_read32(kStatus) >> 31, 0u);
  std::vector<uint32_t> out;
  while ((mmio_read32(kStatus) >> 31) == 0) out.push_back(mmio_read32(kData));
  ASSERT_EQ(out.size(), 128u);
  for (uint32_t w : out) ASSERT_EQ(w, 0x42104210u);

  // a byte store to the top of the control register drives 0x80000000 on
  // the bus: bit 31 resets the decoder in the middle of a command
  mmio_write32(kData, 0x40000001u);
  EXPECT_EQ(mmio_read32(kStatus) & 0xFFFF, 31u);
  mmio_write8(kStatus + 3, 0x80);
  EXPECT_EQ(mmio_read32(kStatus), 0x8604FFFFu);
}

// Narrow stores put the source register on its byte lane and the port takes
// that whole bus word; the store never reads the port, so no output word is
// taken from the guest.
TEST(MdecBus, NarrowStoresWriteTheBusWordWithoutReadingThePort) {
  mdec_init();
  mmio_write32(kData, 0x38000006u);
  for (uint32_t w : flat_macroblock_words(0)) mmio_write32(kData, w);
  MdecDebugState d{};
  struct Store {
    uint32_t address;
    int width;
    uint32_t value;
  } const stores[] = {{kData, 2, 0x0000}, {kData + 1, 1, 0x00}, {kData + 2, 2, 0x4000}, {kStatus + 2, 2, 0x6000}};
  for (const Store& s : stores) {
    if (s.width == 2) mmio_write16(s.address, static_cast<uint16_t>(s.value));
    else mmio_write8(s.address, static_cast<uint8_t>(s.value));
  }
  mdec_debug_get_state(&d);
  EXPECT_EQ(d.out_words_read, 0u) << "no store read the data port";
  EXPECT_EQ(d.dma_in_enable, 1u) << "0x6000 in the top half: both DMA enables";
  EXPECT_EQ(d.dma_out_enable, 1u);
  std::vector<uint32_t> out;
  while ((mmio_read32(kStatus) >> 31) == 0) out.push_back(mmio_read32(kData));
  EXPECT_EQ(out.size(), 128u);
  // The three data-port stores waited in the FIFO: 0x00000000 twice
  // (ignored commands), then 0x40000000 from the upper half, a luma
  // quantisation command waiting for its 16 words.
  mdec_debug_get_state(&d);
  EXPECT_EQ(d.command, 0x40000000u);
  EXPECT_EQ(mmio_read32(kStatus) & 0xFFFF, 15u);
}

}  // namespace

}  // namespace mdec_bus_test
