/* Levels: DATA\LEVEL<n>.BIN read through the BIOS file services and
 * checked (magic, object count, CRC-32 of every byte before the CRC)
 * before the caller's copy is touched. */
#include <stddef.h>

#include "bios.h"
#include "game.h"
#include "kvlib.h"

/* Room for one byte more than a level, so a longer file shows. */
static uint32_t s_read[sizeof(Level) / 4u + 1u];

int level_load(int n, Level *out) {
  if (n < 1 || n > 9 || !out) return -1;
  char path[] = "cdrom:\\DATA\\LEVEL0.BIN;1";
  path[17] = (char)('0' + n);
  const int fd = bios_file_open(path, 1);
  if (fd < 0) return -1;
  const int got = bios_file_read(fd, s_read, sizeof s_read);
  bios_file_close(fd);
  if (got != (int)sizeof(Level)) return -1;
  const Level *l = (const Level *)s_read;
  if (memcmp(l->magic, "KVLV", 4) != 0) return -1;
  if (l->count < 1 || l->count > LEVEL_MAX_OBJECTS) return -1;
  if (kv_crc32(l, offsetof(Level, crc)) != l->crc) return -1;
  memcpy(out, l, sizeof(Level));
  out->name[sizeof out->name - 1] = 0;
  return 0;
}
