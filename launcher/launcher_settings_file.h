// The console settings file ("config.ini" of the consoles whose launcher
// keeps its settings there): which consoles use it, reading it into a
// settings record and writing back the keys that changed while the launcher
// window was open. Launcher (main) thread only.
#pragma once

#include "launcher/launcher.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the console of the game information keeps its launcher settings in
// the console settings file; 0 for a null game information.
int launcher_settings_supported(const TarvicLauncherCGameInfo *game_info);
// Reads the file into settings for a console that uses it; fields without a
// valid key keep their values.
void launcher_settings_load(TarvicLauncherCSettings *settings, const TarvicLauncherCGameInfo *game_info);
// Writes every key whose value in current differs from snapshot, for a
// console that uses the file.
void launcher_settings_save(const TarvicLauncherCSettings *current, const TarvicLauncherCSettings *snapshot,
                            const TarvicLauncherCGameInfo *game_info);

#ifdef __cplusplus
}  // extern "C"
#endif
