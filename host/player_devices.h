// The two host players and the host devices that drive the PS1 pad ports:
// keyboard, an SDL gamepad (a steering wheel presents a JogCon), the mouse as
// a PS1 mouse or GunCon, or nothing. Main thread only.
#pragma once

#include <cstdint>

struct SDL_Gamepad;
struct SDL_Haptic;
struct SDL_Joystick;

// A wheel's haptic device and its two effects (ids -1 when absent).
struct PsxJogconHaptic {
  SDL_Haptic *haptic = nullptr;
  int32_t constant_id = -1;
  int32_t spring_id = -1;
};
// The force feedback to play: constant-force level (a signed 16-bit level
// stored unsigned) and spring coefficient; 0 stops that effect.
struct PsxJogconFfb {
  uint16_t constant = 0;
  uint16_t spring = 0;
};
// The backend record the rumble update drives force feedback through.
struct PsxJogconFfbBackend {
  void *context = nullptr;
  void (*play)(void *context, PsxJogconFfb *ffb, uint32_t duration_ms) = nullptr;
  void (*stop)(void *context) = nullptr;
};

struct PlayerInput {
  enum Source : uint32_t { None = 0, Keyboard = 1, Gamepad = 2, Mouse = 3, GunCon = 4 };
  uint32_t source = None;
  char guid[40] = {};  // wanted gamepad; empty: any
  uint32_t pad_mode = 1;  // 1 analog, 2 digital, 3 NeGcon
  int32_t deadzone = 3277;
  SDL_Gamepad *gamepad = nullptr;
  int32_t instance_id = -1;
  int32_t preferred_instance = -1;
  uint8_t rumble_small = 0;
  uint8_t rumble_large = 0;
  uint8_t rumble_known = 0;
  uint8_t rumble_rejected = 0;
  uint8_t is_wheel = 0;
  uint8_t haptic_tried = 0;
  PsxJogconHaptic haptic;
  PsxJogconFfb ffb_last;
  uint8_t ffb_playing = 0;
};

extern PlayerInput g_players[2];

extern "C" int psx_controller_name_is_wheel(const char *name);
// Rebinds gamepads to both players and presents both ports to the SIO.
void refresh_player_devices();
extern "C" {
// The wheel haptic device of a gamepad's joystick: 1 when it opened with a
// constant-force or spring effect.
int psx_jogcon_haptic_open(PsxJogconHaptic *h, SDL_Joystick *joystick);
void psx_jogcon_haptic_close(PsxJogconHaptic *h);
PsxJogconFfbBackend *psx_jogcon_haptic_backend(PsxJogconFfbBackend *out, PsxJogconHaptic *h);
}
// Stops a playing force-feedback effect through the backend and clears the
// player's current effect; the device stays open.
void jogcon_ffb_stop_player(PlayerInput &player);
// Test support: the haptic open and backend fill the rumble update uses
// (null restores SDL's haptic ones).
using JogconHapticOpenFn = int (*)(PsxJogconHaptic *h, SDL_Joystick *joystick);
using JogconHapticBackendFn = PsxJogconFfbBackend *(*)(PsxJogconFfbBackend *out, PsxJogconHaptic *h);
void jogcon_haptic_set_driver(JogconHapticOpenFn open, JogconHapticBackendFn backend);
int jogcon_haptic_open_for(PsxJogconHaptic *h, SDL_Joystick *joystick);
PsxJogconFfbBackend *jogcon_haptic_backend_for(PsxJogconFfbBackend *out, PsxJogconHaptic *h);

// Releases one player's gamepad; its settings stay.
void close_player(PlayerInput &player);
// The port's device and profile to the SIO; the mode the port starts in
// (1 analog, 2 digital).
int assert_sio_pad_profile(int port, bool force_connected);
// Whether the pad on port 0/1 is a live DualShock: its analog mode belongs to
// the game and to the player's mode button.
bool live_pad_mode(int port);

extern "C" {
// Taken at start-up: the title locks the controller mode; an input route or
// replay was requested.
extern int g_controller_mode_locked;
extern int g_controller_route_input;
}
