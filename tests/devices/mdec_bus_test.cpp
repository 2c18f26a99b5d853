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

  // a byte store to the top of the control register: merged into the status
  // value, so bit 31 resets the decoder in the middle of a command
  mmio_write32(kData, 0x40000001u);
  EXPECT_EQ(mmio_read32(kStatus) & 0xFFFF, 31u);
  mmio_write8(kStatus + 3, 0x80);
  EXPECT_EQ(mmio_read32(kStatus), 0x8604FFFFu);
}

}  // namespace

}  // namespace mdec_bus_test
