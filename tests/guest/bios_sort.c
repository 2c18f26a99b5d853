/* The BIOS's qsort (A0:31) with the program's own comparators on integers,
 * 7-byte records and string pointers, then its linear (A0:35) and binary
 * (A0:36) searches over the results. Mailbox: the CRC of each sorted array,
 * the positions the searches found, and the comparator calls of the calls
 * that must return at once. */
#include "bios_calls.h"
#include "bios_sort_data.h"
#include "guest_crc32.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static int ints[SORT_INTS];
static unsigned char records[SORT_RECORDS * SORT_RECORD_WIDTH];
static char texts[SORT_STRINGS][SORT_STRING_MAX];
static const char *strings[SORT_STRINGS];
static unsigned char joined[SORT_STRINGS * SORT_STRING_MAX];
static unsigned calls;

static int by_int(const void *a, const void *b) {
  calls++;
  const int x = *(const int *)a, y = *(const int *)b;
  return x < y ? -1 : x > y;
}

/* Byte by byte: the records of an odd width sit at any alignment. */
static int by_key(const void *a, const void *b) {
  calls++;
  const unsigned char *x = a, *y = b;
  for (int k = 0; k < 3; k++)
    if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
  return 0;
}

static int by_text(const void *a, const void *b) {
  calls++;
  return bios_strcmp(*(const char *const *)a, *(const char *const *)b);
}

/* Index of an element the search returned, or 0xFFFFFFFF for none. */
static unsigned index_of(const void *found, const void *base, unsigned width) {
  return found ? (unsigned)((const unsigned char *)found - (const unsigned char *)base) / width : 0xFFFFFFFFu;
}

int main(void) {
  for (unsigned i = 0; i < SORT_INTS; i++) ints[i] = sort_int(i);
  for (unsigned i = 0; i < SORT_RECORDS; i++) sort_record(i, records + i * SORT_RECORD_WIDTH);
  for (unsigned i = 0; i < SORT_STRINGS; i++) {
    sort_string(i, texts[i]);
    strings[i] = texts[i];
  }
  const int find_int = ints[SORT_FIND_INT];
  unsigned char find_record[SORT_RECORD_WIDTH];
  bios_memcpy(find_record, records + SORT_FIND_RECORD * SORT_RECORD_WIDTH, SORT_RECORD_WIDTH);
  const char *find_string = strings[SORT_FIND_STRING];

  bios_qsort(ints, SORT_INTS, sizeof(int), by_int);
  bios_qsort(records, SORT_RECORDS, SORT_RECORD_WIDTH, by_key);
  bios_qsort(strings, SORT_STRINGS, sizeof(char *), by_text);
  kvmb_result(calls > SORT_INTS);                                             /* 0: 1 */
  kvmb_result(guest_crc32((const unsigned char *)ints, sizeof(ints)));         /* 1 */
  kvmb_result(guest_crc32(records, sizeof(records)));                          /* 2 */
  unsigned n = 0;
  for (unsigned i = 0; i < SORT_STRINGS; i++) {
    const unsigned len = bios_strlen(strings[i]) + 1;
    bios_memcpy(joined + n, strings[i], len);
    n += len;
  }
  kvmb_result(guest_crc32(joined, n));                                         /* 3 */

  const int absent = SORT_ABSENT_INT;
  kvmb_result(index_of(bios_lsearch(&find_int, ints, SORT_INTS, sizeof(int), by_int), ints, sizeof(int))); /* 4 */
  kvmb_result(bios_lsearch(&absent, ints, SORT_INTS, sizeof(int), by_int) == 0);                          /* 5: 1 */
  kvmb_result(index_of(bios_bsearch(&find_int, ints, SORT_INTS, sizeof(int), by_int), ints, sizeof(int))); /* 6 */
  kvmb_result(bios_bsearch(&absent, ints, SORT_INTS, sizeof(int), by_int) == 0);                          /* 7: 1 */
  kvmb_result(index_of(bios_bsearch(find_record, records, SORT_RECORDS, SORT_RECORD_WIDTH, by_key), records,
                       SORT_RECORD_WIDTH));                                                               /* 8 */
  kvmb_result(index_of(bios_bsearch(&find_string, strings, SORT_STRINGS, sizeof(char *), by_text), strings,
                       sizeof(char *)));                                                                  /* 9 */
  kvmb_result(index_of(bios_lsearch(find_record, records, SORT_RECORDS, SORT_RECORD_WIDTH, by_key), records,
                       SORT_RECORD_WIDTH));                                                               /* 10 */

  /* Calls that return at once: nothing to sort, no width, an array outside
   * usable RAM (the scratchpad, the kernel's own area). */
  int two[2] = {2, 1};
  calls = 0;
  bios_qsort(two, 0, sizeof(int), by_int);
  bios_qsort(two, 2, 0, by_int);
  bios_qsort((void *)0x1F800000u, 2, sizeof(int), by_int);
  bios_qsort((void *)0x80001000u, 2, sizeof(int), by_int);
  kvmb_result(bios_bsearch(&find_int, (void *)0x1F800000u, 2, sizeof(int), by_int) == 0);                /* 11: 1 */
  kvmb_result(bios_lsearch(&find_int, ints, 0, sizeof(int), by_int) == 0);                                /* 12: 1 */
  kvmb_result(calls);                                                                                     /* 13: 0 */
  kvmb_result(two[0] == 2 && two[1] == 1);                                                                /* 14: 1 */
  return 0;
}
