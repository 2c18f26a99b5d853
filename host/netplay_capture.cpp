#include "host/netplay_capture.h"

#include <SDL3/SDL.h>

#include "host/controller_read.h"
#include "host/mod_presentation.h"
#include "host/pad_ext.h"
#include "host/player_devices.h"
#include "netplay/netplay.h"
#include "netplay/netplay_session_pads.h"

namespace {

constexpr uint16_t kStartBit = 0x0008;

// The Start state of the player's own device: the keyboard word's Start for
// a keyboard player (focus rule), the gamepad's Start button for a gamepad.
int device_start_held(const PlayerInput &p, int player) {
  if (p.source == PlayerInput::Keyboard) return (pad_from_keyboard(player + 1) & kStartBit) == 0;
  if (p.source == PlayerInput::Gamepad && p.gamepad) return SDL_GetGamepadButton(p.gamepad, SDL_GAMEPAD_BUTTON_START);
  return 0;
}

}  // namespace

int capture_pad_slot_exclusive(int player, PsxNetPad *out) {
  if (!out) return 0;
  *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
  if (player < 0 || player > 1) return 0;
  const PlayerInput &p = g_players[player];
  if (p.source != PlayerInput::Keyboard && p.source != PlayerInput::Gamepad) return 0;
  const int configured = static_cast<int>(p.pad_mode);
  const bool wheel = p.is_wheel != 0;
  uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  if (configured == 1 || wheel || g_mod_controller_policy[player].policy) pad_sticks_for(p, player + 1, sticks, false);
  const uint16_t policy_word = pad_buttons_for(p, player + 1, true);
  PadSources sources;
  sources.device = true;
  sources.keyboard = true;
  sources.any_device = false;
  const int resolved =
      controller_policy_resolve_mode(player, player + 1, configured, sources, p, policy_word, sticks);
  const bool analog = resolved == 1;
  // The player's own device only: a gamepad's mapped word, or the keyboard
  // word for a keyboard player.
  out->buttons = pad_buttons_for(p, player + 1, analog || wheel);
  if (analog || wheel)
    for (int i = 0; i < 4; ++i) out->sticks[i] = sticks[i];
  out->type = wheel ? 2 : analog ? 1 : 0;
  out->connected = 1;
  return 1;
}

void capture_local_human_pad(PsxNetPad *out) {
  if (!out) return;
  const int input_player = psx_netplay_input_player();
  const int p = input_player == 0 || input_player == 1 ? input_player : 0;
  int used = p;
  bool fallback = false;
  if (capture_pad_slot_exclusive(p, out)) {
    out->connected = 1;
    psx_netplay_normalize_pad(out);
  } else if (capture_pad_slot_exclusive(1 - p, out)) {
    out->connected = 1;
    psx_netplay_normalize_pad(out);
    used = 1 - p;
    fallback = true;
  } else {
    *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    psx_netplay_normalize_pad(out);
    fallback = true;
  }
  psx_netplay_pad_trace_dev(used, fallback, device_start_held(g_players[used], used), out->buttons);
}
