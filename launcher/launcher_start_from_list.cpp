// The START FROM list of the home view. Not built yet: it draws nothing.
#include "launcher/launcher_panels.h"

void draw_start_from(LauncherModel *, const LauncherTheme &, float, float) {}
