// The video, display and audio rows of the launcher: each row's change
// operation (a fixed cycle or the title's own list) and its label. An
// operation whose setting the title does not offer does nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_util.h"

namespace {

// The next value of a fixed cycle; a value not in it moves to `other`.
int next_in(const int *cycle, int n, int value, int other) {
  for (int i = 0; i < n; ++i)
    if (cycle[i] == value) return cycle[(i + 1) % n];
  return other;
}

const char *or_empty(const char *s) { return s ? s : ""; }

const int kScales[] = {1, 2, 3, 4, 5, 6};
const int kFreqs[] = {32040, 32000, 44100, 48000};
const int kWidths[] = {960, 1280, 1600, 1920};
const int kAa[] = {0, 2, 4, 8};
const int kFmv[] = {1, 2, 3, 4};
const int kInterp[] = {0, 90, 120, 144, 165, 240};
const int kDepths[] = {50, 100, 150, 200};
const int kIntervals[] = {1, 4, 8, 12, 15, 30};
const char *const kScreenKinds[] = {"Raw", "CRT", "Composite", "Trinitron"};

bool simple_title(const LauncherModel *m) { return !m->aspect_labels && (m->aspect_mask & 6) == 0; }

bool adaptive_on(const LauncherModel *m) { return m->offer_adaptive_view && m->settings.adaptive_view; }

const char *builtin_aspect(int a) {
  static const char *const kNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
  return kNames[clampi(a, 0, 2)];
}

void select_renderer(LauncherModel *m, int index) {
  TarvicLauncherCSettings &s = m->settings;
  s.renderer_index = index;
  const char *id = (m->renderer_ids && index >= 0 && index < m->renderer_count) ? m->renderer_ids[index] : "";
  copy_str(s.renderer_id, sizeof s.renderer_id, id);
}

}  // namespace

extern "C" {

// ---- Window scale, filters, frame blend, run-ahead ----

void launcher_model_cycle_scale(LauncherModel *m) {
  if (!m || m->settings.fullscreen) return;
  m->settings.window_scale = next_in(kScales, 6, m->settings.window_scale, 1);
}

void launcher_model_set_scale(LauncherModel *m, int scale) {
  if (!m || m->settings.fullscreen) return;
  m->settings.window_scale = clampi(scale, 1, 6);
}

const char *launcher_model_scale_label(const LauncherModel *m) {
  static char buf[8];
  const int scale = m ? m->settings.window_scale : 1;
  std::snprintf(buf, sizeof buf, "%dx", scale < 2 ? 1 : std::min(scale, 999));
  return buf;
}

void launcher_model_toggle_filter(LauncherModel *m) {
  if (!m) return;
  m->settings.linear_filtering = m->settings.linear_filtering ? 0 : 1;
  if (m->settings.linear_filtering && m->offer_sharp_fractional) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel *m) {
  if (!m || !m->offer_sharp_fractional) return;
  TarvicLauncherCSettings &s = m->settings;
  if (s.sharp_fractional) {
    s.sharp_fractional = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.linear_filtering = 0;
    s.sharp_fractional = 1;
  } else {
    s.linear_filtering = 1;
  }
}

const char *launcher_model_scaling_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  if (m->offer_sharp_fractional && m->settings.sharp_fractional) return "Sharp fractional";
  return m->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel *m) {
  if (m && m->offer_affine_filter) m->settings.affine_filter = m->settings.affine_filter ? 0 : 1;
}

void launcher_model_toggle_frame_blend(LauncherModel *m) {
  if (m && m->offer_frame_blend) m->settings.frame_blend = m->settings.frame_blend ? 0 : 1;
}

void launcher_model_set_run_ahead(LauncherModel *m, int frames) {
  if (m && m->offer_run_ahead) m->settings.run_ahead = clampi(frames, 0, 4);
}

// ---- Widescreen, view mode, aspect, layouts ----

void launcher_model_toggle_widescreen(LauncherModel *m) {
  if (m && m->offer_widescreen) m->settings.widescreen = m->settings.widescreen ? 0 : 1;
}

void launcher_model_toggle_adaptive_view(LauncherModel *m) {
  if (m && m->offer_adaptive_view) m->settings.adaptive_view = m->settings.adaptive_view ? 0 : 1;
}

void launcher_model_cycle_view_mode(LauncherModel *m) {
  if (!m) return;
  TarvicLauncherCSettings &s = m->settings;
  if (adaptive_on(m)) {
    s.adaptive_view = 0;
    if (simple_title(m))
      s.widescreen = 0;
    else
      s.display_aspect = 0;
    return;
  }
  if (simple_title(m)) {
    if (m->offer_widescreen && !s.widescreen) {
      s.widescreen = 1;
      return;
    }
    s.widescreen = 0;
    if (m->offer_adaptive_view) s.adaptive_view = 1;
    return;
  }
  if (m->aspect_labels) {
    if (s.display_aspect < 0) {
      s.display_aspect = 0;
      return;
    }
    if (s.display_aspect + 1 < m->aspect_count) {
      s.display_aspect += 1;
      return;
    }
    if (m->offer_adaptive_view)
      s.adaptive_view = 1;
    else
      s.display_aspect = 0;
    return;
  }
  const bool has169 = (m->aspect_mask & 2) != 0, has219 = (m->aspect_mask & 4) != 0;
  const int a = s.display_aspect;
  if (a < 0) {
    s.display_aspect = 0;
    return;
  }
  if (a == 0 && has169) {
    s.display_aspect = 1;
    return;
  }
  if (a <= 1 && has219) {
    s.display_aspect = 2;
    return;
  }
  if (m->offer_adaptive_view)
    s.adaptive_view = 1;
  else
    s.display_aspect = 0;
}

const char *launcher_model_view_mode_label(const LauncherModel *m) {
  if (!m) return "Native";
  if (adaptive_on(m)) return "Adaptive";
  if (m->aspect_labels) {
    const char *name = m->aspect_labels[clampi(m->settings.display_aspect, 0, m->aspect_count - 1)];
    if (name) return name;
  }
  if (m->aspect_mask & 6) return builtin_aspect(m->settings.display_aspect);
  return m->settings.widescreen ? "16:9 fixed" : "Native";
}

const char *launcher_model_aspect_label(const LauncherModel *m) {
  const int a = m ? m->settings.display_aspect : 0;
  if (m && m->aspect_labels) {
    const char *name = m->aspect_labels[clampi(a, 0, m->aspect_count - 1)];
    if (name) return name;
  }
  return builtin_aspect(a);
}

int launcher_model_aspect_offered(const LauncherModel *m, int kind) {
  if (!m) return 0;
  if (kind == 0) return 1;
  if (kind == 1) return (m->aspect_mask & 2) ? 1 : 0;
  if (kind == 2) return (m->aspect_mask & 4) ? 1 : 0;
  return 0;
}

void launcher_model_cycle_aspect(LauncherModel *m) {
  if (!m) return;
  TarvicLauncherCSettings &s = m->settings;
  if (adaptive_on(m) && s.fullscreen) return;
  if (m->aspect_labels) {
    s.display_aspect = s.display_aspect < 0 ? 1 % m->aspect_count : (s.display_aspect + 1) % m->aspect_count;
    return;
  }
  if (!(m->aspect_mask & 6)) {
    if (m->aspect_mask) s.display_aspect = 0;
    return;
  }
  int a = clampi(s.display_aspect, 0, 2);
  for (int step = 0; step < 3; ++step) {
    a = (a + 1) % 3;
    if (a == 0 || (m->aspect_mask & (1 << a))) break;
  }
  s.display_aspect = a;
}

void launcher_model_cycle_display_layout(LauncherModel *m) {
  if (!m || !m->display_layout_labels) return;
  const int cur = clampi(m->settings.display_layout, 0, m->display_layout_count - 1);
  m->settings.display_layout = (cur + 1) % m->display_layout_count;
}

const char *launcher_model_display_layout_label(const LauncherModel *m) {
  if (!m || !m->display_layout_labels) return "Default";
  return or_empty(m->display_layout_labels[clampi(m->settings.display_layout, 0, m->display_layout_count - 1)]);
}

void launcher_model_ws_cells_delta(LauncherModel *m, int delta) {
  if (!m || !m->system_profile || !m->system_profile->ws_cells_offered) return;
  const int cells = m->settings.ws_cells == 0 ? 8 : m->settings.ws_cells;
  m->settings.ws_cells = clampi(cells + clampi(delta, -64, 64), 1, 16);
}

const char *launcher_model_ws_cells_label(const LauncherModel *m) {
  static char buf[16];
  int cells = m ? m->settings.ws_cells : 8;
  if (cells == 0) cells = 8;
  std::snprintf(buf, sizeof buf, "%d cells", clampi(cells, 1, 16));
  return buf;
}

// ---- Audio rate, volume, window size ----

void launcher_model_cycle_freq(LauncherModel *m) {
  if (m) m->settings.audio_freq = next_in(kFreqs, 4, m->settings.audio_freq, 32000);
}

const char *launcher_model_freq_label(const LauncherModel *m) {
  static char buf[16];
  std::snprintf(buf, sizeof buf, "%d Hz", m ? m->settings.audio_freq : 0);
  return buf;
}

void launcher_model_volume_delta(LauncherModel *m, int delta) {
  if (!m) return;
  const long v = static_cast<long>(m->settings.volume) + delta;
  m->settings.volume = static_cast<int32_t>(std::min(100L, std::max(0L, v)));
}

void launcher_model_cycle_window_size(LauncherModel *m) {
  if (m && m->offer_window_width) m->settings.window_width = next_in(kWidths, 4, m->settings.window_width, 1280);
}

const char *launcher_model_window_size_label(const LauncherModel *m) {
  static char buf[32];
  long w = m ? m->settings.window_width : 0;
  if (w <= 0) w = 960;
  const int aspect = m ? m->settings.display_aspect : 0;
  const long h = aspect >= 2 ? w * 9 / 21 : aspect == 1 ? w * 9 / 16 : w * 3 / 4;
  std::snprintf(buf, sizeof buf, "%ld \xC3\x97 %ld", w, h);
  return buf;
}

// ---- Renderer ----

int launcher_model_renderer_count(const LauncherModel *m) {
  if (!m) return 0;
  if (m->renderer_ids) return m->renderer_count;
  if (m->renderer_labels && m->renderer_count > 0) return m->renderer_count;
  return 2;
}

int launcher_model_renderer_offered(const LauncherModel *m) {
  if (!m || !m->offer_renderer) return 0;
  return (!m->renderer_ids || m->renderer_count > 0) ? 1 : 0;
}

const char *launcher_model_renderer_id(const LauncherModel *m) { return m ? m->settings.renderer_id : ""; }

void launcher_model_set_renderer_id(LauncherModel *m, const char *id) {
  if (!m || !m->offer_renderer || !id || !m->renderer_ids) return;
  for (int i = 0; i < m->renderer_count; ++i) {
    if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
      select_renderer(m, i);
      return;
    }
  }
}

void launcher_model_set_renderer(LauncherModel *m, int index) {
  if (!m || !m->offer_renderer) return;
  const int n = launcher_model_renderer_count(m);
  if (n <= 0) return;
  select_renderer(m, clampi(index, 0, n - 1));
}

void launcher_model_toggle_renderer(LauncherModel *m) {
  if (!m || !m->offer_renderer) return;
  TarvicLauncherCSettings &s = m->settings;
  if (m->renderer_ids) {
    if (m->renderer_count <= 0) return;
    const int cur = clampi(s.renderer_index, 0, m->renderer_count - 1);
    select_renderer(m, (cur + 1) % m->renderer_count);
    return;
  }
  if (m->renderer_labels && m->renderer_count > 0) {
    const int cur = clampi(s.renderer_index, 0, m->renderer_count - 1);
    s.renderer_index = (cur + 1) % m->renderer_count;
    return;
  }
  s.renderer_index = s.renderer_index == 0 ? 1 : 0;
}

const char *launcher_model_renderer_label_at(const LauncherModel *m, int index) {
  if (!m) return "";
  if (m->renderer_ids) {
    if (index < 0 || index >= m->renderer_count) return "";
    if (m->renderer_labels && m->renderer_labels[index] && m->renderer_labels[index][0])
      return m->renderer_labels[index];
    return or_empty(m->renderer_ids[index]);
  }
  if (m->renderer_labels && m->renderer_count > 0)
    return (index >= 0 && index < m->renderer_count) ? or_empty(m->renderer_labels[index]) : "";
  const LauncherSystemProfile *p = m->system_profile;
  if (p && p->renderer_labels && p->renderer_count >= 2) return or_empty(p->renderer_labels[index == 0 ? 0 : 1]);
  return index == 0 ? "Software" : "OpenGL";
}

const char *launcher_model_renderer_label(const LauncherModel *m) {
  return m ? launcher_model_renderer_label_at(m, m->settings.renderer_index) : "";
}

const char *launcher_model_renderer_note(const LauncherModel *m) { return m ? m->renderer_note : nullptr; }

// ---- Vsync ----

void launcher_model_set_vsync(LauncherModel *m, int mode) {
  // VRR (4) exists for the PS1 alone, as in the cycle.
  if (m && m->offer_vsync && mode >= 1 && mode <= (is_psx(m) ? 4 : 3)) m->settings.vsync = mode;
}

void launcher_model_cycle_vsync(LauncherModel *m) {
  if (!m || !m->offer_vsync) return;
  int v = m->settings.vsync;
  if (is_psx(m)) {
    if (v < 1 || v > 4) v = 1;
    m->settings.vsync = v % 4 + 1;
  } else {
    if (v < 1 || v > 3) v = 1;
    m->settings.vsync = v % 3 + 1;
  }
}

void launcher_model_toggle_vsync(LauncherModel *m) {
  if (m && m->offer_vsync) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char *launcher_model_vsync_label(const LauncherModel *m) {
  switch (m ? m->settings.vsync : 1) {
    case 2:
      return "Off";
    case 3:
      return "Adaptive";
    case 4:
      return "VRR";
    default:
      return "On";
  }
}

const char *launcher_model_vsync_forced_off_by(const LauncherModel *m) {
  static char buf[128];
  if (!m || !m->mod_provider) return nullptr;
  const TarvicLauncherCModProvider *p = m->mod_provider;
  if (!p->feature_count || !p->feature_get) return nullptr;
  const int n = p->feature_count(p->context);
  for (int i = 0; i < n; ++i) {
    static TarvicLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get(p->context, i, &f)) continue;
    f.name[sizeof f.name - 1] = '\0';
    f.id[sizeof f.id - 1] = '\0';
    if (f.enabled && f.vsync_off) {
      std::snprintf(buf, sizeof buf, "%s", f.name[0] ? f.name : f.id);
      return buf;
    }
  }
  return nullptr;
}

// ---- Supersampling, render pipeline, internal resolution ----

void launcher_model_cycle_supersampling(LauncherModel *m) {
  if (!m) return;
  const int f = clampi(m->settings.supersampling, 1, 4);
  m->settings.supersampling = f % 4 + 1;
}

const char *launcher_model_supersampling_label(const LauncherModel *m) {
  static char buf[24];
  std::snprintf(buf, sizeof buf, "%dx", clampi(m ? m->settings.supersampling : 1, 1, 4));
  return buf;
}

int launcher_model_render_pipeline_offered(const LauncherModel *m) {
  return m && m->offer_render_pipeline && m->settings.renderer_index == 1 ? 1 : 0;
}

int launcher_model_render_pipeline_children_enabled(const LauncherModel *m) {
  return launcher_model_render_pipeline_offered(m) && m->settings.render_thread ? 1 : 0;
}

int launcher_model_internal_resolution_offered(const LauncherModel *m) {
  return m && m->offer_internal_resolution && m->internal_resolution_labels && m->internal_resolution_values &&
                 m->internal_resolution_count > 0
             ? 1
             : 0;
}

int launcher_model_internal_resolution_count(const LauncherModel *m) {
  return launcher_model_internal_resolution_offered(m) ? m->internal_resolution_count : 0;
}

const char *launcher_model_internal_resolution_label_at(const LauncherModel *m, int index) {
  if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return "";
  return or_empty(m->internal_resolution_labels[index]);
}

int launcher_model_internal_resolution_index(const LauncherModel *m) {
  const int n = launcher_model_internal_resolution_count(m);
  for (int i = 0; i < n; ++i)
    if (m->internal_resolution_values[i] == m->settings.internal_resolution) return i;
  return -1;
}

const char *launcher_model_internal_resolution_label(const LauncherModel *m) {
  return launcher_model_internal_resolution_label_at(m, launcher_model_internal_resolution_index(m));
}

const char *launcher_model_internal_resolution_note(const LauncherModel *m) {
  return m ? m->internal_resolution_note : nullptr;
}

void launcher_model_set_internal_resolution(LauncherModel *m, int index) {
  if (index < 0 || index >= launcher_model_internal_resolution_count(m)) return;
  m->settings.internal_resolution = m->internal_resolution_values[index];
}

// ---- Antialiasing, texture filter, movie filter, shader ----

void launcher_model_cycle_aa(LauncherModel *m) {
  if (m && m->offer_antialiasing) m->settings.antialiasing = next_in(kAa, 4, m->settings.antialiasing, 0);
}

const char *launcher_model_aa_label(const LauncherModel *m) {
  switch (m ? m->settings.antialiasing : 0) {
    case 0:
      return "Off";
    case 2:
      return "2x";
    case 4:
      return "4x";
    case 8:
      return "8x";
    default:
      return "On";
  }
}

void launcher_model_toggle_texture_filter(LauncherModel *m) {
  if (!m || !m->offer_texture_filter) return;
  TarvicLauncherCSettings &s = m->settings;
  if (m->texture_filter_values && m->texture_filter_count > 0) {
    const int n = m->texture_filter_count;
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i)
      if (m->texture_filter_values[i] == s.texture_filter) at = i;
    s.texture_filter = m->texture_filter_values[at < 0 ? 0 : (at + 1) % n];
    return;
  }
  s.texture_filter = s.texture_filter ? 0 : 1;
}

const char *launcher_model_texture_filter_label(const LauncherModel *m) {
  if (!m) return "Nearest";
  if (m->texture_filter_labels && m->texture_filter_count > 0) {
    if (m->texture_filter_values)
      for (int i = 0; i < m->texture_filter_count; ++i)
        if (m->texture_filter_values[i] == m->settings.texture_filter) return or_empty(m->texture_filter_labels[i]);
    return or_empty(m->texture_filter_labels[0]);
  }
  return m->settings.texture_filter == 0 ? "Nearest" : "Bilinear";
}

void launcher_model_cycle_fmv_filter(LauncherModel *m) {
  if (m && m->offer_fmv_filter) m->settings.fmv_filter = next_in(kFmv, 4, m->settings.fmv_filter, 1);
}

const char *launcher_model_fmv_filter_label(const LauncherModel *m) {
  switch (m ? m->settings.fmv_filter : 4) {
    case 1:
      return "Nearest";
    case 2:
      return "Bilinear";
    case 3:
      return "Sharp";
    default:
      return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel *m, const char *path) {
  if (!m || !m->offer_shader) return;
  if (!path) path = "";
  // A cut path would name another file: an over-long one changes nothing.
  if (std::strlen(path) >= sizeof m->settings.shader_path) {
    copy_str(m->shader_message, sizeof m->shader_message, "That path is too long.");
    return;
  }
  m->shader_message[0] = '\0';
  TarvicLauncherCSettings &s = m->settings;
  copy_str(s.shader_path, sizeof s.shader_path, path);
  if (!path[0]) return;
  s.output_method = 2;
  s.renderer_index = 1;
  copy_str(s.renderer_id, sizeof s.renderer_id,
           (m->renderer_ids && m->renderer_count >= 2) ? or_empty(m->renderer_ids[1]) : "");
}

void launcher_model_clear_shader_path(LauncherModel *m) {
  if (!m || !m->offer_shader) return;
  m->settings.shader_path[0] = '\0';
  m->shader_message[0] = '\0';
}

// ---- Screen model, scanlines ----

int launcher_model_screen_kind_count(const LauncherModel *m) {
  const LauncherSystemProfile *p = m ? m->system_profile : nullptr;
  if (p && p->screen_kind_names && p->screen_kind_count > 0) return p->screen_kind_count;
  return 4;
}

const char *launcher_model_screen_kind_name(const LauncherModel *m, int index) {
  const LauncherSystemProfile *p = m ? m->system_profile : nullptr;
  if (p && p->screen_kind_names && p->screen_kind_count > 0)
    return or_empty(p->screen_kind_names[clampi(index, 0, p->screen_kind_count - 1)]);
  return kScreenKinds[clampi(index, 0, 3)];
}

void launcher_model_cycle_screen_kind(LauncherModel *m) {
  if (!m || !m->offer_screen_kind) return;
  const int n = launcher_model_screen_kind_count(m);
  const int v = m->settings.screen_kind;
  m->settings.screen_kind = v < 0 ? 1 % n : (v + 1) % n;
}

void launcher_model_set_screen_kind(LauncherModel *m, int index) {
  if (m && m->offer_screen_kind) m->settings.screen_kind = clampi(index, 0, launcher_model_screen_kind_count(m) - 1);
}

const char *launcher_model_screen_kind_label(const LauncherModel *m) {
  return launcher_model_screen_kind_name(m, m ? m->settings.screen_kind : 0);
}

void launcher_model_toggle_scanlines(LauncherModel *m) {
  if (!m || !m->offer_scanlines) return;
  TarvicLauncherCSettings &s = m->settings;
  s.scanlines = s.scanlines ? 0 : 1;
  if (s.scanlines && s.scanline_strength_pct == 0) s.scanline_strength_pct = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel *m, int pct) {
  if (m && m->offer_scanlines) m->settings.scanline_strength_pct = clampi(pct, 1, 100);
}

int launcher_model_scanline_strength_pct(const LauncherModel *m) {
  if (!m) return 50;
  const int p = m->settings.scanline_strength_pct;
  return (p >= 1 && p <= 100) ? p : 50;
}

// ---- Interpolation, sound, loading, rewind ----

void launcher_model_toggle_frame_interp(LauncherModel *m) {
  if (m && m->offer_frame_interpolation) m->settings.frame_interp = m->settings.frame_interp ? 0 : 1;
}

void launcher_model_cycle_interp_fps(LauncherModel *m) {
  if (m && m->offer_frame_interpolation) m->settings.interp_fps = next_in(kInterp, 6, m->settings.interp_fps, 90);
}

const char *launcher_model_interp_fps_label(const LauncherModel *m) {
  static char buf[24];
  const int fps = m ? m->settings.interp_fps : 0;
  if (fps == 0) return "Display refresh";
  std::snprintf(buf, sizeof buf, "%d fps", fps);
  return buf;
}

void launcher_model_toggle_spu_hq(LauncherModel *m) {
  if (m && m->offer_spu_hq) m->settings.spu_hq = m->settings.spu_hq ? 0 : 1;
}

void launcher_model_toggle_skip_fmv(LauncherModel *m) {
  if (m && m->offer_skip_fmv) m->settings.skip_fmv = m->settings.skip_fmv ? 0 : 1;
}

void launcher_model_toggle_turbo_loads(LauncherModel *m) {
  if (m) m->settings.turbo_loads = m->settings.turbo_loads ? 0 : 1;
}

void launcher_model_toggle_rewind_enabled(LauncherModel *m) {
  if (m && m->offer_rewind) m->settings.rewind_enabled = m->settings.rewind_enabled ? 0 : 1;
}

void launcher_model_cycle_rewind_depth(LauncherModel *m) {
  if (m && m->offer_rewind) m->settings.rewind_depth = next_in(kDepths, 4, m->settings.rewind_depth, 100);
}

void launcher_model_cycle_rewind_interval(LauncherModel *m) {
  if (m && m->offer_rewind) m->settings.rewind_interval = next_in(kIntervals, 6, m->settings.rewind_interval, 30);
}

const char *launcher_model_rewind_depth_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.rewind_depth : 50;
  std::snprintf(buf, sizeof buf, "%d", in_list(v, kDepths, 4) ? v : 50);
  return buf;
}

const char *launcher_model_rewind_interval_label(const LauncherModel *m) {
  static char buf[16];
  const int v = m ? m->settings.rewind_interval : 15;
  std::snprintf(buf, sizeof buf, "%d", in_list(v, kIntervals, 6) ? v : 15);
  return buf;
}

// ---- Fullscreen, language, deadzone ----

void launcher_model_cycle_fullscreen(LauncherModel *m) {
  if (m) m->settings.fullscreen = (clampi(m->settings.fullscreen, 0, 2) + 1) % 3;
}

void launcher_model_set_fullscreen(LauncherModel *m, int mode) {
  if (m) m->settings.fullscreen = clampi(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel *m) {
  if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

const char *launcher_model_fullscreen_label(const LauncherModel *m) {
  static const char *const kNames[] = {"Off", "Borderless", "Exclusive"};
  return kNames[clampi(m ? m->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel *m) {
  if (!m || !m->language_labels) return;
  const int cur = clampi(m->settings.language, 0, m->language_count - 1);
  m->settings.language = (cur + 1) % m->language_count;
}

const char *launcher_model_language_label(const LauncherModel *m) {
  if (!m || !m->language_labels) return "";
  return or_empty(m->language_labels[clampi(m->settings.language, 0, m->language_count - 1)]);
}

void launcher_model_cycle_deadzone_pct(LauncherModel *m) {
  if (!m || !m->offer_deadzone) return;
  const int d = clampi(m->settings.deadzone_pct[0], 0, 50) / 5 * 5;
  const int next = d >= 50 ? 0 : d + 5;
  m->settings.deadzone_pct[0] = next;
  m->settings.deadzone_pct[1] = next;
}

const char *launcher_model_deadzone_pct_label(const LauncherModel *m) {
  static char buf[8];
  std::snprintf(buf, sizeof buf, "%d%%", clampi(m ? m->settings.deadzone_pct[0] : 0, 0, 50));
  return buf;
}

// ---- Label enumeration and vocabularies ----

int launcher_model_each_cycle_label(const LauncherModel *m, LauncherCycleFn cycle, LauncherLabelFn label,
                                    LauncherLabelReportFn report, void *user) {
  if (!m || !cycle || !label || !report) return 0;
  static LauncherModel probe;
  static char seen[64][64];
  std::memcpy(&probe, m, sizeof probe);
  for (int i = 0; i < 64; ++i) {
    const char *text = label(&probe);
    char cut[64];
    copy_str(cut, sizeof cut, text ? text : "");
    for (int k = 0; k < i; ++k)
      if (std::strcmp(seen[k], cut) == 0) return i;
    std::memcpy(seen[i], cut, sizeof cut);
    report(user, seen[i]);
    cycle(&probe);
  }
  return 64;
}

const char *launcher_button_name(int index) {
  static const char *const kNames[] = {"Up", "Down", "Left", "Right", "A",     "B",
                                       "X",  "Y",    "L",    "R",     "Start", "Select"};
  return (index >= 0 && index < 12) ? kNames[index] : "?";
}

const char *launcher_hotkey_name(int index) {
  static const char *const kNames[LAUNCHER_HOTKEY_COUNT] = {
      "Fullscreen",       "Reset",          "Pause",         "Pause (dimmed)",    "Fast-forward",
      "Window bigger",    "Window smaller", "Volume up",     "Volume down",       "FPS readout",
      "Toggle renderer",  "Solar level up", "Solar level down", "Resume live solar", "Rewind",
      "Save states menu", "Open launcher",  "Fast-forward toggle", "Quick save",   "Quick load",
      "Toggle scanlines", "Record replay",  "Analog button", "Runtime menu",      "Swap controller ports",
      "Capture mouse",    "Diagnostic capture mark"};
  return (index >= 0 && index < LAUNCHER_HOTKEY_COUNT) ? kNames[index] : "?";
}

const char *launcher_view_name(int index) {
  static const char *const kNames[] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                       "Mods",      "Assist Tools", "Credits",    "Lobby"};
  return (index >= 0 && index < 8) ? kNames[index] : "?";
}

}  // extern "C"
