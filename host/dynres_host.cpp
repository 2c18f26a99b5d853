#include "host/dynres_host.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/trace_hooks.h"
#include "devices/mdec.h"
#include "framegen/frame_clock.h"
#include "framegen/frame_gen.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/render_thread.h"
#include "host/host_window.h"
#include "host/live_settings.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "host/video_resolution.h"
#include "modules/autocompile.h"
#include "netplay/netplay.h"
#include "render_gl/gl_dynres.h"
#include "render_gl/gl_renderer.h"

DynresHost g_dynres{};

namespace {

// ---- Production sources ----

int prod_gl_active() { return (g_gl_active || gr_backend() == 1) && gl_renderer_pipeline_ready() ? 1 : 0; }

void prod_frame_flags(DynresFrameFlags *out) {
  *out = DynresFrameFlags{};
  out->game_started = fntrace_is_game_started() ? 1 : 0;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  out->display_off = (d.depth24 || d.disabled) ? 1 : 0;
  out->fast_forward = s_presentation_fast_forward ? 1 : 0;
  out->movie = mdec_recently_active(2) ? 1 : 0;
  out->compiling = autocompile_busy() ? 1 : 0;
  out->resimulating = psx_netplay_is_resimulating() ? 1 : 0;
  if (SDL_Window *w = host_window()) {
    int pw = 0, ph = 0;
    if (SDL_GetWindowSizeInPixels(w, &pw, &ph)) {
      out->has_window = 1;
      out->window_w = pw;
      out->window_h = ph;
    }
  }
}

const DynresSources kProduction = {
    gl_renderer_set_dynamic_resolution,
    gl_renderer_dynamic_resolution_ceiling,
    gl_renderer_dynres_stats,
    gl_renderer_step_internal_scale_now,
    gl_renderer_host_ledger,
    prod_gl_active,
    gl_renderer_render_thread_active,
    gl_renderer_render_thread_measure,
    gl_renderer_render_thread_costs,
    rt_get_stats,
    gl_renderer_frame_gen_costs,
    gl_renderer_frame_gen_hold,
    prod_frame_flags,
};

DynresSources s_src = kProduction;

DynresStats renderer_stats() {
  DynresStats st{};
  s_src.stats(&st);
  return st;
}

double counter_seconds(uint64_t ticks) {
  const uint64_t f = frame_clock_frequency();
  return f ? static_cast<double>(ticks) / static_cast<double>(f) : 0.0;
}

int requested_now() {
  const int requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  return requested != 0 ? 1 : 0;
}

// PSX_DYNRES_FORCE: a positive whole number, else 0.
int env_force_level() {
  const char *v = std::getenv("PSX_DYNRES_FORCE");
  if (!v || !*v) return 0;
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (errno != 0 || end == v || *end != '\0' || n <= 0) return 0;
  return static_cast<int>(std::min<long>(n, 1000));
}

// The floor scale of a resolution code for ceiling `ceiling`.
int floor_scale(int ceiling) {
  const int floor_code = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
  int effective = effective_internal_resolution();
  if (effective == -2) effective = -1;
  int target = floor_code;
  if (floor_code == -1) target = effective != 0 ? effective : -1;
  const int lines = g_video_ref_lines > 0 ? g_video_ref_lines : 240;
  int scale = 1;
  if (target >= -132 && target <= -101) {
    scale = -(target + 100);
  } else {
    int t = target;
    if (t == -1 || t == -2) t = match_display_px_h(nullptr);
    if (t > lines) scale = (t + lines - 1) / lines;
  }
  return std::clamp(scale, 1, std::max(1, ceiling));
}

void trace_close() {
  if (g_dynres.trace) std::fclose(g_dynres.trace);
  g_dynres.trace = nullptr;
}

void set_hold_reason(const char *text) {
  std::snprintf(g_dynres.hold_reason, sizeof g_dynres.hold_reason, "%s", text ? text : "");
}

void take_rt_baselines() {
  s_src.render_thread_costs(g_dynres.rt_base);
  RtStats rs{};
  s_src.ring_stats(&rs);
  g_dynres.bp_base_ns = rs.frames_ahead_wait_ns + rs.space_wait_ns;
  s_src.frame_gen_costs(&g_dynres.fg_base_generated, &g_dynres.fg_base_measured, &g_dynres.fg_base_cost);
  g_dynres.fg_pending_s = 0.0;
  g_dynres.acc_frames = g_dynres.acc_cpu_ns = g_dynres.acc_gpu_ns = 0;
  g_dynres.rt_windows_seen = g_dynres.rt.n.windows;
}

const char *decision_at(const char *reason, double at, double now_s) { return reason && at == now_s ? reason : ""; }

// ---- Sampling steps ----

struct FrameClass {
  const char *reason = nullptr;
  double hold = 0.0;
  bool skip = false;
  bool game_entry = false;
};

FrameClass classify(const DynresFrameFlags &f) {
  FrameClass c;
  if (f.game_started && !g_dynres.game_started) {
    c.reason = "game entry";
    c.hold = 5.0;
  } else if (!f.game_started) {
    c.reason = "boot";
    c.skip = true;
  }
  g_dynres.game_started = f.game_started ? 1 : 0;
  if (f.display_off) {
    c.reason = "FMV or no display";
    c.hold = 1.0;
    c.skip = true;
  } else {
    if (f.fast_forward) {
      c.reason = "fast-forward";
      c.hold = 1.0;
      c.skip = true;
    }
    if (f.movie) {
      c.reason = "FMV or no display";
      c.hold = 1.0;
      c.skip = true;
    }
  }
  if (f.compiling || f.resimulating) {
    c.reason = f.resimulating ? "resim" : "overlay compile";
    c.hold = 1.0;
    c.skip = true;
  }
  if (f.has_window && (f.window_w != g_dynres.window_w || f.window_h != g_dynres.window_h)) {
    if (g_dynres.window_w != 0 || g_dynres.window_h != 0) {
      c.reason = "window resize";
      c.hold = 1.0;
    }
    g_dynres.window_w = f.window_w;
    g_dynres.window_h = f.window_h;
  }
  c.game_entry = !c.skip && c.hold > 0 && c.reason && std::strcmp(c.reason, "game entry") == 0;
  const double pending = g_dynres.state_load_hold;
  if (pending > 0.0) {
    if (pending > c.hold) c.game_entry = !c.skip;
    c.hold = std::max(pending, c.hold);
    g_dynres.state_load_hold = 0.0;
    c.reason = "savestate load";
  }
  return c;
}

// The render thread started or stopped: the controller taking over starts
// at the current level.
void switch_controller(bool rt, FrameClass &c) {
  g_dynres.rt_in_use = rt ? 1 : 0;
  s_src.render_thread_measure(rt ? 1 : 0);
  const DynresStats st = renderer_stats();
  const int level = st.level > 0 ? st.level : g_dynres.main.level;
  const int floor = g_dynres.main.floor, ceiling = g_dynres.main.ceiling;
  const char *why;
  if (rt) {
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, level);
    if (g_dynres.forced > 0) dynrt_force(&g_dynres.rt, g_dynres.forced);
    take_rt_baselines();
    why = "render thread started";
  } else {
    dynres_init(&g_dynres.main, nullptr, floor, ceiling, level);
    if (g_dynres.forced > 0) dynres_force(&g_dynres.main, g_dynres.forced);
    why = "render thread stopped";
  }
  g_dynres.applied = 0;
  c.hold = std::max(1.0, c.hold);
  if (!c.reason) c.reason = why;
}

void update_hold_reason(const FrameClass &c, double now_s, double hold_until) {
  if (c.reason) set_hold_reason(c.reason);
  else if (now_s >= hold_until) set_hold_reason("");
}

int sample_main(const FrameClass &c, double period, double interval, double work, double now_s) {
  DynresController &m = g_dynres.main;
  if (c.hold > 0) dynres_hold(&m, now_s, c.hold);
  update_hold_reason(c, now_s, m.hold_until);
  const DynresSample s{period, interval, work, c.skip ? 1 : 0};
  const int level = dynres_sample(&m, &s, now_s);
  const bool changed = !g_dynres.marker_valid || g_dynres.marker_windows != m.n.windows ||
                       g_dynres.marker_reason != m.last_reason || g_dynres.marker_at != m.last_reason_at ||
                       g_dynres.marker_level != m.level;
  if (g_dynres.trace && changed) {
    std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - g_dynres.trace_origin, m.level, m.load, m.late,
                 m.vblank_hz, decision_at(m.last_reason, m.last_reason_at, now_s));
    std::fflush(g_dynres.trace);
  }
  g_dynres.marker_valid = 1;
  g_dynres.marker_windows = m.n.windows;
  g_dynres.marker_reason = m.last_reason;
  g_dynres.marker_at = m.last_reason_at;
  g_dynres.marker_level = m.level;
  return level;
}

int sample_rt(FrameClass c, double period, double interval, double now_s) {
  DynrtController &r = g_dynres.rt;
  if (c.game_entry) c.hold = std::min(c.hold, 0.5);
  if (c.reason && (!std::strcmp(c.reason, "savestate load") || !std::strcmp(c.reason, "game entry") ||
                   !std::strcmp(c.reason, "window resize")))
    dynrt_arm_descent(&r);
  if (c.hold > 0) dynrt_hold(&r, now_s, c.hold);
  update_hold_reason(c, now_s, r.hold_until);

  // Render-thread work since the previous sample.
  uint64_t costs[6] = {};
  s_src.render_thread_costs(costs);
  const uint64_t frames = costs[0] - g_dynres.rt_base[0];
  const uint64_t cost_ns = costs[1] - g_dynres.rt_base[1];
  const uint64_t cpu_ns = costs[2] - g_dynres.rt_base[2];
  const uint64_t gpu_ns = costs[3] - g_dynres.rt_base[3];
  std::memcpy(g_dynres.rt_base, costs, sizeof costs);
  RtStats rs{};
  s_src.ring_stats(&rs);
  const uint64_t bp_now = rs.frames_ahead_wait_ns + rs.space_wait_ns;
  const uint64_t bp_ns = bp_now - g_dynres.bp_base_ns;
  g_dynres.bp_base_ns = bp_now;
  uint64_t gen = 0, measured = 0, gen_cost = 0;
  s_src.frame_gen_costs(&gen, &measured, &gen_cost);
  if (measured > g_dynres.fg_base_measured)
    g_dynres.fg_per_frame_s = static_cast<double>(gen_cost - g_dynres.fg_base_cost) /
                              static_cast<double>(measured - g_dynres.fg_base_measured) / 1e9;
  if (measured != g_dynres.fg_base_measured) {
    g_dynres.fg_base_measured = measured;
    g_dynres.fg_base_cost = gen_cost;
  }
  if (gen > g_dynres.fg_base_generated)
    g_dynres.fg_pending_s += g_dynres.fg_per_frame_s * static_cast<double>(gen - g_dynres.fg_base_generated);
  g_dynres.fg_base_generated = gen;
  g_dynres.acc_frames += frames;
  g_dynres.acc_cpu_ns += cpu_ns;
  g_dynres.acc_gpu_ns += gpu_ns;

  // Generated-frame time travels with the first unskipped sample that
  // completed frames; a skipped sample discards it.
  double fg_s = 0.0;
  if (c.skip) {
    g_dynres.fg_pending_s = 0.0;
  } else if (frames > 0) {
    fg_s = g_dynres.fg_pending_s;
    g_dynres.fg_pending_s = 0.0;
  }
  const DynrtSample s{period,
                      interval,
                      static_cast<int32_t>(std::min<uint64_t>(frames, INT32_MAX)),
                      static_cast<double>(cost_ns) / 1e9 + fg_s,
                      static_cast<double>(bp_ns) / 1e9,
                      c.skip ? 1 : 0,
                      fg_s};
  const int before = r.level;
  const int level = dynrt_sample(&r, &s, now_s);
  if (level < before) s_src.frame_gen_hold(0, 0.25);
  else if (r.over_count > 0 && r.load >= 1.0 - r.p.budget_margin) s_src.frame_gen_hold(1, 0.1);

  if (r.n.windows != g_dynres.rt_windows_seen) {
    g_dynres.rt_windows_seen = r.n.windows;
    const double n = static_cast<double>(g_dynres.acc_frames);
    const double cpu_ms = n > 0 ? static_cast<double>(g_dynres.acc_cpu_ns) / n / 1e6 : 0.0;
    const double gpu_ms = n > 0 ? static_cast<double>(g_dynres.acc_gpu_ns) / n / 1e6 : 0.0;
    g_dynres.acc_frames = g_dynres.acc_cpu_ns = g_dynres.acc_gpu_ns = 0;
    if (g_dynres.trace) {
      if (!g_dynres.rt_header_written) {
        std::fputs("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n",
                   g_dynres.trace);
        g_dynres.rt_header_written = 1;
      }
      std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - g_dynres.trace_origin, r.level,
                   r.load, r.bp_share, r.guest_hz, cpu_ms, gpu_ms, r.guest_bound,
                   decision_at(r.last_reason, r.last_reason_at, now_s));
      std::fflush(g_dynres.trace);
    }
  }
  return level;
}

void clear_block() {
  trace_close();
  g_dynres = DynresHost{};
}

}  // namespace

void dynres_sources_install(const DynresSources *sources) { s_src = sources ? *sources : kProduction; }

const DynresSources &dynres_sources_production() { return kProduction; }

void dynres_reset() { clear_block(); }

void dynres_setup() {
  clear_block();
  const int requested = requested_now();
  const int gl = s_src.gl_active();
  int ceiling = 0;
  if (gl) {
    // The renderer keeps its live-scale resources while asked; switching off
    // is only said to a renderer that had it on.
    if (requested && g_video_scale_applies) s_src.set_dynamic(1);
    else if (s_src.ceiling() > 0) s_src.set_dynamic(0);
    ceiling = requested && g_video_scale_applies ? s_src.ceiling() : 0;
  }
  if (gl && requested && ceiling >= 2) {
    const int floor = floor_scale(ceiling);
    dynres_init(&g_dynres.main, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
    g_dynres.enabled = floor < ceiling ? 1 : 0;
    if (const int force = env_force_level(); force > 0) {
      g_dynres.enabled = 1;
      g_dynres.forced = dynres_force(&g_dynres.main, force);
      dynrt_force(&g_dynres.rt, force);
      s_src.step_now(g_dynres.forced);
    }
    const char *path = std::getenv("PSX_DYNRES_TRACE");
    if (path && *path) {
      g_dynres.trace = std::fopen(path, "w");
      if (g_dynres.trace) {
        std::fputs("t_s,level,load,late,vblank_hz,decision\n", g_dynres.trace);
        std::fflush(g_dynres.trace);
      } else {
        std::printf("kelvantor: PSX_DYNRES_TRACE %s cannot be written: %s (no trace)\n", path, std::strerror(errno));
      }
    }
    g_dynres.trace_origin = counter_seconds(frame_clock_counter());
    std::printf("kelvantor: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                g_dynres.enabled ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
                ceiling * g_video_ref_lines);
    return;
  }
  if (requested && gl)
    std::printf(
        "kelvantor: dynamic resolution off: the internal scale is fixed here (1x, the high-resolution "
        "window, or dual raster)\n");
}

void dynres_apply_level(int level) {
  const DynresStats st = renderer_stats();
  if (level == st.level) {
    g_dynres.applied = 0;
    return;
  }
  // A step recorded for the render thread lands later; ask once.
  if (g_dynres.rt_in_use && level == g_dynres.applied) return;
  const uint64_t t0 = frame_clock_counter();
  const int ok = s_src.step_now(level);
  const uint64_t t1 = frame_clock_counter();
  if (!ok) return;
  const uint64_t ticks = t1 >= t0 ? t1 - t0 : 0;
  const double seconds = counter_seconds(ticks);
  dynres_note_step_cost(&g_dynres.main, seconds);
  g_dynres.step_ticks += ticks;
  g_dynres.step_from = st.level;
  g_dynres.step_to = level;
  g_dynres.step_ms = seconds * 1000.0;
  g_dynres.stepped = 1;
  g_dynres.applied = g_dynres.rt_in_use ? level : 0;
}

void dynres_note_pacer_wait(uint64_t ticks) {
  if (g_dynres.enabled) g_dynres.pacer_total += ticks;
}

void dynres_note_state_load() { g_dynres.state_load_hold = 2.0; }

void dynres_report_figures(int *level, double *load) {
  const bool on = g_dynres.enabled != 0;
  if (level) *level = on ? renderer_stats().level : 0;
  if (load) *load = on ? (g_dynres.rt_in_use ? g_dynres.rt.load : g_dynres.main.load) : 0.0;
}

void dynres_frame_sample() {
  if (!g_dynres.enabled || !s_src.gl_active()) return;
  DynresHost &d = g_dynres;
  // 1. Interval and waits.
  const uint64_t now = frame_clock_counter();
  const uint64_t f = frame_clock_frequency();
  uint64_t ledger[6] = {};
  s_src.ledger(ledger);
  if (d.prev_counter == 0 || f == 0) {
    d.prev_counter = now;
    std::memcpy(d.prev_ledger, ledger, sizeof ledger);
    d.prev_pacer = d.pacer_total;
    return;
  }
  const double fd = static_cast<double>(f);
  const double period = g_frame_period_ms / 1000.0;
  const double interval = static_cast<double>(now - d.prev_counter) / fd;
  const double now_s = static_cast<double>(now) / fd;
  uint64_t delta[6];
  for (int i = 0; i < 6; ++i) delta[i] = ledger[i] - d.prev_ledger[i];
  const double pass = static_cast<double>(delta[1]) / fd;
  double pair = 0.0;
  if (delta[4] >= 2) {
    const double n = static_cast<double>(delta[4]);
    pair = (n - 1.0) / n * (static_cast<double>(delta[2]) / fd);
  }
  double swap = static_cast<double>(delta[3]) / fd;
  if (delta[1] == 0 && interval > d.main.p.late_factor * period) swap = 0.0;
  const uint64_t pacer = d.pacer_total - d.prev_pacer;
  const uint64_t idle = delta[0];
  const uint64_t step = d.step_ticks;
  d.step_ticks = 0;
  d.prev_counter = now;
  std::memcpy(d.prev_ledger, ledger, sizeof ledger);
  d.prev_pacer = d.pacer_total;

  // 2. Step note.
  if (d.stepped) {
    d.stepped = 0;
    d.last_interval_ms = interval * 1000.0;
    if (d.trace) {
      std::fprintf(d.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s - d.trace_origin, d.step_to,
                   d.step_from, d.step_to, d.step_ms, d.last_interval_ms);
      std::fflush(d.trace);
    }
  }

  // 3. Frame class.
  DynresFrameFlags flags{};
  s_src.frame_flags(&flags);
  FrameClass c = classify(flags);

  // 4. Controller choice.
  const bool rt = s_src.render_thread_active() != 0;
  if (rt != (d.rt_in_use != 0)) switch_controller(rt, c);

  int level;
  if (!rt) {
    // 5. Main-thread controller: the frame's working time.
    const double work = interval - static_cast<double>(pacer) / fd - static_cast<double>(idle) / fd - swap - pass -
                        pair - static_cast<double>(step) / fd;
    level = sample_main(c, period, interval, work, now_s);
  } else {
    level = sample_rt(c, period, interval, now_s);
  }
  // 7. Apply.
  dynres_apply_level(level);
}

// ---------------------------------------------------------------------------
// Forcing and reports

extern "C" {

int psx_dynres_force(int level) {
  if (!g_dynres.enabled) return -1;
  g_dynres.forced = level > 0 ? level : 0;
  const int chosen = g_dynres.rt_in_use ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.main, level);
  if (level > 0) g_dynres.forced = chosen;
  dynres_apply_level(chosen);
  return chosen;
}

void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling) {
  const DynresStats st = renderer_stats();
  if (enabled) *enabled = g_dynres.enabled;
  if (level) *level = st.level > 0 ? st.level : g_video_scale;
  if (floor) *floor = g_dynres.enabled ? g_dynres.main.floor : 0;
  if (ceiling) *ceiling = st.ceiling;
}

int psx_dynres_status_json(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  const DynresStats st = renderer_stats();
  const bool on = g_dynres.enabled != 0;
  const bool rt = on && g_dynres.rt_in_use;
  const double now_s = counter_seconds(frame_clock_counter());
  // The levels whose up step is blocked.
  char blocked[256];
  blocked[0] = '\0';
  int used = 0;
  if (on) {
    const int lo = rt ? g_dynres.rt.floor : g_dynres.main.floor;
    const int hi = rt ? g_dynres.rt.ceiling : g_dynres.main.ceiling;
    for (int l = lo; l <= hi && used < 232; ++l) {
      const double s = rt ? dynrt_up_blocked_s(&g_dynres.rt, l, now_s) : dynres_up_blocked_s(&g_dynres.main, l, now_s);
      if (s <= 0.0) continue;
      const int n = std::snprintf(blocked + used, sizeof blocked - static_cast<size_t>(used), "%s\"%d\":%.1f",
                                  used ? "," : "", l, s);
      if (n < 0) break;
      used = std::min(used + n, static_cast<int>(sizeof blocked) - 1);
    }
  }
  const int requested = requested_now();
  const int floor = on ? g_dynres.main.floor : 0;
  const int level = st.level > 0 ? st.level : g_video_scale;
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  int n;
  if (!rt) {
    const DynresController &m = g_dynres.main;
    const double hold_s = on ? std::max(0.0, m.hold_until - now_s) : 0.0;
    const double down_s = on ? std::max(0.0, m.book.down_blocked_until - now_s) : 0.0;
    n = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
        "\"last_ms\":%.2f,\"last_interval_ms\":%.2f,\"last_prep_ms\":%.2f,\"last_seed_ms\":%.2f,"
        "\"last_rects_ms\":%.2f,\"last_wide_ms\":%.2f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.2f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
        on ? 1 : 0, requested, st.ceiling, floor, level, level * g_video_ref_lines, on ? m.forced : 0,
        on ? m.load : 0.0, on ? m.late : 0, on ? m.vblank_hz : 0.0, on ? m.scaled_share : 0.0, g_dynres.hold_reason,
        hold_s, on && m.last_reason ? m.last_reason : "", u(m.n.downs), u(m.n.ups), u(m.n.undos), u(m.n.relapses),
        u(m.n.windows), u(m.n.held_windows), u(st.steps), u(st.deferred), st.last_from, st.last_to, st.last_ms,
        g_dynres.last_interval_ms, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms, st.last_wide_ms,
        u(st.hr_reallocs), u(st.wide_reallocs), on ? m.step_cost * 1000.0 : 0.0, down_s, blocked);
  } else {
    const DynrtController &r = g_dynres.rt;
    uint64_t costs[6] = {};
    s_src.render_thread_costs(costs);
    const double hold_s = std::max(0.0, r.hold_until - now_s);
    const double down_s = std::max(0.0, r.book.down_blocked_until - now_s);
    const double frames = static_cast<double>(g_dynres.acc_frames);
    n = std::snprintf(
        buf, static_cast<size_t>(size),
        "\"mode\":\"render_thread\",\"enabled\":1,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%.2f,"
        "\"cpu_ms\":%.2f,\"gpu_ms\":%.2f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,"
        "\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.2f,\"frames_measured\":%llu,\"gpu_frames\":%llu,"
        "\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},\"fast_downs\":%llu,"
        "\"descent_armed\":%d",
        requested, st.ceiling, r.floor, level, level * g_video_ref_lines, r.forced, r.load, 1.0 - r.p.budget_margin,
        r.bp_share, r.guest_hz, frames > 0 ? static_cast<double>(g_dynres.acc_cpu_ns) / frames / 1e6 : 0.0,
        frames > 0 ? static_cast<double>(g_dynres.acc_gpu_ns) / frames / 1e6 : 0.0, r.guest_bound, r.over,
        r.scaled_share, g_dynres.hold_reason, hold_s, r.last_reason ? r.last_reason : "", u(r.n.downs), u(r.n.ups),
        u(r.n.undos), u(r.n.relapses), u(r.n.windows), u(r.n.held_windows), u(r.guest_bound_windows), u(r.thin_windows),
        u(st.steps), st.last_from, st.last_to, st.last_ms, u(costs[0]), u(costs[4]), u(costs[5]), down_s, blocked,
        u(r.fast_downs), r.descent_armed);
  }
  return n < 0 ? 0 : std::min(n, size - 1);
}

}  // extern "C"
