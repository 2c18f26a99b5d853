// The PS1 settings page: General (system, audio, rewind and input cards) and
// Display (the presets and three inner tabs of cards) over the title's
// settings provider; any other tab is the hotkeys panel. Every card looks
// its feature up again each frame; records are fetched into cleared buffers
// and settled before use.
#include "launcher/launcher_psx_settings_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/display_settings.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_mod_features.h"
#include "launcher/launcher_option_widgets.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_ui_util.h"
#include "launcher/launcher_util.h"

const PsxPresetRow kPsxPreset[kPsxPresetCount] = {
    {"psx.enhancement.internal-resolution", "internal-resolution", "resolution", "1x", "4x"},
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {"psx.runtime.settings", "display", "video.geometry_correction", "false", "true"},
    {"psx.runtime.settings", "display", "video.perspective_texturing", "false", "true"},
    {"psx.runtime.settings", "display", "video.antialiasing_mode", "off", "fxaa_hq"},
    {"psx.runtime.settings", "display", "video.dithering", "on", "fine"},
    {"psx.runtime.settings", "display", "video.texture_lod", "off", "mipmap"},
    {"psx.runtime.settings", "display", "video.anisotropic_filtering", "1", "16"},
    {"psx.runtime.settings", "display", "video.fmv_chroma_smoothing", "false", "true"},
    {"psx.runtime.settings", "display", "video.accurate_blending", "true", "true"},
    {"psx.runtime.settings", "display", "video.bloom", "0", "0"},
    {"psx.runtime.settings", "display", "video.post_shader", "", ""},
    {"psx.runtime.settings", "display", "video.supersample", "1", "1"},
};

namespace {

constexpr char kRuntime[] = "psx.runtime.settings";
constexpr char kResolutionPkg[] = "psx.enhancement.internal-resolution";
constexpr char kImagePkg[] = "psx.enhancement.image-filtering";
constexpr char kPgxpPkg[] = "psx.enhancement.pgxp";
constexpr char kCrtPkg[] = "psx.enhancement.crt-filter";
constexpr char kAudioPkg[] = "psx.enhancement.enhanced-audio";
constexpr char kRewindPkg[] = "psx.feature.rewind";

// The four switches every preset sets, in order.
struct PresetSwitch {
  const char *package_id, *feature_id;
  bool on;
};
constexpr PresetSwitch kPresetSwitches[4] = {{kResolutionPkg, "internal-resolution", true},
                                             {kImagePkg, "image-filtering", true},
                                             {kPgxpPkg, "pgxp", false},
                                             {kCrtPkg, "crt-filter", false}};

const char kPresetTip[] =
    "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x "
    "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
    "resolution.\nBoth use 4:3 and keep original game timing and motion. Audio, bindings, cards and game-specific "
    "tuning are retained. Applies next launch; explicit command-line and environment overrides still win.";
const char kTipDisplayMode[] =
    "How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest latency.\nBorderless: "
    "full-screen in a borderless window, fast to alt-tab.\nWindowed: a resizable window at the size you choose.";
const char kTipVsync[] =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops.\nVRR: hand pacing to a "
    "variable-refresh display.";

const SettingsChoice kDisplayModes[3] = {{2, "Exclusive"}, {1, "Borderless"}, {0, "Windowed"}};
const SettingsChoice kVsyncModes[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

// The frame the Display tab's inner tab bar was last drawn in.
int s_last_display_tab_frame = -2;

bool same(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

const TarvicLauncherCModProvider *provider(const LauncherModel *m) { return m ? m->mod_provider : nullptr; }

bool can_list(const TarvicLauncherCModProvider *p) { return p && p->feature_count && p->feature_get; }

// The option widgets need both of these.
bool options_drawable(const TarvicLauncherCModProvider *p) {
  return p && p->feature_option_get && p->feature_set_option && p->feature_choice_get;
}

bool get_option(const TarvicLauncherCModProvider *p, const TarvicLauncherCModFeature &f, int index,
                TarvicLauncherCModOption *out) {
  std::memset(out, 0, sizeof *out);
  if (!p || !p->feature_option_get || !p->feature_option_get(p->context, f.package_id, f.id, index, out)) return false;
  mod_record_settle(out);
  return true;
}

bool find_option(const TarvicLauncherCModProvider *p, const TarvicLauncherCModFeature &f, const char *option_id,
                 TarvicLauncherCModOption *out) {
  for (int i = 0; i < f.option_count; ++i)
    if (get_option(p, f, i, out) && same(out->id, option_id)) return true;
  return false;
}

bool get_choice(const TarvicLauncherCModProvider *p, const TarvicLauncherCModFeature &f,
                const TarvicLauncherCModOption &o, int index, TarvicLauncherCModChoice *out) {
  std::memset(out, 0, sizeof *out);
  if (!p || !p->feature_choice_get || !p->feature_choice_get(p->context, f.package_id, f.id, o.id, index, out))
    return false;
  mod_record_settle(out);
  return true;
}

const char *choice_label(const TarvicLauncherCModChoice &c) { return c.label[0] ? c.label : c.value; }

bool has_choice(const TarvicLauncherCModProvider *p, const TarvicLauncherCModFeature &f,
                const TarvicLauncherCModOption &o, const char *value) {
  TarvicLauncherCModChoice c;
  for (int i = 0; i < o.choice_count; ++i)
    if (get_choice(p, f, o, i, &c) && same(c.value, value)) return true;
  return false;
}

// An option row through the shared widgets; an empty label shows the id.
void draw_option(LauncherModel *m, const TarvicLauncherCModFeature &f, const TarvicLauncherCModOption &o,
                 const char *label = nullptr) {
  if (!options_drawable(provider(m))) return;
  if (!label && o.label[0]) {
    draw_mod_feature_option(m, f, o);
    return;
  }
  TarvicLauncherCModOption shown = o;
  std::snprintf(shown.label, sizeof shown.label, "%s", label ? label : o.id);
  draw_mod_feature_option(m, f, shown);
}

// A bordered card that grows to its content's height.
template <typename Body>
void card(const char *name, Body body) {
  if (ImGui::BeginChild(name, ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) body();
  ImGui::EndChild();
}

float widest(const SettingsChoice *rows, int n) {
  float w = 0.f;
  for (int i = 0; i < n; ++i) w = std::max(w, ImGui::CalcTextSize(tr(rows[i].label)).x);
  return w;
}

bool matches_preset(LauncherModel *m, bool best) {
  const TarvicLauncherCModProvider *p = provider(m);
  TarvicLauncherCModFeature f;
  TarvicLauncherCModOption o;
  for (const PsxPresetRow &row : kPsxPreset) {
    if (!psx_find_feature(p, row.package_id, row.feature_id, &f) || !find_option(p, f, row.option_id, &o)) return false;
    if (!same(o.value, best ? row.best : row.faithful)) return false;
  }
  return true;
}

bool switches_match(LauncherModel *m) {
  TarvicLauncherCModFeature f;
  for (const PresetSwitch &s : kPresetSwitches)
    if (!psx_find_feature(provider(m), s.package_id, s.feature_id, &f) || (f.enabled != 0) != s.on) return false;
  const TarvicLauncherCSettings &st = m->settings;
  return st.renderer_index == 1 && st.display_aspect == 0 && !st.widescreen && !st.frame_interp &&
         !st.frame_generation;
}

void display_mode_row(LauncherModel *m, const LauncherTheme &theme) {
  ImGui::PushID("psx_display_mode");
  const float w = settings_fit_w("Display Mode", theme, widest(kDisplayModes, 3), true);
  row_label_right("Display Mode", theme, w);
  ImGui::SetNextItemWidth(w);
  const int mode = m->settings.fullscreen;
  const char *preview = mode == 1 ? "Borderless" : mode == 2 ? "Exclusive" : "Windowed";
  if (ImGui::BeginCombo("##mode", tr(preview))) {
    for (const SettingsChoice &c : kDisplayModes) {
      const bool selected = mode == c.value;
      if (ImGui::Selectable(tr(c.label), selected)) launcher_model_set_fullscreen(m, c.value);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kTipDisplayMode));
  ImGui::PopID();
}

void resolution_row(LauncherModel *m, const LauncherTheme &theme) {
  const TarvicLauncherCModProvider *p = provider(m);
  TarvicLauncherCModFeature f;
  TarvicLauncherCModOption o;
  if (!psx_find_feature(p, kResolutionPkg, nullptr, &f) || !find_option(p, f, "resolution", &o)) return;
  const bool editable = !o.disabled && f.enabled && launcher_model_can_open_mods(m);
  const char *label = "Internal resolution";
  if (!(o.kind == TARVIC_LAUNCHER_OPTION_CHOICE && o.choice_count >= 1 && p->feature_choice_get)) {
    ImGui::BeginDisabled(!editable);
    draw_option(m, f, o, label);
    ImGui::EndDisabled();
    return;
  }
  std::string preview = o.value;
  float content = 0.f;
  TarvicLauncherCModChoice c;
  for (int i = 0; i < o.choice_count; ++i) {
    if (!get_choice(p, f, o, i, &c)) continue;
    content = std::max(content, ImGui::CalcTextSize(tr(choice_label(c))).x);
    if (same(c.value, o.value)) preview = choice_label(c);
  }
  const float w = settings_fit_w(label, theme, content, true);
  row_label_right(label, theme, w);
  ImGui::PushID(o.id);
  ImGui::BeginDisabled(!editable);
  ImGui::SetNextItemWidth(w);
  std::string chosen;
  bool picked = false;
  if (ImGui::BeginCombo("##choice", tr(preview.c_str()))) {
    for (int i = 0; i < o.choice_count; ++i) {
      if (!get_choice(p, f, o, i, &c)) continue;
      const bool selected = same(c.value, o.value);
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(choice_label(c)), selected)) {
        chosen = c.value;
        picked = true;
      }
      if (selected) ImGui::SetItemDefaultFocus();
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  if (!picked || !editable) return;
  if (!p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, "resolution", chosen.c_str()))
    mod_note_error(m);
}

void vsync_row(LauncherModel *m, const LauncherTheme &theme) {
  ImGui::PushID("psx_vsync");
  const float w = vsync_combo_w(theme);
  row_label_right("VSync", theme, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync", tr(launcher_model_vsync_label(m)))) {
    for (const SettingsChoice &c : kVsyncModes) {
      const bool selected = m->settings.vsync == c.value;
      if (ImGui::Selectable(tr(c.label), selected)) launcher_model_set_vsync(m, c.value);
      if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kTipVsync));
  ImGui::PopID();
}

// The card of a feature with a switch and its options (the REWIND, PGXP CPU
// and CRT cards); `note` adds the feature's note under it.
void switch_card(LauncherModel *m, const LauncherTheme &theme, const char *name, const char *title,
                 const TarvicLauncherCModFeature &f, bool note) {
  card(name, [&] {
    eyebrow_tracked(tr(title));
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
    psx_switch_row(m, theme, "Enabled", f);
    ImGui::BeginDisabled(!f.enabled);
    TarvicLauncherCModOption o;
    for (int i = 0; i < f.option_count; ++i)
      if (get_option(provider(m), f, i, &o)) draw_option(m, f, o);
    ImGui::EndDisabled();
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
    if (note && f.diagnostic[0]) muted_wrapped(theme, f.diagnostic);
  });
}

void general_tab(LauncherModel *m, const LauncherTheme &theme) {
  g_psx_compact_settings = true;
  const bool inputs = launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                      launcher_model_virtual_stylus_available(m);
  const int columns = psx_general_columns(ImGui::GetContentRegionAvail().x, inputs ? 4 : 3);
  if (ImGui::BeginTable("psx_general_groups", columns, ImGuiTableFlags_SizingStretchSame)) {
    ImGui::TableNextColumn();
    card("System", [&] {
      draw_system_controls(m, theme);
      psx_runtime_rows(m, "general", "System", false);
      psx_advanced_section(m, "general", "System");
    });
    ImGui::TableNextColumn();
    card("Audio", [&] {
      draw_audio_controls(m, theme);
      psx_runtime_rows(m, "general", "Audio", false);
      const TarvicLauncherCModProvider *p = provider(m);
      TarvicLauncherCModFeature f;
      if (p && p->feature_enable && psx_find_feature(p, kAudioPkg, nullptr, &f)) {
        ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
        psx_switch_row(m, g_th ? *g_th : theme, "Enhanced Audio", f);
        ImGui::EndDisabled();
      }
      psx_advanced_section(m, "general", "Audio");
    });
    ImGui::TableNextColumn();
    psx_feature_card(m, theme, "REWIND", kRewindPkg);
    if (inputs) {
      ImGui::TableNextColumn();
      card("Input card", [&] { draw_input_controls(m, theme); });
    }
    ImGui::EndTable();
  }
  g_psx_compact_settings = false;
}

void display_tab(LauncherModel *m, const LauncherTheme &theme) {
  const char *current = psx_current_preset(m);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Picture preset"));
  ImGui::SameLine();
  ImGui::TextDisabled("%s", tr(current));
  ImGui::SameLine();
  const bool available = psx_preset_available(m);
  ImGui::BeginDisabled(!available);
  if (ImGui::Button(tr("Faithful"))) psx_apply_preset(m, false);
  ImGui::SameLine();
  if (ImGui::Button(tr("Best"))) psx_apply_preset(m, true);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360.f);
    ImGui::TextUnformatted(tr(kPresetTip));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::Spacing();
  g_psx_compact_settings = true;
  const int frame = ImGui::GetFrameCount();
  const bool entered = s_last_display_tab_frame != frame - 1;
  s_last_display_tab_frame = frame;
  if (ImGui::BeginTabBar("PSX display tabs")) {
    if (ImGui::BeginTabItem(tr("Display"), nullptr, entered ? ImGuiTabItemFlags_SetSelected : 0)) {
      psx_card_row(m, theme, "psxdisp", psx_display_card, psx_image_quality_card);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("PGXP"))) {
      psx_card_row(m, theme, "psxpgxp", psx_pgxp_card, psx_pgxp_cpu_card);
      ImGui::EndTabItem();
    }
    if (ImGui::BeginTabItem(tr("Presentation"))) {
      psx_card_row(m, theme, "psxpres", psx_presentation_card, psx_crt_card);
      ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
  }
  g_psx_compact_settings = false;
}

// The rows and the advanced part of one group of "display" in a card.
void runtime_card(LauncherModel *m, const LauncherTheme &, const char *name, const char *title, const char *group) {
  TarvicLauncherCModFeature f;
  if (!psx_find_feature(provider(m), kRuntime, "display", &f)) return;
  card(name, [&] {
    eyebrow_tracked(tr(title));
    psx_runtime_rows(m, "display", group, false);
    psx_advanced_section(m, "display", group);
  });
}

}  // namespace

const char *psx_option_group(const char *id) {
  if (!id) return "Effects";
  auto starts = [id](const char *prefix) { return std::strncmp(id, prefix, std::strlen(prefix)) == 0; };
  if (starts("audio.")) return "Audio";
  if (starts("controller.")) return "Input";
  if (same(id, "video.geometry_correction") || same(id, "video.perspective_texturing")) return "Picture";
  if (starts("video.pgxp_")) return "Display";
  if (same(id, "video.fast_boot") || same(id, "video.bios_hle") || same(id, "video.low_latency_input") ||
      starts("runtime.") || starts("memcard."))
    return "System";
  static const char *const kImage[] = {"video.fov_scale",           "video.texture_lod",
                                       "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                                       "video.accurate_blending",    "video.dithering"};
  for (const char *image : kImage)
    if (same(id, image)) return "Image";
  return "Effects";
}

bool psx_option_advanced(const char *id) {
  static const char *const kAdvanced[] = {"video.bios_hle",          "runtime.bios_hle_keep_intro",
                                          "video.low_latency_input", "video.fov_scale",
                                          "video.texture_lod",       "video.anisotropic_filtering",
                                          "video.fmv_chroma_smoothing", "video.accurate_blending"};
  for (const char *advanced : kAdvanced)
    if (same(id, advanced)) return true;
  return false;
}

int psx_general_columns(float available, int wide) {
  if (available >= 1180.f) return wide;
  return available >= 760.f ? 2 : 1;
}

bool psx_find_feature(const TarvicLauncherCModProvider *p, const char *package_id, const char *feature_id,
                      TarvicLauncherCModFeature *out) {
  if (!can_list(p) || !package_id || !out) return false;
  const int n = p->feature_count(p->context);
  for (int i = 0; i < n; ++i) {
    std::memset(out, 0, sizeof *out);
    if (!p->feature_get(p->context, i, out)) continue;
    mod_record_settle(out);
    if (same(out->package_id, package_id) && (!feature_id || same(out->id, feature_id))) return true;
  }
  std::memset(out, 0, sizeof *out);
  return false;
}

bool psx_preset_available(LauncherModel *m) {
  const TarvicLauncherCModProvider *p = provider(m);
  if (!can_list(p) || !p->feature_option_get || !p->feature_set_option || !p->feature_enable) return false;
  if (!launcher_model_can_open_mods(m)) return false;
  if (!launcher_model_renderer_offered(m) || !m->offer_frame_interpolation) return false;
  TarvicLauncherCModFeature f;
  TarvicLauncherCModOption o;
  for (const PsxPresetRow &row : kPsxPreset) {
    if (!psx_find_feature(p, row.package_id, row.feature_id, &f) || !find_option(p, f, row.option_id, &o)) return false;
    if (o.disabled) return false;
    if (o.kind == TARVIC_LAUNCHER_OPTION_CHOICE && !(has_choice(p, f, o, row.faithful) && has_choice(p, f, o, row.best)))
      return false;
  }
  for (const PresetSwitch &s : kPresetSwitches)
    if (!psx_find_feature(p, s.package_id, s.feature_id, &f)) return false;
  return true;
}

void psx_apply_preset(LauncherModel *m, bool best) {
  if (!psx_preset_available(m)) return;
  const TarvicLauncherCModProvider *p = provider(m);
  for (const PsxPresetRow &row : kPsxPreset) {
    if (!p->feature_set_option(p->context, row.package_id, row.feature_id, row.option_id,
                               best ? row.best : row.faithful)) {
      mod_note_error(m);
      return;
    }
  }
  for (const PresetSwitch &s : kPresetSwitches) {
    if (!p->feature_enable(p->context, s.package_id, s.feature_id, s.on ? 1 : 0)) {
      mod_note_error(m);
      return;
    }
  }
  launcher_model_set_renderer(m, 1);
  m->settings.display_aspect = 0;
  m->settings.widescreen = 0;
  m->settings.frame_interp = 0;
  m->settings.frame_generation = 0;
  mod_refresh_bios_after_change(m);
}

const char *psx_current_preset(LauncherModel *m) {
  if (!psx_preset_available(m)) return "Custom";
  const char *name = matches_preset(m, false) ? "Faithful" : matches_preset(m, true) ? "Best" : nullptr;
  return name && switches_match(m) ? name : "Custom";
}

void psx_runtime_rows(LauncherModel *m, const char *feature_id, const char *group, bool advanced) {
  const TarvicLauncherCModProvider *p = provider(m);
  TarvicLauncherCModFeature f;
  if (!psx_find_feature(p, kRuntime, feature_id, &f)) return;
  ImGui::PushID(kRuntime);
  ImGui::PushID(feature_id);
  ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  TarvicLauncherCModOption o;
  for (int i = 0; i < f.option_count; ++i) {
    if (!get_option(p, f, i, &o)) continue;
    if (!same(psx_option_group(o.id), group) || psx_option_advanced(o.id) != advanced) continue;
    draw_option(m, f, o, same(o.id, "video.fast_boot") ? "Skip BIOS" : nullptr);
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

void psx_advanced_section(LauncherModel *m, const char *feature_id, const char *group) {
  const TarvicLauncherCModProvider *p = provider(m);
  TarvicLauncherCModFeature f;
  if (!psx_find_feature(p, kRuntime, feature_id, &f)) return;
  int count = 0;
  TarvicLauncherCModOption o;
  for (int i = 0; i < f.option_count; ++i)
    if (get_option(p, f, i, &o) && same(psx_option_group(o.id), group) && psx_option_advanced(o.id)) ++count;
  if (count == 0) return;
  ImGui::Dummy(ImVec2(0, 4.f));
  if (ImGui::CollapsingHeader(tr("Advanced"))) psx_runtime_rows(m, feature_id, group, true);
}

void psx_feature_card(LauncherModel *m, const LauncherTheme &theme, const char *title, const char *package_id) {
  TarvicLauncherCModFeature f;
  if (!psx_find_feature(provider(m), package_id, nullptr, &f)) return;
  switch_card(m, theme, package_id, title, f, true);
}

void psx_switch_row(LauncherModel *m, const LauncherTheme &theme, const char *label,
                    const TarvicLauncherCModFeature &f) {
  const float fh = ImGui::GetFrameHeight();
  row_label_right(label, theme, fh);
  if (g_psx_compact_settings) {
    const float right = ImGui::GetContentRegionMax().x - fh;
    if (right > fh) ImGui::SetCursorPosX(right);
  }
  bool on = f.enabled != 0;
  if (ImGui::Checkbox("##switch", &on)) change_mod_feature(m, f, on);
  if (f.diagnostic[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", f.diagnostic);
}

void psx_card_row(LauncherModel *m, const LauncherTheme &theme, const char *id_base, PsxCardFn first,
                  PsxCardFn second) {
  if (!first) return;
  if (!second) {
    first(m, theme);
    return;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = th_metric(theme, kThGapMedium);
  if (avail < 760.f) {
    first(m, theme);
    ImGui::Dummy(ImVec2(0, gap));
    second(m, theme);
    return;
  }
  const float w = (avail - gap) / 2.f;
  char id[96];
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  std::snprintf(id, sizeof id, "%s_l", id_base);
  if (ImGui::BeginChild(id, ImVec2(w, 0), ImGuiChildFlags_AutoResizeY)) first(m, theme);
  ImGui::EndChild();
  ImGui::SameLine(0, gap);
  std::snprintf(id, sizeof id, "%s_r", id_base);
  if (ImGui::BeginChild(id, ImVec2(w, 0), ImGuiChildFlags_AutoResizeY)) second(m, theme);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void psx_display_card(LauncherModel *m, const LauncherTheme &theme) {
  card("Display", [&] {
    eyebrow_tracked(tr("DISPLAY"));
    display_mode_row(m, theme);
    draw_aspect_row(m, theme);
    if (m->offer_window_width) {
      ImGui::BeginDisabled(m->settings.fullscreen != 0);
      settings_cycle_row(m, theme, "Window size", nullptr, launcher_model_cycle_window_size,
                         launcher_model_window_size_label);
      ImGui::EndDisabled();
      if (m->settings.fullscreen != 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Only used in Windowed mode."));
    }
    resolution_row(m, theme);
    if (m->offer_vsync && !draw_vsync_overridden_row(m, theme)) vsync_row(m, theme);
    if (ImGui::CollapsingHeader(tr("Advanced"))) {
      if (launcher_model_renderer_offered(m)) draw_renderer_rows(m, theme);
      if (m->offer_frame_interpolation && m->settings.renderer_index != 0) draw_frame_interp_row(m, theme);
      if (m->offer_skip_fmv) {
        bool on = m->settings.skip_fmv != 0;
        if (settings_checkbox_row("Skip FMVs", theme, "##skipfmv", &on)) launcher_model_toggle_skip_fmv(m);
      }
    }
  });
}

void psx_image_quality_card(LauncherModel *m, const LauncherTheme &theme) {
  const TarvicLauncherCModProvider *p = provider(m);
  TarvicLauncherCModFeature f;
  bool found = psx_find_feature(p, kImagePkg, nullptr, &f);
  // The presets and the options here need the feature on; its options carry
  // the player's choice. Only tried while features may change at all, so a
  // closed gate does not fill the message line every frame.
  if (found && !f.enabled && launcher_model_can_open_mods(m)) {
    change_mod_feature(m, f, true);
    found = psx_find_feature(p, kImagePkg, nullptr, &f);
  }
  TarvicLauncherCModFeature display;
  if (!found && !psx_find_feature(p, kRuntime, "display", &display)) return;
  card("Image Quality", [&] {
    eyebrow_tracked(tr("IMAGE QUALITY"));
    if (found) {
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.id);
      ImGui::BeginDisabled(!f.enabled || !launcher_model_can_open_mods(m));
      TarvicLauncherCModOption o;
      for (int i = 0; i < f.option_count; ++i)
        if (get_option(p, f, i, &o)) draw_option(m, f, o);
      ImGui::EndDisabled();
      ImGui::PopID();
      ImGui::PopID();
    }
    psx_runtime_rows(m, "display", "Image", false);
    psx_advanced_section(m, "display", "Image");
  });
}

void psx_pgxp_card(LauncherModel *m, const LauncherTheme &theme) { runtime_card(m, theme, "PGXP", "PGXP", "Display"); }

void psx_pgxp_cpu_card(LauncherModel *m, const LauncherTheme &theme) {
  psx_feature_card(m, theme, "PGXP CPU / CULLING", kPgxpPkg);
}

void psx_presentation_card(LauncherModel *m, const LauncherTheme &theme) {
  runtime_card(m, theme, "Presentation", "PRESENTATION", "Effects");
}

void psx_crt_card(LauncherModel *m, const LauncherTheme &theme) {
  TarvicLauncherCModFeature f;
  if (!psx_find_feature(provider(m), kCrtPkg, nullptr, &f)) return;
  switch_card(m, theme, "CRT Filter", "CRT FILTER", f, false);
}

void draw_psx_settings_page(LauncherModel *m, const LauncherTheme &theme, int tab) {
  if (!m) return;
  if (tab == 0)
    general_tab(m, theme);
  else if (tab == 1)
    display_tab(m, theme);
  else
    panel_hotkeys_draw(m, &theme);
}
