// Mod texture banks. No plugin resolver fills banks in this build: every
// bank is without pixels, and bank batching is off.
#include "mods/mod_texture_banks.h"

extern "C" {

int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode) {
  (void)bank_selected;
  (void)mask_check;
  (void)semi_mode;
  return 0;  // bank batching is never enabled without a resolver
}

const uint16_t* mod_texture_bank_pixels(int id, int* width, int* height) {
  (void)id;
  if (width) *width = 0;
  if (height) *height = 0;
  return nullptr;
}

}  // extern "C"
