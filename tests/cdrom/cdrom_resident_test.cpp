// Resident disc packs completing or feeding a ReadN stream from memory.
#include <cstring>

#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "cdrom/resident_pack.h"
#include "cdrom_harness.h"
#include "core/memory.h"
#include "mods/mod_runtime.h"

namespace {

using namespace cdrom_test;
using cdrom_internal::cd;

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

// The mod runtime's least forms on the mounted disc: no mod plan, so a pack
// is prepared uncached from the disc's own files and served through the
// plugin entry into guest RAM.
TEST_F(CdromResident, APackWithoutAModPlanServesAReadNStreamIntoGuestRam) {
  KelvantorV4::resident::reset_records_for_tests();
  KelvantorV4::mod_counters_reset_for_tests();
  arm(0x80, kStageLba);
  EXPECT_EQ(KelvantorV4::mod_runtime_fingerprint(), "");
  uint32_t lba = 0, size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("data/stage.bin", &lba, &size), 1);
  EXPECT_EQ(lba, uint32_t(kStageLba));
  EXPECT_EQ(size, 40960u);
  EXPECT_EQ(psx_mod_disc_file_extent("DATA", nullptr, nullptr), 0) << "a folder is no file";
  EXPECT_EQ(psx_mod_disc_file_extent("NOPE.BIN", nullptr, nullptr), 0);

  PSXResidentFileSpec file{"DATA/STAGE.BIN", 40960, nullptr};
  PSXResidentSpec req{};
  req.record_size = sizeof req;
  req.title = "served";
  req.format = "stage";
  req.files = &file;
  req.file_count = 1;
  PSXResidentPack *pack = psx_resident_prepare(&req);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(KelvantorV4::mod_counter_value("resident.prepared"), 1);
  char status[1024];
  ASSERT_EQ(psx_resident_status_json(status, sizeof status), 1);
  EXPECT_NE(std::string(status).find("\"state\":\"prepared (uncached: no mod plan)\""), std::string::npos) << status;

  const uint8_t *bytes = psx_resident_find_lba(pack, kStageLba, 20 * 2048, nullptr);
  ASSERT_NE(bytes, nullptr);
  const auto disc = raw_disc_bytes(kStageLba + 19, 1, 24, 2048);
  EXPECT_EQ(std::memcmp(bytes + 19 * 2048, disc.data(), 2048), 0);

  uint8_t *ram = memory_get_ram_ptr();
  std::memset(ram + 0x100000, 0xEE, 20 * 2048 + 4);
  ASSERT_EQ(psx_mod_resident_cd_read(0x80100000u, bytes, kStageLba, 20), 1);
  EXPECT_EQ(std::memcmp(ram + 0x100000, bytes, 20 * 2048), 0) << "the file is in guest RAM";
  EXPECT_EQ(ram[0x100000 + 20 * 2048], 0xEE) << "nothing past the request";
  EXPECT_EQ(cd.ring_read, 4);
  EXPECT_EQ(cd.ring_write, 4);
  run(2000000);
  EXPECT_TRUE(raises.empty()) << "no interrupt";
  EXPECT_EQ(psx_resident_record("stage", 0, kStageLba, 20 * 2048, 1), 1);
}

TEST_F(CdromResident, ThePluginReadEntryRefusesBadRequestsBeforeTheController) {
  const auto data = user_data(kStageLba + 19);
  std::vector<uint8_t> pack(20 * 2048);
  std::memcpy(pack.data() + 19 * 2048, data.data(), 2048);
  const uint32_t ram_end = 0x80000000u + memory_get_ram_bytes();
  struct Case {
    const char *name;
    uint32_t address;
    const uint8_t *data;
    uint32_t lba, count;
  } cases[] = {
      {"null data", 0x80100000u, nullptr, kStageLba, 20},
      {"unaligned", 0x80100002u, pack.data(), kStageLba, 20},
      {"no sectors", 0x80100000u, pack.data(), kStageLba, 0},
      {"too many sectors", 0x80100000u, pack.data(), kStageLba, 2097152},
      {"runs past main RAM", ram_end - 19 * 2048, pack.data(), kStageLba, 20},
      {"not main RAM", 0x1F800000u, pack.data(), kStageLba, 1},
      {"KSEG2", 0xC0000000u, pack.data(), kStageLba, 1},
      {"LBA past 31 bits", 0x80100000u, pack.data(), 0x80000000u, 20},
  };
  uint8_t *ram = memory_get_ram_ptr();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    arm(0x80, kStageLba);
    std::memset(ram + 0x100000, 0xEE, 20 * 2048);
    const cdrom_internal::CdromState before = cd;
    EXPECT_EQ(psx_mod_resident_cd_read(c.address, c.data, c.lba, c.count), 0);
    EXPECT_EQ(std::memcmp(&before, &cd, sizeof cd), 0) << "state changed";
    EXPECT_EQ(ram[0x100000], 0xEE);
  }
  arm(0x80, kStageLba);
  ASSERT_EQ(psx_mod_resident_cd_read(ram_end - 20 * 2048, pack.data(), kStageLba, 20), 1) << "ends at RAM's end";
  arm(0x80, kStageLba);
  EXPECT_EQ(psx_mod_resident_cd_sector(kStageLba, nullptr), 0);
  EXPECT_EQ(psx_mod_resident_cd_sector(0x80000000u, data.data()), 0);
  EXPECT_EQ(psx_mod_resident_cd_sector(kStageLba, user_data(kStageLba).data()), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), kStageLba);
}

TEST_F(CdromResident, APluginReadWithAWrongLastSectorLeavesTheGameReadingTheImage) {
  std::vector<uint8_t> pack(20 * 2048);
  for (int i = 0; i < 20; ++i) std::memcpy(pack.data() + i * 2048, user_data(kStageLba + i).data(), 2048);
  pack[19 * 2048 + 100] ^= 0x5A;  // the last sector differs from the image
  uint8_t *ram = memory_get_ram_ptr();
  arm(0x80, kStageLba);
  std::memset(ram + 0x100000, 0xEE, 20 * 2048);
  EXPECT_EQ(psx_mod_resident_cd_read(0x80100000u, pack.data(), kStageLba, 20), 0);
  EXPECT_EQ(ram[0x100000], 0xEE) << "guest RAM untouched";
  EXPECT_EQ(ram[0x100000 + 20 * 2048 - 1], 0xEE);
  ASSERT_TRUE(run_to_raise(2000000)) << "the stream goes on from the disc";
  EXPECT_EQ(raises[0].flag, 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), kStageLba);
  ack();
  request(0x80);
  const auto disc = user_data(kStageLba);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(read(kData), disc[size_t(i)]) << i;
  pack[19 * 2048 + 100] ^= 0x5A;
  arm(0x80, kStageLba);
  EXPECT_EQ(psx_mod_resident_cd_read(0x80100000u, pack.data(), kStageLba, 20), 1) << "the image's own bytes";
  EXPECT_EQ(std::memcmp(ram + 0x100000, pack.data(), 20 * 2048), 0);
}

TEST_F(CdromResident, TheModRuntimeReadsDiscFilesOfTheMountedDisc) {
  KelvantorV4::mod_counters_reset_for_tests();
  std::vector<uint8_t> bytes;
  uint32_t lba = 0, size = 0;
  std::string error;
  EXPECT_FALSE(KelvantorV4::mod_runtime_read_disc_file_sectors("MAIN.EXE", 0, &bytes, &lba, &size, &error));
  EXPECT_EQ(error, "MAIN.EXE: no disc mounted");

  mount("cd_rawbin");
  ASSERT_TRUE(KelvantorV4::mod_runtime_read_disc_file_sectors("DATA/TINY.DAT", 0, &bytes, &lba, &size, &error));
  EXPECT_EQ(size, 100u);
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(std::memcmp(bytes.data(), raw_disc_bytes(int(lba), 1, 24, 2048).data(), 2048), 0);
  struct Case {
    const char *path;
    uint32_t max;
    const char *error;
  } cases[] = {{"NOPE.BIN", 0, "NOPE.BIN: not found on the disc"},
               {"DATA", 0, "DATA: not found on the disc"},
               {"", 0, ": not found on the disc"},
               {"DATA/STAGE.BIN", 40959, "DATA/STAGE.BIN: unsupported size 40960"}};
  for (const Case &c : cases) {
    error.clear();
    EXPECT_FALSE(KelvantorV4::mod_runtime_read_disc_file_sectors(c.path, c.max, &bytes, &lba, &size, &error));
    EXPECT_EQ(error, c.error) << c.path;
  }
  ASSERT_TRUE(KelvantorV4::mod_runtime_read_disc_file_sectors("DATA/STAGE.BIN", 40960, &bytes, &lba, &size, &error));
  EXPECT_EQ(bytes.size(), 40960u);

  // Inside a session one reader serves every read of the image; it closes
  // when the outermost session ends.
  char image[4096];
  ASSERT_EQ(iso_image_path(static_cast<IsoHandle>(cdrom_route_media_handle()), image, sizeof image), 1);
  EXPECT_EQ(std::string(image), kelvantor::test::disc_image("cd_rawbin"));
  PS1::ISOReader own;
  {
    KelvantorV4::ModDiscReadSession outer;
    PS1::ISOReader *first = KelvantorV4::mod_disc_read_reader(image, own);
    {
      KelvantorV4::ModDiscReadSession inner;
      EXPECT_EQ(KelvantorV4::mod_disc_read_reader(image, own), first);
    }
    EXPECT_EQ(KelvantorV4::mod_disc_read_session_state().depth, 1);
    EXPECT_NE(first, &own);
    EXPECT_EQ(KelvantorV4::mod_disc_read_reader(image, own), first);
  }
  EXPECT_EQ(KelvantorV4::mod_disc_read_session_state().depth, 0);
  EXPECT_EQ(KelvantorV4::mod_disc_read_session_state().reader, nullptr);
  EXPECT_EQ(KelvantorV4::mod_disc_read_reader(image, own), &own) << "outside a session: the caller's reader";
  EXPECT_EQ(KelvantorV4::mod_disc_read_reader("", own), nullptr);

  // Counters: 128 names, then the overflow total.
  for (int i = 0; i < 130; ++i) psx_mod_counter_add(("c" + std::to_string(i)).c_str(), i);
  psx_mod_counter_add("c5", 2);
  EXPECT_EQ(KelvantorV4::mod_counter_value("c5"), 7);
  EXPECT_EQ(KelvantorV4::mod_counter_value("c127"), 127);
  EXPECT_EQ(KelvantorV4::mod_counter_value("c128"), 0);
  EXPECT_EQ(KelvantorV4::mod_counter_overflow(), 128 + 129);
  mod_runtime_on_vblank();
  psx_mod_counter_add("c0", 1);
  EXPECT_EQ(KelvantorV4::mod_counter_stamp("c0"), mod_runtime_vblank_count());
  KelvantorV4::mod_counters_reset_for_tests();
}

}  // namespace
