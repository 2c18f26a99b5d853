/* The demo title's small C library: the memory helpers gcc may call for
 * struct copies and zeroed arrays, a CRC-32, and the kernel's critical
 * section. kvlib.c also holds the one expansion of the BIOS call stubs. */
#ifndef KELVANTOR_GUEST_KVLIB_H
#define KELVANTOR_GUEST_KVLIB_H

void *memcpy(void *dst, const void *src, unsigned n);
void *memset(void *dst, int c, unsigned n);
void *memmove(void *dst, const void *src, unsigned n);
int memcmp(const void *a, const void *b, unsigned n);
unsigned strlen(const char *s);

/* CRC-32 (reflected, polynomial 0xEDB88320, initial and final xor ~0): the
 * same value zlib's crc32() gives. */
unsigned kv_crc32(const void *data, unsigned len);
/* Continues a CRC-32: kv_crc32_update(kv_crc32(a, n), b, m) is the CRC of
 * a followed by b. */
unsigned kv_crc32_update(unsigned crc, const void *data, unsigned len);

/* The kernel's critical section (syscall 1 / 2): interrupts off / on. */
void kv_enter_critical(void);
void kv_exit_critical(void);

#endif
