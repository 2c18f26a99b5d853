// Integer helpers (core/int_util.h): the signed 11-bit field ignores the bits
// above it, and both roundings of a division are exact for every sign of the
// operands, in 64-bit and in 32-bit arithmetic.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/int_util.h"

namespace int_util_test {
namespace {

TEST(IntUtil, Sign11ExtendsBitTenAndIgnoresTheBitsAbove) {
  struct Case {
    uint32_t word;
    int32_t want;
  };
  const Case cases[] = {
      {0x000, 0},      {0x3FF, 1023},  {0x400, -1024},   {0x7FF, -1},
      {0xFFFFF800, 0}, {0x12345, 837}, {0x0BADF7FF, -1}, {0x80000401, -1023},
  };
  for (const Case &c : cases) EXPECT_EQ(sign11(c.word), c.want) << std::hex << c.word;
}

// Every sign combination, exact and inexact quotients; the 32-bit forms must
// agree with the 64-bit ones.
TEST(IntUtil, DivisionRoundsDownAndUpForEverySign) {
  struct Case {
    int32_t n, d, floor, ceil;
  };
  const Case cases[] = {
      {7, 2, 3, 4},    {-7, 2, -4, -3}, {7, -2, -4, -3}, {-7, -2, 3, 4}, {6, 3, 2, 2},
      {-6, 3, -2, -2}, {0, 5, 0, 0},    {1, 8, 0, 1},    {-1, 8, -1, 0}, {2147483647, 2, 1073741823, 1073741824},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " / " << c.d);
    EXPECT_EQ(floor_div(c.n, c.d), c.floor);
    EXPECT_EQ(ceil_div(c.n, c.d), c.ceil);
    EXPECT_EQ(floor_div32(c.n, c.d), c.floor);
    EXPECT_EQ(ceil_div32(c.n, c.d), c.ceil);
  }
  EXPECT_EQ(ceil_div(int64_t(1) << 40, 3), 366503875926);
  EXPECT_EQ(floor_div(-(int64_t(1) << 40), 3), -366503875926);
}

}  // namespace
}  // namespace int_util_test
