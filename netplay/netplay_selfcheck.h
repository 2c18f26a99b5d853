// The offline rollback self-check: in a single-player run it snapshots the
// machine at a safe point, records a window of frames (the pads used and the
// machine's digests at each frame's end), then loads the snapshot again and
// re-runs the recorded pads several times, comparing the digests part by
// part. A button masher can drive the first port meanwhile. Reports go to
// standard error. Main (emulator) thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {

// Reads the settings once (PSX_RB_SELFCHECK and its companions); off without
// the high-level thread scheduler.
void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Once per host frame after the pads were sampled; no window opens while
// `veto` is set.
void psx_selfcheck_finish_frame(int veto);
// After presentation: a load waiting for it.
void psx_selfcheck_flush_load(void);
// The host's pad sampling reports each port it set.
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t left_x, uint8_t left_y, uint8_t right_x,
                            uint8_t right_y, uint8_t type);
// The masher's word for the first port while it drives (1), else 0.
int psx_selfcheck_mash_override(uint16_t *word);
// Phases 3 to 5: presentation, audio and other host side effects hold back.
int psx_selfcheck_resim_active(void);
// Phases 3 to 5: port swapping, multitap changes and input routing freeze.
int psx_selfcheck_input_locked(void);
// Phases 4 and 5: the host samples no pads; the recorded ones are applied.
int psx_selfcheck_replay_input(void);
// Phases 2 to 5.
int psx_selfcheck_defer_present(void);

// Front-end hook the check calls after each load (host/savestate_hooks.cpp).
void psx_frontend_on_rb_snap_loaded(void);

}  // extern "C"

namespace np_selfcheck {

struct Settings {
  bool on = false;
  uint32_t interval = 600;
  uint32_t span = 32;
  bool fault = false;
  uint32_t prime = 1;
  bool mash = false;
  uint32_t mash_rate = 75;
  uint32_t mash_seed = 12648430u;
};
// The settings as the environment gives them, clamped.
Settings read_settings();

// One step of the masher's 32-bit xorshift generator.
uint32_t mash_next(uint32_t x);

// The masher: the word it holds (active low) and its generator.
struct Masher {
  uint16_t word = 0xFFFF;
  uint32_t hold = 0;
  int64_t last_frame = -1;
  uint32_t state = 12648430u;
  uint32_t edges = 0;
};
// Advances the masher to `frame` (at most one change per frame) and answers
// its word.
uint16_t mash_step(Masher &m, int64_t frame, uint32_t rate);

// One port's pad as the frame used it.
struct Pad {
  uint16_t buttons = 0xFFFF;
  uint8_t left_x = 0x80, left_y = 0x80, right_x = 0x80, right_y = 0x80;
  uint8_t type = 0;
  uint8_t valid = 0;
};

// One frame of a window: the pads of the eight ports, then the machine's
// digests at the frame's end (core parts, av, aux, cd, spad, dma, SIO parts).
struct Row {
  Pad pads[8];
  uint32_t core[7] = {};
  uint32_t av = 0, aux = 0, cd = 0, spad = 0, dma = 0;
  uint32_t sio[5] = {};
};

// Names of the digest parts that differ between two rows, joined by ","
// (at most `size` - 1 characters), and their number. The title profile's
// digest, the core value and the SIO tail are left out.
int diff_parts(const Row &a, const Row &b, char *text, size_t size);

}  // namespace np_selfcheck
