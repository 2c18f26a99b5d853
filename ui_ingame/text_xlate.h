// In-game text translation: VRAM patches that replace the game's own text.
#pragma once

extern "C" {

// After a CPU-to-VRAM upload, re-applies the translation patches that touch
// the rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);

// At every compiled guest function dispatch. Least form: no text routine is
// translated, so it does nothing.
struct CPUState;
void text_xlate_on_dispatch(CPUState *cpu, unsigned target);

}  // extern "C"
