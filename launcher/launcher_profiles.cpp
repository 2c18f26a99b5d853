// The console system profiles of the launcher: one constant record per
// console, chosen by the game information's console name.
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

const LauncherButtonRow kPsxPadButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},          {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},        {"L1", 8},             {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},           {"R3", 13},            {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18},  {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};

// The twelve buttons of the launcher's generic pad.
const LauncherButtonRow kGenericPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};

const LauncherPadModeRow kPsxPadModes[] = {{1, "Auto", 24}, {3, "NeGcon", 24}};

const char *const kPsxMediaPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};

// Hotkeys 0, 4, 7, 8, 9 and 14..26.
constexpr int32_t kPsxHotkeyMask = (1 << 0) | (1 << 4) | (1 << 7) | (1 << 8) | (1 << 9) | (((1 << 13) - 1) << 14);
constexpr int32_t kAllHotkeys = (1 << 27) - 1;

constexpr int kGenericButtons = static_cast<int>(sizeof kGenericPadButtons / sizeof kGenericPadButtons[0]);

LauncherSystemProfile cartridge(const char *id, const char *name, const char *theme) {
  LauncherSystemProfile p{};
  p.id = id;
  p.name = name;
  p.theme_id = theme;
  p.media_noun = "ROM";
  p.button_rows = kGenericPadButtons;
  p.button_count = kGenericButtons;
  p.hotkey_mask = kAllHotkeys;
  return p;
}

LauncherSystemProfile psx_profile() {
  LauncherSystemProfile p{};
  p.id = "psx";
  p.name = "PLAYSTATION";
  p.theme_id = "psx";
  p.media_noun = "Disc";
  p.button_rows = kPsxPadButtons;
  p.button_count = static_cast<int32_t>(sizeof kPsxPadButtons / sizeof kPsxPadButtons[0]);
  p.pad_image = "pad.tga";
  p.pad_image_analog = "pad_analog.tga";
  p.pad_image_digital = "pad_digital.tga";
  p.max_players = 8;
  p.pad_modes = kPsxPadModes;
  p.pad_mode_count = 2;
  p.dashboard_tabbed = 1;
  p.card_tab_mode = 2;
  p.card_count = 2;
  p.verifies_media = 1;
  p.hotkey_mask = kPsxHotkeyMask;
  p.media_patterns = kPsxMediaPatterns;
  p.media_pattern_count = 4;
  p.media_filter_label = "PS1 disc images (*.cue, *.bin, *.car, *.chd)";
  p.brand_image = "brand_psx.tga";
  p.start_from_offered = 1;
  static const char *const kDashboard[] = {"game", "controller", "save", nullptr};
  static const char *const kSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
  static const char *const kController[] = {"controller_config", nullptr};
  p.dashboard_panels = kDashboard;
  p.dashboard_panel_count = 3;
  p.settings_panels = kSettings;
  p.settings_panel_count = 5;
  p.controller_panels = kController;
  p.controller_panel_count = 1;
  return p;
}

LauncherSystemProfile genesis_profile() {
  LauncherSystemProfile p = cartridge("genesis", "SEGA GENESIS", "genesis");
  p.ws_cells_offered = 1;
  return p;
}

const LauncherSystemProfile kProfiles[] = {
    psx_profile(),
    cartridge("snes", "SUPER NINTENDO", nullptr),
    cartridge("n64", "NINTENDO 64", "n64"),
    genesis_profile(),
    cartridge("gba", "GAME BOY ADVANCE", "gba"),
    cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM", "nes"),
    cartridge("gbc", "GAME BOY COLOR", "gbc"),
    cartridge("gb", "GAME BOY", "gb"),
    cartridge("nds", "NINTENDO DS", nullptr),
    cartridge("smsgg", "MASTER SYSTEM", nullptr),
    cartridge("vb", "VIRTUAL BOY", nullptr),
};
constexpr int kProfileCount = static_cast<int>(sizeof kProfiles / sizeof kProfiles[0]);

}  // namespace

extern "C" {

int launcher_system_profile_count(void) { return kProfileCount; }

const LauncherSystemProfile *launcher_system_profile_at(int index) {
  return index >= 0 && index < kProfileCount ? &kProfiles[index] : nullptr;
}

const LauncherSystemProfile *launcher_system_profile_by_id(const char *id) {
  if (!id) return nullptr;
  for (const LauncherSystemProfile &p : kProfiles)
    if (std::strcmp(p.id, id) == 0) return &p;
  return nullptr;
}

}  // extern "C"
