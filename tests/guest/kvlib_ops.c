/* The guest library's memory helpers and CRC-32 (tools/guest/kvlib.c) on the
 * cases of kvlib_cases.h. Results: for each case the CRC-32 of the arena
 * after a copy, move or fill, or the sign of a comparison (-1, 0, 1); then
 * the CRC of the check string whole and split in two, of an empty input,
 * and whether each helper returned its destination. */
#include "kvlib.h"
#include "kvlib_cases.h"
#include "mailbox.h"

static unsigned char arena[KVLIB_ARENA] __attribute__((aligned(4)));

static int sign(int v) { return v < 0 ? -1 : v > 0; }

int main(void) {
  unsigned returned_destination = 1;
  for (unsigned i = 0; i < KVLIB_CASES; i++) {
    const kvlib_case *c = &kvlib_cases[i];
    kvlib_arena_fill(arena);
    unsigned char *d = arena + c->dst;
    void *r = d;
    switch (c->op) {
    case KVLIB_COPY: r = memcpy(d, arena + c->src, c->len); break;
    case KVLIB_MOVE: r = memmove(d, arena + c->src, c->len); break;
    case KVLIB_SET: r = memset(d, c->src, c->len); break;
    case KVLIB_CMP: kvmb_result((unsigned)sign(memcmp(d, arena + c->src, c->len))); continue;
    }
    if (r != d) returned_destination = 0;
    kvmb_result(kv_crc32(arena, KVLIB_ARENA));
  }
  const char *text = KVLIB_CRC_TEXT;
  const unsigned n = strlen(text);
  kvmb_result(kv_crc32(text, n));
  kvmb_result(kv_crc32_update(kv_crc32(text, KVLIB_CRC_SPLIT), text + KVLIB_CRC_SPLIT, n - KVLIB_CRC_SPLIT));
  kvmb_result(kv_crc32(text, 0));
  kvmb_result(returned_destination);
  return 0;
}
