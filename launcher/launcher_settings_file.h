// The console settings file: the SNES port keeps its user settings in a
// hand-editable "config.ini" (the game info's config_ini_path, else
// "config.ini" in the working directory). The launcher reads its settings
// keys into the settings record when the window opens and writes back only
// the keys the player changed, one key at a time, so every other line, section
// and comment stays. For every other console (the PS1 among them) loading and
// saving do nothing. Launcher (main) thread only.
#pragma once

#include "launcher/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 only for a game info whose console_name is "SUPER NINTENDO" (any case).
int launcher_settings_supported(const TarvicLauncherCGameInfo *game_info);
// Reads the file into `settings`; fields without a valid key keep their values.
void launcher_settings_load(TarvicLauncherCSettings *settings, const TarvicLauncherCGameInfo *game_info);
// Writes every applicable key whose value in `current` differs from `snapshot`.
void launcher_settings_save(const TarvicLauncherCSettings *current, const TarvicLauncherCSettings *snapshot,
                            const TarvicLauncherCGameInfo *game_info);

#ifdef __cplusplus
}  // extern "C"
#endif
