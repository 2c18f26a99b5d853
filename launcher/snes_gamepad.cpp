// The SNES runner's pad layouts in its "config.ini": each player's current
// list in [GamepadMap] and one remembered layout, deadzone and name per pad
// kind in [Controller.<guid>]. Nothing is kept in memory: every operation
// reads the file again and every change goes through the INI key writer.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/text.h"
#include "launcher/binds_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"

namespace {

using Tokens = char[SNES_PAD_ROWS][SNES_TOKEN_SIZE];

constexpr const char *kDefaultList[SNES_PAD_ROWS] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};
constexpr int kSnesUiToGamepadConfig[SNES_PAD_ROWS] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
constexpr const char *kButtonToken[15] = {"A",  "B",  "X",  "Y",      "Back",     "Guide",    "Start",    "L3",
                                          "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight"};

bool ci_eq(std::string_view a, std::string_view b) { return launcher_ci_equal(a, b); }

// Calls `line_fn` with the name and value of every key line in the sections
// named `wanted` (ignoring case) of the config file; stops when it returns
// true. Lines of other sections are passed over without being split.
template <typename Fn>
void scan_config(std::string_view wanted, Fn &&line_fn) {
  // The page reads the file after every change: keep the buffer's capacity
  // from one read to the next instead of growing a new one each time.
  thread_local std::string text;
  if (launcher_read_file(launcher_binds_config_path(), &text) != LauncherFileRead::ok) return;
  const char *p = text.data();
  const char *const end = p + text.size();
  bool inside = false;
  while (p < end) {
    const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!nl) nl = end;
    std::string_view line(p, static_cast<size_t>(nl - p));
    p = nl + 1;
    size_t first = 0;
    while (first < line.size() && binds_text::blank(line[first])) ++first;
    if (first == line.size()) continue;
    const char c = line[first];
    if (c == '[') {
      line = text_trim_blanks_cr(line);
      const size_t close = line.find(']');
      inside = ci_eq(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1), wanted);
      continue;
    }
    if (!inside || c == '#' || c == ';') continue;
    line = text_trim_blanks_cr(line);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line_fn(binds_text::trim(line.substr(0, eq)), text_trim_blanks_cr(line.substr(eq + 1)))) return;
  }
}

const char *list_key(int player_index) { return player_index == 0 ? "Controls" : "ControlsP2"; }

void put(char *out, size_t size, std::string_view text) {
  if (!out || size == 0) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // An empty view may carry no pointer at all, which memcpy must not get.
  if (n) std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::string join_tokens(const Tokens tokens) {
  std::string out;
  for (int i = 0; i < SNES_PAD_ROWS; ++i) {
    if (i) out += ", ";
    out += tokens[i];
  }
  return out.substr(0, 767);
}

bool snes_player(const LauncherModel *m, int player) { return is_snes_profile(m) && player >= 1 && player <= 2; }

const char *player_guid(const LauncherModel *m, int player) { return m->settings.pad_guid[player - 1]; }

std::string profile_value(const char *guid, const char *key) {
  char out[768];
  snes_profile_get(guid, key, out, sizeof out);
  return out;
}

void show_pad_name(LauncherModel *m, int p, std::string_view name) { put(m->pad_names[p], 64, name); }

void refresh_pad_labels(LauncherModel *m, int player) {
  char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_controls(player - 1, tokens);
  for (int r = 0; r < SNES_PAD_ROWS; ++r) snes_gamepad_label(tokens[r], m->pad_labels[player - 1][r]);
}

}  // namespace

extern "C" {

int snes_profile_get(const char *guid, const char *key, char *out, size_t out_size) {
  put(out, out_size, "");
  if (!guid || !*guid || !key) return 0;
  const std::string wanted = std::string("Controller.") + guid;
  if (wanted.size() > 95) return 0;
  int found = 0;
  scan_config(wanted, [&](std::string_view name, std::string_view value) {
    if (!ci_eq(name, key)) return false;
    put(out, out_size, value);
    found = out && out_size > 1 && !value.empty() ? 1 : 0;
    return true;
  });
  return found;
}

void snes_gamepad_read_config_order(int player_index, char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]) {
  for (int i = 0; i < SNES_PAD_ROWS; ++i) put(tokens[i], SNES_TOKEN_SIZE, kDefaultList[i]);
  if (player_index < 0 || player_index > 1) return;
  scan_config("GamepadMap", [&](std::string_view name, std::string_view value) {
    if (!ci_eq(name, list_key(player_index))) return false;
    value = value.substr(0, value.find('#'));
    for (int slot = 0; slot < SNES_PAD_ROWS; ++slot) {
      const size_t comma = value.find(',');
      put(tokens[slot], SNES_TOKEN_SIZE, binds_text::trim_right(binds_text::skip_blanks(value.substr(0, comma))));
      if (comma == std::string_view::npos) break;
      value = value.substr(comma + 1);
    }
    return true;
  });
}

void snes_gamepad_write_config_order(int player_index, const char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]) {
  if (player_index < 0 || player_index > 1 || !tokens) return;
  launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", list_key(player_index),
                        join_tokens(tokens).c_str());
}

void snes_gamepad_read_controls(int player_index, char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE]) {
  char order[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(player_index, order);
  for (int r = 0; r < SNES_PAD_ROWS; ++r) std::memcpy(tokens[r], order[kSnesUiToGamepadConfig[r]], SNES_TOKEN_SIZE);
}

void snes_gamepad_reset_player(int player_index) {
  char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  for (int i = 0; i < SNES_PAD_ROWS; ++i) put(tokens[i], SNES_TOKEN_SIZE, kDefaultList[i]);
  snes_gamepad_write_config_order(player_index, tokens);
}

void snes_gamepad_label(const char *token, char out[32]) {
  static const struct {
    const char *token, *label;
  } kLabels[] = {{"DpadUp", "D-Pad Up"},
                 {"DpadDown", "D-Pad Down"},
                 {"DpadLeft", "D-Pad Left"},
                 {"DpadRight", "D-Pad Right"},
                 {"Lb", "L1"},
                 {"L1", "L1"},
                 {"Rb", "R1"},
                 {"R1", "R1"}};
  if (!token || !*token) {
    put(out, 32, "(unbound)");
    return;
  }
  for (const auto &l : kLabels)
    if (ci_eq(token, l.token)) {
      put(out, 32, l.label);
      return;
    }
  put(out, 32, token);  // Back, Guide, Start, L2, R2, L3, R3 and any other token as written
}

int launcher_binds_snes_profile_exists(const LauncherModel *m, int player) {
  if (!snes_player(m, player) || !player_guid(m, player)[0]) return 0;
  char out[8];
  return snes_profile_get(player_guid(m, player), "Controls", out, sizeof out) ||
                 snes_profile_get(player_guid(m, player), "Name", out, sizeof out)
             ? 1
             : 0;
}

void launcher_binds_apply_snes_pad_profile(LauncherModel *m, int player) {
  if (!snes_player(m, player) || !player_guid(m, player)[0]) return;
  const int p = player - 1;
  const std::string controls = profile_value(player_guid(m, player), "Controls");
  if (!controls.empty())
    launcher_ini_kv_write(launcher_binds_config_path(), "GamepadMap", list_key(p), controls.c_str());
  long dz = 10;
  const std::string dz_text = profile_value(player_guid(m, player), "Deadzone");
  if (!binds_text::parse_int(dz_text, LONG_MIN, LONG_MAX, &dz)) dz = 10;
  m->settings.deadzone_pct[p] = static_cast<int32_t>(dz < 0 ? 0 : dz > 100 ? 100 : dz);
  const std::string name = profile_value(player_guid(m, player), "Name");
  if (!name.empty()) show_pad_name(m, p, name);
  reload_player_display(m, player);
}

void launcher_binds_save_snes_gamepad(LauncherModel *m, int player) {
  if (!snes_player(m, player) || !player_guid(m, player)[0]) return;
  const int p = player - 1;
  const std::string section = std::string("Controller.") + player_guid(m, player);
  char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(p, tokens);
  const char *config = launcher_binds_config_path();
  launcher_ini_kv_write(config, section.c_str(), "Controls", join_tokens(tokens).c_str());
  const int dz = clamp_deadzone(m->settings.deadzone_pct[p]);
  launcher_ini_kv_write(config, section.c_str(), "Deadzone", std::to_string(dz).c_str());
  if (m->pad_names[p][0]) launcher_ini_kv_write(config, section.c_str(), "Name", m->pad_names[p]);
}

void launcher_binds_rename_snes_gamepad(LauncherModel *m, int player, const char *name) {
  if (!snes_player(m, player) || !player_guid(m, player)[0] || !name || !*name) return;
  const std::string section = std::string("Controller.") + player_guid(m, player);
  const std::string clean = launcher_clean_value(name).substr(0, 63);
  launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "Name", clean.c_str());
  launcher_ini_kv_write(launcher_binds_config_path(), section.c_str(), "NameCustom", "1");
  show_pad_name(m, player - 1, clean);
}

void launcher_binds_delete_snes_gamepad(LauncherModel *m, int player) {
  if (!snes_player(m, player) || !player_guid(m, player)[0]) return;
  const std::string section = std::string("Controller.") + player_guid(m, player);
  const char *config = launcher_binds_config_path();
  launcher_ini_kv_write(config, section.c_str(), "Controls", "");
  launcher_ini_kv_write(config, section.c_str(), "Name", "");
  launcher_ini_kv_write(config, section.c_str(), "Deadzone", "");
  launcher_ini_kv_write(config, section.c_str(), "NameCustom", "0");
}

void launcher_binds_hydrate_snes_pad_names(LauncherModel *m, const LauncherPadInfo *pads, int count) {
  if (!is_snes_profile(m)) return;
  if (!pads || count < 0) count = 0;
  const auto on_pad = [&](int p) { return m->settings.source[p] == LAUNCHER_SOURCE_GAMEPAD; };
  if (count > 0)
    for (int p = 0; p < 2; ++p) {
      const int other = 1 - p;
      if (!on_pad(p) || m->settings.pad_guid[p][0]) continue;
      for (int i = 0; i < count; ++i) {
        if (!pads[i].guid[0] || (on_pad(other) && token_eq(pads[i].guid, m->settings.pad_guid[other]))) continue;
        launcher_model_set_source(m, p, LAUNCHER_SOURCE_GAMEPAD, static_cast<int>(pads[i].id), pads[i].name,
                                  pads[i].guid);
        launcher_binds_apply_snes_pad_profile(m, p + 1);
        break;
      }
    }
  for (int p = 0; p < 2; ++p) {
    if (!on_pad(p) || !m->settings.pad_guid[p][0]) continue;
    const std::string name = profile_value(m->settings.pad_guid[p], "Name");
    if (!name.empty()) {
      show_pad_name(m, p, name);
      continue;
    }
    for (int i = 0; i < count; ++i)
      if (token_eq(pads[i].guid, m->settings.pad_guid[p])) {
        show_pad_name(m, p, pads[i].name);
        m->pad_instance_ids[p] = static_cast<int32_t>(pads[i].id);
        break;
      }
  }
}

void launcher_binds_snes_set_pad_row(LauncherModel *m, int player, int row, int kind, int index, int direction) {
  if (!snes_player(m, player) || row < 0 || row >= SNES_PAD_ROWS) return;
  const char *token = "";
  if (kind == 1) {
    if (index < 0 || index > 14) return;
    token = kButtonToken[index];
  } else if (kind == 2) {
    if (direction < 0 || (index != 4 && index != 5)) return;
    token = index == 4 ? "L2" : "R2";
  }
  char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_config_order(player - 1, tokens);
  put(tokens[kSnesUiToGamepadConfig[row]], SNES_TOKEN_SIZE, token);
  snes_gamepad_write_config_order(player - 1, tokens);
  refresh_pad_labels(m, player);
}

}  // extern "C"
