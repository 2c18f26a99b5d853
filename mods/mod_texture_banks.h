// Mod texture banks: replacement pixel pages a mod defines and the GPU
// command stream selects.
#pragma once

#include <cstdint>

#include "mods/kelvantor_plugin.h"

extern "C" {

// 1 only when a bank is selected, mask checking is off, bank batching is on
// and the semi mode is 0, 1 or 3.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);
// The bank's 16-bit words (width at most 1024, height at most 512), or null
// when the bank has no pixels.
const uint16_t* mod_texture_bank_pixels(int id, int* width, int* height);
// Whether the title profile requires mod texture banks in netplay:
// psx_mod_netplay_requires_texture_banks (mods/kelvantor_plugin.h).

}  // extern "C"
