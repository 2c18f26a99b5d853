// Block arithmetic of the MDEC: run-length decoding with dequantisation, the
// integer IDCT (plain, DC-only and vectorised), colour conversion, output
// packing and the start-up self-test of the fast paths.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "devices/mdec_decode.h"

namespace {

struct RleCase {
  const char* name;
  std::vector<uint16_t> data;
  uint8_t table0, table_k;   // table[0] and every other entry
  bool ok;
  uint32_t end_pos;
  int index;                 // row-major coefficient to check (-1: none)
  int16_t value;
  uint32_t started;
};

TEST(MdecRle, DecodesTableOfStreams) {
  const std::vector<RleCase> cases = {
      {"dc v=1 t0=2", {0x0001, 0xFE00}, 2, 1, true, 2, 0, 24, 1},
      {"dc v=-1 t0=2", {0x03FF, 0xFE00}, 2, 1, true, 2, 0, -24, 1},
      {"dc with t0=0 is 32v", {0x0005, 0xFE00}, 0, 1, true, 2, 0, 160, 1},
      {"dc v=0", {0x0000, 0xFE00}, 2, 1, true, 2, 0, 0, 1},
      {"dc clamps high", {0x01FF, 0xFE00}, 255, 1, true, 2, 0, 0x3FFF, 1},
      {"dc clamps low", {0x0200, 0xFE00}, 255, 1, true, 2, 0, -0x4000, 1},
      // q = 2, table 4: f = 8; 2*((3*8) & ~7) - 8 = 40 at zigzag 1
      {"ac positive", {0x0800, 0x0003, 0xFE00}, 2, 4, true, 3, 1, 40, 1},
      {"ac negative", {0x0800, 0x03FD, 0xFE00}, 2, 4, true, 3, 1, -40, 1},
      // q = 1, table 5: 3*5 = 15 -> 8; 2*8 - 8 = 8
      {"ac low bits cut", {0x0400, 0x0003, 0xFE00}, 2, 5, true, 3, 1, 8, 1},
      {"ac with zero factor is 32v", {0x0400, 0x0003, 0xFE00}, 2, 0, true, 3, 1, 96, 1},
      // run 1 -> k = 2, zigzag position 8 (row 1, column 0)
      {"ac run lands on zigzag", {0x0400, 0x0403, 0xFE00}, 2, 5, true, 3, 8, 8, 1},
      // run 63 after the DC: k = 64 ends the block, the halfword is consumed
      {"ac run 63 ends block", {0x0400, 0xFC05, 0xFE00}, 2, 5, true, 2, -1, 0, 1},
      // k = 63 stored; the following end code is left for the next block
      {"ac at 63 ends without end code", {0x0400, 0xF803, 0xFE00}, 2, 5, true, 2, 63, 8, 1},
      {"leading filler skipped", {0xFE00, 0xFE00, 0x0001, 0xFE00}, 2, 1, true, 4, 0, 24, 1},
      {"only filler fails at end", {0xFE00, 0xFE00}, 2, 1, false, 2, -1, 0, 0},
      {"no data fails", {}, 2, 1, false, 0, -1, 0, 0},
      {"data ends without end code", {0x0400, 0x0003}, 2, 5, true, 2, 1, 8, 1},
  };
  for (const RleCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t table[64];
    std::memset(table, c.table_k, sizeof table);
    table[0] = c.table0;
    int16_t coef[64];
    std::memset(coef, 0x55, sizeof coef);
    uint32_t pos = 0, started = 0;
    const bool ok = mdec_decode_rle_block(coef, table, c.data.data(), &pos,
                                          static_cast<uint32_t>(c.data.size()), &started);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(pos, c.end_pos);
    EXPECT_EQ(started, c.started);
    int nonzero = 0;
    for (int i = 0; i < 64; ++i) nonzero += coef[i] != 0;
    if (c.index >= 0) {
      EXPECT_EQ(coef[c.index], c.value);
      EXPECT_LE(nonzero, 2);
    } else {
      // nothing stored beyond a possible DC
      for (int i = 1; i < 64; ++i) EXPECT_EQ(coef[i], 0) << i;
    }
  }
}

TEST(MdecRle, StopsAtEndWithoutReadingPast) {
  // A stream cut inside a run of coefficients: the block still succeeds with
  // what it has, and the position never passes the end.
  const uint16_t data[] = {0x0400, 0x0003, 0x0003, 0x0003};
  uint8_t table[64];
  std::memset(table, 5, sizeof table);
  int16_t coef[64];
  uint32_t pos = 0;
  ASSERT_TRUE(mdec_decode_rle_block(coef, table, data, &pos, 3, nullptr));
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(coef[mdec_zigzag[1]], 8);
  EXPECT_EQ(coef[mdec_zigzag[2]], 8);
  EXPECT_EQ(coef[mdec_zigzag[3]], 0);
}

// Scale tables in stored (transposed, shifted) form.
void fill_scale(int16_t scale[64], int16_t row0_value) {
  std::memset(scale, 0, 64 * sizeof(int16_t));
  for (int x = 0; x < 8; ++x) scale[x * 8] = row0_value;  // A[0][x]
}

TEST(MdecIdct, FlatBlocksAndNineBitWrap) {
  struct Case {
    int16_t a0, dc, sample;
  } cases[] = {
      {2896, 1024, 8},      // the usual table's first row: 1024 / 128
      {2896, -1024, -8},
      {4095, 8000, 125},
      {4095, 16383, -128},  // bits 15-23 give 256: wraps to -256, clamps
      {0, 16383, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dc);
    int16_t scale[64], coef[64] = {}, a[64], b[64], d[64];
    fill_scale(scale, c.a0);
    coef[0] = c.dc;
    mdec_idct_reference(coef, scale, a);
    mdec_idct_vector(coef, scale, b);
    mdec_idct_dc_only(coef, scale, d);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(a[i], c.sample) << i;
      ASSERT_EQ(b[i], c.sample) << i;
      ASSERT_EQ(d[i], c.sample) << i;
    }
  }
}

TEST(MdecIdct, SingleAcCoefficientFollowsTheBasis) {
  // Only C[0][1] set with A[0][y] = 4096 and A[1][x] = +-4096 for x < 4 / x >= 4:
  // t[y][1] = 4096 * C / 32768 = C / 8; sample = A[1][x] * t / 32768.
  int16_t scale[64] = {}, coef[64] = {}, out[64];
  for (int i = 0; i < 8; ++i) scale[i * 8] = 4095;
  for (int x = 0; x < 8; ++x) scale[x * 8 + 1] = x < 4 ? 4095 : -4096;
  coef[1] = 800;  // row 0, column 1
  mdec_idct_reference(coef, scale, out);
  // t = (4095 * 800 + 0x4000) >> 15 = 100; left: (4095 * 100 + 0x4000) >> 15 = 12
  // right: (-4096 * 100 + 0x4000) >> 15 = -12
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[y * 8 + x], x < 4 ? 12 : -12) << y << "," << x;
  int16_t v[64];
  mdec_idct_vector(coef, scale, v);
  EXPECT_EQ(0, std::memcmp(out, v, sizeof out));
}

struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1103515245u + 12345u; }
  int range(int lo, int hi) { return lo + static_cast<int>((next() >> 8) % static_cast<uint32_t>(hi - lo + 1)); }
};

TEST(MdecIdct, VectorPathEqualsPlainOverAMillionBlocks) {
  Lcg rng{12345};
  int16_t scale[64], coef[64], a[64], b[64];
  for (int n = 0; n < 1000000; ++n) {
    if (n % 4096 == 0)
      for (int i = 0; i < 64; ++i) scale[i] = static_cast<int16_t>(rng.range(-4096, 4095));
    // density and amplitude vary from sparse small blocks to full saturating ones
    const int keep = 1 + n % 64;
    const int amp = 1 << (n % 15);
    for (int i = 0; i < 64; ++i)
      coef[i] = (rng.next() >> 26) < static_cast<uint32_t>(keep) ? static_cast<int16_t>(rng.range(-amp, amp - 1)) : 0;
    if (n % 16 == 0) coef[0] = static_cast<int16_t>(rng.range(-0x4000, 0x3FFF));
    mdec_idct_reference(coef, scale, a);
    mdec_idct_vector(coef, scale, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "block " << n;
    mdec_idct(coef, scale, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "dispatch, block " << n;
  }
}

TEST(MdecIdct, DcOnlyEqualsPlainOverEveryDcValue) {
  Lcg rng{777};
  int16_t scale[64], coef[64] = {}, a[64], b[64];
  for (int i = 0; i < 64; ++i) scale[i] = static_cast<int16_t>(rng.range(-4096, 4095));
  for (int dc = -0x4000; dc <= 0x3FFF; ++dc) {
    coef[0] = static_cast<int16_t>(dc);
    mdec_idct_reference(coef, scale, a);
    mdec_idct_dc_only(coef, scale, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << dc;
  }
}

TEST(MdecColour, PixelEdgeCases) {
  struct Case {
    int y, cb, cr, r, g, b;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},
      // the Cb term of green is cut to a multiple of 32: 41, not 42
      {0, -127, 3, 4, 41, -128},
      {0, 0, 100, 127, -71, 0},
      // 9-bit wrap: 127 + 178 = 305 reads as -207, clamps to -128
      {127, 0, 127, -128, 36, 127},
      {-128, 127, 0, -128, -128, 97},
  };
  for (const Case& c : cases) {
    int r, g, b;
    mdec_ycbcr_pixel(c.y, c.cb, c.cr, &r, &g, &b);
    EXPECT_EQ(r, c.r) << c.y << " " << c.cb << " " << c.cr;
    EXPECT_EQ(g, c.g) << c.y << " " << c.cb << " " << c.cr;
    EXPECT_EQ(b, c.b) << c.y << " " << c.cb << " " << c.cr;
  }
}

TEST(MdecColour, VectorRowEqualsPlainForEveryInput) {
  // Every (Y, Cb, Cr) combination once: 65,536 chroma pairs x 16 rows of 16
  // luma values, both signed and unsigned output.
  int16_t y[16], cb[8], cr[8];
  uint8_t a[48], b[48];
  for (int c = 0; c < 65536; ++c) {
    for (int i = 0; i < 8; ++i) {
      // vary the pair within the row so that each half of the row sees it
      cb[i] = static_cast<int16_t>(((c >> 8) + 37 * i) % 256 - 128);
      cr[i] = static_cast<int16_t>(((c & 255) + 101 * i) % 256 - 128);
    }
    for (int row = 0; row < 16; ++row) {
      for (int i = 0; i < 16; ++i) y[i] = static_cast<int16_t>(row * 16 + i - 128);
      const bool sgn = (c + row) & 1;
      mdec_row24_reference(y, cb, cr, sgn, a);
      mdec_row24_vector(y, cb, cr, sgn, b);
      ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "chroma " << c << " row " << row;
    }
  }
}

TEST(MdecPack, FourAndEightBitSamples) {
  int16_t block[64] = {};
  block[0] = 127;
  block[1] = -128;
  block[2] = 0;
  block[3] = -9;  // (127) >> 4 = 7
  uint8_t out[32];
  mdec_pack_block4(block, false, out);
  EXPECT_EQ(out[0], 0x0F);  // 127 -> 15 low, -128 -> 0 high
  EXPECT_EQ(out[1], 0x78);  // 0 -> 8 low, -9 -> 7 high
  mdec_pack_block4(block, true, out);
  EXPECT_EQ(out[0], 0x87);  // 15 -> 7, 0 -> 8
  EXPECT_EQ(out[1], 0xF0);  // 8 -> 0, 7 -> 15
  uint8_t out8[64];
  mdec_pack_block8(block, false, out8);
  EXPECT_EQ(out8[0], 0xFF);
  EXPECT_EQ(out8[1], 0x00);
  EXPECT_EQ(out8[2], 0x80);
  mdec_pack_block8(block, true, out8);
  EXPECT_EQ(out8[0], 0x7F);
  EXPECT_EQ(out8[1], 0x80);
  EXPECT_EQ(out8[2], 0x00);
}

// Cr, Cb, Y1..Y4 with constant luma per block and zero chroma.
void flat_macroblock(int16_t blocks[6][64], int16_t y1, int16_t y2, int16_t y3, int16_t y4) {
  std::memset(blocks, 0, 6 * 64 * sizeof(int16_t));
  const int16_t ys[4] = {y1, y2, y3, y4};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 64; ++i) blocks[2 + b][i] = ys[b];
}

TEST(MdecPack, FifteenBitPixels) {
  int16_t blocks[6][64];
  flat_macroblock(blocks, 127, 0, -128, 127);
  uint8_t out[512];
  auto px = [&](int row, int col) { return static_cast<uint16_t>(out[row * 32 + col * 2] | out[row * 32 + col * 2 + 1] << 8); };
  mdec_pack_macroblock15(blocks, false, false, out);
  EXPECT_EQ(px(0, 0), 0x7FFF);   // u = 255: (252 + 4) >> 3 = 32 -> 31
  EXPECT_EQ(px(0, 8), 0x4210);   // u = 128 -> 16
  EXPECT_EQ(px(8, 0), 0x0000);   // u = 0 -> (0 + 4) >> 3 = 0
  mdec_pack_macroblock15(blocks, true, true, out);
  EXPECT_EQ(px(0, 0), 0x7FFF ^ 0x4210 ^ 0x8000);
  EXPECT_EQ(px(0, 8), 0x8000);
  EXPECT_EQ(px(15, 15), 0xBDEF);
}

TEST(MdecPack, TwentyFourBitMacroblockLayout) {
  int16_t blocks[6][64];
  flat_macroblock(blocks, 10, 20, 30, 40);
  blocks[0][3 * 8 + 5] = 60;  // Cr at chroma row 3, column 5: pixels rows 6-7, columns 10-11
  uint8_t out[768];
  mdec_pack_macroblock24(blocks, false, out);
  auto r = [&](int row, int col) { return out[row * 48 + col * 3]; };
  auto g = [&](int row, int col) { return out[row * 48 + col * 3 + 1]; };
  EXPECT_EQ(g(0, 0), 0x80 + 10);
  EXPECT_EQ(g(0, 8), 0x80 + 20);
  EXPECT_EQ(g(8, 7), 0x80 + 30);
  EXPECT_EQ(g(15, 15), 0x80 + 40);
  // R = Y + ((359 * 60 + 128) >> 8) = 20 + 84 for the four pixels of that chroma sample
  for (int row = 6; row < 8; ++row)
    for (int col = 10; col < 12; ++col) EXPECT_EQ(r(row, col), 0x80 + 20 + 84) << row << "," << col;
  EXPECT_EQ(r(6, 9), 0x80 + 20);
  EXPECT_EQ(r(5, 10), 0x80 + 20);
  EXPECT_EQ(r(8, 10), 0x80 + 40);

  std::memset(blocks, 0, sizeof(int16_t) * 6 * 64);
  mdec_pack_macroblock24(blocks, false, out);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(out[i], 0x80) << i;
  mdec_pack_macroblock24(blocks, true, out);
  for (int i = 0; i < 768; ++i) ASSERT_EQ(out[i], 0x00) << i;
}

// Faulty fast paths for the self-test.
void idct_off_by_one(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  mdec_idct_reference(coef, scale, out);
  if (coef[9] != 0) out[63] = static_cast<int16_t>(out[63] ^ 1);
}
void dc_off_for_nonzero(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  mdec_idct_reference(coef, scale, out);
  if (coef[0] >= 300) out[0] = static_cast<int16_t>(out[0] + 1);
}
void row_wrong_green(const int16_t y[16], const int16_t cb[8], const int16_t cr[8], bool s, uint8_t out[48]) {
  mdec_row24_reference(y, cb, cr, s, out);
  if (cb[2] < -100) out[13] ^= 1;
}

TEST(MdecSelfTest, PassesWithTheBuiltInPathsAndLeavesScaleZero) {
  int16_t scale[64];
  std::memset(scale, 0x33, sizeof scale);
  const MdecSelfTestResult r = mdec_self_test_run(mdec_kernels(), scale);
  EXPECT_EQ(r.path, nullptr);
  for (int16_t v : scale) EXPECT_EQ(v, 0);
}

TEST(MdecSelfTest, NamesTheFailingPathAndTrial) {
  struct Case {
    void (*spoil)(MdecKernels&);
    const char* path;
    int first_trial, last_trial;
  } cases[] = {
      // DC 300 (trial 3) is the first flat block to differ
      {[](MdecKernels& k) { k.idct_dc_only = dc_off_for_nonzero; }, "dc-only idct", 3, 3},
      {[](MdecKernels& k) { k.idct_vector = idct_off_by_one; }, "vector idct", 8, 511},
      {[](MdecKernels& k) { k.row24_vector = row_wrong_green; }, "vector rgb24 row", 0, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MdecKernels k = mdec_kernels();
    c.spoil(k);
    int16_t scale[64];
    const MdecSelfTestResult r = mdec_self_test_run(k, scale);
    ASSERT_NE(r.path, nullptr);
    EXPECT_STREQ(r.path, c.path);
    EXPECT_GE(r.trial, c.first_trial);
    EXPECT_LE(r.trial, c.last_trial);
  }
}

std::string g_halt_message;
void throwing_halt(const char* message) {
  g_halt_message = message;
  throw std::runtime_error(message);
}

TEST(MdecSelfTest, FailureStopsThroughTheFatalHaltWithAMessage) {
  PsxFatalHaltHook old = psx_fatal_halt_set_hook(throwing_halt);
  int16_t scale[64];
  MdecKernels k = mdec_kernels();
  k.idct_vector = idct_off_by_one;
  g_halt_message.clear();
  EXPECT_THROW(mdec_self_test_or_halt(k, scale), std::runtime_error);
  EXPECT_NE(g_halt_message.find("vector idct"), std::string::npos) << g_halt_message;
  EXPECT_NE(g_halt_message.find("trial "), std::string::npos) << g_halt_message;
  g_halt_message.clear();
  EXPECT_NO_THROW(mdec_self_test_or_halt(mdec_kernels(), scale));
  EXPECT_TRUE(g_halt_message.empty());
  psx_fatal_halt_set_hook(old);
}

}  // namespace
