// The player settings the launcher edits: one constant row per setting, the
// validation of a value text against its row, typed access to a
// UserSettings record and the text form of numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/user_settings.h"

namespace KelvantorV4 {

struct PlayerSettingSpec {
  const char* section;   // table in settings.toml
  const char* key;       // key within that table
  const char* label;     // shown by the launcher
  const char* category;  // launcher page: "Display", "General" or "Advanced"
  uint32_t kind;         // 0 bool, 1 integer, 2 number, 3 path or text, 4 choice, 5 resolution floor
  double min;            // kinds 1 and 2
  double max;
  const char* choices;  // comma-separated values of a choice row, else ""
};

// Settings with members of their own in UserSettings, then settings kept as
// text in its player_settings map; always searched in that order.
constexpr std::size_t kExistingPlayerSettingCount = 7;
constexpr std::size_t kExtraPlayerSettingCount = 30;
extern const PlayerSettingSpec kExistingPlayerSettings[kExistingPlayerSettingCount];
extern const PlayerSettingSpec kExtraPlayerSettings[kExtraPlayerSettingCount];

// "section.key".
std::string player_setting_id(const PlayerSettingSpec& row);

// The row whose id equals `id` exactly, or null.
const PlayerSettingSpec* player_setting_named(const char* id);

// Whether `text` is an acceptable value for `row`.
bool player_setting_valid(const PlayerSettingSpec& row, const std::string& text);

// The value the record holds for `id`, as text; false when it holds none.
bool player_setting_typed_get(const UserSettings& settings, const char* id, std::string& out);

// Stores `text` for `id` without validating it (callers validate first).
void player_setting_typed_set(UserSettings& settings, const char* id, const std::string& text);

// Numbers as "%.17g" writes them in the "C" locale; ints in decimal.
std::string player_setting_text(double value);
std::string player_setting_text(float value);
std::string player_setting_text(int value);

// strtod in the "C" locale, whatever the process locale is.
double c_strtod(const char* text, char** end);

}  // namespace KelvantorV4
