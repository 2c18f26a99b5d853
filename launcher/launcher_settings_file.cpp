// The console settings file. The PS1 keeps its launcher settings in
// settings.toml through the process entry's hand-off, so no console of this
// build uses the file: it is never read or written here.
#include "launcher/launcher_settings_file.h"

extern "C" {

int launcher_settings_supported(const TarvicLauncherCGameInfo *game_info) {
  (void)game_info;
  return 0;
}

void launcher_settings_load(TarvicLauncherCSettings *settings, const TarvicLauncherCGameInfo *game_info) {
  if (!settings || !launcher_settings_supported(game_info)) return;
}

void launcher_settings_save(const TarvicLauncherCSettings *current, const TarvicLauncherCSettings *snapshot,
                            const TarvicLauncherCGameInfo *game_info) {
  if (!current || !snapshot || !launcher_settings_supported(game_info)) return;
}

}  // extern "C"
