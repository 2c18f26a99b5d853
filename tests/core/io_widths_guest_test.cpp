// End to end: narrow stores (SB, SH, SWL, SWR) reach the 32-bit I/O
// registers as the whole bus word the CPU drives, JOY_MODE keeps its
// writable bits, and expansion region 2 reads with the bus floating high.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/guest_machine.h"

namespace io_widths_test {
namespace {

using kelvantor::test::ExpectedResult;
using kelvantor::test::GuestMachineTest;
using kelvantor::test::GuestRunMode;

// In the order the program reports them (see tests/guest/io_widths.c).
constexpr ExpectedResult kExpected[] = {
    {"SB 0xA5C3E187 to DPCR+1: the register shifted up a byte", 0xC3E18700u},
    {"SH 0x1234ABCD to DPCR+2: the low half in the upper lane, zero below", 0xABCD0000u},
    {"SWR 0x11223344 to DPCR+1: the register shifted up, not merged with DPCR", 0x22334400u},
    {"SWL 0x11223344 to DPCR+2: the register shifted down, not merged with DPCR", 0x00112233u},
    {"SB 0xFF85 to I_MASK+1: bus 0x00FF8500, bits 0-10 kept", 0x00000500u},
    {"SH 0xFFFF0300 to I_MASK+2: bus 0x03000000 clears every line", 0x00000000u},
    {"SB 0x44 to MADR2+2: the lower bytes become zero", 0x00440000u},
    {"SH 0x00050006 to BCR2+2: block count 6, block size 0", 0x00060000u},
    {"SB 0x02 to CHCR2+1: sync mode 1, the direction bit cleared", 0x00000200u},
    {"SB 0x00 to DICR+3: the enables of byte 2 cleared as well", 0x00000000u},
    {"JOY_MODE after a halfword store of 0xFFFF: bits 0-8", 0x000001FFu},
    {"expansion 2 word read at 0x1F802000", 0xFFFFFFFFu},
    {"expansion 2 halfword read at 0x1F802010", 0x0000FFFFu},
    {"expansion 2 byte read at 0x1F802081", 0x000000FFu},
    {"expansion 2 word read at 0x1F803000", 0xFFFFFFFFu},
};

class IoWidths : public GuestMachineTest, public ::testing::WithParamInterface<GuestRunMode> {};

TEST_P(IoWidths, NarrowStoresWriteTheWholeBusWordAndExpansionTwoReadsHigh) {
  const auto box = run_program("io_widths", 2'000'000, GetParam());
  kelvantor::test::expect_results(box, kExpected);
}

INSTANTIATE_TEST_SUITE_P(Interpreted, IoWidths,
                         ::testing::Values(GuestRunMode::Step, GuestRunMode::Dispatch, GuestRunMode::Session),
                         kelvantor::test::GuestRunModeName());

}  // namespace
}  // namespace io_widths_test
