/* The BIOS's heap, number and string calls. */
#include "bios_calls.h"
#include "mailbox.h"

KV_BIOS_STUBS;

static unsigned char heap[4096];

int main(void) {
  /* Heap: first fit, reuse after free, zeroed calloc, realloc keeps data. */
  bios_init_heap(heap, sizeof(heap));
  unsigned char *a = bios_malloc(100);
  unsigned char *b = bios_malloc(200);
  kvmb_result(a != 0 && b != 0 && b > a);                   /* 0: 1 */
  kvmb_result(a >= heap && b + 200 <= heap + sizeof(heap));  /* 1: 1 */
  bios_free(a);
  kvmb_result(bios_malloc(50) == a);                         /* 2: 1, freed block reused */
  unsigned *z = bios_calloc(8, 4);
  unsigned zsum = 0;
  for (int i = 0; i < 8; i++) zsum += z[i];
  kvmb_result(z != 0 && zsum == 0);                          /* 3: 1 */
  b[0] = 0x5A;
  b[199] = 0xA5;
  unsigned char *c = bios_realloc(b, 400);
  kvmb_result(c != 0 && c[0] == 0x5A && c[199] == 0xA5);     /* 4: 1 */
  kvmb_result(bios_malloc(8192) == 0);                       /* 5: 1, larger than the heap */

  /* Numbers. */
  char *end;
  kvmb_result(bios_strtol("  -0x1F!", &end, 0));             /* 6: -31 */
  kvmb_result(*end == '!');                                  /* 7: 1 */
  kvmb_result(bios_strtol("777", 0, 8));                     /* 8: 511 */
  kvmb_result(bios_atoi("1234xyz"));                         /* 9: 1234 */

  /* Strings. */
  char text[16];
  bios_strcpy(text, "a,b,,cde");
  unsigned tokens = 0, letters = 0;
  for (char *t = bios_strtok(text, ","); t; t = bios_strtok(0, ",")) {
    tokens++;
    letters += bios_strlen(t);
  }
  kvmb_result(tokens);                                       /* 10: 3 */
  kvmb_result(letters);                                      /* 11: 5 */
  const char *hay = "kelvantor open bios";
  kvmb_result(bios_strstr(hay, "open") - hay);               /* 12: 10 */
  kvmb_result(bios_strstr(hay, "closed") == 0);              /* 13: 1 */
  kvmb_result(bios_strrchr(hay, 'o') - hay);                 /* 14: 17 */
  char mv[8];
  bios_strcpy(mv, "abcdef");
  bios_memmove(mv + 1, mv, 5);                               /* overlapping */
  kvmb_result(bios_memcmp(mv, "aabcde", 6) == 0);            /* 15: 1 */
  bios_srand(1);
  const int r1 = bios_rand();
  bios_srand(1);
  kvmb_result(r1 == bios_rand() && r1 >= 0 && r1 < 0x8000); /* 16: 1 */
  return 0;
}
