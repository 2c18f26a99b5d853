// In-game text translation: the game's Japanese text shown in another
// language without changing the disc or the compiled code. Tables come from
// the TOML files of "translations" in the title's folder; strings passed in
// a0-a3 are captured and substituted at guest function dispatch, fixed RAM
// texts are patched once their source bytes appear, and VRAM glyph
// rectangles are replaced right after the game uploads them. Everything runs
// on the emulation thread; the tables live under one mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

extern "C" {

// Sets the language (PSX_LANG wins) and the translation folder
// (`base_dir`/translations), reads PSX_XLATE_CAPTURE and loads the tables.
// Never throws: a rejected file leaves the tables empty with apply off.
void text_xlate_init(const char *base_dir, const char *language);

// Switches to `language` (PSX_LANG wins) and reloads when it changed.
void text_xlate_set_language(const char *language);

// At every compiled guest function dispatch: capture and substitution of
// the strings a0-a3 point to, and every 512th call the fixed-address passes.
void text_xlate_on_dispatch(CPUState *cpu, uint32_t func_addr);

// After a CPU-to-VRAM upload of the rectangle: the VRAM patches lying wholly
// inside it whose source pixels are there are written.
void text_xlate_vram_upload(int ux, int uy, int uw, int uh);

// The diagnostics text of sub-command `sub` (null: "stats"; "reload",
// "vpatch", "glyph", "todo", anything else: every capture) as JSON in `out`
// of `cap` bytes including the final zero; the length written.
int text_xlate_debug_json(const char *sub, char *out, int cap);

}  // extern "C"

// Points the GPU's upload entry (gpu/gpu_host_hooks.h) at
// text_xlate_vram_upload; run before main by app/machine_hooks.cpp.
void text_xlate_fill_gpu_hooks();

namespace text_xlate {

// text_xlate_init for start-up: false, with "<file>: <reason>" in `error`,
// when a translation file was rejected (the tables are then empty and apply
// is off).
bool init_checked(const char *base_dir, const char *language, std::string *error);

// Text encoders shared by the substitution and the fixed-address patches.
uint16_t fw_sjis_for_ascii(unsigned code);
bool sj_clean_text(const uint8_t *bytes, uint32_t len);
// The bytes of a substitution for `text` (UTF-8) into `out`.
void sj_transcode(const std::string &text, std::vector<uint8_t> &out);

// How host writes into guest RAM are made known: every byte written goes to
// `note_range` (the kernel-bless note), every fixed-address patch to
// `text_bless` (the compiled-code text image). Replaceable for tests; the
// previous pair is returned.
struct RamNotes {
  void (*note_range)(uint32_t offset, uint32_t len);
  void (*text_bless)(uint32_t address, const void *bytes, uint32_t len);
};
RamNotes set_ram_notes(const RamNotes &notes);

// Test support: the initial state again (inventory, counters, scratch ring,
// capture and apply off, language "en", no folder).
void reset_for_tests();

}  // namespace text_xlate
