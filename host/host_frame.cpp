#include "host/host_frame.h"

#include <vector>

#include "core/interpreter.h"
#include "core/scheduler.h"
#include "debug/host_span.h"
#include "debug/latency_ring.h"
#include "debug/server_commands.h"
#include "host/frame_counter.h"
#include "host/frame_diag.h"
#include "host/host_window.h"
#include "host/pad_sampling.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "netplay/netplay.h"

namespace {

bool s_headless = true;
bool s_pal = false;
void (*s_guest_watch)() = nullptr;

std::vector<void (*)()> &mod_frame_hooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

// Records the frame end for the runtime-performance diagnostics on every way
// out of the body.
struct RuntimePerfFrameScope {
  RuntimePerfFrameScope() { runtime_perf_frame_begin(); }
  ~RuntimePerfFrameScope() { runtime_perf_frame_end(); }
};

constexpr uint64_t kStatusSkipped = 1ull << 32;

}  // namespace

void host_frame_configure(bool headless, bool pal) {
  s_headless = headless;
  s_pal = pal;
}

void host_frame_set_guest_watch(void (*watch)()) { s_guest_watch = watch; }

HostFrameResult sdl_vblank_present_body() {
  psx_scheduler_top_level_resume_clear();
  // The frame hook is the one place the frame counter advances; it also
  // records the frame while the debug server listens.
  debug_server_record_frame();
  host_frame_stamp(static_cast<uint32_t>(s_frame_count), static_cast<uint32_t>(g_dirty_ram_insns_run), 0);
  HostFrameResult result{0, -1};
  RuntimePerfFrameScope scope;

  openxr_ready_report_tick(s_frame_count);
  frame_report_tick(s_frame_count);
  exit_after_tick();
  if (s_guest_watch) s_guest_watch();
  runtime_perf_diag_tick();
  fps_telemetry_tick(s_frame_count, s_headless, s_pal);

  // Windowed: host events first (a window close ends the session here).
  if (!s_headless && !drain_host_events()) return HostFrameResult{0, -1};
  // Windowed: the players' devices into the SIO's pad ports.
  if (!s_headless) sample_pad_into_sio(-1);
  latency_ring_frame_begin();

  if (psx_netplay_active()) result.status |= 1u;

  // Mod frame hooks: a hook registered while hooks run waits for the next
  // frame.
  const size_t count = mod_frame_hooks().size();
  for (size_t i = 0; i < count; ++i) mod_frame_hooks()[i]();

  // Headless: nothing is presented or paced.
  if (s_headless) {
    result.status |= kStatusSkipped;
    return result;
  }

  refresh_host_display_cadence(0, 0);
  // Offline wall pacing, then the present.
  if (!psx_netplay_active() && present_should_wall_pace()) frame_pacer_wait(&s_frame_pacer, g_frame_period_ms);
  latency_ring_mark(1);
  host_present_frame();
  return result;
}

extern "C" {

void sdl_vblank_present(void) {
  sync_guest_cadence_to_video_standard();
  (void)sdl_vblank_present_body();
}

void mod_register_frame_hook(void (*fn)()) {
  if (fn) mod_frame_hooks().push_back(fn);
}

}  // extern "C"

size_t mod_frame_hook_count() { return mod_frame_hooks().size(); }

void mod_frame_hooks_clear_for_tests() { mod_frame_hooks().clear(); }
