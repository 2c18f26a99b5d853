// The Game Boy port's "keyboard.<action>.<slot>=key:<n>|none" lines in its
// preferences file; every other line of that file stays as it is. A key
// belongs to one action slot at a time.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/binds_text.h"
#include "launcher/console_binds.h"

namespace {

constexpr const char *kGbActionName[TUI_GB_ACTIONS] = {"up", "down", "left", "right", "a", "b", "start", "select"};
constexpr uint32_t kGbDefaults[TUI_GB_ACTIONS][2] = {{82, 26}, {81, 22}, {80, 4},  {79, 7},
                                                     {29, 13}, {27, 14}, {40, 0},  {42, 229}};
constexpr uint32_t kKeyLimit = 512;

struct GbStore {
  uint32_t binds[TUI_GB_ACTIONS][2] = {};
  bool loaded = false;
} s_gb;

void gb_install_defaults() {
  for (int a = 0; a < TUI_GB_ACTIONS; ++a)
    for (int s = 0; s < 2; ++s) s_gb.binds[a][s] = kGbDefaults[a][s];
}

std::string slot_name(int a, int s) { return "keyboard." + std::string(kGbActionName[a]) + "." + std::to_string(s); }

void gb_take_key(uint32_t key, int action, int slot) {
  if (key == 0) return;
  for (int a = 0; a < TUI_GB_ACTIONS; ++a)
    for (int s = 0; s < 2; ++s)
      if ((a != action || s != slot) && s_gb.binds[a][s] == key) s_gb.binds[a][s] = 0;
}

// A key in several slots stays in one: an explicit choice (not the slot's
// default) beats a leftover default, then a primary beats a secondary, then
// the earlier action wins.
void deduplicate() {
  for (int a = 0; a < TUI_GB_ACTIONS; ++a)
    for (int s = 0; s < 2; ++s) {
      const uint32_t key = s_gb.binds[a][s];
      if (key == 0) continue;
      int best_a = -1, best_s = -1;
      for (int s2 = 0; s2 < 2 && best_a < 0; ++s2)  // explicit choices, primary first
        for (int a2 = 0; a2 < TUI_GB_ACTIONS && best_a < 0; ++a2)
          if (s_gb.binds[a2][s2] == key && kGbDefaults[a2][s2] != key) best_a = a2, best_s = s2;
      for (int s2 = 0; s2 < 2 && best_a < 0; ++s2)
        for (int a2 = 0; a2 < TUI_GB_ACTIONS && best_a < 0; ++a2)
          if (s_gb.binds[a2][s2] == key) best_a = a2, best_s = s2;
      gb_take_key(key, best_a, best_s);
    }
}

void gb_load(const char *path) {
  gb_install_defaults();
  const binds_text::FileLines f = binds_text::read_lines(path && *path ? path : nullptr, 255);
  for (const std::string &raw : f.lines) {
    const std::string_view line = binds_text::skip_blanks(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = binds_text::trim_right(line.substr(0, eq));
    const std::string_view value = binds_text::trim_right(binds_text::skip_blanks(line.substr(eq + 1)));
    for (int a = 0; a < TUI_GB_ACTIONS; ++a)
      for (int s = 0; s < 2; ++s) {
        if (name != slot_name(a, s)) continue;
        long key = 0;
        if (value == "none") s_gb.binds[a][s] = 0;
        else if (value.substr(0, 4) == "key:" && binds_text::parse_int(value.substr(4), 0, kKeyLimit - 1, &key))
          s_gb.binds[a][s] = static_cast<uint32_t>(key);
      }
  }
  deduplicate();
  s_gb.loaded = true;
}

void gb_ensure(const char *path) {
  if (!s_gb.loaded) gb_load(path);
}

// Rewrites the binding lines; true when there was nothing to write (no path)
// or the file was written.
bool gb_write_prefs(const char *path) {
  if (!path || !*path) return true;
  binds_text::FileLines f = binds_text::read_lines(path, SIZE_MAX);
  if (f.read == LauncherFileRead::failed) return false;  // never replace what we could not read
  for (int a = 0; a < TUI_GB_ACTIONS; ++a)
    for (int s = 0; s < 2; ++s) {
      const std::string name = slot_name(a, s);
      const uint32_t key = s_gb.binds[a][s];
      const std::string line = name + (key ? "=key:" + std::to_string(key) : std::string("=none"));
      bool found = false;
      for (std::string &l : f.lines)
        if (!found && binds_text::names_key(l, name)) {
          l = line;
          found = true;
        }
      if (!found) f.lines.push_back(line);
    }
  return launcher_write_file(path, binds_text::join_lines(f.lines));
}

}  // namespace

void tui_gb_forget_for_tests() { s_gb = GbStore{}; }

extern "C" {

void tui_gb_binds_init(const char *path) { gb_load(path); }

uint32_t tui_gb_binds_get_slot(const char *path, int action, int slot) {
  if (action < 0 || action >= TUI_GB_ACTIONS || slot < 0 || slot > 1) return 0;
  gb_ensure(path);
  return s_gb.binds[action][slot];
}

uint32_t tui_gb_binds_get(const char *path, int action) { return tui_gb_binds_get_slot(path, action, 0); }

void tui_gb_binds_set_slot(const char *path, int action, int slot, uint32_t key) {
  if (action < 0 || action >= TUI_GB_ACTIONS || slot < 0 || slot > 1 || key >= kKeyLimit) return;
  gb_ensure(path);
  const GbStore before = s_gb;
  gb_take_key(key, action, slot);
  s_gb.binds[action][slot] = key;
  if (!gb_write_prefs(path)) s_gb = before;  // a change that could not be written is undone
}

void tui_gb_binds_set(const char *path, int action, uint32_t key) { tui_gb_binds_set_slot(path, action, 0, key); }

void tui_gb_binds_reset(const char *path) {
  gb_ensure(path);
  const GbStore before = s_gb;
  gb_install_defaults();
  if (!gb_write_prefs(path)) s_gb = before;
}

}  // extern "C"
