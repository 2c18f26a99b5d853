// SHA-256 wrappers over core/hash and HMAC-SHA-256 (RFC 2104).
#include "net/hmac.h"

#include <cstring>

extern "C" {

void tnet_sha256_init(TNetSha256 *ctx) { psx_sha256_init(ctx); }
void tnet_sha256_update(TNetSha256 *ctx, const void *data, size_t len) { psx_sha256_update(ctx, data, len); }
void tnet_sha256_final(TNetSha256 *ctx, uint8_t out[32]) { psx_sha256_final(ctx, out); }
void tnet_sha256_compute(const void *data, size_t len, uint8_t out[32]) { psx_sha256_compute(data, len, out); }

void hmac_sha256_hex(const char *key, const char *message, char out[65]) {
  uint8_t block[64] = {};
  const size_t key_len = key ? std::strlen(key) : 0;
  if (key_len > sizeof block) tnet_sha256_compute(key, key_len, block);
  else if (key_len) std::memcpy(block, key, key_len);
  uint8_t pad[64];
  uint8_t inner[32];
  TNetSha256 ctx;
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  tnet_sha256_init(&ctx);
  tnet_sha256_update(&ctx, pad, sizeof pad);
  if (message) tnet_sha256_update(&ctx, message, std::strlen(message));
  tnet_sha256_final(&ctx, inner);
  uint8_t mac[32];
  for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  tnet_sha256_init(&ctx);
  tnet_sha256_update(&ctx, pad, sizeof pad);
  tnet_sha256_update(&ctx, inner, sizeof inner);
  tnet_sha256_final(&ctx, mac);
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = digits[mac[i] >> 4];
    out[2 * i + 1] = digits[mac[i] & 15];
  }
  out[64] = '\0';
  explicit_bzero(block, sizeof block);
  explicit_bzero(pad, sizeof pad);
  explicit_bzero(inner, sizeof inner);
  explicit_bzero(mac, sizeof mac);
}

}  // extern "C"
