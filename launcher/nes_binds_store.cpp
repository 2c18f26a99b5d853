// The NES port's keybinds file: [player1..4] key names, the [zapper] light
// gun flags and the [camera] keys. Single keys change through the INI key
// writer, so the port's own [gamepadN] sections and hand edits stay.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds_text.h"
#include "launcher/console_binds.h"

namespace {

constexpr const char *kNesKbKeyName[TUI_NES_BUTTONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr const char *kNesCameraKeyName[TUI_NES_CAMERA_KEYS] = {
    "look_up",  "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle"};
constexpr uint32_t kNesDefaultsP1[TUI_NES_BUTTONS] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr uint32_t kNesDefaultsP2[TUI_NES_BUTTONS] = {26, 22, 4, 7, 14, 15, 49, 229};
constexpr uint32_t kNesCameraDefaults[TUI_NES_CAMERA_KEYS] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

struct NesStore {
  uint32_t binds[TUI_NES_PLAYERS][TUI_NES_BUTTONS] = {};
  uint32_t camera[TUI_NES_CAMERA_KEYS] = {};
  bool camera_seen[TUI_NES_CAMERA_KEYS] = {};
  int zapper_mouse = 1;
  int zapper_crosshair = 1;
  bool loaded = false;
} s_nes;

const char *nes_file_of(const char *path) { return path && *path ? path : "keybinds.ini"; }

void nes_player_defaults(int p) {
  for (int b = 0; b < TUI_NES_BUTTONS; ++b)
    s_nes.binds[p][b] = p == 0 ? kNesDefaultsP1[b] : p == 1 ? kNesDefaultsP2[b] : 0;
}

std::string section_of(int player) { return "player" + std::to_string(player + 1); }

bool write_key(const char *path, const std::string &section, const char *key, uint32_t code) {
  return launcher_ini_kv_set(nes_file_of(path), section.c_str(), key, binds_text::key_name(code).c_str());
}

// A new file: the header, players 1 and 2, the light gun, the camera keys and
// the port's own gamepad sections.
std::string new_file_text() {
  std::string out =
      "# NES Controller Keybinds\n"
      "# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
      "\n";
  static const int kFileOrder[TUI_NES_BUTTONS] = {4, 5, 7, 6, 0, 1, 2, 3};  // a b select start up down left right
  for (int p = 0; p < 2; ++p) {
    out += "[" + section_of(p) + "]\n";
    for (int b : kFileOrder)
      out += std::string(kNesKbKeyName[b]) + " = " + binds_text::key_name(s_nes.binds[p][b]) + "\n";
    out += "\n";
  }
  out +=
      "[zapper]\n"
      "# Mouse as the Zapper light gun (default on for Zapper games):\n"
      "# left click = trigger, mouse position = aim.  Set false to disable.\n"
      "mouse = true\n"
      "# Show a crosshair at the aim point (and hide the OS cursor).\n"
      "crosshair = true\n"
      "\n"
      "[camera]\n"
      "# Optional Quorvel/3D camera keys. Gamepad look defaults to the right stick.\n";
  for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i)
    out += std::string(kNesCameraKeyName[i]) + " = " + binds_text::key_name(s_nes.camera[i]) + "\n";
  out +=
      "\n"
      "# Gamepad bindings (SDL game-controller button names).\n"
      "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
      "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
      "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
      "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
      "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
      "\n";
  for (int g = 1; g <= 2; ++g)
    out += "[gamepad" + std::to_string(g) +
           "]\n"
           "a = a,b\n"
           "b = x,y\n"
           "select = back\n"
           "start = start\n"
           "up = dpup\n"
           "down = dpdown\n"
           "left = dpleft\n"
           "right = dpright\n"
           "deadzone = 16000\n"
           "analog = true\n"
           "\n";
  return out;
}

bool truthy(std::string_view value) {
  if (value.size() > 15) value = value.substr(0, 15);
  const std::string v = launcher_lower(value);
  return v == "true" || v == "1" || v == "yes";
}

void nes_load(const char *path) {
  for (int p = 0; p < TUI_NES_PLAYERS; ++p) nes_player_defaults(p);
  for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i) {
    s_nes.camera[i] = kNesCameraDefaults[i];
    s_nes.camera_seen[i] = false;
  }
  s_nes.zapper_mouse = s_nes.zapper_crosshair = 1;
  const binds_text::FileLines f = binds_text::read_lines(nes_file_of(path), 255);
  if (f.read == LauncherFileRead::ok) {
    enum { kNone, kPlayer, kZapper, kCamera } section = kNone;
    int player = 0;
    for (const std::string &raw : f.lines) {
      const std::string_view line = binds_text::trim(raw);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (line.front() == '[') {
        const std::string_view name = line.substr(1, line.find(']') == std::string_view::npos ? line.size() - 1
                                                                                                : line.find(']') - 1);
        section = kNone;
        if (name.size() == 7 && name.substr(0, 6) == "player" && name[6] >= '1' && name[6] <= '4') {
          section = kPlayer;
          player = name[6] - '1';
        } else if (name == "zapper") {
          section = kZapper;
        } else if (name == "camera") {
          section = kCamera;
        }
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string key = launcher_lower(binds_text::trim(line.substr(0, eq)));
      const std::string value(binds_text::trim(line.substr(eq + 1)));
      if (section == kPlayer) {
        for (int b = 0; b < TUI_NES_BUTTONS; ++b)
          if (key == kNesKbKeyName[b]) s_nes.binds[player][b] = nes_kb_name_to_scancode(value.c_str());
      } else if (section == kCamera) {
        for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i)
          if (key == kNesCameraKeyName[i]) {
            s_nes.camera[i] = nes_kb_name_to_scancode(value.c_str());
            s_nes.camera_seen[i] = true;
          }
      } else if (section == kZapper) {
        if (key == "mouse") s_nes.zapper_mouse = truthy(value) ? 1 : 0;
        if (key == "crosshair") s_nes.zapper_crosshair = truthy(value) ? 1 : 0;
      }
    }
    // Files from before the camera keys gain them.
    for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i)
      if (!s_nes.camera_seen[i]) write_key(path, "camera", kNesCameraKeyName[i], s_nes.camera[i]);
  } else if (f.read == LauncherFileRead::missing) {
    launcher_write_file(nes_file_of(path), new_file_text());
  }
  s_nes.loaded = true;
}

void nes_ensure(const char *path) {
  if (!s_nes.loaded) nes_load(path);
}

bool nes_in_range(int player, int button) {
  return player >= 0 && player < TUI_NES_PLAYERS && button >= 0 && button < TUI_NES_BUTTONS;
}

}  // namespace

void tui_nes_forget_for_tests() { s_nes = NesStore{}; }

extern "C" {

void tui_nes_binds_init(const char *path) { nes_load(path); }

uint32_t tui_nes_binds_get(const char *path, int player, int button) {
  if (!nes_in_range(player, button)) return 0;
  nes_ensure(path);
  return s_nes.binds[player][button];
}

void tui_nes_binds_set(const char *path, int player, int button, uint32_t scancode) {
  if (!nes_in_range(player, button)) return;
  nes_ensure(path);
  if (write_key(path, section_of(player), kNesKbKeyName[button], scancode)) s_nes.binds[player][button] = scancode;
}

void tui_nes_binds_reset(const char *path, int player) {
  if (player < 0 || player >= TUI_NES_PLAYERS) return;
  nes_ensure(path);
  nes_player_defaults(player);
  for (int b = 0; b < TUI_NES_BUTTONS; ++b) write_key(path, section_of(player), kNesKbKeyName[b], s_nes.binds[player][b]);
}

void tui_nes_zapper_get(const char *path, int *mouse, int *crosshair) {
  nes_ensure(path);
  if (mouse) *mouse = s_nes.zapper_mouse;
  if (crosshair) *crosshair = s_nes.zapper_crosshair;
}

void tui_nes_zapper_set(const char *path, int mouse, int crosshair) {
  nes_ensure(path);
  if (launcher_ini_kv_set(nes_file_of(path), "zapper", "mouse", mouse ? "true" : "false"))
    s_nes.zapper_mouse = mouse ? 1 : 0;
  if (launcher_ini_kv_set(nes_file_of(path), "zapper", "crosshair", crosshair ? "true" : "false"))
    s_nes.zapper_crosshair = crosshair ? 1 : 0;
}

uint32_t tui_nes_camera_bind_get(const char *path, int i) {
  if (i < 0 || i >= TUI_NES_CAMERA_KEYS) return 0;
  nes_ensure(path);
  return s_nes.camera[i];
}

void tui_nes_camera_bind_set(const char *path, int i, uint32_t scancode) {
  if (i < 0 || i >= TUI_NES_CAMERA_KEYS) return;
  nes_ensure(path);
  if (write_key(path, "camera", kNesCameraKeyName[i], scancode)) s_nes.camera[i] = scancode;
}

void tui_nes_camera_bind_reset(const char *path) {
  nes_ensure(path);
  for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i) {
    s_nes.camera[i] = kNesCameraDefaults[i];
    write_key(path, "camera", kNesCameraKeyName[i], s_nes.camera[i]);
  }
}

uint32_t nes_kb_name_to_scancode(const char *name) {
  if (!name || !*name) return 0;
  return binds_text::key_from_name(name, 30);
}

}  // extern "C"
