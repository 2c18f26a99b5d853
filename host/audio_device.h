// A callback-style audio device on top of one SDL3 audio stream on the
// default playback device. Only one device can be open; every call takes a
// device id and ignores it.
#pragma once

#include <cstdint>

extern "C" {

typedef void (*PsxAudioCallback)(void *userdata, uint8_t *buffer, int length);

struct PsxAudioSpec {
  int32_t freq;
  uint32_t format;  // an SDL3 audio format code
  uint8_t channels;
  uint16_t samples;  // frames per device buffer
  PsxAudioCallback callback;
  void *userdata;
};

// 0 when the request is null, a stream is already open or SDL refuses.
uint32_t psx_sdl_audio_open(const PsxAudioSpec *request, PsxAudioSpec *obtained);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_set_paused(uint32_t device, int paused);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
int psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void *data, uint32_t length);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

}  // extern "C"

// The stream's data callback body: serves `additional` bytes in chunks of at
// most 16384 from the stored callback (exposed for tests).
void psx_sdl3_audio_feed_bytes(void *stream, int additional);
