#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

constexpr const char *kHotkeyKey[LAUNCHER_HOTKEY_COUNT] = {
    "Fullscreen",          "Reset",        "Pause",      "PauseDimmed",   "Turbo",          "WindowBigger",
    "WindowSmaller",       "VolumeUp",     "VolumeDown", "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",         "SolarLive",    "Rewind",     "SaveStateMenu", "OpenLauncher",   "TurboToggle",
    "QuickSave",           "QuickLoad",    "Scanlines",  "ReplayRecord",  "AnalogMode",     "RuntimeMenu",
    "SwapControllerPorts", "MouseCapture", "CaptureMark"};
constexpr const char *kHotkeyDef[LAUNCHER_HOTKEY_COUNT] = {
    "Alt+Return", "Ctrl+R",   "Shift+P", "P",   "Tab", "",   "",        "Keypad +", "Keypad -",
    "F",          "R",        "",        "",    "",    "F8", "F7",      "Ctrl+L",   "F9",
    "F5",         "Shift+F5", "F6",      "F12", "F3",  "F1", "Ctrl+F6", "Ctrl+F10", "Ctrl+M"};

constexpr uint32_t kCtrl = 0x00C0, kAlt = 0x0300, kShift = 0x0003;

const char *default_list(const LauncherModel *m, int h) {
  if (is_psx(m) && h == 0) return "F11,Alt+Return,Ctrl+F";
  if (is_psx(m) && h == 16) return "Ctrl+L,F10";
  return kHotkeyDef[h];
}

bool unbound_word(std::string_view s) {
  const std::string t(s);
  return t.empty() || token_eq(t.c_str(), "None") || token_eq(t.c_str(), kUnbound);
}

void show(LauncherModel *m, int h, const std::string &text) {
  copy_str(m->hotkey_texts[h], sizeof m->hotkey_texts[h], text.empty() ? kUnbound : text.c_str());
}

std::vector<std::string> split_chords(const char *text) {
  std::vector<std::string> out;
  const std::string all = std::string(text ? text : "").substr(0, 259);
  size_t start = 0;
  while (start <= all.size() && out.size() < 4) {
    const size_t comma = all.find(',', start);
    const std::string_view piece = text_trim_blanks_cr(
        std::string_view(all).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!unbound_word(piece)) out.emplace_back(piece.substr(0, 63));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Writes the hotkey's list to [KeyMap] and shows it; a list that could not be
// written leaves the shown text as the file has it.
void store_list(LauncherModel *m, int h, const std::string &list) {
  if (launcher_ini_kv_set(launcher_binds_config_path(), "KeyMap", kHotkeyKey[h], list.empty() ? "None" : list.c_str()))
    show(m, h, list);
}

}  // namespace

extern "C" {

const char *launcher_hotkey_key(int index) {
  return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kHotkeyKey[index] : nullptr;
}

void format_hotkey(uint32_t key, uint32_t modifiers, char out[64]) {
  out[0] = '\0';
  if (key == 0) return;
  const char *name = SDL_GetKeyName(static_cast<SDL_Keycode>(key));
  if (!name || !*name) return;
  std::string text;
  if (modifiers & kCtrl) text += "Ctrl+";
  if (modifiers & kAlt) text += "Alt+";
  if (modifiers & kShift) text += "Shift+";
  text += name;
  copy_str(out, 64, text.c_str());
}

int hotkey_token(const char *text, uint32_t *key_out, uint32_t *modifiers_out) {
  if (key_out) *key_out = 0;
  if (modifiers_out) *modifiers_out = 0;
  if (!text) return 0;
  std::string_view s = std::string_view(text).substr(0, std::min<size_t>(std::strlen(text), 63));
  s = text_trim_blanks_cr(s);
  uint32_t mods = 0;
  for (bool more = true; more;) {
    more = false;
    static const struct {
      const char *prefix;
      uint32_t bits;
    } kPrefixes[] = {{"Ctrl+", kCtrl}, {"Alt+", kAlt}, {"Shift+", kShift}};
    for (const auto &p : kPrefixes) {
      const size_t n = std::strlen(p.prefix);
      if (s.size() >= n && token_eq(std::string(s.substr(0, n)).c_str(), p.prefix)) {
        mods |= p.bits;
        s.remove_prefix(n);
        more = true;
      }
    }
  }
  s = text_trim_blanks_cr(s);
  if (s.empty()) return 0;
  const SDL_Keycode key = SDL_GetKeyFromName(std::string(s).c_str());
  if (key == SDLK_UNKNOWN) return 0;
  if (key_out) *key_out = key;
  if (modifiers_out) *modifiers_out = mods;
  return 1;
}

int launcher_binds_hotkeys_equal(const char *a, const char *b) {
  uint32_t ka, ma, kb, mb;
  if (!hotkey_token(a, &ka, &ma) || !hotkey_token(b, &kb, &mb)) return 0;
  return ka == kb && ma == mb ? 1 : 0;
}

void reload_hotkey_display(LauncherModel *m) {
  if (!m) return;
  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
    copy_str(m->hotkey_texts[h], sizeof m->hotkey_texts[h], default_list(m, h));
  std::string text;
  if (launcher_read_file(launcher_binds_config_path(), &text) != LauncherFileRead::ok) return;
  bool in_section = false;
  size_t start = 0;
  while (start < text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    line = text_trim_blanks_cr(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      std::string_view name = line.substr(1);
      name = name.substr(0, name.find(']'));
      in_section = token_eq(std::string(name).c_str(), "KeyMap") != 0;
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    const std::string name(text_trim_blanks_cr(line.substr(0, eq)));
    std::string_view value = text_trim_blanks_cr(line.substr(eq + 1));
    value = text_trim_blanks_cr(value.substr(0, value.find('#')));
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h) {
      if (!token_eq(name.c_str(), kHotkeyKey[h])) continue;
      show(m, h, unbound_word(value) ? std::string() : std::string(value.substr(0, 259)));
    }
  }
}

int launcher_binds_hotkey_slots(const LauncherModel *m, int hotkey, char out[4][64]) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT || !out) return 0;
  const std::vector<std::string> chords = split_chords(m->hotkey_texts[hotkey]);
  for (size_t i = 0; i < chords.size(); ++i) copy_str(out[i], 64, chords[i].c_str());
  return static_cast<int>(chords.size());
}

void launcher_binds_set_hotkey_slot(LauncherModel *m, int hotkey, int slot, uint32_t key, uint32_t modifiers) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT || slot < 0 || slot > 3) return;
  const std::vector<std::string> chords = split_chords(m->hotkey_texts[hotkey]);
  const int n = static_cast<int>(chords.size());
  if (slot > n) return;
  char chord[64];
  format_hotkey(key, modifiers, chord);
  std::string list;
  const int last = std::max(n - 1, slot);
  for (int i = 0; i <= last; ++i) {
    const std::string piece = i == slot ? std::string(chord) : chords[static_cast<size_t>(i)];
    if (piece.empty()) continue;
    if (!list.empty()) list += ",";
    list += piece;
  }
  store_list(m, hotkey, list);
}

void launcher_binds_set_hotkey(LauncherModel *m, int hotkey, uint32_t key, uint32_t modifiers) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
  char chord[64];
  format_hotkey(key, modifiers, chord);
  store_list(m, hotkey, chord);
}

void launcher_binds_reset_hotkeys(LauncherModel *m, uint32_t mask) {
  if (!m) return;
  launcher_model_cancel_hk_capture(m);
  for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h) {
    if (!(mask & (1u << h))) continue;
    const char *list = default_list(m, h);
    launcher_ini_kv_write(launcher_binds_config_path(), "KeyMap", kHotkeyKey[h], *list ? list : "None");
  }
  reload_hotkey_display(m);
}

}  // extern "C"
