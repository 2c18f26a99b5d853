// Accent composition on synthetic 4-bit font atlases.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "ui_ingame/native_text.h"

namespace {

using namespace KelvantorV4;

NativeFontAtlas make_atlas(uint32_t w = 256, uint32_t h = 256, uint32_t cw = 16, uint32_t ch = 16) {
  NativeFontAtlas a;
  a.width = w, a.height = h, a.cell_width = cw, a.cell_height = ch;
  a.pixels.assign(size_t(w) * h / 2, 0);
  return a;
}

std::pair<uint32_t, uint32_t> origin(const NativeFontAtlas& a, uint32_t glyph) {
  const uint32_t columns = a.width / a.cell_width;
  return {glyph % columns * a.cell_width, glyph / columns * a.cell_height};
}

void put(NativeFontAtlas& a, uint32_t glyph, uint32_t x, uint32_t y, uint8_t v) {
  const auto [x0, y0] = origin(a, glyph);
  const size_t n = size_t(y0 + y) * a.width + x0 + x;
  uint8_t& b = a.pixels[n / 2];
  b = (n & 1) ? uint8_t((b & 0x0F) | (v << 4)) : uint8_t((b & 0xF0) | v);
}

uint8_t get(const NativeFontAtlas& a, uint32_t glyph, uint32_t x, uint32_t y) {
  const auto [x0, y0] = origin(a, glyph);
  const size_t n = size_t(y0 + y) * a.width + x0 + x;
  return (n & 1) ? a.pixels[n / 2] >> 4 : a.pixels[n / 2] & 0x0F;
}

// An "e"-like glyph in value 5: rows top..bottom, columns 4..11.
void draw_letter(NativeFontAtlas& a, uint32_t glyph, uint32_t top, uint32_t bottom, uint8_t v = 5) {
  for (uint32_t y = top; y <= bottom; ++y) {
    for (uint32_t x = 4; x <= 11; ++x) {
      if (y == top || y == bottom || x == 4 || x == 11) put(a, glyph, x, y, v);
    }
  }
}

// Calls compose and, when it fails, checks the atlas is byte for byte what it
// was.
bool compose(NativeFontAtlas& a, uint16_t src, uint16_t dst, int32_t mark, std::string& error, unsigned skip = 0) {
  const NativeFontAtlas copy = a;
  const bool ok = native_font_compose(a, src, dst, static_cast<NativeGlyphMark>(mark), error, skip);
  if (!ok) {
    EXPECT_EQ(a.pixels, copy.pixels) << error;
  }
  return ok;
}

TEST(NativeFont, AtlasAndCellChecks) {
  const std::string bad_atlas = "Invalid native font atlas", outside = "Glyph cell outside native atlas";
  const struct {
    uint32_t w, h, cw, ch;
    size_t bytes;
    uint16_t src, dst;
    unsigned skip;
    std::string error;
  } cases[] = {
      {256, 256, 16, 16, 32768, 0, 1, 0, ""},
      {256, 256, 16, 16, 32767, 0, 1, 0, bad_atlas},
      {256, 256, 16, 16, 32769, 0, 1, 0, bad_atlas},
      {255, 256, 15, 16, 32640, 0, 1, 0, bad_atlas},  // odd width
      {320, 320, 80, 80, 51200, 0, 1, 0, bad_atlas},  // cells over 64 pixels
      {256, 256, 24, 16, 32768, 0, 1, 0, bad_atlas},  // not a multiple of the cell
      {256, 250, 16, 16, 32000, 0, 1, 0, bad_atlas},
      {0, 256, 16, 16, 0, 0, 1, 0, bad_atlas},
      {256, 256, 0, 16, 32768, 0, 1, 0, bad_atlas},
      {256, 256, 16, 0, 32768, 0, 1, 0, bad_atlas},
      {256, 256, 64, 64, 32768, 0, 1, 0, ""},
      {256, 256, 16, 16, 32768, 0, 0, 0, outside},
      {256, 256, 16, 16, 32768, 0, 256, 0, outside},
      {256, 256, 16, 16, 32768, 256, 1, 0, outside},
      {256, 256, 16, 16, 32768, 0, 255, 16, outside},
      {256, 256, 16, 16, 32768, 0, 255, 15, "Source font glyph is blank"},
  };
  for (const auto& c : cases) {
    NativeFontAtlas a;
    a.width = c.w, a.height = c.h, a.cell_width = c.cw, a.cell_height = c.ch;
    a.pixels.assign(c.bytes, 0);
    if (c.w && c.h && c.bytes == size_t(c.w) * c.h / 2 && c.cw && c.ch && c.w % c.cw == 0) draw_letter(a, 0, 5, 12);
    std::string error = "stale";
    EXPECT_EQ(compose(a, c.src, c.dst, 0, error, c.skip), c.error.empty()) << c.w << "x" << c.h << " " << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(NativeFont, AccentsAtTheirPositions) {
  // Letter rows 5..12 in 16 x 16 cells: no move, marks on rows 2 and 3.
  const int32_t cx = 8;
  const struct {
    int32_t mark;
    std::set<std::pair<int32_t, int32_t>> pixels;  // (x, row offset 0 or 1)
  } cases[] = {
      {0, {{cx, 0}, {cx + 1, 0}, {cx - 1, 1}, {cx, 1}}},
      {4, {{cx - 2, 0}, {cx - 1, 0}, {cx - 1, 1}, {cx, 1}}},
      {5, {{cx, 0}, {cx + 1, 0}, {cx - 1, 1}, {cx + 2, 1}}},
      {1, {{cx - 1, 0}, {cx, 0}, {cx + 3, 0}, {cx - 2, 1}, {cx + 1, 1}, {cx + 2, 1}}},
      {2, {{cx - 2, 0}, {cx - 1, 0}, {cx + 2, 0}, {cx + 3, 0}}},
      {9, {{cx - 2, 0}, {cx - 1, 0}, {cx + 2, 0}, {cx + 3, 0}}},
      {-1, {{cx - 2, 0}, {cx - 1, 0}, {cx + 2, 0}, {cx + 3, 0}}},
  };
  for (const auto& c : cases) {
    NativeFontAtlas a = make_atlas();
    draw_letter(a, 3, 5, 12);
    const NativeFontAtlas before = a;
    std::string error;
    ASSERT_TRUE(compose(a, 3, 17, c.mark, error)) << error;
    for (uint32_t y = 0; y < 16; ++y) {
      for (uint32_t x = 0; x < 16; ++x) {
        const bool marked = (y == 2 || y == 3) && c.pixels.count({int32_t(x), int32_t(y) - 2});
        EXPECT_EQ(get(a, 17, x, y), marked ? 5 : get(before, 3, x, y)) << "mark " << c.mark << " at " << x << "," << y;
      }
    }
    // Nothing outside the destination cell changed.
    for (uint32_t g = 0; g < 256; ++g) {
      if (g == 17) continue;
      for (uint32_t y = 0; y < 16; y += 5) EXPECT_EQ(get(a, g, 7, y), get(before, g, 7, y));
    }
    EXPECT_EQ(get(a, 3, 4, 5), 5);  // the source stays
  }
}

TEST(NativeFont, MovesDownForHeadroomAndRefusesWithout) {
  NativeFontAtlas a = make_atlas();
  draw_letter(a, 0, 1, 10);  // top ink row 1: moved down by 2
  std::string error;
  ASSERT_TRUE(compose(a, 0, 1, 0, error)) << error;
  EXPECT_EQ(get(a, 1, 4, 3), 5);
  EXPECT_EQ(get(a, 1, 4, 12), 5);
  EXPECT_EQ(get(a, 1, 5, 1), 0);
  EXPECT_EQ(get(a, 1, 8, 0), 5);  // acute on rows 0 and 1
  EXPECT_EQ(get(a, 1, 7, 1), 5);

  draw_letter(a, 2, 0, 15);  // from the top row to the bottom one
  EXPECT_FALSE(compose(a, 2, 20, 0, error));
  EXPECT_EQ(error, "No native-font headroom for accent");
  draw_letter(a, 4, 1, 13);  // moved by 2, the bottom reaches row 15: fits
  EXPECT_TRUE(compose(a, 4, 21, 2, error)) << error;
  draw_letter(a, 5, 1, 14);  // one row lower does not
  EXPECT_FALSE(compose(a, 5, 22, 2, error));
  EXPECT_EQ(error, "No native-font headroom for accent");
}

TEST(NativeFont, Cedilla) {
  NativeFontAtlas a = make_atlas();
  draw_letter(a, 0, 4, 12);  // bottom ink row = 16 - 4
  std::string error;
  ASSERT_TRUE(compose(a, 0, 1, 6, error)) << error;
  for (auto [x, y] : {std::pair{8u, 13u}, {9u, 14u}, {8u, 15u}, {7u, 15u}}) EXPECT_EQ(get(a, 1, x, y), 5) << x << "," << y;
  EXPECT_EQ(get(a, 1, 9, 15), 0);
  draw_letter(a, 2, 4, 13);
  EXPECT_FALSE(compose(a, 2, 3, 6, error));
  EXPECT_EQ(error, "No native-font room for cedilla");
}

TEST(NativeFont, TurnedInkAndSkippedRows) {
  NativeFontAtlas a = make_atlas();
  put(a, 0, 0, 0, 9);
  put(a, 0, 1, 0, 9);
  put(a, 0, 0, 1, 9);
  std::string error;
  ASSERT_TRUE(compose(a, 0, 40, 3, error)) << error;
  int set = 0;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) set += get(a, 40, x, y) != 0;
  }
  EXPECT_EQ(set, 3);
  EXPECT_EQ(get(a, 40, 15, 15), 9);
  EXPECT_EQ(get(a, 40, 14, 15), 9);
  EXPECT_EQ(get(a, 40, 15, 14), 9);

  // 20 pixels of 3 and 20 of 7: the lower value is the ink.
  NativeFontAtlas b = make_atlas();
  for (uint32_t i = 0; i < 20; ++i) put(b, 0, 2 + i % 10, 6 + i / 10, 3);
  for (uint32_t i = 0; i < 20; ++i) put(b, 0, 2 + i % 10, 9 + i / 10, 7);
  ASSERT_TRUE(compose(b, 0, 1, 0, error)) << error;
  EXPECT_EQ(get(b, 1, 8, 3), 3);
  // With one more 7 the ink is 7.
  put(b, 0, 12, 10, 7);
  ASSERT_TRUE(compose(b, 0, 2, 0, error)) << error;
  EXPECT_EQ(get(b, 2, 8, 3), 7);

  // Skipped rows are cleared before anything else.
  NativeFontAtlas c = make_atlas();
  put(c, 0, 3, 0, 1);  // a stray dot from the glyph above
  draw_letter(c, 0, 6, 12);
  ASSERT_TRUE(compose(c, 0, 1, 0, error, 2)) << error;
  EXPECT_EQ(get(c, 1, 3, 0), 0);
  EXPECT_EQ(get(c, 1, 8, 3), 5);  // the accent sits over the letter at row 6
  EXPECT_FALSE(compose(c, 0, 2, 0, error, 13));
  EXPECT_EQ(error, "Source font glyph is blank");

  // A destination cell holding one stray pixel is refused.
  put(c, 3, 15, 15, 2);
  EXPECT_FALSE(compose(c, 0, 3, 0, error));
  EXPECT_EQ(error, "Destination glyph cell is occupied");
}

TEST(NativeFont, SmallCells) {
  NativeFontAtlas a = make_atlas(64, 64, 8, 8);
  put(a, 0, 2, 3, 4);
  std::string error;
  EXPECT_FALSE(compose(a, 0, 1, 0, error));
  EXPECT_EQ(error, "Native cell too small for an accent");
  EXPECT_FALSE(compose(a, 0, 1, 6, error));
  EXPECT_EQ(error, "No native-font room for cedilla");
  EXPECT_TRUE(compose(a, 0, 1, 3, error)) << error;
  EXPECT_EQ(get(a, 1, 5, 4), 4);
}

}  // namespace
