#include "host/audio_update.h"

#include <SDL3/SDL.h>

#include <algorithm>

#include "core/bios_hle.h"
#include "core/frame_counter.h"
#include "devices/spu.h"
#include "devices/spu_audio_trace.h"
#include "host/audio_device.h"
#include "host/audio_pump.h"
#include "host/present_cadence.h"
#include "netplay/netplay.h"
#include "ui_ingame/host_volume.h"

int32_t g_turbo_audio_sink_active = 0;
int32_t g_turbo_audio_sink_enabled = 0;

namespace {

constexpr int32_t kFadeFrames = 1764;  // 40 ms at 44.1 kHz
constexpr int32_t kHangover = 8;
constexpr uint16_t kTraceMute = 5, kTraceUnmute = 6;

bool s_muted = false;
int32_t s_hangover = 0;
bool s_sink_was_active = false;
uint64_t s_catchup_underruns = 0;
bool s_catchup_active = false;

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t (*s_counter)() = sdl_counter;
uint64_t s_frequency = 0;
void (*s_pump)(int) = sdl_audio_pump;

uint64_t frequency() { return s_frequency ? s_frequency : SDL_GetPerformanceFrequency(); }

bool turbo_sink_wanted(const AudioUpdateInputs &in) {
  const bool plain = in.turbo && g_turbo_audio_sink_enabled;
  if (!psx_audio_sync_enabled()) return plain;
  if (psx_bios_hle_boot_turbo_active()) return true;
  if (in.fast_forward && manual_fast_forward_multiplier() != 1.0) return true;
  return plain;
}

// The fade-out of what is buffered when an FMV skip starts: up to 1764 frames
// from the SPU, scaled down from the current gain to silence.
void fade_out_buffered() {
  static int16_t buf[kFadeFrames * 2];
  const int volume = host_volume_get();
  const int32_t left = sdl_audio_fadein_left;
  sdl_audio_fadein_left = 0;
  spu_catch_up();
  const uint32_t n = spu_output_pop(reinterpret_cast<uint32_t *>(buf), kFadeFrames);
  if (n > 0) {
    const double start = (1.0 - static_cast<double>(left) / kFadeFrames) * (volume / 100.0);
    const double step = start / n;
    for (uint32_t i = 0; i < n; ++i) {
      const double g = start - step * i;
      buf[2 * i] = static_cast<int16_t>(buf[2 * i] * g);
      buf[2 * i + 1] = static_cast<int16_t>(buf[2 * i + 1] * g);
    }
  }
  audio_trace_event(kTraceMute, n, 0);
  if (!sdl_audio_device || n == 0) return;
  if (audio_legacy_mode()) {
    audio_trace_pcm(2, buf, static_cast<int>(n));
    psx_sdl_audio_queue(sdl_audio_device, buf, n * 4);
  } else if (s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, buf, static_cast<int32_t>(n));
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

}  // namespace

bool sdl_audio_catchup_sink(bool excluded_sink, bool fmv_acting) {
  if (!sdl_audio_device || !s_drc_ready) {
    s_catchup_underruns = 0;
    s_catchup_active = false;
    return false;
  }
  psx_sdl_audio_lock(sdl_audio_device);
  const double input_rate = s_drc.config.input_rate > 0 ? s_drc.config.input_rate : 44100.0;
  const double fill_ms = std::max(0.0, static_cast<double>(s_drc.write_pos) - s_drc.read_pos) * 1000.0 / input_rate;
  const double target_ms = s_drc.config.target_ms;
  const uint64_t underruns = s_drc.stats.underrun_frames;
  psx_sdl_audio_unlock(sdl_audio_device);

  const bool free_running =
      !psx_audio_sync_enabled() || psx_netplay_active() || present_blending_owns_cadence() || g_frame_period_ms <= 0.0;
  const bool excluded = excluded_sink || fmv_acting || (g_turbo_audio_sink_active && !s_catchup_active);
  const uint64_t now = s_counter();
  const uint64_t deadline = s_frame_pacer.deadline;
  const uint64_t frame_ticks = static_cast<uint64_t>(static_cast<double>(frequency()) * g_frame_period_ms / 1000.0);
  const bool grew = underruns > s_catchup_underruns, fell = underruns < s_catchup_underruns;
  s_catchup_underruns = underruns;
  if (now < deadline || frame_ticks == 0 || deadline == 0 || excluded || free_running || fell) s_catchup_active = false;
  else if (grew && now >= deadline + frame_ticks) s_catchup_active = true;
  return s_catchup_active && target_ms > 0 && fill_ms >= target_ms;
}

void sdl_audio_update(const AudioUpdateInputs &in) {
  const bool wanted = turbo_sink_wanted(in);
  const bool catchup = sdl_audio_catchup_sink(wanted, in.fmv_acting);
  audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));
  if (in.fmv_acting || !in.live) {
    if (!s_muted) {
      fade_out_buffered();
      s_muted = true;
    }
    s_audio_gate = 1;
    s_hangover = kHangover;
    return;
  }
  if (s_muted) {
    if (s_hangover > 0) {
      --s_hangover;
      return;
    }
    s_muted = false;
    sdl_audio_fadein_left = kFadeFrames;
    audio_trace_event(kTraceUnmute, kFadeFrames, 0);
    g_audio_unmute_resync = true;
  }
  const bool sink = catchup || wanted;
  if (sink) {
    if (!s_sink_was_active) {
      s_sink_was_active = true;
      audio_trace_event(kTraceMute, 0, 2);
    }
    g_turbo_audio_sink_active = 1;
    s_audio_gate = 2;
  } else {
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
      s_sink_was_active = false;
      if (psx_audio_sync_enabled() && sdl_audio_device && s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_resume_after_sink(&s_drc);
        psx_sdl_audio_unlock(sdl_audio_device);
      }
      sdl_audio_fadein_left = kFadeFrames;
      audio_trace_event(kTraceUnmute, kFadeFrames, 2);
      g_audio_unmute_resync = true;
    }
    s_audio_gate = 0;
  }
  s_pump(sink ? 1 : 0);
}

namespace KelvantorV4::audio_update_test {
void set_clock(uint64_t (*counter)(), uint64_t freq) {
  s_counter = counter ? counter : sdl_counter;
  s_frequency = counter ? freq : 0;
}
void set_pump(void (*pump)(int)) { s_pump = pump ? pump : sdl_audio_pump; }
bool muted() { return s_muted; }
int32_t hangover() { return s_hangover; }
bool catchup_active() { return s_catchup_active; }
void reset() {
  s_muted = false;
  s_hangover = 0;
  s_sink_was_active = false;
  s_catchup_underruns = 0;
  s_catchup_active = false;
  s_counter = sdl_counter;
  s_frequency = 0;
  s_pump = sdl_audio_pump;
  g_turbo_audio_sink_active = 0;
  g_turbo_audio_sink_enabled = 0;
}
}  // namespace KelvantorV4::audio_update_test
