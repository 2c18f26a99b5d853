// The test disc maker: images of the promised sizes, a readable ISO 9660
// volume, correctly framed raw sectors (checked with an EDC and parity
// syndromes computed here, not by the maker's own code) and LBA stamps where
// no file data lies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/le_bytes.h"
#include "support/mailbox.h"
#include "tools/disc_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kelvantor::test::disc_dir;
using kelvantor::test::is_stamp;
using kelvantor::test::read_file;

nlohmann::json description(const std::string& name) { return kelvantor::test::disc_description(name); }

uint8_t bcd(unsigned v) { return uint8_t((v / 10) * 16 + v % 10); }

// The EDC polynomial is the product (x^16+x^15+x^2+1)(x^16+x^2+x+1); it is
// built here from its factors and used bit by bit, least significant first.
uint32_t edc_polynomial_reflected() {
  const uint64_t a = 0x18005, b = 0x10007;
  uint64_t product = 0;
  for (int i = 0; i < 17; ++i)
    if (b >> i & 1) product ^= a << i;
  uint32_t reflected = 0;  // drop x^32, mirror bits 0..31
  for (int i = 0; i < 32; ++i)
    if (product >> i & 1) reflected |= 1u << (31 - i);
  return reflected;
}

uint32_t edc_bitwise(const uint8_t* p, size_t n) {
  static const uint32_t poly = edc_polynomial_reflected();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
  }
  return crc;
}

// GF(2^8) with x^8+x^4+x^3+x^2+1: multiplication by alpha.
uint8_t times_alpha(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); }

// Both syndromes of one Reed-Solomon codeword (c0 first): sum c_k and
// sum c_k * alpha^(n-1-k). A codeword with correct parity has both zero.
std::pair<uint8_t, uint8_t> syndromes(const std::vector<uint8_t>& c) {
  uint8_t s0 = 0, s1 = 0;
  for (uint8_t v : c) {
    s0 ^= v;
    s1 = uint8_t(times_alpha(s1) ^ v);
  }
  return {s0, s1};
}

// Checks the P (26-byte columns) and Q (45-byte diagonals) codewords of a raw
// sector; `zero_header` for Mode 2, whose header does not take part.
::testing::AssertionResult parity_ok(const uint8_t* sector, bool zero_header) {
  std::array<uint8_t, 2352> s;
  std::memcpy(s.data(), sector, s.size());
  if (zero_header) std::memset(s.data() + 12, 0, 4);
  for (int m = 0; m < 86; ++m) {
    std::vector<uint8_t> cw;
    for (int k = 0; k < 26; ++k) cw.push_back(s[12 + m + 86 * k]);
    auto [s0, s1] = syndromes(cw);
    if (s0 || s1)
      return ::testing::AssertionFailure() << "P codeword " << m << " has syndromes " << int(s0) << "," << int(s1);
  }
  for (int m = 0; m < 52; ++m) {
    std::vector<uint8_t> cw;
    int index = (m >> 1) * 86 + (m & 1);
    for (int k = 0; k < 43; ++k) {
      cw.push_back(s[12 + index]);
      index = (index + 88) % 2236;
    }
    cw.push_back(s[2248 + m]);
    cw.push_back(s[2300 + m]);
    auto [s0, s1] = syndromes(cw);
    if (s0 || s1)
      return ::testing::AssertionFailure() << "Q codeword " << m << " has syndromes " << int(s0) << "," << int(s1);
  }
  return ::testing::AssertionSuccess();
}

struct DataTrack {
  Bytes bytes;
  size_t sector_size = 0;
  size_t user_offset = 0;
  const uint8_t* raw(uint32_t lba) const { return bytes.data() + size_t(lba) * sector_size; }
  const uint8_t* user(uint32_t lba) const { return raw(lba) + user_offset; }
  size_t sectors() const { return bytes.size() / sector_size; }
};

DataTrack data_track(const std::string& name, const nlohmann::json& d) {
  DataTrack t;
  t.bytes = read_file(disc_dir(name) + d["files"][0]["path"].get<std::string>());
  t.sector_size = d["files"][0]["sector_size"].get<size_t>();
  const std::string mode = d["data_mode"];
  t.user_offset = mode == "mode2" ? 24 : mode == "mode1" ? 16 : 0;
  return t;
}

// Finds a name in a directory extent; returns the record or nullptr.
const uint8_t* find_record(const DataTrack& t, uint32_t dir_lba, uint32_t dir_size, const std::string& name) {
  for (uint32_t s = 0; s < dir_size / 2048; ++s) {
    const uint8_t* sec = t.user(dir_lba + s);
    for (size_t off = 0; off < 2048 && sec[off] != 0; off += sec[off]) {
      const uint8_t* rec = sec + off;
      if (rec[32] == name.size() && std::memcmp(rec + 33, name.data(), name.size()) == 0) return rec;
    }
  }
  return nullptr;
}

TEST(DiscMaker, ImageFilesHaveThePromisedSizesAndTheCueNamesThem) {
  const auto d = description("mkdisc_set");
  ASSERT_FALSE(d.is_discarded());
  ASSERT_EQ(d["files"].size(), 4u);
  ASSERT_EQ(d["tracks"].size(), 4u);
  uint64_t stored = 0;
  for (const auto& f : d["files"]) {
    const auto bytes = read_file(disc_dir("mkdisc_set") + f["path"].get<std::string>());
    EXPECT_EQ(bytes.size(), f["sectors"].get<size_t>() * f["sector_size"].get<size_t>()) << f["path"];
    EXPECT_EQ(f["sector_size"].get<int>(), 2352);
    stored += f["sectors"].get<uint64_t>();
  }
  // Audio 1: 40 sectors plus 150 of INDEX 00 stored in its file; audio 2: 30;
  // audio 3: a short PCM file padded to one sector.
  EXPECT_EQ(d["files"][1]["sectors"].get<int>(), 190);
  EXPECT_EQ(d["files"][2]["sectors"].get<int>(), 30);
  EXPECT_EQ(d["files"][3]["sectors"].get<int>(), 1);
  // Inserted gaps are not stored: 150 PREGAP + 75 POSTGAP sectors.
  EXPECT_EQ(d["total_sectors"].get<uint64_t>(), stored + 150 + 75);

  const auto& t = d["tracks"];
  const uint32_t n1 = d["data_sectors"];
  EXPECT_EQ(t[1]["pregap_lba"].get<uint32_t>(), n1);
  EXPECT_EQ(t[1]["start_lba"].get<uint32_t>(), n1 + 150);
  EXPECT_EQ(t[2]["pregap_lba"].get<uint32_t>(), n1 + 190);
  EXPECT_EQ(t[2]["start_lba"].get<uint32_t>(), n1 + 190 + 150);

  const auto cue_bytes = read_file(disc_dir("mkdisc_set") + "mkdisc_set.cue");
  const std::string cue(cue_bytes.begin(), cue_bytes.end());
  for (const char* line : {"FILE \"mkdisc_set (Track 01).bin\" BINARY", "TRACK 01 MODE2/2352", "TRACK 02 AUDIO",
                           "INDEX 00 00:00:00", "INDEX 01 00:02:00", "PREGAP 00:02:00", "POSTGAP 00:01:00"})
    EXPECT_NE(cue.find(line), std::string::npos) << line;
}

TEST(DiscMaker, VolumeDescriptorAndDirectoriesDescribeTheFiles) {
  for (const char* name : {"mkdisc_set", "mkdisc_mode1"}) {
    SCOPED_TRACE(name);
    const auto d = description(name);
    const auto t = data_track(name, d);
    ASSERT_GT(t.sectors(), 20u);
    const uint8_t* pvd = t.user(16);
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(0, std::memcmp(pvd + 1, "CD001", 5));
    EXPECT_EQ(le_bytes::get32(pvd + 80), t.sectors()) << "volume space size, little-endian half";
    EXPECT_EQ(le_bytes::be_get32(pvd + 84), t.sectors()) << "volume space size, big-endian half";
    const std::string vid = d["volume_id"];
    EXPECT_EQ(0, std::memcmp(pvd + 40, vid.data(), vid.size()));
    const uint8_t* term = t.user(17);
    EXPECT_EQ(term[0], 255);
    EXPECT_EQ(0, std::memcmp(term + 1, "CD001", 5));

    const uint32_t root_lba = le_bytes::get32(pvd + 156 + 2), root_size = le_bytes::get32(pvd + 156 + 10);
    ASSERT_LT(root_lba, t.sectors());
    const uint8_t* cnf = find_record(t, root_lba, root_size, "SYSTEM.CNF;1");
    ASSERT_NE(cnf, nullptr);
    EXPECT_EQ(cnf[25] & 2, 0) << "a file, not a directory";
    const uint32_t cnf_lba = le_bytes::get32(cnf + 2), cnf_size = le_bytes::get32(cnf + 10);
    EXPECT_EQ(le_bytes::be_get32(cnf + 6), cnf_lba);
    const std::string text = d["system_cnf"];
    ASSERT_EQ(cnf_size, text.size());
    EXPECT_EQ(0, std::memcmp(t.user(cnf_lba), text.data(), text.size()));
    EXPECT_EQ(text.rfind("BOOT = cdrom:\\MAIN.EXE;1\r\n", 0), 0u);

    // Every described file is reachable through its directories at its LBA.
    for (const auto& f : d["iso_files"]) {
      std::string path = f["path"];
      uint32_t lba = root_lba, size = root_size;
      const uint8_t* rec = nullptr;
      for (size_t slash; (slash = path.find('/')) != std::string::npos; path.erase(0, slash + 1)) {
        rec = find_record(t, lba, size, path.substr(0, slash));
        ASSERT_NE(rec, nullptr) << f["path"];
        EXPECT_NE(rec[25] & 2, 0);
        lba = le_bytes::get32(rec + 2);
        size = le_bytes::get32(rec + 10);
      }
      rec = find_record(t, lba, size, path + ";1");
      ASSERT_NE(rec, nullptr) << f["path"];
      EXPECT_EQ(le_bytes::get32(rec + 2), f["lba"].get<uint32_t>());
      EXPECT_EQ(le_bytes::get32(rec + 10), f["size"].get<uint32_t>());
    }
  }
  const auto set = description("mkdisc_set");
  EXPECT_NE(std::string(set["system_cnf"]).find("TCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"), std::string::npos);
}

TEST(DiscMaker, RawSectorsCarrySyncHeaderEdcAndParity) {
  struct Case {
    const char* name;
    uint8_t mode;
  };
  for (const Case c : {Case{"mkdisc_set", 2}, Case{"mkdisc_mode1", 1}}) {
    SCOPED_TRACE(c.name);
    const auto d = description(c.name);
    const auto t = data_track(c.name, d);
    ASSERT_EQ(t.sector_size, 2352u);
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (uint32_t lba = 0; lba < t.sectors(); ++lba) {
      SCOPED_TRACE(lba);
      const uint8_t* s = t.raw(lba);
      ASSERT_EQ(0, std::memcmp(s, sync, 12));
      const uint32_t abs = lba + 150;
      ASSERT_EQ(s[12], bcd(abs / 4500));
      ASSERT_EQ(s[13], bcd(abs / 75 % 60));
      ASSERT_EQ(s[14], bcd(abs % 75));
      ASSERT_EQ(s[15], c.mode);
      if (c.mode == 2) {
        ASSERT_EQ(0, std::memcmp(s + 16, s + 20, 4)) << "subheader copies differ";
        ASSERT_EQ(s[18] & 0x20, 0) << "Form 1";
        ASSERT_EQ(le_bytes::get32(s + 2072), edc_bitwise(s + 16, 2056));
      } else {
        ASSERT_EQ(le_bytes::get32(s + 2064), edc_bitwise(s, 2064));
        for (int i = 2068; i < 2076; ++i) ASSERT_EQ(s[i], 0);
      }
      ASSERT_TRUE(parity_ok(s, c.mode == 2));
    }
  }
}

TEST(DiscMaker, UnusedAndGeneratedSectorsCarryTheirOwnLba) {
  const auto d = description("mkdisc_set");
  const auto t = data_track("mkdisc_set", d);
  for (uint32_t lba = 0; lba < 16; ++lba) EXPECT_TRUE(is_stamp(t.user(lba), lba)) << "system area " << lba;
  const uint32_t n = d["data_sectors"];
  for (uint32_t lba = n - 8; lba < n; ++lba) EXPECT_TRUE(is_stamp(t.user(lba), lba)) << "fill " << lba;
  EXPECT_FALSE(is_stamp(t.user(n - 8), n - 9)) << "a stamp names exactly one LBA";

  bool saw_generated = false, saw_tail = false;
  for (const auto& f : d["iso_files"]) {
    const uint32_t first = f["lba"], count = f["sectors"], size = f["size"];
    if (f["stamped"].get<bool>()) {
      saw_generated = true;
      for (uint32_t k = 0; k < count; ++k) EXPECT_TRUE(is_stamp(t.user(first + k), first + k)) << f["path"];
    } else if (f["stamp_tail"].get<bool>()) {
      saw_tail = true;
      const auto note = read_file(std::string(KELVANTOR_SOURCE_DIR) + "/tests/tools/disc_note.txt");
      ASSERT_EQ(size, note.size());
      EXPECT_EQ(0, std::memcmp(t.user(first), note.data(), note.size()));
      EXPECT_TRUE(is_stamp(t.user(first), first, size)) << "tail of the last sector";
    }
  }
  EXPECT_TRUE(saw_generated);
  EXPECT_TRUE(saw_tail);
}

TEST(DiscMaker, AudioTracksHoldTheGeneratedPcm) {
  const auto d = description("mkdisc_set");
  const auto& ramp = d["tracks"][1];
  ASSERT_EQ(ramp["source"], "ramp");
  const auto a = read_file(disc_dir("mkdisc_set") + d["files"][1]["path"].get<std::string>());
  ASSERT_EQ(a.size() % 2352, 0u);
  for (uint32_t s = 0; s < a.size() / 2352; ++s) {
    const auto want = kelvantor::test::ramp_sector(ramp["seed"].get<uint32_t>(), s);
    ASSERT_EQ(0, std::memcmp(a.data() + size_t(s) * 2352, want.data(), 2352)) << "sector " << s;
  }
  const auto& pcm = d["tracks"][3];
  ASSERT_EQ(pcm["source"], "pcm");
  const auto given = read_file(std::string(KELVANTOR_SOURCE_DIR) + "/tests/tools/disc_note.txt");
  const auto c = read_file(disc_dir("mkdisc_set") + d["files"][3]["path"].get<std::string>());
  ASSERT_EQ(c.size(), 2352u);
  ASSERT_FALSE(given.empty());
  EXPECT_EQ(0, std::memcmp(c.data(), given.data(), given.size())) << "the given PCM unchanged";
  for (size_t i = given.size(); i < c.size(); ++i) ASSERT_EQ(c[i], 0) << "padding at " << i;

  const auto& tone = d["tracks"][2];
  ASSERT_EQ(tone["source"], "tone");
  const auto b = read_file(disc_dir("mkdisc_set") + d["files"][2]["path"].get<std::string>());
  const double hz = tone["hz"];
  for (size_t k = 0; k < b.size() / 4; k += 97) {
    const int16_t left = int16_t(b[4 * k] | b[4 * k + 1] << 8);
    EXPECT_NEAR(left, 12000.0 * std::sin(2.0 * M_PI * hz * double(k) / 44100.0), 1.0) << k;
    EXPECT_EQ(0, std::memcmp(&b[4 * k], &b[4 * k + 2], 2)) << "both channels carry the tone";
  }
}

TEST(DiscMaker, ChdmanTurnsTheCueIntoAChd) {
  const auto d = description("mkdisc_set");
  ASSERT_TRUE(d["chd"].is_string());
  const auto chd = read_file(disc_dir("mkdisc_set") + d["chd"].get<std::string>());
  ASSERT_GE(chd.size(), 8u);
  EXPECT_EQ(0, std::memcmp(chd.data(), "MComprHD", 8));
}

}  // namespace
