// The input-source list and the two pad-type widgets of the controller
// pages: every choice goes through the model's and the bindings' operations.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

const char kNegconTip[] =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. "
    "B: Triangle. R: R1. L: L1.";
const char kGunconTip[] =
    "Namco GunCon light gun, aimed with the mouse. Trigger: left button. A: right button. B: middle button. Hold side "
    "button 4 (or aim outside the picture) to shoot off-screen.";

int visible_players(const LauncherModel *m) {
  int n = launcher_model_visible_player_count(m);
  return n < 1 ? 1 : (n > 8 ? 8 : n);
}

// Another visible player holds a pointer source.
bool pointer_taken(const LauncherModel *m, int player) {
  const int n = visible_players(m);
  for (int j = 0; j < n; ++j)
    if (j != player && launcher_model_source_is_pointer(m->settings.source[j])) return true;
  return false;
}

bool pad_taken(const LauncherModel *m, int player, const char *guid) {
  const int n = visible_players(m);
  for (int j = 0; j < n; ++j)
    if (j != player && m->settings.source[j] == LAUNCHER_SOURCE_GAMEPAD && std::strcmp(m->settings.pad_guid[j], guid) == 0)
      return true;
  return false;
}

void choose_kind(LauncherModel *m, int player, int list_mode, int kind) {
  if (list_mode == 1)
    launcher_model_set_primary_source(m, kind, 0, nullptr, nullptr);
  else
    launcher_model_set_source(m, player, kind, 0, nullptr, nullptr);
  if (console_is(m, "psx")) launcher_binds_refresh(m);
}

struct PadEntry {
  char key[40];
  char label[64];
  int id;
  bool connected;
};

const LauncherPadInfo *connected_pad(const char *guid) {
  for (int i = 0; i < g_pad_count && i < LAUNCHER_MAX_PADS; ++i)
    if (guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  return nullptr;
}

int collect_pads(const LauncherModel *m, int player, PadEntry out[32]) {
  int n = 0;
  auto add = [&](const char *key, const char *label, int id, bool connected) {
    if (!key || !key[0] || n >= 32) return;
    for (int i = 0; i < n; ++i)
      if (std::strcmp(out[i].key, key) == 0) return;
    PadEntry &e = out[n++];
    copy_str(e.key, sizeof e.key, key);
    copy_str(e.label, sizeof e.label, label && *label && std::strcmp(label, "Gamepad") != 0 ? label : "Controller");
    e.id = id;
    e.connected = connected;
  };
  if (console_is(m, "psx")) {
    const int known = launcher_binds_psx_known_count();
    for (int i = 0; i < known; ++i) {
      char key[40] = "", name[64] = "";
      if (!launcher_binds_psx_known_at(i, key, sizeof key, name, sizeof name)) continue;
      const LauncherPadInfo *pad = connected_pad(key);
      const char *label = name;
      if (pad && !launcher_binds_psx_name_is_custom(key) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
        label = pad->name;
      add(key, label, pad ? static_cast<int>(pad->id) : -1, pad != nullptr);
    }
    const char *guid = m->settings.pad_guid[player];
    if (m->settings.source[player] == LAUNCHER_SOURCE_GAMEPAD && guid[0]) {
      const LauncherPadInfo *pad = connected_pad(guid);
      add(guid, m->pad_names[player], pad ? static_cast<int>(pad->id) : m->pad_instance_ids[player], pad != nullptr);
    }
  }
  for (int i = 0; i < g_pad_count && i < LAUNCHER_MAX_PADS; ++i)
    add(g_pads[i].guid, g_pads[i].name, static_cast<int>(g_pads[i].id), true);
  return n;
}

}  // namespace

int pad_mode_stored(const LauncherModel *m, int player) { return m ? m->settings.pad_mode[player <= 0 ? 0 : 1] : 0; }

bool pad_mode_keyboard_restricted(const LauncherModel *m, int player) {
  if (!m || player < 0 || player > 7) return false;
  return m->settings.source[player] == LAUNCHER_SOURCE_KEYBOARD && !has_mode_list(m);
}

int pad_mode_options(const LauncherModel *m, PadModeOption out[8]) {
  if (!m) return 0;
  auto generic = [&]() {
    int n = 0;
    out[n++] = {1, "Analog"};
    out[n++] = {2, "D-Pad"};
    if (launcher_model_negcon_mode_available(m)) out[n++] = {3, "NeGcon"};
    return n;
  };
  if (!m->system_profile) return generic();
  if (console_is(m, "psx") && !m->offer_pad_mode_choice) {
    const int v = m->forced_pad_mode;
    out[0] = {v, v == 2 ? "D-Pad" : (v == 1 ? "Analog" : "NeGcon")};
    return 1;
  }
  if (has_mode_list(m)) {
    int n = 0;
    for (int k = 0; k < m->system_profile->pad_mode_count && n < 8; ++k)
      out[n++] = {m->system_profile->pad_modes[k].id, m->system_profile->pad_modes[k].label};
    return n;
  }
  return generic();
}

const char *pad_mode_combo_preview(const LauncherModel *m, int player, bool shown) {
  const char *none = "\xE2\x80\x94";
  if (!m || player < 0 || player > 7 || !shown || launcher_model_source_is_pointer(m->settings.source[player]))
    return none;
  PadModeOption opts[8];
  const int n = pad_mode_options(m, opts);
  int current = pad_mode_stored(m, player);
  if (pad_mode_keyboard_restricted(m, player) && current == 1) current = 2;
  for (int i = 0; i < n; ++i)
    if (opts[i].value == current) return tr(opts[i].label);
  return none;
}

void pad_mode_combo(LauncherModel *m, int player, float width, bool enabled, bool shown) {
  if (!m || player < 0 || player > 7) return;
  PadModeOption opts[8];
  const int n = pad_mode_options(m, opts);
  const bool restricted = pad_mode_keyboard_restricted(m, player);
  int current = pad_mode_stored(m, player);
  if (restricted && current == 1) current = 2;
  const char *preview = pad_mode_combo_preview(m, player, shown);
  ImGui::SetNextItemWidth(width);
  ImGui::BeginDisabled(!enabled);
  if (ImGui::BeginCombo("##padtype", preview)) {
    for (int i = 0; i < n; ++i) {
      const bool selected = opts[i].value == current;
      const bool off = restricted && opts[i].value == 1;
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(opts[i].label), selected, off ? ImGuiSelectableFlags_Disabled : 0))
        launcher_model_set_pad_mode(m, player, opts[i].value);
      if (selected) ImGui::SetItemDefaultFocus();
      if (opts[i].value == 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr(kNegconTip));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel *m, const LauncherTheme &t, int player, float width) {
  if (!m || player < 0 || player > 7) return;
  PadModeOption opts[8];
  const int n = pad_mode_options(m, opts);
  if (n < 1) return;
  const bool restricted = pad_mode_keyboard_restricted(m, player);
  const int stored = pad_mode_stored(m, player);
  const int highlighted = restricted && stored == 1 && launcher_model_analog_note(m) ? 2 : stored;
  const float bw = (width - 4.f * static_cast<float>(n - 1)) / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    if (i) ImGui::SameLine(0.f, 4.f);
    ImGui::PushID(i);
    const bool off = restricted && opts[i].value == 1;
    const bool on = !off && opts[i].value == highlighted;
    const LauncherThemeColor normal = off ? kThControl : (on ? kThAccent : kThControl);
    const LauncherThemeColor hover = off ? kThControl : (on ? kThAccent : kThControlHover);
    const LauncherThemeColor press = off ? kThControl : kThAccent;
    ImGui::PushStyleColor(ImGuiCol_Button, th_color(t, normal));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, th_color(t, hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, th_color(t, press));
    ImGui::PushStyleColor(ImGuiCol_Text, th_color(t, off ? kThMuted : (on ? kThTextOnAccent : kThText)));
    ImGui::BeginDisabled(off);
    if (ImGui::Button(tr(opts[i].label), ImVec2(bw, 28.f)) && !off) launcher_model_set_pad_mode(m, player, opts[i].value);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    if (opts[i].value == 3 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr(kNegconTip));
    ImGui::PopID();
  }
  const char *note = launcher_model_analog_note(m);
  if (m->settings.source[player] == LAUNCHER_SOURCE_GAMEPAD && stored == 1 && note && *note)
    ImGui::TextWrapped("%s", tr(note));
}

void draw_source_selectables(LauncherModel *m, int player, int list_mode) {
  if (!m || player < 0 || player > 7) return;
  const int src = m->settings.source[player];
  const bool psx = console_is(m, "psx");
  // "None" and "Keyboard".
  if (list_mode == 1 && launcher_model_mouse_pair_port(m)) {
    if (ImGui::Selectable(tr("None"), false)) choose_kind(m, player, 1, LAUNCHER_SOURCE_NONE);
    if (ImGui::Selectable(tr("Keyboard"), false)) choose_kind(m, player, 1, LAUNCHER_SOURCE_KEYBOARD);
  } else {
    if (ImGui::Selectable(tr("None"), src == LAUNCHER_SOURCE_NONE)) choose_kind(m, player, list_mode, LAUNCHER_SOURCE_NONE);
    if (player == 0 && list_mode == 0 && m->offer_mouse) {
      const bool kb = src == LAUNCHER_SOURCE_KEYBOARD;
      if (ImGui::Selectable(tr("Keyboard + Mouse"), kb && m->settings.keyboard_mouse))
        launcher_model_set_mouse_source(m, 1);
      if (ImGui::Selectable(tr("Keyboard"), kb && !m->settings.keyboard_mouse)) launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable(tr("Keyboard"), src == LAUNCHER_SOURCE_KEYBOARD)) {
      choose_kind(m, player, list_mode, LAUNCHER_SOURCE_KEYBOARD);
    }
  }
  if (console_is(m, "nes")) {
    for (int i = 0; i < g_pad_count && i < LAUNCHER_MAX_PADS; ++i) {
      const LauncherPadInfo &pad = g_pads[i];
      const bool by_device = m->settings.pad_instance[player] != 0 && m->pad_instance_ids[player] == static_cast<int>(pad.id);
      const bool by_guid = m->settings.pad_instance[player] == 0 && pad.guid[0] &&
                           std::strcmp(m->settings.pad_guid[player], pad.guid) == 0;
      ImGui::PushID(i);
      if (ImGui::Selectable(pad.name, src == LAUNCHER_SOURCE_GAMEPAD && (by_device || by_guid)))
        launcher_model_set_source(m, player, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(pad.id), pad.name, pad.guid);
      ImGui::PopID();
    }
    if (g_pad_count <= 0) ImGui::Selectable(tr("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
    return;
  }
  if (list_mode != 2) {
    const bool taken = pointer_taken(m, player);
    const int flags = taken ? ImGuiSelectableFlags_Disabled : 0;
    const bool paired_list = list_mode == 1 && launcher_model_mouse_pair_port(m) != 0;
    auto choose_pointer = [&](int kind) {
      if (list_mode == 1)
        launcher_model_set_primary_source(m, kind, 0, nullptr, nullptr);
      else
        launcher_model_set_source(m, player, kind, 0, nullptr, nullptr);
      launcher_binds_refresh(m);
    };
    if (launcher_model_mouse_source_available(m) &&
        ImGui::Selectable(tr("PS1 Mouse"), src == LAUNCHER_SOURCE_MOUSE || paired_list, flags) && !taken)
      choose_pointer(LAUNCHER_SOURCE_MOUSE);
    if (launcher_model_guncon_source_available(m)) {
      if (ImGui::Selectable(tr("GunCon"), src == LAUNCHER_SOURCE_GUNCON, flags) && !taken)
        choose_pointer(LAUNCHER_SOURCE_GUNCON);
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(kGunconTip));
    }
  }
  PadEntry pads[32];
  const int n = collect_pads(m, player, pads);
  for (int i = 0; i < n; ++i) {
    const PadEntry &e = pads[i];
    char label[96];
    if (e.connected)
      std::snprintf(label, sizeof label, "%s", e.label);
    else
      std::snprintf(label, sizeof label, "%s %s", e.label, tr("(disconnected)"));
    const bool selected = list_mode != 1 && src == LAUNCHER_SOURCE_GAMEPAD && std::strcmp(m->settings.pad_guid[player], e.key) == 0;
    const bool off = pad_taken(m, player, e.key);
    ImGui::PushID(i);
    if (ImGui::Selectable(label, selected, off ? ImGuiSelectableFlags_Disabled : 0) && !off) {
      if (list_mode == 1)
        launcher_model_set_primary_source(m, LAUNCHER_SOURCE_GAMEPAD, e.id, e.label, e.key);
      else
        launcher_model_set_source(m, player, LAUNCHER_SOURCE_GAMEPAD, e.id, e.label, e.key);
      if (psx) {
        launcher_binds_apply_psx_pad_profile(m, player);
        launcher_binds_refresh(m);
      } else if (console_is(m, "n64")) {
        launcher_binds_refresh(m);
      } else if (console_is(m, "snes")) {
        launcher_binds_apply_snes_pad_profile(m, player + 1);
        launcher_binds_refresh(m);
      }
    }
    ImGui::PopID();
  }
  if (n == 0) ImGui::Selectable(tr("(no gamepad connected)"), false, ImGuiSelectableFlags_Disabled);
}
