// The launcher's GUI loop and the START FROM hand-over of the PS1 port.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the GUI in the open window until the model's action is set: 1 play,
// 2 closed (also a window closed without an action), 3 relaunch.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);

// Fills the model's START FROM rows from the save folder ("saves" under
// base when save_folder is null), when the model offers START FROM.
void psx_start_from_load(LauncherModel *model, const char *base, const char *save_folder);
// Hands the START FROM choice to the game through PSX_LOAD_SLOT or
// PSX_REPLAY_FILE; with cancel, or nothing chosen, unsets what an earlier
// hand-over of this process set.
void psx_start_from_apply(LauncherModel *model, int cancel);

#ifdef __cplusplus
}  // extern "C"
#endif
