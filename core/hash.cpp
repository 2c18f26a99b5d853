// CRC-32 with 8-byte slicing, or folding with carry-less multiplication on
// processors that have it, SHA-256 (FIPS 180-4) through OpenSSL's EVP
// digest, with a portable SHA-256 as the fallback when libcrypto fails, and
// SHA-1 (FIPS 180-4), the program's only one.
#include "core/hash.h"

#include <openssl/evp.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

uint32_t s_crc_tables[8][256];
std::once_flag s_crc_once;

void build_crc_tables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    s_crc_tables[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t prev = s_crc_tables[k - 1][i];
      s_crc_tables[k][i] = (prev >> 8) ^ s_crc_tables[0][prev & 0xFF];
    }
}

const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256_compress(uint32_t st[8], const uint8_t *block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
           (uint32_t(block[4 * i + 2]) << 8) | uint32_t(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + S1 + ch + K256[i] + w[i];
    uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = S0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
  st[4] += e;
  st[5] += f;
  st[6] += g;
  st[7] += h;
}

// The SHA-256 implementation fetched once; null when libcrypto has none.
const EVP_MD *sha256_md() {
  static const EVP_MD *md = [] {
    const EVP_MD *fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched ? fetched : EVP_sha256();
  }();
  return md;
}

#if defined(__x86_64__)
// Folding with PCLMULQDQ (Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", constants of the bit-reflected
// polynomial): four 128-bit lanes fold 64 bytes a step, then fold into one
// lane, 16 bytes a step, and a Barrett reduction gives the 32-bit state. Takes
// and returns the raw state like crc32_update; `len` is a multiple of 16 and
// at least 64.
#define KV_CLMUL __attribute__((target("pclmul,sse4.1")))

KV_CLMUL inline __m128i clmul_load(const uint8_t *at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at)); }

// One fold step: the lane times k (each half by its own constant) plus the
// next 16 bytes.
KV_CLMUL inline __m128i clmul_fold(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x11), _mm_clmulepi64_si128(lane, k, 0x00)), next);
}

KV_CLMUL uint32_t crc32_fold_clmul(uint32_t state, const uint8_t *p, uint64_t len) {
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0};
  alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};
  __m128i x1 = _mm_xor_si128(clmul_load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = clmul_load(p + 16), x3 = clmul_load(p + 32), x4 = clmul_load(p + 48);
  p += 64;
  len -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(k1k2));
  for (; len >= 64; p += 64, len -= 64) {
    x1 = clmul_fold(x1, k, clmul_load(p));
    x2 = clmul_fold(x2, k, clmul_load(p + 16));
    x3 = clmul_fold(x3, k, clmul_load(p + 32));
    x4 = clmul_fold(x4, k, clmul_load(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(k3k4));
  x1 = clmul_fold(x1, k, x2);
  x1 = clmul_fold(x1, k, x3);
  x1 = clmul_fold(x1, k, x4);
  for (; len >= 16; p += 16, len -= 16) x1 = clmul_fold(x1, k, clmul_load(p));
  // 128 bits to 64, then to 32 with the Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(k5k0));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), _mm_srli_si128(x1, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(poly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}
#undef KV_CLMUL

// The instruction sets the digests can use, asked of the processor once.
struct CpuDigestFeatures {
  bool clmul = false;  // PCLMULQDQ and SSE4.1
  bool sha1 = false;   // SHA, SSSE3 and SSE4.1
};

const CpuDigestFeatures &cpu_digest_features() {
  static const CpuDigestFeatures f = [] {
    CpuDigestFeatures out;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return out;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    out.clmul = ((c >> 1) & 1) && sse41;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) out.sha1 = ssse3 && sse41 && ((b >> 29) & 1);
    return out;
  }();
  return f;
}

std::atomic<bool> s_crc_instructions_allowed{true};

bool cpu_has_clmul() {
  return s_crc_instructions_allowed.load(std::memory_order_relaxed) && cpu_digest_features().clmul;
}
#endif

}  // namespace

extern "C" {

uint32_t crc32_update(uint32_t state, const void *data, uint64_t len) {
  std::call_once(s_crc_once, build_crc_tables);
  const auto &T = s_crc_tables;
  const uint8_t *p = static_cast<const uint8_t *>(data);
#if defined(__x86_64__)
  if (len >= 64 && cpu_has_clmul()) {
    const uint64_t folded = len & ~uint64_t{15};
    state = crc32_fold_clmul(state, p, folded);
    p += folded;
    len -= folded;
  }
#endif
  while (len >= 8) {
    state = T[7][p[0] ^ (state & 0xFF)] ^ T[6][p[1] ^ ((state >> 8) & 0xFF)] ^
            T[5][p[2] ^ ((state >> 16) & 0xFF)] ^ T[4][p[3] ^ (state >> 24)] ^ T[3][p[4]] ^
            T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
    p += 8;
    len -= 8;
  }
  while (len--) state = (state >> 8) ^ T[0][(state ^ *p++) & 0xFF];
  return state;
}

uint32_t crc32_compute(const void *data, uint64_t len) {
  return ~crc32_update(0xFFFFFFFFu, data, len);
}

// SHA-256 runs through libcrypto's EVP digest (its assembly block function
// is several times faster than the portable one above). The portable digest
// stays as the fallback for a context libcrypto cannot provide.
void psx_sha256_init(PsxSha256Ctx *ctx) {
  static const uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(ctx->state, H0, sizeof(H0));
  ctx->total = 0;
  ctx->buffered = 0;
  ctx->evp = nullptr;
  const EVP_MD *md = sha256_md();
  EVP_MD_CTX *evp = md ? EVP_MD_CTX_new() : nullptr;
  if (evp && EVP_DigestInit_ex(evp, md, nullptr) == 1) {
    ctx->evp = evp;
  } else {
    EVP_MD_CTX_free(evp);
  }
}

void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, uint64_t len) {
  ctx->total += len;
  if (ctx->evp) {
    if (len) EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx->evp), data, size_t(len));
    return;
  }
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (ctx->buffered) {
    uint64_t take = 64 - ctx->buffered;
    if (take > len) take = len;
    std::memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    len -= take;
    if (ctx->buffered < 64) return;
    sha256_compress(ctx->state, ctx->block);
    ctx->buffered = 0;
  }
  while (len >= 64) {
    sha256_compress(ctx->state, p);
    p += 64;
    len -= 64;
  }
  if (len) std::memcpy(ctx->block, p, len);
  ctx->buffered = len;
}

void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]) {
  if (ctx->evp) {
    auto *evp = static_cast<EVP_MD_CTX *>(ctx->evp);
    ctx->evp = nullptr;
    unsigned int out_len = 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    const bool ok = EVP_DigestFinal_ex(evp, digest, &out_len) == 1 && out_len == 32;
    EVP_MD_CTX_free(evp);
    if (ok) std::memcpy(out, digest, 32);
    else std::memset(out, 0, 32);
    return;
  }
  uint8_t scratch[128] = {};
  uint64_t n = ctx->buffered;
  std::memcpy(scratch, ctx->block, n);
  scratch[n] = 0x80;
  uint64_t area = n < 56 ? 64 : 128;
  uint64_t bits = ctx->total * 8;
  for (int i = 0; i < 8; ++i) scratch[area - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  sha256_compress(ctx->state, scratch);
  if (area == 128) sha256_compress(ctx->state, scratch + 64);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
  }
}

void psx_sha256_compute(const void *data, uint64_t len, uint8_t out[32]) {
  if (const EVP_MD *md = sha256_md()) {
    unsigned int out_len = 0;
    uint8_t digest[EVP_MAX_MD_SIZE];
    if (EVP_Digest(data, size_t(len), digest, &out_len, md, nullptr) == 1 && out_len == 32) {
      std::memcpy(out, digest, 32);
      return;
    }
  }
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  if (ctx.evp) {  // libcrypto's one-shot failed: the portable digest alone
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx.evp));
    ctx.evp = nullptr;
  }
  psx_sha256_update(&ctx, data, len);
  psx_sha256_final(&ctx, out);
}

}  // extern "C"

// ------------------------------------------------------------------ SHA-1 --
//
// FIPS 180-4 SHA-1: the portable block function, and the same on the
// processor's SHA instructions where it has them.

namespace {

inline uint32_t sha1_be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t sha1_rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One round of SHA-1 with the five working variables renamed in place of
// being moved; `f` is the round's step function of b, c and d.
#define SHA1_ROUND(a, b, c, d, e, f, k, w) \
  do {                                     \
    e += sha1_rotl(a, 5) + (f) + k + (w);       \
    b = sha1_rotl(b, 30);                       \
  } while (0)

void sha1_block_portable(uint32_t h[5], const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = sha1_be32(p + 4 * i);
  for (int i = 16; i < 80; ++i) w[i] = sha1_rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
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

std::atomic<bool> s_sha1_instructions_allowed{true};

bool cpu_has_sha1() {
  return s_sha1_instructions_allowed.load(std::memory_order_relaxed) && cpu_digest_features().sha1;
}
#endif

void sha1_blocks(uint32_t h[5], const uint8_t *p, size_t n) {
#if defined(__x86_64__)
  if (cpu_has_sha1()) return sha1_blocks_ni(h, p, n);
#endif
  for (; n; --n, p += 64) sha1_block_portable(h, p);
}

}  // namespace

extern "C" {

void sha1_process(uint32_t state[5], const uint8_t block[64]) {
  if (state && block) sha1_blocks(state, block, 1);
}

void psx_sha1_compute(const void *data, uint64_t len, uint8_t out[20]) {
  if (!out) return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (!p) len = 0;
  uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint64_t whole = len / 64;
  if (whole) sha1_blocks(h, p, size_t(whole));
  // The completion: the rest, 0x80, zeros and the bit length in one or two
  // final blocks.
  uint8_t tail[128] = {};
  const size_t rest = size_t(len - whole * 64);
  if (rest) std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  const size_t total = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = len * 8;
  for (int b = 0; b < 8; ++b) tail[total - 1 - b] = uint8_t(bits >> (8 * b));
  sha1_blocks(h, tail, total / 64);
  for (int i = 0; i < 5; ++i) {
    out[4 * i] = uint8_t(h[i] >> 24);
    out[4 * i + 1] = uint8_t(h[i] >> 16);
    out[4 * i + 2] = uint8_t(h[i] >> 8);
    out[4 * i + 3] = uint8_t(h[i]);
  }
}

void psx_crc32_allow_instructions(int allowed) {
#if defined(__x86_64__)
  s_crc_instructions_allowed.store(allowed != 0, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

void psx_sha1_allow_instructions(int allowed) {
#if defined(__x86_64__)
  s_sha1_instructions_allowed.store(allowed != 0, std::memory_order_relaxed);
#else
  (void)allowed;
#endif
}

}  // extern "C"

namespace {

constexpr size_t kChunk = 1u << 20;

struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

enum class EvpResult { ok, crypto_failed, read_failed };

// Whole-file digest through libcrypto.
EvpResult digest_with_evp(FILE *f, uint8_t *buf, uint8_t out[32]) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1)
    return EvpResult::crypto_failed;
  for (;;) {
    size_t got = std::fread(buf, 1, kChunk, f);
    if (got > 0 && EVP_DigestUpdate(md.get(), buf, got) != 1) return EvpResult::crypto_failed;
    if (got < kChunk) {
      if (std::ferror(f)) return EvpResult::read_failed;
      if (std::feof(f)) break;
    }
  }
  unsigned int out_len = 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  if (EVP_DigestFinal_ex(md.get(), digest, &out_len) != 1 || out_len != 32)
    return EvpResult::crypto_failed;
  std::memcpy(out, digest, 32);
  return EvpResult::ok;
}

}  // namespace

int psx_sha256_file(const char *path, uint8_t out[32]) {
  if (!path) return 1;
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path, "rb"));
  if (!f) return 1;
  std::unique_ptr<char[]> stream_buf(new (std::nothrow) char[kChunk]);
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kChunk]);
  if (!stream_buf || !buf) return 2;
  std::setvbuf(f.get(), stream_buf.get(), _IOFBF, kChunk);
  switch (digest_with_evp(f.get(), buf.get(), out)) {
    case EvpResult::ok:
      return 0;
    case EvpResult::read_failed:  // the stream is in error: no second try
      return 2;
    case EvpResult::crypto_failed:
      break;
  }
  // libcrypto failed: go again with the own digest.
  std::clearerr(f.get());
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return 2;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  for (;;) {
    size_t got = std::fread(buf.get(), 1, kChunk, f.get());
    if (got > 0) psx_sha256_update(&ctx, buf.get(), got);
    if (got < kChunk) {
      if (std::ferror(f.get())) return 2;
      if (std::feof(f.get())) break;
    }
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  std::memcpy(out, digest, 32);
  return 0;
}
