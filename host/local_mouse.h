// The local mouse policy: a mod lets the host mouse steer player 1's right
// stick. A left click captures the mouse (relative mode) while the mod's gate
// allows; motion, wheel and a hold control reach the mod as events, and each
// pad sample of player 1 may take the mod's right-stick bytes. Escape, focus
// loss, menus, late events, the real stick or Start end the capture (or, with
// both mod switches on, suspend it). Main thread only.
#pragma once

#include <cstdint>

union SDL_Event;
struct SDL_Window;

extern "C" {

struct PSXModMouseEvent {
  uint32_t struct_size;  // 32
  uint32_t kind;         // 0 reset, 1 capture, 2 motion, 3 hold down, 4 hold up, 5 wheel
  uint64_t timestamp_ns;
  double x, y;
};

struct PSXModMouseSample {
  uint32_t struct_size;  // 16
  uint32_t valid;        // 0 or 1
  uint32_t x, y;         // 0..255
};

struct PSXModMousePolicy {
  uint32_t struct_size;  // 32
  uint32_t hold;         // 0 none, 1 right button, 2 Left Alt
  int (*allowed)(uint32_t pad_buttons);
  void (*event)(const PSXModMouseEvent *event);
  void (*sample)(uint64_t now_ns, PSXModMouseSample *sample);
};

int psx_mod_set_local_mouse_policy(const PSXModMousePolicy *policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_local_mouse_capture_across_transitions(uint32_t on);
}

namespace psx {

enum class MouseControl : uint32_t { None = 0, Left, Middle, Right, X1, X2, Escape, LeftAlt };

// The binding code (keybinds) of a control.
uint32_t mouse_control_code(MouseControl c);

struct LocalMouseHost {
  uint32_t pad_buttons = 0xFFFF;
  bool live = false, focused = false, local_pad = false, analog_pad = false, stick_moved = false,
       start_held = false, hold_bound = false;
};

class LocalMousePolicy {
 public:
  using CaptureFn = bool (*)(void *user, bool on);
  using SuppressFn = void (*)(void *user, MouseControl c);
  using NoticeFn = void (*)(void *user, const char *text);

  LocalMousePolicy(void *user, CaptureFn capture, SuppressFn suppress, NoticeFn notice);

  bool install(const PSXModMousePolicy *p);
  bool installed() const { return policy_.event != nullptr; }
  void reset();
  void clear();
  bool persistent_capture(bool on);
  bool capture_across_transitions(bool on);
  void dispatch(uint32_t kind, uint64_t ts, double x, double y);
  MouseControl hold_control() const;
  bool allowed() const;
  bool capture_allowed() const;
  void suspend();
  void update(uint64_t now, const LocalMouseHost &host);
  bool valid_time(uint64_t ts, uint64_t now);
  bool control(uint64_t ts, uint64_t now, MouseControl c, bool down, bool repeat);
  void sync_left(uint64_t now, bool left_down);
  void motion(uint64_t ts, uint64_t now, double dx, double dy);
  void sample(uint64_t now, uint8_t *x, uint8_t *y);
  bool wheel(uint64_t ts, uint64_t now, double x, double y);

  bool captured() const { return captured_; }
  bool suspended() const { return suspended_; }
  uint64_t epoch_ns() const { return epoch_ns_; }
  const LocalMouseHost &host() const { return host_; }

 private:
  bool ready() const;
  void left_release(uint64_t ts, uint64_t now);
  void hold_release(uint64_t ts, uint64_t now);

  void *user_;
  CaptureFn capture_;
  SuppressFn suppress_;
  NoticeFn notice_;
  PSXModMousePolicy policy_{};
  LocalMouseHost host_{};
  uint64_t last_update_ns_ = 0, last_event_ns_ = 0, epoch_ns_ = 0;
  bool has_update_ = false, event_seen_ = false, captured_ = false, hold_held_ = false, hold_latched_ = false,
       left_held_ = false, click_consumed_ = false, hold_active_ = false, bound_notice_shown_ = false,
       failure_notice_shown_ = false, persistent_ = false, across_transitions_ = false, suspended_ = false;
};

}  // namespace psx

bool psx_local_mouse_installed();
void psx_local_mouse_begin(SDL_Window *window, bool live);
bool psx_local_mouse_event(const SDL_Event &event);
void psx_local_mouse_pad(bool local_pad, bool analog_pad, uint16_t buttons, uint8_t *x, uint8_t *y);
void psx_local_mouse_reset();
void psx_local_mouse_clear();
