// Sub-channel Q frames synthesised from the track table: a table of LBA to
// the whole 12-byte frame, and the frame CRC against a CRC-16 computed here.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "tools/disc_fixture.h"

namespace {

using kelvantor::test::numbered_raw;
using kelvantor::test::ScratchDir;
using Frame = std::array<uint8_t, 12>;

// CRC-16 with x^16+x^12+x^5+1, MSB first, initial 0, from a table built
// here; the standard check value of "123456789" anchors it.
uint16_t crc16_table_driven(const uint8_t* p, size_t n) {
  static const auto table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint32_t v = uint32_t(i) << 8;
      for (int b = 0; b < 8; ++b) v = (v << 1) ^ ((v & 0x8000) ? 0x1021 : 0);
      t[size_t(i)] = uint16_t(v);
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = uint16_t((crc << 8) ^ table[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

TEST(SubQ, CrcIsTheInvertedCcittCrcOfTheFirstTenBytes) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  ASSERT_EQ(crc16_table_driven(check, 9), 0x31C3);
  for (uint32_t lba : {0u, 1u, 74u, 75u, 4499u, 4500u, 123456u, 449849u}) {
    Frame q{};
    PS1::build_subq(lba, 150, 7, lba % 2 == 0, q.data());
    const uint16_t want = uint16_t(~crc16_table_driven(q.data(), 10));
    EXPECT_EQ(PS1::subq_crc(q.data()), want) << lba;
    EXPECT_EQ(q[10], want >> 8) << "high byte first";
    EXPECT_EQ(q[11], want & 0xFF);
  }
}

struct Row {
  uint32_t lba;
  Frame frame;
};

struct DiscCase {
  const char* what;
  const char* mount;  // the cue sheet text, or empty to mount first.bin alone
  uint32_t first_sectors, second_sectors;
  std::vector<Row> rows;
};

TEST(SubQ, FramesForATableOfLbas) {
  const DiscCase cases[] = {
      {"data track then audio with INDEX 00 (pregap at 3, start 153)",
       "FILE first.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
       "FILE second.bin BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
       3, 200,
       {
           {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x28, 0x32}},
           {2, {0x41, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x4C, 0xF3}},
           // Pregap of track 2: index 0, relative time counting down to the start.
           {3, {0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x03, 0x8B, 0x9C}},
           {152, {0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x02, 0x10, 0x0A}},
           {153, {0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x03, 0xED, 0xA9}},
           // Past the last track: still the last track, relative time growing.
           {449849, {0x01, 0x02, 0x01, 0x99, 0x55, 0x71, 0x00, 0x99, 0x59, 0x74, 0x4E, 0x9E}},
       }},
      {"single data image", "", 20, 0,
       {{16, {0x41, 0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x00, 0x02, 0x16, 0x93, 0x1A}}}},
      {"tracks 9 and 10, track 10 with an inserted PREGAP",
       "FILE first.bin BINARY\nTRACK 09 MODE2/2352\nINDEX 01 00:00:00\n"
       "FILE second.bin BINARY\nTRACK 10 AUDIO\nPREGAP 00:00:05\nINDEX 01 00:00:00\n",
       5, 100,
       {
           {4, {0x41, 0x09, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x02, 0x04, 0xC8, 0x4F}},
           {7, {0x01, 0x10, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x02, 0x07, 0x3B, 0x13}},
           {85, {0x01, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x10, 0x86, 0x55}},
       }},
  };
  for (const DiscCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string mount = dir.write("first.bin", numbered_raw(c.first_sectors, 0, true));
    if (*c.mount) {
      dir.write("second.bin", numbered_raw(c.second_sectors, 0, false));
      mount = dir.write("disc.cue", c.mount);
    }
    IsoHandle h = iso_open(mount.c_str());
    ASSERT_NE(h, nullptr);
    for (const Row& row : c.rows) {
      Frame q{};
      int synthesised = 0;
      ASSERT_EQ(iso_read_subq(h, row.lba, q.data(), q.size(), &synthesised), 1) << row.lba;
      EXPECT_EQ(synthesised, 1);
      EXPECT_EQ(q, row.frame) << "LBA " << row.lba;
      Frame cdda{};
      ASSERT_EQ(iso_read_cdda_subq(h, row.lba, cdda.data(), cdda.size(), &synthesised), 1);
      EXPECT_EQ(cdda, row.frame) << "the CD-DA view agrees without a mod table, LBA " << row.lba;
    }
    iso_close(h);
  }
}

TEST(SubQ, RefusesMissingBuffersAndClosedReaders) {
  ScratchDir dir;
  IsoHandle h = iso_open(dir.write("data.bin", numbered_raw(2, 0, true)).c_str());
  ASSERT_NE(h, nullptr);
  Frame q;
  q.fill(0xEE);
  int flag = 7;
  EXPECT_EQ(iso_read_subq(h, 0, q.data(), 11, &flag), 0);
  EXPECT_EQ(iso_read_subq(h, 0, nullptr, 12, &flag), 0);
  EXPECT_EQ(iso_read_subq(h, 0, q.data(), 12, nullptr), 0);
  EXPECT_EQ(iso_read_subq(nullptr, 0, q.data(), 12, &flag), 0);
  EXPECT_EQ(iso_read_cdda_subq(h, 0, q.data(), 11, &flag), 0);
  EXPECT_EQ(iso_read_cdda_subq(nullptr, 0, q.data(), 12, &flag), 0);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(q[0], 0xEE) << "nothing written";
  iso_close(h);

  PS1::ISOReader closed;
  bool made = false;
  EXPECT_FALSE(closed.ReadSubChannelQ(0, q.data(), &made));
  EXPECT_FALSE(closed.ReadSourceSubChannelQ(0, q.data(), &made));
  EXPECT_FALSE(made);
}

}  // namespace
