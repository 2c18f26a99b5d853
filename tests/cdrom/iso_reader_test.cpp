// The disc image reader against generated discs (cue with three files and
// gaps, cooked .iso, raw Mode 2 and Mode 1 images) and hand-made images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "cdrom/iso_reader.h"
#include "support/mailbox.h"
#include "tools/disc_fixture.h"

namespace {

using namespace kelvantor::test;
using PS1::ISOReader;

using Sector = std::array<uint8_t, 2352>;

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

void expect_closed(ISOReader& r) {
  Sector buf{};
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.GetSectorCount(), 0u);
  EXPECT_EQ(r.TrackCount(), 0u);
  EXPECT_EQ(r.GetBinPath(), "");
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_FALSE(r.ReadSector(0, buf.data()));
  EXPECT_FALSE(r.ReadRawSector(0, buf.data()));
  bool flag = false;
  EXPECT_FALSE(r.ReadSubChannelQ(0, buf.data(), &flag));
}

TEST(IsoReader, CueSetGivesTheGeneratorsTrackTable) {
  const auto d = disc_description("cd_set");
  ISOReader r;
  ASSERT_TRUE(r.Open(disc_image("cd_set")));
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(r.GetSectorCount(), d["total_sectors"].get<uint32_t>());
  ASSERT_EQ(r.TrackCount(), d["tracks"].size());
  for (const auto& t : d["tracks"]) {
    const int n = t["number"];
    SCOPED_TRACE(n);
    EXPECT_EQ(r.TrackStartLBA(n), t["start_lba"].get<uint32_t>());
    EXPECT_EQ(r.TrackPregapLBA(n), t["pregap_lba"].get<uint32_t>());
    EXPECT_EQ(r.TrackIsAudio(n), t["audio"].get<bool>());
  }
  EXPECT_EQ(r.TrackStartLBA(0), 0u);
  EXPECT_EQ(r.TrackStartLBA(100), 0u);
  EXPECT_FALSE(r.TrackIsAudio(100));
  EXPECT_EQ(r.GetVolumeID(), "KV_CDROM_TEST");
  EXPECT_EQ(r.GetBinPath(), disc_dir("cd_set") + "cd_set (Track 01).bin");
}

TEST(IsoReader, EveryLbaOfTheCueSetReadsWhatWasGenerated) {
  const auto d = disc_description("cd_set");
  const auto cooked = read_file(disc_image("cd_iso"));
  const auto raw = read_file(disc_dir("cd_set") + "cd_set (Track 01).bin");
  const uint32_t data_sectors = d["data_sectors"], total = d["total_sectors"];
  ASSERT_EQ(cooked.size(), size_t(data_sectors) * 2048);
  ISOReader r;
  ASSERT_TRUE(r.Open(disc_image("cd_set")));

  std::vector<int> kind(total, -1);  // 0 data, 1 zero gap, 2 audio
  for (uint32_t lba = 0; lba < data_sectors; ++lba) kind[lba] = 0;
  for (const auto& z : d["zero_runs"])
    for (uint32_t k = 0; k < z[1].get<uint32_t>(); ++k) kind[z[0].get<uint32_t>() + k] = 1;
  for (const auto& t : d["tracks"]) {
    if (!t["audio"].get<bool>()) continue;
    const uint32_t first = t["file_first_lba"], stored = d["files"][t["file"].get<size_t>()]["sectors"];
    for (uint32_t k = 0; k < stored; ++k) kind[first + k] = 2;
  }

  Sector user{}, sector{};
  uint32_t stamped = 0;
  for (uint32_t lba = 0; lba < total; ++lba) {
    SCOPED_TRACE(lba);
    ASSERT_NE(kind[lba], -1) << "the description leaves this LBA out";
    ASSERT_TRUE(r.ReadSector(lba, user.data()));
    ASSERT_TRUE(r.ReadRawSector(lba, sector.data()));
    if (kind[lba] == 0) {
      ASSERT_EQ(0, std::memcmp(user.data(), cooked.data() + size_t(lba) * 2048, 2048));
      ASSERT_EQ(0, std::memcmp(sector.data(), raw.data() + size_t(lba) * 2352, 2352));
      stamped += is_stamp(user.data(), lba);
    } else if (kind[lba] == 1) {
      ASSERT_TRUE(all_zero(user.data(), 2048));
      ASSERT_TRUE(all_zero(sector.data(), 2352));
    }
  }
  for (const auto& t : d["tracks"]) {
    if (!t["audio"].get<bool>()) continue;
    const uint32_t first = t["file_first_lba"], stored = d["files"][t["file"].get<size_t>()]["sectors"];
    for (uint32_t k = 0; k < stored; ++k) {
      ASSERT_TRUE(r.ReadRawSector(first + k, sector.data()));
      ASSERT_EQ(0, std::memcmp(sector.data(), ramp_sector(t["seed"], k).data(), 2352)) << "audio LBA " << first + k;
    }
  }
  // System area, fill and the generated files are stamped: most data LBAs.
  EXPECT_GT(stamped, data_sectors / 2);
  EXPECT_FALSE(r.ReadSector(total, user.data()));
  EXPECT_FALSE(r.ReadRawSector(total, sector.data()));
  EXPECT_FALSE(r.ReadSector(0xFFFFFFFFu, user.data()));
  EXPECT_FALSE(r.ReadSector(0, nullptr));
}

TEST(IsoReader, EveryFormOfOneContentReadsTheSame) {
  const auto d = disc_description("cd_iso");
  const uint32_t n = d["data_sectors"];
  ISOReader cue, iso, bin, mode1;
  ASSERT_TRUE(cue.Open(disc_image("cd_set")));
  ASSERT_TRUE(iso.Open(disc_image("cd_iso")));
  ASSERT_TRUE(bin.Open(disc_image("cd_rawbin")));
  ASSERT_TRUE(mode1.Open(disc_image("cd_mode1")));
  EXPECT_EQ(iso.GetSectorCount(), n);
  EXPECT_EQ(bin.GetSectorCount(), n);
  EXPECT_EQ(mode1.GetSectorCount(), n);
  for (ISOReader* r : {&iso, &bin}) {
    EXPECT_EQ(r->TrackCount(), 1u);
    EXPECT_EQ(r->TrackStartLBA(1), 0u);
    EXPECT_FALSE(r->TrackIsAudio(1));
    EXPECT_EQ(r->GetVolumeID(), "KV_CDROM_TEST");
  }
  Sector a{}, b{};
  for (uint32_t lba = 0; lba < n; ++lba) {
    SCOPED_TRACE(lba);
    ASSERT_TRUE(cue.ReadSector(lba, a.data()));
    for (ISOReader* r : {&iso, &bin, &mode1}) {
      ASSERT_TRUE(r->ReadSector(lba, b.data()));
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), 2048));
    }
  }
  // Cooked images have no raw sectors; the raw ones do, with their own mode.
  EXPECT_FALSE(iso.ReadRawSector(16, a.data()));
  ASSERT_TRUE(bin.ReadRawSector(16, a.data()));
  EXPECT_EQ(a[15], 2);
  ASSERT_TRUE(mode1.ReadRawSector(16, a.data()));
  EXPECT_EQ(a[15], 1);
  // The Mode 1 user data is found at byte 16 of the raw sector, not 24.
  ASSERT_TRUE(mode1.ReadSector(3, b.data()));
  EXPECT_TRUE(is_stamp(b.data(), 3));
  ASSERT_TRUE(mode1.ReadRawSector(3, a.data()));
  EXPECT_EQ(0, std::memcmp(a.data() + 16, b.data(), 2048));
}

TEST(IsoReader, SpanTablesFollowIndexAndGapPositions) {
  ScratchDir dir;
  // Two files: a data track, then an audio track with two seconds of INDEX 00.
  dir.write("one.bin", numbered_raw(3, 0x10, true));
  dir.write("two.bin", numbered_raw(200, 0x40, false));
  ISOReader r;
  ASSERT_TRUE(r.Open(dir.write("two.cue",
                               "FILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                               "FILE \"two.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n")));
  EXPECT_EQ(r.GetSectorCount(), 203u);
  EXPECT_EQ(r.TrackPregapLBA(2), 3u);
  EXPECT_EQ(r.TrackStartLBA(2), 153u);
  struct SpanRow {
    uint32_t lba, first, count;
    int32_t file;
  };
  for (const SpanRow row : {SpanRow{0, 0, 3, 0}, SpanRow{2, 0, 3, 0}, SpanRow{3, 3, 200, 1}, SpanRow{202, 3, 200, 1}}) {
    const PS1::BinSpan* s = r.SpanForLBA(row.lba);
    ASSERT_NE(s, nullptr) << row.lba;
    EXPECT_EQ(s->first_lba, row.first) << row.lba;
    EXPECT_EQ(s->sector_count, row.count) << row.lba;
    EXPECT_EQ(s->file_index, row.file) << row.lba;
    EXPECT_EQ(s->file_sector, 0u) << row.lba;
  }
  EXPECT_EQ(r.SpanForLBA(203), nullptr);

  // One file holding two tracks with a POSTGAP between them:
  // file sectors 0..3 | 2 zero sectors | file sectors 4..9.
  dir.write("both.bin", numbered_raw(10, 0x80, false));
  ASSERT_TRUE(r.Open(dir.write("both.cue",
                               "FILE \"both.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n POSTGAP 00:00:02\n"
                               " TRACK 02 AUDIO\n  INDEX 00 00:00:04\n  INDEX 01 00:00:06\n")));
  EXPECT_EQ(r.GetSectorCount(), 12u);
  EXPECT_EQ(r.TrackStartLBA(1), 0u);
  EXPECT_EQ(r.TrackPregapLBA(2), 6u);
  EXPECT_EQ(r.TrackStartLBA(2), 8u);
  const uint8_t expected[12] = {0x80, 0x81, 0x82, 0x83, 0, 0, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89};
  Sector buf{};
  for (uint32_t lba = 0; lba < 12; ++lba) {
    ASSERT_TRUE(r.ReadRawSector(lba, buf.data())) << lba;
    EXPECT_EQ(buf[100], expected[lba]) << lba;
    EXPECT_EQ(buf[2351], expected[lba]) << lba;
  }
}

TEST(IsoReader, SingleImagesAreClassifiedByContent) {
  ScratchDir dir;
  // Cooked without sync: whole 2048-byte sectors count, a trailing part does not.
  std::vector<uint8_t> cooked(3 * 2048 + 100, 0x5A);
  ISOReader r;
  ASSERT_TRUE(r.Open(dir.write("plain.img", cooked)));
  EXPECT_EQ(r.GetSectorCount(), 3u);
  EXPECT_EQ(r.TrackCount(), 1u);
  EXPECT_EQ(r.GetVolumeID(), "") << "no volume descriptor";
  Sector buf{};
  EXPECT_FALSE(r.ReadRawSector(0, buf.data()));
  ASSERT_TRUE(r.ReadSector(2, buf.data()));
  EXPECT_EQ(buf[2047], 0x5A);

  // Raw with sync: 2352-byte sectors and user data after the subheader.
  ASSERT_TRUE(r.Open(dir.write("raw.bin", numbered_raw(4, 0x20, true))));
  EXPECT_EQ(r.GetSectorCount(), 4u);
  ASSERT_TRUE(r.ReadSector(3, buf.data()));
  EXPECT_EQ(buf[0], 0x23);

  // A cue that names the mode without a size falls back to the sync probe.
  ASSERT_TRUE(r.Open(dir.write("bare.cue", "FILE raw.bin BINARY\nTRACK 01 MODE1\nINDEX 01 00:00:00\n")));
  EXPECT_EQ(r.GetSectorCount(), 4u);
  EXPECT_TRUE(r.ReadRawSector(1, buf.data()));

  struct Probe {
    const char* path;
    bool ok;
    bool raw;
  };
  dir.write("sized.cue", "FILE plain.img BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
  for (const Probe p : {Probe{"plain.img", true, false}, Probe{"raw.bin", true, true}, Probe{"bare.cue", true, true},
                        Probe{"sized.cue", true, true}, Probe{"missing.bin", false, false}}) {
    bool raw = !p.raw;
    EXPECT_EQ(ISOReader::FirstFileIsRaw(dir.path(p.path), &raw), p.ok) << p.path;
    if (p.ok) {
      EXPECT_EQ(raw, p.raw) << p.path;
    }
  }
  EXPECT_FALSE(ISOReader::FirstFileIsRaw(dir.path("raw.bin"), nullptr));
}

TEST(IsoReader, BadImagesAreRefusedAndLeaveTheReaderClosed) {
  ScratchDir dir;
  dir.write("data.bin", numbered_raw(2, 0, true));
  dir.write("empty.bin", std::vector<uint8_t>{});
  dir.write("short.bin", std::vector<uint8_t>(11, 1));
  dir.write("partial.bin", std::vector<uint8_t>(2047, 1));
  std::filesystem::create_directories(dir.path("folder.bin"));
  ASSERT_EQ(::mkfifo(dir.path("pipe.bin").c_str(), 0600), 0);
  const std::string track = " TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n";
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"missing image", dir.path("nothing.bin")},
      {"empty image", dir.path("empty.bin")},
      {"image shorter than the sync probe", dir.path("short.bin")},
      {"image shorter than a sector", dir.path("partial.bin")},
      {"a folder as image", dir.path("folder.bin")},
      {"a FIFO as image", dir.path("pipe.bin")},
      {"a CHD image", dir.write("disc.chd", std::vector<uint8_t>(4096, 0))},
      {"cue without FILE", dir.write("nofile.cue", track)},
      {"empty cue", dir.write("empty.cue", "")},
      {"WAVE file", dir.write("wave.cue", "FILE \"data.bin\" WAVE\n" + track)},
      {"CDTEXTFILE", dir.write("cdtext.cue", "FILE \"data.bin\" BINARY\n" + track + "CDTEXTFILE \"x.cdt\"\n")},
      {"missing FILE", dir.write("missing.cue", "FILE \"gone.bin\" BINARY\n" + track)},
      {"FIFO as FILE", dir.write("fifo.cue", "FILE \"pipe.bin\" BINARY\n" + track)},
      {"folder as FILE", dir.write("folder.cue", "FILE \"folder.bin\" BINARY\n" + track)},
      {"device as FILE", dir.write("device.cue", "FILE \"/dev/zero\" BINARY\n" + track)},
      {"empty FILE", dir.write("emptyfile.cue", "FILE \"empty.bin\" BINARY\n" + track)},
      {"conflicting sizes", dir.write("conflict.cue", "FILE \"data.bin\" BINARY\n" + track +
                                                          " TRACK 02 MODE1/2048\n  INDEX 01 00:00:01\n")},
      {"2336-byte sectors", dir.write("m2336.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2336\n  INDEX 01 00:00:00\n")},
      {"gaps past the LBA range", dir.write("huge.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  PREGAP 999999:00:00\n"
                                                        "  INDEX 01 00:00:00\n POSTGAP 999999:00:00\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ISOReader r;
    ASSERT_TRUE(r.Open(dir.path("data.bin"))) << "a good image first, so the failure must close it";
    EXPECT_FALSE(r.Open(c.path));
    expect_closed(r);
  }
  ISOReader fresh;
  expect_closed(fresh);
  fresh.Close();  // closing a closed reader is harmless
  expect_closed(fresh);
}

}  // namespace
