// The assist shortcuts card of the controller configuration page. Not built
// yet: it never draws.
#include "launcher/launcher_controller.h"

bool cfg_card_assist(LauncherModel *, const LauncherTheme &, int) { return false; }
void draw_controller_assist_shortcuts(LauncherModel *, const LauncherTheme &) {}
