// The PS1 settings page. Not built yet: draws nothing.
#include "launcher/launcher_panels.h"

void draw_psx_settings_page(LauncherModel *, const LauncherTheme &, int) {}
