#include "host/netplay_present.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/title_handoff.h"
#include "core/env.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_local_viewport.h"
#include "host/present_cadence.h"
#include "host/present_gl.h"
#include "host/sw_present.h"
#include "netplay/netplay.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"

int32_t s_netplay_depth24_present_skip = 0;
int32_t s_netplay_present_sim_watermark = 0;

namespace {

constexpr int kGapSamples = 128;
uint32_t s_present_gaps_ms[kGapSamples];
int s_present_gaps_n = 0;
uint64_t s_present_last_ms = 0;
uint64_t s_hold_last_ms = 0;
uint64_t s_catchup_present_ms = 0;
uint32_t s_log_sim = 0;
int s_fmv_present_div = -1;
int s_timing = -1;
NetplayTimingTotals s_np_timing;
uint64_t s_np_barrier_end = 0;
bool s_np_barrier_ended = false;

}  // namespace

bool netplay_timing_enabled() {
  if (s_timing < 0) s_timing = env_flag_set_not_zero("PSX_NETPLAY_TIMING") ? 1 : 0;
  return s_timing == 1;
}

void netplay_timing_barrier_enter(uint64_t counter) {
  if (!s_np_barrier_ended || counter < s_np_barrier_end) return;
  s_np_timing.guest_ticks += counter - s_np_barrier_end;
  ++s_np_timing.frames;
}

void netplay_timing_barrier_admitted(uint64_t entered, uint64_t counter) {
  if (counter >= entered) s_np_timing.admit_ticks += counter - entered;
  s_np_barrier_end = counter;
  s_np_barrier_ended = true;
}

NetplayTimingTotals netplay_timing_take() {
  const NetplayTimingTotals t = s_np_timing;
  s_np_timing = NetplayTimingTotals{};
  return t;
}

int netplay_fmv_present_div() {
  if (s_fmv_present_div < 0) {
    s_fmv_present_div = 2;
    if (const char *v = std::getenv("PSX_NET_FMV_PRESENT_DIV"); v && *v) {
      char *end = nullptr;
      const unsigned long d = std::strtoul(v, &end, 10);
      if (*end == '\0' && v[0] != '-' && d >= 1 && d <= 8) s_fmv_present_div = static_cast<int>(d);
    }
  }
  return s_fmv_present_div;
}

bool netplay_game_local_view(const GpuDisplayInfo &d, unsigned *x, unsigned *y, unsigned *w, unsigned *h) {
  if (d.depth24 || d.disabled || d.width <= 0 || d.height <= 0) return false;
  return psx_netplay_local_view(d.width, d.height, x, y, w, h) != 0;
}

int netplay_local_viewport_slot() {
  if (g_netplay_local_viewport != 1 || !psx_netplay_active() || !gpu_last_frame_vertical_split_screen()) return -1;
  const int port = psx_netplay_local_port();
  return port == 0 || port == 1 ? port : -1;
}

int crop_present_to_netplay_local_viewport(uint32_t *pixels, int *width, int rows) {
  if (!pixels || !width || *width <= 1 || rows <= 0) return 0;
  const int slot = netplay_local_viewport_slot();
  if (slot < 0) return 0;
  const int full = *width, half = full / 2;
  const int src_x = slot == 1 ? full - half : 0;
  for (int r = 0; r < rows; ++r)
    std::memmove(pixels + static_cast<size_t>(r) * half, pixels + static_cast<size_t>(r) * full + src_x,
                 static_cast<size_t>(half) * sizeof(uint32_t));
  *width = half;
  return 1;
}

void netplay_note_present() {
  if (!psx_netplay_active() || !netplay_timing_enabled()) return;
  const uint64_t now = SDL_GetTicks();
  if (s_present_last_ms != 0 && s_present_last_ms <= now && s_present_gaps_n < kGapSamples)
    s_present_gaps_ms[s_present_gaps_n++] = static_cast<uint32_t>(now - s_present_last_ms);
  s_present_last_ms = now ? now : 1;
}

int netplay_present_gaps_take(uint32_t *out, int capacity) {
  const int n = std::min(s_present_gaps_n, std::max(capacity, 0));
  if (out && n > 0) std::memcpy(out, s_present_gaps_ms, static_cast<size_t>(n) * sizeof(uint32_t));
  s_present_gaps_n = 0;
  return n;
}

void netplay_hold_last_present_tick() {
  const double period = g_frame_period_ms > 0 ? g_frame_period_ms : 1000.0 / 59.94;
  const uint64_t interval = static_cast<uint64_t>(std::clamp(std::lround(period), 8L, 33L));
  const uint64_t now = SDL_GetTicks();
  if (s_hold_last_ms != 0 && now < s_hold_last_ms + interval) return;
  if (host_present_gl_active()) {
    gl_renderer_set_interpolation_suspended(1);
    if (!gl_renderer_present_hold_last()) return;
  } else if (gr_backend() == 2) {
    // The Vulkan presenter holds nothing.
  } else {
    if (!sw_present_hold_last()) return;
  }
  netplay_note_present();
  s_hold_last_ms = now ? now : 1;
}

bool netplay_replay_catchup_should_live_present(unsigned frontier) {
  if (frontier <= 24) return false;
  const uint64_t now = SDL_GetTicks();
  if (s_catchup_present_ms != 0 && now < s_catchup_present_ms + 150) return false;
  s_catchup_present_ms = now ? now : 1;
  const uint32_t sim = psx_netplay_sim_tick();
  if (sim != s_log_sim) {
    std::fprintf(stderr, "kelvantor: rb catchup frontier_rem=%u sim=%u target=%u present=live\n", frontier, sim,
                 psx_netplay_rb_episode_target());
    std::fflush(stderr);
    s_log_sim = sim;
  }
  return true;
}

bool netplay_depth24_present_skip(bool netplay, bool depth24, bool mdec_recent) {
  if (!(netplay && depth24 && mdec_recent)) {
    s_netplay_depth24_present_skip = 0;
    return false;
  }
  const int d = netplay_fmv_present_div();
  if (d < 2) {
    s_netplay_depth24_present_skip = 0;
    return false;
  }
  if (s_netplay_depth24_present_skip > 0) {
    --s_netplay_depth24_present_skip;
    return true;
  }
  s_netplay_depth24_present_skip = d - 1;
  return false;
}

bool netplay_rollback_holds_present(bool resimulating) {
  if (resimulating) {
    const uint32_t frontier = psx_netplay_rb_confirmed_remaining();
    const uint32_t sim = psx_netplay_sim_tick();
    const bool stale = sim == 0 || sim == 0xFFFFFFFFu || static_cast<uint32_t>(s_netplay_present_sim_watermark) >= sim;
    if (psx_netplay_rb_fmv_media_active() || (stale && !netplay_replay_catchup_should_live_present(frontier))) {
      netplay_hold_last_present_tick();
      return true;
    }
  }
  const uint32_t sim = psx_netplay_sim_tick();
  if (sim != 0 && sim != 0xFFFFFFFFu && static_cast<int64_t>(sim) > s_netplay_present_sim_watermark)
    s_netplay_present_sim_watermark = static_cast<int32_t>(sim);
  return false;
}

void netplay_present_reset_for_tests() {
  s_netplay_depth24_present_skip = 0;
  s_netplay_present_sim_watermark = 0;
  s_present_gaps_n = 0;
  s_present_last_ms = s_hold_last_ms = s_catchup_present_ms = 0;
  s_log_sim = 0;
  s_fmv_present_div = -1;
  s_timing = -1;
  s_np_timing = NetplayTimingTotals{};
  s_np_barrier_end = 0;
  s_np_barrier_ended = false;
}
