// The disc checks made before boot: the ISO 9660 file view, path resolution,
// identification with its thresholds and messages, and the TOC fingerprint.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "cdrom/disc_identity.h"
#include "cdrom/disc_launch.h"
#include "cdrom/iso_reader.h"
#include "iso_image_builder.h"
#include "chd_fixture.h"
#include "tools/disc_fixture.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::isotest::IsoImage;
using kelvantor::isotest::to_raw;
using kelvantor::test::chd_path;
using kelvantor::test::disc_dir;
using kelvantor::test::disc_image;
using kelvantor::test::ScratchDir;
using PS1::ISOFileEntry;
using PS1::ISOReader;

std::vector<uint8_t> slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::string &text) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// --- ISO 9660 file view ---

TEST(IsoFiles, LookupTableOnAGeneratedDisc) {
  ISOReader r;
  ASSERT_TRUE(r.Open(disc_image("id_files")));
  const uint64_t root = r.GetRootDirectory();
  ASSERT_NE(uint32_t(root), 0u);
  ASSERT_GT(root >> 32, 2048u) << "the root directory must span more than one sector";
  const std::vector<ISOFileEntry> listing = r.ListFiles("");
  EXPECT_EQ(listing.size(), 1u + 1u + 1u + 1u + 70u);  // SYSTEM.CNF, the serial, EMPTY.BIN, DATA, 70 files
  bool saw_last = false;
  for (const ISOFileEntry &e : listing) {
    EXPECT_NE(e.name, ".");
    EXPECT_NE(e.name, "..");
    EXPECT_EQ(e.name.find(';'), std::string::npos);
    saw_last |= e.name == "LONG_FILE_NAME_9.BIN";  // sorted last, in the second sector
  }
  EXPECT_TRUE(saw_last);

  struct Row {
    const char *path;
    bool found;
    uint32_t size;
  } rows[] = {
      {"SYSTEM.CNF", true, 0},     {"system.cnf", true, 0},       {"/SYSTEM.CNF", true, 0},
      {"\\System.Cnf", true, 0},   {"SYSTEM.CNF;1", false, 0},    {"DATA\\BLOB.BIN", true, 5000},
      {"data/blob.bin", true, 5000}, {"/DATA/BLOB.BIN", false, 0}, {"DATA\\\\BLOB.BIN", false, 0},
      {"DATA", true, 0},            {"EMPTY.BIN", true, 0},        {"MISSING.BIN", false, 0},
      {"LONG_FILE_NAME_70.BIN", true, 16}, {"NODIR/BLOB.BIN", false, 0}, {"", false, 0},
  };
  for (const Row &row : rows) {
    ISOFileEntry e;
    EXPECT_EQ(r.FindFile(row.path, &e), row.found) << row.path;
    if (row.found && row.size) EXPECT_EQ(e.size, row.size) << row.path;
  }
  ISOFileEntry data;
  ASSERT_TRUE(r.FindFile("DATA", &data));
  EXPECT_TRUE(data.directory);
  EXPECT_EQ(r.ListFiles("data").size(), 1u);
  EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()) << "only folders are listed";

  // Reading: the whole file, a capacity below the size, an empty file.
  std::vector<uint8_t> buf(8192, 0xEE);
  ASSERT_EQ(r.GetFileSize("SYSTEM.CNF"), r.ReadFile("SYSTEM.CNF", buf.data(), buf.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data()), 24), "BOOT = cdrom:\\SLUS_123.4");
  std::fill(buf.begin(), buf.end(), 0xEE);
  EXPECT_EQ(r.ReadFile("DATA/BLOB.BIN", buf.data(), 3000), 3000u);
  EXPECT_EQ(buf[3000], 0xEE) << "nothing past the capacity";
  EXPECT_EQ(r.ReadFile("DATA/BLOB.BIN", buf.data(), buf.size()), 5000u);
  EXPECT_EQ(r.ReadFile("EMPTY.BIN", buf.data(), buf.size()), 0u);
  EXPECT_EQ(r.ReadFile("SYSTEM.CNF", nullptr, 10), 0u);
  EXPECT_EQ(r.GetFileSize("MISSING"), 0u);
}

// A root directory of four sectors placed by hand: a zero length byte inside
// a sector skips to the next one; one at a sector start ends the listing.
TEST(IsoFiles, ZeroLengthBytesInADirectory) {
  using kelvantor::isotest::dir_record;
  std::vector<uint8_t> img(24 * 2048, 0);
  uint8_t *pvd = img.data() + 16 * 2048;
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  const auto root = dir_record(std::string(1, '\0'), 18, 4 * 2048, true);
  std::memcpy(pvd + 156, root.data(), root.size());
  auto place = [&](uint32_t lba, size_t off, const std::string &name) {
    const auto rec = dir_record(name + ";1", 23, 10, false);
    std::memcpy(img.data() + lba * 2048 + off, rec.data(), rec.size());
    return off + rec.size();
  };
  place(18, 0, "A.BIN");  // then zeros to the end of the sector
  place(19, 0, "B.BIN");
  // sector 20 starts with 0: the end, even though D.BIN follows in 21
  place(21, 0, "D.BIN");
  ISOReader r;
  ScratchDir dir;
  ASSERT_TRUE(r.Open(dir.write("hand.iso", img)));
  std::vector<std::string> names;
  for (const ISOFileEntry &e : r.ListFiles("")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "B.BIN"}));
  // A record whose identifier runs past its own length is skipped, and a
  // record that would run past the listing ends it.
  img[16 * 2048 + 156 + 10] = 0, img[16 * 2048 + 156 + 11] = 0x10;  // root size: two sectors
  img[18 * 2048 + 32] = 200;
  std::memset(img.data() + 19 * 2048, 0, 2048);
  const size_t end = place(19, 1900, "B.BIN");
  img[19 * 2048 + end] = 200;
  place(19, 0, "C.BIN");  // C.BIN at 0, then zeros up to B.BIN: skipped to the next sector
  ASSERT_TRUE(r.Open(dir.write("bad.iso", img)));
  names.clear();
  for (const ISOFileEntry &e : r.ListFiles("")) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C.BIN"}));
  // Without a volume descriptor nothing is found.
  std::memset(img.data() + 16 * 2048, 0, 2048);
  ASSERT_TRUE(r.Open(dir.write("plain.iso", img)));
  ISOFileEntry e;
  EXPECT_EQ(r.GetRootDirectory(), 0u);
  EXPECT_FALSE(r.FindFile("A.BIN", &e));
  EXPECT_TRUE(r.ListFiles("").empty());
}

TEST(IsoFiles, ParseDirectoryRecordRules) {
  using kelvantor::isotest::dir_record;
  ISOFileEntry e;
  auto rec = dir_record("NAME.EXT;1", 7, 99, false);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec.data(), &e));
  EXPECT_EQ(e.name, "NAME.EXT");
  EXPECT_EQ(e.lba, 7u);
  EXPECT_EQ(e.size, 99u);
  EXPECT_FALSE(e.directory);
  rec = dir_record(std::string(1, '\1'), 5, 2048, true);
  ASSERT_TRUE(ISOReader::ParseDirectoryRecord(rec.data(), &e));
  EXPECT_EQ(e.name, "..");
  EXPECT_TRUE(e.directory);
  rec[0] = 32;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec.data(), &e));
  rec = dir_record("X", 1, 1, false);
  rec[32] = 0;
  EXPECT_FALSE(ISOReader::ParseDirectoryRecord(rec.data(), &e));
  const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

// --- Path resolution ---

class PathResolution : public ::testing::Test {
 protected:
  std::string image(const std::string &name, size_t sectors = 20) {
    return dir_.write(name, std::vector<uint8_t>(sectors * 2352, 0));
  }
  std::string cue(const std::string &name, const std::string &text) { return dir_.write(name, text); }
  ScratchDir dir_;
};

TEST_F(PathResolution, TableOfCases) {
  const std::string one_bin = image("one.bin");
  cue("one.cue", "FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string multi1 = image("multi (Track 1).bin");
  image("multi (Track 2).bin");
  cue("multi.cue",
      "FILE \"multi (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
      "FILE \"multi (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  image("lower.bin");
  const std::string upper_cue = cue("upper.cue", "FILE \"LOWER.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string data_bin = image("wave_data.bin");
  const std::string wave_cue =
      cue("wave.cue", "FILE \"wave_data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"music.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const std::string wave_only = cue("waveonly.cue", "FILE \"music.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
  const std::string two_missing =
      cue("gone.cue", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  const std::string stem_cue = cue("stem.cue", "FILE \"other.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  const std::string stem_img = image("stem.img");
  const std::string nofile = cue("nofile.cue", "TRACK 01 MODE2/2352\n");
  const std::string lone = image("lone.iso");
  const std::string chd = dir_.write("DISC.CHD", std::string("x"));

  struct Row {
    std::string chosen, mount, data;
    bool cue_mounted, redirected, fallback;
    std::string note;
  } rows[] = {
      {dir_.path("one.cue"), dir_.path("one.cue"), one_bin, true, false, false, ""},
      {one_bin, dir_.path("one.cue"), one_bin, true, true, false, ""},
      {multi1, dir_.path("multi.cue"), multi1, true, true, false,
       "Mounting \"multi.cue\" instead of \"multi (Track 1).bin\" so the disc's 2 tracks (including CD audio) are "
       "available."},
      {upper_cue, upper_cue, dir_.path("lower.bin"), true, false, false, ""},
      {wave_cue, data_bin, data_bin, false, false, true,
       "The cue sheet \"wave.cue\" does not resolve to a usable BINARY payload; falling back to \"wave_data.bin\". CD "
       "audio tracks described by the cue will not be available."},
      {wave_only, wave_only, wave_only, false, false, false,
       "The cue sheet \"waveonly.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
       "geometry and cannot be mounted."},
      {two_missing, two_missing, two_missing, false, false, false,
       "The cue sheet \"gone.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
      {stem_cue, stem_img, stem_img, false, false, true,
       "The cue sheet \"stem.cue\" does not resolve to a usable BINARY payload; falling back to \"stem.img\". CD "
       "audio tracks described by the cue will not be available."},
      {nofile, nofile, nofile, false, false, false, "The cue sheet \"nofile.cue\" names no FILE."},
      {dir_.path("absent.cue"), dir_.path("absent.cue"), dir_.path("absent.cue"), false, false, false,
       "The cue sheet \"absent.cue\" could not be read."},
      {lone, lone, lone, false, false, false, ""},
      {chd, chd, chd, false, false, false, ""},
      {dir_.path("absent.bin"), dir_.path("absent.bin"), dir_.path("absent.bin"), false, false, false, ""},
      {"", "", "", false, false, false, ""},
  };
  for (const Row &row : rows) {
    const KelvantorV4::DiscPathResolution r = KelvantorV4::resolve_disc_path(row.chosen);
    EXPECT_EQ(r.mount_path, row.mount) << row.chosen;
    EXPECT_EQ(r.data_file, row.data) << row.chosen;
    EXPECT_EQ(r.cue_mounted, row.cue_mounted) << row.chosen;
    EXPECT_EQ(r.redirected_to_cue, row.redirected) << row.chosen;
    EXPECT_EQ(r.cue_fallback, row.fallback) << row.chosen;
    EXPECT_EQ(r.note, row.note) << row.chosen;
  }
  // A relative path is made absolute.
  const fs::path old = fs::current_path();
  fs::current_path(dir_.folder());
  const KelvantorV4::DiscPathResolution rel = KelvantorV4::resolve_disc_path("lone.iso");
  fs::current_path(old);
  EXPECT_EQ(rel.requested, lone);
}

TEST_F(PathResolution, TheOwnStemCueWinsAndSpecialFilesNeverBlock) {
  const std::string bin = image("game.bin");
  const std::string sheet = "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  cue("aaa.cue", sheet);
  cue("game.cue", sheet);
  EXPECT_EQ(KelvantorV4::resolve_disc_path(bin).mount_path, dir_.path("game.cue"));
  fs::remove(dir_.path("game.cue"));
  EXPECT_EQ(KelvantorV4::resolve_disc_path(bin).mount_path, dir_.path("aaa.cue"));
  // A FIFO as a cue sheet or image, and a folder named like an image.
  ASSERT_EQ(::mkfifo(dir_.path("fifo.cue").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(dir_.path("fifo.bin").c_str(), 0600), 0);
  fs::create_directories(dir_.path("folder.iso"));
  // The unreadable cue falls back to the image of its stem, whatever kind of file that is.
  EXPECT_TRUE(KelvantorV4::resolve_disc_path(dir_.path("fifo.cue")).cue_fallback);
  EXPECT_FALSE(KelvantorV4::identify_disc(dir_.path("fifo.cue")).image_opened);
  EXPECT_EQ(KelvantorV4::resolve_disc_path(dir_.path("fifo.bin")).mount_path, dir_.path("fifo.bin"));
  const KelvantorV4::DiscIdentity fifo = KelvantorV4::identify_disc(dir_.path("fifo.bin"));
  EXPECT_FALSE(fifo.image_opened);
  EXPECT_FALSE(fifo.toc_opened);
  EXPECT_FALSE(fifo.netplay_accepted);
  EXPECT_FALSE(KelvantorV4::identify_disc(dir_.path("folder.iso")).image_opened);
}

// --- Identification ---

class Identify : public ::testing::Test {
 protected:
  std::string iso(const std::string &name, const std::string &system_cnf, bool raw,
                  const std::vector<std::pair<std::string, std::string>> &files = {}) {
    IsoImage img;
    if (!system_cnf.empty()) img.add("SYSTEM.CNF", system_cnf);
    for (const auto &[n, d] : files) img.add(n, d);
    img.fill = 4;
    const auto cooked = img.cooked();
    return dir_.write(name, raw ? to_raw(cooked) : cooked);
  }
  ScratchDir dir_;
};

TEST_F(Identify, BootFormsGiveSerialAndRegion) {
  struct Row {
    const char *cnf;
    const char *serial;
    const char *region;
  } rows[] = {
      {"BOOT = cdrom:\\SLUS_905.31;1\r\nTCB = 4\r\n", "SLUS-90531", "NTSC-U"},
      {"BOOT=cdrom:SLES_903.17;1\r\n", "SLES-90317", "PAL"},
      {"BOOT = cdrom:\\GAME\\SLPS_123.45;1\r\n", "SLPS-12345", "NTSC-J"},
      {"BOOT = cdrom:\\MAIN.EXE;1\r\n", "", ""},
  };
  for (const Row &row : rows) {
    for (bool raw : {false, true}) {
      const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(iso(raw ? "d.bin" : "d.iso", row.cnf, raw));
      EXPECT_TRUE(id.toc_opened && id.image_opened && id.iso_header_found) << row.cnf;
      EXPECT_EQ(id.boot_serial, row.serial) << row.cnf << raw;
      EXPECT_EQ(id.region, row.region) << row.cnf << raw;
      EXPECT_EQ(id.volume_id, "KV_TEST");
      EXPECT_EQ(id.message, "");
      EXPECT_TRUE(id.netplay_accepted);
    }
  }
  const std::pair<const char *, const char *> regions[] = {
      {"SCUS-94426", "NTSC-U"}, {"LSP9-00001", "NTSC-U"}, {"sced_001.23", "PAL"}, {"SLED-00001", "PAL"},
      {"SLPM-86001", "NTSC-J"}, {"ESPM-00001", "NTSC-J"}, {"SCPM-00001", "NTSC-J"}, {"SLUC-00001", ""},
      {"ABCD-00001", ""},       {"SLE", ""}};
  for (const auto &[serial, region] : regions) EXPECT_EQ(KelvantorV4::region_from_serial(serial), region) << serial;
  EXPECT_EQ(KelvantorV4::scan_boot_serial(std::string("BOOT=CDROM:\\\\/sces_001.23\0", 27)), "SCES-00123");
  EXPECT_EQ(KelvantorV4::scan_boot_serial("cdrom:" + std::string(40, 'A') + "SLUS_000.01"), "");
  EXPECT_EQ(KelvantorV4::scan_boot_serial("SLUS_905.31"), "") << "only boot paths count";
}

TEST_F(Identify, ProbeThresholds) {
  const auto cooked = [] {
    IsoImage img;
    img.add("SYSTEM.CNF", "BOOT = cdrom:\\SLUS_905.31;1\r\n");
    return img.cooked();
  }();
  const auto raw = to_raw(cooked);
  struct Row {
    const char *name;
    size_t bytes;
    bool raw;
    bool found;
  } rows[] = {
      {"c34816.iso", 34816, false, true}, {"c34815.iso", 34815, false, false},
      {"r39704.bin", 39704, true, true},  {"r39703.bin", 39703, true, false},
  };
  for (const Row &row : rows) {
    const auto &src = row.raw ? raw : cooked;
    const std::string p = dir_.write(row.name, std::vector<uint8_t>(src.begin(), src.begin() + long(row.bytes)));
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(p, "SLES-00001");
    EXPECT_TRUE(id.image_opened) << row.name;
    EXPECT_EQ(id.iso_header_found, row.found) << row.name;
    if (!row.found) {
      EXPECT_EQ(id.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.") << row.name;
      EXPECT_EQ(id.region, "PAL") << "from the expected serial";
    }
  }
}

TEST_F(Identify, CueSheetProblemsBecomeMessages) {
  // A cue whose only FILE is missing: the cue itself is the data file.
  const std::string missing = dir_.write("lost.cue", "FILE \"lost_track.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                    "    INDEX 01 00:00:00\n");
  KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(missing, "SCES-00001");
  EXPECT_FALSE(id.toc_opened);
  EXPECT_TRUE(id.image_opened);
  EXPECT_FALSE(id.netplay_accepted);
  EXPECT_EQ(id.message, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
  EXPECT_EQ(id.region, "PAL");
  // A chosen cue that does not exist.
  id = KelvantorV4::identify_disc(dir_.path("absent.cue"));
  EXPECT_FALSE(id.toc_opened);
  EXPECT_FALSE(id.image_opened);
  EXPECT_EQ(id.message, "The cue sheet \"absent.cue\" could not be read.");
  // Empty, tiny and zero-length images.
  for (size_t n : {size_t(0), size_t(1), size_t(2047)}) {
    id = KelvantorV4::identify_disc(dir_.write("tiny.bin", std::string(n, 'x')));
    EXPECT_FALSE(id.iso_header_found) << n;
    EXPECT_FALSE(id.toc_opened) << n;
  }
}

TEST_F(Identify, ExpectedSerialCheckAndCrc) {
  // No boot serial on the disc, but a file named in SYSTEM.CNF form.
  const std::string p = iso("e.iso", "BOOT = cdrom:\\MAIN.EXE;1\r\n", false, {{"SLUS_905.31", "x"}, {"MAIN.EXE", "y"}});
  KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(p, "slus-90531");
  EXPECT_TRUE(id.expected_serial_given);
  EXPECT_TRUE(id.expected_serial_found);
  EXPECT_EQ(id.boot_serial, "");
  EXPECT_EQ(id.region, "NTSC-U");
  EXPECT_FALSE(KelvantorV4::identify_disc(p, "SLUS-90532").expected_serial_found);
  EXPECT_FALSE(KelvantorV4::identify_disc(p, "SLUS-9053\xC1").expected_serial_found);
  // CRC-32 of the whole data file, against zlib's.
  const std::vector<uint8_t> bytes = slurp(p);
  const uint32_t want = uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
  id = KelvantorV4::identify_disc(p, "", want, true, true);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_EQ(id.data_crc32, want);
  EXPECT_TRUE(id.crc_matches);
  id = KelvantorV4::identify_disc(p, "", want ^ 1, true, true);
  EXPECT_FALSE(id.crc_matches);
  id = KelvantorV4::identify_disc(p, "", want, true, false);
  EXPECT_FALSE(id.crc_computed);
  EXPECT_FALSE(id.crc_matches);
  // A cue/bin: only the data track's file is summed.
  const std::string bin = disc_dir("id_layout") + "id_layout (Track 01).bin";
  const std::vector<uint8_t> track = slurp(bin);
  id = KelvantorV4::identify_disc(disc_image("id_layout"), "", 0, false, true);
  EXPECT_EQ(id.data_crc32, uint32_t(crc32(0, track.data(), uInt(track.size()))));
  EXPECT_EQ(id.boot_serial, "SLES-54321");
  EXPECT_EQ(id.track_count, 2u);
}

TEST(IdentifyChd, CrcOverRawSectorsAndACorruptLastHunk) {
  // A data disc: its hunks compress, so damage shows when they are decoded.
  const std::string chd = chd_path("cd_mode1", "cdzl");
  ISOReader cue;
  ASSERT_TRUE(cue.Open(disc_image("cd_mode1")));
  uint32_t state = 0;
  std::vector<uint8_t> raw(2352);
  for (uint32_t i = 0; i < cue.GetSectorCount(); ++i) {
    ASSERT_TRUE(cue.ReadRawSector(i, raw.data()));
    state = uint32_t(crc32(state, raw.data(), 2352));
  }
  ISOReader probe;
  ASSERT_TRUE(probe.Open(chd));
  KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(chd, "", 0, false, true);
  EXPECT_TRUE(id.image_is_chd && id.image_opened && id.iso_header_found);
  EXPECT_TRUE(id.crc_computed);
  EXPECT_EQ(id.data_crc32, state);

  // The hunks lie before the hunk map (written last): damage one byte of
  // the last hunk that decodes the disc's last sector, keeping the start of
  // the disc readable.
  std::vector<uint8_t> bytes = slurp(chd);
  const uint64_t map = kelvantor::test::be64(bytes, 40);
  ASSERT_GT(map, 512u);
  ASSERT_LT(map, bytes.size());
  ScratchDir dir;
  const std::string bad = dir.path("bad.chd");
  ISOReader r;
  bool damaged = false;
  for (uint64_t at = map - 16; at > 400 && !damaged; at -= 13) {
    const std::vector<uint8_t> keep(bytes.begin() + long(at), bytes.begin() + long(at) + 8);
    for (int i = 0; i < 8; ++i) bytes[at + uint64_t(i)] ^= uint8_t(0xA5 + 7 * i);
    dir.write("bad.chd", bytes);
    damaged = r.Open(bad) && !r.ReadRawSector(r.GetSectorCount() - 1, raw.data()) && r.ReadRawSector(16, raw.data());
    if (!damaged) std::copy(keep.begin(), keep.end(), bytes.begin() + long(at));
  }
  ASSERT_TRUE(damaged) << "no byte before the map damages the last hunk";
  id = KelvantorV4::identify_disc(bad, "", 0, false, true);
  EXPECT_TRUE(id.image_opened);
  EXPECT_FALSE(id.crc_computed);
  EXPECT_EQ(id.message, "The CHD opened, but a raw sector could not be decoded.");
  // A CHD that does not open carries the reader's reason.
  bytes.resize(200);
  id = KelvantorV4::identify_disc(dir.write("short.chd", bytes));
  EXPECT_FALSE(id.image_opened);
  EXPECT_FALSE(id.netplay_accepted);
  EXPECT_EQ(id.message.rfind("Could not open or decode the CHD disc image.\nReason: ", 0), 0u) << id.message;
}

// --- Content digest ---

TEST(ContentDigest, OneDigestForACueSheetAndItsChd) {
  const std::string cue = disc_image("cd_mode1");
  std::string from_cue, from_chd, error;
  ASSERT_TRUE(KelvantorV4::disc_content_sha256(cue, &from_cue, &error)) << error;
  ASSERT_TRUE(KelvantorV4::disc_content_sha256(chd_path("cd_mode1", "cdzl"), &from_chd, &error)) << error;
  EXPECT_EQ(from_cue, from_chd);
  // The data file's bytes as stored, checked with an independent SHA-256.
  const std::vector<uint8_t> bin = slurp(KelvantorV4::resolve_disc_path(cue).data_file);
  ASSERT_FALSE(bin.empty());
  EXPECT_EQ(from_cue, sha256_hex(std::string(bin.begin(), bin.end())));
  // An empty path: true with no digest; a CHD that does not decode.
  EXPECT_TRUE(KelvantorV4::disc_content_sha256("", &from_cue, &error));
  EXPECT_EQ(from_cue, "");
  ScratchDir dir;
  const std::string bad = dir.write("bad.chd", std::string(100, 'x'));
  EXPECT_FALSE(KelvantorV4::disc_content_sha256(bad, &from_chd, &error));
  EXPECT_EQ(error, "cannot decode image fingerprint: " + bad);
  EXPECT_EQ(from_chd, "");
}

// --- TOC fingerprint ---

TEST(Fingerprint, TextOfACuelessImageAndItsDigest) {
  ScratchDir dir;
  const std::string p = dir.write("flat.iso", std::vector<uint8_t>(1000 * 2048, 0));
  ISOReader r;
  ASSERT_TRUE(r.Open(p));
  const std::string text = "kelvantor-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n";
  EXPECT_EQ(KelvantorV4::disc_toc_text(r), text);
  EXPECT_EQ(KelvantorV4::disc_toc_fingerprint(r), sha256_hex(text));
}

TEST(Fingerprint, OneLayoutOneFingerprintWhateverTheFiles) {
  const std::string dir = disc_dir("id_layout");
  const std::vector<uint8_t> t1 = slurp(dir + "id_layout (Track 01).bin");
  const std::vector<uint8_t> t2 = slurp(dir + "id_layout (Track 02).bin");
  ASSERT_EQ(t1.size() % 2352, 0u);
  std::vector<uint8_t> joined = t1;
  joined.insert(joined.end(), t2.begin(), t2.end());
  ScratchDir scratch;
  scratch.write("one.bin", joined);
  const uint32_t n = uint32_t(t1.size() / 2352);
  char msf[16];
  std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", n / 4500, n / 75 % 60, n % 75);
  const std::string one = scratch.write("one.cue", std::string("FILE \"one.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                                               "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 ") +
                                                       msf + "\n");
  std::string fp[3];
  const std::string paths[3] = {disc_image("id_layout"), one, chd_path("id_layout", "none")};
  for (int i = 0; i < 3; ++i) {
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(paths[i]);
    ASSERT_TRUE(id.toc_opened) << paths[i];
    EXPECT_EQ(id.track_count, 2u);
    fp[i] = id.toc_fingerprint;
  }
  EXPECT_EQ(fp[0].size(), 64u);
  EXPECT_EQ(fp[0], fp[1]);
  EXPECT_EQ(fp[0], fp[2]);
}

TEST(Fingerprint, NetplayRulesApplyInOrder) {
  KelvantorV4::DiscIdentity base;
  base.toc_opened = true;
  base.cue_mounted = true;
  base.track_count = 3;
  base.leadout = 5000;
  base.toc_fingerprint = std::string(64, 'a');
  using E = KelvantorV4::NetplayDiscExpect;
  struct Row {
    const char *what;
    std::function<void(KelvantorV4::DiscIdentity &)> change;
    E expect;
    std::string message;
  } rows[] = {
      {"any", [](auto &) {}, E{}, ""},
      {"no toc", [](auto &d) { d.toc_opened = false; }, E{1, 4, 1, 1, "x"}, "Disc TOC could not be opened for netplay."},
      {"bare bin", [](auto &d) { d.cue_mounted = false; }, E{1, 4, 1, 1, "x"},
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"fallback", [](auto &d) { d.cue_fallback = true; }, E{1, 0, 0, 0, ""},
       "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {"chd passes", [](auto &d) { d.cue_mounted = false, d.image_is_chd = true; }, E{1, 0, 0, 0, ""}, ""},
      {"tracks", [](auto &) {}, E{1, 4, 1, 1, "x"},
       "Disc has 3 track(s); netplay requires 4 (use the supported multi-track .cue dump)."},
      {"leadout", [](auto &) {}, E{1, 3, 1, 4999, "x"}, "Disc lead-out LBA 5000 != required 4999."},
      {"leadout unchecked", [](auto &) {}, E{0, 3, 0, 4999, std::string(64, 'a')}, ""},
      {"fingerprint", [](auto &) {}, E{0, 0, 1, 5000, std::string(64, 'A')},
       "Disc TOC fingerprint does not match this build's required dump."},
  };
  for (const Row &row : rows) {
    KelvantorV4::DiscIdentity id = base;
    id.netplay_accepted = false;
    id.netplay_message = "stale";
    row.change(id);
    KelvantorV4::apply_netplay_disc_expect(id, row.expect);
    EXPECT_EQ(id.netplay_accepted, row.message.empty()) << row.what;
    EXPECT_EQ(id.netplay_message, row.message) << row.what;
  }
}

}  // namespace
