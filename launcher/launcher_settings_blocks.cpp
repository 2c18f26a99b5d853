// The console-neutral AUDIO, INPUT and SYSTEM settings blocks. Not built yet:
// they draw nothing.
#include "launcher/launcher_panels.h"

void draw_audio_controls(LauncherModel *, const LauncherTheme &) {}
void draw_input_controls(LauncherModel *, const LauncherTheme &) {}
void draw_system_controls(LauncherModel *, const LauncherTheme &) {}
