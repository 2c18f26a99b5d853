#include "host/pad_sampling.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "devices/sio.h"
#include "host/controller_read.h"
#include "host/host_hud.h"
#include "host/input_config.h"
#include "host/mod_presentation.h"
#include "host/pad_ext.h"
#include "host/pad_devices.h"
#include "host/player_devices.h"
#include "netplay/netplay.h"
#include "netplay/netplay_selfcheck.h"

extern "C" {
int g_controller_ports_swapped = 0;
int g_offline_pad_count = 2;
}

namespace {

// Every connected gamepad's word (PSX_DEV_INPUT on port 1), opening those not
// open yet; they stay open.
uint16_t any_gamepad_word(bool analog) {
  uint16_t word = 0xFFFF;
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  for (int i = 0; ids && i < count; ++i) {
    if (!SDL_IsGamepad(ids[i])) continue;
    SDL_Gamepad *pad = SDL_GetGamepadFromID(ids[i]);
    if (!pad) pad = SDL_OpenGamepad(ids[i]);
    if (!pad) continue;
    char guid[64] = {};
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(ids[i]), guid, sizeof(guid));
    const auto found = controller_maps_by_guid.find(guid);
    const ControllerMap &map = found == controller_maps_by_guid.end() ? controller_map : found->second;
    word &= controller_pad_buttons(map, pad, analog, controller_deadzone, 0);
  }
  SDL_free(ids);
  return word;
}

// Tells the self-check which pad the frame put on a port.
void note_pad(int port, const PsxNetPad &pad) {
  psx_selfcheck_note_pad(port, pad.buttons, pad.sticks[0], pad.sticks[1], pad.sticks[2], pad.sticks[3], pad.type);
}

}  // namespace

namespace {

struct ConfiguredPlayer {
  uint32_t source;
  std::string guid;  // a named pad; empty for any
  uint32_t mode;
  int32_t deadzone;
};
ConfiguredPlayer s_configured[2] = {{PlayerInput::Keyboard, "", 1, 3277}, {PlayerInput::None, "", 1, 3277}};

}  // namespace

void host_input_set_players(const std::string device[2], const int32_t mode[2], const int32_t deadzone[2]) {
  for (int i = 0; i < 2; ++i) {
    const std::string &d = device[i];
    ConfiguredPlayer &c = s_configured[i];
    c.guid.clear();
    if (d.empty() || d == "none") c.source = PlayerInput::None;
    else if (d == "keyboard") c.source = PlayerInput::Keyboard;
    else if (d == "mouse") c.source = PlayerInput::Mouse;
    else if (d == "guncon" || d == "lightgun") c.source = PlayerInput::GunCon;
    else {
      c.source = PlayerInput::Gamepad;
      if (d != "gamepad" && d != "auto" && d != "controller") c.guid = d;
    }
    c.mode = mode[i] >= 1 && mode[i] <= 3 ? static_cast<uint32_t>(mode[i]) : 1u;
    c.deadzone = deadzone[i];
  }
}

void host_input_open(const char *program_path) {
  load_input_config(program_path);
  for (int i = 0; i < 2; ++i) {
    PlayerInput &p = g_players[i];
    p.source = s_configured[i].source;
    std::snprintf(p.guid, sizeof p.guid, "%s", s_configured[i].guid.c_str());
    p.pad_mode = s_configured[i].mode;
    p.deadzone = s_configured[i].deadzone;
  }
  refresh_player_devices();
}

int capture_pad_slot_view(int port, PsxNetPad *out, bool blank, bool want_sticks) {
  if (!out || port < 0 || port > 1) return 0;
  *out = PsxNetPad{};
  const PlayerInput &p = g_players[port];
  const bool any = dev_any_input_enabled() && port == 0;
  if (p.source == PlayerInput::Mouse || p.source == PlayerInput::GunCon) return 0;
  if (p.source == PlayerInput::None && !any) return 0;
  // While an in-game menu has the keyboard and mouse the port reads released.
  if (psx_host_ui_capture_active()) blank = true;
  // A live DualShock is in the mode the game (or the player's mode button)
  // put it in; any other port in its configured mode, the mod's override
  // included, which a registered presentation policy may still change.
  const bool live = live_pad_mode(port);
  int mode = live ? (sio_get_pad_analog(port) || sio_get_pad_config_mode(port) ? 1 : 2)
                  : mod_controller_configured_mode(port, static_cast<int>(p.pad_mode));
  if (!live && g_mod_controller_policy[port].policy) {
    uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    pad_sticks_for(p, port + 1, sticks, false);
    const uint16_t word = pad_buttons_for(p, port + 1, true);
    PadSources sources;
    sources.device = p.source != PlayerInput::None;
    sources.keyboard = true;
    sources.any_device = any;
    mode = controller_policy_resolve_mode(port, port + 1, mode, sources, p, word, sticks);
  }
  const bool analog = mode == 1;
  const uint8_t type = p.is_wheel ? 2 : analog ? 1 : 0;
  if (!blank) {
    const bool analog_now = p.is_wheel || want_sticks || analog;
    uint16_t word = pad_buttons_for(p, port + 1, analog_now);
    if (p.source != PlayerInput::Keyboard) word &= pad_from_keyboard(port + 1);
    if (any) word &= any_gamepad_word(analog_now);
    out->buttons = word;
    if (analog || want_sticks || p.is_wheel) pad_sticks_for(p, port + 1, out->sticks, false);
  }
  out->type = type;
  out->connected = 1;
  return 1;
}

void apply_input_override_to_sio(uint16_t word) {
  const PlayerInput &p1 = g_players[0];
  const bool analog = p1.pad_mode == 1 || (p1.source == PlayerInput::None && dev_any_input_enabled());
  PsxNetPad pad;
  pad.buttons = word;
  if (analog) {
    pad.sticks[0] = !(word & 0x0020) ? 0xFF : !(word & 0x0080) ? 0x00 : 0x80;
    pad.sticks[1] = !(word & 0x0040) ? 0xFF : !(word & 0x0010) ? 0x00 : 0x80;
  }
  pad.type = p1.is_wheel ? 2 : analog ? 1 : 0;
  pad.connected = 1;
  psx_pad_apply_to_sio(0, &pad);
  note_pad(0, pad);
}

void sample_pad_into_sio(int override_word) {
  sio_set_pads_swapped(g_controller_ports_swapped && !psx_netplay_active());
  if (override_word >= 0) {
    apply_input_override_to_sio(static_cast<uint16_t>(override_word));
    return;
  }
  const int ports = g_offline_pad_count >= 2 ? 2 : 1;
  for (int port = 0; port < ports; ++port) {
    if (sample_negcon_slot(port)) continue;
    PsxNetPad pad;
    // Without a transform the frame is not rebuilt for one (no second read).
    PadExtOps ops = pad_ext_host_ops();
    if (!mod_pad_transform_wanted(port)) ops.pad_transform = nullptr;
    if (!pad_ext_resolve(&ops, port, &pad)) continue;
    // A mod-driven port presents the type its source resolved to.
    if (live_pad_mode(port) && !mod_controller_source_present(port))
      psx_pad_update_input(port, &pad);
    else
      psx_pad_apply_to_sio(port, &pad);
    note_pad(port, pad);
  }
  sample_pointer_devices();
}

namespace {
int s_hold_count = -1;
uint16_t s_hold_words[2] = {0xFFFF, 0xFFFF};
}  // namespace

int parse_hold_pads(const char *text, uint16_t words[2]) {
  words[0] = words[1] = 0xFFFF;
  if (!text || !*text) return 0;
  unsigned int a = 0xFFFF, b = 0xFFFF;
  const int count = std::sscanf(text, "%x,%x", &a, &b);
  if (count <= 0) return 0;
  words[0] = static_cast<uint16_t>(a);
  if (count >= 2) words[1] = static_cast<uint16_t>(b);
  return count;
}

void env_pad_hold_apply() {
  if (s_hold_count < 0) {
    s_hold_count = parse_hold_pads(std::getenv("PSX_HOLD_PADS"), s_hold_words);
    if (s_hold_count > 0) {
      std::printf("kelvantor: PSX_HOLD_PADS %d port(s)\n", s_hold_count);
      std::fflush(stdout);
    }
  }
  if (s_hold_count <= 0) return;
  sio_set_pad_state_slot(0, s_hold_words[0]);
  if (s_hold_count >= 2) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_state_slot(1, s_hold_words[1]);
  }
}

void env_pad_hold_reset_for_tests() { s_hold_count = -1; }
