#include "host/player_devices.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "devices/sio.h"
#include "host/local_mouse.h"
#include "host/mod_presentation.h"
#include "host/pad_ext.h"
#include "netplay/netplay.h"

PlayerInput g_players[2];

extern "C" {
int g_controller_mode_locked = 0;
int g_controller_route_input = 0;
}

namespace {

SDL_HapticEffect constant_effect(int16_t level, uint32_t length) {
  SDL_HapticEffect e{};
  e.type = SDL_HAPTIC_CONSTANT;
  e.constant.direction.type = SDL_HAPTIC_CARTESIAN;
  e.constant.direction.dir[0] = 1;
  e.constant.length = length;
  e.constant.level = level;
  return e;
}

SDL_HapticEffect spring_effect(uint16_t coefficient, uint32_t length) {
  SDL_HapticEffect e{};
  e.type = SDL_HAPTIC_SPRING;
  e.condition.direction.type = SDL_HAPTIC_CARTESIAN;
  e.condition.direction.dir[0] = 1;
  e.condition.length = length;
  e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
  e.condition.right_coeff[0] = e.condition.left_coeff[0] = static_cast<int16_t>(coefficient);
  return e;
}

void ffb_play(void *ctx, PsxJogconFfb *ffb, uint32_t duration_ms) {
  auto *h = static_cast<PsxJogconHaptic *>(ctx);
  if (!h || !h->haptic || !ffb) return;
  if (h->constant_id >= 0) {
    if (ffb->constant) {
      SDL_HapticEffect e = constant_effect(static_cast<int16_t>(ffb->constant), duration_ms);
      if (SDL_UpdateHapticEffect(h->haptic, h->constant_id, &e)) SDL_RunHapticEffect(h->haptic, h->constant_id, 1);
    } else {
      SDL_StopHapticEffect(h->haptic, h->constant_id);
    }
  }
  if (h->spring_id >= 0) {
    if (ffb->spring) {
      SDL_HapticEffect e = spring_effect(ffb->spring, duration_ms);
      if (SDL_UpdateHapticEffect(h->haptic, h->spring_id, &e)) SDL_RunHapticEffect(h->haptic, h->spring_id, 1);
    } else {
      SDL_StopHapticEffect(h->haptic, h->spring_id);
    }
  }
}

void ffb_stop(void *ctx) {
  auto *h = static_cast<PsxJogconHaptic *>(ctx);
  if (h && h->haptic) SDL_StopHapticEffects(h->haptic);
}

JogconHapticOpenFn s_haptic_open = psx_jogcon_haptic_open;
JogconHapticBackendFn s_haptic_backend = psx_jogcon_haptic_backend;

struct Presented {
  int source = -1;
  int type = -1;
  int32_t instance = 0;
  bool live = false;
};
Presented s_presented[2];

std::string guid_text(SDL_JoystickID id) {
  char text[64] = {};
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof(text));
  return text;
}

void open_gamepad(PlayerInput &player, int number, SDL_JoystickID id) {
  player.gamepad = SDL_OpenGamepad(id);
  if (!player.gamepad) return;
  const SDL_JoystickID instance = SDL_GetGamepadID(player.gamepad);
  player.instance_id = instance ? static_cast<int32_t>(instance) : -1;
  player.preferred_instance = player.instance_id;
  std::snprintf(player.guid, sizeof(player.guid), "%s", guid_text(id).c_str());
  const char *name = SDL_GetGamepadName(player.gamepad);
  player.is_wheel = static_cast<uint8_t>(psx_controller_name_is_wheel(name));
  player.rumble_known = player.rumble_rejected = 0;
  std::printf("kelvantor runtime: opened controller for slot %d (instance %d): %s\n", number, player.instance_id,
              name && *name ? name : "(unnamed)");
  if (player.is_wheel)
    std::printf("kelvantor runtime: steering wheel detected for slot %d; using JogCon SIO input\n", number);
  std::fflush(stdout);
}

// Scans SDL's joysticks for a gamepad this player may take.
void bind_gamepad(int index) {
  PlayerInput &self = g_players[index];
  const PlayerInput &other = g_players[1 - index];
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  SDL_JoystickID taken = 0, by_guid = 0, first = 0;
  for (int i = 0; ids && i < count && !taken; ++i) {
    const SDL_JoystickID id = ids[i];
    if (!SDL_IsGamepad(id)) continue;
    const int32_t instance = static_cast<int32_t>(id);
    if (other.gamepad && other.instance_id == instance) continue;
    if (other.source == PlayerInput::Gamepad && other.preferred_instance == instance &&
        self.preferred_instance != instance)
      continue;
    const std::string guid = guid_text(id);
    if (instance == self.preferred_instance && (self.guid[0] == '\0' || guid == self.guid)) {
      taken = id;
    } else {
      if (!by_guid && self.guid[0] != '\0' && guid == self.guid) by_guid = id;
      if (!first) first = id;
    }
  }
  SDL_free(ids);
  const SDL_JoystickID chosen = taken ? taken : by_guid ? by_guid : first;
  if (chosen) open_gamepad(self, index + 1, chosen);
}

void present_port(int port) {
  const PlayerInput &p = g_players[port];
  const bool live = live_pad_mode(port);
  const int type = p.is_wheel ? 2 : p.pad_mode == 3 ? 3 : 1;
  Presented &last = s_presented[port];
  if (live && last.source == static_cast<int>(p.source) && last.type == type && last.instance == p.instance_id &&
      last.live)
    return;
  last = {static_cast<int>(p.source), type, p.instance_id, live};
  const int mode = assert_sio_pad_profile(port, false);
  if (live) {
    sio_reset_dualshock(port);
    return;
  }
  // A mod's pad transform starts the port in its own initial type.
  const int transform_type = mod_pad_transform_initial_type(port);
  const int start = transform_type >= 0 ? transform_type : p.is_wheel ? 2 : mode == 1 ? 1 : 0;
  if (start == 1 || start == 2) sio_set_pad_config_capable(port, 1);
  sio_set_pad_type(port, start, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

bool live_pad_mode(int port) {
  if (port < 0 || port > 1) return false;
  const PlayerInput &p = g_players[port];
  return !g_controller_mode_locked && !p.is_wheel && p.pad_mode != 3 && p.source != PlayerInput::Mouse &&
         p.source != PlayerInput::GunCon && !psx_netplay_active() && !g_controller_route_input &&
         mod_pad_transform_initial_type(port) < 0 && !mod_controller_presentation_owned(port);
}

extern "C" {

int psx_jogcon_haptic_open(PsxJogconHaptic *h, SDL_Joystick *joystick) {
  if (!h) return 0;
  *h = PsxJogconHaptic{};
  if (!joystick) return 0;
  if (!SDL_WasInit(SDL_INIT_HAPTIC) && !SDL_InitSubSystem(SDL_INIT_HAPTIC)) return 0;
  SDL_Haptic *haptic = SDL_OpenHapticFromJoystick(joystick);
  if (!haptic) return 0;
  const uint32_t features = SDL_GetHapticFeatures(haptic);
  if (features & SDL_HAPTIC_CONSTANT) {
    SDL_HapticEffect e = constant_effect(0, 120);
    h->constant_id = SDL_CreateHapticEffect(haptic, &e);
  }
  if (features & SDL_HAPTIC_SPRING) {
    SDL_HapticEffect e = spring_effect(0, 120);
    h->spring_id = SDL_CreateHapticEffect(haptic, &e);
  }
  if (h->constant_id < 0 && h->spring_id < 0) {
    SDL_CloseHaptic(haptic);
    *h = PsxJogconHaptic{};
    return 0;
  }
  h->haptic = haptic;
  return 1;
}

void psx_jogcon_haptic_close(PsxJogconHaptic *h) {
  if (!h) return;
  if (h->haptic) {
    SDL_StopHapticEffects(h->haptic);
    SDL_CloseHaptic(h->haptic);
  }
  *h = PsxJogconHaptic{};
}

PsxJogconFfbBackend *psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *h) {
  if (!out) return out;
  out->context = h;
  out->play = ffb_play;
  out->stop = ffb_stop;
  return out;
}

}  // extern "C"

void jogcon_haptic_set_driver(JogconHapticOpenFn open, JogconHapticBackendFn backend) {
  s_haptic_open = open ? open : psx_jogcon_haptic_open;
  s_haptic_backend = backend ? backend : psx_jogcon_haptic_backend;
}

int jogcon_haptic_open_for(PsxJogconHaptic *h, SDL_Joystick *joystick) { return s_haptic_open(h, joystick); }

PsxJogconFfbBackend *jogcon_haptic_backend_for(PsxJogconFfbBackend *out, PsxJogconHaptic *h) {
  return s_haptic_backend(out, h);
}

extern "C" int psx_controller_name_is_wheel(const char *name) {
  if (!name || !*name) return 0;
  std::string low = name;
  low = text_to_lower(low);
  static constexpr const char *kWheels[] = {"wheel", "g29",           "g920",         "g923",    "g27",
                                            "g25",   "driving force", "t150",         "t300",    "t500",
                                            "t248",  "tx racing",     "thrustmaster", "fanatec", "moza"};
  for (const char *w : kWheels)
    if (low.find(w) != std::string::npos) return 1;
  return 0;
}

void jogcon_ffb_stop_player(PlayerInput &player) {
  if (player.ffb_playing) {
    PsxJogconFfbBackend backend;
    jogcon_haptic_backend_for(&backend, &player.haptic);
    if (backend.stop) backend.stop(backend.context);
  }
  player.ffb_playing = 0;
  player.ffb_last = PsxJogconFfb{};
}

void close_player(PlayerInput &player) {
  jogcon_ffb_stop_player(player);
  psx_jogcon_haptic_close(&player.haptic);
  player.haptic_tried = 0;
  if (player.gamepad) {
    if (player.rumble_small || player.rumble_large) SDL_RumbleGamepad(player.gamepad, 0, 0, 0);
    SDL_CloseGamepad(player.gamepad);
    player.gamepad = nullptr;
    player.instance_id = -1;
  }
  player.is_wheel = 0;
  player.rumble_small = player.rumble_large = 0;
  player.rumble_known = player.rumble_rejected = 0;
}

int assert_sio_pad_profile(int port, bool force_connected) {
  const PlayerInput &p = g_players[port];
  const bool live = live_pad_mode(port);
  const PsxModControllerPolicy &policy = g_mod_controller_policy[port];
  const int mode = live            ? 2
                   : policy.policy ? static_cast<int>(policy.initial_mode)
                                   : mod_controller_configured_mode(port, static_cast<int>(p.pad_mode));
  int device = 0;
  if (p.source == PlayerInput::Keyboard || p.source == PlayerInput::Gamepad) device = p.pad_mode == 3 ? 2 : 0;
  if (p.source == PlayerInput::Mouse) device = 1;
  if (p.source == PlayerInput::GunCon) device = 3;
  sio_set_port_device(port, device);
  sio_set_pad_connected(port, p.source != PlayerInput::None || force_connected);
  sio_set_pad_config_capable(port, policy.policy ? policy.flag != 0 : live || p.is_wheel || p.pad_mode != 2);
  return mode;
}

void refresh_player_devices() {
  const bool netplay = psx_netplay_active();
  // Devices change under the mouse a mod steers: it lets go.
  psx_local_mouse_reset();
  for (int i = 0; i < 2; ++i) {
    PlayerInput &p = g_players[i];
    bool connected = false;
    std::string device_guid;
    if (p.gamepad) {
      connected = SDL_GamepadConnected(p.gamepad);
      device_guid = guid_text(SDL_GetGamepadID(p.gamepad));
    }
    if (p.source == PlayerInput::Gamepad && p.gamepad && connected) {
      if (p.guid[0] != '\0' && !device_guid.empty() && device_guid != p.guid) close_player(p);
    } else if (p.source != PlayerInput::Gamepad || p.gamepad) {
      close_player(p);
    }
    if (p.source == PlayerInput::Gamepad && !p.gamepad) bind_gamepad(i);
    if (!netplay && !g_controller_route_input) present_port(i);
  }
}
