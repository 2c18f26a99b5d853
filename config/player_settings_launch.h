// The player settings around a start: applying settings.toml to the live
// settings, collecting every setting's effective value for the launcher,
// taking the launcher's saved values back, and the launcher pages that edit
// them (package "psx.runtime.settings" served through the mod provider
// table). Main thread only; nothing is locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "config/user_settings.h"

struct TarvicLauncherCModProvider;

namespace KelvantorV4 {

// The settings file the launcher pages read and write, the values they show
// (id -> text) and the text of the pages' last refusal.
extern std::filesystem::path s_player_settings_path;
extern std::map<std::string, std::string> s_player_setting_values;
extern std::string s_player_settings_error;

// Every one of the 37 settings' effective value as text, from the live
// settings; the five arguments are the caller's values for the settings that
// have no live value.
std::map<std::string, std::string> player_settings_baseline(bool fast_boot, bool bios_hle, bool keep_bios_intro,
                                                            int audio_buffer_ms,
                                                            const std::filesystem::path& memcard_dir);

// Remembers `file` and the values to show: `baseline` overlaid with every
// value the file holds. A file that cannot be read contributes nothing.
void player_settings_configure(const std::filesystem::path& file, const std::map<std::string, std::string>& baseline);

// Takes over into `settings` what the launcher pages saved to the file:
// adaptive_view and the [morvel_timing] values with their flags (clear ones
// too), then every player setting the file holds. A file that exists but
// cannot be read changes nothing here and marks `settings` as coming from an
// unreadable file, so that the save which follows leaves the file alone.
void player_settings_merge(UserSettings& settings);

// Pushes the valid extra settings of `settings` into the live settings. The
// keep-intro and audio-buffer values have no live value; they go to the two
// outputs, which stay untouched when their setting is absent or invalid.
void apply_extra_player_settings(const UserSettings& settings, bool& keep_bios_intro, int& audio_buffer_ms);

// The launcher package of the settings pages.
extern const char kPlayerSettingsPackage[];  // "psx.runtime.settings"

// Wraps the mod runtime's provider table so that three pages of the package
// above follow its features. Returns the wrapped copy, or `mods` itself when
// it lacks one of the feature count, feature, option, set and enable
// operations (then no settings pages exist).
const TarvicLauncherCModProvider* player_settings_install_provider(const TarvicLauncherCModProvider* mods);

}  // namespace KelvantorV4
