// The launcher's automation script (RIR_SCRIPT): commands separated by ";",
// one step per rendered frame, acting through SDL's event queue and the
// model operations; screenshots of the frame just rendered. Main thread.
#pragma once

#include <stdint.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

void launcher_debug_init(void);
int launcher_debug_active(void);
// After each rendered frame, before the present; an ended script sets the
// model's pending action to 2.
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// While the preparation window is shown: the step without a model; 1 when
// the script has ended.
int launcher_debug_step_pending(LauncherPlatform *platform);
// The step itself: 1 when the script has ended.
int launcher_debug_step_impl(LauncherPlatform *platform, LauncherModel *model);
int launcher_capture_png(const char *path, int width, int height);

void synth_key(LauncherPlatform *platform, int32_t key);
void synth_click(LauncherPlatform *platform, float x, float y);
void synth_pad_button(int button);
void synth_pad_axis(int axis, int value);

#ifdef __cplusplus
}  // extern "C"
#endif
