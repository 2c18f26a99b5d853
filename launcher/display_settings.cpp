// The DISPLAY block and the settings row widgets.
#include "launcher/display_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/launcher_cards.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"
#include "launcher/shader_presets.h"

const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kRunAheadChoices[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

bool g_psx_compact_settings = false;

namespace {

constexpr float kDisplayButtonH = 30.f;
constexpr float kDisplayBrowseW = 78.f;

struct LabelTip {
  const char *label;
  const char *tip;
};

const LabelTip kLabelTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

const char kTipFrameBlend[] =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";
const char kTipRunAhead[] =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
    "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a "
    "peer's input cannot be predicted.";
const char kTipVsyncBox[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
    "the game fast.";
const char kTipSupersampling[] =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
const char kTipScanlines[] =
    "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; cleanest "
    "when the\nwindow is at least twice the console's line count tall.";
const char kTipVsyncCombo[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
const char kTipRewind[] =
    "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
    "history.";
const char kTipRewindDepth[] =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more memory.\nTakes "
    "effect on the next launch.";
const char kTipRewindInterval[] =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when choosing a "
    "moment.\nTakes effect on the next launch.";
const char kTipInternalResolution[] =
    "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display uses "
    "your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's resolution and "
    "steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other players are "
    "unaffected.";
const char kTipFmvNearest[] = "Antialiasing is off, so video is presented with hard pixels.";

const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kVsyncChoices[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

void tooltip_if_hovered(const char *tip, bool when_disabled = false) {
  if (!tip || !*tip) return;
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", tr(tip));
}

float compact_label_col(float avail) { return std::min(0.48f * avail, 190.f); }

float widest_label(const SettingsChoice *rows, int count) {
  float w = 0.f;
  for (int i = 0; i < count; ++i)
    if (rows[i].label && *rows[i].label) w = std::max(w, ImGui::CalcTextSize(tr(rows[i].label)).x);
  return w;
}

// A combo over an indexed list of labels (renderers, internal resolutions).
template <typename LabelAt, typename Choose>
void indexed_combo(const LauncherTheme &theme, const char *label, const char *id, int count, int selected,
                   const char *preview, LabelAt label_at, Choose choose) {
  float content = 0.f;
  for (int i = 0; i < count; ++i) {
    const char *l = label_at(i);
    if (l && *l) content = std::max(content, ImGui::CalcTextSize(tr(l)).x);
  }
  const float w = settings_fit_w(label, theme, content, true);
  row_label_right(label, theme, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo(id, tr(preview ? preview : ""))) {
    for (int i = 0; i < count; ++i) {
      const char *l = label_at(i);
      if (!l || !*l) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(l), i == selected)) choose(i);
      if (i == selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void window_scale_row(LauncherModel *m, const LauncherTheme &theme) {
  const int scale = m->settings.window_scale;
  ImGui::BeginDisabled(m->settings.fullscreen != 0);
  const int chosen = settings_combo_row("Window scale", theme, "##window_scale", kScaleChoices, 6, scale < 2 ? 1 : scale);
  ImGui::EndDisabled();
  launcher_model_set_scale(m, chosen);
}

void run_ahead_row(LauncherModel *m, const LauncherTheme &theme) {
  const int chosen =
      settings_combo_row("Run-ahead", theme, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
  tooltip_if_hovered(kTipRunAhead);
  launcher_model_set_run_ahead(m, chosen);
}

void frame_blend_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.frame_blend != 0;
  if (settings_checkbox_row("Frame blending", theme, "##frame_blend", &on, kTipFrameBlend))
    launcher_model_toggle_frame_blend(m);
}

void affine_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.affine_filter != 0;
  if (settings_checkbox_row("Affine background smoothing", theme, "##affine_filter", &on))
    launcher_model_toggle_affine_filter(m);
}

void integer_scale_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.integer_scale != 0;
  if (settings_checkbox_row("Integer scaling", theme, "##intscale", &on)) launcher_model_toggle_integer_scale(m);
}

void linear_filter_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.linear_filtering != 0;
  if (settings_checkbox_row("Linear filtering", theme, "##filter", &on)) launcher_model_toggle_filter(m);
}

void screen_layout_row(LauncherModel *m, const LauncherTheme &theme) {
  if (m->display_layout_labels && m->display_layout_count > 0)
    settings_cycle_row(m, theme, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
                       launcher_model_display_layout_label);
}

// The HD folder row of the basic layout: the whole path with Browse.
void hd_pack_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(tr("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14.f);
  const float small = th_metric(theme, kThGapSmall);
  const float avail = ImGui::GetContentRegionAvail().x;
  const char *dir = m->settings.hdpack_dir;
  const std::string shown =
      settings_shorten_left(dir[0] ? dir : tr("(not set)"), std::max(50.f, avail - kDisplayBrowseW - small));
  ImGui::AlignTextToFramePadding();
  muted_text(theme, shown.c_str());
  ImGui::SameLine(0, 0);
  const float rest = ImGui::GetContentRegionAvail().x;
  ImGui::SameLine(0, std::max(small, rest - kDisplayBrowseW));
  if (ImGui::Button(tr("Browse"), ImVec2(kDisplayBrowseW, kDisplayButtonH)))
    ui_pick_folder(m, tr("Select HD pack folder (contains hires.txt)"), [m](const char *path) {
      if (path) launcher_model_set_hdpack_dir(m, path);
    });
}

// The HD folder row of the full layout: the folder's own name, no Browse.
void hd_textures_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14.f);
  const char *dir = m->settings.hdpack_dir;
  const std::string leaf = dir[0] ? settings_path_leaf(dir) : std::string(tr("(none selected)"));
  const std::string shown = settings_shorten_left(leaf.c_str(), ImGui::GetContentRegionAvail().x);
  ImGui::AlignTextToFramePadding();
  muted_text(theme, shown.c_str());
  if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

void vsync_checkbox_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.vsync != 2;
  if (settings_checkbox_row("VSync", theme, "##vsync", &on, kTipVsyncBox)) launcher_model_toggle_vsync(m);
}

void vsync_combo_row(LauncherModel *m, const LauncherTheme &theme) {
  const float w = vsync_combo_w(theme);
  row_label_right("VSync", theme, w);
  ImGui::SetNextItemWidth(w);
  const int entries = console_is(m, "psx") ? 4 : 3;
  if (ImGui::BeginCombo("##vsync_mode", tr(launcher_model_vsync_label(m)))) {
    for (int i = 0; i < entries; ++i) {
      const bool selected = m->settings.vsync == kVsyncChoices[i].value;
      if (ImGui::Selectable(tr(kVsyncChoices[i].label), selected)) launcher_model_set_vsync(m, kVsyncChoices[i].value);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  tooltip_if_hovered(kTipVsyncCombo);
}

void filter_rows(LauncherModel *m, const LauncherTheme &theme, bool full) {
  if (m->offer_sharp_fractional)
    settings_cycle_row(m, theme, "Scaling filter", nullptr, launcher_model_cycle_scaling_filter,
                       launcher_model_scaling_filter_label);
  else if (full && m->offer_texture_filter)
    settings_cycle_row(m, theme, "Texture filtering", nullptr, launcher_model_toggle_texture_filter,
                       launcher_model_texture_filter_label);
  else if (!m->hide_linear_filter)
    linear_filter_row(m, theme);
}

void fmv_filter_row(LauncherModel *m, const LauncherTheme &theme) {
  if (!(m->offer_antialiasing && m->settings.antialiasing == 0)) {
    settings_cycle_row(m, theme, "FMV filtering", "fmv_filter", launcher_model_cycle_fmv_filter,
                       launcher_model_fmv_filter_label);
    return;
  }
  // Without antialiasing the video is shown with hard pixels whatever the
  // setting says: the row says so and cannot be stepped.
  const char *shown = tr("Nearest");
  float content = ImGui::CalcTextSize(shown).x;
  launcher_model_each_cycle_label(m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label,
                                  settings_measure_label, &content);
  const float w = settings_fit_w("FMV filtering", theme, content, false);
  row_label_right("FMV filtering", theme, w);
  ImGui::PushID("fmv_filter");
  ImGui::BeginDisabled(true);
  ImGui::Button(shown, ImVec2(w, kDisplayButtonH));
  ImGui::EndDisabled();
  tooltip_if_hovered(kTipFmvNearest, true);
  ImGui::PopID();
}

void scanlines_row(LauncherModel *m, const LauncherTheme &theme) {
  const float medium = th_metric(theme, kThGapMedium);
  ImGui::AlignTextToFramePadding();
  muted_text(theme, tr("Scanlines"));
  ImGui::SameLine(0, medium);
  bool on = m->settings.scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
  tooltip_if_hovered(kTipScanlines);
  if (!on) return;
  ImGui::AlignTextToFramePadding();
  muted_text(theme, tr("Scanline strength"));
  ImGui::SameLine(0, medium);
  ImGui::PushID("scanline_strength");
  int pct = launcher_model_scanline_strength_pct(m);
  ImGui::SetNextItemWidth(150.f);
  if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
  ImGui::PopID();
}

void frame_interp_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.frame_interp != 0;
  if (settings_checkbox_row("Frame interpolation", theme, "##fi", &on)) launcher_model_toggle_frame_interp(m);
  if (on)
    settings_cycle_row(m, theme, "Presentation target", nullptr, launcher_model_cycle_interp_fps,
                       launcher_model_interp_fps_label);
}

void rewind_rows(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.rewind_enabled != 0;
  if (settings_checkbox_row("Rewind", theme, "##rewind_enabled", &on, kTipRewind))
    launcher_model_toggle_rewind_enabled(m);
  ImGui::BeginDisabled(!on);
  settings_cycle_row(m, theme, "Rewind buffer", nullptr, launcher_model_cycle_rewind_depth,
                     launcher_model_rewind_depth_label, kTipRewindDepth);
  settings_cycle_row(m, theme, "Rewind interval", nullptr, launcher_model_cycle_rewind_interval,
                     launcher_model_rewind_interval_label, kTipRewindInterval);
  ImGui::EndDisabled();
}

void renderer_rows(LauncherModel *m, const LauncherTheme &theme) {
  indexed_combo(
      theme, "Renderer", "##renderer", launcher_model_renderer_count(m), m->settings.renderer_index,
      launcher_model_renderer_label(m), [m](int i) { return launcher_model_renderer_label_at(m, i); },
      [m](int i) { launcher_model_set_renderer(m, i); });
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(launcher_model_renderer_label(m)));
  const char *note = launcher_model_renderer_note(m);
  if (note && *note) muted_text(theme, tr(note));
}

void resolution_rows(LauncherModel *m, const LauncherTheme &theme) {
  if (launcher_model_internal_resolution_offered(m)) {
    indexed_combo(
        theme, "Internal resolution", "##internal_resolution", launcher_model_internal_resolution_count(m),
        launcher_model_internal_resolution_index(m), launcher_model_internal_resolution_label(m),
        [m](int i) { return launcher_model_internal_resolution_label_at(m, i); },
        [m](int i) { launcher_model_set_internal_resolution(m, i); });
    tooltip_if_hovered(kTipInternalResolution);
    const char *note = launcher_model_internal_resolution_note(m);
    if (note && *note) {
      ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThMuted));
      ImGui::TextWrapped("%s", tr(note));
      ImGui::PopStyleColor();
    }
  } else if (m->offer_internal_resolution) {
    settings_cycle_row(m, theme, "Supersampling", "supersampling", launcher_model_cycle_supersampling,
                       launcher_model_supersampling_label, kTipSupersampling);
  }
}

void vsync_rows(LauncherModel *m, const LauncherTheme &theme, bool full) {
  if (!m->offer_vsync || draw_vsync_overridden_row(m, theme)) return;
  if (full)
    vsync_combo_row(m, theme);
  else
    vsync_checkbox_row(m, theme);
}

void basic_layout(LauncherModel *m, const LauncherTheme &theme) {
  window_scale_row(m, theme);
  draw_render_pipeline(m, theme);
  row_fullscreen(m, theme);
  screen_layout_row(m, theme);
  draw_aspect_row(m, theme);
  if (m->offer_integer_scale) integer_scale_row(m, theme);
  filter_rows(m, theme, false);
  if (m->offer_affine_filter) affine_row(m, theme);
  if (m->offer_frame_blend) frame_blend_row(m, theme);
  if (m->offer_run_ahead) run_ahead_row(m, theme);
  vsync_rows(m, theme, false);
  if (m->offer_shader) draw_shader_row(m, theme);
  if (m->offer_hdpack) hd_pack_row(m, theme);
}

void full_layout(LauncherModel *m, const LauncherTheme &theme) {
  if (m->offer_window_width)
    settings_cycle_row(m, theme, "Window size", nullptr, launcher_model_cycle_window_size,
                       launcher_model_window_size_label);
  else
    window_scale_row(m, theme);
  if (m->offer_integer_scale) integer_scale_row(m, theme);
  if (launcher_model_renderer_offered(m)) renderer_rows(m, theme);
  resolution_rows(m, theme);
  row_fullscreen(m, theme);
  screen_layout_row(m, theme);
  draw_aspect_row(m, theme);
  filter_rows(m, theme, true);
  if (m->offer_frame_blend) frame_blend_row(m, theme);
  if (m->offer_antialiasing)
    settings_cycle_row(m, theme, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
  if (m->offer_fmv_filter) fmv_filter_row(m, theme);
  if (m->offer_affine_filter) affine_row(m, theme);
  if (m->offer_shader) draw_shader_row(m, theme);
  if (m->offer_screen_kind)
    settings_cycle_row(m, theme, "Screen model", nullptr, launcher_model_cycle_screen_kind,
                       launcher_model_screen_kind_label);
  if (m->offer_scanlines) scanlines_row(m, theme);
  if (console_is(m, "psx")) draw_render_pipeline(m, theme);
  if (m->offer_frame_interpolation && m->settings.renderer_index != 0) frame_interp_row(m, theme);
  vsync_rows(m, theme, true);
  if (m->offer_skip_fmv) {
    bool on = m->settings.skip_fmv != 0;
    if (settings_checkbox_row("Skip FMVs", theme, "##skipfmv", &on)) launcher_model_toggle_skip_fmv(m);
  }
  if (m->offer_rewind) rewind_rows(m, theme);
  if (m->offer_run_ahead) run_ahead_row(m, theme);
  if (m->offer_hdpack) hd_textures_row(m, theme);
}

}  // namespace

void row_label_right(const char *label, const LauncherTheme &theme, float width) {
  const char *text = tr(label ? label : "");
  const float avail = ImGui::GetContentRegionAvail().x;
  if (g_psx_compact_settings) {
    const float col = compact_label_col(avail);
    const float x0 = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::PushTextWrapPos(x0 + std::max(1.f, col - th_metric(theme, kThGapSmall)));
    muted_text(theme, text);
    ImGui::PopTextWrapPos();
    ImGui::SameLine();
    ImGui::SetCursorPosX(x0 + col);
    return;
  }
  ImGui::AlignTextToFramePadding();
  muted_text(theme, text);
  if (label && ImGui::IsItemHovered())
    for (const LabelTip &t : kLabelTips)
      if (std::strcmp(t.label, label) == 0) ImGui::SetTooltip("%s", tr(t.tip));
  const float after = avail - ImGui::CalcTextSize(text).x;
  ImGui::SameLine(0, std::max(th_metric(theme, kThGapMedium), after - width));
}

float settings_fit_w(const char *label, const LauncherTheme &theme, float content_w, bool arrow) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (g_psx_compact_settings) return std::min(avail - compact_label_col(avail), 230.f);
  const ImGuiStyle &style = ImGui::GetStyle();
  const float wanted =
      std::max(150.f, content_w + 2.f * style.FramePadding.x + (arrow ? ImGui::GetFrameHeight() : 0.f));
  const float room = avail - ImGui::CalcTextSize(tr(label ? label : "")).x - th_metric(theme, kThGapMedium);
  return room >= wanted ? wanted : std::max(room, 150.f);
}

float vsync_combo_w(const LauncherTheme &theme) {
  return settings_fit_w("VSync", theme, widest_label(kVsyncChoices, 4), true);
}

const char *settings_choice_label(const SettingsChoice *rows, int count, int current) {
  for (int i = 0; rows && i < count; ++i)
    if (rows[i].value == current) return rows[i].label ? rows[i].label : "";
  return "";
}

int settings_combo_row(const char *label, const LauncherTheme &theme, const char *id, const SettingsChoice *rows,
                       int count, int current) {
  const float w = settings_fit_w(label, theme, widest_label(rows, count), true);
  row_label_right(label, theme, w);
  ImGui::SetNextItemWidth(w);
  int result = current;
  if (ImGui::BeginCombo(id, tr(settings_choice_label(rows, count, current)))) {
    for (int i = 0; rows && i < count; ++i) {
      const bool selected = rows[i].value == current;
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(rows[i].label ? rows[i].label : ""), selected)) result = rows[i].value;
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return result;
}

void settings_measure_label(void *user, const char *label) {
  if (!user || !label) return;
  float *widest = static_cast<float *>(user);
  *widest = std::max(*widest, ImGui::CalcTextSize(tr(label)).x);
}

bool settings_cycle_row(LauncherModel *model, const LauncherTheme &theme, const char *label, const char *id,
                        LauncherCycleFn cycle, LauncherLabelFn label_fn, const char *tooltip) {
  float content = 0.f;
  launcher_model_each_cycle_label(model, cycle, label_fn, settings_measure_label, &content);
  const float w = settings_fit_w(label, theme, content, false);
  row_label_right(label, theme, w);
  ImGui::PushID(id ? id : label);
  const bool clicked = ImGui::Button(tr(label_fn(model)), ImVec2(w, kDisplayButtonH));
  tooltip_if_hovered(tooltip);
  ImGui::PopID();
  if (clicked) cycle(model);
  return clicked;
}

bool settings_checkbox_row(const char *label, const LauncherTheme &theme, const char *id, bool *on,
                           const char *tooltip) {
  row_label_right(label, theme, ImGui::GetFrameHeight());
  const bool changed = ImGui::Checkbox(id, on);
  tooltip_if_hovered(tooltip);
  return changed;
}

std::string settings_shorten_left(const char *text, float room) {
  const std::string whole = text ? text : "";
  std::string shown;
  // Count code points: a text of fewer than two characters shows the
  // ellipsis alone when it does not fit.
  auto next_char = [&](size_t i) {
    ++i;
    while (i < whole.size() && (static_cast<unsigned char>(whole[i]) & 0xC0) == 0x80) ++i;
    return i;
  };
  if (ImGui::CalcTextSize(whole.c_str()).x <= room) {
    shown = whole;
  } else {
    shown = kEllipsis;
    if (!whole.empty() && next_char(0) < whole.size())
      for (size_t start = next_char(0); start < whole.size(); start = next_char(start)) {
        const std::string candidate = kEllipsis + whole.substr(start);
        if (ImGui::CalcTextSize(candidate.c_str()).x <= room) {
          shown = candidate;
          break;
        }
      }
  }
  if (shown.size() > 191) {
    size_t cut = 191;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
  }
  return shown;
}

std::string settings_path_leaf(const char *path) {
  std::string p = path ? path : "";
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  const size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

void draw_render_pipeline(LauncherModel *m, const LauncherTheme &theme) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  struct PipelineRow {
    const char *label, *id, *tip;
    int32_t TarvicLauncherCSettings::*field;
    bool child;
  };
  static const PipelineRow kRows[3] = {
      {"Render thread", "##render_thread",
       "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
       "glitches. Applies at next launch.",
       &TarvicLauncherCSettings::render_thread, false},
      {"Present thread", "##present_thread",
       "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
       "thread. Applies at next launch.",
       &TarvicLauncherCSettings::present_thread, true},
      {"Smooth motion", "##frame_generation",
       "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame "
       "of delay. Needs Render thread. Applies at next launch.",
       &TarvicLauncherCSettings::frame_generation, true},
  };
  for (const PipelineRow &row : kRows) {
    const bool disabled = row.child && !launcher_model_render_pipeline_children_enabled(m);
    row_label_right(row.label, theme, 150.f);
    ImGui::BeginDisabled(disabled);
    bool on = m->settings.*row.field != 0;
    if (ImGui::Checkbox(row.id, &on)) m->settings.*row.field = on ? 1 : 0;
    ImGui::EndDisabled();
    tooltip_if_hovered(row.tip, true);
  }
}

void row_fullscreen(LauncherModel *m, const LauncherTheme &theme) {
  const float w = settings_fit_w("Fullscreen", theme, widest_label(kFullscreenChoices, 3), true);
  row_label_right("Fullscreen", theme, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##fullscreen", tr(launcher_model_fullscreen_label(m)))) {
    for (const SettingsChoice &c : kFullscreenChoices) {
      const bool selected = m->settings.fullscreen == c.value;
      if (ImGui::Selectable(tr(c.label), selected)) launcher_model_set_fullscreen(m, c.value);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
}

void draw_aspect_row(LauncherModel *m, const LauncherTheme &theme) {
  if (!((m->aspect_labels && m->aspect_count > 0) || (m->aspect_mask & 7) != 0)) return;
  const char *label = m->aspect_row_label && *m->aspect_row_label ? m->aspect_row_label : "Aspect ratio";
  float content = 0.f;
  launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label,
                                  settings_measure_label, &content);
  const float w = settings_fit_w(label, theme, content, false);
  const char *tag = tr("EXPERIMENTAL");
  const float tagged = m->aspect_experimental ? w + 8.f + ImGui::CalcTextSize(tag).x : w;
  row_label_right(label, theme, tagged);
  ImGui::PushID("aspect_ratio");
  const bool clicked = ImGui::Button(tr(launcher_model_aspect_label(m)), ImVec2(w, kDisplayButtonH));
  ImGui::PopID();
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8.f);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThWarning));
    ImGui::TextUnformatted(tag);
    ImGui::PopStyleColor();
  }
  if (m->aspect_row_tooltip && *m->aspect_row_tooltip && ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr(m->aspect_row_tooltip));
  if (clicked) launcher_model_cycle_aspect(m);
}

bool draw_vsync_overridden_row(LauncherModel *m, const LauncherTheme &theme) {
  const char *by = launcher_model_vsync_forced_off_by(m);
  if (!by) return false;
  const float w = vsync_combo_w(theme);
  row_label_right("VSync", theme, w);
  ImGui::SetNextItemWidth(w);
  ImGui::BeginDisabled(true);
  if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThMuted));
  ImGui::TextWrapped("%s %s", tr("Off while this mod is on:"), by);
  ImGui::PopStyleColor();
  return true;
}

void draw_renderer_rows(LauncherModel *m, const LauncherTheme &theme) { renderer_rows(m, theme); }

void draw_frame_interp_row(LauncherModel *m, const LauncherTheme &theme) { frame_interp_row(m, theme); }

bool display_full_layout(const LauncherModel *m) {
  return m && (m->offer_window_width || launcher_model_renderer_offered(m) || m->offer_internal_resolution ||
               m->offer_antialiasing || m->offer_texture_filter || m->offer_screen_kind || m->offer_scanlines ||
               m->offer_fmv_filter || m->offer_frame_interpolation || m->offer_skip_fmv || m->offer_rewind);
}

void draw_display_controls(LauncherModel *model, const LauncherTheme &theme) {
  if (!model) return;
  eyebrow_tracked(tr("DISPLAY"));
  if (display_full_layout(model))
    full_layout(model, theme);
  else
    basic_layout(model, theme);
}
