// The launcher's one-shot digests: CRC-32 (zlib/PNG), SHA-256 and SHA-1.
// They keep no state between calls except the CRC table, built once. All
// three are the runtime's own (core/hash.h) under the launcher's names.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// CRC-32 of a buffer; 0 for an empty one (the pointer may then be null).
uint32_t tarvicui_crc32_compute(const void *data, size_t size);
// SHA-256 digest (32 bytes) of a buffer.
void tarvicui_sha256_compute(const void *data, size_t size, uint8_t digest[32]);
// SHA-1 digest (20 bytes) of a buffer.
void tarvicui_sha1_compute(const void *data, size_t size, uint8_t digest[20]);
// SHA-1 uses the processor's SHA instructions when it has them; 0 keeps it
// on the portable code (tests of both roads), 1 allows them again.
void tarvicui_digests_allow_sha_instructions(int allowed);
// 40 lower-case hex digits and a NUL.
void tarvicui_sha1_hex(const uint8_t digest[20], char text[41]);

#ifdef __cplusplus
}  // extern "C"
#endif
