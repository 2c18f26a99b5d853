// The shared two-player keyboard file of the consoles without a keyboard
// store of their own ("keybinds.ini"): 16 buttons per player, read by the
// console runners, which turn the keyboard state into a SNES-style word.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds_text.h"
#include "launcher/console_binds.h"

namespace {

constexpr const char *kButtonName[TARVICUI_KEYBINDS_BUTTONS] = {"a",  "b",     "x",  "y",    "l",     "r",
                                                                "start", "select", "up", "down", "left", "right",
                                                                "l2", "r2",    "l3", "r3"};
// X Z S A C V Return RightShift Up Down Left Right Q E, none, none.
constexpr uint32_t kDefaults[TARVICUI_KEYBINDS_BUTTONS] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};

struct KeybindsStore {
  TarvicUiKeybinds players[2];
  std::string path = "keybinds.ini";
  KeybindsStore() {
    for (TarvicUiKeybinds &p : players) std::memcpy(p.keys, kDefaults, sizeof kDefaults);
  }
} s_kb;

TarvicUiKeybinds &player_keys(int player) { return s_kb.players[player == 2 ? 1 : 0]; }

std::string file_text() {
  std::string out =
      "# Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
      "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n";
  char line[96];
  for (int p = 0; p < 2; ++p) {
    out += "[player" + std::to_string(p + 1) + "]\n";
    for (int b = 0; b < TARVICUI_KEYBINDS_BUTTONS; ++b) {
      std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonName[b],
                    binds_text::key_name(s_kb.players[p].keys[b]).c_str());
      out += line;
    }
    out += "\n";
  }
  return out;
}

bool write_file() {
  if (!launcher_write_file(s_kb.path.c_str(), file_text())) return false;
  std::printf("[Keybinds] Wrote %s\n", s_kb.path.c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

void tarvicui_keybinds_forget_for_tests() { s_kb = KeybindsStore{}; }

extern "C" {

const char *tarvicui_keybinds_path(void) { return s_kb.path.c_str(); }

void tarvicui_keybinds_init(const char *path_in_folder) {
  s_kb.path = "keybinds.ini";
  if (path_in_folder) {
    const std::string p = path_in_folder;
    const size_t sep = p.find_last_of("/\\");
    if (sep != std::string::npos && sep + 1 <= 498) s_kb.path = p.substr(0, sep + 1) + "keybinds.ini";
  }
  const binds_text::FileLines f = binds_text::read_lines(s_kb.path.c_str(), 255);
  if (f.read == LauncherFileRead::missing) {
    write_file();
    return;
  }
  if (f.read != LauncherFileRead::ok) return;  // unreadable: keep the keys and the file as they are
  TarvicUiKeybinds *current = nullptr;
  for (const std::string &raw : f.lines) {
    const std::string_view line = binds_text::trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      const std::string_view name = line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1);
      current = name == "player1" ? &s_kb.players[0] : name == "player2" ? &s_kb.players[1] : nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) continue;
    const std::string name = launcher_lower(binds_text::trim(line.substr(0, eq)));
    for (int b = 0; b < TARVICUI_KEYBINDS_BUTTONS; ++b)
      if (name == kButtonName[b])
        current->keys[b] = binds_text::key_from_name(binds_text::trim(line.substr(eq + 1)), 31);
  }
  std::printf("[Keybinds] Loaded %s\n", s_kb.path.c_str());
  std::fflush(stdout);
}

void tarvicui_keybinds_save(void) { write_file(); }

const TarvicUiKeybinds *tarvicui_keybinds_get(void) { return s_kb.players; }

int tarvicui_keybinds_button_count(void) { return TARVICUI_KEYBINDS_BUTTONS; }

const char *tarvicui_keybinds_button_name(int button) {
  return button >= 0 && button < TARVICUI_KEYBINDS_BUTTONS ? kButtonName[button] : "?";
}

uint32_t tarvicui_keybinds_get_button(int player, int button) {
  if (button < 0 || button >= TARVICUI_KEYBINDS_BUTTONS) return 0;
  return player_keys(player).keys[button];
}

void tarvicui_keybinds_set_button(int player, int button, uint32_t code) {
  if (button < 0 || button >= TARVICUI_KEYBINDS_BUTTONS) return;
  player_keys(player).keys[button] = code;
}

void tarvicui_keybinds_reset_player(int player) {
  std::memcpy(player_keys(player).keys, kDefaults, sizeof kDefaults);
}

uint32_t tarvicui_keybinds_read_player(const bool *keyboard_state, int player) {
  if (!keyboard_state) return 0;
  // Word bits of the buttons a b x y l r start select up down left right.
  static const int kBit[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  const TarvicUiKeybinds &r = player_keys(player);
  uint32_t word = 0;
  for (int b = 0; b < 12; ++b) {
    const uint32_t code = r.keys[b];
    if (code != 0 && code < SDL_SCANCODE_COUNT && keyboard_state[code]) word |= 1u << kBit[b];
  }
  return word;
}

}  // extern "C"
