// The host audio pump as far as a session without an audio device needs it:
// the SPU's output gate and the mid-frame pump. With no device open the
// SPU's rendered frames are discarded, so nothing piles up in its ring.
#pragma once

extern "C" {

// True while the SPU's output must not be queued (no audio device open).
bool spu_output_suppressed(void);
// Moves the SPU's output to the audio device; with none, drops it.
void sdl_audio_pump_midframe(void);

}  // extern "C"

// Installs the gate and the mid-frame pump and runs one pump.
void host_audio_install_headless();
