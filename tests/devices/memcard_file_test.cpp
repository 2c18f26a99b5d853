// Memory-card image files: format, binding, extension tail, write-back
// refusals, replay substitution, rebinding and inspection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "sio_test_util.h"

namespace fs = std::filesystem;
using sio_test::file_bytes;
using sio_test::formatted;
using sio_test::write_file;

namespace {

std::vector<uint8_t> sector(uint8_t fill) { return std::vector<uint8_t>(128, fill); }

using CardFiles = sio_test::CardDirTest;

TEST_F(CardFiles, FreshCardFileHoldsTheFormattedImage) {
    memcard_init(dir_.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    const auto bytes = file_bytes(card(1));
    ASSERT_EQ(bytes.size(), 131072u);
    const struct {
        size_t offset;
        uint8_t value;
    } expect[] = {{0x0000, 'M'},  {0x0001, 'C'},  {0x007F, 0x0E}, {0x0080, 0xA0}, {0x0088, 0xFF},
                  {0x00FF, 0xA0}, {0x0780, 0xA0}, {0x07FF, 0xA0}, {0x0800, 0xFF}, {0x0803, 0xFF},
                  {0x0804, 0x00}, {0x0809, 0xFF}, {0x087F, 0x00}, {0x11FF, 0x00}, {0x1200, 0x00},
                  {0x1F7F, 0x00}, {0x1F80, 'M'},  {0x1F81, 'C'},  {0x1FFF, 0x0E}, {0x2000, 0xFF},
                  {0x1FFFF, 0xFF}};
    for (const auto& e : expect) EXPECT_EQ(bytes[e.offset], e.value) << std::hex << e.offset;
    EXPECT_EQ(file_bytes(card(2)), bytes);
}

TEST_F(CardFiles, ExtensionTailSurvivesSectorWrite) {
    auto img = formatted();
    const std::vector<uint8_t> tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    img.insert(img.end(), tail.begin(), tail.end());
    write_file(card(1), img);
    memcard_init(dir_.c_str());
    ASSERT_EQ(memcard_write_sector(0, 100, sector(0x5A).data()), 0);
    ASSERT_EQ(memcard_flush(0), 0);
    const auto after = file_bytes(card(1));
    ASSERT_EQ(after.size(), 131072u + 10);
    EXPECT_EQ(std::vector<uint8_t>(after.end() - 10, after.end()), tail);
    EXPECT_EQ(after[100 * 128], 0x5A);
    EXPECT_EQ(memcard_replay_supported(), 0);
}

TEST_F(CardFiles, OverlongTailLoadsButIsNeverWritten) {
    std::vector<uint8_t> img = formatted();
    img.resize(131072 * 2 + 1, 0x33);
    write_file(card(1), img);
    memcard_init(dir_.c_str());
    ASSERT_EQ(memcard_is_present(0), 1);
    memcard_write_sector(0, 64, sector(1).data());
    EXPECT_EQ(memcard_flush(0), -2);
    EXPECT_EQ(memcard_last_flush_result(0), -2);
    EXPECT_EQ(file_bytes(card(1)), img);
}

TEST_F(CardFiles, ShortFileLeavesSlotEmptyAndFileUntouched) {
    const std::vector<uint8_t> short_file(1000, 0x42);
    write_file(card(1), short_file);
    testing::internal::CaptureStderr();
    memcard_init(dir_.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    EXPECT_NE(err.find("card1.mcd"), std::string::npos);
    EXPECT_EQ(file_bytes(card(1)), short_file);
    uint8_t buf[128];
    EXPECT_EQ(memcard_read_sector(0, 0, buf), -1);
    EXPECT_EQ(memcard_write_sector(0, 0, buf), -1);
}

TEST_F(CardFiles, CardThatCannotBeCreatedStaysEmpty) {
    write_file(fs::path(dir_) / "blocker", {1});
    const std::string inside = (fs::path(dir_) / "blocker" / "card.mcd").string();
    MemcardConfig cfg = {{{inside.c_str(), 1}, {nullptr, 0}}};
    memcard_init_slots(dir_.c_str(), &cfg);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);  // disabled
    EXPECT_FALSE(fs::exists(card(2)));
}

TEST_F(CardFiles, OutOfRangeSectorsAreRefused) {
    memcard_init(dir_.c_str());
    uint8_t buf[128] = {};
    for (int s : {-1, 1024, 5000}) {
        EXPECT_EQ(memcard_read_sector(0, s, buf), -1) << s;
        EXPECT_EQ(memcard_write_sector(0, s, buf), -1) << s;
    }
    EXPECT_EQ(memcard_read_sector(2, 0, buf), -1);
    int32_t dirty = 1;
    memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
    EXPECT_EQ(dirty, 0);
}

int g_save_result = 0;
int codec_load(int, const uint8_t*, const uint8_t*, uint32_t) { return 0; }
int codec_save(int, const uint8_t*, uint8_t* buffer, uint32_t capacity) {
    if (g_save_result > 0)
        std::fill(buffer, buffer + std::min<uint32_t>(capacity, static_cast<uint32_t>(g_save_result)),
                  0xEE);
    return g_save_result;
}

TEST_F(CardFiles, CodecOwnsTheTailAndRefusesCardsLoadedBeforeIt) {
    memcard_init(dir_.c_str());
    memcard_set_extension_codec(codec_load, codec_save);
    EXPECT_EQ(memcard_extension_codec_active(), 1);
    memcard_write_sector(0, 70, sector(7).data());
    EXPECT_EQ(memcard_flush(0), -2);
    EXPECT_EQ(file_bytes(card(1)).size(), 131072u);
    memcard_reload_bound();
    memcard_write_sector(0, 70, sector(7).data());
    g_save_result = 4;
    EXPECT_EQ(memcard_flush(0), 0);
    const auto after = file_bytes(card(1));
    ASSERT_EQ(after.size(), 131076u);
    EXPECT_EQ(after.back(), 0xEE);
    for (int bad : {131073, -1}) {
        g_save_result = bad;
        memcard_write_sector(0, 71, sector(8).data());
        EXPECT_EQ(memcard_flush(0), -2) << bad;
        EXPECT_EQ(file_bytes(card(1)), after);
    }
    g_save_result = 0;
}

TEST_F(CardFiles, ReplayCardsReplaceThePlayersAndAreNeverWritten) {
    memcard_init(dir_.c_str());
    const auto before1 = file_bytes(card(1));
    std::vector<uint8_t> images(2 * MEMCARD_IMAGE_BYTES, 0x11);
    images[MEMCARD_IMAGE_BYTES] = 0x22;
    EXPECT_EQ(memcard_replay_begin(images.data(), 4), -1);
    ASSERT_EQ(memcard_replay_begin(images.data(), 2), 0);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    uint8_t buf[128];
    ASSERT_EQ(memcard_read_sector(1, 0, buf), 0);
    EXPECT_EQ(buf[0], 0x22);
    memcard_write_sector(1, 0x100, sector(9).data());
    EXPECT_EQ(memcard_flush(1), 0);
    EXPECT_EQ(memcard_rebind_path(0, card(2).c_str()), -1);
    memcard_replay_end();
    const char* path = nullptr;
    int32_t present = 0;
    memcard_debug_info(0, &path, nullptr, &present, nullptr);
    EXPECT_EQ(std::string(path), card(1).string());
    EXPECT_EQ(present, 1);
    EXPECT_EQ(file_bytes(card(1)), before1);
    ASSERT_EQ(memcard_read_sector(1, 0x100, buf), 0);
    EXPECT_EQ(buf[0], 0xFF);  // the player's card 2 never saw the replay's write
}

TEST_F(CardFiles, SummaryOfFreshAndUsedCards) {
    const std::string p = card(1).string();
    ASSERT_EQ(memcard_format_file(p.c_str()), 0);
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path(p.c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(s.size, 131072);
    auto img = file_bytes(p);
    img[3 * 128] = 0x51;
    img[4 * 128] = 0x53;
    write_file(p, img);
    ASSERT_EQ(memcard_summary_path(p.c_str(), &s), 0);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_TRUE(s.block_used[2]);
    EXPECT_TRUE(s.block_used[3]);
    EXPECT_FALSE(s.block_used[0]);
    ASSERT_EQ(memcard_summary_path((dir_ + "/none.mcd").c_str(), &s), 0);
    EXPECT_EQ(s.exists, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(memcard_summary_path(p.c_str(), nullptr), -1);
    EXPECT_EQ(memcard_format_file(""), -1);
    EXPECT_EQ(memcard_format_file(nullptr), -1);
}

TEST_F(CardFiles, OverlongPathIsRefusedNotCut) {
    const std::string longp = dir_ + "/" + std::string(600, 'a') + ".mcd";
    MemcardConfig cfg = {{{longp.c_str(), 1}, {nullptr, 1}}};
    testing::internal::CaptureStderr();
    memcard_init_slots(dir_.c_str(), &cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("longer than 511"), std::string::npos);
    EXPECT_EQ(memcard_is_present(0), 0);
    const char* path = nullptr;
    memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(memcard_is_present(1), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_path(1, longp.c_str()), -1);
    testing::internal::GetCapturedStderr();
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), card(2).string());
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_LE(e.path().filename().string().size(), 20u);
}

TEST_F(CardFiles, RebindDirMovesCardsButNeverOverwritesAnother) {
    memcard_init(dir_.c_str());
    memcard_write_sector(0, 200, sector(0x44).data());
    memcard_flush(0);
    const fs::path session = fs::path(dir_) / "session";
    fs::create_directories(session);
    const std::vector<uint8_t> other(131072, 0x99);
    write_file(session / "card1.mcd", other);
    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_dir(session.c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_bytes(session / "card1.mcd"), other);
    EXPECT_FALSE(fs::exists(session / "card2.mcd"));

    fs::remove(session / "card1.mcd");
    write_file(session / "card2.mcd", file_bytes(card(2)));  // identical content is fine
    ASSERT_EQ(memcard_rebind_dir(session.c_str()), 0);
    EXPECT_EQ(file_bytes(session / "card1.mcd"), file_bytes(card(1)));
    memcard_write_sector(0, 201, sector(0x45).data());
    memcard_flush(0);
    EXPECT_EQ(file_bytes(session / "card1.mcd")[201 * 128], 0x45);
    EXPECT_EQ(file_bytes(card(1))[201 * 128], 0xFF);

    testing::internal::CaptureStderr();
    EXPECT_EQ(memcard_rebind_dir((session / ".." / "x").c_str()), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "x"));
}

TEST(CardPeerFolderName, OnlyPlainComponentsAreAccepted) {
    const struct {
        const char* name;
        int ok;
    } cases[] = {{"room-42", 1}, {"Alice_2", 1}, {"", 0},       {nullptr, 0}, {"..", 0},
                 {".", 0},       {"a/b", 0},     {"a\\b", 0},   {"../x", 0},  {"x\n", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(memcard_peer_folder_name_ok(c.name), c.ok) << (c.name ? c.name : "(null)");
}

TEST_F(CardFiles, ImportAndExportRoundTrip) {
    memcard_init(dir_.c_str());
    std::vector<uint8_t> img = formatted();
    img[0x2000] = 0x12;
    ASSERT_EQ(memcard_import_raw(1, img.data()), 0);
    EXPECT_EQ(file_bytes(card(2)), img);
    std::vector<uint8_t> out(MEMCARD_IMAGE_BYTES);
    ASSERT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, img);
    EXPECT_EQ(memcard_export_raw(2, out.data()), -1);
    EXPECT_EQ(memcard_import_raw(1, nullptr), -1);
    uint8_t window[4];
    EXPECT_EQ(memcard_debug_read_buffer(1, 0x1FFFE, 4, window), 2u);
    EXPECT_EQ(memcard_debug_read_buffer(1, 0x20000, 4, window), 0u);
}

}  // namespace
