// CRC-32 (reflected, polynomial 0xEDB88320), SHA-256 and SHA-1.
#pragma once

#include <cstdint>

extern "C" {

// Raw update: no inversion on entry or exit, so a CRC can be carried across
// calls. The standard CRC-32 is ~crc32_update(0xFFFFFFFF, ...).
uint32_t crc32_update(uint32_t state, const void *data, uint64_t len);
uint32_t crc32_compute(const void *data, uint64_t len);
// CRC-32 folds with the processor's carry-less multiply when it has one; 0
// keeps it on the table code (tests of both roads), 1 allows it again.
void psx_crc32_allow_instructions(int allowed);

// An incremental digest. Every psx_sha256_init is matched by one
// psx_sha256_final, which releases the context libcrypto holds for it; a
// context is not copied while it is in use.
struct PsxSha256Ctx {
  uint32_t state[8];  // portable fallback state
  uint64_t total;
  uint8_t block[64];
  uint64_t buffered;
  void *evp;  // libcrypto's digest context, or null on the fallback
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, uint64_t len);
void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]);
void psx_sha256_compute(const void *data, uint64_t len, uint8_t out[32]);

// SHA-1 (FIPS 180-4): the compression function over one 64-byte block of
// the five-word state (nothing for null arguments), and the one-shot digest
// (a null `data` reads as empty; nothing is written for a null `out`).
void sha1_process(uint32_t state[5], const uint8_t block[64]);
void psx_sha1_compute(const void *data, uint64_t len, uint8_t out[20]);
// SHA-1 uses the processor's SHA instructions when it has them; 0 keeps it
// on the portable code (tests of both roads), 1 allows them again.
void psx_sha1_allow_instructions(int allowed);

}  // extern "C"

// 0 on success, 1 when the file cannot be opened, 2 when reading or digesting
// fails. out is written only on success.
int psx_sha256_file(const char *path, uint8_t out[32]);
