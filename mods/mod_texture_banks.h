// Mod texture banks: 16-bit pixel images a plugin defines by number, and the
// texture packets built in dedicated packet memory that select them. The
// plugin-facing functions are declared in mods/kelvantor_plugin.h.
#pragma once

#include <cstdint>

#include "mods/kelvantor_plugin.h"

extern "C" {

// 1 only when a bank is selected, mask checking is off, bank batching is on
// and the semi mode is 0, 1 or 3.
int mod_texture_bank_batchable(int bank_selected, int mask_check, int semi_mode);
// The bank's pixels and its stored size (0 x 0 while empty); null without
// touching the outputs when an output is missing or the id is 0. An empty
// bank is offered to the plugin's resolver first, once, unless a resolution
// is already running.
const uint16_t* mod_texture_bank_pixels(int id, int* width, int* height);

// The bank a shaded textured triangle packet (nine words, GP0 0x34..0x37)
// selects, or 0 unless it was read from texture packet memory.
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, uint32_t count);
// The packet's precision block: three perspective weights in (0, 1] and
// three vertex positions (x, y relative to the drawing offset, at most 2,048
// from 0). 1 when present and valid; outputs may be partly written on 0.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);

// Forgets every bank, arena, the resolver and batching; 0 (nothing done)
// while a resolution or a render pass runs.
int mod_texture_banks_reset_session(void);
// reset 0 keeps everything (1); else as mod_texture_banks_reset_session.
int mod_texture_banks_begin_session(int reset);
// Session boot, before the plan's plugins activate: keeps banks and arenas
// (begin_session(0)); from the second boot on also forgets the resolver and
// batching the previous session's plugins set.
void mod_texture_banks_session_boot(void);

// Whether the title profile requires mod texture banks in netplay:
// psx_mod_netplay_requires_texture_banks (mods/kelvantor_plugin.h).

}  // extern "C"

// Points the GPU's texture-bank entries (gpu/gpu_host_hooks.h) at the two
// packet queries above; run before main by app/machine_hooks.cpp.
void mods_fill_gpu_hooks();
