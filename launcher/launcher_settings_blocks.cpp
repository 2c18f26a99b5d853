// The console-neutral AUDIO, INPUT and SYSTEM settings blocks. Every value is
// read from the model each frame and changed only through its operations;
// rows follow the settings row layout of display_settings (normal or
// compact).
#include "launcher/launcher_settings_blocks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/display_settings.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

constexpr float kGlyphW = 32.f, kGlyphH = 30.f, kGlyphGap = 6.f;
constexpr float kBrowseW = 78.f, kBrowseH = 30.f;
constexpr float kBiosRowH = 34.f, kSelectBiosW = 120.f, kBrowseBiosW = 96.f;

const char kTipSampleRate[] = "Choose the host audio output sample rate. Game and music speed stay unchanged.";
const char kTipVolume[] = "Adjust the game's output volume.";
const char kTipSpuHq[] =
    "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original mix; "
    "other unsupported mixes fall back after verification. No extra delay is added.";
const char kTipMultitap[] =
    "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
    "lobbies with 3 or more players always use multitap.";
const char kTipMultitapAnalog[] =
    "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). "
    "Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.";
const char kPgoNote[] =
    "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for rollback netplay "
    "\xE2\x80\x94 each peer may optimize independently.";
const char kTipPgo[] =
    "Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses existing generated C (no setup "
    "wizard).";

void tooltip(const char *tip, ImGuiHoveredFlags flags = 0) {
  if (tip && *tip && ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", tr(tip));
}

void wrapped_tooltip(const char *tip, float wrap) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(tr(tip));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void colored_text(const LauncherTheme &theme, LauncherThemeColor role, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, role));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

// A checkbox with its own label that reports a change through `toggle`
// only when the new state differs from the model's.
void model_checkbox(LauncherModel *m, const char *label, int (*state)(const LauncherModel *),
                    void (*toggle)(LauncherModel *)) {
  bool on = state(m) != 0;
  if (ImGui::Checkbox(tr(label), &on) && on != (state(m) != 0)) toggle(m);
}

// A 32 x 30 button with an empty label and `glyph` drawn on it centred.
bool glyph_button(const char *scope, const char *glyph, const LauncherTheme &theme) {
  ImGui::PushID(scope);
  const bool clicked = ImGui::Button("##glyph", ImVec2(kGlyphW, kGlyphH));
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  const ImVec2 size = ImGui::CalcTextSize(glyph);
  const ImVec2 at(std::floor(lo.x + (hi.x - lo.x - size.x) * 0.5f), std::floor(lo.y + (hi.y - lo.y - size.y) * 0.5f));
  ImGui::GetWindowDrawList()->AddText(at, th_u32(theme, kThText), glyph);
  ImGui::PopID();
  return clicked;
}

void volume_row(LauncherModel *m, const LauncherTheme &theme, float compact_w) {
  float w = compact_w;
  if (!g_psx_compact_settings) {
    const float value_w = ImGui::CalcTextSize("100%").x + 2.f * ImGui::GetStyle().FramePadding.x;
    w = 2.f * kGlyphW + 2.f * kGlyphGap + std::max(value_w, 58.f);
  }
  row_label_right("Volume", theme, w);
  ImGui::PushID("vol");
  const bool minus = glyph_button("minus", "-", theme);
  ImGui::SameLine(0, kGlyphGap);
  char value[16];
  std::snprintf(value, sizeof value, "%d%s", m->settings.volume, "%");
  const float field = volume_field_width(w);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(field, kGlyphH));
  ImGui::RenderTextClipped(at, ImVec2(at.x + field, at.y + kGlyphH), value, nullptr, nullptr, ImVec2(0.5f, 0.5f));
  ImGui::SameLine(0, kGlyphGap);
  const bool plus = glyph_button("plus", "+", theme);
  tooltip(kTipVolume);
  ImGui::PopID();
  if (minus) launcher_model_volume_delta(m, -5);
  if (plus) launcher_model_volume_delta(m, 5);
}

void device_row(LauncherModel *m, const LauncherTheme &theme) {
  bool any = false;
  for (int i = 0; m->audio_device_names && i < m->audio_device_count; ++i)
    any = any || (m->audio_device_names[i] && *m->audio_device_names[i]);
  if (!any) return;
  ImGui::AlignTextToFramePadding();
  colored_text(theme, kThMuted, tr("Output device"));
  ImGui::SameLine(0, th_metric(theme, kThGapMedium));
  ImGui::SetNextItemWidth(std::max(1.f, ImGui::GetContentRegionAvail().x));
  const char *chosen = m->settings.audio_device;
  const char *preview = launcher_model_audio_device_label(m);
  if (ImGui::BeginCombo("##audiodev", chosen[0] ? preview : tr(preview))) {
    if (ImGui::Selectable(tr("(system default)"), chosen[0] == '\0')) launcher_model_set_audio_device(m, nullptr);
    for (int i = 0; i < m->audio_device_count; ++i) {
      const char *name = m->audio_device_names[i];
      if (!name || !*name) continue;
      ImGui::PushID(i);
      if (ImGui::Selectable(name, std::strcmp(name, chosen) == 0)) launcher_model_set_audio_device(m, name);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

void msu1_row(LauncherModel *m, const LauncherTheme &theme) {
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  if (m->msu1_help && *m->msu1_help) {
    ImGui::SameLine(0, 6.f);
    colored_text(theme, kThAccent, "(?)");
    wrapped_tooltip(m->msu1_help, 360.f);
  }
  ImGui::SameLine(0, 14.f);
  const float small = th_metric(theme, kThGapSmall);
  const float avail = ImGui::GetContentRegionAvail().x;
  const char *dir = m->settings.msu1_dir;
  const std::string shown =
      settings_shorten_left(dir[0] ? dir : tr("(not set)"), std::max(50.f, avail - kBrowseW - small));
  ImGui::AlignTextToFramePadding();
  colored_text(theme, kThMuted, shown.c_str());
  ImGui::SameLine(0, 0);
  ImGui::SameLine(0, std::max(small, ImGui::GetContentRegionAvail().x - kBrowseW));
  if (ImGui::Button(tr("Browse"), ImVec2(kBrowseW, kBrowseH)))
    ui_pick_folder(m, tr("Select MSU-1 music folder"), [m](const char *path) {
      if (path) launcher_model_set_msu1_dir(m, path);
    });
}

// The shown BIOS text shortened from the left to `room`, in the text colour
// when a file is chosen and the muted colour otherwise; the whole text as
// the tooltip when `hover_whole`.
void bios_text(const LauncherTheme &theme, const char *text, bool chosen, float room, bool hover_whole) {
  const std::string shown = settings_shorten_left(text, std::max(50.f, room));
  ImGui::AlignTextToFramePadding();
  colored_text(theme, chosen ? kThText : kThMuted, shown.c_str());
  if (hover_whole && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Puts the cursor on the same line so that a `w`-wide item ends at the
// row's right edge.
void at_right_edge(const LauncherTheme &theme, float w) {
  ImGui::SameLine(0, 0);
  ImGui::SameLine(0, std::max(th_metric(theme, kThGapSmall), ImGui::GetContentRegionAvail().x - w));
}

void bios_label(const LauncherTheme &theme) {
  ImGui::AlignTextToFramePadding();
  colored_text(theme, kThMuted, tr("BIOS"));
  ImGui::SameLine(0, th_metric(theme, kThGapMedium));
}

// Form A: the title names the BIOS file it expects.
void bios_named(LauncherModel *m, const LauncherTheme &theme, const char *name) {
  const char *path = m->settings.bios_path;
  const bool chosen = path[0] != '\0';
  const float small = th_metric(theme, kThGapSmall);
  bios_label(theme);
  const char *text = chosen ? path : m->bios_ok ? tr("Found automatically") : tr("Not selected");
  bios_text(theme, text, chosen, ImGui::GetContentRegionAvail().x - kSelectBiosW - small, false);
  at_right_edge(theme, kSelectBiosW);
  if (ImGui::Button(tr("Select BIOS..."), ImVec2(kSelectBiosW, kBiosRowH))) {
    char title[160];
    std::snprintf(title, sizeof title, tr("Select %s"), name);
    request_bios_picker(m, title, false);
  }
  char status[300];
  if (m->bios_message[0])
    std::snprintf(status, sizeof status, "%s", m->bios_message);
  else
    std::snprintf(status, sizeof status, "%s %s", name, m->bios_ok ? tr("OK") : tr("required"));
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, bios_status_color(m)));
  ImGui::PushTextWrapPos(0.f);
  ImGui::TextUnformatted(status);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (!chosen) return;
  if (ImGui::Button(tr("Clear"), ImVec2(0, kBiosRowH))) launcher_model_request_bios_path(m, "");
  if (ImGui::IsItemHovered()) {
    char tip[300];
    std::snprintf(tip, sizeof tip, tr("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                  name);
    ImGui::SetTooltip("%s", tip);
  }
}

// Form B: the title does not name its BIOS.
void bios_unnamed(LauncherModel *m, const LauncherTheme &theme) {
  const char *path = m->settings.bios_path;
  const bool chosen = path[0] != '\0';
  const bool gba = console_is(m, "gba"), psx = console_is(m, "psx");
  const bool bundled = launcher_model_bundled_bios_offered(m) != 0;
  const float small = th_metric(theme, kThGapSmall);
  const float x0 = ImGui::GetCursorPosX();
  bios_label(theme);
  const float indent = ImGui::GetCursorPosX() - x0;
  const char *text = chosen ? path
                     : gba  ? tr("Retail GBA BIOS required")
                     : bundled ? "OpenBIOS"
                               : tr("(none selected)");
  bios_text(theme, text, chosen, ImGui::GetContentRegionAvail().x - kBrowseBiosW - small, true);
  at_right_edge(theme, kBrowseBiosW);
  if (ImGui::Button(tr("Browse"), ImVec2(kBrowseBiosW, kBiosRowH)))
    request_bios_picker(m, gba ? tr("Select Game Boy Advance BIOS (gba_bios.bin)") : tr("Select BIOS file"), false);
  if (!psx && chosen) {
    ImGui::SetCursorPosX(x0 + indent);
    if (ImGui::Button(tr("Clear"), ImVec2(0, kBiosRowH))) launcher_model_request_bios_path(m, "");
    tooltip(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                : "Stop using this BIOS and go back to the one included with this build.");
  } else if (psx && bundled) {
    ImGui::SetCursorPosX(x0 + indent);
    ImGui::BeginDisabled(!chosen);
    if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, kBiosRowH))) launcher_model_request_bios_path(m, "");
    ImGui::EndDisabled();
    tooltip(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.",
            ImGuiHoveredFlags_AllowWhenDisabled);
  }
  if (!psx || !m->pgo_optimize) return;
  ImGui::Dummy(ImVec2(0, 14.f));
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(theme, kThMuted));
  ImGui::TextWrapped("%s", tr(kPgoNote));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 8.f));
  const char *blocked = pgo_disabled_reason(m);
  ImGui::BeginDisabled(blocked != nullptr);
  if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, kBiosRowH))) launcher_model_request_pgo_optimize(m);
  ImGui::EndDisabled();
  tooltip(blocked ? blocked : kTipPgo, ImGuiHoveredFlags_AllowWhenDisabled);
}

}  // namespace

bool audio_sample_rate_shown(const LauncherModel *m) {
  return m && !(console_is(m, "psx") || console_is(m, "nes") || console_is(m, "nds"));
}

float volume_field_width(float width) { return width > 0.f ? std::max(width - 64.f - 12.f, 58.f) : 58.f; }

LauncherThemeColor bios_status_color(const LauncherModel *m) {
  return m && m->bios_ok && !m->bios_rejected ? kThSuccess : kThWarning;
}

const char *pgo_disabled_reason(const LauncherModel *m) {
  if (!m) return "Select a disc image first.";
  if (m->job_running) return "A build job is already running.";
  // The launch gate's test of an identified disc image.
  if (!m->rom_present || std::strcmp(m->size_text, "--") == 0) return "Select a disc image first.";
  return nullptr;
}

void draw_audio_controls(LauncherModel *m, const LauncherTheme &theme) {
  if (!m) return;
  eyebrow_tracked(tr("AUDIO"));
  // The compact control width is taken before any row narrows the region.
  const float compact_w = g_psx_compact_settings ? settings_fit_w("Volume", theme, 0.f, false) : 0.f;
  if (audio_sample_rate_shown(m))
    settings_cycle_row(m, theme, "Sample rate", "sample_rate", launcher_model_cycle_freq, launcher_model_freq_label,
                       kTipSampleRate);
  volume_row(m, theme, compact_w);
  device_row(m, theme);
  if (m->offer_spu_hq) {
    bool on = m->settings.spu_hq != 0;
    if (settings_checkbox_row("High-quality SPU", theme, "##spuhq", &on, kTipSpuHq)) launcher_model_toggle_spu_hq(m);
  }
  if (m->offer_msu1) msu1_row(m, theme);
  if (m->language_labels && m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6.f));
    eyebrow_tracked(tr("LOCALIZATION"));
    settings_cycle_row(m, theme, "Language", "language", launcher_model_cycle_language, launcher_model_language_label);
  }
}

void draw_input_controls(LauncherModel *m, const LauncherTheme &theme) {
  if (!m) return;
  eyebrow_tracked(tr("INPUT"));
  bool row = false;
  if (launcher_model_multitap_available(m)) {
    model_checkbox(m, "Multitap", launcher_model_multitap_enabled, launcher_model_toggle_multitap);
    wrapped_tooltip(kTipMultitap, 320.f);
    row = true;
  }
  if (launcher_model_multitap_analog_available(m)) {
    if (row) ImGui::Dummy(ImVec2(0, th_metric(theme, kThGapSmall)));
    model_checkbox(m, "Multitap analog (hack)", launcher_model_multitap_analog_enabled,
                   launcher_model_toggle_multitap_analog);
    wrapped_tooltip(kTipMultitapAnalog, 320.f);
    row = true;
  }
  if (launcher_model_virtual_stylus_available(m)) {
    if (row) ImGui::Dummy(ImVec2(0, th_metric(theme, kThGapSmall)));
    model_checkbox(m, "Virtual Stylus", launcher_model_virtual_stylus_enabled, launcher_model_toggle_virtual_stylus);
  }
}

void draw_system_controls(LauncherModel *m, const LauncherTheme &theme) {
  if (!m) return;
  eyebrow_tracked(tr("SYSTEM"));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.f, 8.f));
  if (m->bios_label && *m->bios_label)
    bios_named(m, theme, m->bios_label);
  else
    bios_unnamed(m, theme);
  ImGui::PopStyleVar();
}
