// The launcher's digests, without outside libraries.
#include "launcher/launcher_digests.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "core/le_bytes.h"
#include "launcher/launcher_util.h"

namespace {

// Eight tables for slicing by eight bytes: v[0] is the classic byte table,
// v[k][i] the CRC of byte i followed by k zero bytes.
struct CrcTable {
  uint32_t v[8][256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      v[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i) v[k][i] = (v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF];
  }
};

// Built once, on first use, whichever thread gets there first.
const CrcTable &crc_table() {
  static const CrcTable table;
  return table;
}

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One round of SHA-256 with the eight working variables renamed in place of
// being moved.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, w)                                           \
  do {                                                                                         \
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + k + w; \
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));  \
    d += t1;                                                                                   \
    h = t1 + t2;                                                                               \
  } while (0)

void sha256_block(uint32_t h[8], const uint8_t *p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i += 8) {
    SHA256_ROUND(a, b, c, d, e, f, g, k, kK256[i + 0], w[i + 0]);
    SHA256_ROUND(k, a, b, c, d, e, f, g, kK256[i + 1], w[i + 1]);
    SHA256_ROUND(g, k, a, b, c, d, e, f, kK256[i + 2], w[i + 2]);
    SHA256_ROUND(f, g, k, a, b, c, d, e, kK256[i + 3], w[i + 3]);
    SHA256_ROUND(e, f, g, k, a, b, c, d, kK256[i + 4], w[i + 4]);
    SHA256_ROUND(d, e, f, g, k, a, b, c, kK256[i + 5], w[i + 5]);
    SHA256_ROUND(c, d, e, f, g, k, a, b, kK256[i + 6], w[i + 6]);
    SHA256_ROUND(b, c, d, e, f, g, k, a, kK256[i + 7], w[i + 7]);
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

#undef SHA256_ROUND

// One round of SHA-1 with the five working variables renamed in place of
// being moved; `f` is the round's step function of b, c and d.
#define SHA1_ROUND(a, b, c, d, e, f, k, w) \
  do {                                     \
    e += rotl(a, 5) + (f) + k + (w);       \
    b = rotl(b, 30);                       \
  } while (0)

void sha1_block(uint32_t h[5], const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = be32(p + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define SHA1_FIVE(from, F, k)                                    \
  do {                                                            \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, w[(from) + 0]);      \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, w[(from) + 1]);      \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, w[(from) + 2]);      \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, w[(from) + 3]);      \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, w[(from) + 4]);      \
  } while (0)
#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
  for (int i = 0; i < 20; i += 5) SHA1_FIVE(i, SHA1_CH, 0x5A827999u);
  for (int i = 20; i < 40; i += 5) SHA1_FIVE(i, SHA1_PARITY, 0x6ED9EBA1u);
  for (int i = 40; i < 60; i += 5) SHA1_FIVE(i, SHA1_MAJ, 0x8F1BBCDCu);
  for (int i = 60; i < 80; i += 5) SHA1_FIVE(i, SHA1_PARITY, 0xCA62C1D6u);
#undef SHA1_FIVE
#undef SHA1_CH
#undef SHA1_PARITY
#undef SHA1_MAJ
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

#undef SHA1_ROUND

#if defined(__x86_64__)
// The same block functions on the processor's SHA instructions, chosen at
// run time when the processor has them (with SSSE3 and SSE4.1).
__attribute__((target("sha,ssse3,sse4.1"))) void sha256_blocks_ni(uint32_t h[8], const uint8_t *p, size_t n) {
  const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0xB1);  // CDAB
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                                                    // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);                                                         // CDGH
  for (; n; --n, p += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[16];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), swap);
    for (int g = 4; g < 16; ++g) {
      const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]), _mm_alignr_epi8(w[g - 1], w[g - 2], 4));
      w[g] = _mm_sha256msg2_epu32(x, w[g - 1]);
    }
    for (int g = 0; g < 16; ++g) {
      __m128i m = _mm_add_epi32(w[g], _mm_loadu_si128(reinterpret_cast<const __m128i *>(kK256 + 4 * g)));
      state1 = _mm_sha256rnds2_epu32(state1, state0, m);
      m = _mm_shuffle_epi32(m, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, m);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), state1);
}

__attribute__((target("sha,ssse3,sse4.1"))) void sha1_blocks_ni(uint32_t h[5], const uint8_t *p, size_t n) {
  const __m128i swap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; n; --n, p += 64) {
    const __m128i abcd_save = abcd, e_save = e0;
    __m128i w[20];
    for (int g = 0; g < 4; ++g)
      w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * g)), swap);
    for (int g = 4; g < 20; ++g)
      w[g] = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[g - 4], w[g - 3]), w[g - 2]), w[g - 1]);
    __m128i e = _mm_add_epi32(e0, w[0]);
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
#define SHA1_NI_GROUP(g, f)                    \
  e = _mm_sha1nexte_epu32(prev, w[g]);         \
  prev = abcd;                                 \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f)
    for (int g = 1; g < 5; ++g) { SHA1_NI_GROUP(g, 0); }
    for (int g = 5; g < 10; ++g) { SHA1_NI_GROUP(g, 1); }
    for (int g = 10; g < 15; ++g) { SHA1_NI_GROUP(g, 2); }
    for (int g = 15; g < 20; ++g) { SHA1_NI_GROUP(g, 3); }
#undef SHA1_NI_GROUP
    e0 = _mm_sha1nexte_epu32(prev, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

std::atomic<bool> s_sha_instructions_allowed{true};

bool cpu_has_sha() {
  if (!s_sha_instructions_allowed.load(std::memory_order_relaxed)) return false;
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return ssse3 && sse41 && ((b >> 29) & 1);
  }();
  return has;
}
#endif

void sha256_blocks(uint32_t h[8], const uint8_t *p, size_t n) {
#if defined(__x86_64__)
  if (cpu_has_sha()) return sha256_blocks_ni(h, p, n);
#endif
  for (; n; --n, p += 64) sha256_block(h, p);
}

void sha1_blocks(uint32_t h[5], const uint8_t *p, size_t n) {
#if defined(__x86_64__)
  if (cpu_has_sha()) return sha1_blocks_ni(h, p, n);
#endif
  for (; n; --n, p += 64) sha1_block(h, p);
}

// Runs the whole blocks, then the completion: 0x80, zeros and the bit length
// (one or two final blocks).
template <typename Blocks, typename State>
void run_md(const uint8_t *data, size_t size, State *h, Blocks blocks) {
  const size_t whole = size / 64;
  if (whole) blocks(h, data, whole);
  const size_t i = whole * 64;
  uint8_t tail[128] = {};
  const size_t rest = size - i;
  if (rest) std::memcpy(tail, data + i, rest);
  tail[rest] = 0x80;
  const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(size) * 8;
  for (int b = 0; b < 8; ++b) tail[total - 1 - b] = uint8_t(bits >> (8 * b));
  blocks(h, tail, total / 64);
}

}  // namespace

extern "C" {

uint32_t tarvicui_crc32_compute(const void *data, size_t size) {
  if (size == 0 || !data) return 0;
  const CrcTable &t = crc_table();
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    c = t.v[7][lo & 0xFF] ^ t.v[6][(lo >> 8) & 0xFF] ^ t.v[5][(lo >> 16) & 0xFF] ^ t.v[4][lo >> 24] ^
        t.v[3][hi & 0xFF] ^ t.v[2][(hi >> 8) & 0xFF] ^ t.v[1][(hi >> 16) & 0xFF] ^ t.v[0][hi >> 24];
  }
  while (size--) c = t.v[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void tarvicui_sha256_compute(const void *data, size_t size, uint8_t digest[32]) {
  if (!digest) return;
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  run_md(static_cast<const uint8_t *>(data), data ? size : 0, h, sha256_blocks);
  for (int i = 0; i < 8; ++i) le_bytes::be_put32(digest + 4 * i, h[i]);
}

void tarvicui_sha1_compute(const void *data, size_t size, uint8_t digest[20]) {
  if (!digest) return;
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  run_md(static_cast<const uint8_t *>(data), data ? size : 0, h, sha1_blocks);
  for (int i = 0; i < 5; ++i) le_bytes::be_put32(digest + 4 * i, h[i]);
}

void tarvicui_digests_allow_sha_instructions(int allowed) {
#if defined(__x86_64__)
  s_sha_instructions_allowed.store(allowed != 0, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

void tarvicui_sha1_hex(const uint8_t digest[20], char text[41]) {
  if (!text) return;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    const uint8_t b = digest ? digest[i] : 0;
    text[2 * i] = kHex[b >> 4];
    text[2 * i + 1] = kHex[b & 15];
  }
  text[40] = '\0';
}

}  // extern "C"
