#include "host/audio_pump.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/interrupts.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "host/audio_device.h"
#include "netplay/netplay.h"
#include "ui_ingame/host_volume.h"

uint32_t sdl_audio_device = 0;
int32_t sdl_audio_fadein_left = 0;
int32_t s_audio_gate = 0;
bool g_audio_cycle_resync = false;
bool g_audio_unmute_resync = false;
uint64_t g_legacy_underruns = 0;
uint64_t g_turbo_audio_sink_frames = 0;
int32_t g_audio_host_rate = 44100;
RabState s_drc{};
bool s_drc_ready = false;

namespace {

constexpr int kPumpFrames = 2048;
constexpr int kFadeInFrames = 1764;           // 40 ms at 44.1 kHz
constexpr int kLegacyMaxQueuedBytes = 35281;  // more than 200 ms of 44.1 kHz stereo int16
constexpr double kBytesPerSecond = 176400.0;
constexpr uint32_t kFormatS16Le = 0x8010;

// Trace event kinds.
constexpr uint16_t kTracePump = 2, kTraceSkip = 3, kTraceUnderrun = 4, kTraceSink = 10;

int16_t sdl_audio_buf[kPumpFrames * 2];
int s_legacy = -1;
bool s_had_audio = false;
uint64_t s_prev_underruns = 0;
bool s_audio_subsystem = false;

}  // namespace

bool audio_legacy_mode() {
  if (s_legacy < 0) {
    s_legacy = env_flag_set_not_zero("KELVANTOR_AUDIO_LEGACY") ? 1 : 0;
  }
  return s_legacy == 1;
}

extern "C" {

bool spu_output_suppressed(void) { return psx_netplay_is_resimulating() || s_audio_gate == 1; }

void sdl_audio_pump_midframe(void) {
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2 ? 1 : 0);
}

void sdl_drc_callback(void *, uint8_t *buffer, int length) {
  if (!buffer || length <= 0) return;
  if (!s_drc_ready) {
    std::memset(buffer, 0, static_cast<size_t>(length));
    return;
  }
  const int frames = length / 4;
  rab_pull(&s_drc, reinterpret_cast<int16_t *>(buffer), frames);
  if (length % 4) std::memset(buffer + frames * 4, 0, static_cast<size_t>(length % 4));
  audio_trace_pcm(2, reinterpret_cast<const int16_t *>(buffer), frames);
}

void sdl_audio_pump(int sink) {
  const bool legacy = audio_legacy_mode();
  bool allowed = false;
  uint32_t q = 0;
  if (!sink) {
    if (legacy && sdl_audio_device) {
      q = static_cast<uint32_t>(psx_sdl_audio_queued_size(sdl_audio_device));
      if (q == 0 && s_had_audio) {
        ++g_legacy_underruns;
        audio_trace_event(kTraceUnderrun, 0, 0);
        allowed = true;
      } else if (q >= static_cast<uint32_t>(kLegacyMaxQueuedBytes)) {
        audio_trace_event(kTraceSkip, q, 0);
      } else {
        allowed = true;
      }
    } else if (!legacy && sdl_audio_device && s_drc_ready) {
      const uint64_t underruns = s_drc.stats.underrun_frames;
      if (g_audio_unmute_resync) {
        s_prev_underruns = underruns;
        g_audio_unmute_resync = false;
      } else if (underruns > s_prev_underruns) {
        audio_trace_event(kTraceUnderrun, static_cast<uint32_t>(underruns - s_prev_underruns), 1);
        s_prev_underruns = underruns;
      }
      q = static_cast<uint32_t>(rab_fill_ms(&s_drc));
      allowed = true;
    }
  }
  spu_catch_up();
  if (g_audio_cycle_resync) {
    spu_output_flush();
    g_audio_cycle_resync = false;
    if (legacy && sdl_audio_device) psx_sdl_audio_clear(sdl_audio_device);
    else g_audio_unmute_resync = true;
    return;
  }
  uint32_t n = spu_output_available();
  if (n == 0) return;
  if (n > static_cast<uint32_t>(kPumpFrames)) {
    const uint32_t dropped = n - kPumpFrames;
    spu_output_drop(dropped);
    if (sink) g_turbo_audio_sink_frames += dropped;
    n = kPumpFrames;
  }
  audio_trace_event(kTracePump, n, q);
  const uint32_t c = spu_output_pop(reinterpret_cast<uint32_t *>(sdl_audio_buf), n);
  if (sink) {
    g_turbo_audio_sink_frames += c;
    audio_trace_event(kTraceSink, c, 0);
    return;
  }
  if (!allowed || !sdl_audio_device) return;

  audio_apply_fade_and_volume(sdl_audio_buf, static_cast<int32_t>(c), &sdl_audio_fadein_left, host_volume_get());

  if (legacy) {
    audio_trace_pcm(2, sdl_audio_buf, static_cast<int>(c));
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, c * 4);
    s_had_audio = true;
  } else if (s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, static_cast<int32_t>(c));
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *drops, double *correction,
                        int *legacy, int *host_rate) {
  const bool is_legacy = audio_legacy_mode();
  if (legacy) *legacy = is_legacy ? 1 : 0;
  if (host_rate) *host_rate = g_audio_host_rate;
  if (!is_legacy && s_drc_ready) {
    if (fill_ms) *fill_ms = rab_fill_ms(&s_drc);
    if (target_ms) *target_ms = s_drc.config.target_ms;
    if (underruns) *underruns = s_drc.stats.underrun_frames;
    if (drops) *drops = s_drc.stats.overrun_frames;
    if (correction) *correction = s_drc.stats.correction;
    return 1;
  }
  const int queued = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) : 0;
  if (fill_ms) *fill_ms = queued / kBytesPerSecond * 1000.0;
  if (target_ms) *target_ms = 0.0;
  if (underruns) *underruns = g_legacy_underruns;
  if (drops) *drops = 0;
  if (correction) *correction = 0.0;
  return sdl_audio_device ? 1 : 0;
}

}  // extern "C"

void audio_apply_fade_and_volume(int16_t *frames, int32_t count, int32_t *fadein_left, int volume) {
  if (fadein_left && *fadein_left > 0 && count > 0) {
    const int32_t left = *fadein_left;
    const int32_t m = std::min(left, count);
    const double g0 = 1.0 - static_cast<double>(left) / kFadeInFrames;
    const double g1 = 1.0 - static_cast<double>(left - m) / kFadeInFrames;
    const double step = (g1 - g0) / m;
    for (int32_t i = 0; i < m; ++i) {
      const double g = g0 + step * i;
      for (int k = 0; k < 2; ++k) frames[2 * i + k] = static_cast<int16_t>(frames[2 * i + k] * g);
    }
    *fadein_left = left - m;
  }
  if (volume < 100)
    for (int32_t i = 0; i < count * 2; ++i) frames[i] = static_cast<int16_t>(frames[i] * volume / 100);
}

void host_audio_install_headless() {
  audio_trace_init();
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  spu_set_output_gate(spu_output_suppressed);
  if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2 ? 1 : 0);
}

void host_audio_open(double target_ms) {
  audio_trace_init();
  if (SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO)) {
    s_audio_subsystem = true;
    const bool legacy = audio_legacy_mode();
    PsxAudioSpec want{44100, kFormatS16Le, 2, 1024, legacy ? nullptr : sdl_drc_callback, nullptr};
    PsxAudioSpec got{};
    sdl_audio_device = psx_sdl_audio_open(&want, &got);
    if (sdl_audio_device) {
      if (!legacy) {
        RabConfig c;
        rab_config_defaults(&c);
        c.channels = 2;
        c.input_rate = 44100.0;
        c.output_rate = got.freq;
        c.target_ms = target_ms;
        c.max_ms = 280.0;
        s_drc_ready = rab_init(&s_drc, &c) == 0;
      }
      g_audio_host_rate = got.freq;
      audio_trace_set_tap_rate(2, static_cast<uint32_t>(got.freq));
      psx_sdl_audio_resume(sdl_audio_device);
    }
  }
  host_audio_install_headless();
}

void host_audio_close() {
  if (sdl_audio_device) {
    psx_sdl_audio_clear(sdl_audio_device);
    psx_sdl_audio_close(sdl_audio_device);
  }
  sdl_audio_device = 0;
  if (s_drc_ready) rab_free(&s_drc);
  s_drc_ready = false;
  if (s_audio_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  s_audio_subsystem = false;
}

void host_audio_reset_for_tests() {
  host_audio_close();
  s_legacy = -1;
  s_had_audio = false;
  s_prev_underruns = 0;
  s_audio_gate = 0;
  sdl_audio_fadein_left = 0;
  g_audio_cycle_resync = g_audio_unmute_resync = false;
  g_legacy_underruns = g_turbo_audio_sink_frames = 0;
  g_audio_host_rate = 44100;
}
