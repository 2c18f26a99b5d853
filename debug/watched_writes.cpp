// Watched guest writes. The write recorder that fills them is not part of
// this runtime yet: nothing is recorded, so every dump is empty.
#include "debug/watched_writes.h"

int debug_server_dump_watched_writes(std::FILE *file, const uint32_t *offsets, int count) {
  (void)file;
  (void)offsets;
  (void)count;
  return 0;
}
