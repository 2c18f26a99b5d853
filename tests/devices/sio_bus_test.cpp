// The port as the guest's pad and card drivers reach it: byte and halfword
// accesses through the I/O window, guest time from the clock, interrupt 7
// seen in I_STAT.
#include <gtest/gtest.h>

#include <vector>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/mmio.h"
#include "devices/sio.h"
#include "sio_test_util.h"

namespace {

constexpr uint32_t kIStat = 0x1F801070, kIMask = 0x1F801074;

struct BusReply {
    uint8_t byte;
    bool irq;
};

// One byte the way a driver sends it: store, spin on I_STAT until the ACK
// interrupt (giving up after a generous wait), read, acknowledge.
BusReply bus_byte(uint8_t b, uint16_t ctrl) {
    const uint64_t t0 = psx_get_cycle_count();
    mmio_write8(0x1F801040, b);
    for (int spins = 0; !(mmio_read32(kIStat) & 0x80) && spins < 200; ++spins) psx_advance_cycles(16);
    const bool irq = (mmio_read32(kIStat) & 0x80) != 0;
    if (irq) {
        const uint64_t elapsed = psx_get_cycle_count() - t0;
        EXPECT_GE(elapsed, 1258u);
        EXPECT_LT(elapsed, 1258u + 32u);
    }
    const uint8_t rx = static_cast<uint8_t>(mmio_read8(0x1F801040));
    mmio_write32(kIStat, ~0x80u);
    mmio_write16(0x1F80104A, ctrl | 0x0010);
    return BusReply{rx, irq};
}

std::vector<BusReply> bus_exchange(int port, const std::vector<uint8_t>& bytes) {
    const uint16_t ctrl = sio_test::select_ctrl(port);
    mmio_write32(kIMask, 0x80);
    mmio_write16(0x1F80104A, ctrl);
    std::vector<BusReply> out;
    for (uint8_t b : bytes) out.push_back(bus_byte(b, ctrl));
    mmio_write16(0x1F80104A, 0);
    mmio_write32(kIMask, 0);
    return out;
}

class SioBus : public sio_test::CardDirTest {
protected:
    void SetUp() override {
        CardDirTest::SetUp();
        interrupts_init();
        memcard_init(dir_.c_str());
        sio_init();
        sio_reset_dualshock(0);
        sio_connect_pad(0);
    }
};

TEST_F(SioBus, PadPollReportsTheHostButtons) {
    sio_set_pad_state_slot(0, 0xFFBF);  // cross pressed
    const auto r = bus_exchange(0, {0x01, 0x42, 0x00, 0x00, 0x00});
    std::vector<uint8_t> bytes;
    std::vector<bool> irqs;
    for (const BusReply& x : r) {
        bytes.push_back(x.byte);
        irqs.push_back(x.irq);
    }
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xBF, 0xFF}));
    EXPECT_EQ(irqs, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(SioBus, CardSectorWriteThenReadBackChangesTheFile) {
    const auto before = sio_test::file_bytes(card(1));
    std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, 0x02, 0x10};
    uint8_t sum = 0x02 ^ 0x10;
    for (int i = 0; i < 128; ++i) {
        cmd.push_back(static_cast<uint8_t>(0xC0 + i));
        sum ^= static_cast<uint8_t>(0xC0 + i);
    }
    cmd.insert(cmd.end(), {sum, 0x00, 0x00, 0x00});
    EXPECT_EQ(bus_exchange(0, cmd).back().byte, 0x47);
    const auto after = sio_test::file_bytes(card(1));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_NE(after, before);
    EXPECT_EQ(after[0x210 * 128 + 5], 0xC5);

    std::vector<uint8_t> rd = {0x81, 0x52, 0x00, 0x00, 0x02, 0x10, 0, 0, 0, 0};
    rd.insert(rd.end(), 130, 0x00);
    const auto r = bus_exchange(0, rd);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(r[10 + i].byte, static_cast<uint8_t>(0xC0 + i)) << i;
    EXPECT_EQ(r[138].byte, sum);
    EXPECT_EQ(r[139].byte, 0x47);
}

}  // namespace
