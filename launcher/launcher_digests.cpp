// The launcher's digests under its names: CRC-32, SHA-256 and SHA-1 are
// core/hash.h's.
#include "launcher/launcher_digests.h"

#include "core/hash.h"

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
  psx_sha1_compute(data, data ? size : 0, digest);
}

void tarvicui_digests_allow_sha_instructions(int allowed) {
  psx_sha1_allow_instructions(allowed);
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
