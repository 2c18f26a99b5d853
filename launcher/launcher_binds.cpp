// The launcher's binding operations: one entry per operation, routed by the
// model's console id to the PS1 stores, the other consoles' stores, the shared
// keyboard file or the SNES pad layouts, then the labels the page shows.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/console_binds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_binds_internal.h"
#include "launcher/launcher_ini.h"
#include "launcher/launcher_players.h"
#include "launcher/launcher_util.h"
#include "launcher/pad_binds.h"
#include "launcher/psx_keybinds_store.h"

namespace {

using namespace launcher_pads;

struct Paths {
  std::string config = "config.ini";
  std::string keybinds = "keybinds.ini";
  std::string pad_profiles = "input.ini";
  std::string n64_pads = "input.ini";
} g_paths;

constexpr int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

enum class Console { none, psx, n64, nes, genesis, gb, other };

const char *console_id(const LauncherModel *m) {
  return m && m->system_profile && m->system_profile->id && *m->system_profile->id ? m->system_profile->id : nullptr;
}

bool id_is(const LauncherModel *m, const char *id) {
  const char *c = console_id(m);
  return c && std::strcmp(c, id) == 0;
}

Console console_of(const LauncherModel *m) {
  const char *c = console_id(m);
  if (!c) return Console::none;
  if (std::strcmp(c, "psx") == 0) return Console::psx;
  if (std::strcmp(c, "n64") == 0) return Console::n64;
  if (std::strcmp(c, "nes") == 0) return Console::nes;
  if (std::strcmp(c, "genesis") == 0) return Console::genesis;
  if (std::strcmp(c, "gb") == 0 || std::strcmp(c, "gbc") == 0) return Console::gb;
  return Console::other;
}

const char *default_keybinds(Console c) {
  switch (c) {
    case Console::n64: return "input.cfg";
    case Console::genesis: return "settings.ini";
    case Console::gb: return "runtime_prefs.ini";
    default: return "keybinds.ini";
  }
}

const char *kb() { return g_paths.keybinds.c_str(); }
const char *n64_pads() { return g_paths.n64_pads.c_str(); }
// The NES keyboard store is the port's own business when it offers host shortcuts.
bool nes_store_used(const LauncherModel *m) { return console_of(m) == Console::nes && !m->offer_host_shortcuts; }

void label(uint32_t code, char (&out)[32]) { scancode_label(code, out, sizeof out); }

void n64_label(int kind, int code, char (&out)[32]) { tui_n64_binds_label(kind, code, out, sizeof out); }

// The Genesis pad binding as the page shows it.
void genesis_pad_label(int kind, int index, int direction, char (&out)[32]) {
  std::string text = kUnbound;
  if (kind == 2) {
    const char *n = SDL_GetGamepadStringForAxis(static_cast<SDL_GamepadAxis>(index));
    text = std::string(n && *n ? n : "axis") + (direction < 0 ? "-" : "+");
  } else if (kind == 1) {
    const char *n = SDL_GetGamepadStringForButton(static_cast<SDL_GamepadButton>(index));
    if (n && *n) text = n;
  }
  copy_str(out, sizeof out, text.substr(0, 31).c_str());
}

void clear_labels(LauncherModel *m, int p) {
  for (int b = 0; b < 24; ++b) {
    copy_str(m->key_labels[p][b], 32, kUnbound);
    copy_str(m->key_labels_alt[p][b], 32, kUnbound);
    copy_str(m->pad_labels[p][b], 32, kUnbound);
  }
}

void refresh_psx(LauncherModel *m, int p) {
  for (int b = 0; b < 24; ++b) {
    const bool keyboard = p < TUI_PSX_KB_PLAYERS;
    label(keyboard ? tui_psx_binds_get_slot(kb(), p, b, 0) : 0, m->key_labels[p][b]);
    label(keyboard ? tui_psx_binds_get_slot(kb(), p, b, 1) : 0, m->key_labels_alt[p][b]);
    tui_psx_pad_binds_label(launcher_binds_pad_profiles_path(), guid_of(m, p), b, m->pad_labels[p][b],
                            sizeof m->pad_labels[p][b]);
  }
}

void refresh_other(LauncherModel *m, int p) {
  const int *rows = nullptr;
  const int count = active_kb_index(m, &rows);
  for (int r = 0; r < count; ++r) label(tarvicui_keybinds_get_button(p + 1, rows[r]), m->key_labels[p][r]);
  if (!is_snes_profile(m)) return;
  char tokens[SNES_PAD_ROWS][SNES_TOKEN_SIZE];
  snes_gamepad_read_controls(p, tokens);
  for (int r = 0; r < SNES_PAD_ROWS; ++r) snes_gamepad_label(tokens[r], m->pad_labels[p][r]);
}

void refresh_all(LauncherModel *m) {
  for (int p = 1; p <= 8; ++p) reload_player_display(m, p);
}

std::string n64_profile_name(const char *guid) {
  char name[64];
  tui_n64_pad_binds_name(n64_pads(), guid, name, sizeof name);
  return name;
}

bool n64_profile_exists(const char *guid) {
  char id[40], name[64];
  for (int i = 0; tui_n64_pad_binds_known_at(n64_pads(), i, id, sizeof id, name, sizeof name); ++i)
    if (token_eq(id, guid)) return true;
  return false;
}

}  // namespace

extern "C" {

const char *launcher_binds_config_path(void) { return g_paths.config.c_str(); }
const char *launcher_binds_keybinds_path(void) { return g_paths.keybinds.c_str(); }
const char *launcher_binds_pad_profiles_path(void) { return g_paths.pad_profiles.c_str(); }

int is_snes_profile(const LauncherModel *m) { return id_is(m, "snes") ? 1 : 0; }
int is_n64_profile(const LauncherModel *m) { return id_is(m, "n64") ? 1 : 0; }
int is_gb_profile(const LauncherModel *m) { return id_is(m, "gb") || id_is(m, "gbc") ? 1 : 0; }

int active_kb_index(const LauncherModel *m, const int **rows) {
  if (console_of(m) != Console::other) return 0;
  const bool gba = id_is(m, "gba");
  if (rows) *rows = gba ? kGbaKbIndex : kKbIndexSnes;
  return gba ? 10 : 12;
}

void scancode_label(uint32_t code, char *out, size_t out_size) {
  static const char *const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  const char *text = kUnbound;
  if (code >= 513 && code <= 517) {
    text = kMouse[code - 513];
  } else if (code != 0 && code < SDL_SCANCODE_COUNT) {
    const char *name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    if (name && *name) text = name;
  }
  const size_t limit = out_size < 32 ? out_size : 32;
  copy_str(out, limit, text);
}

void launcher_binds_load(LauncherModel *m, const char *config_path, const char *keybinds_path) {
  const Console c = console_of(m);
  g_paths.config = config_path && *config_path ? config_path : "config.ini";
  g_paths.keybinds = keybinds_path && *keybinds_path ? keybinds_path : default_keybinds(c);
  char sibling[1024];
  tui_pad_binds_sibling_path(kb(), "input.ini", sibling, sizeof sibling);
  g_paths.pad_profiles = sibling;
  tui_n64_pad_binds_path(kb(), sibling, sizeof sibling);
  g_paths.n64_pads = sibling;
  switch (c) {
    case Console::none: return;
    case Console::psx:
      tui_psx_binds_init(kb());
      tui_psx_pad_binds_init(launcher_binds_pad_profiles_path());
      launcher_binds_hydrate_psx_pad_names(m);
      break;
    case Console::n64:
      tui_n64_binds_init(kb());
      tui_n64_pad_binds_init(n64_pads());
      break;
    case Console::nes:
      if (m->offer_host_shortcuts) {
        m->zapper_mouse_flag = m->settings.zapper_mouse >= 0 ? 1 : 0;
        m->zapper_crosshair_flag = m->settings.zapper_crosshair >= 0 ? 1 : 0;
      } else {
        tui_nes_binds_init(kb());
        int mouse = 1, crosshair = 1;
        tui_nes_zapper_get(kb(), &mouse, &crosshair);
        m->zapper_mouse_flag = mouse ? 1 : 0;
        m->zapper_crosshair_flag = crosshair ? 1 : 0;
      }
      break;
    case Console::genesis: tui_genesis_binds_init(kb()); break;
    case Console::gb: tui_gb_binds_init(kb()); break;
    case Console::other: tarvicui_keybinds_init(nullptr); break;
  }
  refresh_all(m);
  launcher_binds_refresh_camera(m);
  reload_hotkey_display(m);
}

void launcher_binds_refresh(LauncherModel *m) {
  if (console_id(m)) refresh_all(m);
}

void reload_player_display(LauncherModel *m, int player) {
  if (!console_id(m) || player < 1 || player > 8) return;
  const int p = player - 1;
  switch (console_of(m)) {
    case Console::psx: refresh_psx(m, p); break;
    case Console::nes:
      if (!nes_store_used(m)) break;
      for (int b = 0; b < TUI_NES_BUTTONS; ++b) label(tui_nes_binds_get(kb(), p, b), m->key_labels[p][b]);
      break;
    case Console::genesis:
      clear_labels(m, p);
      if (p >= TUI_GEN_PLAYERS) break;
      for (int b = 0; b < TUI_GEN_BUTTONS; ++b) {
        label(tui_genesis_binds_get_key(kb(), p, b), m->key_labels[p][b]);
        int kind = 0, index = 0, dir = 0;
        tui_genesis_binds_get_pad(kb(), p, b, &kind, &index, &dir);
        genesis_pad_label(kind, index, dir, m->pad_labels[p][b]);
      }
      break;
    case Console::gb:
      if (p != 0) break;
      for (int b = 0; b < TUI_GB_ACTIONS; ++b) {
        label(tui_gb_binds_get_slot(kb(), b, 0), m->key_labels[p][b]);
        label(tui_gb_binds_get_slot(kb(), b, 1), m->key_labels_alt[p][b]);
      }
      break;
    case Console::n64:
      for (int i = 0; i < TUI_N64_INPUTS; ++i) {
        int kind = 0, code = -1;
        tui_n64_binds_get(kb(), 0, i, 0, &kind, &code);
        n64_label(kind, code, m->key_labels[p][i]);
        tui_n64_pad_binds_source(n64_pads(), guid_of(m, p), i, m->pad_labels[p][i], sizeof m->pad_labels[p][i]);
      }
      break;
    case Console::other:
      if (p < 2) refresh_other(m, p);
      break;
    case Console::none: break;
  }
}

void launcher_binds_set_button(LauncherModel *m, int player, int button, int code) {
  const int p = player - 1;
  switch (console_of(m)) {
    case Console::psx:
    case Console::gb: launcher_binds_set_button_slot(m, player, button, 0, code); break;
    case Console::n64: launcher_binds_set_field(m, player, button, 0, 1, code); break;
    case Console::nes:
      if (!nes_store_used(m) || p < 0 || p >= 8 || button < 0 || button >= TUI_NES_BUTTONS) break;
      tui_nes_binds_set(kb(), p, button, static_cast<uint32_t>(code));
      if (p < TUI_NES_PLAYERS) label(tui_nes_binds_get(kb(), p, button), m->key_labels[p][button]);
      break;
    case Console::genesis:
      if (p < 0 || p > 1 || button < 0 || button >= TUI_GEN_BUTTONS) break;
      tui_genesis_binds_set_key(kb(), p, button, static_cast<uint32_t>(code));
      label(tui_genesis_binds_get_key(kb(), p, button), m->key_labels[p][button]);
      break;
    case Console::other: {
      const int *rows = nullptr;
      const int count = active_kb_index(m, &rows);
      if (p < 0 || p > 1 || button < 0 || button >= count) break;
      tarvicui_keybinds_set_button(player, rows[button], static_cast<uint32_t>(code));
      tarvicui_keybinds_save();
      label(tarvicui_keybinds_get_button(player, rows[button]), m->key_labels[p][button]);
      break;
    }
    case Console::none: break;
  }
}

void launcher_binds_set_button_slot(LauncherModel *m, int player, int button, int slot, int code) {
  switch (console_of(m)) {
    case Console::psx:
      if (player < 1 || player > 8 || button < 0 || button > 23) return;
      tui_psx_binds_set_slot(kb(), player - 1, button, slot, static_cast<uint32_t>(code));
      reload_player_display(m, player);
      break;
    case Console::gb:
      if (player != 1 || button < 0 || button >= TUI_GB_ACTIONS) return;
      tui_gb_binds_set_slot(kb(), button, slot, static_cast<uint32_t>(code));
      reload_player_display(m, 1);
      break;
    default: break;
  }
}

void launcher_binds_set_field(LauncherModel *m, int player, int input, int slot, int kind, int code) {
  if (!is_n64_profile(m) || player < 1 || player > 8 || input < 0 || input >= TUI_N64_INPUTS) return;
  const int dev = kind != 1 && gamepad_player(m, player - 1) ? 1 : 0;
  tui_n64_binds_set(kb(), dev, input, slot, kind, code);
  refresh_all(m);
}

void launcher_binds_set_pad_button(LauncherModel *m, int player, int button, int kind, int index, int direction) {
  if (player < 1 || player > 8) return;
  const int p = player - 1;
  switch (console_of(m)) {
    case Console::psx: {
      if (button < 0 || button > 23 || !guid_of(m, p)[0]) return;
      const char *pads = launcher_binds_pad_profiles_path();
      tui_psx_pad_binds_set(pads, guid_of(m, p), button, kind, index, direction);
      tui_psx_pad_binds_remember(pads, guid_of(m, p), m->pad_names[p], -1);
      tui_psx_pad_binds_label(pads, guid_of(m, p), button, m->pad_labels[p][button], sizeof m->pad_labels[p][button]);
      break;
    }
    case Console::n64: {
      if (button < 0 || button >= TUI_N64_INPUTS || !guid_of(m, p)[0]) return;
      tui_n64_pad_binds_set(n64_pads(), guid_of(m, p), button, kind, index, direction);
      tui_n64_pad_binds_remember(n64_pads(), guid_of(m, p), m->pad_names[p], -1);
      int field_kind = 0, code = -1;
      if (kind == 1) field_kind = 2, code = index;
      else if (kind == 2) field_kind = direction < 0 ? 4 : 3, code = index;
      tui_n64_binds_set(kb(), 1, button, 0, field_kind, code);
      tui_n64_pad_binds_source(n64_pads(), guid_of(m, p), button, m->pad_labels[p][button],
                               sizeof m->pad_labels[p][button]);
      break;
    }
    case Console::other:
      if (is_snes_profile(m)) launcher_binds_snes_set_pad_row(m, player, button, kind, index, direction);
      break;
    case Console::genesis: {
      if (p > 1 || button < 0 || button >= TUI_GEN_BUTTONS) return;
      tui_genesis_binds_set_pad(kb(), p, button, kind, index, direction);
      int k = 0, i = 0, d = 0;
      tui_genesis_binds_get_pad(kb(), p, button, &k, &i, &d);
      genesis_pad_label(k, i, d, m->pad_labels[p][button]);
      break;
    }
    default: break;
  }
}

void launcher_binds_reset_player(LauncherModel *m, int player) {
  const int p = player - 1;
  switch (console_of(m)) {
    case Console::n64:
      if (p < 0 || p > 7) return;
      if (gamepad_player(m, p) && guid_of(m, p)[0]) {
        tui_n64_pad_binds_reset(n64_pads(), guid_of(m, p));
        tui_n64_binds_reset_device(kb(), 1);
      } else {
        tui_n64_binds_reset_device(kb(), 0);
      }
      refresh_all(m);
      return;
    case Console::psx:
      if (p < 0 || p > 7) return;
      if (guid_of(m, p)[0]) tui_psx_pad_binds_reset(launcher_binds_pad_profiles_path(), guid_of(m, p));
      else tui_psx_binds_reset(kb(), p);
      break;
    case Console::nes:
      if (!nes_store_used(m) || p < 0 || p > 7) return;
      tui_nes_binds_reset(kb(), p);
      break;
    case Console::genesis:
      if (p < 0 || p > 1) return;
      tui_genesis_binds_reset(kb(), p);
      break;
    case Console::gb:
      if (p != 0) return;
      tui_gb_binds_reset(kb());
      break;
    case Console::other:
      if (p < 0 || p > 1) return;
      tarvicui_keybinds_reset_player(player);
      tarvicui_keybinds_save();
      if (is_snes_profile(m)) snes_gamepad_reset_player(p);
      break;
    case Console::none: return;
  }
  reload_player_display(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel *m, int player) {
  if (console_of(m) != Console::psx || player < 1 || player > 8) return;
  tui_psx_binds_save(kb());
  reload_player_display(m, player);
}

int launcher_binds_load_psx_keyboard(LauncherModel *m, int player, const char *path) {
  if (console_of(m) != Console::psx || player < 1 || player > 8) return 0;
  const int ok = tui_psx_binds_load_profile(kb(), player - 1, path);
  reload_player_display(m, player);
  return ok;
}

void launcher_binds_refresh_camera(LauncherModel *m) {
  if (!nes_store_used(m)) return;
  for (int i = 0; i < TUI_NES_CAMERA_KEYS; ++i) label(tui_nes_camera_bind_get(kb(), i), m->camera_labels[i]);
}

void launcher_binds_set_camera(LauncherModel *m, int action, int code) {
  if (!nes_store_used(m) || action < 0 || action >= TUI_NES_CAMERA_KEYS) return;
  tui_nes_camera_bind_set(kb(), action, static_cast<uint32_t>(code));
  label(tui_nes_camera_bind_get(kb(), action), m->camera_labels[action]);
}

void launcher_binds_reset_camera(LauncherModel *m) {
  if (!nes_store_used(m)) return;
  tui_nes_camera_bind_reset(kb());
  launcher_binds_refresh_camera(m);
}

void launcher_binds_set_zapper(int mouse, int crosshair) { tui_nes_zapper_set(kb(), mouse, crosshair); }

void launcher_binds_save_n64_gamepad(LauncherModel *m, int player) {
  if (!is_n64_profile(m) || player < 1 || player > 8) return;
  const int p = player - 1;
  if (!gamepad_player(m, p) || !guid_of(m, p)[0]) return;
  const std::string name =
      empty_or_gamepad(m->pad_names[p]) ? fallback_name(guid_of(m, p)) : std::string(m->pad_names[p]);
  tui_n64_pad_binds_save_profile(n64_pads(), guid_of(m, p), name.c_str(),
                                 tui_n64_pad_binds_name_is_custom(n64_pads(), guid_of(m, p)),
                                 clamp_deadzone(m->settings.deadzone_pct[p]));
  const std::string stored = n64_profile_name(guid_of(m, p));
  copy_str(m->pad_names[p], 64, stored.empty() ? name.c_str() : stored.c_str());
  refresh_all(m);
}

void launcher_binds_rename_n64_gamepad(LauncherModel *m, int player, const char *name) {
  if (!is_n64_profile(m) || player < 1 || player > 8 || !name || !*name) return;
  const int p = player - 1;
  if (!guid_of(m, p)[0]) return;
  tui_n64_pad_binds_rename(n64_pads(), guid_of(m, p), name);
  const std::string clean = launcher_clean_value(name).substr(0, 63);
  if (n64_profile_name(guid_of(m, p)) == clean) copy_str(m->pad_names[p], 64, clean.c_str());
}

void launcher_binds_delete_n64_gamepad(LauncherModel *m, int player) {
  if (!is_n64_profile(m) || player < 1 || player > 8) return;
  const std::string guid = guid_of(m, player - 1);
  if (guid.empty()) return;
  tui_n64_pad_binds_delete(n64_pads(), guid.c_str());
  if (n64_profile_exists(guid.c_str())) return;  // not written: nothing changed
  for (int q = 0; q < 8; ++q)
    if (gamepad_player(m, q) && token_eq(guid_of(m, q), guid.c_str()))
      launcher_model_set_source(m, q, LAUNCHER_SOURCE_KEYBOARD, 0, nullptr, nullptr);
  refresh_all(m);
}

}  // extern "C"
