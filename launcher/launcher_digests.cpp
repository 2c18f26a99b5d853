// The launcher's digests: CRC-32 and SHA-256 are core/hash.h's, SHA-1 is its
// own.
#include "launcher/launcher_digests.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "core/hash.h"
#include "core/le_bytes.h"
#include "launcher/launcher_util.h"

namespace {

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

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
#define SHA1_FIVE(from, F, k)                                \
  do {                                                       \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, w[(from) + 0]); \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, w[(from) + 1]); \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, w[(from) + 2]); \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, w[(from) + 3]); \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, w[(from) + 4]); \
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
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef SHA1_ROUND

#if defined(__x86_64__)
// The same block function on the processor's SHA instructions, chosen at
// run time when the processor has them (with SSSE3 and SSE4.1).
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
#define SHA1_NI_GROUP(g, f)            \
  e = _mm_sha1nexte_epu32(prev, w[g]); \
  prev = abcd;                         \
  abcd = _mm_sha1rnds4_epu32(abcd, e, f)
    for (int g = 1; g < 5; ++g) {
      SHA1_NI_GROUP(g, 0);
    }
    for (int g = 5; g < 10; ++g) {
      SHA1_NI_GROUP(g, 1);
    }
    for (int g = 10; g < 15; ++g) {
      SHA1_NI_GROUP(g, 2);
    }
    for (int g = 15; g < 20; ++g) {
      SHA1_NI_GROUP(g, 3);
    }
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
  return crc32_compute(data, size);
}

void tarvicui_sha256_compute(const void *data, size_t size, uint8_t digest[32]) {
  if (!digest) return;
  psx_sha256_compute(data ? data : "", data ? size : 0, digest);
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
