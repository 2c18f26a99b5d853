/* The plugin "test.blob", preloaded into the real program: its activation
 * callback replaces the disc's /DATA/BLOB.BIN by the bytes of its resource
 * "blob"; its first frame callback reads the file back through the runtime
 * and reports whether the bytes are the resource's, on standard error. */
#include <stdio.h>
#include <string.h>

#include "mods/kelvantor_plugin.h"

static const uint8_t *blob;
static size_t blob_size;
static unsigned frames;
static uint8_t back[8192];

static void on_activation(void) {
  uint32_t lba = 0;
  int ok = psx_mod_current_resource_bytes("blob", &blob, &blob_size);
  ok = ok && psx_mod_replace_disc_file("/DATA/BLOB.BIN", blob, blob_size, &lba);
  fprintf(stderr, "blob: replaced %d, %zu bytes at LBA %u\n", ok, blob_size, (unsigned)lba);
}

static void on_vblank(void) {
  if (++frames != 1) return;
  uint64_t size = 0;
  const int ok = psx_mod_read_disc_file("DATA/BLOB.BIN", back, sizeof back, &size);
  const int same = ok && blob && size == blob_size && memcmp(back, blob, blob_size) == 0;
  fprintf(stderr, "blob: read back %d, %llu bytes, %s\n", ok, (unsigned long long)size, same ? "same" : "different");
}

__attribute__((constructor)) static void register_blob(void) {
  int ok = psx_mod_register_activation_plugin("test.blob", on_activation);
  ok &= psx_mod_register_vblank_plugin("test.blob", on_vblank);
  fprintf(stderr, "blob: registered %d\n", ok);
}
