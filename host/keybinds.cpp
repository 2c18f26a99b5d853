#include "host/keybinds.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/outside_file.h"
#include "core/text.h"
#include "host/frame_diag.h"
#include "host/host_util.h"
#include "ui_ingame/host_keymap.h"

namespace {

// A key file is a few kilobytes; anything far larger is not one.
constexpr uint64_t kKeybindsIniMaxBytes = 1u << 20;

constexpr int kPlayers = 5;
constexpr int kControlCount = 24;
constexpr int kGuncon = 5;
constexpr uint32_t kMaxCode = 517;
constexpr uint32_t kMouseBase = 512;

struct Button {
  const char *key;
  const char *label;
  uint16_t pad_bit;
};

constexpr Button s_buttons[kControlCount] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},     {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0}, {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},     {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0}, {"rs_right", "R-Stick Right", 0},
};

constexpr uint32_t s_default_binds[kControlCount] = {82, 81, 80, 79,  27, 22, 29, 4,  20, 26, 8, 21,
                                                     23, 28, 40, 229, 82, 81, 80, 79, 0,  0,  0, 0};

struct GunconBind {
  uint32_t primary;
  uint32_t alt;
};
constexpr const char *s_guncon_names[kGuncon] = {"trigger", "a", "b", "no_light", "offscreen_shot"};
constexpr GunconBind s_guncon_defaults[kGuncon] = {{513, 0}, {515, 4}, {514, 7}, {516, 0}, {26, 0}};

struct Store {
  uint32_t binds[kPlayers][kControlCount];
  uint32_t alt_binds[kPlayers][kControlCount] = {};
  uint32_t session_binds[kPlayers][kControlCount] = {};
  bool session_active[kPlayers] = {};
  bool suppressed[kPlayers][kMaxCode + 1] = {};
  GunconBind guncon[kGuncon];
  char ini_path[1024] = {};
  Store() {
    for (auto &record : binds) std::memcpy(record, s_default_binds, sizeof(record));
    std::memcpy(guncon, s_guncon_defaults, sizeof(guncon));
  }
};
Store s;

uint32_t sdl_mouse_state() { return static_cast<uint32_t>(SDL_GetMouseState(nullptr, nullptr)); }
KeybindsMouseStateFn s_mouse_state = sdl_mouse_state;

bool valid_player(int player) { return player >= 1 && player <= kPlayers; }
bool valid_index(int index) { return index >= 0 && index < kControlCount; }
bool valid_code(uint32_t code) { return code >= 1 && code <= kMaxCode; }

bool code_pressed(const uint8_t *keys, uint32_t code, uint32_t mouse) {
  if (code >= 1 && code < kMouseBase) return keys[code] != 0;
  if (code > kMouseBase && code <= kMaxCode) return (mouse >> (code - kMouseBase - 1)) & 1u;
  return false;
}

// One binding code of a control: a latched code does not count, and the
// latch clears the first time the code is seen released.
bool code_counts(const uint8_t *keys, int player, uint32_t code, uint32_t mouse) {
  const bool down = code_pressed(keys, code, mouse);
  if (valid_code(code) && s.suppressed[player - 1][code]) {
    if (!down) s.suppressed[player - 1][code] = false;
    return false;
  }
  return down;
}

bool held(const uint8_t *keys, int player, int index) {
  const uint32_t mouse = s_mouse_state ? s_mouse_state() : 0;
  const int p = player - 1;
  if (s.session_active[p]) return code_counts(keys, player, s.session_binds[p][index], mouse);
  if (code_counts(keys, player, s.binds[p][index], mouse)) return true;
  return code_counts(keys, player, s.alt_binds[p][index], mouse);
}

struct Alias {
  const char *name;
  uint32_t code;
};
constexpr Alias s_aliases[] = {
    {"enter", 40},        {"return", 40},      {"tab", 43},       {"space", 44},         {"lshift", 225},
    {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},    {"lalt", 226},         {"ralt", 230},
    {"backslash", 49},    {"esc", 41},         {"escape", 41},    {"backspace", 42},     {"none", 0},
    {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},      {"mouse middle", 514}, {"rmb", 515},
    {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
};

uint32_t name_to_scancode(const std::string &name) {
  if (name.empty()) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
  if (sc != SDL_SCANCODE_UNKNOWN && static_cast<uint32_t>(sc) < kMouseBase) return static_cast<uint32_t>(sc);
  const std::string low = lower_case(name.substr(0, 31));
  if (low.size() == 6 && low.compare(0, 5, "mouse") == 0 && low[5] >= '1' && low[5] <= '5')
    return kMouseBase + static_cast<uint32_t>(low[5] - '0');
  for (const Alias &alias : s_aliases)
    if (low == alias.name) return alias.code;
  return 0;
}

std::string code_name(uint32_t code) {
  if (code == 0) return "None";
  if (code > kMouseBase && code <= kMaxCode) return "Mouse" + std::to_string(code - kMouseBase);
  if (code >= kMouseBase) return "None";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name && *name ? name : "None";
}

std::string binding_line(const char *fmt_one, const char *fmt_two, const char *key, uint32_t primary, uint32_t alt) {
  char line[160];
  const std::string a = code_name(primary), b = code_name(alt);
  if (alt != 0) std::snprintf(line, sizeof(line), fmt_two, key, a.c_str(), b.c_str());
  else std::snprintf(line, sizeof(line), fmt_one, key, a.c_str());
  return line;
}

constexpr const char *s_header[] = {
    "# Kelvantor Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

constexpr const char *s_guncon_header[] = {
    "# GunCon light gun (a player whose device is \"guncon\"). The pointer",
    "# aims. a / b are the gun's side buttons (A left side, B right side).",
    "# no_light: held, the gun sees no light (aim off-screen, e.g. reload).",
    "# offscreen_shot: held, no light and trigger together (the reload shot of Time Crisis).",
};

// The file text from the in-memory bindings; written atomically.
void write_ini() {
  std::string text;
  for (const char *line : s_header) text += std::string(line) + "\n";
  text += "\n";
  for (int p = 0; p < kPlayers; ++p) {
    text += "[player" + std::to_string(p + 1) + "]\n";
    for (int i = 0; i < kControlCount; ++i)
      text += binding_line("%-9s = %s\n", "%-9s = %s, %s\n", s_buttons[i].key, s.binds[p][i], s.alt_binds[p][i]);
    text += "\n";
  }
  text += "[guncon]\n";
  for (const char *line : s_guncon_header) text += std::string(line) + "\n";
  for (int g = 0; g < kGuncon; ++g)
    text += binding_line("%-14s = %s\n", "%-14s = %s, %s\n", s_guncon_names[g], s.guncon[g].primary, s.guncon[g].alt);
  text += "\n";
  if (!psx::atomic_write_file(s.ini_path, text)) return;
  std::printf("[Keybinds] Wrote %s\n", s.ini_path);
  std::fflush(stdout);
}

bool regular_config_file(const std::string &path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// The hotkeys' "config.ini": beside the executable, else in the working
// folder, else none (every action gets its default).
void load_host_keymap(const char *program_path) {
  std::string beside;
  const std::string given = program_path ? program_path : "";
  if (const size_t cut = given.find_last_of('/'); cut != std::string::npos)
    beside = given.substr(0, cut + 1) + "config.ini";
  if (!beside.empty() && regular_config_file(beside)) host_keymap_load(beside.c_str());
  else if (regular_config_file("config.ini")) host_keymap_load("config.ini");
  else host_keymap_load(nullptr);
}

namespace {

void set_ini_path(const char *program_path) {
  std::string path;
  const std::string given = program_path ? program_path : "";
  std::error_code ec;
  if (given.empty()) {
    path = "keybinds.ini";
  } else if (given.back() == '/' || given.back() == '\\') {
    path = given + "keybinds.ini";
  } else if (std::filesystem::is_directory(given, ec)) {
    path = given + "/keybinds.ini";
  } else if (const size_t cut = given.find_last_of("/\\"); cut != std::string::npos) {
    path = given.substr(0, std::min<size_t>(cut + 1, 1023)) + "keybinds.ini";
  } else {
    path = "keybinds.ini";
  }
  std::snprintf(s.ini_path, sizeof(s.ini_path), "%s", path.c_str());
}

void load_ini() {
  // Only a missing file is created; one that exists but cannot be read (a
  // FIFO, a device, a folder or a symlink loop in its place too) is left as
  // it is, and the defaults stay.
  std::error_code ec;
  const auto status = std::filesystem::status(s.ini_path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    write_ini();
    return;
  }
  std::string why;
  FILE *file = KelvantorV4::open_outside_stream(s.ini_path, kKeybindsIniMaxBytes, &why);
  if (!file) {
    std::fprintf(stderr, "kelvantor: cannot read keybinds.ini '%s': %s; using the default keys\n", s.ini_path,
                 why.c_str());
    return;
  }
  std::memcpy(s.guncon, s_guncon_defaults, sizeof(s.guncon));
  enum { kNone, kPlayer, kGunconSection } section = kNone;
  int player = 0;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), file)) {
    std::string line = buffer;
    line = std::string(text_trim(line));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string name =
          line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      section = kNone;
      if (name == "guncon") {
        section = kGunconSection;
      } else if (name.compare(0, 6, "player") == 0) {
        player = std::atoi(name.c_str() + 6);
        if (valid_player(player)) section = kPlayer;
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || section == kNone) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    key = std::string(text_trim(key));
    value = std::string(text_trim(value));
    key = lower_case(key);
    std::string primary = value, alt;
    const size_t comma = value.find(',');
    const bool has_alt = comma != std::string::npos;
    if (has_alt) {
      primary = value.substr(0, comma);
      alt = value.substr(comma + 1);
      primary = std::string(text_trim(primary));
      alt = std::string(text_trim(alt));
    }
    const uint32_t code = name_to_scancode(primary);
    const uint32_t alt_code = has_alt ? name_to_scancode(alt) : 0;
    if (section == kPlayer) {
      for (int i = 0; i < kControlCount; ++i)
        if (key == s_buttons[i].key) {
          s.binds[player - 1][i] = code;
          s.alt_binds[player - 1][i] = alt_code;
        }
    } else {
      for (int g = 0; g < kGuncon; ++g)
        if (key == s_guncon_names[g]) s.guncon[g] = {code, alt_code};
    }
  }
  std::fclose(file);
  for (auto &record : s.binds) {
    bool all_zero = true;
    for (uint32_t code : record) all_zero = all_zero && code == 0;
    if (all_zero) std::memcpy(record, s_default_binds, sizeof(record));
  }
  std::printf("[Keybinds] Loaded %s\n", s.ini_path);
  std::fflush(stdout);
}

}  // namespace

void psx_keybinds_set_mouse_state_source(KeybindsMouseStateFn fn) { s_mouse_state = fn ? fn : sdl_mouse_state; }

uint32_t psx_keybinds_name_to_code(const char *name) { return name ? name_to_scancode(name) : 0; }

extern "C" {

void psx_keybinds_init(const char *program_path) {
  set_ini_path(program_path);
  load_ini();
  load_host_keymap(program_path);
}

void psx_keybinds_save(void) {
  if (s.ini_path[0] == '\0') std::snprintf(s.ini_path, sizeof(s.ini_path), "keybinds.ini");
  write_ini();
}

const uint32_t (*psx_keybinds_get(void))[24] { return s.binds; }
const char *psx_keybinds_path(void) { return s.ini_path; }
int psx_keybinds_button_count(void) { return kControlCount; }
const char *psx_keybinds_button_name(int index) { return valid_index(index) ? s_buttons[index].key : "?"; }
const char *psx_keybinds_button_label(int index) { return valid_index(index) ? s_buttons[index].label : "?"; }

uint32_t psx_keybinds_get_button(int player, int index) {
  return valid_player(player) && valid_index(index) ? s.binds[player - 1][index] : 0;
}

void psx_keybinds_set_button(int player, int index, uint32_t code) {
  if (!valid_player(player) || !valid_index(index)) return;
  const int p = player - 1;
  if (code != 0)
    for (int i = 0; i < kControlCount; ++i) {
      if (i != index && s.binds[p][i] == code) s.binds[p][i] = 0;
      if (s.alt_binds[p][i] == code) s.alt_binds[p][i] = 0;
    }
  s.binds[p][index] = code;
}

// A player outside 1..5 reads 0 and changes nothing, like the primary
// accessors.
uint32_t psx_keybinds_get_button_alt(int player, int index) {
  return valid_player(player) && valid_index(index) ? s.alt_binds[player - 1][index] : 0;
}

void psx_keybinds_set_button_alt(int player, int index, uint32_t code) {
  if (!valid_player(player) || !valid_index(index)) return;
  const int p = player - 1;
  if (code != 0)
    for (int i = 0; i < kControlCount; ++i) {
      if (s.binds[p][i] == code) s.binds[p][i] = 0;
      if (i != index && s.alt_binds[p][i] == code) s.alt_binds[p][i] = 0;
    }
  s.alt_binds[p][index] = code;
}

void psx_keybinds_reset_player(int player) {
  if (!valid_player(player)) return;
  std::memcpy(s.binds[player - 1], s_default_binds, sizeof(s_default_binds));
  std::memset(s.alt_binds[player - 1], 0, sizeof(s.alt_binds[0]));
}

uint16_t psx_keybinds_pad_word(const uint8_t *keys, int player) {
  if (!keys || !valid_player(player)) return 0xFFFF;
  uint16_t word = 0xFFFF;
  for (int i = 0; i < 16; ++i)
    if (held(keys, player, i)) word = static_cast<uint16_t>(word & ~s_buttons[i].pad_bit);
  return word;
}

void psx_keybinds_sticks(const uint8_t *keys, int player, uint8_t sticks[4]) {
  if (!keys || !sticks || !valid_player(player)) return;
  // ls_left, ls_right, ls_up, ls_down, rs_left, rs_right, rs_up, rs_down.
  static constexpr struct {
    int index, byte;
    uint8_t value;
  } kDirections[] = {{18, 0, 0}, {19, 0, 255}, {16, 1, 0}, {17, 1, 255},
                     {22, 2, 0}, {23, 2, 255}, {20, 3, 0}, {21, 3, 255}};
  for (const auto &d : kDirections)
    if (held(keys, player, d.index)) sticks[d.byte] = d.value;
}

int psx_keybinds_dpad_active(const uint8_t *keys, int player) {
  if (!keys || !valid_player(player)) return 0;
  for (int i = 0; i < 4; ++i)
    if (held(keys, player, i)) return 1;
  return 0;
}

int psx_keybinds_guncon_held(const uint8_t *keys, int control) {
  if (!keys || control < 0 || control >= kGuncon) return 0;
  const uint32_t mouse = s_mouse_state ? s_mouse_state() : 0;
  if (code_counts(keys, 1, s.guncon[control].primary, mouse)) return 1;
  return code_counts(keys, 1, s.guncon[control].alt, mouse) ? 1 : 0;
}

uint32_t psx_keybinds_guncon_get(int control, int which) {
  if (control < 0 || control >= kGuncon) return 0;
  return which ? s.guncon[control].alt : s.guncon[control].primary;
}

const char *psx_keybinds_guncon_name(int control) {
  return control >= 0 && control < kGuncon ? s_guncon_names[control] : "?";
}

void psx_keybinds_suppress_control(int player, uint32_t code) {
  if (valid_player(player) && valid_code(code)) s.suppressed[player - 1][code] = true;
}

void psx_keybinds_release_control(int player, uint32_t code) {
  if (valid_player(player) && valid_code(code)) s.suppressed[player - 1][code] = false;
}

int psx_keybinds_control_suppressed(int player, uint32_t code) {
  return valid_player(player) && valid_code(code) && s.suppressed[player - 1][code] ? 1 : 0;
}

void psx_keybinds_host_keys(const uint8_t *keys, uint8_t out[512]) {
  if (!out) return;
  if (!keys) {
    std::memset(out, 0, 512);
    return;
  }
  std::memcpy(out, keys, 512);
  for (uint32_t code = 1; code < 512; ++code)
    if (s.suppressed[0][code]) out[code] = 0;
}

int psx_keybinds_set_session_player(int player, const uint32_t binds[24]) {
  if (!binds || !valid_player(player)) return 0;
  std::memcpy(s.session_binds[player - 1], binds, sizeof(s.session_binds[0]));
  s.session_active[player - 1] = true;
  return 1;
}

void psx_keybinds_clear_session_players(void) {
  for (bool &active : s.session_active) active = false;
}

}  // extern "C"
