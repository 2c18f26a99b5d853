// Composition of DuckStation-layout replacement parts over a draw's own
// texels, fed decoded parts by the test: the base layer's palette and alpha
// rules, partial and complete compositions, alpha classes, the cache's limits
// and a small picture whose hash was fixed after checking it by eye.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/png_write.h"
#include "textures/gpu_hd_compose.h"

namespace gpu_hd_compose_test {

using namespace hdcompose;

struct Image {
  std::vector<uint8_t> rgba;
  uint32_t w, h;
  DuckTexturePixels px() const { return DuckTexturePixels{rgba.data(), w, h, w * 4, nullptr}; }
};

Image solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Image im{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < im.rgba.size(); i += 4) im.rgba[i] = r, im.rgba[i + 1] = g, im.rgba[i + 2] = b, im.rgba[i + 3] = a;
  return im;
}

DuckTextureMatch part(uint64_t entry, int u, int v, int w, int h, bool st = false) {
  DuckTextureMatch m{};
  m.entry = entry;
  m.origin_u = u;
  m.origin_v = v;
  m.image_w = uint16_t(w);
  m.image_h = uint16_t(h);
  m.u = u;
  m.v = v;
  m.w = uint16_t(w);
  m.h = uint16_t(h);
  m.key.st_flag = st ? 1 : 0;
  return m;
}

class Compose : public ::testing::Test {
 protected:
  Compose() : vram_(1024 * 512, 0) {}
  HdTextureDrawQuery query(uint8_t depth, int u0, int v0, int u1, int v1, uint16_t page_x = 0, uint16_t page_y = 0) {
    HdTextureDrawQuery q{};
    q.page_x = page_x;
    q.page_y = page_y;
    q.depth = depth;
    q.u_min = uint8_t(u0);
    q.v_min = uint8_t(v0);
    q.u_max = uint8_t(u1);
    q.v_max = uint8_t(v1);
    q.clut_x = 0;
    q.clut_y = 480;
    q.vram = vram_.data();
    q.vram_words = vram_.size();
    return q;
  }
  std::shared_ptr<Composition> run(const HdTextureDrawQuery& q, const std::vector<DuckTextureMatch>& parts,
                                   const std::vector<const Image*>& images, int linear = 0) {
    std::vector<DuckTexturePixels> px(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) px[i] = images[i] ? images[i]->px() : DuckTexturePixels{};
    const std::vector<uint16_t> palette = draw_palette(q);
    const std::vector<uint64_t> keys = composition_signature(q, parts.data(), parts.size(), palette, linear);
    return compose(cache_, q, parts.data(), px.data(), parts.size(), keys, palette, linear);
  }
  static const uint8_t* at(const Composition& c, uint32_t x, uint32_t y) { return &c.rgba[(size_t(y) * c.width + x) * 4]; }
  std::vector<uint16_t> vram_;
  CompositionCache cache_;
};

TEST_F(Compose, BaseLayerReadsPaletteAndAlphaRules) {
  // Palette at (0, 480): entry 0 transparent black, 1 opaque red 1/31,
  // 2 semi-transparent white, 3 bit-15 black.
  vram_[480 * 1024 + 0] = 0x0000;
  vram_[480 * 1024 + 1] = 0x0001;
  vram_[480 * 1024 + 2] = 0xFFFF;
  vram_[480 * 1024 + 3] = 0x8000;
  vram_[0] = 0x3210;  // texels 0..3 use entries 0, 1, 2, 3
  const HdTextureDrawQuery q = query(0, 0, 0, 3, 0);
  const auto c = run(q, {}, {});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->width, 4u);
  ASSERT_EQ(c->height, 1u);
  const uint8_t want[4][4] = {{0, 0, 0, 0}, {8, 0, 0, 255}, {255, 255, 255, 128}, {0, 0, 0, 128}};
  for (int x = 0; x < 4; ++x)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(at(*c, x, 0)[k], want[x][k]) << "texel " << x << " channel " << k;
  EXPECT_EQ(c->key, (uint64_t(1) << 63) | 1);
  EXPECT_EQ(cache_.builds, 1u);
  EXPECT_EQ(cache_.pixels, 4u);
  // 15-bit: the word itself; 8-bit: two texels per word.
  vram_[1024 * 1 + 0] = 0x7C00;  // blue
  const auto direct = run(query(2, 0, 1, 0, 1), {}, {});
  ASSERT_TRUE(direct);
  EXPECT_EQ(at(*direct, 0, 0)[2], 255);
  EXPECT_EQ(at(*direct, 0, 0)[0], 0);
}

TEST_F(Compose, PartialThenCompleteComposition) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) vram_[size_t(y) * 1024 + x] = 0x03E0;  // green texels
  const HdTextureDrawQuery q = query(2, 0, 0, 15, 7);
  const std::vector<DuckTextureMatch> parts = {part(1, 0, 0, 8, 8), part(2, 8, 0, 8, 8)};
  const Image red = solid(16, 16, 255, 0, 0), blue = solid(16, 16, 0, 0, 255);
  const auto partial = run(q, parts, {&red, nullptr});
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->width, 32u);
  EXPECT_EQ(partial->height, 16u);
  EXPECT_EQ(partial->mask, 1u);
  EXPECT_EQ(at(*partial, 3, 3)[0], 255);   // the decoded part
  EXPECT_EQ(at(*partial, 20, 3)[1], 255);  // the VRAM texels under the other
  EXPECT_EQ(at(*partial, 20, 3)[0], 0);
  // The same ready subset is a cache hit.
  EXPECT_EQ(run(q, parts, {&red, nullptr}), partial);
  EXPECT_EQ(cache_.hits, 1u);
  // Both decoded: the all-parts mask misses the partial one, a new image.
  const auto full = run(q, parts, {&red, &blue});
  ASSERT_TRUE(full);
  EXPECT_NE(full, partial);
  EXPECT_EQ(full->mask, 3u);
  EXPECT_EQ(at(*full, 20, 3)[2], 255);
  EXPECT_EQ(cache_.builds, 2u);
  EXPECT_NE(full->key, partial->key);
}

TEST_F(Compose, AlphaClasses) {
  for (int x = 0; x < 4; ++x) vram_[x] = 0x7FFF;  // opaque white texels
  const HdTextureDrawQuery q = query(2, 0, 0, 3, 0);
  Image img = solid(4, 1, 10, 20, 30, 255);
  img.rgba[4 * 1 + 3] = 0;    // pixel 1 transparent
  img.rgba[4 * 2 + 3] = 200;  // pixel 2 partly transparent
  img.rgba[4 * 3 + 0] = img.rgba[4 * 3 + 1] = img.rgba[4 * 3 + 2] = 0;  // pixel 3 opaque black
  struct Case {
    bool st;
    uint8_t alpha[4];
  };
  const Case cases[] = {{false, {255, 0, 255, 255}}, {true, {255, 128, 128, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.st ? "semi-transparency marker" : "plain part");
    const auto out = run(q, {part(1, 0, 0, 4, 1, c.st)}, {&img});
    ASSERT_TRUE(out);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(at(*out, x, 0)[3], c.alpha[x]) << x;
      if (c.alpha[x] == 0) EXPECT_EQ(at(*out, x, 0)[0], 0) << "a transparent pixel hides the texel " << x;
    }
  }
}

TEST_F(Compose, LinearFilterBlendsOnlyItsOwnClass) {
  // Part A (u 0) at 4x sets the output scale; part B (u 1) at 2x is sampled
  // between its pixels: output pixel 5 reads B at 0.75 (weights 3/4, 1/4).
  const HdTextureDrawQuery q = query(2, 0, 0, 1, 0);
  const Image a = solid(4, 1, 10, 10, 10);
  Image b = solid(2, 1, 200, 200, 200);
  b.rgba[4] = b.rgba[5] = b.rgba[6] = 100;
  const std::vector<DuckTextureMatch> parts = {part(1, 0, 0, 1, 1), part(2, 1, 0, 1, 1)};
  const auto nearest = run(q, parts, {&a, &b}, 0);
  const auto linear = run(q, parts, {&a, &b}, 1);
  ASSERT_TRUE(nearest && linear);
  ASSERT_EQ(linear->width, 8u);
  EXPECT_EQ(at(*nearest, 5, 0)[0], 200);
  EXPECT_EQ(at(*linear, 5, 0)[0], 175);
  EXPECT_EQ(at(*linear, 4, 0)[0], 200);  // both neighbours clamp to pixel 0
  // A transparent neighbour does not darken the blend.
  b.rgba[4] = b.rgba[5] = b.rgba[6] = b.rgba[7] = 0;
  cache_.clear();
  const auto holed = run(q, parts, {&a, &b}, 1);
  ASSERT_TRUE(holed);
  EXPECT_EQ(at(*holed, 5, 0)[0], 200);
  EXPECT_EQ(at(*holed, 5, 0)[3], 255);
  EXPECT_EQ(at(*holed, 6, 0)[3], 0);
}

TEST_F(Compose, CacheLimitsAndRefusals) {
  const Image px = solid(1, 1, 1, 2, 3);
  // 257 different compositions: the least recently used one goes.
  std::shared_ptr<Composition> first;
  for (int i = 0; i < 257; ++i) {
    const auto c = run(query(2, 0, 0, 0, 0, uint16_t(i % 64 * 16), uint16_t(i / 64)), {part(1, 0, 0, 1, 1)}, {&px});
    ASSERT_TRUE(c);
    if (i == 0) first = c;
    if (i == 1) EXPECT_EQ(run(query(2, 0, 0, 0, 0, 0, 0), {part(1, 0, 0, 1, 1)}, {&px}), first);  // refresh
  }
  EXPECT_EQ(cache_.items.size(), 256u);
  EXPECT_EQ(cache_.bytes, 256u * 4);
  bool second_kept = false, first_kept = false;
  for (const auto& c : cache_.items) {
    first_kept |= c == first;
    second_kept |= c->keys[0] == (uint64_t(16) | uint64_t(2) << 32);
  }
  EXPECT_TRUE(first_kept);
  EXPECT_FALSE(second_kept);

  // Over 8192 pixels a side, and over 64 MiB, nothing is built.
  const Image wide = solid(8193, 1, 9, 9, 9);
  EXPECT_FALSE(run(query(2, 0, 0, 0, 0, 0, 100), {part(1, 0, 0, 1, 1)}, {&wide}));
  const Image big = solid(272, 272, 9, 9, 9);  // 17x a 16 x 16 part: 4352 x 4352 over 256 x 256 texels
  EXPECT_FALSE(run(query(2, 0, 0, 255, 255, 0, 0), {part(1, 0, 0, 16, 16)}, {&big}));
  // A box that leaves VRAM.
  EXPECT_FALSE(run(query(2, 0, 0, 200, 0, 960, 0), {part(1, 0, 0, 1, 1)}, {&px}));
  EXPECT_FALSE(run(query(2, 0, 0, 0, 255, 0, 300), {part(1, 0, 0, 1, 1)}, {&px}));
}

// FNV-1a of the pixels.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A 4-bit 16 x 16 texel draw with a checker palette, one part of 8 x 8
// texels at (4, 4) replaced at 4x by a gradient with a transparent hole:
// checked by eye once (KELVANTOR_WRITE_GOLDEN=<file> writes the PNG).
TEST_F(Compose, SmallPictureGolden) {
  for (int i = 0; i < 16; ++i) vram_[480 * 1024 + i] = uint16_t(i * 2) | uint16_t(31 - i * 2) << 10;
  for (int v = 0; v < 16; ++v)
    for (int w = 0; w < 4; ++w) {
      uint16_t word = 0;
      for (int k = 0; k < 4; ++k) word |= uint16_t(((w * 4 + k + v) & 15) << (4 * k));
      vram_[size_t(v) * 1024 + 64 + w] = word;
    }
  const HdTextureDrawQuery q = query(0, 0, 0, 15, 15, 64, 0);
  Image grad = solid(32, 32, 0, 0, 0);
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      uint8_t* p = &grad.rgba[(y * 32 + x) * 4];
      p[0] = uint8_t(x * 8);
      p[1] = uint8_t(y * 8);
      p[2] = 128;
      p[3] = (x >= 12 && x < 20 && y >= 12 && y < 20) ? 0 : 255;
    }
  const auto c = run(q, {part(1, 4, 4, 8, 8)}, {&grad});
  ASSERT_TRUE(c);
  ASSERT_EQ(c->width, 64u);
  ASSERT_EQ(c->height, 64u);
  if (const char* out = std::getenv("KELVANTOR_WRITE_GOLDEN")) {
    if (std::FILE* f = std::fopen(out, "wb")) {
      png_write_channels(f, c->rgba.data(), int(c->width), int(c->height), 4);
      std::fclose(f);
    }
  }
  EXPECT_EQ(fnv(c->rgba), 0x24a747604234d283ull) << std::hex << fnv(c->rgba);
}

}  // namespace gpu_hd_compose_test
