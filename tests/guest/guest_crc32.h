/* CRC-32 (the zlib polynomial) of guest buffers, for programs that report
 * what they read as one number. */
#ifndef KELVANTOR_GUEST_CRC32_H
#define KELVANTOR_GUEST_CRC32_H

static unsigned int crc32(const unsigned char *p, unsigned int n) {
  unsigned int c = 0xFFFFFFFFu;
  for (unsigned int i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

#endif
