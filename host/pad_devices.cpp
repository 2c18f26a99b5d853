#include "host/pad_devices.h"

#include <SDL3/SDL.h>

#include <cmath>

#include "core/interrupts.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "host/controller_read.h"
#include "host/frame_steps.h"
#include "host/host_window.h"
#include "host/keybinds.h"
#include "host/player_devices.h"

namespace {

constexpr int kNegconDevice = 2;
constexpr uint16_t kCross = 0x4000, kSquare = 0x8000, kL1 = 0x0400;
constexpr GunconReading kNoLight{0xFFFF, 1, 10};
constexpr int kGunconControls = 5;

double s_mouse_frac_x = 0.0, s_mouse_frac_y = 0.0;
SDL_Cursor *s_crosshair = nullptr;
int s_guncon_blocked = -1;

bool any_player(uint32_t source) { return g_players[0].source == source || g_players[1].source == source; }

}  // namespace

int mouse_motion_step(double *frac, double delta) {
  const double v = delta * g_mouse_sensitivity + *frac;
  const double whole = std::trunc(v);
  *frac = v - whole;
  return static_cast<int>(whole);
}

int sample_negcon_slot(int port) {
  if (port < 0 || port > 1 || sio_get_port_device(port) != kNegconDevice) return 0;
  const PlayerInput &p = g_players[port];
  const uint16_t buttons = p.source == PlayerInput::Gamepad   ? pad_buttons_for(p, port + 1, true)
                           : p.source == PlayerInput::Keyboard ? pad_from_keyboard(port + 1)
                                                               : 0xFFFF;
  uint8_t sticks[4];
  pad_sticks_for(p, port + 1, sticks, true);
  uint8_t rt = 0, lt = 0;
  if (p.source == PlayerInput::Gamepad && p.gamepad) {
    rt = trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
    lt = trigger_byte(SDL_GetGamepadAxis(p.gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  }
  const uint8_t i = (buttons & kCross) == 0 ? 0xFF : rt;
  const uint8_t ii = (buttons & kSquare) == 0 ? 0xFF : lt;
  const uint8_t l = (buttons & kL1) == 0 ? 0xFF : 0;
  sio_set_negcon_state(port, buttons, sticks[0], i, ii, l);
  return 1;
}

void sample_mouse_ports(bool captured, float dx, float dy, bool left, bool right) {
  int ix = 0, iy = 0;
  if (captured) {
    ix = mouse_motion_step(&s_mouse_frac_x, dx);
    iy = mouse_motion_step(&s_mouse_frac_y, dy);
  } else {
    s_mouse_frac_x = s_mouse_frac_y = 0.0;
  }
  for (int port = 0; port < 2; ++port) {
    if (g_players[port].source != PlayerInput::Mouse) continue;
    if (captured) {
      sio_mouse_add_motion(port, ix, iy);
      sio_set_mouse_buttons(port, left, right);
    } else {
      sio_mouse_clear_motion(port);
      sio_set_mouse_buttons(port, 0, 0);
    }
  }
}

GunconReading guncon_reading(int w, int h, float mx, float my, int num, int den, uint32_t held, int x1, int x2,
                             int y1, int y2, bool pal) {
  uint16_t buttons = 0xFFFF;
  if (held & 0x11u) buttons &= static_cast<uint16_t>(~0x2000u);  // trigger, off-screen shot
  if (held & 0x02u) buttons &= static_cast<uint16_t>(~0x0008u);  // a
  if (held & 0x04u) buttons &= static_cast<uint16_t>(~0x4000u);  // b
  GunconReading off{buttons, 1, 10};
  if (num <= 0 || den <= 0) num = 4, den = 3;
  const int t = static_cast<int>(static_cast<long long>(w) * den / num);
  int pw = 0, ph = 0;
  if (h >= t) {
    pw = w;
    ph = t;
  } else {
    pw = static_cast<int>(static_cast<long long>(h) * num / den);
    ph = h;
  }
  if (pw < 1 || ph < 1 || (held & 0x18u)) return off;
  const double nx = (mx - (w - pw) / 2) / pw, ny = (my - (h - ph) / 2) / ph;
  if (nx < 0.0 || nx > 1.0 || ny < 0.0 || ny > 1.0) return off;

  if (x2 <= x1) {
    x1 = pal ? 624 : 600;
    x2 = pal ? 3184 : 3160;
  }
  const double f = pal ? 53.203425 : 53.693175;
  const long long g = std::llround((nx * (x2 - x1) + x1) * 8.0 / f);
  const uint16_t x = g <= 13 ? 2 : g >= 65546 ? 65535 : static_cast<uint16_t>(g - 11);

  const int vmin = pal ? 20 : 16, cap = pal ? 308 : 256, def = pal ? 288 : 240;
  int start = vmin, height = def;
  if (y2 > y1) {
    const int hgt = std::min(std::max(y2, vmin), cap) - std::max(y1, vmin);
    if (hgt > 0) {
      start = y1;
      height = hgt;
    }
  }
  const int row = std::min(static_cast<int>(ny * height), height - 1);
  return GunconReading{buttons, x, static_cast<uint16_t>(start + row)};
}

void sample_guncon_ports(bool blocked) {
  if (static_cast<int>(blocked) != s_guncon_blocked) {
    s_guncon_blocked = blocked;
    if (!blocked && !s_crosshair) s_crosshair = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    SDL_SetCursor(blocked || !s_crosshair ? SDL_GetDefaultCursor() : s_crosshair);
  }
  GunconReading r = kNoLight;
  if (!blocked) {
    float mx = 0, my = 0;
    SDL_GetMouseState(&mx, &my);
    uint32_t held = 0;
    int count = 0;
    const bool *state = SDL_GetKeyboardState(&count);
    if (state && count >= 512) {
      uint8_t keys[512];
      for (int i = 0; i < 512; ++i) keys[i] = state[i] ? 1 : 0;
      for (int c = 0; c < kGunconControls; ++c)
        if (psx_keybinds_guncon_held(keys, c)) held |= 1u << c;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(host_window(), &w, &h);
    int x1 = 0, x2 = 0, y1 = 0, y2 = 0, hr1 = 0, hr2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hr1, &hr2);
    r = guncon_reading(w, h, mx, my, g_video_aspect_num, g_video_aspect_den, held, x1, x2, y1, y2,
                       psx_video_timing_is_pal() != 0);
  }
  for (int port = 0; port < 2; ++port)
    if (g_players[port].source == PlayerInput::GunCon) sio_set_guncon_state(port, r.buttons, r.x, r.y);
}

void sample_pointer_devices() {
  SDL_Window *window = host_window();
  if (!window) return;
  const bool captured = SDL_GetWindowRelativeMouseMode(window);
  if (any_player(PlayerInput::Mouse)) {
    float dx = 0, dy = 0;
    const SDL_MouseButtonFlags b = SDL_GetRelativeMouseState(&dx, &dy);
    sample_mouse_ports(captured, dx, dy, (b & SDL_BUTTON_LMASK) != 0, (b & SDL_BUTTON_RMASK) != 0);
  }
  if (any_player(PlayerInput::GunCon)) {
    const bool focus = (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    sample_guncon_ports(!focus || captured);
  }
}

void pad_devices_reset_for_tests() {
  s_mouse_frac_x = s_mouse_frac_y = 0.0;
  s_guncon_blocked = -1;
}
