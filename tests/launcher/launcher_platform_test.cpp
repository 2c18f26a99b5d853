// The launcher's platform layer: the first size and the final placement on
// a usable area, the real window's sizes under forced bounds and scales on
// Xvfb (bare Xvfb draws no borders), images and textures (colour key read
// back from the texture, size limits from the header), and the icon.
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/png_write.h"
#include "launcher/launcher_platform.h"
#include "launcher_window_fixture.h"

namespace fs = std::filesystem;
using namespace launcher_window_test;

namespace {

TEST(LauncherPlatformSize, FirstSizeFitsTheUsableArea) {
  struct Case {
    int want_w, want_h, area_w, area_h, w, h;
  } cases[] = {
      {1100, 880, 1064, 504, 820, 440},   // scale 0.5, width floor, no height floor
      {1100, 880, 614, 504, 550, 440},    // no floor applies
      {1100, 880, 4000, 3000, 1100, 880}, // fits
      {1100, 880, 0, 0, 1100, 880},       // area unknown
      {1100, 880, 64, 900, 1100, 880},    // a side of 64 or less is no area
      {1100, 880, 1280, 1024, 1100, 880}, // 1216 x 960 available: fits
      {1100, 880, 1000, 800, 920, 736},   // 0.836: floors 820 and 600 below the results
      {1100, 880, 900, 700, 820, 636},    // 0.723: 795 raised to the width floor
      {1100, 880, 884, 664, 820, 600},    // s = 0.682 -> 750 x 600: both floors at the edge
      {0, 880, 100, 100, 0, 880},         // no wanted width: unchanged
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.area_w << "x" << c.area_h);
    int w = -1, h = -1;
    launcher_platform_first_size(c.want_w, c.want_h, c.area_w, c.area_h, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

TEST(LauncherPlatformSize, FinalPlacementCapsCentresAndMaximises) {
  struct Case {
    int tw, th, ax, ay, aw, ah, top, left, bottom, right;
    float ratio;
    LauncherPlacement want;
  } cases[] = {
      {1100, 880, 0, 0, 1064, 504, 0, 0, 0, 0, 1.f, {1032, 472, 16, 16, 1}},
      {1100, 880, 0, 0, 4000, 3000, 0, 0, 0, 0, 1.f, {1100, 880, 1450, 1060, 0}},
      {1100, 880, 0, 0, 1280, 1024, 20, 2, 2, 2, 1.f, {1100, 880, 90, 81, 0}},
      // The margin grows with the ratio: 2 x 32.
      {2200, 1760, 10, 20, 2240, 1800, 0, 0, 0, 0, 2.f, {2176, 1736, 42, 52, 1}},
      // Nothing available: the target size, no negative half.
      {1100, 880, 0, 0, 30, 30, 0, 0, 0, 0, 1.f, {1100, 880, 0, 0, 0}},
      // No ratio counts as 1.
      {500, 400, 0, 0, 1000, 1000, 0, 0, 0, 0, 0.f, {500, 400, 250, 300, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.aw << "x" << c.ah << " r=" << c.ratio);
    const LauncherPlacement p =
        launcher_platform_place(c.tw, c.th, c.ax, c.ay, c.aw, c.ah, c.top, c.left, c.bottom, c.right, c.ratio);
    EXPECT_EQ(p.w, c.want.w);
    EXPECT_EQ(p.h, c.want.h);
    EXPECT_EQ(p.x, c.want.x);
    EXPECT_EQ(p.y, c.want.y);
    EXPECT_EQ(p.maximize, c.want.maximize);
  }
}

class LauncherPlatformWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sdl_on_xvfb(&error)) << error;
    setenv("RIR_SCRIPT", "quit", 1);
    setenv("RIR_TEST_HIDDEN", "1", 1);
    unsetenv("RIR_FORCE_SCALE");
    unsetenv("RIR_FORCE_USABLE_BOUNDS");
  }
  void TearDown() override { launcher_platform_close(&p_); }

  LauncherEnv env_;
  LauncherPlatform p_{};
};

TEST_F(LauncherPlatformWindow, ForcedBoundsGiveExactSizes) {
  struct Case {
    const char *bounds;
    int w, h;
  } cases[] = {// fits and is centred; the first size 820 x 440 (550 x 440) is then capped to the area
               // less the margin, and maximised
               {"4000x3000", 1100, 880},
               {"1064x504", 1032, 472},
               {"614x504", 582, 472}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bounds);
    setenv("RIR_FORCE_USABLE_BOUNDS", c.bounds, 1);
    ASSERT_EQ(launcher_platform_open(&p_, "Sizes", 1100, 880), 1);
    ASSERT_NE(p_.window, nullptr);
    ASSERT_NE(p_.gl_context, nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(p_.window) & SDL_WINDOW_HIDDEN);
    EXPECT_EQ(p_.logical_width, c.w);
    EXPECT_EQ(p_.logical_height, c.h);
    EXPECT_EQ(p_.pixel_width, c.w);
    EXPECT_EQ(p_.pixel_height, c.h);
    EXPECT_FLOAT_EQ(p_.point_ratio, 1.f);
    launcher_platform_close(&p_);
    EXPECT_EQ(p_.window, nullptr);
    EXPECT_EQ(p_.gl_context, nullptr);
  }
}

TEST_F(LauncherPlatformWindow, ForcedScaleHalvesTheLogicalSizeOnlyInsideItsRange) {
  setenv("RIR_FORCE_USABLE_BOUNDS", "4000x3000", 1);
  struct Case {
    const char *scale;
    int logical_w, logical_h, pixel_w, pixel_h;
    float ratio, display;
  } cases[] = {
      {"2", 1100, 880, 2200, 1760, 2.f, 2.f},
      {"1", 1100, 880, 1100, 880, 1.f, 1.f},
      {"5", 1100, 880, 1100, 880, 1.f, 1.f},
      {"abc", 1100, 880, 1100, 880, 1.f, 1.f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.scale);
    setenv("RIR_FORCE_SCALE", c.scale, 1);
    ASSERT_EQ(launcher_platform_open(&p_, nullptr, 1100, 880), 1);
    EXPECT_STREQ(SDL_GetWindowTitle(p_.window), "Launcher");
    EXPECT_EQ(p_.logical_width, c.logical_w);
    EXPECT_EQ(p_.logical_height, c.logical_h);
    EXPECT_EQ(p_.pixel_width, c.pixel_w);
    EXPECT_EQ(p_.pixel_height, c.pixel_h);
    EXPECT_FLOAT_EQ(p_.point_ratio, c.ratio);
    EXPECT_FLOAT_EQ(p_.display_scale, c.display);
    launcher_platform_close(&p_);
  }
}

// A PNG of solid grey written with a compressed IDAT, so that a large
// picture stays a small file.
bool write_grey_png(const fs::path &path, int width, int height) {
  std::vector<uint8_t> raw(static_cast<size_t>(width + 1) * height, 0x80);
  for (int y = 0; y < height; ++y) raw[static_cast<size_t>(y) * (width + 1)] = 0;  // filter: none
  uLongf packed_size = compressBound(raw.size());
  std::vector<uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), raw.size(), 9) != Z_OK) return false;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  bool ok = std::fwrite(kSignature, 1, 8, f) == 8;
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth; colour type 0 (grey)
  ok = png_chunk(f, "IHDR", ihdr, sizeof ihdr) && ok;
  ok = png_chunk(f, "IDAT", packed.data(), static_cast<uint32_t>(packed_size)) && ok;
  ok = png_chunk(f, "IEND", nullptr, 0) && ok;
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> texture_pixels(const LauncherTexture &t) {
  auto bind = reinterpret_cast<PFNGLBINDTEXTUREPROC>(SDL_GL_GetProcAddress("glBindTexture"));
  auto get = reinterpret_cast<PFNGLGETTEXIMAGEPROC>(SDL_GL_GetProcAddress("glGetTexImage"));
  auto store = reinterpret_cast<PFNGLPIXELSTOREIPROC>(SDL_GL_GetProcAddress("glPixelStorei"));
  std::vector<uint8_t> out(static_cast<size_t>(t.width) * t.height * 4, 0xcd);
  if (!bind || !get || !store) return {};
  bind(GL_TEXTURE_2D, t.id);
  store(GL_PACK_ALIGNMENT, 1);
  get(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  bind(GL_TEXTURE_2D, 0);
  return out;
}

TEST_F(LauncherPlatformWindow, ColourKeyTableReadBackFromTheTexture) {
  ScratchDir dir;
  ASSERT_EQ(launcher_platform_open(&p_, "Tex", 400, 300), 1);
  // Top-left is the key (100, 100, 100).
  const uint8_t rgb[4 * 3] = {100, 100, 100, 105, 95, 100, 111, 100, 100, 100, 110, 90};
  const fs::path png = dir.path() / "key.png";
  ASSERT_TRUE(png_write_rgb24(png.string(), rgb, 4, 1, 12));
  struct Case {
    int tolerance;
    uint8_t alpha[4];
  } cases[] = {
      {10, {0, 0, 255, 0}},     // (111,100,100) is 11 away; (100,110,90) 10 away
      {0, {0, 255, 255, 255}},  // exact matches only, the key pixel among them
      {-3, {0, 255, 255, 255}}, // below zero counts as 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tolerance);
    LauncherTexture t = launcher_texture_load_colorkey(png.c_str(), c.tolerance);
    ASSERT_NE(t.id, 0u);
    EXPECT_EQ(t.width, 4);
    EXPECT_EQ(t.height, 1);
    const std::vector<uint8_t> px = texture_pixels(t);
    ASSERT_EQ(px.size(), 16u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(px[i * 4 + 3], c.alpha[i]) << "pixel " << i;
      EXPECT_EQ(px[i * 4 + 0], rgb[i * 3 + 0]) << "the colour stays";
    }
    launcher_texture_free(&t);
    EXPECT_EQ(t.id, 0u);
  }
  LauncherTexture plain = launcher_texture_load(png.c_str());
  ASSERT_NE(plain.id, 0u);
  const std::vector<uint8_t> px = texture_pixels(plain);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i * 4 + 3], 255);
  launcher_texture_free(&plain);
}

TEST_F(LauncherPlatformWindow, LargeImageLoadsAsPixelsButNotAsTexture) {
  ScratchDir dir;
  ASSERT_EQ(launcher_platform_open(&p_, "Big", 400, 300), 1);
  const fs::path big = dir.path() / "big.png";
  ASSERT_TRUE(write_grey_png(big, 5000, 4000));
  int w = 0, h = 0;
  uint8_t *pixels = launcher_image_load_rgba(big.c_str(), &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 5000);
  EXPECT_EQ(h, 4000);
  EXPECT_EQ(pixels[0], 0x80);
  EXPECT_EQ(pixels[3], 0xff);
  EXPECT_EQ(pixels[(static_cast<size_t>(4000) * 5000 - 1) * 4 + 2], 0x80);
  launcher_image_free(pixels);
  EXPECT_EQ(launcher_texture_load(big.c_str()).id, 0u);
  EXPECT_EQ(launcher_texture_load_colorkey(big.c_str(), 5).id, 0u);
  // A picture within the limits but wider than the context's largest
  // texture fails too.
  GLint max_size = 0;
  reinterpret_cast<PFNGLGETINTEGERVPROC>(SDL_GL_GetProcAddress("glGetIntegerv"))(GL_MAX_TEXTURE_SIZE, &max_size);
  ASSERT_GT(max_size, 0);
  if (max_size < 16384) {
    const fs::path wide = dir.path() / "wide.png";
    ASSERT_TRUE(write_grey_png(wide, max_size + 1, 1));
    EXPECT_EQ(launcher_texture_load(wide.c_str()).id, 0u);
  }
  const fs::path small = dir.path() / "small.png";
  ASSERT_TRUE(write_grey_png(small, 3, 2));
  LauncherTexture t = launcher_texture_load(small.c_str());
  EXPECT_NE(t.id, 0u);
  launcher_texture_free(&t);
}

TEST(LauncherImages, UndecodableAndMissingGiveNull) {
  ScratchDir dir;
  const fs::path junk = dir.path() / "junk.png";
  std::FILE *f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\x89PNG\r\n\x1a\nnot really", f);
  std::fclose(f);
  int w = 7, h = 7;
  for (const char *path : {static_cast<const char *>(nullptr), "", junk.c_str(), "/nonexistent/x.png"}) {
    SCOPED_TRACE(path ? path : "(null)");
    EXPECT_EQ(launcher_image_load_rgba(path, &w, &h), nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(launcher_texture_load(path).id, 0u);
  }
  // A texture from nothing, or of no size, is empty; no context is needed.
  const uint8_t one[4] = {1, 2, 3, 4};
  EXPECT_EQ(launcher_texture_from_rgba(nullptr, 1, 1).id, 0u);
  EXPECT_EQ(launcher_texture_from_rgba(one, 0, 1).id, 0u);
  EXPECT_EQ(launcher_texture_from_rgba(one, 1, -1).id, 0u);
  // A header claiming more than 16384 a side is refused before decoding.
  std::vector<uint8_t> huge = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                               0, 0, 0x40, 0x01, 0, 0, 0, 1, 8, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(launcher_image_decode_memory(huge.data(), huge.size(), SIZE_MAX, &w, &h), 0);
}

TEST(LauncherImages, JpegHuffmanTablesAreCheckedBeforeDecoding) {
  // A DHT segment: class/id, sixteen counts, then the codes.
  auto dht = [](int codes_total, int declared_length) {
    std::vector<uint8_t> seg = {0xFF, 0xC4, static_cast<uint8_t>(declared_length >> 8),
                                static_cast<uint8_t>(declared_length), 0x00};
    for (int i = 0; i < 16; ++i) {
      const int c = std::min(codes_total, 17);
      seg.push_back(static_cast<uint8_t>(c));
      codes_total -= c;
    }
    return seg;
  };
  auto jpeg = [&](const std::vector<std::vector<uint8_t>> &parts, int codes_in_body) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    out.resize(out.size() + static_cast<size_t>(codes_in_body), 0x11);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
  };
  const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD3, 0x78};
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    int sound;
  } cases[] = {
      {"256 codes", jpeg({dht(256, 2 + 17 + 256)}, 256), 1},
      {"272 codes", jpeg({dht(272, 2 + 17 + 272)}, 272), 0},
      {"codes past the segment", jpeg({dht(200, 2 + 17 + 100)}, 200), 0},
      {"length below 2", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x01, 0xFF, 0xD9}, 0},
      {"after a scan", [&] {
         std::vector<uint8_t> v = jpeg({sos, dht(300, 2 + 17 + 300)}, 300);
         return v;
       }(), 0},
      {"scan data with stuffing and restarts", jpeg({sos}, 0), 1},
      {"not a JPEG", {0x89, 'P', 'N', 'G'}, 1},
      {"truncated", {0xFF, 0xD8, 0xFF, 0xC4}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(launcher_jpeg_tables_sound(c.bytes.data(), c.bytes.size()), c.sound);
  }
  // Every loader refuses the bad table.
  const std::vector<uint8_t> &bad = cases[1].bytes;
  int w = 7, h = 7;
  EXPECT_EQ(launcher_image_decode_memory(bad.data(), bad.size(), SIZE_MAX, &w, &h), 0);
  ScratchDir dir;
  const fs::path path = dir.path() / "bad.jpg";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bad.data(), 1, bad.size(), f);
  std::fclose(f);
  EXPECT_EQ(launcher_image_load_rgba(path.c_str(), &w, &h), nullptr);
  EXPECT_EQ(launcher_image_info(path.c_str(), &w, &h), 0);
}

}  // namespace
