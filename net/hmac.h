// The network library's digests: SHA-256 (FIPS 180-4) through the runtime's
// one implementation in core/hash.h, and HMAC-SHA-256 (RFC 2104) over it as
// lower-case hex, which the account sign-in's proofs use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/hash.h"

extern "C" {

// The SHA-256 context: 8 state words, the total byte count, the block buffer
// and its fill (and libcrypto's context while one is open). Every
// tnet_sha256_init is matched by one tnet_sha256_final.
typedef PsxSha256Ctx TNetSha256;

void tnet_sha256_init(TNetSha256 *ctx);
void tnet_sha256_update(TNetSha256 *ctx, const void *data, size_t len);
void tnet_sha256_final(TNetSha256 *ctx, uint8_t out[32]);
void tnet_sha256_compute(const void *data, size_t len, uint8_t out[32]);

// HMAC-SHA-256 of the text `message` under the text `key` (a key longer than
// the 64-byte block is hashed first), written to `out` as 64 lower-case hex
// digits and a NUL.
void hmac_sha256_hex(const char *key, const char *message, char out[65]);

}  // extern "C"
