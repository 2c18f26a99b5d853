// Binding capture from SDL events: keys, mouse buttons, gamepad buttons and
// axes into the model's binding stores or its captured value.
#include "launcher/launcher_capture.h"

#include <cstdlib>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

constexpr int kAxisThreshold = 20000;

bool is_n64(const LauncherModel *m) { return console_is(m, "n64"); }

int player_index(const LauncherModel *m) { return clamp_player(m->config_player); }
int player_number(const LauncherModel *m) { return player_index(m) + 1; }

// Captured values go to the model instead of a binding store for an assist
// shortcut, and on consoles other than PS1 for titles that keep their
// bindings as codes.
bool value_capture(const LauncherModel *m) { return m->assist_capture != 0 || (!is_psx(m) && m->offer_host_shortcuts); }
bool two_slots(const LauncherModel *m) { return is_psx(m) || is_n64(m); }

void advance_or_cancel(LauncherModel *m) {
  if (m->map_all_active) launcher_model_map_all_advance(m);
  else launcher_model_cancel_capture(m);
}

// Pad events count only from the player's pad on PS1 and N64; other
// consoles take any pad when none is known.
bool from_player_pad(const LauncherModel *m, uint32_t which, const LauncherPadInfo *pads, int count) {
  const uint32_t pad = launcher_capture_player_pad(m, pads, count);
  if (pad) return which == pad;
  return !(is_psx(m) || is_n64(m));
}

void key_down(LauncherModel *m, const SDL_KeyboardEvent &k) {
  const int scancode = static_cast<int>(k.scancode);
  if (k.key == SDLK_ESCAPE) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    return;
  }
  const int control = m->capture_slot, slot = m->capture_secondary;
  if (k.key == SDLK_BACKSPACE && !k.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
      return;
    }
    if (m->hotkey_capture_active) {
      launcher_binds_set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, 0, 0);
      launcher_model_cancel_hk_capture(m);
      return;
    }
    if (!m->capture_active) return;
    if (m->capture_pad) {
      if (value_capture(m)) launcher_model_set_captured_pad(m, 0);
      else launcher_binds_set_pad_button(m, player_number(m), control, 0, 0, 0);
    } else if (value_capture(m)) {
      launcher_model_set_captured_key(m, 0);
    } else if (two_slots(m)) {
      if (is_psx(m)) launcher_binds_set_button_slot(m, player_number(m), control, slot, 0);
      else launcher_binds_set_field(m, player_number(m), control, slot, 0, -1);
    } else {
      launcher_binds_set_button(m, player_number(m), control, 0);
    }
    advance_or_cancel(m);
    return;
  }
  if (m->camera_capture_active) {
    launcher_binds_set_camera(m, m->camera_capture_index, scancode);
    launcher_model_cancel_camera_capture(m);
    return;
  }
  if (m->hotkey_capture_active && !m->capture_active) {
    if (scancode >= 224 && scancode <= 231) return;
    launcher_binds_set_hotkey_slot(m, m->hotkey_capture_index, m->hotkey_capture_slot, static_cast<uint32_t>(k.key),
                                   static_cast<uint32_t>(k.mod));
    launcher_model_cancel_hk_capture(m);
    return;
  }
  if (!m->capture_active || m->capture_pad) return;
  if (k.repeat && m->map_all_active) return;
  if (value_capture(m)) {
    launcher_model_set_captured_key(m, scancode);
  } else if (two_slots(m)) {
    if (is_n64(m)) launcher_binds_set_field(m, player_number(m), control, slot, 1, scancode);
    else launcher_binds_set_button_slot(m, player_number(m), control, slot, scancode);
  } else {
    launcher_binds_set_button(m, player_number(m), control, scancode);
  }
  advance_or_cancel(m);
}

void pad_axis(LauncherModel *m, const SDL_GamepadAxisEvent &a, const LauncherPadInfo *pads, int count) {
  const int value = a.value;
  const bool far = value >= kAxisThreshold || value <= -kAxisThreshold;
  if (m->assist_capture) {
    if (!far) return;
    launcher_model_set_captured_pad(m, 100 + a.axis * 2 + (value > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
    return;
  }
  if (!from_player_pad(m, a.which, pads, count)) return;
  if (m->capture_armed) {
    if (launcher_input_gamepad_at_rest(a.which)) m->capture_armed = 0;
    return;
  }
  if (!far) return;
  const int control = m->capture_slot;
  if (is_psx(m) && a.axis <= 3 && (control < 16 || control > 23)) return;
  if (value_capture(m)) launcher_model_set_captured_pad(m, 100 + a.axis * 2 + (value >= 0 ? 1 : 0));
  else launcher_binds_set_pad_button(m, player_number(m), control, 2, a.axis, value >= 0 ? 1 : -1);
  advance_or_cancel(m);
}

void pad_button(LauncherModel *m, const SDL_GamepadButtonEvent &b, bool down, const LauncherPadInfo *pads, int count) {
  const int button = b.button;
  if (m->assist_capture) {
    if (!down) return;
    const uint32_t mask = launcher_input_gamepad_button_mask(b.which) | (1u << (button & 31));
    if ((mask & (mask - 1)) != 0) {
      launcher_model_set_captured_pad(m, 1000 + static_cast<int>(mask));
    } else if (button == SDL_GAMEPAD_BUTTON_BACK) {
      return;  // a lone Select waits for a chord
    } else {
      launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_slot, button));
    }
    launcher_model_cancel_capture(m);
    return;
  }
  if (!from_player_pad(m, b.which, pads, count)) return;
  if (m->capture_armed) {
    if (launcher_input_gamepad_at_rest(b.which)) m->capture_armed = 0;
    return;
  }
  if (!down) return;
  const int control = m->capture_slot;
  if (is_psx(m)) {
    const bool dpad = button >= SDL_GAMEPAD_BUTTON_DPAD_UP && button <= SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    if (control >= 0 && control <= 3) {
      if (button != SDL_GAMEPAD_BUTTON_DPAD_UP + control) return;
    } else if (dpad) {
      return;
    }
  }
  if (value_capture(m)) launcher_model_set_captured_pad(m, button + 1);
  else launcher_binds_set_pad_button(m, player_number(m), control, 1, button, 0);
  advance_or_cancel(m);
}

}  // namespace

bool launcher_capture_any(const LauncherModel *m) {
  return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}

uint32_t launcher_capture_player_pad(const LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!m) return 0;
  const int p = player_index(m);
  if (m->settings.pad_instance[p] > 0) return static_cast<uint32_t>(m->settings.pad_instance[p] - 1);
  if (m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD && m->settings.pad_guid[p][0] && pads) {
    for (int i = 0; i < count; ++i)
      if (std::strcmp(pads[i].guid, m->settings.pad_guid[p]) == 0) return pads[i].id;
  }
  return 0;
}

void launcher_capture_event(LauncherModel *m, const SDL_Event *e, const LauncherPadInfo *pads, int count) {
  if (!m || !e || !launcher_capture_any(m)) return;
  switch (e->type) {
    case SDL_EVENT_KEY_DOWN: key_down(m, e->key); break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
      if (m->camera_capture_active || !m->capture_active || m->capture_pad || !two_slots(m) || value_capture(m)) break;
      const int button = e->button.button;
      if (button < 1 || button > 5) break;
      launcher_binds_set_button_slot(m, player_number(m), m->capture_slot, m->capture_secondary, 0x200 + button);
      advance_or_cancel(m);
      break;
    }
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      if (m->capture_active && m->capture_pad && !m->camera_capture_active) pad_axis(m, e->gaxis, pads, count);
      break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      if (m->capture_active && m->capture_pad && !m->camera_capture_active)
        pad_button(m, e->gbutton, e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN, pads, count);
      break;
    default: break;
  }
}

void launcher_capture_frame_checks(LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!m || !m->capture_active || !m->capture_pad || m->assist_capture) return;
  const uint32_t pad = launcher_capture_player_pad(m, pads, count);
  if (!pad) return;
  if (m->capture_armed) {
    if (launcher_input_gamepad_at_rest(pad)) m->capture_armed = 0;
    return;
  }
  const int control = m->capture_slot;
  if (!is_psx(m) || control < 0 || control > 3) return;
  const int button = SDL_GAMEPAD_BUTTON_DPAD_UP + control;
  if (launcher_input_gamepad_button_mask(pad) & (1u << button)) {
    launcher_binds_set_pad_button(m, player_number(m), control, 1, button, 0);
    advance_or_cancel(m);
  }
}
