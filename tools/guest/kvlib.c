/* The demo title's small C library (see kvlib.h). The loops below are
 * written so gcc cannot turn them back into calls to themselves. */
#include "bios.h"
#include "kvlib.h"

KV_BIOS_STUBS;
KV_BIOS_MORE_STUBS;

#define KV_NO_LOOP_CALLS __attribute__((optimize("no-tree-loop-distribute-patterns")))

static int words_aligned(const void *a, const void *b, unsigned n) {
  return ((((unsigned)a) | ((unsigned)b)) & 3u) == 0 && n >= 4;
}

KV_NO_LOOP_CALLS void *memcpy(void *dst, const void *src, unsigned n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  if (words_aligned(d, s, n)) {
    unsigned *dw = (unsigned *)d;
    const unsigned *sw = (const unsigned *)s;
    for (; n >= 4; n -= 4) *dw++ = *sw++;
    d = (unsigned char *)dw;
    s = (const unsigned char *)sw;
  }
  while (n--) *d++ = *s++;
  return dst;
}

KV_NO_LOOP_CALLS void *memset(void *dst, int c, unsigned n) {
  unsigned char *d = dst;
  const unsigned char b = (unsigned char)c;
  if (words_aligned(d, d, n)) {
    const unsigned w = b * 0x01010101u;
    unsigned *dw = (unsigned *)d;
    for (; n >= 4; n -= 4) *dw++ = w;
    d = (unsigned char *)dw;
  }
  while (n--) *d++ = b;
  return dst;
}

KV_NO_LOOP_CALLS void *memmove(void *dst, const void *src, unsigned n) {
  unsigned char *d = dst;
  const unsigned char *s = src;
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  /* Overlapping with the destination above: copy from the end. */
  d += n;
  s += n;
  if (words_aligned(d, s, n)) {
    unsigned *dw = (unsigned *)d;
    const unsigned *sw = (const unsigned *)s;
    for (; n >= 4; n -= 4) *--dw = *--sw;
    d = (unsigned char *)dw;
    s = (const unsigned char *)sw;
  }
  while (n--) *--d = *--s;
  return dst;
}

KV_NO_LOOP_CALLS int memcmp(const void *a, const void *b, unsigned n) {
  const unsigned char *p = a;
  const unsigned char *q = b;
  if (words_aligned(p, q, n)) {
    const unsigned *pw = (const unsigned *)p;
    const unsigned *qw = (const unsigned *)q;
    while (n >= 4 && *pw == *qw) {
      ++pw;
      ++qw;
      n -= 4;
    }
    p = (const unsigned char *)pw;
    q = (const unsigned char *)qw;
  }
  for (; n; --n, ++p, ++q)
    if (*p != *q) return (int)*p - (int)*q;
  return 0;
}

KV_NO_LOOP_CALLS unsigned strlen(const char *s) {
  const char *e = s;
  while (*e) ++e;
  return (unsigned)(e - s);
}

/* Four bits at a time: a 16-entry table keeps the library small. */
static const unsigned crc_nibble[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

unsigned kv_crc32_update(unsigned crc, const void *data, unsigned len) {
  const unsigned char *p = data;
  crc = ~crc;
  while (len--) {
    crc ^= *p++;
    crc = (crc >> 4) ^ crc_nibble[crc & 15u];
    crc = (crc >> 4) ^ crc_nibble[crc & 15u];
  }
  return ~crc;
}

unsigned kv_crc32(const void *data, unsigned len) { return kv_crc32_update(0, data, len); }

void kv_enter_critical(void) {
  __asm__ volatile("li $a0, 1\n\tsyscall 0" ::: "a0", "v0", "memory");
}

void kv_exit_critical(void) {
  __asm__ volatile("li $a0, 2\n\tsyscall 0" ::: "a0", "v0", "memory");
}
