// The Genesis port's [input.pN] sections: "key.<button> = <scancode>" and
// "pad.<button> = button:<n> | axis:<n>:<+|-> | none". A change rewrites the
// player's section in place and keeps every other line of the file.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_text.h"
#include "launcher/console_binds.h"

namespace {

struct PadBind {
  int32_t kind;
  int32_t index;
  int32_t direction;
};

constexpr const char *kGenKeyName[TUI_GEN_BUTTONS] = {"Up", "Down", "Left",  "Right", "A", "B",
                                                      "C",  "Start", "X",    "Y",     "Z", "Mode"};
constexpr uint32_t kGenDefaultKeyP1[TUI_GEN_BUTTONS] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr uint32_t kGenDefaultKeyP2[TUI_GEN_BUTTONS] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
constexpr int32_t kGenDefaultPad[TUI_GEN_BUTTONS] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

struct GenStore {
  uint32_t keys[TUI_GEN_PLAYERS][TUI_GEN_BUTTONS] = {};
  PadBind pads[TUI_GEN_PLAYERS][TUI_GEN_BUTTONS] = {};
  bool loaded = false;
} s_gen;

const char *gen_file_of(const char *path) { return path && *path ? path : "settings.ini"; }

void gen_player_defaults(int p) {
  for (int b = 0; b < TUI_GEN_BUTTONS; ++b) {
    s_gen.keys[p][b] = p == 0 ? kGenDefaultKeyP1[b] : p == 1 ? kGenDefaultKeyP2[b] : 0;
    s_gen.pads[p][b] = {1, kGenDefaultPad[b], 0};
  }
}

std::string header_of(int p) { return "[input.p" + std::to_string(p + 1) + "]"; }

PadBind parse_pad(std::string_view v) {
  long n = 0;
  if (v.substr(0, 7) == "button:") {
    std::string_view num = v.substr(7);
    if (binds_text::parse_int(num, INT32_MIN, INT32_MAX, &n)) return {1, static_cast<int32_t>(n), 0};
    return {0, 0, 0};
  }
  if (v.substr(0, 5) == "axis:") {
    std::string_view rest = v.substr(5);
    const size_t colon = rest.find(':');
    if (binds_text::parse_int(rest.substr(0, colon), INT32_MIN, INT32_MAX, &n)) {
      const size_t last = v.rfind(':');
      const int dir = last + 1 < v.size() && v[last + 1] == '-' ? -1 : 1;
      return {2, static_cast<int32_t>(n), dir};
    }
  }
  return {0, 0, 0};
}

std::string pad_text(const PadBind &b) {
  char buf[48];
  if (b.kind == 1) std::snprintf(buf, sizeof buf, "button:%d", b.index);
  else if (b.kind == 2) std::snprintf(buf, sizeof buf, "axis:%d:%c", b.index, b.direction < 0 ? '-' : '+');
  else std::snprintf(buf, sizeof buf, "none");
  return buf;
}

void gen_load(const char *path) {
  for (int p = 0; p < TUI_GEN_PLAYERS; ++p) gen_player_defaults(p);
  const binds_text::FileLines f = binds_text::read_lines(gen_file_of(path), 511);
  int player = -1;
  for (const std::string &raw : f.lines) {
    const std::string_view line = binds_text::trim_right(binds_text::skip_blanks(raw));
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      player = -1;
      for (int p = 0; p < TUI_GEN_PLAYERS; ++p)
        if (line.substr(0, line.find(']') + 1) == header_of(p)) player = p;
      continue;
    }
    const size_t eq = line.find('=');
    if (player < 0 || eq == std::string_view::npos) continue;
    const std::string_view key = binds_text::trim(line.substr(0, eq)), value = binds_text::trim(line.substr(eq + 1));
    const bool is_key = key.substr(0, 4) == "key.", is_pad = key.substr(0, 4) == "pad.";
    if (!is_key && !is_pad) continue;
    const int b = gen_button_by_name(std::string(key.substr(4)).c_str());
    if (b < 0) continue;
    long code = 0;
    if (is_key) {
      if (binds_text::parse_int(value, 0, UINT32_MAX >> 1, &code)) s_gen.keys[player][b] = static_cast<uint32_t>(code);
    } else {
      s_gen.pads[player][b] = parse_pad(value);
    }
  }
  s_gen.loaded = true;
}

void gen_ensure(const char *path) {
  if (!s_gen.loaded) gen_load(path);
}

// Rewrites the player's section: its lines replaced in place, missing ones
// added after its last line, a missing section appended.
bool gen_write_player(const char *path, int p) {
  binds_text::FileLines f = binds_text::read_lines(gen_file_of(path), 511);
  if (f.read == LauncherFileRead::failed) return false;  // never replace what we could not read
  std::vector<std::string> prefixes, lines;
  for (int b = 0; b < TUI_GEN_BUTTONS; ++b) {
    prefixes.push_back(std::string("key.") + kGenKeyName[b]);
    lines.push_back(prefixes.back() + " = " + std::to_string(s_gen.keys[p][b]));
  }
  for (int b = 0; b < TUI_GEN_BUTTONS; ++b) {
    prefixes.push_back(std::string("pad.") + kGenKeyName[b]);
    lines.push_back(prefixes.back() + " = " + pad_text(s_gen.pads[p][b]));
  }
  const std::string header = header_of(p);
  std::vector<std::string> &file = f.lines;
  size_t begin = file.size();
  for (size_t i = 0; i < file.size() && begin == file.size(); ++i)
    if (binds_text::skip_blanks(file[i]).substr(0, header.size()) == header) begin = i;
  if (begin == file.size()) {
    if (!file.empty() && !file.back().empty()) file.emplace_back();
    file.push_back(header);
    file.insert(file.end(), lines.begin(), lines.end());
  } else {
    size_t end = begin + 1;
    while (end < file.size() && binds_text::skip_blanks(file[end]).substr(0, 1) != "[") ++end;
    std::vector<std::string> missing;
    for (size_t k = 0; k < lines.size(); ++k) {
      bool found = false;
      for (size_t i = begin + 1; i < end; ++i)
        if (binds_text::names_key(file[i], prefixes[k])) {
          file[i] = lines[k];
          found = true;
        }
      if (!found) missing.push_back(lines[k]);
    }
    size_t last = begin;
    for (size_t i = begin + 1; i < end; ++i)
      if (!binds_text::skip_blanks(file[i]).empty() && !binds_text::trim(file[i]).empty()) last = i;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(last + 1), missing.begin(), missing.end());
  }
  return launcher_write_file(gen_file_of(path), binds_text::join_lines(file));
}

bool gen_in_range(int player, int button) {
  return player >= 0 && player < TUI_GEN_PLAYERS && button >= 0 && button < TUI_GEN_BUTTONS;
}

}  // namespace

void tui_genesis_forget_for_tests() { s_gen = GenStore{}; }

extern "C" {

void tui_genesis_binds_init(const char *path) { gen_load(path); }

uint32_t tui_genesis_binds_get_key(const char *path, int player, int button) {
  if (!gen_in_range(player, button)) return 0;
  gen_ensure(path);
  return s_gen.keys[player][button];
}

void tui_genesis_binds_get_pad(const char *path, int player, int button, int *kind, int *index, int *direction) {
  PadBind b{0, 0, 0};
  if (gen_in_range(player, button)) {
    gen_ensure(path);
    b = s_gen.pads[player][button];
  }
  if (kind) *kind = b.kind;
  if (index) *index = b.index;
  if (direction) *direction = b.direction;
}

void tui_genesis_binds_set_key(const char *path, int player, int button, uint32_t scancode) {
  if (!gen_in_range(player, button)) return;
  gen_ensure(path);
  const GenStore before = s_gen;
  s_gen.keys[player][button] = scancode;
  if (!gen_write_player(path, player)) s_gen = before;  // a change that could not be written is undone
}

void tui_genesis_binds_set_pad(const char *path, int player, int button, int kind, int index, int direction) {
  if (!gen_in_range(player, button)) return;
  gen_ensure(path);
  const GenStore before = s_gen;
  s_gen.pads[player][button] = {kind, index, kind == 2 ? (direction < 0 ? -1 : 1) : 0};
  if (!gen_write_player(path, player)) s_gen = before;
}

void tui_genesis_binds_reset(const char *path, int player) {
  if (player < 0 || player >= TUI_GEN_PLAYERS) return;
  gen_ensure(path);
  const GenStore before = s_gen;
  gen_player_defaults(player);
  if (!gen_write_player(path, player)) s_gen = before;
}

int gen_button_by_name(const char *name) {
  if (!name) return -1;
  for (int b = 0; b < TUI_GEN_BUTTONS; ++b)
    if (std::strcmp(name, kGenKeyName[b]) == 0) return b;
  return -1;
}

}  // extern "C"
