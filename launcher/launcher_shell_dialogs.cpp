// The shell dialogs over the pages (setup wizard, confirmations, pickers).
// Not built yet: nothing is drawn.
#include "launcher/launcher_panels.h"

void draw_shell_dialogs(LauncherModel *, const LauncherTheme &) {}
