// CHD images made by chdman from the generated cue sheets: every codec reads
// like the cue sheet it came from, cooked track types give their user data,
// and damaged containers or metadata are refused with a reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"
#include "support/mailbox.h"
#include "chd_fixture.h"
#include "tools/disc_fixture.h"

namespace {

using namespace kelvantor::test;
using PS1::ISOReader;

using Sector = std::array<uint8_t, 2352>;

// Rewrites an entry's text in place: the same length, padded with NULs.
void set_text(std::vector<uint8_t>& chd, const MetaEntry& e, const std::string& text) {
  ASSERT_LE(text.size(), e.text.size());
  std::fill(chd.begin() + long(e.offset) + 16, chd.begin() + long(e.offset + 16 + e.text.size()), 0);
  std::copy(text.begin(), text.end(), chd.begin() + long(e.offset) + 16);
}

// Replaces the first occurrence of `from` by `to` (same length) in an entry.
void edit_text(std::vector<uint8_t>& chd, const MetaEntry& e, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  std::string text = e.text;
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), to);
  set_text(chd, e, text);
}

uint32_t frames_of(const std::string& text) {
  const size_t at = text.find("FRAMES:");
  return at == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(at + 7)));
}

void expect_chd_closed(ISOReader& r) {
  Sector buf{};
  EXPECT_FALSE(r.IsOpen());
  EXPECT_EQ(r.GetSectorCount(), 0u);
  EXPECT_EQ(r.TrackCount(), 0u);
  EXPECT_EQ(r.GetBinPath(), "");
  EXPECT_FALSE(r.ReadSector(16, buf.data()));
  EXPECT_FALSE(r.ReadRawSector(16, buf.data()));
}

// --- Every codec against the cue sheet it was made from --------------------

struct CodecCase {
  const char* disc;
  const char* codec;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.disc << " " << c.codec; }

class ChdCodec : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ChdCodec, ReadsLikeItsCueSheet) {
  const CodecCase c = GetParam();
  const auto d = disc_description(c.disc);
  ISOReader cue, chd;
  ASSERT_TRUE(cue.Open(disc_image(c.disc)));
  ASSERT_TRUE(chd.Open(chd_path(c.disc, c.codec))) << chd.LastOpenError();
  EXPECT_EQ(chd.LastOpenError(), "");
  EXPECT_EQ(chd.GetBinPath(), chd_path(c.disc, c.codec));
  EXPECT_EQ(chd.GetVolumeID(), "KV_CDROM_TEST");
  const uint32_t total = d["total_sectors"];
  ASSERT_EQ(chd.GetSectorCount(), total);
  ASSERT_EQ(chd.TrackCount(), cue.TrackCount());
  for (int n = 1; n <= int(cue.TrackCount()); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(chd.TrackStartLBA(n), cue.TrackStartLBA(n));
    EXPECT_EQ(chd.TrackPregapLBA(n), cue.TrackPregapLBA(n));
    EXPECT_EQ(chd.TrackIsAudio(n), cue.TrackIsAudio(n));
  }

  Sector a{}, b{};
  std::array<uint8_t, 12> qa{}, qb{};
  uint32_t audio = 0;
  for (uint32_t lba = 0; lba < total; ++lba) {
    SCOPED_TRACE(lba);
    ASSERT_TRUE(cue.ReadRawSector(lba, a.data()));
    ASSERT_TRUE(chd.ReadRawSector(lba, b.data()));
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), 2352));
    // User data: data tracks as the cue reader finds it; audio frames by the
    // Mode 2 Form 1 layout of the (byte-swapped back) sector.
    bool synthesised = false;
    ASSERT_TRUE(chd.ReadSector(lba, b.data()));
    int track = 1;
    for (int n = 1; n <= int(cue.TrackCount()); ++n)
      if (lba >= cue.TrackPregapLBA(n)) track = n;
    if (cue.TrackIsAudio(track)) {
      ++audio;
      ASSERT_EQ(0, std::memcmp(a.data() + 24, b.data(), 2048));
    } else {
      ASSERT_TRUE(cue.ReadSector(lba, a.data()));
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), 2048));
    }
    ASSERT_TRUE(cue.ReadSubChannelQ(lba, qa.data(), &synthesised));
    ASSERT_TRUE(chd.ReadSubChannelQ(lba, qb.data(), &synthesised));
    ASSERT_EQ(qa, qb);
  }
  // Audio equals the generator's PCM (little-endian, as in the bin files).
  for (const auto& t : d["tracks"]) {
    if (!t["audio"].get<bool>()) continue;
    const uint32_t first = t["file_first_lba"], stored = d["files"][t["file"].get<size_t>()]["sectors"];
    for (uint32_t k = 0; k < stored; ++k) {
      ASSERT_TRUE(chd.ReadRawSector(first + k, b.data()));
      ASSERT_EQ(0, std::memcmp(b.data(), ramp_sector(t["seed"], k).data(), 2352)) << "audio LBA " << first + k;
    }
  }
  if (d["tracks"].size() > 1) {
    EXPECT_GT(audio, 0u);
  }
  // Mode 1 sectors carry their EDC and ECC (chdman drops ECC when it can be
  // rebuilt; the bytes above were compared against the bin file's).
  if (std::string(c.disc) == "cd_mode1") {
    ASSERT_TRUE(chd.ReadRawSector(16, b.data()));
    EXPECT_EQ(b[15], 1);
    EXPECT_FALSE(std::all_of(b.begin() + 2076, b.end(), [](uint8_t v) { return v == 0; }));
  }
  EXPECT_FALSE(chd.ReadRawSector(total, b.data()));
  EXPECT_FALSE(chd.ReadSector(total, b.data()));
  EXPECT_FALSE(chd.ReadSector(0, nullptr));
}

std::string codec_name(const ::testing::TestParamInfo<CodecCase>& info) {
  return std::string(info.param.disc) + "_" + info.param.codec;
}

// chdman 0.251 writes some compressed data-only discs (cd_mode1 with cdfl; a
// MODE2/2336 track with any CD codec) that neither it nor libchdr can open
// again ("Decompression error" from chdman verify), so those rows are absent.
INSTANTIATE_TEST_SUITE_P(Discs, ChdCodec,
                         ::testing::Values(CodecCase{"cd_set", "default"}, CodecCase{"cd_set", "none"},
                                           CodecCase{"cd_set", "cdzl"}, CodecCase{"cd_set", "cdlz"},
                                           CodecCase{"cd_set", "cdfl"}, CodecCase{"cd_mode1", "default"},
                                           CodecCase{"cd_mode1", "none"}, CodecCase{"cd_mode1", "cdzl"},
                                           CodecCase{"cd_mode1", "cdlz"}),
                         codec_name);

// --- Cooked track types --------------------------------------------------

TEST(ChdReader, CookedTracksGiveTheGeneratorsUserDataButNoRawSector) {
  const auto iso = read_file(disc_image("cd_iso"));
  const uint32_t n = disc_description("cd_iso")["data_sectors"];
  ASSERT_EQ(iso.size(), size_t(n) * 2048);
  for (const CodecCase c : {CodecCase{"cd_chd_cooked", "none"}, CodecCase{"cd_chd_cooked", "default"},
                            CodecCase{"cd_chd_m2336", "none"}}) {
    SCOPED_TRACE(std::string(c.disc) + " " + c.codec);
    ISOReader r;
    ASSERT_TRUE(r.Open(chd_path(c.disc, c.codec))) << r.LastOpenError();
    ASSERT_EQ(r.GetSectorCount(), n);
    EXPECT_EQ(r.TrackCount(), 1u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.GetVolumeID(), "KV_CDROM_TEST");
    Sector s{};
    for (uint32_t lba = 0; lba < n; ++lba) {
      ASSERT_TRUE(r.ReadSector(lba, s.data())) << lba;
      ASSERT_EQ(0, std::memcmp(s.data(), iso.data() + size_t(lba) * 2048, 2048)) << lba;
      ASSERT_FALSE(r.ReadRawSector(lba, s.data())) << lba;
    }
  }
}

// --- Metadata rewritten in an uncompressed CHD ----------------------------

struct MetaCase {
  const char* name;
  const char* disc;
  std::function<void(std::vector<uint8_t>&, const std::vector<MetaEntry>&)> patch;
  bool opens;
};

TEST(ChdReader, PatchedTrackMetadata) {
  const MetaCase cases[] = {
      {"older CHTR form", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) {
         for (const auto& e : m) std::copy_n("CHTR", 4, b.begin() + long(e.offset));
       },
       true},
      {"unknown TYPE", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) { edit_text(b, m[0], "MODE2_RAW", "MODE2_RAX"); },
       false},
      {"lower-case TYPE", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) { edit_text(b, m[1], "AUDIO", "audio"); }, false},
      {"TRACK out of order", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) { edit_text(b, m[1], "TRACK:2", "TRACK:3"); },
       false},
      {"FRAMES 0", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) { edit_text(b, m[1], "FRAMES:190", "FRAMES:000"); },
       false},
      {"short entry", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) { set_text(b, m[2], "TRACK:3 TYPE:AUDIO"); },
       false},
      {"no track", "cd_set",
       [](std::vector<uint8_t>& b, const std::vector<MetaEntry>& m) {
         for (const auto& e : m) std::copy_n("XXXX", 4, b.begin() + long(e.offset));
       },
       false},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = read_file(chd_path(c.disc, "none"));
    const auto meta = metadata_of(bytes);
    ASSERT_GE(meta.size(), 1u);
    c.patch(bytes, meta);
    const std::string path = dir.write(std::string(c.disc) + ".chd", bytes);
    ISOReader r;
    ASSERT_EQ(r.Open(path), c.opens) << r.LastOpenError();
    if (!c.opens) {
      expect_chd_closed(r);
      EXPECT_NE(r.LastOpenError(), "");
    }
  }

  // CHTR: tracks follow each other with no pregaps and no postgaps.
  {
    std::vector<uint8_t> bytes = read_file(chd_path("cd_set", "none"));
    for (const auto& e : metadata_of(bytes)) std::copy_n("CHTR", 4, bytes.begin() + long(e.offset));
    ISOReader r, cue;
    ASSERT_TRUE(r.Open(dir.write("chtr.chd", bytes)));
    ASSERT_TRUE(cue.Open(disc_image("cd_set")));
    const auto meta = metadata_of(bytes);
    ASSERT_EQ(r.TrackCount(), 3u);
    ASSERT_EQ(meta.size(), 3u);
    uint32_t at = 0;
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(r.TrackStartLBA(n), at) << n;
      EXPECT_EQ(r.TrackPregapLBA(n), at) << n;
      at += frames_of(meta[size_t(n - 1)].text);
    }
    EXPECT_EQ(r.GetSectorCount(), at);
    // Track 2's first stored frame now sits right after track 1's last.
    Sector a{}, b{};
    ASSERT_TRUE(r.ReadRawSector(r.TrackStartLBA(2), a.data()));
    ASSERT_TRUE(cue.ReadRawSector(cue.TrackPregapLBA(2), b.data()));
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 2352));
  }
  // MODE2_FORM2 holds no Form 1 user data and no raw sector.
  {
    std::vector<uint8_t> bytes = read_file(chd_path("cd_chd_cooked", "none"));
    const auto meta = metadata_of(bytes);
    set_text(bytes, meta[0],
             "TRACK:1 TYPE:MODE2_FORM2 SUBTYPE:NONE FRAMES:" + std::to_string(frames_of(meta[0].text)) +
                 " PREGAP:0 PGTYPE:M PGSUB:N POSTGAP:0");
    ISOReader r;
    ASSERT_TRUE(r.Open(dir.write("form2.chd", bytes)));
    Sector s{};
    EXPECT_FALSE(r.ReadSector(16, s.data()));
    EXPECT_FALSE(r.ReadRawSector(16, s.data()));
    EXPECT_EQ(r.GetVolumeID(), "");
  }
}

// --- Damaged containers ----------------------------------------------------

struct DamageCase {
  const char* name;
  const char* codec;
  std::function<void(std::vector<uint8_t>&)> damage;
  const char* reason;  // a piece of the reason text
};

TEST(ChdReader, DamagedContainersAreRefusedWithAReason) {
  const DamageCase cases[] = {
      {"hunk size 2352 x 8", "none", [](std::vector<uint8_t>& b) { put_be32(b, 56, 2352 * 8); }, "hunk size"},
      {"hunk size 0", "default", [](std::vector<uint8_t>& b) { put_be32(b, 56, 0); }, "hunk size"},
      {"hunk size above 512 KiB", "default", [](std::vector<uint8_t>& b) { put_be32(b, 56, 2448 * 256); },
       "hunk size"},
      {"wrong signature", "default", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "signature"},
      {"version 6", "default", [](std::vector<uint8_t>& b) { put_be32(b, 12, 6); }, "version"},
      {"version 2", "default", [](std::vector<uint8_t>& b) { put_be32(b, 12, 2); }, "version"},
      {"header length", "default", [](std::vector<uint8_t>& b) { put_be32(b, 8, 200); }, "length"},
      {"needs a parent", "default", [](std::vector<uint8_t>& b) { b[110] = 0x5A; }, "parent"},
      {"beyond 100 minutes", "default", [](std::vector<uint8_t>& b) { put_be64(b, 32, 450001ull * 2448); },
       "100-minute"},
      {"map offset outside", "default", [](std::vector<uint8_t>& b) { put_be64(b, 40, b.size() + 1); }, "map"},
      {"metadata offset outside", "default", [](std::vector<uint8_t>& b) { put_be64(b, 48, b.size() - 4); },
       "metadata"},
      {"metadata loop", "none",
       [](std::vector<uint8_t>& b) {
         const uint64_t first = be64(b, 48);
         put_be64(b, first + 8, first);
       },
       "metadata"},
      {"truncated in the header", "default", [](std::vector<uint8_t>& b) { b.resize(60); }, "header"},
      {"truncated to 10 bytes", "default", [](std::vector<uint8_t>& b) { b.resize(10); }, "header"},
      {"truncated in the map (compressed)", "default", [](std::vector<uint8_t>& b) { b.resize(be64(b, 40) + 20); },
       "map"},
      {"truncated in the map (uncompressed)", "none", [](std::vector<uint8_t>& b) { b.resize(be64(b, 40) + 40); },
       "map"},
      {"truncated in the hunks (uncompressed)", "none", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3000); },
       "hunk"},
      {"truncated in the hunks (compressed)", "default",
       [](std::vector<uint8_t>& b) { b.resize(be64(b, 40) - 100); }, "map"},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = read_file(chd_path("cd_set", c.codec));
    c.damage(bytes);
    const std::string path = dir.write("damaged.chd", bytes);
    ISOReader r;
    ASSERT_TRUE(r.Open(disc_image("cd_set")));  // a mounted image is closed first
    EXPECT_FALSE(r.Open(path));
    expect_chd_closed(r);
    EXPECT_NE(r.LastOpenError().find(c.reason), std::string::npos) << r.LastOpenError();
  }
}

TEST(ChdReader, NonRegularFilesAreRefusedWithoutBlocking) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path("folder.chd"));
  ASSERT_EQ(::mkfifo(dir.path("pipe.chd").c_str(), 0600), 0);
  for (const std::string& path : {dir.path("folder.chd"), dir.path("pipe.chd"), std::string("/dev/zero.chd")}) {
    ISOReader r;
    EXPECT_FALSE(r.Open(path)) << path;
    expect_chd_closed(r);
  }
  ISOReader r;
  EXPECT_FALSE(r.Open(dir.path("folder.chd")));
  EXPECT_NE(r.LastOpenError(), "");
  // Upper-case extension: still a CHD.
  const std::string upper = dir.write("DISC.CHD", read_file(chd_path("cd_set", "default")));
  EXPECT_TRUE(r.Open(upper)) << r.LastOpenError();
  EXPECT_EQ(r.TrackCount(), 3u);
}

// One compressed hunk with a corrupted byte: its reads fail (and try again
// on the next read), the other hunks read.
TEST(ChdReader, ACorruptedHunkFailsOnlyItsOwnReads) {
  std::vector<uint8_t> bytes = read_file(chd_path("cd_set", "cdzl"));
  const size_t at = first_hunk_byte(bytes);
  ASSERT_GT(at, 0u);
  ScratchDir dir;
  const uint8_t original = bytes[at];
  bytes[at] ^= 0x5A;
  const std::string path = dir.write("corrupt.chd", bytes);
  ISOReader r, cue;
  ASSERT_TRUE(r.Open(path)) << r.LastOpenError();
  ASSERT_TRUE(cue.Open(disc_image("cd_set")));
  Sector a{}, b{};
  const uint32_t last = r.GetSectorCount() - 80;  // inside track 3, far from hunk 0
  EXPECT_FALSE(r.ReadRawSector(0, a.data()));
  EXPECT_FALSE(r.ReadSector(3, a.data()));
  ASSERT_TRUE(r.ReadRawSector(last, a.data()));
  ASSERT_TRUE(cue.ReadRawSector(last, b.data()));
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 2352));
  uint32_t good = 0;
  for (uint32_t lba = 8; lba < r.GetSectorCount(); ++lba) good += r.ReadRawSector(lba, a.data());
  EXPECT_EQ(good, r.GetSectorCount() - 8);
  EXPECT_FALSE(r.ReadRawSector(0, a.data()));  // tried again, still bad
  // Mend the byte on disk: the next read of the same LBA decodes it afresh.
  bytes[at] = original;
  dir.write("corrupt.chd", bytes);
  ASSERT_TRUE(r.ReadRawSector(last, a.data()));
  ASSERT_TRUE(r.ReadRawSector(0, a.data()));
  ASSERT_TRUE(cue.ReadRawSector(0, b.data()));
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), 2352));
}

}  // namespace
