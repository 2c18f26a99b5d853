// The flat disc access interface with no mod plan committed: null handles,
// buffer sizes, the image path, and the two track views answering alike.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "cdrom/disc_access.h"
#include "tools/disc_fixture.h"

namespace {

using namespace kelvantor::test;

TEST(DiscAccess, NullHandleAnswersNoDisc) {
  EXPECT_EQ(iso_track_count(nullptr), 1);
  EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
  EXPECT_EQ(iso_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
  EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
  EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
  EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 1), 0);
  EXPECT_EQ(iso_cdda_track_start_lba(nullptr, 1), 0u);
  std::array<uint8_t, 2352> buf{};
  char path[64] = "untouched";
  EXPECT_EQ(iso_read_sector(nullptr, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buf.data(), buf.size()), 0);
  EXPECT_EQ(iso_source_bin_path(nullptr, path, sizeof path), 0);
  EXPECT_STREQ(path, "untouched");
  iso_close(nullptr);
  EXPECT_EQ(iso_open(nullptr), nullptr);
  EXPECT_EQ(iso_open("/nonexistent/disc.cue"), nullptr);
}

TEST(DiscAccess, ImagePathFitsOnlyWithItsTerminator) {
  IsoHandle h = iso_open(disc_image("cd_iso").c_str());
  ASSERT_NE(h, nullptr);
  const std::string want = disc_image("cd_iso");
  std::string buf(want.size() + 8, '#');
  EXPECT_EQ(iso_source_bin_path(h, buf.data(), want.size()), 0) << "no room for the NUL";
  EXPECT_EQ(buf[0], '#') << "nothing written";
  EXPECT_EQ(iso_source_bin_path(h, buf.data(), 0), 0);
  EXPECT_EQ(iso_source_bin_path(h, nullptr, buf.size()), 0);
  ASSERT_EQ(iso_source_bin_path(h, buf.data(), want.size() + 1), 1);
  EXPECT_EQ(std::string(buf.c_str()), want);
  EXPECT_EQ(buf[want.size() + 1], '#');
  iso_close(h);
}

TEST(DiscAccess, ReadsRefuseSmallBuffersAndWriteNothing) {
  IsoHandle h = iso_open(disc_image("cd_set").c_str());
  ASSERT_NE(h, nullptr);
  std::array<uint8_t, 2352> buf;
  buf.fill(0xCC);
  EXPECT_EQ(iso_read_sector(h, 16, buf.data(), 2047), 0);
  EXPECT_EQ(iso_read_raw_sector(h, 16, buf.data(), 2351), 0);
  EXPECT_EQ(iso_read_cdda_sector(h, 16, buf.data(), 2351), 0);
  EXPECT_EQ(iso_read_sector(h, 16, nullptr, 2048), 0);
  EXPECT_EQ(iso_read_raw_sector(h, 16, nullptr, 2352), 0);
  EXPECT_EQ(iso_read_cdda_sector(h, 16, nullptr, 2352), 0);
  for (uint8_t b : buf) ASSERT_EQ(b, 0xCC);
  EXPECT_EQ(iso_read_sector(h, iso_sector_count(h), buf.data(), 2048), 0) << "past the end";
  EXPECT_EQ(iso_read_sector(h, 3, buf.data(), 2048), 1);
  EXPECT_TRUE(is_stamp(buf.data(), 3));
  iso_close(h);
}

TEST(DiscAccess, BothViewsDescribeTheDiscAlikeWithoutAModPlan) {
  const auto d = disc_description("cd_set");
  IsoHandle h = iso_open(disc_image("cd_set").c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(iso_sector_count(h), d["total_sectors"].get<uint32_t>());
  EXPECT_EQ(iso_cdda_sector_count(h), iso_sector_count(h));
  ASSERT_EQ(iso_track_count(h), 3);
  EXPECT_EQ(iso_cdda_track_count(h), 3);
  for (const auto& t : d["tracks"]) {
    const int n = t["number"];
    EXPECT_EQ(iso_track_start_lba(h, n), t["start_lba"].get<uint32_t>());
    EXPECT_EQ(iso_cdda_track_start_lba(h, n), t["start_lba"].get<uint32_t>());
    EXPECT_EQ(iso_track_pregap_lba(h, n), t["pregap_lba"].get<uint32_t>());
    EXPECT_EQ(iso_cdda_track_pregap_lba(h, n), t["pregap_lba"].get<uint32_t>());
    EXPECT_EQ(iso_track_is_audio(h, n), t["audio"].get<bool>() ? 1 : 0);
    EXPECT_EQ(iso_cdda_track_is_audio(h, n), t["audio"].get<bool>() ? 1 : 0);
  }
  // Audio reaches the CD-DA reader as stored.
  const auto& audio = d["tracks"][2];
  const uint32_t first = audio["file_first_lba"];
  std::array<uint8_t, 2352> buf{};
  ASSERT_EQ(iso_read_cdda_sector(h, first + 5, buf.data(), buf.size()), 1);
  EXPECT_EQ(0, std::memcmp(buf.data(), ramp_sector(audio["seed"], 5).data(), 2352));
  iso_close(h);
}

}  // namespace
