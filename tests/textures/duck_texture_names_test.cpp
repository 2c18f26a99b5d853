// Replacement names of DuckStation-layout packs: the grammar both ways, the
// validity rules and the two VRAM hashes.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "textures/duck_texture_pack.h"

namespace {

const std::string kH1 = "0123456789ABCDEF";
const std::string kH2 = "FEDCBA9876543210";

struct NameRow {
  std::string name;
  bool ok;
  std::string canonical;  // empty: the name without its extension
};

}  // namespace

TEST(DuckTextureNames, ParseAndFormatTable) {
  const std::string p4 = "texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-256x256-P0-15";
  const std::string page_c16 = "texpage-C16-" + kH1 + "-256x256-0-0-256x256";
  const std::vector<NameRow> rows = {
      {p4 + ".png", true, p4},
      {p4 + ".PNG", true, p4},
      {p4 + ".jpeg", true, p4},
      {p4 + ".webp", true, p4},
      {p4, true, p4},                                   // bare names come from aliases
      {p4 + ".anything.png", true, p4},                 // the extension is the last one, the stem ends at the first dot
      {p4 + ".bmp", false, ""},
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-256x256-P0-16.png", false, ""},  // P4 tops at 15
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-256x256-P5-4.png", false, ""},   // min above max
      {page_c16 + ".png", true, page_c16},
      {"texpage-C16-" + kH1 + "-" + kH2 + "-256x256-0-0-256x256-P0-0.png", false, ""},  // ten words for C16
      {"texupload-P8-" + kH1 + "-128x256-0-0-256x256.png", false, ""},                 // seven words for P8
      {"texupload-STP8-" + kH1 + "-" + kH2 + "-128x256-0-0-256x256-P0-255.png", true, ""},
      {"texupload-ST-" + kH1 + "-" + kH2 + "-128x256-0-0-256x256-P0-255.png", false, ""},
      {"texpage-P8-" + kH1 + "-" + kH2 + "-64x256-0-0-128x256-P0-255.png", false, ""},  // page P8 is 128 wide
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-2-0-252x256-P0-15.png", false, ""},  // offset_x not /4
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-4-0-256x256-P0-15.png", false, ""},  // past 64 words * 4
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64X256-0-0-256x256-P0-15.png", false, ""},  // upper-case X
      {"texupload-P4-" + kH1.substr(1) + "-" + kH2 + "-64x256-0-0-256x256-P0-15.png", false, ""},  // 15 digits
      {"dir/" + p4 + ".png", false, ""},
      {"dir\\" + p4 + ".png", false, ""},
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-256x256-P0-15-.png", false, ""},  // an empty 11th word
      {"texupload-P4-0123456789abcdef-" + kH2 + "-064x0256-00-0-256x256-P00-015.png", true, p4},
      {"texupload-P4-" + kH1 + "-" + kH2 + "-0x256-0-0-256x256-P0-15.png", false, ""},
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-+0-0-256x256-P0-15.png", false, ""},
      {"texupload-P4-" + kH1 + "-" + kH2 + "-64x256-65536-0-256x256-P0-15.png", false, ""},
      {"vram-write-" + kH1 + "-64x256.png", false, ""},
      {"", false, ""},
  };
  for (const NameRow& row : rows) {
    SCOPED_TRACE(row.name);
    DuckTextureKey key;
    std::memset(&key, 0x5A, sizeof key);
    const DuckTextureKey untouched = key;
    ASSERT_EQ(duck_texture_parse_name(row.name.c_str(), &key), row.ok ? 1 : 0);
    if (!row.ok) {
      EXPECT_EQ(std::memcmp(&key, &untouched, sizeof key), 0);
      continue;
    }
    char buffer[192];
    ASSERT_EQ(duck_texture_format_name(&key, buffer, sizeof buffer), 1);
    std::string expected = row.canonical.empty() ? row.name.substr(0, row.name.find('.')) : row.canonical;
    EXPECT_EQ(buffer, expected);
  }
}

TEST(DuckTextureNames, ParsedFields) {
  DuckTextureKey key{};
  const std::string name = "texupload-P4-0123456789abcdef-" + kH2 + "-64x256-0-0-256x256-P0-15.png";
  ASSERT_EQ(duck_texture_parse_name(name.c_str(), &key), 1);
  EXPECT_EQ(key.kind, 0);
  EXPECT_EQ(key.palette_format, 0);
  EXPECT_EQ(key.texture_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(key.palette_hash, 0xFEDCBA9876543210ull);
  EXPECT_EQ(key.source_width, 64);
  EXPECT_EQ(key.width, 256);
  EXPECT_EQ(key.height, 256);
  EXPECT_EQ(key.palette_min, 0);
  EXPECT_EQ(key.palette_max, 15);
  const std::string st = "texupload-STP8-" + kH1 + "-" + kH2 + "-128x256-2-3-250x200-P7-9";
  ASSERT_EQ(duck_texture_parse_name(st.c_str(), &key), 1);
  EXPECT_EQ(key.st_flag, 1);
  EXPECT_EQ(key.palette_format, 1);
  EXPECT_EQ(key.offset_x, 2);
  EXPECT_EQ(key.offset_y, 3);
  EXPECT_EQ(key.palette_min, 7);
  EXPECT_EQ(key.palette_max, 9);
  const std::string c16 = "texpage-STC16-" + kH1 + "-256x256-16-32-64x64";
  ASSERT_EQ(duck_texture_parse_name(c16.c_str(), &key), 1);
  EXPECT_EQ(key.kind, 1);
  EXPECT_EQ(key.palette_format, 2);
  EXPECT_EQ(key.st_flag, 1);
  EXPECT_EQ(key.palette_hash, 0u);
}

TEST(DuckTextureNames, LengthAndBufferBounds) {
  const std::string stem = "texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-256x256-P0-15";
  // Pad the stem through the ignored middle part to exactly 192 and 193 characters.
  std::string at_limit = stem + "." + std::string(192 - stem.size() - 5, 'a') + ".png";
  ASSERT_EQ(at_limit.size(), 192u);
  DuckTextureKey key{};
  EXPECT_EQ(duck_texture_parse_name(at_limit.c_str(), &key), 1);
  const std::string over = stem + "." + std::string(192 - stem.size() - 4, 'a') + ".png";
  ASSERT_EQ(over.size(), 193u);
  EXPECT_EQ(duck_texture_parse_name(over.c_str(), &key), 0);

  ASSERT_EQ(duck_texture_parse_name(stem.c_str(), &key), 1);
  std::vector<char> exact(stem.size() + 1, 'z');
  EXPECT_EQ(duck_texture_format_name(&key, exact.data(), exact.size()), 1);
  EXPECT_EQ(std::string(exact.data()), stem);
  std::vector<char> short_by_one(stem.size(), 'z');
  EXPECT_EQ(duck_texture_format_name(&key, short_by_one.data(), short_by_one.size()), 0);
  EXPECT_EQ(std::string(short_by_one.data()), stem.substr(0, stem.size() - 1));  // truncated text
  EXPECT_EQ(duck_texture_format_name(&key, exact.data(), 0), 0);
  EXPECT_EQ(duck_texture_format_name(nullptr, exact.data(), exact.size()), 0);
  EXPECT_EQ(duck_texture_format_name(&key, nullptr, 10), 0);
  DuckTextureKey invalid = key;
  invalid.palette_max = 16;
  EXPECT_EQ(duck_texture_format_name(&invalid, exact.data(), exact.size()), 0);
  EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
  EXPECT_EQ(duck_texture_parse_name(stem.c_str(), nullptr), 0);
}

TEST(DuckTextureNames, HashesEqualOneShotOverConcatenatedRows) {
  const std::vector<uint16_t> vram = ducktest::patterned_vram(7);
  struct Rect {
    uint32_t x, y, w, h;
  } rects[] = {{0, 0, 1024, 512}, {1000, 3, 24, 40}, {5, 500, 1019, 12}, {17, 9, 1, 1}, {300, 100, 256, 256}};
  for (const Rect& r : rects) {
    std::vector<uint8_t> bytes;
    for (uint32_t row = r.y; row < r.y + r.h; ++row)
      for (uint32_t col = r.x; col < r.x + r.w; ++col) {
        const uint16_t word = vram[row * 1024 + col];
        bytes.push_back(static_cast<uint8_t>(word));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
      }
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), r.x, r.y, r.w, r.h),
              XXH3_64bits(bytes.data(), bytes.size()))
        << r.x << "," << r.y;
  }
  // Coordinates are taken modulo 65536.
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 65536 + 1000, 3, 24, 40),
            duck_texture_hash_rect(vram.data(), vram.size(), 1000, 3, 24, 40));
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 25, 1), 0u);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 500, 1, 13), 0u);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
  EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 1, 1), 0u);
  EXPECT_EQ(duck_texture_hash_rect(nullptr, vram.size(), 0, 0, 1, 1), 0u);

  std::vector<uint8_t> all(vram.size() * 2);
  for (size_t i = 0; i < vram.size(); ++i) {
    all[2 * i] = static_cast<uint8_t>(vram[i]);
    all[2 * i + 1] = static_cast<uint8_t>(vram[i] >> 8);
  }
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), vram.size()), XXH3_64bits(all.data(), all.size()));
  EXPECT_EQ(duck_texture_hash_words_le(vram.data(), 3000), XXH3_64bits(all.data(), 6000));
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), XXH3_64bits(nullptr, 0));
  EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
  std::vector<uint16_t> too_many(524289, 1);
  EXPECT_EQ(duck_texture_hash_words_le(too_many.data(), too_many.size()), 0u);
}

// Every name that parses formats to a name that parses to the same key.
TEST(DuckTextureNames, FixedSeedRoundTrip) {
  std::mt19937 rng(0x64D0C);
  const char* kinds[] = {"texupload", "texpage", "texup", ""};
  const char* formats[] = {"P4", "P8", "C16", "STP4", "STP8", "STC16", "ST", "p4"};
  const auto hex = [&rng](bool lower_case) {
    char text[17];
    std::snprintf(text, sizeof text, lower_case ? "%016llx" : "%016llX",
                  static_cast<unsigned long long>((uint64_t(rng()) << 32) | rng()));
    return std::string(text);
  };
  const auto small = [&rng](uint32_t limit) { return std::to_string(rng() % limit); };
  int parsed = 0;
  for (int i = 0; i < 60000; ++i) {
    const std::string format = formats[rng() % 8];
    const bool c16 = format.find("C16") != std::string::npos;
    const uint32_t side_limit = (rng() % 4 == 0) ? 70000 : 300;
    std::string name = std::string(kinds[rng() % 4]) + "-" + format + "-" + hex(rng() % 2);
    if (!c16 || rng() % 8 == 0) name += "-" + hex(rng() % 2);
    const std::string src_w = rng() % 3 == 0 ? std::to_string(64 << (rng() % 3)) : small(1100);
    name += "-" + src_w + "x" + (rng() % 2 ? "256" : small(520));
    name += "-" + small(rng() % 2 ? 8 : side_limit) + "-" + small(rng() % 2 ? 8 : side_limit);
    name += "-" + small(side_limit) + "x" + small(side_limit);
    if (!c16 || rng() % 8 == 0) name += "-P" + small(20) + "-" + small(300);
    if (rng() % 2) name += ".png";
    DuckTextureKey key{};
    if (!duck_texture_parse_name(name.c_str(), &key)) continue;
    ++parsed;
    char buffer[192];
    ASSERT_EQ(duck_texture_format_name(&key, buffer, sizeof buffer), 1) << name;
    DuckTextureKey again{};
    ASSERT_EQ(duck_texture_parse_name(buffer, &again), 1) << buffer;
    ASSERT_EQ(std::memcmp(&key, &again, sizeof key), 0) << name;
  }
  EXPECT_GT(parsed, 100);  // the generator reaches the valid part of the grammar
}
