// The launcher pages of the player settings: three features of the package
// "psx.runtime.settings" that follow the mod runtime's own features in the
// provider table. Calls for any other package go to the wrapped table
// unchanged, context included. A value set here is validated and saved to
// settings.toml at once; it applies at the next start.
#include <cstdio>
#include <cstring>

#include "config/player_settings.h"
#include "config/player_settings_launch.h"
#include "launcher/launcher_mod_provider.h"

namespace KelvantorV4 {

const char kPlayerSettingsPackage[] = "psx.runtime.settings";

namespace {

constexpr int kPageCount = 3;
const char* const kIds[kPageCount] = {"general", "display", "advanced"};
const char* const kNames[kPageCount] = {"Startup and input preferences", "Advanced graphics", "Advanced"};
const char* const kPages[kPageCount] = {"General", "Display", "Advanced"};

const char kFeatureNote[] =
    "Saved immediately. Applies on the next game launch; command-line and environment overrides still win.";
const char kInvalidValue[] = "That setting value is not valid.";
const char kFileBroken[] = "Settings file changed and is invalid. Fix it before saving.";
const char kSaveFailed[] = "Could not save settings.toml.";

const TarvicLauncherCModProvider* s_player_settings_original = nullptr;
TarvicLauncherCModProvider s_player_settings_provider;

// Copies `src` into a fixed field, cut to fit and always NUL-terminated.
template <std::size_t N>
void put(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src ? src : "");
}

bool ours(const char* package_id) { return package_id && std::strcmp(package_id, kPlayerSettingsPackage) == 0; }

int page_named(const char* feature_id) {
  if (!feature_id) return -1;
  for (int i = 0; i < kPageCount; ++i) {
    if (std::strcmp(feature_id, kIds[i]) == 0) return i;
  }
  return -1;
}

// The index-th row of a page: existing rows first, then extra rows, in
// table order. Null past the end.
const PlayerSettingSpec* page_row(int page, int index) {
  if (page < 0 || index < 0) return nullptr;
  for (const PlayerSettingSpec& row : kExistingPlayerSettings) {
    if (std::strcmp(row.category, kPages[page]) == 0 && index-- == 0) return &row;
  }
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (std::strcmp(row.category, kPages[page]) == 0 && index-- == 0) return &row;
  }
  return nullptr;
}

int32_t page_option_count(int page) {
  int32_t n = 0;
  while (page_row(page, n)) ++n;
  return n;
}

const char* help_suffix(const PlayerSettingSpec& row, const std::string& id) {
  if (id == "video.fast_boot") {
    return " Skips the boot animation only; kernel initialization and executable loading still run.";
  }
  if (id == "video.bios_hle") {
    return " Computes supported BIOS kernel services in the host; this is separate from skipping the animation.";
  }
  if (id == "memcard.dir") return " Explicit per-card paths still take precedence.";
  if (row.kind == 5) return " Use native,720p,1080p,4k,display,1x-32x or a fixed height.";
  return "";
}

int player_settings_count(void* ctx) { return s_player_settings_original->feature_count(ctx) + kPageCount; }

int player_settings_feature(void* ctx, int index, TarvicLauncherCModFeature* out) {
  if (index < 0) return 0;
  const int mods = s_player_settings_original->feature_count(ctx);
  if (index < mods) return s_player_settings_original->feature_get(ctx, index, out);
  if (!out || index - mods >= kPageCount) return 0;
  const int page = index - mods;
  std::memset(out, 0, sizeof *out);
  put(out->id, kIds[page]);
  put(out->package_id, kPlayerSettingsPackage);
  put(out->name, kNames[page]);
  put(out->group, kPages[page]);
  put(out->diagnostic, kFeatureNote);
  out->enabled = 1;
  out->option_count = page_option_count(page);
  return 1;
}

int player_settings_option(void* ctx, const char* package_id, const char* feature_id, int index,
                           TarvicLauncherCModOption* out) {
  if (!ours(package_id)) return s_player_settings_original->feature_option_get(ctx, package_id, feature_id, index, out);
  const PlayerSettingSpec* row = page_row(page_named(feature_id), index);
  if (!out || !row) return 0;
  const std::string id = player_setting_id(*row);
  std::memset(out, 0, sizeof *out);
  put(out->id, id.c_str());
  put(out->label, row->label);
  put(out->group, row->category);
  put(out->value, s_player_setting_values[id].c_str());
  std::snprintf(out->description, sizeof out->description,
                "Saved to [%s] %s. Applies next launch. Explicit command-line/environment overrides win.%s",
                row->section, row->key, help_suffix(*row, id));
  switch (row->kind) {
    case 0:
      out->kind = TARVIC_LAUNCHER_OPTION_BOOL;
      break;
    case 4: {
      out->kind = TARVIC_LAUNCHER_OPTION_CHOICE;
      int32_t n = 1;
      for (const char* p = row->choices; *p; ++p) n += *p == ',';
      out->choice_count = n;
      break;
    }
    case 1:
      out->kind = TARVIC_LAUNCHER_OPTION_INTEGER;
      out->min = static_cast<int64_t>(row->min);
      out->max = static_cast<int64_t>(row->max);
      out->step = 1;
      break;
    default:
      out->kind = TARVIC_LAUNCHER_OPTION_TEXT;
      break;
  }
  return 1;
}

int player_settings_choice(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                           int index, TarvicLauncherCModChoice* out) {
  if (!ours(package_id)) {
    if (!s_player_settings_original->feature_choice_get) return 0;
    return s_player_settings_original->feature_choice_get(ctx, package_id, feature_id, option_id, index, out);
  }
  const PlayerSettingSpec* row = player_setting_named(option_id);
  if (!row || !out || index < 0 || row->kind != 4) return 0;
  const char* p = row->choices;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, ',');
    if (!p) return 0;
    ++p;
  }
  const char* comma = std::strchr(p, ',');
  const std::size_t len = comma ? static_cast<std::size_t>(comma - p) : std::strlen(p);
  std::memset(out, 0, sizeof *out);
  std::snprintf(out->value, sizeof out->value, "%.*s", static_cast<int>(len), p);
  std::snprintf(out->label, sizeof out->label, "%.*s", static_cast<int>(len), p);
  return 1;
}

int refuse(const char* why) {
  s_player_settings_error = why;
  return 0;
}

int player_settings_set(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                        const char* value) {
  s_player_settings_error.clear();
  if (!ours(package_id)) {
    return s_player_settings_original->feature_set_option(ctx, package_id, feature_id, option_id, value);
  }
  const PlayerSettingSpec* row = player_setting_named(option_id);
  const int page = page_named(feature_id);
  if (!row || !value || page < 0 || std::strcmp(row->category, kPages[page]) != 0) return refuse(kInvalidValue);
  const std::string text = value;
  if (!player_setting_valid(*row, text)) return refuse(kInvalidValue);
  // One read-modify-write of the file: refused before anything is written
  // when the file cannot be read, atomic otherwise.
  bool file_read = false;
  const bool saved = update_user_settings(s_player_settings_path, [&](UserSettings& s) {
    file_read = true;
    player_setting_typed_set(s, option_id, text);
  });
  if (!saved) return refuse(file_read ? kSaveFailed : kFileBroken);
  s_player_setting_values[option_id] = text;
  return 1;
}

int player_settings_enable(void* ctx, const char* package_id, const char* feature_id, int enabled) {
  if (!ours(package_id)) return s_player_settings_original->feature_enable(ctx, package_id, feature_id, enabled);
  return enabled ? 1 : 0;  // the pages cannot be switched off
}

const char* player_settings_error(void* ctx) {
  if (!s_player_settings_error.empty()) return s_player_settings_error.c_str();
  if (s_player_settings_original->error) {
    const char* text = s_player_settings_original->error(ctx);
    return text ? text : "";
  }
  return "";
}

}  // namespace

const TarvicLauncherCModProvider* player_settings_install_provider(const TarvicLauncherCModProvider* mods) {
  if (mods == &s_player_settings_provider) return mods;  // already wrapped
  if (!mods || !mods->feature_count || !mods->feature_get || !mods->feature_option_get || !mods->feature_set_option ||
      !mods->feature_enable) {
    return mods;
  }
  s_player_settings_original = mods;
  s_player_settings_provider = *mods;
  s_player_settings_provider.error = player_settings_error;
  s_player_settings_provider.feature_count = player_settings_count;
  s_player_settings_provider.feature_get = player_settings_feature;
  s_player_settings_provider.feature_option_get = player_settings_option;
  s_player_settings_provider.feature_choice_get = player_settings_choice;
  s_player_settings_provider.feature_enable = player_settings_enable;
  s_player_settings_provider.feature_set_option = player_settings_set;
  return &s_player_settings_provider;
}

}  // namespace KelvantorV4
