#include "launcher/psx_keybinds_store.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/launcher_ini.h"

namespace {

constexpr int kPlayers = TUI_PSX_KB_PLAYERS;
constexpr int kInputs = TUI_PSX_KB_INPUTS;
constexpr size_t kPsxLineLimit = 255;

const char *const kPsxKbKeyName[kInputs] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                            "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                            "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                            "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
constexpr uint32_t kPsxDefaults[kInputs] = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_A,      SDL_SCANCODE_S,
    SDL_SCANCODE_X,  SDL_SCANCODE_Z,    SDL_SCANCODE_Q,    SDL_SCANCODE_E,     SDL_SCANCODE_W,      SDL_SCANCODE_R,
    SDL_SCANCODE_T,  SDL_SCANCODE_Y,    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT, SDL_SCANCODE_UP,  SDL_SCANCODE_DOWN,
    SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, 0, 0, 0, 0};

struct Codes {
  uint32_t binds[kPlayers][kInputs];
  uint32_t alt[kPlayers][kInputs];
};

struct State {
  Codes codes;
  uint8_t seen_players = 0;
  bool init = false;
  std::string path;  // the file whose contents were read
} g;

void set_defaults(Codes &c) {
  for (int p = 0; p < kPlayers; ++p)
    for (int i = 0; i < kInputs; ++i) {
      c.binds[p][i] = kPsxDefaults[i];
      c.alt[p][i] = 0;
    }
}

bool psx_in_range(int player, int input) { return player >= 0 && player < kPlayers && input >= 0 && input < kInputs; }

bool is_ps1_only_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"triangle", "circle", "cross", "square", "l1", "r1",
                                               "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down",
                                               "rs_left", "rs_right"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

// Reads a keybinds text into `c`; the count of PS1-only keys met (0: not a
// PS1 keybinds file). `seen` gets bit n-1 for every [playern] section.
int parse_ini(const std::string &text, Codes &c, uint8_t *seen) {
  *seen = 0;
  int result = 0;
  int player = -1;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view raw(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (raw.size() > kPsxLineLimit) continue;  // lines are read whole; an over-long one is ignored
    const std::string_view line = launcher_trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      player = -1;
      if (name.size() == 7 && launcher_lower(name.substr(0, 6)) == "player" && name[6] >= '1' && name[6] <= '5') {
        player = name[6] - '1';
        *seen |= static_cast<uint8_t>(1u << player);
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || player < 0) continue;
    const std::string key = launcher_lower(launcher_trim(line.substr(0, eq)));
    int input = -1;
    for (int i = 0; i < kInputs; ++i)
      if (key == kPsxKbKeyName[i]) input = i;
    if (input < 0) continue;
    const std::string_view value = launcher_trim(line.substr(eq + 1));
    const size_t comma = value.find(',');
    const std::string first(launcher_trim(value.substr(0, comma)));
    const std::string second =
        comma == std::string_view::npos ? std::string() : std::string(launcher_trim(value.substr(comma + 1)));
    c.binds[player][input] = psx_kb_name_to_scancode(first.c_str());
    c.alt[player][input] = comma == std::string_view::npos ? 0 : psx_kb_name_to_scancode(second.c_str());
    if (is_ps1_only_key(key)) ++result;
  }
  return result;
}

bool psx_write_ini(const char *path, const Codes &c) {
  std::string old;
  const LauncherFileRead read = launcher_read_file(path, &old);
  if (read == LauncherFileRead::failed) {
    std::fprintf(stderr, "launcher: cannot write %s: the file could not be read\n", path);
    return false;
  }
  std::string retained;
  bool keep = false;  // lines before the first header are the old header
  size_t start = 0;
  while (start < old.size()) {
    size_t nl = old.find('\n', start);
    std::string_view line(old.data() + start, (nl == std::string::npos ? old.size() : nl) - start);
    start = nl == std::string::npos ? old.size() : nl + 1;
    const std::string_view t = launcher_trim(line);
    if (!t.empty() && t[0] == '[') {
      std::string_view name = t.substr(1);
      name = name.substr(0, name.find(']'));
      keep = launcher_lower(name).compare(0, 6, "player") != 0;
    }
    if (!keep) continue;
    retained.append(line);
    retained += '\n';
  }
  std::string text =
      "# Kelvantor Keyboard Keybinds (keyboard -> DualShock).\n"
      "# Written by tarvic-ui's launcher (psx_keybinds-compatible format);\n"
      "# also read/regenerated by the game's own runtime. Edit values and\n"
      "# restart, or rebind live in the launcher's Controls page.\n"
      "# Use SDL key names, or \"None\" to leave an input unbound.\n"
      "\n";
  char line[160];
  for (int p = 0; p < kPlayers; ++p) {
    std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
    text += line;
    for (int i = 0; i < kInputs; ++i) {
      const std::string primary = launcher_clean_value(psx_kb_scancode_to_name(c.binds[p][i]));
      if (c.alt[p][i] != 0) {
        const std::string secondary = launcher_clean_value(psx_kb_scancode_to_name(c.alt[p][i]));
        std::snprintf(line, sizeof line, "%-9s = %s, %s\n", kPsxKbKeyName[i], primary.c_str(), secondary.c_str());
      } else {
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], primary.c_str());
      }
      text += line;
    }
    text += "\n";
  }
  text += retained;
  if (!text.empty() && text.back() != '\n') text += '\n';
  return launcher_write_file(path, text);
}

void psx_load(const char *path) {
  set_defaults(g.codes);
  g.seen_players = 0;
  g.init = true;
  g.path = path ? path : "";
  std::string text;
  const LauncherFileRead read = launcher_read_file(path, &text);
  if (read == LauncherFileRead::failed) return;  // something unreadable: defaults, never written
  if (read == LauncherFileRead::missing) {
    psx_write_ini(path, g.codes);
    return;
  }
  Codes parsed;
  set_defaults(parsed);
  if (parse_ini(text, parsed, &g.seen_players) > 0) {
    g.codes = parsed;
    for (int p = 0; p < kPlayers; ++p) {
      bool all_zero = true;
      for (int i = 0; i < kInputs; ++i) all_zero &= g.codes.binds[p][i] == 0;
      if (all_zero)
        for (int i = 0; i < kInputs; ++i) g.codes.binds[p][i] = kPsxDefaults[i];
    }
    return;
  }
  // Not a PS1 keybinds file: keep a copy of anything it held, then put the
  // PS1 sections in (its other sections stay).
  if (!launcher_trim(text).empty()) {
    const std::string keep = std::string(path) + ".foreign";
    if (launcher_write_file(keep.c_str(), text))
      std::fprintf(stderr, "launcher: %s is not a PS1 keybinds file; kept a copy as %s\n", path, keep.c_str());
  }
  psx_write_ini(path, g.codes);
}

void psx_ensure(const char *path) {
  if (!path || !*path) path = "keybinds.ini";
  if (!g.init || g.path != path) psx_load(path);
}

const char *file_path(const char *path) { return path && *path ? path : "keybinds.ini"; }

// Writes the changed codes; a change that could not be written is undone.
void commit(const char *path, const Codes &before) {
  if (!psx_write_ini(file_path(path), g.codes)) g.codes = before;
}

}  // namespace

void tui_psx_binds_forget_for_tests() {
  g.init = false;
  g.path.clear();
  g.seen_players = 0;
}

extern "C" {

uint32_t psx_kb_name_to_scancode(const char *name) {
  if (!name || !*name) return 0;
  const SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<uint32_t>(sc);
  const std::string n = launcher_lower(std::string_view(name).substr(0, 31));
  static const struct {
    const char *alias;
    uint32_t code;
  } kAliases[] = {{"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225}, {"rshift", 229},
                  {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226},     {"ralt", 230}, {"backslash", 49}, {"esc", 41},
                  {"escape", 41}, {"backspace", 42}, {"none", 0},     {"lmb", 513},  {"mmb", 514},    {"rmb", 515}};
  for (const auto &a : kAliases)
    if (n == a.alias) return a.code;
  if (n.size() == 6 && n.compare(0, 5, "mouse") == 0 && n[5] >= '1' && n[5] <= '5')
    return 512u + static_cast<uint32_t>(n[5] - '0');
  return 0;
}

const char *psx_kb_scancode_to_name(uint32_t code) {
  static const char *const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  if (code == 0) return "None";
  if (code >= 513 && code <= 517) return kMouse[code - 513];
  if (code >= SDL_SCANCODE_COUNT) return "None";
  const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
  return name && *name ? name : "None";
}

void tui_psx_binds_init(const char *path) { psx_load(file_path(path)); }

uint32_t tui_psx_binds_get(const char *path, int player, int input) {
  psx_ensure(path);
  return psx_in_range(player, input) ? g.codes.binds[player][input] : 0;
}

uint32_t tui_psx_binds_get_slot(const char *path, int player, int input, int slot) {
  psx_ensure(path);
  if (!psx_in_range(player, input)) return 0;
  return slot == 1 ? g.codes.alt[player][input] : g.codes.binds[player][input];
}

void tui_psx_binds_set(const char *path, int player, int input, uint32_t code) {
  psx_ensure(path);
  if (!psx_in_range(player, input)) return;
  const Codes before = g.codes;
  g.codes.binds[player][input] = code;
  if (code != 0 && g.codes.alt[player][input] == code) g.codes.alt[player][input] = 0;
  commit(path, before);
}

void tui_psx_binds_set_slot(const char *path, int player, int input, int slot, uint32_t code) {
  if (slot != 1) {
    tui_psx_binds_set(path, player, input, code);
    return;
  }
  psx_ensure(path);
  if (!psx_in_range(player, input)) return;
  const Codes before = g.codes;
  g.codes.alt[player][input] = code;
  if (code != 0 && g.codes.binds[player][input] == code) g.codes.binds[player][input] = 0;
  commit(path, before);
}

void tui_psx_binds_reset(const char *path, int player) {
  psx_ensure(path);
  if (player < 0 || player >= kPlayers) return;
  const Codes before = g.codes;
  for (int i = 0; i < kInputs; ++i) {
    g.codes.binds[player][i] = kPsxDefaults[i];
    g.codes.alt[player][i] = 0;
  }
  commit(path, before);
}

void tui_psx_binds_save(const char *path) {
  psx_ensure(path);
  psx_write_ini(file_path(path), g.codes);
}

int tui_psx_binds_load_profile(const char *path, int player, const char *other_path) {
  psx_ensure(path);
  if (player < 0 || player >= kPlayers || !other_path || !*other_path) return 0;
  std::string text;
  if (launcher_read_file(other_path, &text) != LauncherFileRead::ok) return 0;
  Codes other;
  set_defaults(other);
  uint8_t seen = 0;
  if (parse_ini(text, other, &seen) <= 0) return 0;
  int source = -1;
  if (seen & (1u << player)) source = player;
  else if (seen & 1u) source = 0;
  if (source < 0) return 0;
  const Codes before = g.codes;
  std::memcpy(g.codes.binds[player], other.binds[source], sizeof g.codes.binds[player]);
  std::memcpy(g.codes.alt[player], other.alt[source], sizeof g.codes.alt[player]);
  if (!psx_write_ini(file_path(path), g.codes)) {
    g.codes = before;
    return 0;
  }
  return 1;
}

}  // extern "C"
