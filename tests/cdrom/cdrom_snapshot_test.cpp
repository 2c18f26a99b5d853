// The controller's snapshot section: layout 5 written, layouts 0 to 4 read
// with their defaults, deadlines kept relative to the current cycle, and
// every count, index and size range-checked (refused whole, nothing changed).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cdrom/cdrom_snapshot.h"
#include "cdrom_harness.h"
#include "core/le_bytes.h"

namespace {

using cdrom_test::CdromHarness;
using namespace cdrom_internal;
using le_bytes::get32;
using le_bytes::put32;

std::vector<uint8_t> section() {
  std::vector<uint8_t> s(cdrom_snapshot_bytes());
  cdrom_snapshot_write(s.data());
  return s;
}

// The live controller state, compared byte for byte (disc handle included).
std::vector<uint8_t> live() {
  std::vector<uint8_t> v(sizeof(CdromState) + sizeof xa + sizeof cdda);
  std::memcpy(v.data(), &cd, sizeof cd);
  std::memcpy(v.data() + sizeof cd, &xa, sizeof xa);
  std::memcpy(v.data() + sizeof cd + sizeof xa, &cdda, sizeof cdda);
  return v;
}

class CdromSnapshot : public CdromHarness {};

TEST_F(CdromSnapshot, WritesLayoutFiveAndReadsItBack) {
  command(0x01);  // Getstat: a response waits
  write(cdrom_test::kStat, 0);
  write(cdrom_test::kData, 0x11);
  write(cdrom_test::kData, 0x22);
  const std::vector<uint8_t> s = section();
  ASSERT_EQ(s.size(), 23770u);
  EXPECT_EQ(std::memcmp(s.data() + 4935, "CDF2", 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 23739, "CDF3", 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 23744, "CDF4", 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 23749, "CDF5", 4), 0);
  EXPECT_EQ(std::memcmp(s.data() + 23761, "CDF6", 4), 0);
  EXPECT_EQ(get32(s.data() + 37), 2u) << "parameter count";
  uint32_t flags = 99;
  EXPECT_TRUE(cdrom_snapshot_validate(s.data(), uint32_t(s.size()), &flags));
  EXPECT_EQ(flags, 0u);
  const std::vector<uint8_t> before = live();
  cdrom_init("");
  EXPECT_NE(live(), before);
  ASSERT_TRUE(cdrom_snapshot_read(s.data(), uint32_t(s.size())));
  EXPECT_EQ(section(), s);
}

TEST_F(CdromSnapshot, DeadlinesTravelRelativeToTheCurrentCycle) {
  // A MotorOn second response 20,000 cycles away, loaded at another cycle c,
  // is due at c + 20,000.
  cd.pending = PendingResponse{0x07, 1, 1, psx_cycle_count + 20000};
  cd.irq_present_due = psx_cycle_count + 300;
  const std::vector<uint8_t> s = section();
  EXPECT_EQ(get32(s.data() + 4900), 20000u);
  EXPECT_EQ(get32(s.data() + 17), 300u);
  const uint64_t c = psx_cycle_count + 123456789;
  psx_cycle_count = c;
  ASSERT_TRUE(cdrom_snapshot_read(s.data(), uint32_t(s.size())));
  EXPECT_EQ(cd.pending.due, c + 20000);
  EXPECT_EQ(cd.pending.active, 1);
  EXPECT_EQ(cd.irq_present_due, c + 300);
  // An inactive or past one is stored as 0.
  cd.pending.due = c - 5;
  EXPECT_EQ(get32(section().data() + 4900), 0u);
}

TEST_F(CdromSnapshot, OlderLayoutsLoadWithTheirDefaults) {
  cd.cd_pending_vol = cd.cd_decode_vol = 0x40404040u;
  cd.setloc_pending = 1;
  cd.read_has_sector = 1;
  cd.ring[3].size = 2340;
  cd.ring[3].loaded = 100;
  cd.ring_write = 4;
  const std::vector<uint8_t> full = section();
  struct Case {
    uint32_t length;
    int setloc_pending, has_sector;
    uint32_t volume;
    int ring_write;
  };
  for (const Case &c :
       {Case{4935, 0, 0, 0x80000080u, 0}, Case{23739, 0, 0, 0x80000080u, 4}, Case{23744, 1, 0, 0x80000080u, 4},
        Case{23749, 1, 1, 0x80000080u, 4}, Case{23761, 1, 1, 0x40404040u, 4}}) {
    SCOPED_TRACE(c.length);
    cdrom_init("");
    ASSERT_TRUE(cdrom_snapshot_validate(full.data(), c.length, nullptr));
    ASSERT_TRUE(cdrom_snapshot_read(full.data(), c.length));
    EXPECT_EQ(cd.setloc_pending, c.setloc_pending);
    EXPECT_EQ(cd.read_has_sector, c.has_sector);
    EXPECT_EQ(cd.cd_decode_vol, c.volume);
    EXPECT_EQ(cd.ring_write, c.ring_write);
    EXPECT_EQ(cd.ring[3].size, c.ring_write ? 2340 : 0);
  }
}

TEST_F(CdromSnapshot, OutOfRangeFieldsAreRefusedWhole) {
  command(0x01);
  const std::vector<uint8_t> good = section();
  struct Row {
    const char *what;
    uint32_t offset;
    uint32_t value;
    int width;  // 1 or 4
  };
  const Row rows[] = {
      {"index 4", 0, 4, 1},
      {"parameter count 17", 37, 17, 4},
      {"parameter count -1", 37, 0xFFFFFFFFu, 4},
      {"response count 17", 61, 17, 4},
      {"response read past the count", 57, 16, 4},
      {"data FIFO position 2341", 2405, 2341, 4},
      {"data FIFO size 2341", 2413, 2341, 4},
      {"last sector size 2341", 4761, 2341, 4},
      {"CD-DA track 100", 4832, 100, 4},
      {"XA stream active 2", 4879, 2, 4},
      {"held parameter count 17", 4925, 17, 4},
      {"ring read index 8", 4939, 8, 4},
      {"held INT1 slot 8", 4947, 8, 4},
      {"held INT1 presentation 502", 4951, 502, 4},
      {"ring slot size 2341", 4955 + 2344, 2341, 4},
      {"ring slot loaded past its size", 4955 + 2340, 5, 4},
      {"tag CDF2", 4935, 0, 4},
      {"tag CDF6", 23761, 0, 4},
      {"model flags 0x20", 23765, 0x20, 4},
      {"setloc pending 2", 23743, 2, 1},
      {"paused 2", 23769, 2, 1},
      {"interrupt delay past 0x7FFFFFFF", 17, 0x80000000u, 4},
  };
  const std::vector<uint8_t> before = live();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<uint8_t> bad = good;
    if (r.width == 1) bad[r.offset] = uint8_t(r.value);
    else put32(bad.data() + r.offset, r.value);
    EXPECT_FALSE(cdrom_snapshot_validate(bad.data(), uint32_t(bad.size()), nullptr));
    EXPECT_FALSE(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())));
    EXPECT_EQ(live(), before);
  }
  for (uint32_t length : {0u, 4934u, 4936u, 23738u, 23771u}) {
    EXPECT_FALSE(cdrom_snapshot_read(good.data(), length)) << length;
    EXPECT_EQ(live(), before);
  }
  EXPECT_FALSE(cdrom_snapshot_read(nullptr, 23770));
}

// A section cut short of any layout, inside a group or one byte short of the
// next layout, is refused whole. Each cut is a buffer of exactly its length.
TEST_F(CdromSnapshot, TruncatedSectionsAreRefusedWhole) {
  command(0x01);
  const std::vector<uint8_t> good = section();
  cdrom_init("");
  const std::vector<uint8_t> before = live();
  for (size_t length : {size_t(0), size_t(1), size_t(5), size_t(2400), size_t(4934), size_t(4939), size_t(12000),
                        size_t(23743), size_t(23748), size_t(23757), size_t(23769)}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(good.begin(), good.begin() + length);
    EXPECT_FALSE(cdrom_snapshot_validate(cut.data(), uint32_t(length), nullptr));
    EXPECT_FALSE(cdrom_snapshot_read(cut.data(), uint32_t(length)));
    EXPECT_EQ(live(), before);
  }
}

}  // namespace
