// The port as the guest's pad driver reaches it: byte and halfword accesses
// through the I/O window, guest time from the clock, interrupt 7 in I_STAT.
#include <gtest/gtest.h>

#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "devices/sio.h"

namespace {

TEST(SioBus, PadPollThroughTheIoWindow) {
    interrupts_init();
    sio_init();
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, 0xFFBF);  // cross pressed
    mmio_write32(0x1F801074, 0x80);     // I_MASK: SIO only
    mmio_write16(0x1F80104A, 0x1003);
    std::vector<uint8_t> replies;
    std::vector<bool> interrupted;
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00, 0x00}) {
        const uint64_t t0 = psx_get_cycle_count();
        mmio_write8(0x1F801040, b);
        // Wait the way the driver does: spin on I_STAT until the ACK interrupt
        // (or give up after a generous timeout for the last byte).
        int spins = 0;
        while (!(mmio_read32(0x1F801070) & 0x80) && spins < 200) {
            psx_advance_cycles(16);
            ++spins;
        }
        const bool irq = (mmio_read32(0x1F801070) & 0x80) != 0;
        interrupted.push_back(irq);
        if (irq) {
            const uint64_t elapsed = psx_get_cycle_count() - t0;
            EXPECT_GE(elapsed, 1258u);
            EXPECT_LT(elapsed, 1258u + 32u);
        }
        replies.push_back(static_cast<uint8_t>(mmio_read8(0x1F801040)));
        mmio_write32(0x1F801070, ~0x80u);  // acknowledge in I_STAT
        mmio_write16(0x1F80104A, 0x1013);  // and in the port
    }
    EXPECT_EQ(replies, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xBF, 0xFF}));
    // The last byte of the reply is not acknowledged.
    EXPECT_EQ(interrupted, (std::vector<bool>{true, true, true, true, false}));
    mmio_write16(0x1F80104A, 0);
    mmio_write32(0x1F801074, 0);
}

}  // namespace
