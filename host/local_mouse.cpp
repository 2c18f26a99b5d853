#include "host/local_mouse.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/keybinds.h"
#include "ui_ingame/host_osd.h"

namespace psx {

namespace {
constexpr uint64_t kFreshNs = 250000000ull;
constexpr uint32_t kPolicySize = 32, kSampleSize = 16;
const char kBoundNotice[] = "Mouse hold disabled: control is bound to P1";
const char kFailureNotice[] = "Mouse capture failed; native controls remain active";

bool within(uint64_t ts, uint64_t now) { return now >= ts && now - ts <= kFreshNs; }
}  // namespace

uint32_t mouse_control_code(MouseControl c) {
  const uint32_t n = static_cast<uint32_t>(c);
  if (n >= 1 && n <= 5) return 512 + n;
  if (c == MouseControl::Escape) return 41;
  if (c == MouseControl::LeftAlt) return 226;
  return 0;
}

LocalMousePolicy::LocalMousePolicy(void *user, CaptureFn capture, SuppressFn suppress, NoticeFn notice)
    : user_(user), capture_(capture), suppress_(suppress), notice_(notice) {}

bool LocalMousePolicy::install(const PSXModMousePolicy *p) {
  if (!p || installed() || p->struct_size != kPolicySize || p->hold > 2 || !p->allowed || !p->event || !p->sample)
    return false;
  policy_ = *p;
  reset();
  return true;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t ts, double x, double y) {
  if (!installed()) return;
  const PSXModMouseEvent e{32, kind, ts, x, y};
  policy_.event(&e);
}

void LocalMousePolicy::reset() {
  if (captured_) capture_(user_, false);
  suspended_ = false;
  epoch_ns_ = last_update_ns_;
  event_seen_ = false;
  captured_ = false;
  hold_latched_ = hold_held_;
  hold_active_ = false;
  dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::suspend() {
  epoch_ns_ = last_update_ns_;
  event_seen_ = false;
  hold_latched_ = hold_held_;
  hold_active_ = false;
  if (!suspended_) dispatch(0, 0, 0, 0);
  suspended_ = true;
}

void LocalMousePolicy::clear() {
  reset();
  policy_ = PSXModMousePolicy{};
  host_ = LocalMouseHost{};
  last_update_ns_ = last_event_ns_ = epoch_ns_ = 0;
  has_update_ = event_seen_ = captured_ = hold_held_ = hold_latched_ = left_held_ = click_consumed_ =
      hold_active_ = bound_notice_shown_ = failure_notice_shown_ = persistent_ = across_transitions_ =
          suspended_ = false;
}

bool LocalMousePolicy::persistent_capture(bool on) {
  if (!installed()) return false;
  reset();
  persistent_ = on;
  return true;
}

bool LocalMousePolicy::capture_across_transitions(bool on) {
  if (!installed()) return false;
  reset();
  across_transitions_ = on;
  return true;
}

MouseControl LocalMousePolicy::hold_control() const {
  return policy_.hold == 1 ? MouseControl::Right : policy_.hold == 2 ? MouseControl::LeftAlt : MouseControl::None;
}

bool LocalMousePolicy::ready() const {
  return installed() && host_.live && host_.focused && host_.local_pad && host_.analog_pad;
}

bool LocalMousePolicy::allowed() const {
  return ready() && !host_.stick_moved && !host_.start_held && policy_.allowed(host_.pad_buttons) != 0;
}

bool LocalMousePolicy::capture_allowed() const { return ready() && !host_.stick_moved; }

bool LocalMousePolicy::valid_time(uint64_t ts, uint64_t now) {
  if (within(ts, now) && ts >= epoch_ns_ && (!event_seen_ || ts >= last_event_ns_)) {
    last_event_ns_ = ts;
    event_seen_ = true;
    return true;
  }
  reset();
  return false;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost &host) {
  const bool stale = has_update_ && (now < last_update_ns_ || now - last_update_ns_ > kFreshNs);
  last_update_ns_ = now;
  has_update_ = true;
  host_ = host;
  if (across_transitions_ && persistent_ && captured_ && ready() && !host_.stick_moved) {
    if (!stale && !host_.start_held && policy_.allowed(host_.pad_buttons)) {
      if (suspended_) {
        epoch_ns_ = now;
        event_seen_ = false;
        suspended_ = false;
      }
    } else {
      suspend();
    }
  } else if (stale || !allowed()) {
    reset();
  }
  if (!host_.hold_bound) {
    bound_notice_shown_ = false;
  } else {
    if (!bound_notice_shown_) {
      bound_notice_shown_ = true;
      notice_(user_, kBoundNotice);
    }
    if (captured_ && !hold_latched_) {
      hold_latched_ = true;
      if (hold_active_) {
        hold_active_ = false;
        dispatch(4, 0, 0, 0);
        last_event_ns_ = std::max(last_event_ns_, now);
        event_seen_ = true;
      }
    }
  }
}

void LocalMousePolicy::left_release(uint64_t ts, uint64_t now) {
  left_held_ = false;
  if (persistent_ && captured_ && (allowed() || (across_transitions_ && capture_allowed()))) {
    const bool consumed = click_consumed_;
    click_consumed_ = false;
    if (ts != 0 && !(across_transitions_ && ts < epoch_ns_)) valid_time(ts, now);
    (void)consumed;
    return;
  }
  const bool timely = captured_ && allowed() && within(ts, now) && ts >= epoch_ns_ &&
                      (!event_seen_ || ts >= last_event_ns_) && (!has_update_ || within(last_update_ns_, now));
  const bool consumed = click_consumed_;
  click_consumed_ = false;
  if (captured_ || consumed) reset();
  if (timely) epoch_ns_ = ts;
}

void LocalMousePolicy::hold_release(uint64_t ts, uint64_t now) {
  hold_held_ = false;
  hold_latched_ = false;
  if (captured_ && hold_active_) {
    hold_active_ = false;
    dispatch(4, 0, 0, 0);
    const uint64_t t = within(ts, now) ? ts : last_update_ns_;
    last_event_ns_ = std::max(last_event_ns_, t);
    event_seen_ = true;
  }
}

bool LocalMousePolicy::control(uint64_t ts, uint64_t now, MouseControl c, bool down, bool repeat) {
  if (c == MouseControl::None) return false;
  if (c == MouseControl::Left) {
    if (!down) {
      const bool consumed = click_consumed_;
      left_release(ts, now);
      return consumed;
    }
    const bool was_held = left_held_;
    left_held_ = true;
    if (repeat || was_held || captured_) return false;
    if (!allowed()) return false;
    if (!valid_time(ts, now)) return false;
    suppress_(user_, MouseControl::Left);
    click_consumed_ = true;
    if (capture_(user_, true)) {
      captured_ = true;
      hold_latched_ = hold_held_;
      dispatch(1, ts, 0, 0);
      return true;
    }
    capture_(user_, false);
    reset();
    if (!failure_notice_shown_) {
      failure_notice_shown_ = true;
      notice_(user_, kFailureNotice);
    }
    return true;
  }
  if (c == hold_control()) {
    if (!down) {
      hold_release(ts, now);
      return false;
    }
    const bool was_held = hold_held_;
    hold_held_ = true;
    if (captured_ && allowed() && !was_held && !repeat && !host_.hold_bound && !hold_latched_ &&
        valid_time(ts, now)) {
      hold_active_ = true;
      dispatch(3, ts, 0, 0);
    }
    return false;
  }
  if (c == MouseControl::Escape && down && captured_) {
    suppress_(user_, MouseControl::Escape);
    reset();
    return true;
  }
  return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_down) {
  if (!left_down && left_held_) left_release(0, now);
}

void LocalMousePolicy::motion(uint64_t ts, uint64_t now, double dx, double dy) {
  if (!captured_) return;
  if (allowed()) {
    if (across_transitions_ && ts < epoch_ns_) return;
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9) {
      reset();
      return;
    }
    if (!valid_time(ts, now)) return;
    if (dx == 0 && dy == 0) return;
    dispatch(2, ts, dx, dy);
  } else if (across_transitions_ && persistent_ && capture_allowed()) {
    suspend();
  } else {
    reset();
  }
}

bool LocalMousePolicy::wheel(uint64_t ts, uint64_t now, double x, double y) {
  if (!captured_ || !allowed()) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6) return false;
  if (x == 0 && y == 0) return false;
  if (!valid_time(ts, now)) return false;
  dispatch(5, ts, x, y);
  return true;
}

void LocalMousePolicy::sample(uint64_t now, uint8_t *x, uint8_t *y) {
  if (!captured_) return;
  if (allowed()) {
    PSXModMouseSample s{kSampleSize, 0, 128, 128};
    policy_.sample(now, &s);
    if (s.struct_size != kSampleSize || s.valid > 1 || s.x > 255 || s.y > 255) {
      reset();
      return;
    }
    if (s.valid == 1) {
      *x = static_cast<uint8_t>(s.x);
      *y = static_cast<uint8_t>(s.y);
    }
  } else if (across_transitions_ && persistent_ && capture_allowed()) {
    suspend();
  } else {
    reset();
  }
}

}  // namespace psx

// ---- Host glue ----

namespace {

SDL_Window *window_ = nullptr;
psx::LocalMouseHost host_;

bool capture(void *, bool on) {
  if (!window_) return !on;
  return SDL_SetWindowRelativeMouseMode(window_, on);
}

void suppress(void *, psx::MouseControl c) { psx_keybinds_suppress_control(1, psx::mouse_control_code(c)); }

void notice(void *, const char *text) { host_osd_push(text, 2000); }

psx::LocalMousePolicy &state() {
  static psx::LocalMousePolicy *instance = new psx::LocalMousePolicy(nullptr, capture, suppress, notice);
  return *instance;
}

bool hold_is_bound(psx::MouseControl c) {
  const uint32_t code = psx::mouse_control_code(c);
  if (!code) return false;
  for (int i = 0; i < 24; ++i)
    if (psx_keybinds_get_button(1, i) == code || psx_keybinds_get_button_alt(1, i) == code) return true;
  return false;
}

void update(uint64_t now) {
  const SDL_WindowFlags flags = window_ ? SDL_GetWindowFlags(window_) : 0;
  host_.focused = window_ && SDL_GetKeyboardFocus() == window_ && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
  host_.hold_bound = hold_is_bound(state().hold_control());
  state().update(now, host_);
}

// Player 1's latch for the control decides too: a latched control stays hidden
// until it is seen released.
bool control(uint64_t ts, uint64_t now, psx::MouseControl c, bool down, bool repeat) {
  const uint32_t code = psx::mouse_control_code(c);
  const bool latched = code && psx_keybinds_control_suppressed(1, code);
  if (!down && code) psx_keybinds_release_control(1, code);
  const bool consumed = state().control(ts, now, c, down, repeat);
  return consumed || latched;
}

bool real_mouse(SDL_MouseID id) { return id != SDL_TOUCH_MOUSEID && id != SDL_PEN_MOUSEID; }

bool for_window(SDL_WindowID id) { return window_ && id == SDL_GetWindowID(window_); }

}  // namespace

extern "C" int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy) {
  if (state().install(policy)) return 1;
  std::fprintf(stderr,
               "kelvantor: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is already "
               "registered)\n",
               policy ? policy->struct_size : 0u, 32u);
  return 0;
}

extern "C" int psx_mod_set_local_mouse_persistent_capture(uint32_t on) {
  if (on > 1) return 0;
  return state().persistent_capture(on != 0) ? 1 : 0;
}

extern "C" int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on) {
  if (on > 1) return 0;
  return state().capture_across_transitions(on != 0) ? 1 : 0;
}

bool psx_local_mouse_installed() { return state().installed(); }

void psx_local_mouse_begin(SDL_Window *window, bool live) {
  if (!state().installed()) return;
  if (window_ && window != window_) state().reset();
  window_ = window;
  host_.live = live;
  const uint64_t now = SDL_GetTicksNS();
  update(now);
  if (host_.focused) state().sync_left(now, (SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_LMASK) != 0);
  const psx::MouseControl hold = state().hold_control();
  if (hold == psx::MouseControl::LeftAlt) {
    if (!SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_LALT]) state().control(0, now, hold, false, false);
  } else if (hold == psx::MouseControl::Right) {
    if (!(SDL_GetMouseState(nullptr, nullptr) & SDL_BUTTON_RMASK)) state().control(0, now, hold, false, false);
  }
}

bool psx_local_mouse_event(const SDL_Event &e) {
  if (!state().installed()) {
    uint32_t code = 0;
    bool up = false;
    if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_KEY_UP) {
      code = static_cast<uint32_t>(e.key.scancode);
      up = e.type == SDL_EVENT_KEY_UP;
    } else if (e.type == SDL_EVENT_MOUSE_BUTTON_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_UP) {
      code = e.button.button >= 1 && e.button.button <= 5 ? 512u + e.button.button : 0u;
      up = e.type == SDL_EVENT_MOUSE_BUTTON_UP;
    } else {
      return false;
    }
    if (!code) return false;
    const bool latched = psx_keybinds_control_suppressed(1, code) != 0;
    if (up) psx_keybinds_release_control(1, code);
    return latched;
  }
  const uint64_t now = SDL_GetTicksNS();
  const uint64_t ts = e.common.timestamp;
  update(now);
  switch (e.type) {
    case SDL_EVENT_MOUSE_REMOVED:
      state().reset();
      return false;
    case SDL_EVENT_WINDOW_HIDDEN:
    case SDL_EVENT_WINDOW_MINIMIZED:
    case SDL_EVENT_WINDOW_FOCUS_LOST:
      if (for_window(e.window.windowID)) state().reset();
      return false;
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: {
      if (!for_window(e.key.windowID)) return false;
      psx::MouseControl c = psx::MouseControl::None;
      if (e.key.scancode == SDL_SCANCODE_ESCAPE) c = psx::MouseControl::Escape;
      else if (e.key.scancode == SDL_SCANCODE_LALT) c = psx::MouseControl::LeftAlt;
      else return false;
      return control(ts, now, c, e.type == SDL_EVENT_KEY_DOWN, e.key.repeat);
    }
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
      const bool down = e.type == SDL_EVENT_MOUSE_BUTTON_DOWN;
      if (!real_mouse(e.button.which) || e.button.button < 1 || e.button.button > 5) return false;
      if (down && !for_window(e.button.windowID)) return false;
      if (!window_) return false;
      return control(ts, now, static_cast<psx::MouseControl>(e.button.button), down, false);
    }
    case SDL_EVENT_MOUSE_MOTION:
      if (real_mouse(e.motion.which) && for_window(e.motion.windowID)) state().motion(ts, now, e.motion.xrel, e.motion.yrel);
      return false;
    case SDL_EVENT_MOUSE_WHEEL: {
      if (!for_window(e.wheel.windowID)) return false;
      const double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      return state().wheel(ts, now, sign * e.wheel.x, sign * e.wheel.y);
    }
    default:
      return false;
  }
}

void psx_local_mouse_pad(bool local_pad, bool analog_pad, uint16_t buttons, uint8_t *x, uint8_t *y) {
  if (!state().installed() || !x || !y) return;
  host_.local_pad = local_pad;
  host_.analog_pad = analog_pad;
  host_.stick_moved = *x != 128 || *y != 128;
  host_.start_held = (buttons & 0x0008) == 0;
  host_.pad_buttons = buttons;
  const uint64_t now = SDL_GetTicksNS();
  update(now);
  state().sample(now, x, y);
}

void psx_local_mouse_reset() {
  state().reset();
  host_.local_pad = false;
  host_.analog_pad = false;
}

void psx_local_mouse_clear() {
  state().clear();
  host_ = psx::LocalMouseHost{};
  window_ = nullptr;
}
