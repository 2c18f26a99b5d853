// Serial-port diagnostics: byte trace, card transaction ring, interrupt
// ring and the card hand-over probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/interrupts.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_test_util.h"

namespace sio_diag_test {

using namespace sio_test;

namespace {

class SioDiag : public CardDirTest {
protected:
    void SetUp() override {
        CardDirTest::SetUp();
        memcard_init(dir_.c_str());
        sio_init();
        sio_reset_dualshock(0);
        sio_connect_pad(0);
    }
    static const SioCardTxn& last_txn() {
        const SioCardTxn* ring = nullptr;
        uint32_t idx = 0;
        sio_get_card_txns(&ring, &idx, nullptr);
        return ring[(idx + SIO_TXN_CAP - 1) % SIO_TXN_CAP];
    }
};

TEST_F(SioDiag, CardReadLeavesOneCompletedTransaction) {
    const uint32_t before = sio_get_card_txns(nullptr, nullptr, nullptr);
    std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, 0x01, 0x23, 0, 0, 0, 0};
    cmd.insert(cmd.end(), 130, 0x00);
    exchange(0, cmd);
    int open = 1;
    EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, &open), before + 1);
    EXPECT_EQ(open, 0);
    const SioCardTxn& t = last_txn();
    EXPECT_EQ(t.end_reason, 1);
    EXPECT_EQ(t.bytes_seen, 140);
    EXPECT_EQ(t.command, 0x52);
    EXPECT_EQ(t.sector, 0x0123);
    EXPECT_EQ(t.port, 0);
    EXPECT_EQ(t.acked_address_bytes, 2);
    EXPECT_EQ(t.last_byte_seq - t.first_byte_seq, 139u);
    EXPECT_EQ(t.replies[139], 0x47);
}

TEST_F(SioDiag, DeselectInMiddleOfWriteEndsTransactionWithReason6) {
    std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, 0x00, 0x10};
    cmd.insert(cmd.end(), 20, 0xAB);
    exchange(0, cmd);
    const SioCardTxn& t = last_txn();
    EXPECT_EQ(t.end_reason, 6);
    EXPECT_EQ(t.bytes_seen, 26);
    EXPECT_EQ(t.command, 0x57);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

TEST_F(SioDiag, RejectedCommandAndPortResetReasons) {
    exchange(0, {0x81, 0x10});
    EXPECT_EQ(last_txn().end_reason, 5);
    sio_write(kCtrl, select_ctrl(0));
    exchange_byte(0x81);
    exchange_byte(0x52);
    ASSERT_NE(sio_get_card_txn_live(), nullptr);
    sio_write(kCtrl, 0x0040);
    EXPECT_EQ(last_txn().end_reason, 3);
    EXPECT_EQ(sio_get_mc_abort_count(), 1u);
}

TEST_F(SioDiag, TraceCountsRoutedBytesOnly) {
    const uint32_t seq = sio_get_seq();
    exchange(0, {0x01, 0x42, 0x00});
    EXPECT_EQ(sio_get_seq(), seq + 3);
    const SioTraceRecord* trace = nullptr;
    uint32_t idx = 0;
    sio_get_trace(&trace, &idx);
    ASSERT_NE(trace, nullptr);
    const SioTraceRecord& r = trace[(idx + SIO_TRACE_CAP - 1) % SIO_TRACE_CAP];
    EXPECT_EQ(r.seq, seq + 2);
    EXPECT_EQ(r.sent, 0x00);
    EXPECT_EQ(r.reply, 0x5A);
    EXPECT_EQ(r.dev_after, 1);
    sio_write(kCtrl, 0x0002);  // selected but TX disabled
    sio_write(kData, 0x01);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), seq + 3);
    sio_write(kCtrl, 0);
}

TEST_F(SioDiag, InterruptRingDescribesTheAck) {
    const SioIrqRecord* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t before = sio_get_irq_ring(&ring, &idx);
    exchange(0, {0x01});
    const uint32_t after = sio_get_irq_ring(&ring, &idx);
    ASSERT_EQ(after, before + 1);
    const SioIrqRecord& r = ring[(idx + SIO_IRQ_CAP - 1) % SIO_IRQ_CAP];
    EXPECT_EQ(r.source, 2);
    EXPECT_EQ(r.delay, 170);
    EXPECT_EQ(r.port, 0);
    EXPECT_NE(r.istat_after & 0x80, 0u);
}

TEST_F(SioDiag, HandoffProbeArmsOnCardAddressAndWatchesMaskEdges) {
    uint32_t count0 = 0;
    sio_get_card_handoff(nullptr, &count0);
    exchange(0, {0x81, 0x52, 0x00});
    ASSERT_EQ(sio_card_handoff_armed(), 1);
    uint32_t count = 0, idx = 0;
    const SioCardHandoff* ring = sio_get_card_handoff(&idx, &count);
    EXPECT_GE(count, count0 + 2);  // the 0x81 and 0x52 stores at least
    sio_card_handoff_on_imask(0x000, 0x080);
    sio_card_handoff_on_imask(0x080, 0x081);  // bit 7 unchanged: nothing
    sio_card_handoff_on_imask(0x081, 0x001);
    uint32_t count2 = 0;
    ring = sio_get_card_handoff(&idx, &count2);
    ASSERT_EQ(count2, count + 2);
    EXPECT_EQ(ring[(idx + SIO_HANDOFF_CAP - 2) % SIO_HANDOFF_CAP].kind, 2);
    EXPECT_EQ(ring[(idx + SIO_HANDOFF_CAP - 1) % SIO_HANDOFF_CAP].kind, 3);
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

}  // namespace

}  // namespace sio_diag_test
