// The bindings card of the controller configuration page and the labels of
// stored pad codes. A click on a slot starts a capture in the model; the
// window loop feeds the next input into it (launcher_capture.cpp). Launcher
// thread only.
#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_pickers.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

const char *settings_pad_button_label(int button) {
  const char *name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
  if (!name || !*name) return "button";
  static const struct {
    const char *sdl, *ours;
  } kRenamed[] = {{"back", "select"},        {"leftstick", "l3"},    {"rightstick", "r3"},
                  {"leftshoulder", "l1"},    {"rightshoulder", "r1"}};
  for (const auto &r : kRenamed)
    if (std::strcmp(name, r.sdl) == 0) return r.ours;
  return name;
}

void settings_pad_label(int code, char *out, size_t size) {
  if (!out || size == 0) return;
  std::string text;
  if (code >= 1 && code <= 99) {
    text = settings_pad_button_label(code - 1);
  } else if (code >= 100 && code <= 999) {
    const char *axis = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>((code - 100) / 2));
    text = (axis && *axis) ? axis : "axis";
    text += (code & 1) ? '+' : '-';
  } else if (code >= 1000) {
    const uint32_t bits = static_cast<uint32_t>(code - 1000);
    for (int b = 0; b < 32; ++b) {
      if (!(bits & (1u << b))) continue;
      if (!text.empty()) text += " + ";
      text += settings_pad_button_label(b);
    }
  }
  if (text.empty()) text = "(unbound)";
  if (text.size() > 95) text.resize(95);
  std::snprintf(out, size, "%s", text.c_str());
}

namespace {

constexpr int kControls = 24;

// The timed notes of the card, on the GUI clock (ImGui::GetTime).
struct CardNotes {
  double pad_saved_until = -1.0;
  double key_saved_until = -1.0;
  double loaded_until = -1.0;
  bool loaded_ok = false;
};
CardNotes s_notes;

// Automatic mapping of the other consoles: the next position and its player.
int s_automap_i = -1;
int s_automap_player = -1;

bool slot_bound(const char *name) { return name && *name && std::strcmp(name, kUnbound) != 0; }

// The control's name from the console's button list; "?" outside it.
const char *control_name(const LauncherModel *m, int control) {
  const LauncherSystemProfile *sp = m->system_profile;
  if (!sp || !sp->button_rows || control < 0 || control >= sp->button_count || control >= kControls) return "?";
  const char *name = sp->button_rows[control].name;
  return name ? name : "?";
}

// A pad is the player's binding source: a gamepad source with a known GUID.
bool gamepad_with_guid(const LauncherModel *m, int p) {
  return m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0] != '\0';
}

// The player's pad is held away from rest (only a known device can be).
bool pad_busy(const LauncherModel *m, int p) {
  const int device = m->settings.pad_instance[p];
  return device > 0 && !launcher_input_gamepad_at_rest(static_cast<uint32_t>(device - 1));
}

bool capturing_pad_of(const LauncherModel *m, int control) {
  return m->capture_active && m->capture_pad && !m->assist_capture && m->capture_slot == control;
}

bool capturing_key_of(const LauncherModel *m, int control, int slot) {
  return m->capture_active && !m->capture_pad && !m->assist_capture && m->capture_slot == control &&
         m->capture_secondary == slot;
}

// A button drawn on the accent fill (a running capture).
bool accent_button(const LauncherTheme &t, const char *label, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_Button, th_color(t, kThAccent));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_color(t, kThAccent));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_color(t, kThAccentPressed));
  ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThTextOnAccent));
  const bool pressed = ImGui::Button(label, size);
  ImGui::PopStyleColor(4);
  return pressed;
}

// A button whose text has its own colour.
bool tinted_button(const char *label, ImVec2 size, const ImVec4 *text) {
  if (text) ImGui::PushStyleColor(ImGuiCol_Text, *text);
  const bool pressed = ImGui::Button(label, size);
  if (text) ImGui::PopStyleColor();
  return pressed;
}

std::string with_id(const char *text, const char *id) { return std::string(text) + "###" + id; }

float widest_name(const LauncherModel *m, int count) {
  float w = 0.f;
  for (int i = 0; i < count; ++i) w = std::max(w, ImGui::CalcTextSize(control_name(m, i)).x);
  return w;
}

// --- PS1 layout ---

void pad_cell(LauncherModel *m, const LauncherTheme &t, int p, int control) {
  std::string label;
  bool pressed;
  if (capturing_pad_of(m, control)) {
    label = with_id(tr(m->capture_armed ? "[ release button... ]" : "[ press a button... ]"), "pad");
    pressed = accent_button(t, label.c_str(), ImVec2(140, 0));
  } else {
    const char *name = m->pad_labels[p][control];
    label = with_id(slot_bound(name) ? name : tr(kUnbound), "pad");
    pressed = ImGui::Button(label.c_str(), ImVec2(140, 0));
  }
  if (!pressed) return;
  m->map_all_active = 0;
  m->capture_armed = 0;
  launcher_model_begin_pad_capture(m, control);
  if (m->capture_active) m->capture_armed = pad_busy(m, p) ? 1 : 0;
}

void key_slot(LauncherModel *m, const LauncherTheme &t, int p, int control, int slot, const PsxKeyDuplicates &dups) {
  const char *id = slot == 0 ? "key0" : "key1";
  const char *name = slot == 0 ? m->key_labels[p][control] : m->key_labels_alt[p][control];
  const bool bound = slot_bound(name);
  const bool capturing = capturing_key_of(m, control, slot);
  bool pressed;
  std::string shown;
  if (capturing) {
    pressed = accent_button(t, with_id(tr("[ press... ]"), id).c_str(), ImVec2(112, 0));
  } else {
    shown = bound ? name : slot == 0 ? tr(kUnbound) : "-";
    const ImVec4 warning = th_color(t, kThWarning), muted = th_color(t, kThMuted);
    const ImVec4 *tint = !bound && slot == 1 ? &muted : dups.count[control][slot] > 1 ? &warning : nullptr;
    pressed = tinted_button(with_id(shown.c_str(), id).c_str(), ImVec2(112, 0), tint);
  }
  const bool hovered = ImGui::IsItemHovered();
  if (pressed) {
    m->map_all_active = 0;
    launcher_model_begin_capture_slot(m, control, slot);
    return;
  }
  if (!m->capture_active && bound && hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right)) {
    launcher_binds_set_button_slot(m, clamp_player(m->config_player) + 1, control, slot, 0);
    return;
  }
  if (hovered && !capturing) {
    char tip[512];
    psx_key_slot_tooltip(m, p, control, slot, tip, sizeof tip);
    ImGui::SetTooltip("%s", tip);
  }
}

void psx_status_lines(const LauncherModel *m, const LauncherTheme &t, bool pad_mode) {
  const ImVec4 warning = th_color(t, kThWarning), eyebrow = th_color(t, kThEyebrow);
  const char *suffix = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
  if (m->capture_active && !m->assist_capture) {
    const char *target = control_name(m, m->capture_slot);
    if (m->capture_pad && m->capture_armed)
      ImGui::TextColored(warning, tr("Release Button (Esc cancels, Backspace unbinds)%s"), suffix);
    else if (m->capture_pad)
      ImGui::TextColored(warning, tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"), target, suffix);
    else
      ImGui::TextColored(warning, tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                         tr(m->capture_secondary == 1 ? "an alternate key / mouse button" : "a key"), target, suffix);
  }
  const double now = ImGui::GetTime();
  if (now < (pad_mode ? s_notes.pad_saved_until : s_notes.key_saved_until))
    ImGui::TextColored(eyebrow, "%s", tr("Input Profile Saved!"));
  if (now < s_notes.loaded_until) {
    if (s_notes.loaded_ok) ImGui::TextColored(eyebrow, "%s", tr("Input Profile Loaded!"));
    else ImGui::TextColored(warning, "%s", tr("Not a keybinds profile; keys unchanged."));
  }
}

void psx_profile_buttons(LauncherModel *m, bool pad_mode, int p, float card_w, float right_edge) {
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const float pair = pad_mode ? 120.f : 240.f + gap;
  // Right-aligned beside Map All and Reset on a card of 620 and more, on a
  // line of their own otherwise, and also when they would not fit beside
  // them (they are never drawn past the card's edge).
  ImGui::SameLine();
  const float beside = ImGui::GetCursorPosX();
  if (card_w >= 620.f && beside + pair <= right_edge) ImGui::SetCursorPosX(right_edge - pair);
  else ImGui::NewLine();
  if (!pad_mode) {
    if (ImGui::Button(tr("Load Profile"), ImVec2(120, 0))) {
      const int player = p + 1;
      ui_pick_file(m, tr("Load keyboard profile"), {"*.ini"}, tr("Keybinds profile (*.ini)"),
                   [m, player](const char *path) {
                     if (!path) return;
                     s_notes.loaded_ok = launcher_binds_load_psx_keyboard(m, player, path) != 0;
                     s_notes.loaded_until = ImGui::GetTime() + 3.0;
                   });
    }
    ImGui::SameLine();
  }
  if (ImGui::Button(tr("Save Profile"), ImVec2(120, 0))) {
    if (pad_mode) {
      launcher_binds_save_psx_gamepad(m, p + 1);
      s_notes.pad_saved_until = ImGui::GetTime() + 2.5;
    } else {
      launcher_binds_save_psx_keyboard(m, p + 1);
      s_notes.key_saved_until = ImGui::GetTime() + 2.5;
    }
  }
}

void psx_layout(LauncherModel *m, const LauncherTheme &t, int p) {
  const bool pad_mode = gamepad_with_guid(m, p);
  const float card_w = ImGui::GetWindowWidth();
  const float right_edge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  char heading[64];
  std::snprintf(heading, sizeof heading, tr(pad_mode ? "GAMEPAD BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                p + 1);
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", heading);
  if (!pad_mode) {
    const char *hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
    const std::string inline_hint = std::string("  ") + hint;
    ImGui::SameLine(0.f, 0.f);
    if (ImGui::CalcTextSize(inline_hint.c_str()).x + 16.f <= ImGui::GetContentRegionAvail().x) {
      ImGui::TextColored(th_color(t, kThMuted), "%s", inline_hint.c_str());
    } else {
      ImGui::NewLine();
      ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, kThMuted));
      ImGui::TextWrapped("%s", hint);
      ImGui::PopStyleColor();
    }
  }
  ImGui::Spacing();

  const float label_w = std::max(90.f, widest_name(m, kControls) + 20.f);
  const float cell_w = pad_mode ? label_w + 140.f + 16.f : label_w + 224.f + 6.f + 16.f;
  const int columns = std::clamp(static_cast<int>((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 3);
  const int rows = (kControls + columns - 1) / columns;
  PsxKeyDuplicates dups{};
  if (!pad_mode) psx_key_duplicates(m, p, &dups);
  if (ImGui::BeginTable(pad_mode ? "psx_pad_binds" : "psx_key_binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
    for (int r = 0; r < rows; ++r) {
      ImGui::TableNextRow();
      for (int c = 0; c < columns; ++c) {
        ImGui::TableNextColumn();
        const int pos = r + c * rows;
        if (pos >= kControls) continue;
        const int control = kPsxGamepadBindOrder[pos];
        ImGui::PushID(control);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(th_color(t, kThMuted), "%s", control_name(m, control));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x0 + label_w);
        if (pad_mode) {
          pad_cell(m, t, p, control);
        } else {
          key_slot(m, t, p, control, 0, dups);
          ImGui::SameLine(0.f, 6.f);
          key_slot(m, t, p, control, 1, dups);
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
  }

  ImGui::Spacing();
  if (ImGui::Button(tr("Map All Bindings"))) {
    launcher_model_begin_map_all(m);
    if (m->capture_active) m->capture_armed = pad_mode && pad_busy(m, p) ? 1 : 0;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, clamp_player(m->config_player) + 1);
  psx_profile_buttons(m, pad_mode, p, card_w, right_edge);
  psx_status_lines(m, t, pad_mode);
}

// --- Other consoles ---

bool keeps_codes(const LauncherModel *m) { return m->offer_host_shortcuts != 0; }

// Consoles whose bindings the launcher also takes from a gamepad.
bool binds_pads(const LauncherModel *m) {
  return console_is(m, "snes") || console_is(m, "n64") || console_is(m, "genesis");
}

int key_slots(const LauncherModel *m) {
  if (keeps_codes(m)) return 1;
  return console_is(m, "n64") ? 2 : 1;
}

void other_cell(LauncherModel *m, const LauncherTheme &t, int p, int control, int slots, bool pad_column) {
  const bool codes = keeps_codes(m);
  if (slots == 2) {
    for (int s = 0; s < 2; ++s) {
      if (s == 1) ImGui::SameLine(0.f, 6.f);
      const char *id = s == 0 ? "key0" : "key1";
      if (capturing_key_of(m, control, s)) {
        accent_button(t, with_id(tr("[ press a key... ]"), id).c_str(), ImVec2(118, 0));
        continue;
      }
      const char *name = s == 0 ? m->key_labels[p][control] : m->key_labels_alt[p][control];
      if (ImGui::Button(with_id(slot_bound(name) ? name : tr(kUnbound), id).c_str(), ImVec2(118, 0))) {
        launcher_model_begin_capture_slot(m, control, s);
      }
    }
    return;
  }
  if (pad_column) {
    ImGui::PushID("pad");
    if (capturing_pad_of(m, control)) {
      accent_button(t, with_id(tr("[ press a button... ]"), "b").c_str(), ImVec2(160, 0));
    } else {
      char text[96];
      if (codes) settings_pad_label(m->settings.pad_binds[p][control], text, sizeof text);
      else std::snprintf(text, sizeof text, "%s", slot_bound(m->pad_labels[p][control]) ? m->pad_labels[p][control] : tr(kUnbound));
      if (ImGui::Button(with_id(text, "b").c_str(), ImVec2(160, 0))) launcher_model_begin_pad_capture(m, control);
    }
    ImGui::PopID();
    return;
  }
  if (capturing_key_of(m, control, 0)) {
    accent_button(t, with_id(tr("[ press a key... ]"), "key").c_str(), ImVec2(160, 0));
    return;
  }
  char text[64];
  if (codes) {
    const int code = m->settings.key_binds[p][control];
    const char *name = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    std::snprintf(text, sizeof text, "%s", name && *name ? name : tr(kUnbound));
  } else {
    std::snprintf(text, sizeof text, "%s", slot_bound(m->key_labels[p][control]) ? m->key_labels[p][control] : tr(kUnbound));
  }
  if (ImGui::Button(with_id(text, "key").c_str(), ImVec2(160, 0))) launcher_model_begin_capture(m, control);
}

void other_layout(LauncherModel *m, const LauncherTheme &t, int p) {
  const int slots = key_slots(m);
  const bool input_heading = binds_pads(m) || keeps_codes(m);
  const bool pad_column = input_heading && slots == 1 && m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD;
  char heading[64];
  std::snprintf(heading, sizeof heading, tr(input_heading ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                p + 1);
  ImGui::TextColored(th_color(t, kThEyebrow), "%s", heading);
  launcher_binds_refresh(m);
  ImGui::Spacing();

  const int count = std::clamp(launcher_model_active_button_count(m, p), 0, kControls);
  const float label_w = std::max(70.f, widest_name(m, count) + 20.f);
  const float cell_w = slots == 1 ? label_w + 16.f + 160.f : label_w + 16.f + 118.f + 6.f + 118.f;
  const int columns = std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / cell_w), 1, 4);
  if (count > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < columns; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
    for (int i = 0; i < count; ++i) {
      ImGui::TableNextColumn();
      ImGui::PushID(i);
      const float x0 = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ImGui::TextColored(th_color(t, kThMuted), "%s", control_name(m, i));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x0 + label_w);
      other_cell(m, t, p, i, slots, pad_column);
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  ImGui::Spacing();
  const bool mapping = s_automap_i >= 0 && s_automap_player == p;
  if (ImGui::Button(tr(mapping ? "Cancel Auto Map" : "Auto Map All"))) {
    s_automap_i = mapping ? -1 : 0;
    s_automap_player = mapping ? -1 : p;
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) {
    if (keeps_codes(m)) launcher_model_reset_player_bindings(m, p);
    else launcher_binds_reset_player(m, clamp_player(m->config_player) + 1);
  }

  const ImVec4 warning = th_color(t, kThWarning);
  if (s_automap_i >= 0 && s_automap_player == p) {
    if (!m->capture_active) {
      if (ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
        s_automap_i = s_automap_player = -1;
      } else if (pad_column && pad_busy(m, p)) {
        ImGui::TextColored(warning, "%s", tr("Auto Map - release the controller to continue"));
      } else if (s_automap_i >= count) {
        s_automap_i = s_automap_player = -1;
      } else {
        if (pad_column) launcher_model_begin_pad_capture(m, s_automap_i);
        else launcher_model_begin_capture(m, s_automap_i);
        ++s_automap_i;
      }
    }
    if (s_automap_i >= 0 && m->capture_active)
      ImGui::TextColored(warning, tr("Auto Map %d/%d - press %s%s"), s_automap_i, count, control_name(m, m->capture_slot),
                         pad_column ? tr(" on the controller") : "");
  } else if (m->capture_active && !m->assist_capture) {
    ImGui::TextColored(warning, "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
  }
}

}  // namespace

void psx_key_duplicates(const LauncherModel *m, int player, PsxKeyDuplicates *out) {
  if (!out) return;
  *out = PsxKeyDuplicates{};
  if (!m) return;
  const int p = clamp_player(player);
  const char *names[kControls * 2];
  for (int c = 0; c < kControls; ++c) {
    names[c * 2] = m->key_labels[p][c];
    names[c * 2 + 1] = m->key_labels_alt[p][c];
  }
  for (int i = 0; i < kControls * 2; ++i) {
    if (!slot_bound(names[i])) continue;
    for (int j = i + 1; j < kControls * 2; ++j) {
      if (std::strcmp(names[i], names[j]) != 0) continue;
      // Each pair counted once from both ends; a slot alone stays at 1.
      ++out->count[i / 2][i % 2];
      ++out->count[j / 2][j % 2];
    }
  }
  for (int c = 0; c < kControls; ++c)
    for (int s = 0; s < 2; ++s)
      if (slot_bound(s == 0 ? m->key_labels[p][c] : m->key_labels_alt[p][c])) ++out->count[c][s];
}

void psx_key_slot_tooltip(const LauncherModel *m, int player, int control, int slot, char *out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!m || control < 0 || control >= kControls) return;
  const int p = clamp_player(player);
  slot = slot == 1 ? 1 : 0;
  const char *name = slot == 0 ? m->key_labels[p][control] : m->key_labels_alt[p][control];
  const bool bound = slot_bound(name);
  const char *shown = bound ? name : slot == 0 ? tr(kUnbound) : "-";
  const char *which = tr(slot == 0 ? "Primary" : "Alternate");
  std::string others;
  if (bound) {
    for (int c = 0; c < kControls; ++c) {
      for (int s = 0; s < 2; ++s) {
        if (c == control && s == slot) continue;
        if (std::strcmp(s == 0 ? m->key_labels[p][c] : m->key_labels_alt[p][c], name) != 0) continue;
        // One entry per control, even when both its slots hold the key.
        const std::string entry = control_name(m, c);
        bool listed = false;
        for (size_t at = 0; !listed && at < others.size();) {
          const size_t end = others.find(", ", at);
          listed = others.compare(at, (end == std::string::npos ? others.size() : end) - at, entry) == 0;
          at = end == std::string::npos ? others.size() : end + 2;
        }
        if (!listed) others += (others.empty() ? "" : ", ") + entry;
      }
    }
  }
  if (others.size() > 159) others.resize(159);
  if (others.empty())
    std::snprintf(out, size, tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which, shown);
  else
    std::snprintf(out, size,
                  tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear"),
                  which, shown, others.c_str());
}

void cfg_card_binds(LauncherModel *m, const LauncherTheme &t, int player) {
  if (!m || m->hide_binding_editor) return;
  const int p = clamp_player(player);
  if (!ImGui::BeginChild("cfg_binds", ImVec2(0, 0), ImGuiChildFlags_Border | ImGuiChildFlags_AutoResizeY)) {
    ImGui::EndChild();
    return;
  }
  if (console_is(m, "psx")) psx_layout(m, t, p);
  else other_layout(m, t, p);
  ImGui::EndChild();
}

void cfg_card_binds_forget_notes() {
  s_notes = CardNotes{};
  s_automap_i = s_automap_player = -1;
}

int cfg_card_binds_automap_position(void) { return s_automap_i; }
