// The hotkeys and solar-sensor panels. The hotkeys panel shows every runtime
// hotkey the title offers as chips the player rebinds by pressing keys (the
// window loop's capture routing stores the chord); the solar panel chooses
// between live sunlight and a fixed sensor level.
#include "launcher/launcher_hotkeys_panel.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_cards.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

constexpr float kChipHeight = 26.0f;
constexpr float kGlyphButton = 26.0f;
constexpr float kChipGap = 4.0f;
constexpr const char *kPressing = "[ press... ]";

// The PS1 layout's column count while its region is open, 0 otherwise.
int s_hotkey_cols = 0;

// The solar panel's edit modes; they outlive frames and panel switches.
bool s_zip_editing = false;
char s_zip_buffer[16] = {};
bool s_country_editing = false;
char s_country_buffer[8] = {};

bool shown(uint32_t mask, int h) { return (mask >> h) & 1u; }

ImVec4 colour(const LauncherTheme *t, LauncherThemeColor role, ImGuiCol fallback) {
  return t ? th_color(*t, role) : ImGui::GetStyleColorVec4(fallback);
}

void tooltip_when_hovered(const char *text, bool disabled) {
  if (ImGui::IsItemHovered(disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", text);
}

// A button with an empty label whose text is drawn centred and clipped to it;
// `text_colour` null keeps the style's text colour.
bool centred_button(const char *text, ImVec2 size, const ImVec4 *text_colour) {
  const bool clicked = ImGui::Button("##centered", size);
  const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
  if (text_colour) ImGui::PushStyleColor(ImGuiCol_Text, *text_colour);
  const ImRect clip(lo, hi);
  ImGui::RenderTextClipped(lo, hi, text, nullptr, nullptr, ImVec2(0.5f, 0.5f), &clip);
  if (text_colour) ImGui::PopStyleColor();
  return clicked;
}

// The highest-numbered other shown hotkey with a slot whose chord equals
// `chord`, or -1. Chords that do not parse never match.
int ps1_duplicate_of(const LauncherModel *m, uint32_t mask, int self, const char *chord) {
  for (int h = LAUNCHER_HOTKEY_COUNT - 1; h >= 0; --h) {
    if (h == self || !shown(mask, h)) continue;
    char slots[4][64];
    const int n = launcher_binds_hotkey_slots(m, h, slots);
    for (int k = 0; k < n; ++k)
      if (launcher_binds_hotkeys_equal(chord, slots[k])) return h;
  }
  return -1;
}

// Whether every chord of a binding text parses (and it has one).
bool binding_parses(const LauncherModel *m, int h) {
  char slots[4][64];
  const int n = launcher_binds_hotkey_slots(m, h, slots);
  for (int k = 0; k < n; ++k)
    if (!hotkey_token(slots[k], nullptr, nullptr)) return false;
  return n > 0;
}

// The lowest-numbered other shown hotkey whose binding text is identical, or
// -1; "(unbound)" and texts that do not parse never match.
int text_duplicate_of(const LauncherModel *m, uint32_t mask, int self) {
  const char *text = m->hotkey_texts[self];
  if (!text[0] || std::strcmp(text, kUnbound) == 0 || !binding_parses(m, self)) return -1;
  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
    if (h != self && shown(mask, h) && std::strcmp(m->hotkey_texts[h], text) == 0) return h;
  return -1;
}

void ps1_hotkey_cell(LauncherModel *m, const LauncherTheme *t, uint32_t mask, int i) {
  ImGui::PushID(i);
  ImGui::TextUnformatted(tr(launcher_hotkey_name(i)));
  char slots[4][64];
  const int n = launcher_binds_hotkey_slots(m, i, slots);
  const ImVec2 chip(hotkey_chip_width(n), kChipHeight);
  const ImVec4 warning = colour(t, kThWarning, ImGuiCol_Text);
  for (int j = 0; j < std::max(n, 1); ++j) {
    if (j > 0) ImGui::SameLine(0, kChipGap);
    ImGui::PushID(j);
    ImGui::PushID("chip");
    const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i && m->hotkey_capture_slot == j;
    const int other = n > 0 && !capturing ? ps1_duplicate_of(m, mask, i, slots[j]) : -1;
    const char *text = capturing ? tr(kPressing) : n == 0 ? tr(kUnbound) : slots[j];
    if (centred_button(text, chip, other >= 0 ? &warning : nullptr)) {
      launcher_model_begin_hk_capture(m, i);
      m->hotkey_capture_slot = j;
    }
    if (other >= 0 && ImGui::IsItemHovered())
      ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(other)));
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::SameLine(0, kChipGap);
  ImGui::PushID("hk_add");
  const bool full = n > 3;
  ImGui::BeginDisabled(full);
  if (ImGui::Button("+", ImVec2(kGlyphButton, kGlyphButton))) {
    launcher_model_begin_hk_capture(m, i);
    m->hotkey_capture_slot = n;
  }
  ImGui::EndDisabled();
  if (full) tooltip_when_hovered(tr("Up to four keys for this action."), true);
  ImGui::PopID();
  ImGui::SameLine(0, kChipGap);
  ImGui::PushID("hk_del");
  const bool last = n < 2;
  ImGui::BeginDisabled(last);
  if (ImGui::Button("-", ImVec2(kGlyphButton, kGlyphButton))) {
    launcher_binds_set_hotkey_slot(m, i, n - 1, 0, 0);
    launcher_model_cancel_hk_capture(m);
  }
  ImGui::EndDisabled();
  if (last) tooltip_when_hovered(tr("The default binding can only be changed, not removed."), true);
  ImGui::PopID();
  ImGui::Spacing();
  ImGui::PopID();
}

void ps1_hotkeys(LauncherModel *m, const LauncherTheme *t, uint32_t mask, float avail) {
  if (s_hotkey_cols < 1) s_hotkey_cols = hotkey_panel_columns(avail);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(0, ImGui::GetStyle().CellPadding.y));
  // The columns share the region evenly, about 300 pixels each: a four-chip
  // cell fills one. (The region grows to its content, where a table would
  // otherwise fit each column to its widest cell and butt the cells of one
  // column against the next.)
  const bool open = ImGui::BeginTable("psx_hotkeys", s_hotkey_cols, ImGuiTableFlags_SizingStretchSame);
  ImGui::PopStyleVar();
  if (!open) return;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
    if (!shown(mask, i)) continue;
    ImGui::TableNextColumn();
    ps1_hotkey_cell(m, t, mask, i);
  }
  ImGui::EndTable();
}

void other_hotkeys(LauncherModel *m, const LauncherTheme *t, uint32_t mask, float avail) {
  float label_w = 0;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i)
    if (shown(mask, i)) label_w = std::max(label_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
  label_w += 16.0f;
  const int cols = std::clamp(static_cast<int>(std::floor(avail / 280.0f)), 1, 3);
  if (!ImGui::BeginTable("hk", cols)) return;
  const ImVec4 warning = colour(t, kThWarning, ImGuiCol_Text);
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; ++i) {
    if (!shown(mask, i)) continue;
    ImGui::TableNextColumn();
    ImGui::PushID(i);
    const float x0 = ImGui::GetCursorPosX();
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kThMuted, ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(tr(launcher_hotkey_name(i)));
    ImGui::PopStyleColor();
    ImGui::SameLine(x0 + label_w);
    ImGui::PushID("bind");
    const bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
    const int other = capturing ? -1 : text_duplicate_of(m, mask, i);
    const char *text = capturing ? tr(kPressing) : m->hotkey_texts[i][0] ? m->hotkey_texts[i] : tr(kUnbound);
    if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, colour(t, kThAccent, ImGuiCol_ButtonActive));
    if (centred_button(text, ImVec2(130, kChipHeight), other >= 0 ? &warning : nullptr))
      launcher_model_begin_hk_capture(m, i);
    if (capturing) ImGui::PopStyleColor();
    if (other >= 0 && ImGui::IsItemHovered())
      ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(other)));
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// A muted row label followed by the medium gap.
void row_label(const LauncherTheme *t, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kThMuted, ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(tr(text));
  ImGui::PopStyleColor();
  ImGui::SameLine(0, t ? th_metric(*t, kThGapMedium) : ImGui::GetStyle().ItemSpacing.x);
}

// One editable text row of the live source: the stored value (or the
// placeholder) with "Edit", or the field with "Save" and "Cancel".
struct SolarTextRow {
  const char *label, *field_id, *save_id, *cancel_id, *edit_id, *placeholder;
  float min_field_width;
  bool *editing;
  char *buffer;
  size_t buffer_size;
  const char *stored;
  void (*store)(LauncherModel *, const char *);
};

void solar_text_row(LauncherModel *m, const LauncherTheme *t, const SolarTextRow &r, float right, float small) {
  ImGui::Dummy(ImVec2(0, 4));
  row_label(t, r.label);
  if (!*r.editing) {
    if (r.stored[0]) {
      ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kThText, ImGuiCol_Text));
      ImGui::TextUnformatted(r.stored);
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, colour(t, kThMuted, ImGuiCol_TextDisabled));
      ImGui::TextUnformatted(tr(r.placeholder));
    }
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 78.0f));
    if (ImGui::Button(tr(r.edit_id), ImVec2(78, 28))) {
      std::snprintf(r.buffer, r.buffer_size, "%.*s", static_cast<int>(r.buffer_size - 1), r.stored);
      *r.editing = true;
    }
    return;
  }
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetNextItemWidth(std::max(r.min_field_width, avail - 156.0f - 2.0f * small));
  bool save = ImGui::InputText(r.field_id, r.buffer, r.buffer_size, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine(0, small);
  if (ImGui::Button(tr(r.save_id), ImVec2(78, 28))) save = true;
  ImGui::SameLine(0, small);
  if (ImGui::Button(tr(r.cancel_id), ImVec2(78, 28))) {
    *r.editing = false;
    return;
  }
  if (save) {
    r.store(m, r.buffer);
    *r.editing = false;
  }
}

}  // namespace

uint32_t hotkey_panel_mask(const LauncherModel *m) {
  if (!m) return 0;
  uint32_t mask = m->system_profile ? static_cast<uint32_t>(m->system_profile->hotkey_mask) : 0x7FFu;
  if (m->offer_solar) mask |= 0x3800u;
  if (m->offer_open_launcher) mask |= 0x10000u;
  return mask;
}

int hotkey_panel_columns(float width) { return std::clamp(static_cast<int>(std::floor(width / 300.0f)), 1, 3); }

float hotkey_chip_width(int n) {
  if (n < 2) return 150.0f;
  return std::min(104.0f, (240.0f - 4.0f * static_cast<float>(n - 1)) / static_cast<float>(n));
}

int avail_solar(const LauncherModel *m) { return m && m->offer_solar ? 1 : 0; }

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme *t) {
  if (!m) return;
  const uint32_t mask = hotkey_panel_mask(m);
  const bool psx = is_psx(m);
  const float avail = ImGui::GetContentRegionAvail().x;
  float width = 0.0f;
  if (psx) {
    s_hotkey_cols = hotkey_panel_columns(avail);
    width = static_cast<float>(s_hotkey_cols) * 300.0f + 26.0f;
  }
  // The PS1 region's 26 pixels beyond its 300-pixel columns are its padding.
  if (psx) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  const bool open = ImGui::BeginChild("hotkeys", ImVec2(width, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY);
  if (psx) ImGui::PopStyleVar();
  if (open) {
    eyebrow_tracked(tr("HOTKEYS"));
    if (ImGui::Button(tr("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(m, mask);
    ImGui::Spacing();
    const float inner = ImGui::GetContentRegionAvail().x;
    if (psx) ps1_hotkeys(m, t, mask, inner);
    else other_hotkeys(m, t, mask, inner);
  }
  ImGui::EndChild();
  s_hotkey_cols = 0;
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme *t) {
  if (!m) return;
  if (ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
    eyebrow_tracked(tr("SOLAR SENSOR"));
    const float small = t ? th_metric(*t, kThGapSmall) : ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    const bool fixed = m->settings.solar_source != 0;
    row_label(t, "Light source");
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 192.0f - small));
    if (ImGui::Button(tr(fixed ? "Live" : "Live \xE2\x9C\x93"), ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
    tooltip_when_hovered(tr("Read the current sunlight where you are."), false);
    ImGui::SameLine(0, small);
    if (ImGui::Button(tr(fixed ? "Fixed \xE2\x9C\x93" : "Fixed"), ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 1);
    tooltip_when_hovered(tr("Hold a chosen level. Makes no network request."), false);
    if (m->settings.solar_source != 0) {
      ImGui::Dummy(ImVec2(0, 4));
      row_label(t, "Level");
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 200.0f));
      ImGui::SetNextItemWidth(200);
      int level = m->settings.solar_manual_step;
      if (ImGui::SliderInt("##solarlevel", &level, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, level);
    } else {
      solar_text_row(m, t,
                     {"Postal code", "##solarzip", "Save", "Cancel", "Edit", "(not set \xE2\x80\x94 sensor stays dark)",
                      80.0f, &s_zip_editing, s_zip_buffer, sizeof s_zip_buffer, m->settings.solar_zip,
                      launcher_model_set_solar_zip},
                     right, small);
      solar_text_row(m, t,
                     {"Country", "##solarcc", "Save##cc", "Cancel##cc", "Edit##cc", "us", 60.0f, &s_country_editing,
                      s_country_buffer, sizeof s_country_buffer, m->settings.solar_country,
                      launcher_model_set_solar_country},
                     right, small);
      ImGui::Dummy(ImVec2(0, 4));
      row_label(t, "Full sun");
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - 200.0f));
      ImGui::SetNextItemWidth(200);
      int full = m->settings.solar_full_sun > 0 ? m->settings.solar_full_sun : 900;
      if (ImGui::SliderInt("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, full);
      tooltip_when_hovered(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."), false);
    }
  }
  ImGui::EndChild();
}
