// Emoji sequences in UTF-8 text and country flags from a generated sheet.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/png_write.h"
#include "launcher/launcher_emoji.h"
#include "launcher_fixture.h"

namespace {

using launcher_test::Scratch;

std::string u8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

std::string seq(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t c : cps) s += u8(c);
  return s;
}

// (start, length) of the first sequence at or after `from`, or (-1, 0).
std::pair<long, long> emoji_scan(const std::string &text, size_t from = 0) {
  size_t st = 0, len = 0;
  if (!tarvic_emoji_scan(text.data(), text.size(), from, &st, &len)) return {-1, 0};
  return {static_cast<long>(st), static_cast<long>(len)};
}

TEST(EmojiScan, ElementTable) {
  const std::string tags = seq({0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067});
  const struct {
    const char *name;
    std::string text;
    long start, length;
  } cases[] = {
      {"keycap with selector", "a" + seq({'1', 0xFE0F, 0x20E3}) + "b", 1, 7},
      {"keycap without selector", seq({'#', 0x20E3}), 0, 4},
      {"lone digit", "1 2 3 # *", -1, 0},
      {"digit and selector only", seq({'1', 0xFE0F}), -1, 0},
      {"heart alone", seq({0x2764}), -1, 0},
      {"heart with selector", "x" + seq({0x2764, 0xFE0F}), 1, 6},
      {"copyright with selector", seq({0xA9, 0xFE0F}), 0, 5},
      {"waving hand with tone", seq({0x1F44B, 0x1F3FD}), 0, 8},
      {"tone modifier alone", seq({0x1F3FD, 0x1F3FB}), 0, 4},
      {"watch", seq({0x231A}), 0, 3},
      {"star with selector", seq({0x2B50, 0xFE0F}), 0, 6},
      {"family", seq({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 0, 18},
      {"trailing joiner", seq({0x1F468, 0x200D}) + "x", 0, 4},
      {"joiner then text", seq({0x1F468, 0x200D, 'x'}), 0, 4},
      {"flag", "hi " + seq({0x1F1E9, 0x1F1EA}), 3, 8},
      {"single regional indicator", seq({0x1F1E9}) + "x", 0, 4},
      {"black flag with tags", seq({0x1F3F4}) + tags + seq({0xE007F}) + "!", 0, 4 + 5 * 4 + 4},
      {"black flag unterminated tags", seq({0x1F3F4}) + tags + "!", 0, 4},
      {"text-default with tone", seq({0x261D, 0xFE0F, 0x1F3FB}), 0, 10},
      {"plain text", "hello, world", -1, 0},
      {"both lists count as presentation", seq({0x23F3}), 0, 3},
  };
  for (const auto &c : cases) {
    const auto got = emoji_scan(c.text);
    EXPECT_EQ(got.first, c.start) << c.name;
    EXPECT_EQ(got.second, c.length) << c.name;
  }
}

TEST(EmojiScan, StartOffsetAndLengthBound) {
  const std::string two = seq({0x1F600}) + "ab" + seq({0x1F601});
  EXPECT_EQ(emoji_scan(two, 0), std::make_pair(0L, 4L));
  EXPECT_EQ(emoji_scan(two, 1), std::make_pair(6L, 4L));  // mid-sequence bytes decode as U+FFFD
  // The length bounds the scan: a sequence cut by it is not decoded past it.
  size_t st = 0, len = 0;
  EXPECT_EQ(tarvic_emoji_scan(two.data(), 2, 0, &st, &len), 0);
  const std::string heart = seq({0x2764, 0xFE0F});
  EXPECT_EQ(tarvic_emoji_scan(heart.data(), 3, 0, &st, &len), 0);  // selector outside the length
  EXPECT_EQ(tarvic_emoji_scan(nullptr, 4, 0, &st, &len), 0);
  EXPECT_EQ(tarvic_emoji_scan(two.data(), two.size(), 0, nullptr, &len), 0);
  EXPECT_EQ(tarvic_emoji_scan(two.data(), two.size(), 50, &st, &len), 0);
}

TEST(EmojiScan, InvalidUtf8IsReplacementAndNeverReadPastLength) {
  // Stray continuation bytes, a lead without followers, an overlong form:
  // each is skipped, and an emoji after them is still found.
  const std::string junk = std::string("\x80\xBF\xC3", 3) + std::string("\xE2\x82", 2) + "\xF0" + seq({0x1F600});
  const auto got = emoji_scan(junk);
  EXPECT_EQ(got.first, static_cast<long>(junk.size() - 4));
  EXPECT_EQ(got.second, 4);
  // A four-byte lead at the very end is one byte (heap copy so a read past
  // the end would be caught by the sanitizers).
  std::vector<char> tail{'a', '\xF0', '\x9F'};
  size_t st = 0, len = 0;
  EXPECT_EQ(tarvic_emoji_scan(tail.data(), tail.size(), 0, &st, &len), 0);
}

TEST(EmojiBackend, NoColourBackend) {
  EXPECT_STREQ(tarvic_emoji_backend_name(), "none");
  EXPECT_STREQ(tarvic_emoji_freetype_name(), "none");
  EXPECT_EQ(tarvic_emoji_backend_available(), 0);
  TarvicEmojiImage img{};
  const std::string smile = seq({0x1F600});
  EXPECT_EQ(tarvic_emoji_render_win32(smile.data(), smile.size(), 16, &img), 0);
  EXPECT_EQ(tarvic_emoji_render_freetype(smile.data(), smile.size(), 16, &img), 0);
}

// A sheet of 26 x 26 tiles of tw x th; tile (row, col) is filled when
// `present` says so, with a colour that names its position.
std::string write_sheet(const Scratch &s, const char *name, int w, int h, bool (*present)(int, int)) {
  const int tw = w / 26, th = h / 26;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r = th ? y / th : 0, c = tw ? x / tw : 0;
      if (r >= 26 || c >= 26 || !present(r, c)) continue;
      uint8_t *p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = static_cast<uint8_t>(r * 9);
      p[1] = static_cast<uint8_t>(c * 9);
      p[2] = 200;
      p[3] = 255;
    }
  const std::string path = (s.dir / name).string();
  std::FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_TRUE(f && png_write_channels(f, px.data(), w, h, 4));
  if (f) std::fclose(f);
  return path;
}

bool only_de_and_us(int r, int c) { return (r == 3 && c == 4) || (r == 20 && c == 18); }
bool every_tile(int, int) { return true; }

TEST(EmojiFlags, SheetTilesAndRendering) {
  Scratch s;
  tarvic_emoji_flags_unload();
  EXPECT_EQ(tarvic_emoji_flags_available(), 0);
  ASSERT_EQ(tarvic_emoji_flags_load(write_sheet(s, "flags.png", 520, 390, only_de_and_us).c_str()), 1);
  EXPECT_EQ(tarvic_emoji_flags_available(), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('D', 'E'), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('d', 'e'), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('E', 'D'), 0);
  EXPECT_EQ(tarvic_emoji_flags_has('U', 'S'), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('1', 'S'), 0);

  const std::string de = seq({0x1F1E9, 0x1F1EA});
  char a = 0, b = 0;
  ASSERT_EQ(tarvic_emoji_flags_code(de.data(), de.size(), &a, &b), 1);
  EXPECT_EQ(a, 'D');
  EXPECT_EQ(b, 'E');
  EXPECT_EQ(tarvic_emoji_flags_code(de.data(), 7, &a, &b), 0);
  const std::string not_flag = seq({0x1F1E9, 0x1F600});
  EXPECT_EQ(tarvic_emoji_flags_code(not_flag.data(), not_flag.size(), &a, &b), 0);

  TarvicEmojiImage img{};
  ASSERT_EQ(tarvic_emoji_render(de.data(), de.size(), 30, &img), 1);
  EXPECT_EQ(img.width, 40);  // tile 20 x 15 drawn 30 high
  EXPECT_EQ(img.height, 30);
  ASSERT_NE(img.pixels, nullptr);
  // Every pixel is the tile's colour: row D (3 x 9), column E (4 x 9), opaque.
  for (int i = 0; i < img.width * img.height; ++i) {
    ASSERT_EQ(img.pixels[i * 4 + 0], 27);
    ASSERT_EQ(img.pixels[i * 4 + 1], 36);
    ASSERT_EQ(img.pixels[i * 4 + 3], 255);
  }
  tarvic_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(img.width, 0);

  // Absent tile, bad height, non-flag text: nothing, and the image is emptied.
  const std::string fr = seq({0x1F1EB, 0x1F1F7});
  EXPECT_EQ(tarvic_emoji_render(fr.data(), fr.size(), 30, &img), 0);
  EXPECT_EQ(tarvic_emoji_flags_render('D', 'E', 0, &img), 0);
  EXPECT_EQ(tarvic_emoji_flags_render('[', 'E', 10, &img), 0);
  const std::string smile = seq({0x1F600});
  EXPECT_EQ(tarvic_emoji_render(smile.data(), smile.size(), 30, &img), 0);
  EXPECT_EQ(img.pixels, nullptr);
  // Downscaling a tile averages its box; a small height still gives a
  // positive width.
  ASSERT_EQ(tarvic_emoji_flags_render('u', 's', 3, &img), 1);
  EXPECT_EQ(img.width, 4);
  EXPECT_EQ(img.pixels[3], 255);
  tarvic_emoji_free(&img);
}

TEST(EmojiFlags, RefusedSheetsKeepTheEarlierOne) {
  Scratch s;
  ASSERT_EQ(tarvic_emoji_flags_load(write_sheet(s, "good.png", 520, 390, only_de_and_us).c_str()), 1);
  EXPECT_EQ(tarvic_emoji_flags_load(write_sheet(s, "bad.png", 500, 390, every_tile).c_str()), 0);
  EXPECT_EQ(tarvic_emoji_flags_load(write_sheet(s, "tiny.png", 13, 26, every_tile).c_str()), 0);
  // Not a PNG (a TGA header would decode otherwise) and a missing file.
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 26;
  tga[14] = 26;
  tga[16] = 32;
  tga += std::string(26 * 26 * 4, '\xff');
  EXPECT_EQ(tarvic_emoji_flags_load(s.file("sheet.tga", tga).c_str()), 0);
  EXPECT_EQ(tarvic_emoji_flags_load((s.dir / "missing.png").c_str()), 0);
  EXPECT_EQ(tarvic_emoji_flags_load(nullptr), 0);
  // Still the first sheet: DE present, FR absent.
  EXPECT_EQ(tarvic_emoji_flags_has('D', 'E'), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('F', 'R'), 0);
  ASSERT_EQ(tarvic_emoji_flags_load(write_sheet(s, "all.png", 26, 26, every_tile).c_str()), 1);
  EXPECT_EQ(tarvic_emoji_flags_has('F', 'R'), 1);
  tarvic_emoji_flags_unload();
}

}  // namespace
