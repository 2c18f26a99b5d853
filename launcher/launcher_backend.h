// The launcher's GUI loop (the START FROM catalogue and hand-over are in
// launcher_start_from.h).
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_start_from.h"
#include "ui_ingame/launcher_theme.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs the GUI in the open window until the model's action is set: 1 play,
// 2 closed (also a window closed without an action), 3 relaunch.
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
// "Dear ImGui".
const char *launcher_backend_name(void);

#ifdef __cplusplus
}  // extern "C"

#include <string>

// A launcher asset's path: backslashes become slashes; an absolute path
// (leading slash, or a drive letter, colon and slash) as it is; otherwise the
// executable's folder, one slash and the relative path ("" gives the folder).
std::string asset(const char *relative);
// The window loop's commit steps: a finished commit's result at the top of
// a frame (closing, "Preparation canceled.", a failure shown in the Mods
// view, or play), and the preparation window drawn instead of the pages.
struct LaunchCommitState;
void launcher_commit_finished(LauncherPlatform *platform, LauncherModel *model, LaunchCommitState &job, bool close_now);
void launcher_draw_preparation(LaunchCommitState &job);
// The window's note under the progress bar: cancelling, closing when done,
// or the plain wait.
const char *launcher_preparation_note(const LaunchCommitState &job);
// Gives every gamepad key of the GUI to a placeholder owner until released,
// so the press that armed navigation does not also act.
void launcher_pad_nav_lock_held_keys();
#endif
