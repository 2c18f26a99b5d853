// The hotkeys and solar-sensor panels. Not built yet: the hotkeys panel draws
// nothing and the solar panel is never available.
#include "launcher/launcher_panels.h"

int avail_solar(const LauncherModel *) { return 0; }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) {}
