// The bindings card of the controller configuration page and the labels of
// stored pad codes. The card itself is not built yet and draws nothing.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_controller.h"

const char *settings_pad_button_label(int button) {
  const char *name = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(button));
  if (!name || !*name) return "button";
  static const struct {
    const char *sdl, *ours;
  } kRenamed[] = {{"back", "select"},        {"leftstick", "l3"},    {"rightstick", "r3"},
                  {"leftshoulder", "l1"},    {"rightshoulder", "r1"}};
  for (const auto &r : kRenamed)
    if (std::strcmp(name, r.sdl) == 0) return r.ours;
  return name;
}

void settings_pad_label(int code, char *out, size_t size) {
  if (!out || size == 0) return;
  std::string text;
  if (code >= 1 && code <= 99) {
    text = settings_pad_button_label(code - 1);
  } else if (code >= 100 && code <= 999) {
    const char *axis = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>((code - 100) / 2));
    text = (axis && *axis) ? axis : "axis";
    text += (code & 1) ? '+' : '-';
  } else if (code >= 1000) {
    const uint32_t bits = static_cast<uint32_t>(code - 1000);
    for (int b = 0; b < 32; ++b) {
      if (!(bits & (1u << b))) continue;
      if (!text.empty()) text += " + ";
      text += settings_pad_button_label(b);
    }
  }
  if (text.empty()) text = "(unbound)";
  if (text.size() > 95) text.resize(95);
  std::snprintf(out, size, "%s", text.c_str());
}

void cfg_card_binds(LauncherModel *, const LauncherTheme &, int) {}
