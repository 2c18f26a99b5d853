// Memory-card protocol through the serial port, against real card files.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "sio_test_util.h"

namespace sio_card_test {

using namespace sio_test;
namespace fs = std::filesystem;

namespace {

uint8_t xor_of(uint8_t msb, uint8_t lsb, const std::vector<uint8_t>& data) {
    uint8_t x = static_cast<uint8_t>(msb ^ lsb);
    for (uint8_t b : data) x ^= b;
    return x;
}

std::vector<uint8_t> read_command(uint16_t sector) {
    std::vector<uint8_t> cmd = {0x81, 0x52, 0x00, 0x00, static_cast<uint8_t>(sector >> 8),
                                static_cast<uint8_t>(sector), 0x00, 0x00, 0x00, 0x00};
    cmd.insert(cmd.end(), 128 + 2, 0x00);
    return cmd;
}

std::vector<uint8_t> write_command(uint16_t sector, const std::vector<uint8_t>& data,
                                   uint8_t checksum) {
    std::vector<uint8_t> cmd(6 + data.size() + 4, 0x00);
    const uint8_t head[6] = {0x81, 0x57, 0x00, 0x00, static_cast<uint8_t>(sector >> 8),
                             static_cast<uint8_t>(sector)};
    std::copy(head, head + 6, cmd.begin());
    std::copy(data.begin(), data.end(), cmd.begin() + 6);
    cmd[6 + data.size()] = checksum;
    return cmd;
}

class CardProtocol : public CardDirTest {
protected:
    void SetUp() override {
        CardDirTest::SetUp();
        memcard_init(dir_.c_str());
        sio_init();
        ASSERT_EQ(memcard_is_present(0), 1);
        ASSERT_EQ(memcard_is_present(1), 1);
    }
    std::vector<uint8_t> sector_data(uint8_t seed) const {
        std::vector<uint8_t> d(128);
        for (int i = 0; i < 128; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
        return d;
    }
    size_t stray_files() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(CardProtocol, FreshCardSectorZeroReadsHeaderChecksumAndEndByte) {
    const auto r = exchange(0, read_command(0));
    ASSERT_EQ(r.size(), 140u);
    const auto bytes = reply_bytes(r);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 10);
    EXPECT_EQ(head, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    const std::vector<uint8_t> data(bytes.begin() + 10, bytes.begin() + 138);
    EXPECT_EQ(data[0], 'M');
    EXPECT_EQ(data[1], 'C');
    EXPECT_EQ(data[127], 0x0E);
    EXPECT_EQ(bytes[138], xor_of(0, 0, data));
    EXPECT_EQ(bytes[139], 0x47);
    for (size_t i = 0; i < 139; ++i) EXPECT_TRUE(r[i].ack) << "byte " << i;
    EXPECT_FALSE(r[139].ack);
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
}

TEST_F(CardProtocol, SectorBeyondCardReadsFFAndEndsWithFF) {
    const auto bytes = reply_bytes(exchange(0, read_command(0x0400)));
    for (int i = 10; i < 138; ++i) ASSERT_EQ(bytes[i], 0xFF) << i;
    EXPECT_EQ(bytes[138], xor_of(0x04, 0x00, std::vector<uint8_t>(128, 0xFF)));
    EXPECT_EQ(bytes[139], 0xFF);
}

TEST_F(CardProtocol, GoodWriteReachesFileAndReadsBack) {
    const auto before = file_bytes(card(1));
    const auto data = sector_data(3);
    const auto r = exchange(0, write_command(0x0041, data, xor_of(0x00, 0x41, data)));
    const auto bytes = reply_bytes(r);
    EXPECT_EQ(bytes[1], 0x08);                 // FLAG before the first write
    EXPECT_EQ(bytes[5], 0x00);                 // LSB byte answers the MSB
    EXPECT_EQ(bytes[6], 0x41);                 // data byte 0 answers the LSB
    EXPECT_EQ(bytes.back(), 0x47);
    EXPECT_FALSE(r.back().ack);
    const auto after = file_bytes(card(1));
    ASSERT_EQ(after.size(), 131072u);
    EXPECT_NE(after, before);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 0x41 * 128));
    const auto rb = reply_bytes(exchange(0, read_command(0x0041)));
    EXPECT_EQ(std::vector<uint8_t>(rb.begin() + 10, rb.begin() + 138), data);
    EXPECT_EQ(rb[1], 0x00);  // FLAG after a completed write
    // Port 1 keeps its own FLAG.
    EXPECT_EQ(reply_bytes(exchange(1, {0x81, 0x52}))[1], 0x08);
}

TEST_F(CardProtocol, WrongChecksumAnswersErrorAndLeavesFileByteIdentical) {
    const auto before = file_bytes(card(1));
    const auto data = sector_data(9);
    const auto bytes = reply_bytes(exchange(0, write_command(5, data, xor_of(0, 5, data) ^ 1)));
    EXPECT_EQ(bytes.back(), 0x4E);
    EXPECT_EQ(file_bytes(card(1)), before);
    EXPECT_EQ(reply_bytes(exchange(0, {0x81, 0x52}))[1], 0x00);
}

TEST_F(CardProtocol, WriteBeyondCardIsNeverStored) {
    const auto before = file_bytes(card(1));
    const auto data = sector_data(1);
    const auto bytes = reply_bytes(exchange(0, write_command(0x0400, data, xor_of(4, 0, data))));
    EXPECT_EQ(bytes.back(), 0xFF);
    EXPECT_EQ(file_bytes(card(1)), before);
}

TEST_F(CardProtocol, DeselectInMiddleOfWriteLeavesFileAndRestartsAtIdle) {
    const auto before = file_bytes(card(1));
    const auto data = sector_data(5);
    auto cmd = write_command(7, data, xor_of(0, 7, data));
    cmd.resize(60);
    exchange(0, cmd);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(file_bytes(card(1)), before);
    const auto r = exchange(0, {0x81, 0x52, 0x00});
    EXPECT_EQ(reply_bytes(r), (std::vector<uint8_t>{0xFF, 0x08, 0x5A}));
    EXPECT_TRUE(r[0].ack);
}

TEST_F(CardProtocol, IdCommandAndRejectedCommand) {
    EXPECT_EQ(reply_bytes(exchange(0, {0x81, 0x53, 0, 0, 0, 0, 0, 0})),
              (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
    const auto r = exchange(0, {0x81, 0x99, 0x00});
    EXPECT_EQ(reply_bytes(r), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_FALSE(r[1].ack);
}

TEST_F(CardProtocol, MissingCardAnswersFFWithoutAck) {
    memcard_rebind_path(1, "");
    const auto r = exchange(1, {0x81, 0x52, 0x00});
    EXPECT_EQ(reply_bytes(r), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ack_flags(r), (std::vector<bool>{false, false, false}));
}

// The card comparison model answers a few bytes differently and commits a
// write two bytes later.
class CardModel : public CardProtocol {
protected:
    void SetUp() override {
        setenv("PSX_INPUT_ROUTE_CARD_MODEL", "nymashock-1.32.1", 1);
        CardProtocol::SetUp();
        unsetenv("PSX_INPUT_ROUTE_CARD_MODEL");
    }
    void TearDown() override {
        sio_init();
        CardProtocol::TearDown();
    }
};

TEST_F(CardModel, ReadRepliesAndSectorBeyondCard) {
    auto r = exchange(0, read_command(0x0102));
    auto bytes = reply_bytes(r);
    EXPECT_EQ(bytes[5], 0x01);  // the LSB byte answers the MSB
    EXPECT_EQ(bytes[139], 0x47);
    r = exchange(0, read_command(0x0400), false);
    bytes = reply_bytes(r);
    EXPECT_EQ(bytes[8], 0xFF);
    EXPECT_EQ(bytes[9], 0xFF);
    EXPECT_FALSE(r[9].ack);
    EXPECT_EQ(bytes[10], 0xFF);  // parked until deselect
    EXPECT_EQ(sio_card_protocol_active(), 1);
    sio_write(kCtrl, 0);
    EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(CardModel, WriteEchoesDataAndCommitsAfterTheChecksum) {
    const auto data = sector_data(21);
    const auto r = exchange(0, write_command(0x30, data, xor_of(0, 0x30, data)));
    const auto bytes = reply_bytes(r);
    EXPECT_EQ(bytes[7], data[0]);     // data byte 1 answers data byte 0
    EXPECT_EQ(bytes[134], data[127]); // the checksum byte answers the last data byte
    EXPECT_EQ(bytes.back(), 0x47);
    const auto after = file_bytes(card(1));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 0x30 * 128));
    EXPECT_EQ(reply_bytes(exchange(0, {0x81, 0x52}))[1], 0x00);
    const auto rejected = exchange(0, {0x81, 0x53, 0x00});
    EXPECT_EQ(reply_bytes(rejected), (std::vector<uint8_t>{0xFF, 0x00, 0xFF}));
}

struct PublishFault {
    const char* name;
    MemcardFileOps ops;
};

void PrintTo(const PublishFault& c, std::ostream* os) { *os << c.name; }

std::vector<PublishFault> publish_faults() {
    MemcardFileOps write_fails = memcard_default_file_ops();
    write_fails.write = [](const void*, size_t, FILE*) -> size_t { return 0; };
    MemcardFileOps flush_fails = memcard_default_file_ops();
    flush_fails.flush = [](FILE*) { return -1; };
    MemcardFileOps sync_fails = memcard_default_file_ops();
    sync_fails.sync = [](FILE*) { return -1; };
    MemcardFileOps rename_fails = memcard_default_file_ops();
    rename_fails.rename = [](const char*, const char*) { return -1; };
    MemcardFileOps create_fails = memcard_default_file_ops();
    create_fails.open_exclusive = [](const char*) { return -1; };
    return {{"Write", write_fails},
            {"Flush", flush_fails},
            {"Sync", sync_fails},
            {"Rename", rename_fails},
            {"Create", create_fails}};
}

class CardPublishFault : public CardProtocol,
                         public ::testing::WithParamInterface<PublishFault> {};

TEST_P(CardPublishFault, KeepsPreviousFileAndCardDirtyAndAnswersError) {
    const auto before = file_bytes(card(1));
    memcard_set_file_ops(&GetParam().ops);
    const auto data = sector_data(11);
    const auto bytes = reply_bytes(exchange(0, write_command(9, data, xor_of(0, 9, data))));
    EXPECT_EQ(bytes.back(), 0x4E);
    EXPECT_EQ(file_bytes(card(1)), before);
    EXPECT_EQ(stray_files(), 0u);
    int32_t dirty = 0;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    // Once the file system recovers, the next flush writes the change.
    memcard_set_file_ops(nullptr);
    EXPECT_EQ(memcard_flush(0), 0);
    const auto after = file_bytes(card(1));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 9 * 128));
}

INSTANTIATE_TEST_SUITE_P(Faults, CardPublishFault, ::testing::ValuesIn(publish_faults()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace sio_card_test
