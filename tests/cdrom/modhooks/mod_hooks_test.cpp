// The disc access interface with a committed mod plan, through a fake mod
// runtime: an appended data extent, a CD-DA track table and sector patches.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "fake_mod_runtime.h"
#include "tools/disc_fixture.h"

namespace {

using kelvantor::test::disc_description;
using kelvantor::test::disc_image;
using kelvantor::test::ramp_sector;
using Sector = std::array<uint8_t, 2352>;
using Frame = std::array<uint8_t, 12>;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Checks a Q frame field by field; the CRC itself is checked in the reader's
// own tests, here it must match the bytes in front of it.
void expect_frame(const Frame& q, uint8_t control, uint32_t track, uint8_t index, uint32_t rel, uint32_t lba) {
  EXPECT_EQ(q[0], control);
  EXPECT_EQ(q[1], bcd(track));
  EXPECT_EQ(q[2], index);
  EXPECT_EQ(q[3], bcd(rel / 4500));
  EXPECT_EQ(q[4], bcd(rel / 75 % 60));
  EXPECT_EQ(q[5], bcd(rel % 75));
  EXPECT_EQ(q[6], 0);
  const uint32_t abs = lba + 150;
  EXPECT_EQ(q[7], bcd(abs / 4500));
  EXPECT_EQ(q[8], bcd(abs / 75 % 60));
  EXPECT_EQ(q[9], bcd(abs % 75));
  const uint16_t crc = PS1::subq_crc(q.data());
  EXPECT_EQ(q[10], crc >> 8);
  EXPECT_EQ(q[11], crc & 0xFF);
}

class ModHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    handle_ = iso_open(disc_image("cd_set").c_str());
    ASSERT_NE(handle_, nullptr);
    desc_ = disc_description("cd_set");
    disc_sectors_ = desc_["total_sectors"];
  }
  void TearDown() override {
    iso_close(handle_);
    fake::reset();
  }
  IsoHandle handle_ = nullptr;
  nlohmann::json desc_;
  uint32_t disc_sectors_ = 0;
};

TEST_F(ModHooks, AnAppendedExtentIsOneMoreDataTrack) {
  const uint32_t s = disc_sectors_;
  auto& plan = fake::plan();
  plan.extent_start = s;
  plan.extent.resize(80);
  for (size_t k = 0; k < plan.extent.size(); ++k)
    for (size_t i = 0; i < 2336; ++i) plan.extent[k][i] = uint8_t(k * 7 + i);

  EXPECT_EQ(iso_sector_count(handle_), s + 80);
  EXPECT_EQ(iso_track_count(handle_), 4);
  EXPECT_EQ(iso_cdda_track_count(handle_), 4) << "no CD-DA table: the data view";
  EXPECT_EQ(iso_track_start_lba(handle_, 4), s);
  EXPECT_EQ(iso_track_pregap_lba(handle_, 4), s);
  EXPECT_EQ(iso_track_is_audio(handle_, 4), 0);
  EXPECT_EQ(iso_track_start_lba(handle_, 2), desc_["tracks"][1]["start_lba"].get<uint32_t>());

  Sector buf{};
  ASSERT_EQ(iso_read_sector(handle_, s + 3, buf.data(), 2048), 1) << "past the image: only the extent has it";
  EXPECT_EQ(0, std::memcmp(buf.data(), plan.extent[3].data() + 8, 2048));
  ASSERT_EQ(iso_read_raw_sector(handle_, s + 3, buf.data(), buf.size()), 1);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[1], 0xFF);
  EXPECT_EQ(buf[11], 0x00);
  EXPECT_EQ(buf[12], bcd((s + 3 + 150) / 4500));
  EXPECT_EQ(buf[13], bcd((s + 3 + 150) / 75 % 60));
  EXPECT_EQ(buf[14], bcd((s + 3 + 150) % 75));
  EXPECT_EQ(buf[15], 2);
  EXPECT_EQ(0, std::memcmp(buf.data() + 16, plan.extent[3].data(), 2336));
  EXPECT_EQ(fake::extent_reads(), 2);
  EXPECT_EQ(iso_read_sector(handle_, s + 80, buf.data(), 2048), 0) << "past the extent";

  Frame q{};
  int synthesised = 0;
  ASSERT_EQ(iso_read_subq(handle_, s + 75, q.data(), q.size(), &synthesised), 1);
  EXPECT_EQ(synthesised, 1);
  expect_frame(q, 0x41, 4, 1, 75, s + 75);
  ASSERT_EQ(iso_read_cdda_subq(handle_, s + 75, q.data(), q.size(), &synthesised), 1);
  expect_frame(q, 0x41, 4, 1, 75, s + 75);
  // Just before the extent the disc's own last track answers.
  const auto& last = desc_["tracks"][2];
  ASSERT_EQ(iso_read_subq(handle_, s - 1, q.data(), q.size(), &synthesised), 1);
  expect_frame(q, 0x01, 3, 1, s - 1 - last["start_lba"].get<uint32_t>(), s - 1);
}

TEST_F(ModHooks, ACddaTableReplacesTheAudioView) {
  auto& plan = fake::plan();
  fake::CddaEntry a;
  a.start = 150;
  a.length = 100;
  a.in_memory = true;
  a.pcm.resize(size_t(a.length) * 2352);
  for (size_t i = 0; i < a.pcm.size(); ++i) a.pcm[i] = uint8_t(i * 13 + 5);
  const auto& disc_audio = desc_["tracks"][2];
  fake::CddaEntry b;
  b.start = 250;
  b.length = 20;
  b.stock_lba = disc_audio["file_first_lba"];
  fake::CddaEntry c;
  c.start = 300;
  c.length = 10;
  c.in_memory = true;
  c.pcm.assign(size_t(c.length) * 2352, 0x77);
  plan.cdda = {a, b, c};

  EXPECT_EQ(iso_cdda_track_count(handle_), 4);
  EXPECT_EQ(iso_track_count(handle_), 3) << "the data view still answers from the disc";
  EXPECT_EQ(iso_cdda_sector_count(handle_), 310u);
  EXPECT_EQ(iso_sector_count(handle_), disc_sectors_);
  struct TrackRow {
    int n;
    int audio;
    uint32_t start;
  };
  for (const TrackRow r : {TrackRow{0, 0, 310}, TrackRow{1, 0, 0}, TrackRow{2, 1, 150}, TrackRow{3, 1, 250},
                           TrackRow{4, 1, 300}, TrackRow{5, 0, 0}}) {
    SCOPED_TRACE(r.n);
    if (r.n >= 1) {
      EXPECT_EQ(iso_cdda_track_is_audio(handle_, r.n), r.audio);
    }
    EXPECT_EQ(iso_cdda_track_start_lba(handle_, r.n), r.start);
    EXPECT_EQ(iso_cdda_track_pregap_lba(handle_, r.n), r.start) << "mod audio tracks have no pregap";
  }
  EXPECT_EQ(iso_track_is_audio(handle_, 1), 0);

  Sector buf{};
  ASSERT_EQ(iso_read_cdda_sector(handle_, 160, buf.data(), buf.size()), 1);
  EXPECT_EQ(0, std::memcmp(buf.data(), a.pcm.data() + 10 * 2352, 2352)) << "audio held by the mod";
  ASSERT_EQ(iso_read_cdda_sector(handle_, 262, buf.data(), buf.size()), 1);
  EXPECT_EQ(0, std::memcmp(buf.data(), ramp_sector(disc_audio["seed"], 12).data(), 2352)) << "audio mapped to the disc";
  EXPECT_EQ(iso_read_cdda_sector(handle_, 100, buf.data(), buf.size()), 0) << "no entry holds it";
  EXPECT_EQ(iso_read_cdda_sector(handle_, 310, buf.data(), buf.size()), 0);
  EXPECT_EQ(iso_read_cdda_sector(handle_, 160, buf.data(), 2351), 0);

  Frame q{};
  int synthesised = 0;
  ASSERT_EQ(iso_read_cdda_subq(handle_, 262, q.data(), q.size(), &synthesised), 1);
  EXPECT_EQ(synthesised, 1);
  expect_frame(q, 0x01, 3, 1, 12, 262);
  ASSERT_EQ(iso_read_cdda_subq(handle_, 100, q.data(), q.size(), &synthesised), 1);
  expect_frame(q, 0x41, 1, 1, 100, 100);
  ASSERT_EQ(iso_read_cdda_subq(handle_, 305, q.data(), q.size(), &synthesised), 1);
  expect_frame(q, 0x01, 4, 1, 5, 305);
  // The data view's Q still follows the disc.
  ASSERT_EQ(iso_read_subq(handle_, 262, q.data(), q.size(), &synthesised), 1);
  PS1::ISOReader disc;
  ASSERT_TRUE(disc.Open(disc_image("cd_set")));
  Frame own{};
  bool made = false;
  ASSERT_TRUE(disc.ReadSubChannelQ(262, own.data(), &made));
  EXPECT_EQ(q, own);
}

TEST_F(ModHooks, SectorPatchesApplyToDataReadsOnly) {
  auto& plan = fake::plan();
  plan.patches.push_back({16, 40, 'Z'});  // first byte of the volume identifier
  const auto& disc_audio = desc_["tracks"][2];
  const uint32_t audio_lba = disc_audio["file_first_lba"].get<uint32_t>() + 2;
  plan.patches.push_back({audio_lba, 0, 0xAB});

  PS1::ISOReader disc;
  ASSERT_TRUE(disc.Open(disc_image("cd_set")));
  Sector original{}, buf{};
  ASSERT_TRUE(disc.ReadRawSector(16, original.data()));

  ASSERT_EQ(iso_read_sector(handle_, 16, buf.data(), 2048), 1);
  EXPECT_EQ(buf[40], 'Z');
  buf[40] = original[24 + 40];
  EXPECT_EQ(0, std::memcmp(buf.data(), original.data() + 24, 2048)) << "only the patched byte changes";
  ASSERT_EQ(iso_read_raw_sector(handle_, 16, buf.data(), buf.size()), 1);
  EXPECT_EQ(buf[24 + 40], 'Z');
  ASSERT_EQ(fake::patch_calls().size(), 2u);
  EXPECT_EQ(fake::patch_calls()[0].lba, 16u);
  EXPECT_EQ(fake::patch_calls()[0].raw, 0);
  EXPECT_EQ(fake::patch_calls()[0].length, 2048u);
  EXPECT_EQ(fake::patch_calls()[1].raw, 1);
  EXPECT_EQ(fake::patch_calls()[1].length, 2352u);

  // Without a CD-DA table audio goes through the raw read and its patches...
  ASSERT_EQ(iso_read_cdda_sector(handle_, audio_lba, buf.data(), buf.size()), 1);
  EXPECT_EQ(buf[24], 0xAB);
  // ...but audio that a CD-DA table maps to the disc is read as stored.
  fake::CddaEntry e;
  e.start = 500;
  e.length = 10;
  e.stock_lba = audio_lba;
  plan.cdda = {e};
  ASSERT_EQ(iso_read_cdda_sector(handle_, 500, buf.data(), buf.size()), 1);
  EXPECT_EQ(0, std::memcmp(buf.data(), ramp_sector(disc_audio["seed"], 2).data(), 2352));
  EXPECT_EQ(fake::patch_calls().size(), 3u);
}

TEST_F(ModHooks, EverySectorReadIsTimedAsADiscSpan) {
  Sector buf{};
  ASSERT_EQ(iso_read_sector(handle_, 5, buf.data(), 2048), 1);
  ASSERT_EQ(iso_read_raw_sector(handle_, 6, buf.data(), buf.size()), 1);
  EXPECT_EQ(iso_read_sector(handle_, disc_sectors_ + 10, buf.data(), 2048), 0);
  ASSERT_EQ(fake::spans().size(), 3u);
  const uint32_t lbas[] = {5, 6, disc_sectors_ + 10};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fake::spans()[i].kind, 16u);
    EXPECT_EQ(fake::spans()[i].arg, lbas[i]);
    EXPECT_NE(fake::spans()[i].start, 0u) << "closed with the stamp its begin gave";
  }
  EXPECT_EQ(iso_read_sector(handle_, 5, buf.data(), 100), 0);
  EXPECT_EQ(fake::spans().size(), 3u) << "a refused call reads nothing and times nothing";
}

}  // namespace
