// Serial-port registers, byte pacing, ACK timing and interrupt line 7.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_test_util.h"
#include "support/temp_path.h"

namespace sio_port_test {

using namespace sio_test;

namespace {

bool line7() { return (i_stat & 0x80) != 0; }

class SioPort : public ::testing::Test {
protected:
    void SetUp() override {
        sio_init();
        for (int p = 0; p < 2; ++p) {
            sio_set_port_device(p, 0);
            sio_reset_dualshock(p);
            sio_set_pad_connected(p, 0);
        }
        sio_connect_pad(0);
        i_stat = 0;
    }
};

void expect_reset_registers() {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kBaud), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, ResetValues) {
    expect_reset_registers();
    EXPECT_EQ(sio_read(kData), 0xFFu);
}

TEST_F(SioPort, AckArrivesShiftPlusAckDelayAfterStoreAndRaisesLine7Once) {
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0);  // shifting: neither TX ready nor finished
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    sio_advance(1088);
    EXPECT_EQ(sio_peek_stat() & 0x0087, 0x0007);  // shifted, answered, ACK not yet
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
    // Clearing the ACK-interrupt enable now does not cancel this byte's interrupt.
    sio_write(kCtrl, select_ctrl(0) & ~0x1000);
    sio_advance(169);
    EXPECT_FALSE(line7());
    EXPECT_EQ(sio_peek_stat() & 0x0080, 0);
    sio_advance(1);
    EXPECT_TRUE(line7());
    EXPECT_EQ(sio_peek_stat() & 0x0280, 0x0280);
    EXPECT_EQ(sio_read(kData), 0xFFu);

    // A second acknowledged byte does not raise again while 0x0200 is set.
    i_stat = 0;
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x42);
    sio_advance(1258);
    EXPECT_EQ(sio_read(kData), 0x41u);
    EXPECT_FALSE(line7());
    // After the acknowledge bit, the next ACK raises again.
    sio_write(kCtrl, select_ctrl(0) | 0x0010);
    EXPECT_EQ(sio_peek_stat() & 0x0200, 0);
    sio_write(kData, 0x00);
    sio_advance(1258);
    EXPECT_TRUE(line7());
}

TEST_F(SioPort, UntimedAckIsSeenByExactlyTwoStatusLoads) {
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    sio_advance(1258);
    EXPECT_NE(sio_read(kStat) & 0x80, 0u);
    EXPECT_NE(sio_read(kStat) & 0x80, 0u);
    EXPECT_EQ(sio_read(kStat) & 0x80, 0u);
}

TEST_F(SioPort, ByteWhileShifterAndBufferBusyIsDroppedAndCounted) {
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    sio_write(kData, 0x77);
    uint64_t pace[16];
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[4], 1u);   // one byte buffered
    EXPECT_EQ(pace[9], 1u);   // buffered writes
    EXPECT_EQ(pace[10], 1u);  // dropped writes
    const uint32_t seq = sio_get_seq();
    sio_advance(1088);
    // The first byte was routed and the buffered one started shifting.
    EXPECT_EQ(sio_get_seq(), seq + 1);
    sio_get_pace_state(pace);
    EXPECT_EQ(pace[2], 1u);
    EXPECT_EQ(pace[3], 1088u);
    EXPECT_EQ(pace[5], 1u);  // the first byte's ACK is still pending
    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), seq + 2);
    EXPECT_EQ(sio_read(kData), 0x41u);  // the second byte was the command
    sio_advance(10000);
    EXPECT_EQ(sio_get_seq(), seq + 2);  // the third byte never reached the pad
}

TEST_F(SioPort, StoreWithTxDisabledOnlyChangesTxDataAndCounters) {
    sio_write(kCtrl, 0x0002);
    const uint16_t stat = sio_peek_stat();
    const uint32_t seq = sio_get_seq();
    const uint32_t gated = sio_get_tx_gated();
    sio_write(kData, 0x01);
    sio_advance(5000);
    EXPECT_EQ(sio_peek_stat(), stat);
    EXPECT_EQ(sio_get_seq(), seq);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), 0x0002);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, PortResetClearsRegistersAndExchange) {
    sio_write(kMode, 0x000D);
    sio_write(kBaud, 0x0088);
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    sio_write(kCtrl, 0x0040);
    expect_reset_registers();
}

TEST_F(SioPort, MaskWithoutLine7HasNoDeadline) {
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
}

TEST_F(SioPort, ByteNobodyAnswersGetsNoAckAndStopsTiming) {
    sio_write(kCtrl, select_ctrl(1));  // nothing on port 1
    sio_write(kData, 0x01);
    sio_advance(1088);
    EXPECT_EQ(sio_peek_stat() & 0x0087, 0x0007);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    sio_advance(1000);
    EXPECT_FALSE(line7());
    EXPECT_EQ(sio_read(kData), 0xFFu);
}

TEST_F(SioPort, SecondPortRegistersStoreAndReadBack) {
    sio_write(0x1F801058, 0x1234);
    sio_write(0x1F80105A, 0xFFFF);
    sio_write(0x1F80105E, 0x00AA);
    EXPECT_EQ(sio_read(0x1F801058), 0x1234u);
    EXPECT_EQ(sio_read(0x1F80105A), 0xFFAFu);
    EXPECT_EQ(sio_read(0x1F80105E), 0x00AAu);
    EXPECT_EQ(sio_read(0x1F80104C), 0u);
}

TEST_F(SioPort, HoldPresentWhileCardMakesProgress) {
    std::string tmpl_text = kelvantor::test::temp_path("kv_sio_hold_XXXXXX");
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    memcard_init(tmpl);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    sio_write(kCtrl, select_ctrl(0));
    exchange_byte(0x81);
    exchange_byte(0x52);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);  // arms
    EXPECT_EQ(sio_hold_present_for_card(), 1);  // no progress, but recent
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    memcard_init_slots(nullptr, nullptr);
    std::filesystem::remove_all(tmpl);
}

TEST_F(SioPort, ImmediatePadPathAnswersAtOnceAndSchedulesAck) {
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    sio_init();
    sio_connect_pad(0);
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);  // the switch is read at the first transfer
    unsetenv("PSX_SIO_PAD_SYNC_RX");
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_peek_stat() & 0x0085, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1258u);
    sio_advance(1257);
    EXPECT_FALSE(line7());
    sio_advance(1);
    EXPECT_TRUE(line7());
    sio_write(kCtrl, select_ctrl(0) | 0x0010);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_read(kData), 0x41u);
    // Without interrupt-on-ACK nothing is scheduled and TX is ready at once.
    sio_write(kCtrl, 0x0003);
    sio_write(kData, 0x00);
    EXPECT_EQ(sio_read(kData), 0x5Au);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0x0005);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    uint32_t audit[21];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7 + 0], 3u);  // pad decisions
    EXPECT_EQ(audit[7 + 1], 2u);  // interrupts armed
    EXPECT_EQ(audit[7 + 3], 1u);  // ACK while interrupt-on-ACK was off
    sio_init();
}

TEST(SioModels, DualshockAckModelMutesSessionsNotStartedForAPad) {
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "nymashock-1.29.0-dualshock", 1);
    sio_init();
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    // A session whose first byte is not a pad address never reaches the pad.
    const auto muted = exchange(0, {0x42, 0x01, 0x42});
    EXPECT_EQ(reply_bytes(muted), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ack_flags(muted), (std::vector<bool>{false, false, false}));
    // A fresh session answers, with the model's short timed ACK.
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    sio_advance(1088);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 64u);
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    sio_init();
}

TEST(SioModels, ModeButtonIsSampledAtDeselectOrOnInput) {
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "octoshock-2.4.2", 1);
    sio_init();
    unsetenv("PSX_INPUT_ROUTE_MODE_MODEL");
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);  // sampled only when the port lets go
    exchange(0, {0x01, 0x42});
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    exchange(0, {0x01, 0x42});  // still held: no new press
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "nymashock-1.29.0", 1);
    sio_init();
    unsetenv("PSX_INPUT_ROUTE_MODE_MODEL");
    sio_reset_dualshock(0);
    sio_connect_pad(0);
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);  // on input, while the port is not selected
    sio_set_pad_mode_button(0, 0);
    sio_write(kCtrl, select_ctrl(0));
    sio_set_pad_mode_button(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);  // selected right now: not sampled
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_get_pad_analog(0), 0);  // sampled as the port lets go
    sio_init();
    EXPECT_EQ(sio_get_pad_mode_button(0), 0);
}

TEST(SioModels, UnknownComparisonModelStopsAtInit) {
    const struct {
        const char* var;
        const char* message;
    } cases[] = {
        {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "Unsupported pad command model: bogus"},
        {"PSX_INPUT_ROUTE_CARD_MODEL", "Unsupported input route card model: bogus"},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "Unsupported input route pad ACK model: bogus"},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                setenv(c.var, "bogus", 1);
                sio_init();
            },
            c.message);
    }
}

TEST(SioModels, DigitalPadAckModelUsesShortTimedAck) {
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    sio_init();
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
    sio_reset_dualshock(0);
    sio_set_pad_connected(0, 1);
    sio_write(kCtrl, select_ctrl(0));
    sio_write(kData, 0x01);
    sio_advance(1088);
    EXPECT_EQ(sio_read(kData), 0x00u);  // power-on first answer
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 64u);
    sio_advance(64);
    EXPECT_NE(sio_peek_stat() & 0x80, 0);
    sio_advance(32);  // the timed pulse ends by itself
    EXPECT_EQ(sio_peek_stat() & 0x80, 0);
    sio_write(kCtrl, 0);
    sio_init();
}

}  // namespace

}  // namespace sio_port_test
