#include "host/audio_device.h"

#include <SDL3/SDL.h>

#include <algorithm>

namespace {

constexpr int kFeedChunk = 16384;

SDL_AudioStream *s_audio_stream = nullptr;
PsxAudioCallback s_audio_callback = nullptr;
void *s_audio_userdata = nullptr;

void SDLCALL psx_sdl3_audio_feed(void *, SDL_AudioStream *stream, int additional, int) {
  psx_sdl3_audio_feed_bytes(stream, additional);
}

}  // namespace

void psx_sdl3_audio_feed_bytes(void *stream, int additional) {
  if (!s_audio_callback || additional <= 0) return;
  uint8_t chunk[kFeedChunk];
  while (additional > 0) {
    const PsxAudioCallback cb = s_audio_callback;
    if (!cb) return;
    const int n = std::min(additional, kFeedChunk);
    cb(s_audio_userdata, chunk, n);
    if (stream && !SDL_PutAudioStreamData(static_cast<SDL_AudioStream *>(stream), chunk, n)) return;
    additional -= n;
  }
}

extern "C" {

uint32_t psx_sdl_audio_open(const PsxAudioSpec *request, PsxAudioSpec *obtained) {
  if (!request || s_audio_stream) return 0;
  s_audio_callback = request->callback;
  s_audio_userdata = request->userdata;
  SDL_AudioSpec want{};
  want.format = static_cast<SDL_AudioFormat>(request->format);
  want.channels = request->channels;
  want.freq = request->freq;
  s_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want,
                                             request->callback ? psx_sdl3_audio_feed : nullptr, nullptr);
  if (!s_audio_stream) {
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
    return 0;
  }
  if (obtained) {
    *obtained = PsxAudioSpec{};
    obtained->freq = request->freq;
    obtained->format = request->format;
    obtained->channels = request->channels;
    obtained->samples = request->samples;
  }
  return SDL_GetAudioStreamDevice(s_audio_stream);
}

int psx_sdl_audio_resume(uint32_t) {
  return s_audio_stream && SDL_ResumeAudioStreamDevice(s_audio_stream) ? 0 : -1;
}

void psx_sdl_audio_set_paused(uint32_t, int paused) {
  if (!s_audio_stream) return;
  if (paused)
    SDL_PauseAudioStreamDevice(s_audio_stream);
  else
    SDL_ResumeAudioStreamDevice(s_audio_stream);
}

void psx_sdl_audio_close(uint32_t) {
  if (s_audio_stream) SDL_DestroyAudioStream(s_audio_stream);
  s_audio_stream = nullptr;
  s_audio_callback = nullptr;
  s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
  if (s_audio_stream) SDL_ClearAudioStream(s_audio_stream);
}

int psx_sdl_audio_queued_size(uint32_t) {
  return s_audio_stream ? std::max(0, SDL_GetAudioStreamQueued(s_audio_stream)) : 0;
}

int psx_sdl_audio_queue(uint32_t, const void *data, uint32_t length) {
  return s_audio_stream && SDL_PutAudioStreamData(s_audio_stream, data, static_cast<int>(length)) ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_audio_stream) SDL_LockAudioStream(s_audio_stream);
}

void psx_sdl_audio_unlock(uint32_t) {
  if (s_audio_stream) SDL_UnlockAudioStream(s_audio_stream);
}

}  // extern "C"
