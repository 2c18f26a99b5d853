// Binding capture: while the model captures a binding, a hotkey or a camera
// key, the window loop hands every event here instead of to the GUI.
#pragma once

#include <SDL3/SDL.h>

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

// A binding, hotkey or camera capture is running.
bool launcher_capture_any(const LauncherModel *model);
// One event into the running capture (first matching rule wins).
void launcher_capture_event(LauncherModel *model, const SDL_Event *event, const LauncherPadInfo *pads, int count);
// The per-frame checks: the release wait ends once the player's pad rests;
// a PS1 direction capture binds a held D-pad button of its direction.
void launcher_capture_frame_checks(LauncherModel *model, const LauncherPadInfo *pads, int count);
// The gamepad instance of the current player (0 when none is known).
uint32_t launcher_capture_player_pad(const LauncherModel *model, const LauncherPadInfo *pads, int count);
