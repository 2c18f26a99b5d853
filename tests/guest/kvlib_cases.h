/* The cases of the guest library's memory and CRC test, shared by the guest
 * program (which runs them with tools/guest/kvlib.c) and its host test
 * (which runs them with the host's own memmove/memset/memcmp and CRC-32).
 * Every case starts from the same arena: its second half copies the first
 * except for one byte, so comparisons see equal words before a difference. */
#ifndef KELVANTOR_GUEST_KVLIB_CASES_H
#define KELVANTOR_GUEST_KVLIB_CASES_H

#define KVLIB_ARENA 96u
#define KVLIB_HALF 48u
#define KVLIB_DIFFERENT_AT 29u /* the byte of the second half that differs */

enum { KVLIB_COPY, KVLIB_MOVE, KVLIB_SET, KVLIB_CMP };

typedef struct {
  unsigned char op;
  unsigned char dst; /* offsets into the arena; SET writes `src` as the byte */
  unsigned short src;
  unsigned char len;
} kvlib_case;

static const kvlib_case kvlib_cases[] = {
    {KVLIB_COPY, 0, 48, 16},  /* word aligned */
    {KVLIB_COPY, 1, 48, 13},  /* destination off by one */
    {KVLIB_COPY, 4, 51, 9},   /* source off by three */
    {KVLIB_COPY, 2, 50, 22},  /* both off by two: bytes only */
    {KVLIB_COPY, 8, 60, 0},   /* nothing */
    {KVLIB_COPY, 8, 60, 3},   /* shorter than a word */
    {KVLIB_MOVE, 4, 0, 40},   /* overlapping, destination above, aligned */
    {KVLIB_MOVE, 0, 4, 40},   /* overlapping, destination below */
    {KVLIB_MOVE, 5, 2, 30},   /* overlapping above, unaligned */
    {KVLIB_MOVE, 2, 7, 30},   /* overlapping below, unaligned */
    {KVLIB_MOVE, 8, 12, 41},  /* overlapping below, odd tail */
    {KVLIB_MOVE, 12, 8, 41},  /* overlapping above, odd tail */
    {KVLIB_MOVE, 50, 0, 40},  /* apart */
    {KVLIB_SET, 8, 0xAB, 32}, /* aligned */
    {KVLIB_SET, 3, 0x5C, 17}, /* unaligned start and tail */
    {KVLIB_SET, 9, 0x77, 0},  /* nothing */
    {KVLIB_SET, 20, 0x1FE, 6}, /* only the low byte of the value */
    {KVLIB_CMP, 0, 48, 29},   /* equal up to the differing byte */
    {KVLIB_CMP, 0, 48, 30},   /* includes it */
    {KVLIB_CMP, 48, 0, 40},   /* the other way round */
    {KVLIB_CMP, 1, 49, 20},   /* unaligned, equal */
    {KVLIB_CMP, 3, 51, 40},   /* unaligned, different */
    {KVLIB_CMP, 0, 1, 0},     /* nothing compares equal */
};
#define KVLIB_CASES (sizeof kvlib_cases / sizeof kvlib_cases[0])

static inline void kvlib_arena_fill(unsigned char *a) {
  for (unsigned int i = 0; i < KVLIB_HALF; i++) a[i] = a[KVLIB_HALF + i] = (unsigned char)(i * 7u + 3u);
  a[KVLIB_HALF + KVLIB_DIFFERENT_AT] ^= 0x40u;
}

/* The CRC inputs: the usual check string, split in two for the running form. */
#define KVLIB_CRC_TEXT "123456789"
#define KVLIB_CRC_SPLIT 4u

#endif
