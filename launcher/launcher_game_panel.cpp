// The home view's game panel. Its full form (cover, disc slots, verdicts,
// pickers) is not built yet: the panel draws nothing.
#include "launcher/launcher_panels.h"

void draw_game_panel(LauncherModel *, const LauncherTheme &, bool) {}
