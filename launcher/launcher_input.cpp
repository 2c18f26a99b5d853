#include "launcher/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_ini.h"

namespace {

struct Slot {
  SDL_JoystickID id = 0;
  SDL_Gamepad *pad = nullptr;
  bool gyro_on = false;
  char name[64] = {};  // the record texts, taken once when the pad opens
  char guid[40] = {};
};

Slot g_slots[LAUNCHER_MAX_PADS];

void close_slot(Slot &s) {
  if (!s.pad) return;
  if (s.gyro_on) SDL_SetGamepadSensorEnabled(s.pad, SDL_SENSOR_GYRO, false);
  SDL_CloseGamepad(s.pad);
  s = Slot{};
}

Slot *slot_of(uint32_t id) {
  for (Slot &s : g_slots)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

void copy_clean(char *dst, size_t size, const char *src) {
  const std::string clean = launcher_clean_value(src);
  std::snprintf(dst, size, "%s", clean.c_str());
}

}  // namespace

extern "C" {

int launcher_input_poll(LauncherPadInfo *records, int capacity, int motion_wanted) {
  if (!records || capacity < 1) return 0;
  const int limit = capacity < LAUNCHER_MAX_PADS ? capacity : LAUNCHER_MAX_PADS;
  std::memset(records, 0, sizeof(LauncherPadInfo) * static_cast<size_t>(limit));
  int count = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&count);
  if (!ids || count <= 0) {
    SDL_free(ids);
    launcher_input_shutdown();
    return 0;
  }
  int filled = 0;
  for (int i = 0; i < count && filled < limit; ++i) {
    LauncherPadInfo &r = records[filled++];
    const SDL_JoystickID id = ids[i];
    r.id = id;
    Slot *s = slot_of(id);
    if (s) {
      // SDL answers a name by matching its mapping table; an open pad's
      // texts are kept from when it opened.
      std::memcpy(r.name, s->name, sizeof r.name);
      std::memcpy(r.guid, s->guid, sizeof r.guid);
    } else {
      const char *name = SDL_GetGamepadNameForID(id);
      copy_clean(r.name, sizeof r.name, name && *name ? name : "Gamepad");
      SDL_GUIDToString(SDL_GetGamepadGUIDForID(id), r.guid, sizeof r.guid);
      for (Slot &free_slot : g_slots)
        if (!free_slot.pad) {
          s = &free_slot;
          break;
        }
      if (s) {
        s->pad = SDL_OpenGamepad(id);
        if (s->pad) {
          s->id = id;
          s->gyro_on = false;
          std::memcpy(s->name, r.name, sizeof s->name);
          std::memcpy(s->guid, r.guid, sizeof s->guid);
          char *mapping = SDL_GetGamepadMapping(s->pad);
          std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                       static_cast<unsigned>(id), r.name, r.guid[0] ? r.guid : "unknown", mapping ? mapping : "");
          SDL_free(mapping);
        } else {
          s = nullptr;
        }
      }
    }
    if (!s) continue;
    if (motion_wanted) {
      if (!s->gyro_on) {
        if (SDL_GamepadHasSensor(s->pad, SDL_SENSOR_GYRO) && SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, true))
          s->gyro_on = true;
      } else {
        float data[3] = {0, 0, 0};
        if (SDL_GetGamepadSensorData(s->pad, SDL_SENSOR_GYRO, data, 3)) {
          r.motion_valid = 1;
          r.gyro = data[2];
        }
      }
    } else if (s->gyro_on) {
      SDL_SetGamepadSensorEnabled(s->pad, SDL_SENSOR_GYRO, false);
      s->gyro_on = false;
    }
  }
  SDL_free(ids);
  for (Slot &s : g_slots) {
    if (!s.pad) continue;
    bool listed = false;
    for (int i = 0; i < filled; ++i) listed |= records[i].id == s.id;
    if (!listed) close_slot(s);
  }
  return filled;
}

int launcher_input_gamepad_at_rest(uint32_t instance_id) {
  Slot *s = slot_of(instance_id);
  if (!s) return 1;
  for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) return 0;
  for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; ++a) {
    const int v = SDL_GetGamepadAxis(s->pad, static_cast<SDL_GamepadAxis>(a));
    if (v < -7999 || v > 7999) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  Slot *s = slot_of(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT && b < 32; ++b)
    if (SDL_GetGamepadButton(s->pad, static_cast<SDL_GamepadButton>(b))) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown(void) {
  for (Slot &s : g_slots) close_slot(s);
}

int launcher_input_open_count(void) {
  int n = 0;
  for (const Slot &s : g_slots) n += s.pad ? 1 : 0;
  return n;
}

}  // extern "C"
