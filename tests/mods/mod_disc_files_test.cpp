// Disc files for mods: replacing a file of the ISO 9660 volume (new sectors
// with their EDC, the directory record patched), reading and locating files
// of the disc in the drive as the guest sees it, and path lookups over
// hostile volumes (two threads reading at once: tests/tsan/mod_disc_files).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cdrom/disc_access.h"
#include "cdrom/iso_reader.h"
#include "cdrom/sector_edc.h"
#include "core/hash.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_virtual_disc.h"
#include "support/mailbox.h"
#include "vdisc_fixture.h"

using namespace KelvantorV4;
using kelvantor::modtest::Bytes;
using kelvantor::modtest::VirtualDiscFolder;

namespace {

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (uint8_t &v : b) {
    x = x * 1103515245u + 12345u;
    v = uint8_t(x >> 16);
  }
  return b;
}

int g_progress_calls = 0;
void count_progress() { ++g_progress_calls; }

class DiscFiles : public VirtualDiscFolder {
 protected:
  static std::string disc(const char *name) { return kelvantor::test::test_disc_image(name); }
  // Starts on the FileRead disc and replaces /DATA/BLOB.BIN with `bytes`.
  uint32_t replace_blob(const Bytes &bytes) {
    start(disc("machine_fileread"));
    install({{"blob", bytes}});
    uint32_t lba = 0;
    activate([&] {
      const uint8_t *data = nullptr;
      size_t size = 0;
      ASSERT_EQ(psx_mod_current_resource_bytes("blob", &data, &size), 1);
      EXPECT_EQ(psx_mod_replace_disc_file("/DATA/BLOB.BIN", data, size, &lba), 1);
    });
    return lba;
  }
};

}  // namespace

// The FileRead guest program reads the replaced file through the BIOS and
// the controller: its mailbox CRC is the new bytes'; in process the file's
// extent, its bytes and the EDC of its sectors agree.
TEST_F(DiscFiles, AReplacedFileIsWhatTheGuestReads) {
  const Bytes blob = pattern(5000, 88);
  const uint32_t lba = replace_blob(blob);
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(disc("machine_fileread")));
  EXPECT_EQ(lba, reader.GetSectorCount());
  uint32_t at = 0, size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("/DATA/BLOB.BIN", &at, &size), 1);
  EXPECT_EQ(at, lba);
  EXPECT_EQ(size, 5000u);
  Bytes back(5000);
  uint64_t got = 0;
  ASSERT_EQ(psx_mod_read_disc_file("DATA/BLOB.BIN", back.data(), back.size(), &got), 1);
  EXPECT_EQ(got, 5000u);
  EXPECT_EQ(back, blob);

  // The disc maker's EDC (tools/disc/mkdisc.py) on a Form 1 sector of the
  // image, and the one of the new sectors, are this routine's.
  Bytes raw(2352);
  ASSERT_TRUE(reader.ReadRawSector(16, raw.data()));
  uint32_t stored = 0;
  std::memcpy(&stored, raw.data() + 2072, 4);
  EXPECT_EQ(PS1::cd_sector_edc(raw.data() + 16, 2056), stored);
  const RuntimeMods &s = mod_runtime_state();
  ASSERT_EQ(s.disc_extents.size(), 1u);
  ASSERT_EQ(s.disc_extents[0].sector_count, 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    const uint8_t *sector = s.disc_extents[0].data + size_t(i) * 2336;
    EXPECT_EQ(Bytes(sector, sector + 8), (Bytes{0, 0, 8, 0, 0, 0, 8, 0}));
    std::memcpy(&stored, sector + 2056, 4);
    EXPECT_EQ(PS1::cd_sector_edc(sector, 2056), stored) << i;
  }
  const Bytes zero(2056, 0);
  EXPECT_EQ(PS1::cd_sector_edc(zero.data(), zero.size()), 0u);

  kelvantor::test::MachineHarness m(disc("machine_fileread"));
  ASSERT_TRUE(m.run_until_end(400'000'000ull).ended) << m.tty();
  std::string why;
  const auto box = m.mailbox(&why);
  ASSERT_TRUE(box) << why;
  ASSERT_GE(box->results.size(), 5u);
  EXPECT_EQ(box->results[1] + box->results[2], 5000u);
  EXPECT_EQ(box->results[4], crc32_compute(blob.data(), blob.size()));
  const auto lines = m.tty_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "read 5000 bytes"), lines.end()) << m.tty();
}

// Path forms, a second replacement taking the first one's record patch, and
// a derived-disc patch over the record at another offset refusing it.
TEST_F(DiscFiles, PathFormsAndRecordPatches) {
  const uint32_t first = replace_blob(pattern(5000, 1));
  ASSERT_NE(first, 0u);
  struct Case {
    const char *path;
    bool found;
  } cases[] = {{"/DATA/BLOB.BIN", true}, {"data/blob.bin", true},  {"\\DATA\\BLOB.BIN", true},
               {"//DATA\\\\blob.BIN/", true}, {"data\\blob.bin;1", false}, {"DATA", false},
               {"DATA/NONE.BIN", false},  {"BLOB.BIN", false},   {"", false}};
  for (const Case &c : cases) {
    uint32_t lba = 9, size = 9;
    EXPECT_EQ(psx_mod_disc_file_extent(c.path, &lba, &size), c.found ? 1 : 0) << c.path;
    EXPECT_EQ(lba, c.found ? first : 0u) << c.path;
  }
  uint32_t lba = 0;
  EXPECT_EQ(psx_mod_disc_file_extent("DATA/BLOB.BIN", &lba, nullptr), 0) << "both outputs are required";

  RuntimeMods &s = mod_runtime_state();
  ASSERT_EQ(s.disc_file_patches.size(), 1u);
  const uint64_t record = s.disc_file_patches[0].offset;
  const Bytes second_bytes = pattern(3000, 2);
  uint32_t second = 0, refused = 7;
  s.activating = true;
  s.callback_plugin = &s.plan.plugins[0];
  EXPECT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", second_bytes.data(), second_bytes.size(), &second), 1);
  EXPECT_EQ(second, first + 3);
  ASSERT_EQ(s.disc_file_patches.size(), 1u) << "the record patch is replaced";
  EXPECT_EQ(s.disc_file_patches[0].offset, record);
  EXPECT_EQ(s.disc_extents.size(), 2u) << "the older extent stays";
  uint32_t size = 0;
  ASSERT_EQ(psx_mod_disc_file_extent("DATA/BLOB.BIN", &lba, &size), 1);
  EXPECT_EQ(lba, second);
  EXPECT_EQ(size, 3000u);

  s.disc_file_patches.push_back({record + 4, Bytes(4, 0)});
  const size_t extents = s.disc_extents.size();
  EXPECT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", second_bytes.data(), 10, &refused), 0);
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(s.disc_extents.size(), extents) << "a failed replacement changes nothing";
  EXPECT_EQ(s.disc_file_data.size(), 2u);
  const uint8_t one = 1;
  EXPECT_EQ(psx_mod_replace_disc_file("DATA", &one, 1, &refused), 0) << "a folder";
  EXPECT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", &one, 0, &refused), 0);
  EXPECT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", nullptr, 1, &refused), 0);
  s.activating = false;
  s.callback_plugin = nullptr;
  s.disc_file_patches.pop_back();
  EXPECT_EQ(psx_mod_replace_disc_file("DATA/BLOB.BIN", &one, 1, &refused), 0) << "outside activation";
}

// Reads: size queries, capacity, progress calls for a 3,000-sector file and
// the resident pack's reader with its error texts.
TEST_F(DiscFiles, ReadsQueriesProgressAndErrors) {
  const Bytes big = pattern(3000 * 2048, 3);
  replace_blob(big);
  uint64_t size = 9;
  EXPECT_EQ(psx_mod_read_disc_file("DATA/BLOB.BIN", nullptr, 0, &size), 1);
  EXPECT_EQ(size, big.size());
  EXPECT_EQ(psx_mod_read_disc_file("DATA/BLOB.BIN", nullptr, 10, &size), 0);
  EXPECT_EQ(size, 0u);
  Bytes small(100);
  EXPECT_EQ(psx_mod_read_disc_file("DATA/BLOB.BIN", small.data(), small.size(), &size), 0) << "too small";
  mod_runtime_set_progress_hook(count_progress);
  g_progress_calls = 0;
  Bytes back(big.size());
  ASSERT_EQ(psx_mod_read_disc_file("DATA/BLOB.BIN", back.data(), back.size(), &size), 1);
  EXPECT_EQ(g_progress_calls, 4) << "before sectors 0, 1024 and 2048, and at the end";
  EXPECT_TRUE(back == big);

  std::vector<uint8_t> sectors;
  uint32_t lba = 0, got = 0;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/BLOB.BIN", 100, &sectors, &lba, &got, &error));
  EXPECT_EQ(error, "DATA/BLOB.BIN: unsupported size 6144000");
  EXPECT_TRUE(sectors.empty());
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("NOPE", 0, &sectors, &lba, &got, &error));
  EXPECT_EQ(error, "NOPE: not found on the disc");
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("DATA/BLOB.BIN", 0, &sectors, &lba, &got, &error)) << error;
  EXPECT_EQ(got, big.size());
  EXPECT_TRUE(sectors == big);

  // The mounted disc is the registered resolver's answer.
  mod_runtime_set_mounted_disc_resolver([]() -> const char * { return ""; }, []() -> long { return 2; });
  EXPECT_EQ(psx_mod_mounted_disc(), 2);
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/BLOB.BIN", 0, &sectors, &lba, &got, &error));
  EXPECT_EQ(error, "DATA/BLOB.BIN: no disc mounted");
  mod_runtime_set_mounted_disc_resolver([]() -> const char * { return "/nonexistent/x.cue"; }, nullptr);
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/BLOB.BIN", 0, &sectors, &lba, &got, &error));
  EXPECT_EQ(error, "DATA/BLOB.BIN: cannot open disc");
}

// The limit test: "unsupported size 5000" for a 5,000-byte file under a
// limit of 100.
TEST_F(DiscFiles, ASizeLimitRefusesTheFile) {
  replace_blob(pattern(5000, 4));
  std::vector<uint8_t> sectors;
  uint32_t lba = 0, size = 0;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("/DATA/BLOB.BIN", 100, &sectors, &lba, &size, &error));
  EXPECT_EQ(error, "/DATA/BLOB.BIN: unsupported size 5000");
}

// A fixed-seed mutation run of the path lookup over mutated volumes (short
// records, names past the sector end, huge sizes): every lookup ends, and
// what it finds lies within the limits.
TEST_F(DiscFiles, PathLookupSurvivesMutatedVolumes) {
  start(disc("machine_fileread"));
  install({});
  activate(nullptr);
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(disc("machine_fileread")));
  const uint64_t root_lba = reader.GetRootDirectory() & 0xFFFFFFFFu;
  uint32_t data_lba = 0, size = 0;
  bool directory = false;
  ASSERT_TRUE(find_effective_file(reader, "DATA", &data_lba, &size, &directory));
  std::mt19937 rng(88);
  RuntimeMods &s = mod_runtime_state();
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    s.disc_file_patches.clear();
    const uint64_t sector = (round % 2 ? data_lba : root_lba);
    for (int k = 0; k < 1 + int(rng() % 6); ++k) {
      RuntimeMods::DerivedDiscPatch p;
      p.offset = sector * 2048 + rng() % 2048;
      const uint8_t kinds[] = {0, 1, 20, 33, 34, 0xFF};
      p.bytes.push_back(rng() % 3 ? kinds[rng() % 6] : uint8_t(rng()));
      if (rng() % 2) p.bytes.push_back(uint8_t(rng()));
      if (rng() % 4 == 0) p.bytes.assign(4, 0xFF);  // a huge size or LBA
      s.disc_file_patches.push_back(std::move(p));
    }
    uint32_t lba = 0, length = 0;
    bool dir = false;
    uint64_t record = 0;
    for (const char *path : {"DATA/BLOB.BIN", "SYSTEM.CNF", "DATA", "FREAD.EXE"})
      if (find_effective_file(reader, path, &lba, &length, &dir, &record)) {
        ++found;
        EXPECT_LT(record % 2048, 2048u - 33u);
      }
  }
  s.disc_file_patches.clear();
  EXPECT_GT(found, 0);
}
