// Desktop icons: squaring, the four-size icon file, the square PNG checked
// with stb_image and an independent zlib/CRC pass, and save icons from
// memory-card images.
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/launcher_icon.h"
#include "launcher/launcher_platform.h"
#include "launcher/memcard_format.h"
#include "card_fixture.h"
#include "launcher_fixture.h"
#include "launcher_test_util.h"

namespace {

using launcher_test::add_save;
using launcher_test::blank_card;
using launcher_test::Scratch;
using launcher_test::slurp;

uint32_t le16(const std::string &s, size_t o) {
  return static_cast<uint8_t>(s[o]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[o + 1])) << 8);
}
uint32_t le32(const std::string &s, size_t o) { return le16(s, o) | (le16(s, o + 2) << 16); }
uint32_t be32(const std::string &s, size_t o) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[o])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[o + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[o + 2])) << 8) | static_cast<uint8_t>(s[o + 3]);
}

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = a;
  }
  return px;
}

const uint8_t *at(const std::vector<uint8_t> &px, int edge, int x, int y) {
  return px.data() + (static_cast<size_t>(y) * edge + x) * 4;
}

TEST(IconSquare, WidePictureIsCentredAndTheRestTransparent) {
  const auto src = solid(300, 100, 10, 20, 30, 255);
  for (int nearest : {0, 1}) {
    std::vector<uint8_t> out(48 * 48 * 4, 0xAB);
    launcher_icon_square(src.data(), 300, 100, 48, nearest, out.data());
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        const uint8_t *p = at(out, 48, x, y);
        const bool inside = y >= 16 && y < 32;
        ASSERT_EQ(p[3], inside ? 255 : 0) << nearest << " " << x << "," << y;
        if (inside) ASSERT_EQ(p[0], 10);
        else ASSERT_EQ(p[0], 0);
      }
  }
  // A tall picture is drawn full height and centred across.
  const auto tall = solid(10, 40, 1, 2, 3, 255);
  std::vector<uint8_t> out(16 * 16 * 4);
  launcher_icon_square(tall.data(), 10, 40, 16, 0, out.data());
  EXPECT_EQ(at(out, 16, 6, 8)[3], 255);   // drawn width (16*10+20)/40 = 4, columns 6..9
  EXPECT_EQ(at(out, 16, 9, 8)[3], 255);
  EXPECT_EQ(at(out, 16, 5, 8)[3], 0);
  EXPECT_EQ(at(out, 16, 10, 8)[3], 0);
  // No pixels: all transparent.
  std::vector<uint8_t> none(8 * 8 * 4, 7);
  launcher_icon_square(nullptr, 8, 8, 8, 0, none.data());
  for (uint8_t v : none) ASSERT_EQ(v, 0);
}

TEST(IconSquare, AlphaWeightingKeepsColourOutOfTransparentPixels) {
  // 2 x 1: one opaque red pixel, one transparent green pixel. Shrunk to 1
  // pixel, the colour is pure red at half alpha: the green does not bleed.
  const uint8_t src[8] = {255, 0, 0, 255, 0, 255, 0, 0};
  uint8_t out[4];
  launcher_icon_square(src, 2, 1, 1, 0, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[3], 128);  // 0.5 x 255 + 0.5 rounds up
  // Enlarged (bilinear), the colour between them stays red as well.
  std::vector<uint8_t> big(8 * 8 * 4);
  launcher_icon_square(src, 2, 1, 8, 0, big.data());
  for (int x = 0; x < 8; ++x) {
    const uint8_t *p = at(big, 8, x, 4);
    if (p[3]) EXPECT_EQ(p[1], 0) << x;
  }
  EXPECT_EQ(at(big, 8, 0, 4)[3], 255);
  EXPECT_EQ(at(big, 8, 7, 4)[3], 0);
  // Area averaging of a 4 x 4 checker of two opaque colours gives their mean.
  std::vector<uint8_t> checker(4 * 4 * 4);
  for (int i = 0; i < 16; ++i) {
    checker[i * 4] = ((i + i / 4) & 1) ? 200 : 100;
    checker[i * 4 + 3] = 255;
  }
  std::vector<uint8_t> one(4);
  launcher_icon_square(checker.data(), 4, 4, 1, 0, one.data());
  EXPECT_EQ(one[0], 150);
  EXPECT_EQ(one[3], 255);
  // Nearest picks the centre sample: 4 -> 2 takes columns 1 and 3.
  std::vector<uint8_t> two(2 * 2 * 4);
  launcher_icon_square(checker.data(), 4, 4, 2, 1, two.data());
  EXPECT_EQ(two[0], checker[(1 * 4 + 1) * 4]);
  EXPECT_EQ(two[4], checker[(1 * 4 + 3) * 4]);
}

TEST(IconIco, LayoutSizesOffsetsAndPixelsParseBack) {
  Scratch s;
  // Left half opaque blue-ish, right half transparent.
  std::vector<uint8_t> px(64 * 64 * 4, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) {
      uint8_t *p = px.data() + (static_cast<size_t>(y) * 64 + x) * 4;
      p[0] = 10;
      p[1] = 20;
      p[2] = 200;
      p[3] = 255;
    }
  const std::string path = (s.dir / "game.ico").string();
  ASSERT_EQ(launcher_icon_write_ico(path.c_str(), px.data(), 64, 64, 1), 1);
  const std::string f = slurp(path);
  ASSERT_EQ(f.size(), static_cast<size_t>(LAUNCHER_ICO_FILE_SIZE));
  EXPECT_EQ(le16(f, 0), 0u);
  EXPECT_EQ(le16(f, 2), 1u);
  EXPECT_EQ(le16(f, 4), 4u);
  const uint32_t edges[4] = {16, 32, 48, 256};
  const uint32_t sizes[4] = {1128, 4264, 9640, 270376};
  const uint32_t offsets[4] = {70, 1198, 5462, 15102};
  for (int n = 0; n < 4; ++n) {
    const size_t d = 6 + 16 * n;
    const uint32_t e = edges[n];
    EXPECT_EQ(static_cast<uint8_t>(f[d]), e == 256 ? 0 : e);
    EXPECT_EQ(static_cast<uint8_t>(f[d + 1]), e == 256 ? 0 : e);
    EXPECT_EQ(f[d + 2], 0);
    EXPECT_EQ(f[d + 3], 0);
    EXPECT_EQ(le16(f, d + 4), 1u);
    EXPECT_EQ(le16(f, d + 6), 32u);
    EXPECT_EQ(le32(f, d + 8), sizes[n]);
    ASSERT_EQ(le32(f, d + 12), offsets[n]);
    const size_t h = offsets[n];
    EXPECT_EQ(le32(f, h), 40u);
    EXPECT_EQ(le32(f, h + 4), e);
    EXPECT_EQ(le32(f, h + 8), 2 * e);
    EXPECT_EQ(le16(f, h + 12), 1u);
    EXPECT_EQ(le16(f, h + 14), 32u);
    EXPECT_EQ(le32(f, h + 16), 0u);
    const uint32_t mask_row = (e + 31) / 32 * 4;
    EXPECT_EQ(le32(f, h + 20), 4 * e * e + mask_row * e);
    for (size_t k = 24; k < 40; ++k) EXPECT_EQ(f[h + k], 0) << k;
    // Pixels: BGRA, bottom row first; mask bit 1 where alpha is 0, MSB first.
    const size_t bgra = h + 40, mask = bgra + 4 * e * e;
    for (uint32_t row = 0; row < e; row += e / 4) {
      for (uint32_t x : {0u, e / 2 - 1, e / 2, e - 1}) {
        const size_t p = bgra + (static_cast<size_t>(row) * e + x) * 4;
        const bool opaque = x < e / 2;
        ASSERT_EQ(static_cast<uint8_t>(f[p + 3]), opaque ? 255 : 0) << e << " " << x;
        if (opaque) {
          EXPECT_EQ(static_cast<uint8_t>(f[p + 0]), 200);  // B
          EXPECT_EQ(static_cast<uint8_t>(f[p + 2]), 10);  // R
        }
        const uint8_t bits = static_cast<uint8_t>(f[mask + row * mask_row + x / 8]);
        EXPECT_EQ((bits >> (7 - x % 8)) & 1, opaque ? 0 : 1) << e << " " << x;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  // The file is the same size whatever the picture.
  const auto one = solid(1, 1, 1, 2, 3, 4);
  ASSERT_EQ(launcher_icon_write_ico(path.c_str(), one.data(), 1, 1, 0), 1);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(LAUNCHER_ICO_FILE_SIZE));
}

TEST(IconIco, BottomRowFirst) {
  Scratch s;
  // Top half red, bottom half green; the file's first row is green.
  std::vector<uint8_t> px(16 * 16 * 4, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint8_t *p = px.data() + (static_cast<size_t>(y) * 16 + x) * 4;
      (y < 8 ? p[0] : p[1]) = 255;
      p[3] = 255;
    }
  const std::string path = (s.dir / "g.ico").string();
  ASSERT_EQ(launcher_icon_write_ico(path.c_str(), px.data(), 16, 16, 1), 1);
  const std::string f = slurp(path);
  const size_t first = 70 + 40;
  EXPECT_EQ(static_cast<uint8_t>(f[first + 1]), 255);  // G of the bottom row
  EXPECT_EQ(static_cast<uint8_t>(f[first + 2]), 0);
  const size_t last = first + 15 * 16 * 4;
  EXPECT_EQ(static_cast<uint8_t>(f[last + 2]), 255);  // R (BGRA) of the top row
}

// Independent check of the PNG's zlib stream and CRCs with zlib itself.
void check_png_with_zlib(const std::string &f, int edge) {
  ASSERT_EQ(f.compare(0, 8, std::string("\x89PNG\r\n\x1A\n", 8)), 0);
  size_t pos = 8;
  std::string idat;
  std::vector<std::string> types;
  while (pos + 12 <= f.size()) {
    const uint32_t len = be32(f, pos);
    const std::string type = f.substr(pos + 4, 4);
    types.push_back(type);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(f.data() + pos + 4), len + 4));
    EXPECT_EQ(crc, be32(f, pos + 8 + len)) << type;
    if (type == "IHDR") {
      EXPECT_EQ(be32(f, pos + 8), static_cast<uint32_t>(edge));
      EXPECT_EQ(be32(f, pos + 12), static_cast<uint32_t>(edge));
      EXPECT_EQ(f.substr(pos + 16, 5), std::string("\x08\x06\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += f.substr(pos + 8, len);
    pos += 12 + len;
  }
  EXPECT_EQ(pos, f.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(idat[0]), 0x78);
  EXPECT_EQ(static_cast<uint8_t>(idat[1]), 0x01);
  const size_t raw = static_cast<size_t>(edge) * (edge * 4 + 1);
  std::vector<uint8_t> out(raw + 16);
  uLongf out_len = static_cast<uLongf>(out.size());
  ASSERT_EQ(uncompress(out.data(), &out_len, reinterpret_cast<const Bytef *>(idat.data()), idat.size()), Z_OK);
  EXPECT_EQ(out_len, raw);
}

TEST(IconPng, DecodesAndHasTheStoredBlockLength) {
  Scratch s;
  std::vector<uint8_t> px(40 * 20 * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = static_cast<uint8_t>(i);
    px[i + 1] = 7;
    px[i + 2] = static_cast<uint8_t>(i >> 3);
    px[i + 3] = 255;
  }
  for (int edge : {1, 37, 1024}) {
    const std::string path = (s.dir / ("icon" + std::to_string(edge) + ".png")).string();
    ASSERT_EQ(launcher_icon_write_png(path.c_str(), px.data(), 40, 20, edge, 0), 1) << edge;
    const std::string f = slurp(path);
    const size_t raw = static_cast<size_t>(edge) * (edge * 4 + 1);
    const size_t blocks = (raw + 65534) / 65535;
    EXPECT_EQ(f.size(), raw + 5 * blocks + 63) << edge;
    check_png_with_zlib(f, edge);
    // stb_image reads back the same squared pixels.
    int w = 0, h = 0;
    uint8_t *back = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(w, edge);
    EXPECT_EQ(h, edge);
    std::vector<uint8_t> expect(static_cast<size_t>(edge) * edge * 4);
    launcher_icon_square(px.data(), 40, 20, edge, 0, expect.data());
    EXPECT_EQ(std::memcmp(back, expect.data(), expect.size()), 0) << edge;
    launcher_image_free(back);
  }
  // Edge 1024: 4,195,328 raw bytes in 65 stored blocks.
  EXPECT_EQ(std::filesystem::file_size(s.dir / "icon1024.png"), 4195716u);
}

TEST(IconPng, RefusalsLeaveNoFile) {
  Scratch s;
  const auto px = solid(4, 4, 1, 1, 1, 255);
  const std::string path = (s.dir / "i.png").string();
  EXPECT_EQ(launcher_icon_write_png(path.c_str(), px.data(), 4, 4, 0, 0), 0);
  EXPECT_EQ(launcher_icon_write_png(path.c_str(), px.data(), 4, 4, 1025, 0), 0);
  EXPECT_EQ(launcher_icon_write_png(path.c_str(), nullptr, 4, 4, 16, 0), 0);
  EXPECT_EQ(launcher_icon_write_png(path.c_str(), px.data(), 0, 4, 16, 0), 0);
  EXPECT_EQ(launcher_icon_write_png("", px.data(), 4, 4, 16, 0), 0);
  EXPECT_EQ(launcher_icon_write_ico(path.c_str(), px.data(), 4, -1, 0), 0);
  EXPECT_EQ(launcher_icon_write_ico(nullptr, px.data(), 4, 4, 0), 0);
  const std::string too_long = (s.dir / std::string(1100, 'n')).string();
  EXPECT_EQ(launcher_icon_write_png(too_long.c_str(), px.data(), 4, 4, 16, 0), 0);
  // Into a missing folder: refused, nothing left.
  EXPECT_EQ(launcher_icon_write_ico((s.dir / "missing" / "i.ico").c_str(), px.data(), 4, 4, 0), 0);
  EXPECT_TRUE(std::filesystem::is_empty(s.dir));
}


TEST(IconMemcard, ThirdSaveOfThisGame) {
  Scratch s;
  auto card = blank_card();
  add_save(card, 1, "SCUS-94455", 0x11, 0x7C1F);
  add_save(card, 3, "SLUS-01234", 0x12, 0x001F);  // pure red
  const char *codes[] = {"slus_01234"};
  for (const auto &[prefix, name] : std::vector<std::pair<size_t, std::string>>{{0, "raw.mcr"}, {64, "h64.mcd"},
                                                                               {3904, "h3904.gme"}}) {
    std::string bytes(prefix, 'H');
    bytes.append(reinterpret_cast<const char *>(card.data()), card.size());
    const std::string path = s.file(name, bytes);
    uint8_t icon[1024];
    int block = -1;
    ASSERT_EQ(launcher_icon_from_memcard(path.c_str(), codes, 1, icon, &block), 1) << name;
    EXPECT_EQ(block, 3);
    EXPECT_EQ(icon[0], 255);  // left pixel: (31 << 3) | (31 >> 2)
    EXPECT_EQ(icon[1], 0);
    EXPECT_EQ(icon[3], 255);
    EXPECT_EQ(icon[4 + 3], 0);  // right pixel: colour word 0, transparent black
    EXPECT_EQ(icon[4], 0);
  }
}

TEST(IconMemcard, RefusalTable) {
  Scratch s;
  const char *codes[] = {"SLUS-01234"};
  uint8_t icon[1024];
  int block = -1;
  auto with = [&](std::vector<uint8_t> card, const char *name) { return s.file(name, std::string(card.begin(), card.end())); };
  auto card = blank_card();
  add_save(card, 2, "SLUS-01234", 0x11, 0x1234);
  std::vector<std::pair<std::string, std::string>> cases;
  {
    auto c = card;
    c.push_back(0);
    cases.push_back({"131,073 bytes", with(c, "a")});
  }
  {
    auto c = card;
    c[0] = 'X';
    cases.push_back({"no MC header", with(c, "b")});
  }
  {
    auto c = card;
    c[8192 * 2 + 2] = 0x14;
    cases.push_back({"icon flag 0x14", with(c, "c")});
  }
  {
    auto c = card;
    c[8192 * 2] = 'X';
    cases.push_back({"no SC header", with(c, "d")});
  }
  {
    auto c = card;
    c[128 * 2] = 0x52;
    cases.push_back({"middle block, not a first block", with(c, "e")});
  }
  {
    auto c = card;
    c[128 * 2 + 20] = 0;
    cases.push_back({"NUL inside the file name", with(c, "f")});
  }
  cases.push_back({"other game only", with(blank_card(), "g")});
  for (const auto &[name, path] : cases) {
    EXPECT_EQ(launcher_icon_from_memcard(path.c_str(), codes, 1, icon, &block), 0) << name;
    EXPECT_EQ(block, 0) << name;
  }
  const std::string good = with(card, "good");
  const char *long_code[] = {"SLUS012340000000000"};
  EXPECT_EQ(launcher_icon_from_memcard(good.c_str(), long_code, 1, icon, nullptr), 0);
  EXPECT_EQ(launcher_icon_from_memcard(good.c_str(), nullptr, 0, icon, nullptr), 0);
  EXPECT_EQ(launcher_icon_from_memcard(good.c_str(), codes, 1, icon, nullptr), 1);
}

}  // namespace
