#include "host/rumble.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/env.h"
#include "devices/sio.h"
#include "host/player_devices.h"

uint32_t g_rumble_vblank = 0;
PsxModRumble g_mod_rumble[2] = {};
uint8_t g_jogcon_ffb = 0;

namespace {

constexpr uint32_t kModRumbleFrames = 7;  // a mod request lives 8 updates
constexpr uint32_t kRumbleMs = 100;
constexpr int kJogconMode = 2;
constexpr uint32_t kFfbMs = 120;

}  // namespace

void jogcon_ffb_player(PlayerInput &p, int port, bool active, uint8_t command, uint8_t strength, bool trace) {
  if (active && !p.haptic_tried && p.gamepad) {
    p.haptic_tried = 1;
    if (jogcon_haptic_open_for(&p.haptic, SDL_GetGamepadJoystick(p.gamepad)))
      std::printf("kelvantor runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                  port + 1, p.haptic.constant_id >= 0 ? "yes" : "no", p.haptic.spring_id >= 0 ? "yes" : "no");
  }
  const PsxJogconFfb previous = p.ffb_last;
  PsxJogconFfbBackend backend;
  jogcon_haptic_backend_for(&backend, &p.haptic);
  int16_t constant = 0;
  uint16_t spring = 0;
  if (active) jogcon_ffb_values(command, strength, g_jogcon_ffb_invert != 0, &constant, &spring);
  if (constant || spring) {
    PsxJogconFfb ffb{static_cast<uint16_t>(constant), spring};
    if (backend.play) backend.play(backend.context, &ffb, kFfbMs);
    p.ffb_playing = 1;
    p.ffb_last = ffb;
  } else {
    if (p.ffb_playing && backend.stop) backend.stop(backend.context);
    p.ffb_playing = 0;
    p.ffb_last = PsxJogconFfb{};
  }
  if (trace && (p.ffb_last.constant != previous.constant || p.ffb_last.spring != previous.spring))
    std::printf("kelvantor ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", port + 1, command,
                strength, static_cast<int16_t>(p.ffb_last.constant), p.ffb_last.spring,
                p.haptic.haptic ? "wheel" : "none");
}

bool rumble_trace_on() {
  static int on = -1;
  if (on < 0) {
    on = env_flag_set_not_zero("PSX_RUMBLE_TRACE") ? 1 : 0;
  }
  return on == 1;
}

void jogcon_ffb_values(uint8_t command, uint8_t strength, bool invert, int16_t *constant, uint16_t *spring) {
  *constant = 0;
  *spring = 0;
  const uint8_t c = command & 0xF, s = strength & 0xF;
  if (!c || !s) return;
  const int magnitude = s * 32767 / 15;
  if (c == 1 || c == 2) {
    int level = c == 1 ? magnitude : -magnitude;
    if (invert) level = -level;
    *constant = static_cast<int16_t>(level);
  } else {
    *spring = static_cast<uint16_t>(magnitude);
  }
}

void rumble_player(PlayerInput &p, int slot, uint8_t small_motor, uint8_t large_motor, bool trace) {
  const bool changed = !p.rumble_known || small_motor != p.rumble_small || large_motor != p.rumble_large;
  if (p.gamepad) {
    bool sent = true, tried = false;
    if (small_motor || large_motor) {
      tried = true;
      sent =
          SDL_RumbleGamepad(p.gamepad, static_cast<uint16_t>(large_motor * 257), small_motor ? 0xFFFF : 0, kRumbleMs);
    } else if (changed && p.rumble_known) {
      tried = true;
      sent = SDL_RumbleGamepad(p.gamepad, 0, 0, 0);
    }
    if (tried && !sent && !p.rumble_rejected) {
      std::fprintf(stderr, "kelvantor runtime: controller for slot %d rejected rumble: %s\n", slot, SDL_GetError());
      p.rumble_rejected = 1;
    }
    if (trace && changed) std::printf("kelvantor rumble: slot=%d small=%u large=%u\n", slot, small_motor, large_motor);
  } else if (trace && changed) {
    std::printf("kelvantor rumble: slot=%d small=%u large=%u host=none\n", slot, small_motor, large_motor);
  }
  p.rumble_small = small_motor;
  p.rumble_large = large_motor;
  p.rumble_known = 1;
}

void update_controller_rumble() {
  ++g_rumble_vblank;
  const bool trace = rumble_trace_on();
  for (int port = 0; port < 2; ++port) {
    uint8_t command = 0, strength = 0;
    sio_get_pad_jogcon_motor(port, &command, &strength);
    jogcon_ffb_player(g_players[port], port, g_jogcon_ffb && sio_get_pad_analog(port) == kJogconMode, command, strength,
                      trace);
    uint8_t small_motor = 0, large_motor = 0;
    sio_get_pad_rumble(port, &small_motor, &large_motor);
    const PsxModRumble &mod = g_mod_rumble[port];
    if (mod.active && g_rumble_vblank - mod.stamp <= kModRumbleFrames) {
      if (mod.small_on && small_motor == 0) small_motor = 255;
      large_motor = std::max(large_motor, mod.large);
    }
    rumble_player(g_players[port], port + 1, small_motor, large_motor, trace);
  }
}
