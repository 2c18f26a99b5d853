// Scale choice: request, GPU limit, memory budget and the high-resolution
// window switch, without a GPU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_gl/gl_scale.h"

namespace {

constexpr uint64_t kMiB = 1024ull * 1024ull;

TEST(GlScale, ChoiceTable) {
  struct Case {
    int request;
    int max_dim;
    uint64_t budget;
    const char* hires;
    int full;
    int bits;
    bool window;
    int window_scale;
    const char* message_part;  // "" = no message
  };
  const Case cases[] = {
      // Request 40 at M = 16384, default budget: d = 16 with every reason; the
      // window would run at 32.
      {40, 16384, 2048 * kMiB, nullptr, 16, 7, true, 32, "stops at 16x here (GPU max texture 16384, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 32x (high-resolution window)\n"},
      {40, 16384, 2048 * kMiB, "0", 16, 7, false, 32, "clamped to 16x (texture limit memory budget ceiling ;"},
      {4, 16384, 64 * kMiB, nullptr, 4, 0, false, 4, ""},
      {5, 16384, 64 * kMiB, nullptr, 4, 2, true, 5, "displayed area at 5x (high-resolution window)"},
      {5, 16384, 64 * kMiB, "0", 4, 2, false, 5, "clamped to 4x (memory budget ;"},
      {8, 4096, 0, "0", 4, 1, false, 8, "clamped to 4x (texture limit ;"},
      {1, 16384, 2048 * kMiB, "1", 1, 0, false, 0, ""},
      {6, 0, 0, nullptr, 6, 0, false, 6, ""},
      {6, 0, 0, "1", 6, 0, true, 6, "displayed area at 6x (high-resolution window)"},
      {0, 16384, 2048 * kMiB, nullptr, 1, 0, false, 0, ""},
      {3, 16384, 2048 * kMiB, nullptr, 3, 0, false, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " " << c.max_dim << " " << (c.budget >> 20) << " "
                                    << (c.hires ? c.hires : "-"));
    const GlScaleChoice got = gl_scale_choose(c.request, c.max_dim, c.budget, c.hires);
    EXPECT_EQ(got.full_scale, c.full);
    EXPECT_EQ(got.clamp_bits, c.bits);
    EXPECT_EQ(got.window_wanted, c.window);
    EXPECT_EQ(got.window_scale, c.window_scale);
    if (*c.message_part)
      EXPECT_NE(got.message.find(c.message_part), std::string::npos) << got.message;
    else
      EXPECT_EQ(got.message, "");
  }
}

TEST(GlScale, BudgetText) {
  struct Case {
    const char* text;
    uint64_t mib;
  };
  const Case cases[] = {{nullptr, 2048}, {"", 2048},         {"0", 0},          {"64", 64},
                        {"6x4", 2048},   {"-5", 2048},       {"16777216", 16777216}, {"167772170", 2048},
                        {" 64", 2048},   {"99999999999999999999", 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(gl_scale_budget(c.text), c.mib * kMiB);
  }
}

TEST(GlScale, MaxDimension) {
  EXPECT_EQ(gl_scale_max_dim(16384, 8192, 16384, 16384, nullptr), 8192);
  EXPECT_EQ(gl_scale_max_dim(0, 8192, 0, 0, nullptr), 8192);
  EXPECT_EQ(gl_scale_max_dim(0, 0, 4096, 2048, nullptr), 2048);
  EXPECT_EQ(gl_scale_max_dim(0, 0, 0, 0, nullptr), 0);
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, "4096"), 4096);
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, "16384"), 16384);  // not below: ignored
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, "99999"), 16384);
  EXPECT_EQ(gl_scale_max_dim(16384, 16384, 16384, 16384, "abc"), 16384);
  EXPECT_EQ(gl_scale_max_dim(0, 0, 0, 0, "2048"), 2048);
}

TEST(GlScale, HighestScale) {
  EXPECT_EQ(gl_scale_max(16384, 2048 * kMiB), 32);  // 16 full, the window reaches 32
  EXPECT_EQ(gl_scale_max(8192, 2048 * kMiB), 16);
  EXPECT_EQ(gl_scale_max(4096, 0), 8);
  EXPECT_EQ(gl_scale_max(0, 0), 32);
  EXPECT_EQ(gl_scale_max(0, 5000 * kMiB), 32);
  EXPECT_EQ(gl_scale_max(0, 64 * kMiB), 4);
  EXPECT_EQ(gl_scale_max(0, 8 * kMiB), 1);
}

}  // namespace

// Tile placement of the high-resolution window: alignment, merging,
// separate tiles, the four-tile and budget limits, and 64-bit costs.
TEST(GlScale, TilePlacement) {
  constexpr uint64_t kCol = 4096;  // bytes per column at scale 1
  struct Case {
    const char* what;
    std::vector<GlTileRange> tiles;
    int x0, x1, scale, max_dim;
    uint64_t budget;
    int result, existing;
    GlTileRange tile;
    unsigned replace;
  } cases[] = {
      {"aligned to 64", {}, 100, 420, 2, 0, 0, 2, -1, {64, 448}, 0},
      {"the gap between two tiles joins them", {{0, 320}, {512, 832}}, 320, 512, 2, 0, 0, 2, -1, {0, 832}, 3},
      {"covered by a tile", {{0, 832}}, 100, 200, 2, 0, 0, 1, 0, {}, 0},
      {"covered by the second tile", {{0, 64}, {128, 448}}, 130, 448, 2, 0, 0, 1, 1, {}, 0},
      {"clamped to VRAM", {}, 1000, 1100, 1, 0, 0, 2, -1, {960, 1024}, 0},
      {"empty range", {}, 400, 400, 1, 0, 0, 0, -1, {}, 0},
      {"only the overlapping tile merges", {{0, 128}, {512, 640}}, 100, 200, 1, 0, 400 * kCol, 2, -1, {0, 256}, 1},
      {"a separate tile beside", {{0, 128}}, 512, 600, 1, 0, 300 * kCol, 2, -1, {512, 640}, 0},
      {"a fifth range fails",
       {{0, 64}, {128, 192}, {256, 320}, {384, 448}}, 512, 576, 32, 0, 256 * kCol * 1024, 0, -1, {}, 0},
      {"a fifth range merges when the budget holds it",
       {{0, 64}, {128, 192}, {256, 320}, {384, 448}}, 512, 576, 1, 0, 0, 2, -1, {0, 576}, 15},
      {"scale 32: two columns of 64 fit 512 MiB", {}, 0, 128, 32, 0, 128 * kCol * 1024, 2, -1, {0, 128}, 0},
      {"scale 32: three do not", {}, 0, 129, 32, 0, 128 * kCol * 1024, 0, -1, {}, 0},
      {"scale 32 needs a limit of 16384", {}, 0, 64, 32, 16383, 0, 0, -1, {}, 0},
      {"scale 32 at the limit", {}, 0, 64, 32, 16384, 0, 2, -1, {0, 64}, 0},
      {"a tile wider than the limit", {}, 0, 576, 32, 16384, 0, 0, -1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int existing = -1;
    GlTileRange tile{-7, -7};
    unsigned replace = 99;
    const int r = gl_tile_place(c.tiles.data(), int(c.tiles.size()), c.x0, c.x1, c.scale, c.max_dim, c.budget,
                                &existing, &tile, &replace);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(existing, c.existing);
    if (r == 2) {
      EXPECT_EQ(tile.x0, c.tile.x0);
      EXPECT_EQ(tile.x1, c.tile.x1);
      EXPECT_EQ(replace, c.replace);
    }
  }
  EXPECT_EQ(gl_tile_cost(0, 64, 32), 256ull << 20);
  EXPECT_EQ(gl_tile_cost(0, 1024, 32), 4ull << 30) << "64-bit";
  EXPECT_EQ(gl_tile_cost(64, 64, 2), 0u);
}
