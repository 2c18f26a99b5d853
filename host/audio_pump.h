// The host audio pump: catches the SPU up to guest time, takes its output
// ring, applies fade-in and volume and hands the frames to the audio device,
// through the resampling ring (the default) or queued straight into the
// SDL stream (KELVANTOR_AUDIO_LEGACY). Without a device the SPU's output is
// drained and dropped, so nothing piles up.
#pragma once

#include <cstdint>

#include "host/resample_ring.h"

extern "C" {

// True while the SPU's output must not be queued (muted gate, re-simulation).
bool spu_output_suppressed(void);
// The mid-frame pump: nothing while muted; sinks while the gate is 2.
void sdl_audio_pump_midframe(void);
void sdl_audio_pump(int sink);
// The device callback of the ring path.
void sdl_drc_callback(void *userdata, uint8_t *buffer, int length);
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *drops,
                        double *correction, int *legacy, int *host_rate);

extern uint32_t sdl_audio_device;
extern int32_t sdl_audio_fadein_left;
extern int32_t s_audio_gate;  // 0 normal, 1 muted, 2 sink
extern bool g_audio_cycle_resync;
extern bool g_audio_unmute_resync;
extern uint64_t g_legacy_underruns;
extern uint64_t g_turbo_audio_sink_frames;
extern int32_t g_audio_host_rate;
extern RabState s_drc;
extern bool s_drc_ready;

}  // extern "C"

bool audio_legacy_mode();

// Fade-in (gain from 1 - L/1764 towards 1 over the first min(L, count)
// frames, L = *fadein_left, which shrinks by that much) and volume (0..100,
// truncated toward zero) of interleaved stereo frames.
void audio_apply_fade_and_volume(int16_t *frames, int32_t count, int32_t *fadein_left, int volume);

// Installs the gate and the mid-frame pump and runs one pump (every run,
// with or without a device).
void host_audio_install_headless();
// Opens the default playback device (and the resampling ring on the ring
// path) for a windowed session, then installs the pump. Without an audio
// subsystem or device the game plays silently.
void host_audio_open(double target_ms);
// Closes the device and frees the ring; safe to call more than once.
void host_audio_close();
// Forgets the cached legacy decision and the pump's state (tests).
void host_audio_reset_for_tests();
