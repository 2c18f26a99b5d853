// Resident disc packs completing or feeding a ReadN stream from memory.
#include <cstring>

#include "cdrom_harness.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

constexpr int kStageLba = 26;

std::vector<uint8_t> raw_sector(int lba) { return raw_disc_bytes(lba, 1, 0, 2352); }

std::vector<uint8_t> user_data(int lba) { return raw_disc_bytes(lba, 1, 24, 2048); }

int g_copies = 0;
int g_copy_answer = 1;
int copy_pack(void *context) {
  ++g_copies;
  EXPECT_EQ(context, &g_copies);
  return g_copy_answer;
}

class CdromResident : public CdromHarness {
 public:
  // A ReadN stream armed at `lba` whose first sector has not come yet.
  void arm(uint8_t mode, int lba) {
    mount("cd_rawbin");
    command(0x0E, {mode});
    ack();
    const uint32_t abs = uint32_t(lba + 150);
    command(0x02, {cdrom_internal::to_bcd(abs / 4500), cdrom_internal::to_bcd(abs / 75 % 60),
                   cdrom_internal::to_bcd(abs % 75)});
    ack();
    command(0x06);
    response();
    ack();
    g_copies = 0;
    g_copy_answer = 1;
    origin();
  }
  int complete(int lba, int count, const std::vector<uint8_t> &last) {
    return cdrom_resident_complete_read(lba, count, last.data(), copy_pack, &g_copies);
  }
};

TEST_F(CdromResident, CompleteReadFinishesTheRequestAtOnceWithoutAnInterrupt) {
  for (uint8_t mode : {0x80, 0xA0}) {
    SCOPED_TRACE(int(mode));
    arm(mode, kStageLba);
    ASSERT_EQ(complete(kStageLba, 20, user_data(kStageLba + 19)), 1);
    EXPECT_EQ(g_copies, 1);
    EXPECT_EQ(cd.reading, 0);
    EXPECT_EQ(cd.stat_reg, 0x02);
    EXPECT_EQ(cd.ring_read, 4);
    EXPECT_EQ(cd.ring_write, 4);
    EXPECT_EQ(cdrom_internal::read_position_lba(), kStageLba + 20);
    EXPECT_EQ(cdrom_get_delivered_lba(), kStageLba + 19);
    EXPECT_EQ(cd.request_reg & 0x80, 0x80);
    const auto raw = raw_sector(kStageLba + 19);
    if (mode == 0xA0) {
      // The guest has taken 2060 bytes; the error-code tail is still there.
      EXPECT_EQ(cd.data_fifo.size, 2340);
      EXPECT_EQ(cd.data_fifo.pos, 2060);
      EXPECT_EQ(read(kData), raw[12 + 2060]);
    } else {
      EXPECT_EQ(cd.data_fifo.size, 2048);
      EXPECT_EQ(read(kStat) & 0x40, 0);
    }
    command(0x10);  // GetlocL describes the last sector
    EXPECT_EQ(response(), (Bytes{0x00, 0x02, 0x45, 0x02, raw[16], raw[17], raw[18], raw[19]}));
    ack();
    run(2000000);
    EXPECT_TRUE(raises.empty()) << "no interrupt";
  }
}

TEST_F(CdromResident, CompleteReadRefusalsChangeNothing) {
  struct Case {
    const char *name;
    std::function<void(CdromResident &)> prepare;
    int lba, count;
    int data_lba;  // sector whose bytes the pack gives for the last sector
    bool copies;   // the callback is reached
  } cases[] = {
      {"pack differs from the disc", nullptr, kStageLba, 20, kStageLba, false},
      {"callback fails", [](CdromResident &) { g_copy_answer = 0; }, kStageLba, 20, kStageLba + 19, true},
      {"past the end of the disc", nullptr, kStageLba, 40, kStageLba + 39, false},
      {"not at the read position", nullptr, kStageLba + 1, 19, kStageLba + 19, false},
      {"no sectors", nullptr, kStageLba, 0, kStageLba, false},
      {"first answer unacknowledged", [](CdromResident &h) { h.command(0x01); }, kStageLba, 20, kStageLba + 19,
       false},
      {"unread response", [](CdromResident &h) { h.command(0x01); h.bank(1); h.write(kFlag, 7); h.bank(0); },
       kStageLba, 20, kStageLba + 19, false},
      {"XA filter mode", [](CdromResident &) { cd.mode_reg = 0x88; }, kStageLba, 20, kStageLba + 19, false},
      {"Setloc pending", [](CdromResident &) { cd.setloc_pending = 1; }, kStageLba, 20, kStageLba + 19, false},
      {"ReadS stream", [](CdromResident &) { cd.read_cmd = 0x1B; }, kStageLba, 20, kStageLba + 19, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arm(0x80, kStageLba);
    if (c.prepare) c.prepare(*this);
    const cdrom_internal::CdromState before = cd;
    EXPECT_EQ(complete(c.lba, c.count, user_data(c.data_lba)), 0);
    EXPECT_EQ(g_copies, c.copies ? 1 : 0);
    EXPECT_EQ(std::memcmp(&before, &cd, sizeof cd), 0) << "state changed";
  }
  arm(0x80, kStageLba);
  EXPECT_EQ(cdrom_resident_complete_read(kStageLba, 20, nullptr, copy_pack, &g_copies), 0);
  EXPECT_EQ(cdrom_resident_complete_read(kStageLba, 20, user_data(45).data(), nullptr, nullptr), 0);
}

TEST_F(CdromResident, FeedSectorDeliversTheSectorWithItsInt1) {
  arm(0x80, kStageLba);
  ASSERT_EQ(cdrom_resident_feed_sector(kStageLba, user_data(kStageLba).data()), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), kStageLba);
  EXPECT_EQ(cd.read_delay, 225792);
  run(1);
  ASSERT_EQ(raises.size(), 1u);
  EXPECT_EQ(raises[0].flag, 1);
  EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 1, user_data(kStageLba + 1).data()), 0) << "INT1 unacknowledged";
  ack();
  EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 2, user_data(kStageLba + 2).data()), 0) << "not the read position";
  EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 1, user_data(kStageLba + 2).data()), 0) << "other bytes";
  request(0x80);
  EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 1, user_data(kStageLba + 1).data()), 0) << "unread FIFO";
  request(0x00);
  EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 1, user_data(kStageLba + 1).data()), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), kStageLba + 1);
}

TEST_F(CdromResident, FeedAcceptsTheUnreadTailOfA2340ByteSector) {
  for (int taken : {2060, 2000}) {
    SCOPED_TRACE(taken);
    arm(0xA0, kStageLba);
    ASSERT_EQ(cdrom_resident_feed_sector(kStageLba, user_data(kStageLba).data()), 1);
    run(1);
    ack();
    request(0x80);
    for (int i = 0; i < taken; ++i) read(kData);
    EXPECT_EQ(cdrom_resident_feed_sector(kStageLba + 1, user_data(kStageLba + 1).data()), taken == 2060 ? 1 : 0);
  }
}

}  // namespace
