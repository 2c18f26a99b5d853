// MDEC block arithmetic (see mdec_decode.h). The integer behaviour follows the
// console exactly: 15-bit coefficient clamps, the 9-bit wrap of samples and
// colours before clamping, and the coarser cut of the Cb term of green.
#include "devices/mdec_decode.h"

#include "core/trace_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const uint8_t mdec_zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

int sign_extend10(uint32_t v) { return static_cast<int>(v << 22) >> 22; }

// Rounding bias of a dequantised value: pulls it one step towards zero.
int round_bias(int v) { return v == 0 ? 0 : (v > 0 ? -8 : 8); }

int16_t clamp_coefficient(int v) { return static_cast<int16_t>(std::clamp(v, -0x4000, 0x3FFF)); }

// Bits 15-23 of s + 0x4000 as a signed 9-bit number, clamped to a byte.
int16_t idct_sample(int32_t s) {
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s + 0x4000) << 8) >> 23;
  return static_cast<int16_t>(std::clamp(v, -128, 127));
}

// Low 9 bits as a signed number, clamped to a byte.
int wrap9_clamp(int v) {
  int w = static_cast<int>(static_cast<uint32_t>(v) << 23) >> 23;
  return std::clamp(w, -128, 127);
}

}  // namespace

bool mdec_decode_rle_block(int16_t coef[64], const uint8_t table[64], const uint16_t* data, uint32_t* pos, uint32_t end,
                           uint32_t* blocks_started) {
  std::memset(coef, 0, 64 * sizeof(int16_t));
  uint32_t p = *pos;
  if (p >= end) return false;
  while (data[p] == kMdecEndOfBlock) {
    if (++p >= end) {
      *pos = end;
      return false;
    }
  }
  const uint32_t dc = data[p++];
  const int q = static_cast<int>(dc >> 10);
  int v = sign_extend10(dc & 0x3FF);
  int value = table[0] != 0 ? 16 * v * table[0] + round_bias(v) : 32 * v;
  coef[0] = clamp_coefficient(value);
  if (blocks_started) ++*blocks_started;

  int k = 0;
  while (p < end) {
    const uint32_t h = data[p++];
    if (h == kMdecEndOfBlock) break;
    k += static_cast<int>(h >> 10) + 1;
    if (k > 63) break;
    v = sign_extend10(h & 0x3FF);
    const int f = table[k] * q;
    value = f != 0 ? 2 * ((v * f) & ~7) + round_bias(v) : 32 * v;
    coef[mdec_zigzag[k]] = clamp_coefficient(value);
    if (k == 63) break;
  }
  *pos = p;
  return true;
}

void mdec_idct_reference(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  // A[r][c] = scale[c * 8 + r]
  int16_t t[64];
  for (int y = 0; y < 8; ++y) {
    for (int u = 0; u < 8; ++u) {
      int32_t sum = 0;
      for (int v = 0; v < 8; ++v) sum += scale[y * 8 + v] * coef[v * 8 + u];
      t[y * 8 + u] = static_cast<int16_t>((sum + 0x4000) >> 15);
    }
  }
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int32_t sum = 0;
      for (int u = 0; u < 8; ++u) sum += scale[x * 8 + u] * t[y * 8 + u];
      out[y * 8 + x] = idct_sample(sum);
    }
  }
}

void mdec_idct_dc_only(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  // Only column 0 of the first pass is non-zero: t[y][0] = (A[0][y] * DC + 0x4000) >> 15,
  // and the rest is (0 + 0x4000) >> 15 = 0.
  const int32_t dc = coef[0];
  int16_t t0[8];
  for (int y = 0; y < 8; ++y) t0[y] = static_cast<int16_t>((scale[y * 8] * dc + 0x4000) >> 15);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) out[y * 8 + x] = idct_sample(scale[x * 8] * t0[y]);
}

#if defined(__SSE2__)

namespace {

inline void transpose8x8(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline int32_t load_pair(const int16_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One output row of a pass: sum over p of rows (2p, 2p+1) of `m`, interleaved
// in `lo`/`hi`, times the broadcast pair p of `pairs` (multiply-add of pairs).
inline void row_sums(const __m128i lo[4], const __m128i hi[4], const int16_t* pairs, __m128i* sum_lo, __m128i* sum_hi) {
  __m128i sl = _mm_setzero_si128(), sh = _mm_setzero_si128();
  for (int p = 0; p < 4; ++p) {
    const __m128i w = _mm_set1_epi32(load_pair(pairs + 2 * p));
    sl = _mm_add_epi32(sl, _mm_madd_epi16(lo[p], w));
    sh = _mm_add_epi32(sh, _mm_madd_epi16(hi[p], w));
  }
  *sum_lo = sl;
  *sum_hi = sh;
}

inline void interleave_rows(const __m128i rows[8], __m128i lo[4], __m128i hi[4]) {
  for (int p = 0; p < 4; ++p) {
    lo[p] = _mm_unpacklo_epi16(rows[2 * p], rows[2 * p + 1]);
    hi[p] = _mm_unpackhi_epi16(rows[2 * p], rows[2 * p + 1]);
  }
}

}  // namespace

void mdec_idct_vector(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  const __m128i round = _mm_set1_epi32(0x4000);
  __m128i rows[8], lo[4], hi[4];

  // First pass, one row y of t at a time over u: t[y][u] = sum_v A[v][y] C[v][u].
  // The pair (A[2p][y], A[2p+1][y]) is scale[y*8+2p .. +1], adjacent in storage.
  for (int v = 0; v < 8; ++v) rows[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + v * 8));
  interleave_rows(rows, lo, hi);
  alignas(16) int16_t t[64];
  for (int y = 0; y < 8; ++y) {
    __m128i sl, sh;
    row_sums(lo, hi, scale + y * 8, &sl, &sh);
    sl = _mm_srai_epi32(_mm_add_epi32(sl, round), 15);
    sh = _mm_srai_epi32(_mm_add_epi32(sh, round), 15);
    _mm_store_si128(reinterpret_cast<__m128i*>(t + y * 8), _mm_packs_epi32(sl, sh));
  }

  // Second pass over x: s[y][x] = sum_u t[y][u] A[u][x]; rows of A are the
  // transposed storage.
  for (int i = 0; i < 8; ++i) rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + i * 8));
  transpose8x8(rows);
  interleave_rows(rows, lo, hi);
  const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
  for (int y = 0; y < 8; ++y) {
    __m128i sl, sh;
    row_sums(lo, hi, t + y * 8, &sl, &sh);
    // bits 15-23 of (s + 0x4000), sign-extended from 9 bits
    sl = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(sl, round), 8), 23);
    sh = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(sh, round), 8), 23);
    __m128i s = _mm_packs_epi32(sl, sh);
    s = _mm_min_epi16(_mm_max_epi16(s, lo_clamp), hi_clamp);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * 8), s);
  }
}

void mdec_row24_vector(const int16_t y[16], const int16_t cb[8], const int16_t cr[8], bool signed_output,
                       uint8_t out[48]) {
  const __m128i cb8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb));
  const __m128i cr8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i r_k = _mm_set1_epi32((128 << 16) | 359);
  const __m128i b_k = _mm_set1_epi32((128 << 16) | 454);
  const __m128i g_k = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(-183) << 16) | 1u));
  const __m128i g_round = _mm_set1_epi32(128);
  const __m128i cut = _mm_set1_epi16(static_cast<int16_t>(~0x1F));
  const __m128i m88 = _mm_set1_epi16(-88);
  const __m128i flip = _mm_set1_epi8(signed_output ? 0 : static_cast<char>(0x80));

  alignas(16) uint8_t r[16], g[16], b[16];
  for (int half = 0; half < 2; ++half) {
    // chroma for pixels 8*half .. 8*half+7: each chroma sample serves two pixels
    const __m128i cbp = half ? _mm_unpackhi_epi16(cb8, cb8) : _mm_unpacklo_epi16(cb8, cb8);
    const __m128i crp = half ? _mm_unpackhi_epi16(cr8, cr8) : _mm_unpacklo_epi16(cr8, cr8);
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 8 * half));

    // (c * k + 128) >> 8 for 8 lanes through pairs (c, 1) . (k, 128)
    auto term = [&](__m128i c, __m128i k) {
      __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(c, one), k), 8);
      __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(c, one), k), 8);
      return _mm_packs_epi32(lo, hi);
    };
    const __m128i cbt = _mm_and_si128(_mm_mullo_epi16(cbp, m88), cut);
    auto gterm = [&]() {
      __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(cbt, crp), g_k);
      __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(cbt, crp), g_k);
      lo = _mm_srai_epi32(_mm_add_epi32(lo, g_round), 8);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, g_round), 8);
      return _mm_packs_epi32(lo, hi);
    };
    // Y + term, wrapped to 9 bits.
    auto finish = [&](__m128i t) {
      __m128i v = _mm_add_epi16(yy, t);
      return _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
    };
    const __m128i rv = finish(term(crp, r_k));
    const __m128i gv = finish(gterm());
    const __m128i bv = finish(term(cbp, b_k));
    // clamp to bytes by signed saturation; each half fills 8 bytes
    _mm_storel_epi64(reinterpret_cast<__m128i*>(r + 8 * half), _mm_packs_epi16(rv, rv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(g + 8 * half), _mm_packs_epi16(gv, gv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b + 8 * half), _mm_packs_epi16(bv, bv));
  }
  __m128i* rp = reinterpret_cast<__m128i*>(r);
  __m128i* gp = reinterpret_cast<__m128i*>(g);
  __m128i* bp = reinterpret_cast<__m128i*>(b);
  _mm_store_si128(rp, _mm_xor_si128(_mm_load_si128(rp), flip));
  _mm_store_si128(gp, _mm_xor_si128(_mm_load_si128(gp), flip));
  _mm_store_si128(bp, _mm_xor_si128(_mm_load_si128(bp), flip));
  for (int i = 0; i < 16; ++i) {
    out[3 * i] = r[i];
    out[3 * i + 1] = g[i];
    out[3 * i + 2] = b[i];
  }
}

#else  // no SSE2: the fast paths are the plain arithmetic

void mdec_idct_vector(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  mdec_idct_reference(coef, scale, out);
}

void mdec_row24_vector(const int16_t y[16], const int16_t cb[8], const int16_t cr[8], bool signed_output,
                       uint8_t out[48]) {
  mdec_row24_reference(y, cb, cr, signed_output, out);
}

#endif

void mdec_idct(const int16_t coef[64], const int16_t scale[64], int16_t out[64]) {
  for (int i = 1; i < 64; ++i) {
    if (coef[i] != 0) {
      mdec_idct_vector(coef, scale, out);
      return;
    }
  }
  mdec_idct_dc_only(coef, scale, out);
}

void mdec_ycbcr_pixel(int y, int cb, int cr, int* r, int* g, int* b) {
  *r = wrap9_clamp(y + ((359 * cr + 128) >> 8));
  *g = wrap9_clamp(y + ((((-88 * cb) & ~0x1F) - 183 * cr + 128) >> 8));
  *b = wrap9_clamp(y + ((454 * cb + 128) >> 8));
}

void mdec_row24_reference(const int16_t y[16], const int16_t cb[8], const int16_t cr[8], bool signed_output,
                          uint8_t out[48]) {
  const int flip = signed_output ? 0 : 0x80;
  for (int x = 0; x < 16; ++x) {
    int r, g, b;
    mdec_ycbcr_pixel(y[x], cb[x / 2], cr[x / 2], &r, &g, &b);
    out[3 * x] = static_cast<uint8_t>(r ^ flip);
    out[3 * x + 1] = static_cast<uint8_t>(g ^ flip);
    out[3 * x + 2] = static_cast<uint8_t>(b ^ flip);
  }
}

namespace {

// Row `row` (0..15) of a macroblock: luma from Y1/Y2 or Y3/Y4, chroma row row/2.
void macroblock_row_inputs(const int16_t blocks[6][64], int row, int16_t y[16], const int16_t** cb,
                           const int16_t** cr) {
  const int top = row < 8 ? 2 : 4;
  std::memcpy(y, blocks[top] + (row & 7) * 8, 8 * sizeof(int16_t));
  std::memcpy(y + 8, blocks[top + 1] + (row & 7) * 8, 8 * sizeof(int16_t));
  *cr = blocks[0] + (row / 2) * 8;
  *cb = blocks[1] + (row / 2) * 8;
}

}  // namespace

void mdec_pack_macroblock24(const int16_t blocks[6][64], bool signed_output, uint8_t out[768]) {
  alignas(16) int16_t y[16];
  for (int row = 0; row < 16; ++row) {
    const int16_t *cb, *cr;
    macroblock_row_inputs(blocks, row, y, &cb, &cr);
    mdec_row24_vector(y, cb, cr, signed_output, out + row * 48);
  }
}

void mdec_pack_macroblock15(const int16_t blocks[6][64], bool signed_output, bool bit15, uint8_t out[512]) {
  alignas(16) int16_t y[16];
  uint8_t rgb[48];
  const uint16_t flags = signed_output ? 0x4210 : 0;
  for (int row = 0; row < 16; ++row) {
    const int16_t *cb, *cr;
    macroblock_row_inputs(blocks, row, y, &cb, &cr);
    // unsigned bytes: value XOR 0x80
    mdec_row24_vector(y, cb, cr, false, rgb);
    for (int x = 0; x < 16; ++x) {
      uint16_t px = 0;
      for (int c = 0; c < 3; ++c) {
        const unsigned u = rgb[3 * x + c];
        const unsigned five = std::min(31u, ((u & 0xFCu) + 4u) >> 3);
        px = static_cast<uint16_t>(px | (five << (5 * c)));
      }
      px ^= flags;
      if (bit15) px |= 0x8000;
      out[row * 32 + 2 * x] = static_cast<uint8_t>(px);
      out[row * 32 + 2 * x + 1] = static_cast<uint8_t>(px >> 8);
    }
  }
}

void mdec_pack_block8(const int16_t block[64], bool signed_output, uint8_t out[64]) {
  const int flip = signed_output ? 0 : 0x80;
  for (int i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(block[i] ^ flip);
}

void mdec_pack_block4(const int16_t block[64], bool signed_output, uint8_t out[32]) {
  const int flip = signed_output ? 0x88 : 0;
  for (int i = 0; i < 32; ++i) {
    const int lo = std::min(15, (block[2 * i] + 136) >> 4);
    const int hi = std::min(15, (block[2 * i + 1] + 136) >> 4);
    out[i] = static_cast<uint8_t>((lo | (hi << 4)) ^ flip);
  }
}

const MdecKernels& mdec_kernels() {
  static const MdecKernels kernels{mdec_idct_reference, mdec_idct_vector, mdec_idct_dc_only, mdec_row24_reference,
                                   mdec_row24_vector};
  return kernels;
}

namespace {

struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
};

// A coefficient block for trial `trial`: the amplitude grows with the trial
// so that small, mid-range and saturating blocks are all covered, and about
// one coefficient in three is non-zero.
void random_block(Lcg& rng, int trial, int16_t coef[64]) {
  const int amplitude = 1 << (trial % 15);
  for (int i = 0; i < 64; ++i) {
    const uint32_t r = rng.next();
    if ((r >> 30) == 0 || i == 0 || (r >> 28) == 5) {
      const int v = static_cast<int>((r >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
      coef[i] = clamp_coefficient(v);
    } else {
      coef[i] = 0;
    }
  }
}

}  // namespace

MdecSelfTestResult mdec_self_test_run(const MdecKernels& k, int16_t scale[64]) {
  for (int i = 0; i < 64; ++i) scale[i] = static_cast<int16_t>(-1024 + 256 * (i % 9));

  Lcg rng{0xC0FFEE};
  int16_t coef[64], a[64], b[64];
  for (int trial = 0; trial < 512; ++trial) {
    if (trial < 8) {
      std::memset(coef, 0, sizeof coef);
      coef[0] = static_cast<int16_t>(100 * trial);
      k.idct_dc_only(coef, scale, a);
      k.idct_vector(coef, scale, b);
      if (std::memcmp(a, b, sizeof a) != 0) return {"dc-only idct", trial};
    } else {
      random_block(rng, trial, coef);
      k.idct_reference(coef, scale, a);
      k.idct_vector(coef, scale, b);
      if (std::memcmp(a, b, sizeof a) != 0) return {"vector idct", trial};
    }
  }

  std::memset(scale, 0, 64 * sizeof(int16_t));
  Lcg crng{0xBADC0DEE};
  int16_t y[16], cb[8], cr[8];
  uint8_t ra[48], rb[48];
  for (int trial = 0; trial < 256; ++trial) {
    for (int i = 0; i < 16; ++i) y[i] = static_cast<int16_t>(static_cast<int>(crng.next() >> 24) - 128);
    for (int i = 0; i < 8; ++i) cb[i] = static_cast<int16_t>(static_cast<int>(crng.next() >> 24) - 128);
    for (int i = 0; i < 8; ++i) cr[i] = static_cast<int16_t>(static_cast<int>(crng.next() >> 24) - 128);
    k.row24_reference(y, cb, cr, false, ra);
    k.row24_vector(y, cb, cr, false, rb);
    if (std::memcmp(ra, rb, sizeof ra) != 0) return {"vector rgb24 row", trial};
  }
  return {nullptr, -1};
}

void mdec_self_test_or_halt(const MdecKernels& kernels, int16_t scale[64]) {
  const MdecSelfTestResult r = mdec_self_test_run(kernels, scale);
  if (!r.path) return;
  char message[128];
  std::snprintf(message, sizeof message, "MDEC self-test: %s path differs from the plain arithmetic at trial %d",
                r.path, r.trial);
  psx_fatal_halt(message);
}
