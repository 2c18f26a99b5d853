// The settings view. Not built yet: draws nothing. The DISPLAY block is
// display_settings.cpp's.
#include "launcher/launcher_panels.h"

void draw_settings(LauncherModel *, const LauncherTheme &) {}
