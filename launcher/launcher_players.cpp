#include "launcher/launcher_players.h"

#include <cstring>

#include "launcher/launcher_util.h"

const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

int profile_buttons(const LauncherModel *m) {
  return clampi(m->system_profile ? m->system_profile->button_count : 12, 0, 24);
}

void clear_pad_fields(LauncherModel *m, int i) {
  m->pad_instance_ids[i] = 0;
  m->settings.pad_instance[i] = 0;
  m->pad_names[i][0] = '\0';
  m->settings.pad_guid[i][0] = '\0';
}

bool pair_title(const LauncherModel *m) { return is_psx(m) && launcher_model_visible_player_count(m) == 1; }

void swap_players(LauncherModel *m) {
  TarvicLauncherCSettings &s = m->settings;
  std::swap(s.source[0], s.source[1]);
  std::swap(s.pad_mode[0], s.pad_mode[1]);
  std::swap(s.deadzone_pct[0], s.deadzone_pct[1]);
  std::swap(s.pad_guid[0], s.pad_guid[1]);
  std::swap(m->pad_instance_ids[0], m->pad_instance_ids[1]);
  std::swap(m->pad_names[0], m->pad_names[1]);
}

void start_capture(LauncherModel *m, int slot, int secondary, int pad) {
  m->capture_active = 1;
  m->capture_slot = slot;
  m->capture_secondary = secondary;
  m->capture_pad = pad ? 1 : 0;
  m->capture_armed = 1;
  m->assist_capture = 0;
  m->hotkey_capture_active = 0;
}

// Ends a key, pad or assist capture (a hotkey or camera capture starts).
void end_key_capture(LauncherModel *m) {
  m->capture_active = 0;
  m->capture_pad = 0;
  m->assist_capture = 0;
}

// Stores a captured input into the assist shortcut or the configured
// player's slot the running capture names.
void store_captured(LauncherModel *m, int value, int32_t (&assist)[8], int32_t (&player_binds)[8][24]) {
  if (!m->capture_active) return;
  const int slot = m->capture_slot;
  if (m->assist_capture) {
    if (slot >= 0 && slot < m->host_shortcut_count && slot < 8) assist[slot] = value;
    return;
  }
  const int p = clampi(m->config_player, 0, 7);
  if (slot >= 0 && slot < launcher_model_active_button_count(m, p)) player_binds[p][slot] = value;
}

// A map-all player is mapped with pad inputs when it holds a gamepad kind.
bool map_all_by_pad(const LauncherModel *m) {
  const int p = clampi(m->config_player, 0, 7);
  return m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0] != '\0';
}

}  // namespace

extern "C" {

int launcher_model_visible_player_count(const LauncherModel *m) {
  if (!m) return 1;
  const int n = clampi(m->max_players, 1, 8);
  return is_psx(m) && n > 2 && !m->settings.multitap ? 2 : n;
}

int launcher_model_player_tabs(const LauncherModel *m) {
  if (!m || m->hide_controller_panel || !m->system_profile || !m->system_profile->dashboard_tabbed) return 0;
  const int n = launcher_model_visible_player_count(m);
  return n < 2 ? 0 : n;
}

int launcher_model_player_tab(const LauncherModel *m) {
  const int tabs = launcher_model_player_tabs(m);
  if (tabs < 2 || m->max_players < 2) return 0;
  return clampi(m->player_tab, 0, tabs - 1);
}

void launcher_model_set_player_tab(LauncherModel *m, int i) {
  if (m) m->player_tab = clampi(i, 0, 7);
}

int launcher_model_dashboard_tabbed(const LauncherModel *m) {
  return m && m->system_profile && m->system_profile->dashboard_tabbed ? 1 : 0;
}

int launcher_model_card_tabs(const LauncherModel *m) {
  if (!launcher_model_dashboard_tabbed(m) || m->system_profile->card_tab_mode != 2) return 0;
  const int n = m->system_profile->card_count;
  return n == 1 || n == 2 ? n : 2;
}

int launcher_model_card_tab(const LauncherModel *m) {
  const int tabs = launcher_model_card_tabs(m);
  if (tabs < 1) return 0;
  return clampi(m->card_tab, 0, tabs - 1);
}

void launcher_model_set_card_tab(LauncherModel *m, int i) {
  if (m) m->card_tab = i > 0 ? 1 : 0;
}

int launcher_model_multitap_analog_available(const LauncherModel *m) {
  if (!is_psx(m) || m->max_players <= 2) return 0;
  return !m->offer_pad_mode_choice && m->forced_pad_mode == 2 ? 0 : 1;
}

int launcher_model_multitap_analog_enabled(const LauncherModel *m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel *m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel *m) { return m && m->offer_virtual_stylus ? 1 : 0; }

int launcher_model_virtual_stylus_enabled(const LauncherModel *m) {
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel *m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

int launcher_model_mouse_source_available(const LauncherModel *m) { return is_psx(m) ? 1 : 0; }
int launcher_model_guncon_source_available(const LauncherModel *m) { return is_psx(m) ? 1 : 0; }
int launcher_model_source_is_pointer(int kind) { return kind == 3 || kind == 4 ? 1 : 0; }

void launcher_model_cycle_player_src(LauncherModel *m, int i) {
  if (!m) return;
  i = clampi(i, 0, 7);
  const int kinds = is_psx(m) ? 5 : 3;
  int next = (m->settings.source[i] + 1) % kinds;
  if (next < 0) next = 0;
  m->settings.source[i] = next;
  apply_default_pad_mode_for_source(m, i);
}

void launcher_model_set_source(LauncherModel *m, int i, int kind, int device, const char *name, const char *guid) {
  if (!m) return;
  i = clampi(i, 0, 7);
  if (kind < 0) kind = 0;
  if (kind > 4) kind = 4;
  if ((kind == 3 || kind == 4) && !is_psx(m)) kind = 0;
  m->settings.source[i] = kind;
  if (kind == LAUNCHER_SOURCE_GAMEPAD) {
    m->pad_instance_ids[i] = device;
    m->settings.pad_instance[i] = device + 1;
    copy_str(m->pad_names[i], 64, name && *name ? name : "Gamepad");
    copy_str(m->settings.pad_guid[i], sizeof m->settings.pad_guid[i], guid ? guid : "");
  } else {
    clear_pad_fields(m, i);
  }
  apply_default_pad_mode_for_source(m, i);
}

void apply_default_pad_mode_for_source(LauncherModel *m, int i) {
  if (!m || !m->offer_pad_modes || !m->offer_pad_mode_choice || has_mode_list(m)) return;
  i = clampi(i, 0, 7);
  int &mode = m->settings.pad_mode[i];
  if (mode == 3) return;
  if (m->settings.source[i] == LAUNCHER_SOURCE_GAMEPAD) mode = 1;
  else if (m->settings.source[i] == LAUNCHER_SOURCE_KEYBOARD) mode = 2;
}

void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode) {
  if (!m || !m->offer_pad_modes || !m->offer_pad_mode_choice) return;
  const int i = player <= 0 ? 0 : 1;
  if (has_mode_list(m)) {
    for (int k = 0; k < m->system_profile->pad_mode_count; ++k)
      if (m->system_profile->pad_modes[k].id == mode) m->settings.pad_mode[i] = mode;
    return;
  }
  if (mode == 3) return;
  if (m->settings.source[i] == LAUNCHER_SOURCE_KEYBOARD) {
    if (mode == 2) m->settings.pad_mode[i] = 2;
    return;
  }
  m->settings.pad_mode[i] = mode < 2 ? 1 : 2;
}

const char *launcher_model_analog_note(const LauncherModel *m) {
  if (!m || !m->offer_pad_modes || !m->offer_pad_mode_choice || !is_psx(m)) return nullptr;
  return m->title && std::strcmp(m->title, "Vexmoor") == 0 ? "this game does not use the analog stick" : nullptr;
}

int launcher_model_active_button_count(const LauncherModel *m, int player) {
  if (!m) return 0;
  int n = m->system_profile ? m->system_profile->button_count : 12;
  if (has_mode_list(m)) {
    const int mode = m->settings.pad_mode[player <= 0 ? 0 : 1];
    for (int k = 0; k < m->system_profile->pad_mode_count; ++k)
      if (m->system_profile->pad_modes[k].id == mode) n = m->system_profile->pad_modes[k].button_count;
  }
  return clampi(n, 0, 24);
}

void launcher_model_deadzone_delta(LauncherModel *m, int i, int d) {
  if (!m) return;
  i = clampi(i, 0, 7);
  m->settings.deadzone_pct[i] = clampi(m->settings.deadzone_pct[i] + d, 0, 100);
}

void launcher_model_set_deadzone(LauncherModel *m, int i, int v) {
  if (m) m->settings.deadzone_pct[clampi(i, 0, 7)] = clampi(v, 0, 100);
}

int launcher_model_mouse_pair_available(const LauncherModel *m) { return pair_title(m) ? 1 : 0; }

int launcher_model_mouse_pair_port(const LauncherModel *m) {
  if (!pair_title(m)) return 0;
  if (m->settings.source[0] == LAUNCHER_SOURCE_MOUSE) return 1;
  if (m->settings.source[1] == LAUNCHER_SOURCE_MOUSE) return 2;
  return 0;
}

int launcher_model_mouse_pair_pad_seat(const LauncherModel *m) {
  switch (launcher_model_mouse_pair_port(m)) {
    case 1:
      return 1;
    case 2:
      return 0;
    default:
      return -1;
  }
}

void launcher_model_set_mouse_pair_port(LauncherModel *m, int port) {
  const int current = launcher_model_mouse_pair_port(m);
  if (current == 0 || (port != 1 && port != 2) || port == current) return;
  swap_players(m);
}

void launcher_model_set_primary_source(LauncherModel *m, int kind, int device, const char *name, const char *guid) {
  if (!m) return;
  if (!pair_title(m)) {
    launcher_model_set_source(m, 0, kind, device, name, guid);
    return;
  }
  TarvicLauncherCSettings &s = m->settings;
  if (kind == LAUNCHER_SOURCE_MOUSE) {
    if (s.source[0] == LAUNCHER_SOURCE_MOUSE || s.source[1] == LAUNCHER_SOURCE_MOUSE) return;
    if (s.source[1] == LAUNCHER_SOURCE_NONE && s.source[0] != LAUNCHER_SOURCE_NONE) swap_players(m);
    launcher_model_set_source(m, 0, LAUNCHER_SOURCE_MOUSE, 0, nullptr, nullptr);
    return;
  }
  if (s.source[1] == LAUNCHER_SOURCE_MOUSE) launcher_model_set_source(m, 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
  launcher_model_set_source(m, 0, kind, device, name, guid);
  if (kind == LAUNCHER_SOURCE_GAMEPAD && s.source[1] == LAUNCHER_SOURCE_GAMEPAD &&
      std::strcmp(s.pad_guid[0], s.pad_guid[1]) == 0 && m->pad_instance_ids[0] == m->pad_instance_ids[1])
    launcher_model_set_source(m, 1, LAUNCHER_SOURCE_NONE, 0, nullptr, nullptr);
}

void launcher_model_set_mouse_source(LauncherModel *m, int on) {
  if (!m || !m->offer_mouse) return;
  launcher_model_set_source(m, 0, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  m->settings.keyboard_mouse = on ? 1 : 0;
}

const char *launcher_model_player_src_label(const LauncherModel *m, int i) {
  if (!m) return "None";
  i = clampi(i, 0, 7);
  int kind = m->settings.source[i];
  if (kind > 4) kind = 4;
  switch (kind) {
    case LAUNCHER_SOURCE_GAMEPAD:
      if (m->pad_names[i][0] && std::strcmp(m->pad_names[i], "Gamepad") != 0) return m->pad_names[i];
      if (m->settings.pad_guid[i][0]) return m->settings.pad_guid[i];
      return "Gamepad";
    case LAUNCHER_SOURCE_KEYBOARD:
      return i == 0 && m->offer_mouse && m->settings.keyboard_mouse ? "Keyboard + Mouse" : "Keyboard";
    case LAUNCHER_SOURCE_MOUSE:
      return is_psx(m) ? "PS1 Mouse" : "None";
    case LAUNCHER_SOURCE_GUNCON:
      return is_psx(m) ? "GunCon" : "None";
    default:
      return "None";
  }
}

void launcher_model_set_mouse_sensitivity(LauncherModel *m, float s) {
  if (!m) return;
  if (!(s >= 0.01f)) s = 0.01f;
  if (s > 0.5f) s = 0.5f;
  m->settings.mouse_sensitivity = s;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel *m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel *m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel *m, int button, int pad_button) {
  if (!m || button < 0 || button > 2) return;
  m->settings.mouse_bind[button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel *m, float s) {
  if (!m || !m->offer_gyro) return;
  if (!(s >= 0.25f)) s = 0.25f;
  if (s > 4.0f) s = 4.0f;
  m->settings.gyro_sensitivity = s;
}

void launcher_model_request_skip_toggle(LauncherModel *m) {
  if (!m) return;
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_confirm_pending = 1;
}

void launcher_model_skip_confirm(LauncherModel *m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_confirm_pending = 0;
}

void launcher_model_skip_cancel(LauncherModel *m) {
  if (m) m->skip_confirm_pending = 0;
}

void launcher_model_begin_capture(LauncherModel *m, int slot) { launcher_model_begin_capture_slot(m, slot, 0); }

void launcher_model_begin_capture_slot(LauncherModel *m, int slot, int which) {
  if (!m || slot < 0 || slot >= profile_buttons(m)) return;
  start_capture(m, slot, which == 1 ? 1 : 0, 0);
}

void launcher_model_begin_pad_capture(LauncherModel *m, int slot) {
  if (!m) return;
  if (slot < 0 || slot >= profile_buttons(m)) {
    if (m->capture_active) m->capture_pad = 1;
    return;
  }
  start_capture(m, slot, 0, 1);
}

void launcher_model_begin_assist_capture(LauncherModel *m, int action, int pad) {
  if (!m || action < 0 || action >= m->host_shortcut_count || action >= 8) return;
  start_capture(m, action, 0, pad);
  m->assist_capture = 1;
}

void launcher_model_set_captured_key(LauncherModel *m, int key) {
  if (m && !m->capture_pad) store_captured(m, key, m->settings.assist_key_binds, m->settings.key_binds);
}

void launcher_model_set_captured_pad(LauncherModel *m, int code) {
  if (m && m->capture_pad) store_captured(m, code, m->settings.assist_pad_binds, m->settings.pad_binds);
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int action, int button) {
  if (!m || button < 0 || button >= 32) return 0;
  if (action == m->direct_shortcut_index) return 1000 + (1 << button);
  return button + 1;
}

void launcher_model_reset_player_bindings(LauncherModel *m, int i) {
  if (!m || !m->offer_host_shortcuts || !m->has_default_settings) return;
  i = clampi(i, 0, 7);
  std::memcpy(m->settings.key_binds[i], m->default_settings.key_binds[i], sizeof m->settings.key_binds[i]);
  std::memcpy(m->settings.pad_binds[i], m->default_settings.pad_binds[i], sizeof m->settings.pad_binds[i]);
}

void launcher_model_reset_assist_bindings(LauncherModel *m) {
  if (!m) return;
  std::memcpy(m->settings.assist_key_binds, m->assist_key_defaults, sizeof m->settings.assist_key_binds);
  std::memcpy(m->settings.assist_pad_binds, m->assist_pad_defaults, sizeof m->settings.assist_pad_binds);
}

void launcher_model_cancel_capture(LauncherModel *m) {
  if (!m) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->capture_armed = 0;
  m->capture_secondary = 0;
  m->assist_capture = 0;
  m->map_all_active = 0;
  m->map_all_pad = 0;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel *m, int h) {
  if (!m || h < 0 || h >= LAUNCHER_HOTKEY_COUNT) return;
  end_key_capture(m);
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = h;
  m->hotkey_capture_slot = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel *m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel *m, int a) {
  if (!m || a < 0 || a > 11) return;
  end_key_capture(m);
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = a;
}

void launcher_model_cancel_camera_capture(LauncherModel *m) {
  if (m) m->camera_capture_active = 0;
}

void launcher_model_begin_map_all(LauncherModel *m) {
  if (!is_psx(m)) return;
  m->config_player = clampi(m->config_player, 0, 7);
  m->map_all_active = 1;
  m->map_all_pad = 0;
  m->map_all_step = 0;
  const bool pad = map_all_by_pad(m);
  m->capture_pad = pad ? 1 : 0;
  if (profile_buttons(m) >= 1) start_capture(m, kPsxGamepadBindOrder[0], 0, pad);
}

void launcher_model_map_all_advance(LauncherModel *m) {
  if (!m || !m->map_all_active) return;
  if (m->map_all_step >= 23) {
    m->map_all_active = 0;
    m->map_all_pad = 0;
    m->map_all_step = 0;
    m->capture_active = 0;
    m->capture_pad = 0;
    return;
  }
  m->map_all_step += 1;
  const int slot = kPsxGamepadBindOrder[m->map_all_step];
  const bool pad = map_all_by_pad(m);
  m->map_all_pad = pad ? 1 : 0;
  if (slot < profile_buttons(m)) start_capture(m, slot, 0, pad);
  else if (pad && m->capture_active) m->capture_pad = 1;
}

}  // extern "C"
