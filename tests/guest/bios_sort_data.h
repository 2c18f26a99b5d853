/* The arrays the sort program hands the BIOS's qsort, made the same way by
 * the guest program and by its host test (which sorts them itself): signed
 * integers, 7-byte records keyed by their first three bytes (big-endian),
 * and strings of three letters and a decimal index. Every key is distinct,
 * so every correct sort gives the same bytes. */
#ifndef KELVANTOR_GUEST_BIOS_SORT_DATA_H
#define KELVANTOR_GUEST_BIOS_SORT_DATA_H

#define SORT_INTS 300u
#define SORT_RECORDS 101u
#define SORT_RECORD_WIDTH 7u
#define SORT_STRINGS 40u
#define SORT_STRING_MAX 8u /* three letters, up to two digits, the NUL */

/* Odd multipliers and an xor permute 32 bits: distinct for distinct i. */
static inline int sort_int(unsigned int i) { return (int)((i * 2654435761u) ^ 0x5A5A5A5Au); }

static inline void sort_record(unsigned int i, unsigned char *r) {
  const unsigned int key = (i * 40503u) & 0xFFFFFFu; /* distinct below 2^24 */
  r[0] = (unsigned char)(key >> 16);
  r[1] = (unsigned char)(key >> 8);
  r[2] = (unsigned char)key;
  for (unsigned int k = 3; k < SORT_RECORD_WIDTH; k++) r[k] = (unsigned char)(i * 31u + k);
}

static inline void sort_string(unsigned int i, char *s) {
  unsigned int x = i * 1103515245u + 12345u;
  unsigned int n = 0;
  for (int k = 0; k < 3; k++) {
    x = x * 1103515245u + 12345u;
    s[n++] = (char)('a' + (x >> 16) % 26u);
  }
  if (i >= 10) s[n++] = (char)('0' + i / 10);
  s[n++] = (char)('0' + i % 10);
  s[n] = 0;
}

/* Keys the program searches for: present (taken from the unsorted input)
 * and absent. */
#define SORT_FIND_INT 17u
#define SORT_FIND_RECORD 55u
#define SORT_FIND_STRING 23u
#define SORT_ABSENT_INT 0x5A5A5A5B /* sort_int of no index below SORT_INTS */

#endif
