// The per-frame audio update: decides what happens to the sound the SPU made
// this frame - play it, sink it while the game runs faster than real time or
// while the host has fallen behind, or fade it out and mute it while an FMV
// is skipped - and brings it back with a fade-in. Drives the pump's gate, the
// fade-in counter and the resynchronisation flags; main thread.
#pragma once

#include <cstdint>

extern "C" {
extern int32_t g_turbo_audio_sink_active;
extern int32_t g_turbo_audio_sink_enabled;
}

struct AudioUpdateInputs {
  bool live;          // false while an FMV skip acts
  bool fmv_acting;
  bool turbo;         // turbo loading engaged
  bool fast_forward;  // manual fast forward active
};
// The frame's step (skipped by the caller while re-simulating).
void sdl_audio_update(const AudioUpdateInputs &in);
// The catch-up sink: whether the host discards audio this frame because it
// fell behind; `excluded_sink` tells that another sink is wanted.
bool sdl_audio_catchup_sink(bool excluded_sink, bool fmv_acting);

namespace KelvantorV4::audio_update_test {
// A performance counter and its frequency (null restores SDL's), and the
// pump the update calls (null restores sdl_audio_pump).
void set_clock(uint64_t (*counter)(), uint64_t frequency);
void set_pump(void (*pump)(int sink));
bool muted();
int32_t hangover();
bool catchup_active();
void reset();
}  // namespace KelvantorV4::audio_update_test
