// The plugin "test.mouse", preloaded into the real program: its activation
// callback forces player 1's pad analog, installs a local mouse policy whose
// gate always allows, and keeps the capture past the click's release. Every
// policy event and every new on-screen toast is reported on standard error.
// The plugin also stands in front of SDL's relative-mode switch: after the
// first reset that follows a capture (the Escape of the test) every capture
// is refused as a driver would refuse it.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <SDL3/SDL.h>

#include "mods/kelvantor_plugin.h"

namespace KelvantorV4::host_osd {
const char *toast_text();
uint32_t toast_expire_ms();
}  // namespace KelvantorV4::host_osd

extern "C" {

struct MouseEvent {
  uint32_t struct_size, kind;
  uint64_t timestamp_ns;
  double x, y;
};
struct MouseSample {
  uint32_t struct_size, valid, x, y;
};
struct MousePolicy {
  uint32_t struct_size, hold;
  int (*allowed)(uint32_t);
  void (*event)(const MouseEvent *);
  void (*sample)(uint64_t, MouseSample *);
};

int psx_mod_set_local_mouse_policy(const MousePolicy *policy);
int psx_mod_set_local_mouse_persistent_capture(uint32_t on);
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);

}  // extern "C"

namespace {

bool g_captured_once = false, g_refuse = false;
char g_toast[256];
uint32_t g_toast_expire;

// The gate is asked only once the policy is ready (the window focused, a
// live local analog pad): the first question is the test's cue to click.
int always(uint32_t) {
  static bool asked = false;
  if (!asked) {
    asked = true;
    fprintf(stderr, "mouse plugin: gate asked\n");
  }
  return 1;
}

void on_event(const MouseEvent *e) {
  fprintf(stderr, "mouse plugin: event %u x=%.1f y=%.1f\n", e->kind, e->x, e->y);
  if (e->kind == 1) g_captured_once = true;
  if (e->kind == 0 && g_captured_once && !g_refuse) {
    g_refuse = true;
    fprintf(stderr, "mouse plugin: refusing captures\n");
  }
}

void on_sample(uint64_t, MouseSample *) {}

void on_activation() {
  static const MousePolicy policy = {32, 0, always, on_event, on_sample};
  fprintf(stderr, "mouse plugin: analog %d\n", psx_mod_set_controller_mode_override(0, 1));
  fprintf(stderr, "mouse plugin: policy %d\n", psx_mod_set_local_mouse_policy(&policy));
  fprintf(stderr, "mouse plugin: persistent %d\n", psx_mod_set_local_mouse_persistent_capture(1));
}

void on_vblank() {
  const char *text = KelvantorV4::host_osd::toast_text();
  const uint32_t expire = KelvantorV4::host_osd::toast_expire_ms();
  if (!text || !text[0] || (expire == g_toast_expire && strcmp(text, g_toast) == 0)) return;
  snprintf(g_toast, sizeof g_toast, "%s", text);
  g_toast_expire = expire;
  fprintf(stderr, "mouse plugin: toast %s\n", text);
}

}  // namespace

// The program's relative-mode switch, refused once the test asks for it.
extern "C" bool SDL_SetWindowRelativeMouseMode(SDL_Window *window, bool on) {
  using Fn = bool (*)(SDL_Window *, bool);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "SDL_SetWindowRelativeMouseMode"));
  if (on && g_refuse) {
    fprintf(stderr, "mouse plugin: capture refused\n");
    return false;
  }
  return real ? real(window, on) : false;
}

__attribute__((constructor)) static void register_mouse() {
  int ok = psx_mod_register_activation_plugin("test.mouse", on_activation);
  ok &= psx_mod_register_vblank_plugin("test.mouse", on_vblank);
  fprintf(stderr, "mouse plugin: registered %d\n", ok);
}
