#include "host/frame_diag.h"
#include "core/env.h"
#include "host/dynres_host.h"

#include <SDL3/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "app/session.h"
#include "app/session_backend.h"
#include "core/file_io.h"
#include "core/host_time.h"
#include "core/interp_dispatch.h"
#include "core/process.h"
#include "debug/crash_trace.h"
#include "framegen/frame_clock.h"
#include "framegen/frame_gen.h"
#include "framegen/video_telemetry.h"
#include "host/host_window.h"
#include "host/mod_presentation.h"
#include "host/netplay_present.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "netplay/netplay.h"
#include "state/savestate.h"
#include "ui_ingame/host_osd.h"

extern "C" {
uint64_t g_frame_report_wait_ticks = 0;
}

namespace psx {

bool atomic_write_file(const std::filesystem::path &destination, std::string_view data, std::string *error) {
  return file_replace(destination, data, error);
}

bool atomic_write_stream(const std::filesystem::path &destination, const std::function<bool(std::FILE *)> &writer,
                         std::string *error) {
  return file_replace_with(destination, writer, error);
}

}  // namespace psx

namespace {

constexpr double kTicksPerSecond = 1e9;

uint64_t now_ticks() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t now_ms() { return psx_host_mono_ms(); }

// --- Readiness receipt ---
struct Receipt {
  bool initialised = false, armed = false, published = false;
  std::string path;
  bool load_expected = false, imported = false, finished = false, success = false;
  int expected_slot = -1;
  uint64_t request_id = 0;
  std::string error;
  uint64_t retry_ms = 0;
};
Receipt s_receipt;

// --- Frame report ---
struct FrameReport {
  int interval_ms = -1;  // -1 until read, 0 off
  int interval_frames = 0;  // > 0: every that many frames instead
  uint64_t first_ms = 0, last_ms = 0, first_frame = 0, last_frame = 0, last_ticks = 0, last_wait = 0;
  uint64_t last_generated = 0, last_real = 0;
};
FrameReport s_report;

// --- Exit timer ---
struct ExitTimer {
  long long limit_ms = -1;  // -1 until read, 0 off
  uint64_t start_ms = 0;
};
ExitTimer s_exit;

// --- Runtime-performance diagnostics ---
struct PerfSnapshot {
  uint64_t ticks = 0, frame = 0, guest = 0, pacer = 0, autocapture = 0, provider = 0, dirty_insns = 0,
           dirty_dispatches = 0;
};
struct RuntimePerf {
  bool initialised = false, enabled = false;
  uint32_t interval_ms = 5000;
  uint64_t frame_end = 0;  // ticks at the end of the previous host frame
  uint64_t guest = 0, pacer = 0, autocapture = 0, provider = 0;
  uint64_t frame = 0;
  bool bench_armed = false, bench_started = false, bench_reported = false;
  uint64_t bench_start = 0, bench_end = 0;
  PerfSnapshot bench_snap, periodic;
  bool periodic_taken = false;
};
RuntimePerf g_runtime_perf;

// --- FPS readout ---
int s_fps_telemetry_enabled = -1;
uint64_t s_fps_last_time = 0;
// The window title before the readout was appended; empty until saved.
std::string s_fps_base_title;
bool s_fps_base_title_saved = false;
uint64_t s_fps_last_frame = 0;

PerfSnapshot take_snapshot() {
  PerfSnapshot s;
  s.ticks = now_ticks();
  s.frame = g_runtime_perf.frame;
  s.guest = g_runtime_perf.guest;
  s.pacer = g_runtime_perf.pacer;
  s.autocapture = g_runtime_perf.autocapture;
  s.provider = g_runtime_perf.provider;
  // Instructions the interpreter ran (this build has no compiled code) and
  // dirty-window dispatches.
  s.dirty_insns = session_interpreted_steps();
  s.dirty_dispatches = g_dirty_window_dispatches;
  return s;
}

double ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / kTicksPerSecond; }

bool whole_unsigned(const char *text, uint64_t *out) {
  if (!text || !*text) return false;
  for (const char *p = text; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno || *end) return false;
  *out = v;
  return true;
}

}  // namespace

bool parse_bench_window(const char *text, uint64_t *start, uint64_t *end) {
  if (!text) return false;
  const char *colon = std::strchr(text, ':');
  if (!colon) return false;
  const std::string first(text, static_cast<size_t>(colon - text));
  uint64_t s = 0, e = 0;
  if (!whole_unsigned(first.c_str(), &s) || !whole_unsigned(colon + 1, &e)) return false;
  if (s < 1 || e <= s) return false;
  *start = s;
  *end = e;
  return true;
}

bool parse_perf_interval(const char *text, uint32_t *interval_ms) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || *end) return false;
  *interval_ms = static_cast<uint32_t>(v < 250 ? 250 : v > 600000 ? 600000 : v);
  return true;
}

void openxr_ready_report_tick(uint64_t frame) {
  Receipt &r = s_receipt;
  if (!r.initialised) {
    r.initialised = true;
    const char *path = std::getenv("PSX_OPENXR_READY_FILE");
    if (!path || !*path) return;
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    if (exists || ec) {
      std::fprintf(stderr, "kelvantor: refusing %s OpenXR readiness path '%s'\n", ec ? "unreadable" : "existing", path);
      return;
    }
    r.armed = true;
    r.path = path;
    const char *slot = std::getenv("PSX_LOAD_SLOT");
    r.load_expected = slot && *slot;
    if (r.load_expected) {
      uint64_t v = 0;
      r.expected_slot = whole_unsigned(slot, &v) && v <= 11 ? static_cast<int>(v) : -1;
      if (r.expected_slot < 0) openxr_ready_record_load_request(-1, "state_load_request_invalid");
    } else {
      r.finished = r.success = true;  // no load to wait for
    }
  }
  if (!r.armed || r.published) return;
  // Import a newer load request; one with an error code counts as finished.
  const OpenXrReadyLoadRequest &q = openxr_ready_last_load_request();
  if (r.load_expected && q.id > r.request_id) {
    r.request_id = q.id;
    r.imported = true;
    r.error = q.error;
    if (!q.error.empty()) {
      r.finished = true;
      r.success = false;
    }
  }
  const uint64_t now = now_ms();
  if (r.retry_ms && now < r.retry_ms) return;
  // Ready needs a running OpenXR session with submitted frames; this build
  // has none, so only a failed load is ever reported.
  const bool ready = !(r.load_expected && r.finished && !r.success);
  if (ready) return;
  const std::string error = r.error.empty() ? "state_load_failed" : r.error;
  char text[2048];
  std::snprintf(text, sizeof text,
                "{\"schema\":2,\"ready\":%d,\"error\":\"%s\",\"frame\":%llu,\"openxr\":{\"session_generation\":%llu,"
                "\"submitted_session_generation\":%llu,\"running\":%u,\"tracking\":%u,\"submitted\":%llu,"
                "\"empty\":%llu,\"failures\":%llu},\"savestate\":{%s}}\n",
                0, error.c_str(), static_cast<unsigned long long>(frame), 0ULL, 0ULL, 0u, 0u, 0ULL, 0ULL, 0ULL, "");
  std::string why;
  if (psx::atomic_write_file(r.path, text, &why)) {
    r.published = true;
  } else {
    r.retry_ms = now + 1000;
    std::fprintf(stderr, "kelvantor: cannot publish OpenXR startup receipt '%s': %s\n", r.path.c_str(), why.c_str());
  }
}

void frame_report_tick(uint64_t frame) {
  FrameReport &r = s_report;
  if (r.interval_ms < 0) {
    const int interval = static_cast<int>(env_long_prefix_or("PSX_FRAME_REPORT_MS", 0));
    r.interval_ms = interval < 1 ? 0 : interval;
    // A count of frames instead: the report comes at the same point of the
    // run however fast the host is.
    const int frames = static_cast<int>(env_long_prefix_or("PSX_FRAME_REPORT_FRAMES", 0));
    r.interval_frames = frames < 1 ? 0 : frames;
    r.first_ms = r.last_ms = now_ms();
    r.first_frame = r.last_frame = frame;
    r.last_ticks = now_ticks();
    r.last_wait = g_frame_report_wait_ticks;
    gl_renderer_frame_gen_counts(&r.last_generated, &r.last_real);
    if (r.interval_frames) {
      std::printf("kelvantor: frame report every %d frames\n", r.interval_frames);
      std::fflush(stdout);
    } else if (r.interval_ms) {
      std::printf("kelvantor: frame report every %d ms\n", r.interval_ms);
      std::fflush(stdout);
    }
    return;
  }
  if (!r.interval_ms && !r.interval_frames) return;
  const uint64_t now = now_ms();
  if (r.interval_frames ? frame - r.last_frame < static_cast<uint64_t>(r.interval_frames)
                        : now - r.last_ms < static_cast<uint64_t>(r.interval_ms))
    return;
  const uint64_t ticks = now_ticks();
  const double dt = static_cast<double>(ticks - r.last_ticks) / kTicksPerSecond;
  const double wait_s = static_cast<double>(g_frame_report_wait_ticks - r.last_wait) / kTicksPerSecond;
  // Generated and real presents of frame generation over the interval.
  uint64_t generated = 0, real = 0;
  gl_renderer_frame_gen_counts(&generated, &real);
  const double gen_fps = dt > 0 ? static_cast<double>(generated - r.last_generated) / dt : 0.0;
  const double real_fps = dt > 0 ? static_cast<double>(real - r.last_real) / dt : 0.0;
  int dyn_level = 0;
  double dyn_load = 0.0;
  dynres_report_figures(&dyn_level, &dyn_load);
  const double emu_busy = dt > 0 ? 100.0 * (1.0 - wait_s / dt) : 0.0;
  const double render_busy = 0.0;
  const double fps =
      now > r.last_ms ? static_cast<double>(frame - r.last_frame) * 1000.0 / static_cast<double>(now - r.last_ms) : 0.0;
  const double avg_span = static_cast<double>(now - r.first_ms);
  const double avg_fps = avg_span > 0 ? static_cast<double>(frame - r.first_frame) * 1000.0 / avg_span : 0.0;
  std::printf(
      "kelvantor: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% dynres=%d "
      "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
      static_cast<unsigned long long>(frame), static_cast<unsigned long long>(now - r.first_ms), fps, avg_fps, emu_busy,
      render_busy, dyn_level, dyn_load, gen_fps, real_fps);
  // With frame generation on, its counters follow (rates depend on load).
  if (gl_renderer_frame_generation()) {
    char json[4096];
    gl_renderer_frame_gen_json(json, sizeof json);
    std::printf("kelvantor: frame generation {%s}\n", json);
  }
  std::fflush(stdout);
  r.last_ms = now;
  r.last_frame = frame;
  r.last_ticks = ticks;
  r.last_wait = g_frame_report_wait_ticks;
  r.last_generated = generated;
  r.last_real = real;
}

bool exit_after_due() {
  ExitTimer &t = s_exit;
  if (t.limit_ms < 0) {
    const char *v = std::getenv("PSX_EXIT_AFTER_MS");
    long long limit = 0;
    if (v && *v) {
      char *end = nullptr;
      errno = 0;
      const long long parsed = std::strtoll(v, &end, 10);
      if (errno != 0 || end == v || *end != '\0' || parsed < 0) {
        std::printf(
            "kelvantor: PSX_EXIT_AFTER_MS=\"%s\" is not a whole number of milliseconds; ignored (no exit "
            "timer)\n",
            v);
      } else {
        limit = parsed;
      }
    }
    t.limit_ms = limit < 1 ? 0 : limit;
    t.start_ms = now_ms();
    if (t.limit_ms) {
      std::printf("kelvantor: will exit after %lld ms (PSX_EXIT_AFTER_MS)\n", t.limit_ms);
      std::fflush(stdout);
    }
  }
  return t.limit_ms && now_ms() - t.start_ms >= static_cast<uint64_t>(t.limit_ms);
}

void exit_after_tick() {
  // A soft-exit signal ends the run here, on the main thread.
  psx_crash_trace_service_soft_exit(0);
  if (!exit_after_due()) return;
  std::printf("kelvantor: PSX_EXIT_AFTER_MS reached, exiting\n");
  psx_process_session_exit(0, "exit_after_ms");
}

void runtime_perf_frame_begin() {
  RuntimePerf &p = g_runtime_perf;
  ++p.frame;
  if (!p.enabled) return;
  const uint64_t now = now_ticks();
  if (p.frame_end && p.frame_end <= now) p.guest += now - p.frame_end;
}

void runtime_perf_frame_end() {
  if (g_runtime_perf.enabled) g_runtime_perf.frame_end = now_ticks();
}

void runtime_perf_diag_tick() {
  RuntimePerf &p = g_runtime_perf;
  if (!p.initialised) {
    p.initialised = true;
    p.enabled = env_flag_set_not_zero("PSX_RUNTIME_PERF_DIAG");
    if (const char *v = std::getenv("PSX_RUNTIME_PERF_DIAG_MS"); v && !parse_perf_interval(v, &p.interval_ms))
      std::fprintf(stderr, "kelvantor: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    if (const char *v = std::getenv("PSX_BENCH_WINDOW")) {
      if (parse_bench_window(v, &p.bench_start, &p.bench_end)) p.bench_armed = true;
      else
        std::fprintf(stderr,
                     "kelvantor: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > "
                     "start)\n",
                     v);
    }
    // The benchmark window measures with the diagnostics' clocks.
    if (p.bench_armed) p.enabled = true;
    if (p.enabled) {
      std::printf("kelvantor: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
      if (p.bench_armed)
        std::printf(", bench=%llu:%llu", static_cast<unsigned long long>(p.bench_start),
                    static_cast<unsigned long long>(p.bench_end));
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (!p.enabled) return;
  if (p.bench_armed && !p.bench_reported) {
    if (p.frame == p.bench_start) {
      p.bench_snap = take_snapshot();
      p.bench_started = true;
    } else if (p.frame == p.bench_end && p.bench_started) {
      const PerfSnapshot e = take_snapshot();
      const PerfSnapshot &s = p.bench_snap;
      std::printf(
          "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f "
          "autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
          "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
          "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
          "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
          static_cast<unsigned long long>(p.bench_start), static_cast<unsigned long long>(p.bench_end),
          static_cast<unsigned long long>(p.bench_end - p.bench_start), ms(e.ticks - s.ticks), ms(e.guest - s.guest),
          ms(e.pacer - s.pacer), ms(e.autocapture - s.autocapture), ms(e.provider - s.provider),
          static_cast<unsigned long long>(e.dirty_insns - s.dirty_insns),
          static_cast<unsigned long long>(e.dirty_dispatches - s.dirty_dispatches), 0ULL, 0ULL, 0u, 0u, 0u, 0ULL, 0u,
          0u, 0, 0ULL);
      std::fflush(stdout);
      p.bench_reported = true;
    }
  }
  if (!p.periodic_taken) {
    p.periodic = take_snapshot();
    p.periodic_taken = true;
    return;
  }
  const uint64_t now = now_ticks();
  if (now - p.periodic.ticks < static_cast<uint64_t>(p.interval_ms) * 1000000u) return;
  const PerfSnapshot n = take_snapshot();
  const PerfSnapshot &o = p.periodic;
  const double secs = static_cast<double>(n.ticks - o.ticks) / kTicksPerSecond;
  const auto rate = [secs](uint64_t d) { return secs > 0 ? static_cast<double>(d) / secs : 0.0; };
  const auto ms_per_s = [secs](uint64_t d) { return secs > 0 ? ms(d) / secs : 0.0; };
  std::printf(
      "kelvantor: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, "
      "overflows=+%llu, corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f "
      "ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f "
      "dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu "
      "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
      "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
      rate(n.frame - o.frame), 0.0, 0.0, 0ULL, 0ULL, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, ms_per_s(n.guest - o.guest),
      ms_per_s(n.pacer - o.pacer), ms_per_s(n.autocapture - o.autocapture), ms_per_s(n.provider - o.provider),
      rate(n.dirty_insns - o.dirty_insns), rate(n.dirty_dispatches - o.dirty_dispatches), 0ULL, 0ULL, 0u, 0ULL, 0ULL,
      0ULL, 0u, 0u, 0u, 0.0, 0.0, 0.0, 0u, 0, 0ULL);
  std::fflush(stdout);
  p.periodic = n;
}

void fps_telemetry_tick(uint64_t frame, bool headless, bool pal) {
  if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_flag_set_not_zero("PSX_FPS_TELEMETRY") ? 1 : 0;
  if (!s_fps_telemetry_enabled) return;
  // The presentation clock's counter (the performance counter).
  const uint64_t now = frame_clock_counter(), per_second = std::max<uint64_t>(frame_clock_frequency(), 1);
  SDL_Window *window = headless ? nullptr : host_window();
  if (!s_fps_last_time) {
    s_fps_last_time = now;
    s_fps_last_frame = frame;
    if (window && !s_fps_base_title_saved) {
      const char *title = SDL_GetWindowTitle(window);
      s_fps_base_title = title ? title : "";
      s_fps_base_title_saved = true;
    }
    return;
  }
  if (now - s_fps_last_time < per_second) return;
  const double secs = static_cast<double>(now - s_fps_last_time) / static_cast<double>(per_second);
  const double fps = static_cast<double>(frame - s_fps_last_frame) / secs;
  const double speed = fps / (pal ? 50.0 : 59.94);
  // Presents blended between game frames run at the interpolation rate.
  const double display = g_frame_interpolation && g_gl_active
                             ? (g_frame_interpolation_fps > 0 ? double(g_frame_interpolation_fps) : g_host_refresh_hz)
                             : 0.0;
  if (window) {
    char title[256];
    if (display > 0.0)
      std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", s_fps_base_title.c_str(), fps,
                    speed, display);
    else
      std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), fps, speed);
    VideoCadenceStats cadence{};
    psx_video_telemetry_cadence(1000, 0, &cadence);
    const size_t used = std::strlen(title);
    std::snprintf(title + used, sizeof title - used, " [Present %.1f fps, %u hitch, max %u ms]", cadence.fps,
                  cadence.hitches, cadence.max_us / 1000u);
    SDL_SetWindowTitle(window, title);
  }
  if (!headless) {
    char status[96];
    if (display > 0.0)
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", fps, speed, display);
    else
      std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", fps, speed);
    host_osd_set_status(status);
  }
  // With netplay timing: the barrier's guest and admission time per timing
  // frame, the share of replayed ticks and the present gaps.
  const NetplayTimingTotals np = netplay_timing_enabled() ? netplay_timing_take() : NetplayTimingTotals{};
  if (np.frames > 0) {
    uint32_t gaps[128];
    const int n = netplay_present_gaps_take(gaps, 128);
    std::sort(gaps, gaps + n);
    const uint32_t p95 = n > 0 ? gaps[(n * 95 - 95) / 100] : 0, max_gap = n > 0 ? gaps[n - 1] : 0;
    const auto ms_per_frame = [&](uint64_t ticks) {
      return static_cast<double>(ticks) * 1000.0 / static_cast<double>(per_second) / static_cast<double>(np.frames);
    };
    const double replay = 100.0 * psx_netplay_rb_take_replay_ticks() / static_cast<double>(np.frames);
    std::fprintf(stderr,
                 "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                 "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                 fps, speed, static_cast<unsigned long long>(frame), ms_per_frame(np.guest_ticks),
                 ms_per_frame(np.admit_ticks), replay, p95, max_gap, static_cast<unsigned long long>(np.frames));
  } else {
    std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", fps, speed,
                 static_cast<unsigned long long>(frame));
  }
  std::fflush(stderr);
  s_fps_last_time = now;
  s_fps_last_frame = frame;
}

void fps_telemetry_toggle() {
  s_fps_telemetry_enabled = fps_telemetry_enabled() ? 0 : 1;
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  if (!s_fps_telemetry_enabled) {
    if (s_fps_base_title_saved)
      if (SDL_Window *window = host_window()) SDL_SetWindowTitle(window, s_fps_base_title.c_str());
    host_osd_set_status(nullptr);
  }
  s_fps_base_title.clear();
  s_fps_base_title_saved = false;
  host_osd_push(s_fps_telemetry_enabled ? "FPS readout on" : "FPS readout off", 1500);
}

bool fps_telemetry_enabled() {
  if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = env_flag_set_not_zero("PSX_FPS_TELEMETRY") ? 1 : 0;
  return s_fps_telemetry_enabled == 1;
}

void fps_telemetry_restart() {
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
}

void frame_diag_reset_for_tests() {
  s_receipt = Receipt{};
  s_report = FrameReport{};
  s_exit = ExitTimer{};
  g_runtime_perf = RuntimePerf{};
  s_fps_telemetry_enabled = -1;
  s_fps_last_time = 0;
  s_fps_last_frame = 0;
  s_fps_base_title.clear();
  s_fps_base_title_saved = false;
  g_frame_report_wait_ticks = 0;
}
