// The home view's memory-card panel. Not built yet: it draws nothing.
#include "launcher/launcher_panels.h"

void panel_save_draw(LauncherModel *, const LauncherTheme *) {}
