// The N64 port's "input.cfg": keyboard and controller bindings, two slots per
// input, one "<dev>.<input>.<slot>=<field>" line each.
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/binds_text.h"
#include "launcher/console_binds.h"
#include "launcher/pad_binds.h"

namespace {

struct Bind {
  int32_t kind;
  int32_t code;
};

constexpr Bind kNone{0, -1};
constexpr const char *kDevName[TUI_N64_DEVICES] = {"kb", "pad"};
constexpr const char *kInputName[TUI_N64_INPUTS] = {
    "A",       "B",        "Z",        "START",     "DPAD_UP",   "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R",       "C_UP",     "C_DOWN",   "C_LEFT",    "C_RIGHT",   "STICK_UP",   "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
constexpr const char *kFieldPrefix[8] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};

constexpr Bind kN64DefaultsKb[TUI_N64_INPUTS][2] = {
    {{1, 27}, kNone}, {{1, 29}, kNone}, {{1, 225}, {1, 44}}, {{1, 40}, {1, 88}}, {{1, 82}, kNone},
    {{1, 81}, kNone}, {{1, 80}, kNone}, {{1, 79}, kNone},    {{1, 20}, kNone},   {{1, 8}, kNone},
    {{1, 12}, kNone}, {{1, 14}, kNone}, {{1, 13}, kNone},    {{1, 15}, kNone},   {{1, 26}, kNone},
    {{1, 22}, kNone}, {{1, 4}, kNone},  {{1, 7}, kNone}};
constexpr Bind kN64DefaultsPad[TUI_N64_INPUTS][2] = {
    {{2, 0}, kNone},  {{2, 1}, kNone},  {{3, 4}, {3, 5}}, {{2, 6}, kNone},  {{2, 11}, kNone}, {{2, 12}, kNone},
    {{2, 13}, kNone}, {{2, 14}, kNone}, {{2, 9}, kNone},  {{2, 10}, kNone}, {{4, 3}, kNone},  {{3, 3}, kNone},
    {{4, 2}, kNone},  {{3, 2}, kNone},  {{4, 1}, kNone},  {{3, 1}, kNone},  {{4, 0}, kNone},  {{3, 0}, kNone}};

struct N64Store {
  Bind binds[TUI_N64_DEVICES][TUI_N64_INPUTS][TUI_N64_SLOTS];
  bool loaded = false;
} s_n64;

const char *n64_file_of(const char *path) { return path && *path ? path : "input.cfg"; }

void n64_install_defaults(int dev) {
  for (int i = 0; i < TUI_N64_INPUTS; ++i)
    for (int s = 0; s < TUI_N64_SLOTS; ++s) s_n64.binds[dev][i][s] = dev == 0 ? kN64DefaultsKb[i][s] : kN64DefaultsPad[i][s];
}

int index_of(std::string_view name, const char *const *names, int count) {
  for (int i = 0; i < count; ++i)
    if (name == names[i]) return i;
  return -1;
}

// One line of the file; false when it names nothing this store knows.
bool n64_parse_line(std::string_view line, int *dev, int *input, int *slot, Bind *b) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, eq), field = line.substr(eq + 1);
  const size_t first = name.find('.'), last = name.rfind('.');
  if (first == std::string_view::npos || first == last) return false;
  *dev = index_of(name.substr(0, first), kDevName, TUI_N64_DEVICES);
  *input = index_of(name.substr(first + 1, last - first - 1), kInputName, TUI_N64_INPUTS);
  const std::string_view slot_text = name.substr(last + 1);
  if (*dev < 0 || *input < 0 || (slot_text != "0" && slot_text != "1")) return false;
  *slot = slot_text[0] - '0';
  if (field == "none") {
    *b = kNone;
    return true;
  }
  for (int k = 1; k <= 7; ++k) {
    const std::string_view prefix = kFieldPrefix[k];
    if (field.size() <= prefix.size() + 1 || field.substr(0, prefix.size()) != prefix || field[prefix.size()] != ':')
      continue;
    long code = 0;
    if (!binds_text::parse_int(field.substr(prefix.size() + 1), INT32_MIN, INT32_MAX, &code)) return false;
    *b = {k, static_cast<int32_t>(code)};
    return true;
  }
  return false;
}

void n64_load(const char *path) {
  n64_install_defaults(0);
  n64_install_defaults(1);
  const binds_text::FileLines f = binds_text::read_lines(n64_file_of(path), 255);
  for (const std::string &raw : f.lines) {
    const std::string_view line = binds_text::trim_right(raw);
    if (line.empty() || line.front() == '#') continue;
    int dev = 0, input = 0, slot = 0;
    Bind b{};
    if (!n64_parse_line(line, &dev, &input, &slot, &b)) continue;
    s_n64.binds[dev][input][slot] = b;
    if (slot == 0) s_n64.binds[dev][input][1] = kNone;  // naming slot 0 alone clears the default second binding
  }
  s_n64.loaded = true;
}

void n64_ensure(const char *path) {
  if (!s_n64.loaded) n64_load(path);
}

// Writes the whole file; false when it was not written.
bool save(const char *path) {
  std::string out =
      "# VelmoriaTarvic input bindings - managed by the launcher's\n"
      "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
      "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
      "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
  char line[128];
  for (int dev = 0; dev < TUI_N64_DEVICES; ++dev)
    for (int i = 0; i < TUI_N64_INPUTS; ++i)
      for (int s = 0; s < TUI_N64_SLOTS; ++s) {
        const Bind b = s_n64.binds[dev][i][s];
        if (b.kind >= 1 && b.kind <= 7)
          std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevName[dev], kInputName[i], s, kFieldPrefix[b.kind],
                        b.code);
        else
          std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevName[dev], kInputName[i], s);
        out += line;
      }
  std::string old;
  if (launcher_read_file(n64_file_of(path), &old) == LauncherFileRead::failed)
    return false;  // never replace what we could not read
  return launcher_write_file(n64_file_of(path), out);
}

bool n64_in_range(int dev, int input, int slot) {
  return dev >= 0 && dev < TUI_N64_DEVICES && input >= 0 && input < TUI_N64_INPUTS && slot >= 0 && slot < TUI_N64_SLOTS;
}

}  // namespace

void tui_n64_forget_for_tests() { s_n64 = N64Store{}; }

extern "C" {

void tui_n64_binds_init(const char *path) { n64_load(path); }

void tui_n64_binds_get(const char *path, int dev, int input, int slot, int *kind, int *code) {
  Bind b = kNone;
  if (n64_in_range(dev, input, slot)) {
    n64_ensure(path);
    b = s_n64.binds[dev][input][slot];
  }
  if (kind) *kind = b.kind;
  if (code) *code = b.code;
}

void tui_n64_binds_set(const char *path, int dev, int input, int slot, int kind, int code) {
  if (!n64_in_range(dev, input, slot)) return;
  n64_ensure(path);
  const N64Store before = s_n64;
  s_n64.binds[dev][input][slot] = {kind, code};
  if (!save(path)) s_n64 = before;  // a change that could not be written is undone
}

void tui_n64_binds_reset_device(const char *path, int dev) {
  if (dev < 0 || dev >= TUI_N64_DEVICES) return;
  n64_ensure(path);
  const N64Store before = s_n64;
  n64_install_defaults(dev);
  if (!save(path)) s_n64 = before;
}

int tui_n64_binds_label(int kind, int code, char *buffer, size_t size) {
  static const char *const kButton[] = {"A",  "B",  "X",  "Y",        "Back",       "Guide",      "Start",      "L3",
                                        "R3", "LB", "RB", "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right"};
  static const char *const kAxisPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
  static const char *const kAxisMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
  std::string text;
  char tmp[32];
  switch (kind) {
    case 1: {
      const char *n = code > 0 && code < SDL_SCANCODE_COUNT ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
      if (n && *n) {
        text = n;
      } else {
        std::snprintf(tmp, sizeof tmp, "Key %d", code);
        text = tmp;
      }
      break;
    }
    case 2:
      text = code >= 0 && code <= 14 ? kButton[code] : "Button";
      break;
    case 3:
      text = code >= 0 && code <= 5 ? kAxisPlus[code] : "Axis+";
      break;
    case 4:
      text = code >= 0 && code <= 5 ? kAxisMinus[code] : "Axis-";
      break;
    case 5:
      std::snprintf(tmp, sizeof tmp, "Btn %d", code);
      text = tmp;
      break;
    case 6:
      std::snprintf(tmp, sizeof tmp, "Axis %d+", code);
      text = tmp;
      break;
    case 7:
      std::snprintf(tmp, sizeof tmp, "Axis %d-", code);
      text = tmp;
      break;
    default:
      text = "\xE2\x80\x94";  // em dash
      break;
  }
  if (!buffer) return 1;
  if (size == 0) return 0;
  return std::snprintf(buffer, size, "%s", text.c_str());
}

void tui_n64_pad_binds_init(const char *path) { tui_pad_binds_init(&kN64PadSpec, path); }
void tui_n64_pad_binds_source(const char *path, const char *pad_id, int button, char *out, size_t out_size) {
  tui_pad_binds_label(&kN64PadSpec, path, pad_id, button, out, out_size);
}
void tui_n64_pad_binds_set(const char *path, const char *pad_id, int button, int kind, int index, int direction) {
  tui_pad_binds_set(&kN64PadSpec, path, pad_id, button, kind, index, direction);
}
void tui_n64_pad_binds_reset(const char *path, const char *pad_id) { tui_pad_binds_reset(&kN64PadSpec, path, pad_id); }
void tui_n64_pad_binds_remember(const char *path, const char *pad_id, const char *name, int deadzone) {
  tui_pad_binds_remember(&kN64PadSpec, path, pad_id, name, deadzone);
}
void tui_n64_pad_binds_save_profile(const char *path, const char *pad_id, const char *name, int name_custom,
                                    int deadzone) {
  tui_pad_binds_save_profile(&kN64PadSpec, path, pad_id, name, name_custom, deadzone);
}
void tui_n64_pad_binds_rename(const char *path, const char *pad_id, const char *name) {
  tui_pad_binds_rename(&kN64PadSpec, path, pad_id, name);
}
void tui_n64_pad_binds_delete(const char *path, const char *pad_id) { tui_pad_binds_delete(&kN64PadSpec, path, pad_id); }
int tui_n64_pad_binds_known_count(const char *path) { return tui_pad_binds_known_count(&kN64PadSpec, path); }
int tui_n64_pad_binds_known_at(const char *path, int i, char *id_out, size_t id_size, char *name_out,
                               size_t name_size) {
  return tui_pad_binds_known_at(&kN64PadSpec, path, i, id_out, id_size, name_out, name_size);
}
void tui_n64_pad_binds_name(const char *path, const char *pad_id, char *out, size_t out_size) {
  tui_pad_binds_name(&kN64PadSpec, path, pad_id, out, out_size);
}
int tui_n64_pad_binds_name_is_custom(const char *path, const char *pad_id) {
  return tui_pad_binds_name_is_custom(&kN64PadSpec, path, pad_id);
}
int tui_n64_pad_binds_deadzone(const char *path, const char *pad_id) {
  return tui_pad_binds_deadzone(&kN64PadSpec, path, pad_id);
}
void tui_n64_pad_binds_path(const char *base, char *buffer, size_t size) {
  tui_pad_binds_sibling_path(base, "input.ini", buffer, size);
}

}  // extern "C"
