// Reading the "KeyMap" section of "config.ini", matching key events and
// labelling actions.
#include "ui_ingame/host_keymap.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/outside_file.h"
#include "core/text.h"

namespace {

// A key map is a few kilobytes; anything far larger is not one.
constexpr uint64_t kKeymapMaxBytes = 1u << 20;

constexpr uint32_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
constexpr int kMaxBindings = 4;
constexpr size_t kMaxLine = 511;

struct Binding {
  uint32_t key, scancode, mods;
};

struct Action {
  Binding bindings[kMaxBindings];
  int count;
  bool unbound;
};

Action s_actions[HOST_KEY_ACTION_COUNT];

const char* const kNames[HOST_KEY_ACTION_COUNT] = {
    "Fullscreen",   "Turbo",         "VolumeUp",     "VolumeDown",  "DisplayPerf",
    "Rewind",       "SaveStateMenu", "Scanlines",    "TurboToggle", "CaptureMark",
    "OpenLauncher", "MouseCapture",  "ReplayRecord", "RuntimeMenu", "SwapControllerPorts",
    "AnalogMode",   "QuickSave",     "QuickLoad"};

constexpr uint32_t F(int n) { return 0x40000039u + n; }  // F1 = 0x4000003A
constexpr uint32_t FS(int n) { return 57u + n; }         // F1 scan code 58

struct Default {
  int count;
  Binding b[3];
};

const Default kDefaults[HOST_KEY_ACTION_COUNT] = {
    {3, {{0x40000044u, 68, 0}, {13, 40, kAlt}, {0x66, 9, kCtrl}}},
    {1, {{9, 43, 0}}},
    {1, {{0x40000057u, 87, 0}}},
    {1, {{0x40000056u, 86, 0}}},
    {1, {{0x66, 9, 0}}},
    {1, {{F(8), FS(8), 0}}},
    {1, {{F(7), FS(7), 0}}},
    {1, {{F(6), FS(6), 0}}},
    {1, {{F(9), FS(9), 0}}},
    {1, {{0x6D, 16, kCtrl}}},
    {2, {{0x6C, 15, kCtrl}, {F(10), FS(10), 0}}},
    {1, {{F(10), FS(10), kCtrl}}},
    {1, {{0x40000045u, 69, 0}}},
    {1, {{F(1), FS(1), 0}}},
    {1, {{F(6), FS(6), kCtrl}}},
    {1, {{F(3), FS(3), 0}}},
    {1, {{F(5), FS(5), 0}}},
    {1, {{F(5), FS(5), kShift}}},
};

bool ieq(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

bool istarts(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && ieq(s.substr(0, n).c_str(), prefix);
}

void apply_defaults() {
  for (int i = 0; i < HOST_KEY_ACTION_COUNT; ++i) {
    Action& a = s_actions[i];
    if (a.count || a.unbound) continue;
    a.count = kDefaults[i].count;
    for (int k = 0; k < a.count; ++k) a.bindings[k] = kDefaults[i].b[k];
  }
}

void parse_binding_line(Action& a, const std::string& value_in) {
  a = Action{};
  std::string value = value_in.substr(0, 255);
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string piece(text_trim(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                kTextLineSpaces));
    start = comma == std::string::npos ? value.size() + 1 : comma + 1;
    if (piece.empty() || ieq(piece.c_str(), "(unbound)") || ieq(piece.c_str(), "None")) continue;
    uint32_t mods = 0;
    for (bool more = true; more;) {
      more = false;
      for (auto [prefix, bits] : {std::pair{"Shift+", kShift}, std::pair{"Ctrl+", kCtrl}, std::pair{"Alt+", kAlt}})
        if (istarts(piece, prefix)) {
          piece = piece.substr(std::strlen(prefix));
          mods |= bits;
          more = true;
        }
    }
    piece = std::string(text_trim(piece, kTextLineSpaces));
    if (piece.empty()) continue;
    SDL_Keycode key = SDL_GetKeyFromName(piece.c_str());
    if (key == SDLK_UNKNOWN) {
      std::fprintf(stderr, "host_keymap: unknown key '%s'\n", piece.c_str());
      continue;
    }
    if (a.count < kMaxBindings)
      a.bindings[a.count++] = {static_cast<uint32_t>(key),
                               static_cast<uint32_t>(SDL_GetScancodeFromName(piece.c_str())), mods};
  }
  a.unbound = a.count == 0;
}

void handle_line(std::string line, bool* in_keymap) {
  size_t p = line.find_first_not_of(" \t");
  if (p == std::string::npos) return;
  line = line.substr(p);
  if (line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    size_t close = line.find(']');
    std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    *in_keymap = ieq(name.c_str(), "KeyMap");
    return;
  }
  if (!*in_keymap) return;
  size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  std::string key = std::string(text_trim(line.substr(0, eq), kTextLineSpaces));
  for (int i = 0; i < HOST_KEY_ACTION_COUNT; ++i)
    if (ieq(key.c_str(), kNames[i])) {
      parse_binding_line(s_actions[i], std::string(text_trim(line.substr(eq + 1), kTextLineSpaces)));
      return;
    }
}

uint32_t groups(uint32_t mods) {
  return ((mods & kCtrl) ? 1u : 0u) | ((mods & kAlt) ? 2u : 0u) | ((mods & kShift) ? 4u : 0u);
}

const Action* action_at(int action) {
  return action >= 0 && action < HOST_KEY_ACTION_COUNT ? &s_actions[action] : nullptr;
}

const char* short_word(char c) {
  // clang-format off
  switch (c) {
    case '"': case '\'': return "APOS";
    case '+': return "PLUS";
    case ',': case '<': return "COMMA";
    case '-': case '_': return "MINUS";
    case '.': case '>': return "DOT";
    case '/': case '?': return "SLASH";
    case ':': case ';': return "SEMI";
    case '=': return "EQUAL";
    case '[': case '{': return "LBRK";
    case '\\': case '|': return "BSLH";
    case ']': case '}': return "RBRK";
    case '`': case '~': return "GRAVE";
    default: return nullptr;
  }
  // clang-format on
}

}  // namespace

extern "C" {

void host_keymap_load(const char* path) {
  for (Action& a : s_actions) a = Action{};
  FILE* f = nullptr;
  if (path && path[0]) {
    std::string why;
    f = KelvantorV4::open_outside_stream(path, kKeymapMaxBytes, &why);
    // A missing file just means the defaults; anything else there is named.
    struct stat st;
    if (!f && ::lstat(path, &st) == 0)
      std::fprintf(stderr, "kelvantor: cannot read the key map '%s': %s; using the default keys\n", path, why.c_str());
  }
  if (f) {
    bool in_keymap = false;
    std::string line;
    bool too_long = false;
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c != '\n') {
        if (line.size() < kMaxLine) line += static_cast<char>(c);
        else too_long = true;  // a longer line is ignored whole
        continue;
      }
      if (!too_long) handle_line(line, &in_keymap);
      line.clear();
      too_long = false;
    }
    if (!too_long && !line.empty()) handle_line(line, &in_keymap);
    std::fclose(f);
  }
  apply_defaults();
}

bool host_keymap_match_event(int action, uint32_t key, uint32_t scancode, uint32_t mods) {
  const Action* a = action_at(action);
  if (!a) return false;
  for (int i = 0; i < a->count; ++i) {
    const Binding& b = a->bindings[i];
    if (groups(b.mods) != groups(mods)) continue;
    if (b.key == key || (scancode > 0 && b.scancode == scancode)) return true;
  }
  return false;
}

bool host_keymap_match(int action, uint32_t key, uint32_t mods) {
  return host_keymap_match_event(action, key, 0, mods);
}

bool host_keymap_down(int action, const bool* state, uint32_t mods) {
  const Action* a = action_at(action);
  if (!a || !state) return false;
  for (int i = 0; i < a->count; ++i) {
    const Binding& b = a->bindings[i];
    if (groups(b.mods) == groups(mods) && b.scancode >= 1 && b.scancode <= 511 && state[b.scancode]) return true;
  }
  return false;
}

const char* host_keymap_label(int action, char* buffer, size_t capacity) {
  static const char kEmpty[1] = "";
  if (!buffer || capacity == 0) return kEmpty;
  buffer[0] = 0;
  const Action* a = action_at(action);
  if (!a) return buffer;
  std::string out;
  if (a->count == 0) {
    if (!a->unbound) out = action == 11 ? "Ctrl+F10" : action == 6 ? "F7" : action == 5 ? "F8" : "";
  } else {
    const Binding& b = a->bindings[0];
    if (b.mods & kCtrl) out += "Ctrl+";
    if (b.mods & kAlt) out += "Alt+";
    if (b.mods & kShift) out += "Shift+";
    const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(b.key));
    std::string n = (name && name[0]) ? name : "?";
    if (n.size() == 1)
      if (const char* w = short_word(n[0])) n = w;
    for (char c : n) {
      char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += (u >= ' ' && u <= 'Z') ? u : '?';
    }
  }
  std::snprintf(buffer, capacity, "%s", out.c_str());
  return buffer;
}

}  // extern "C"
