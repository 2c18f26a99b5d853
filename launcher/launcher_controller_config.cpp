// The controller configuration page: the player segments and the stack of
// cards for one player. Not built yet: the page and its own cards draw
// nothing.
#include "launcher/launcher_controller.h"
#include "launcher/launcher_panels.h"

void panel_controller_config_draw(LauncherModel *, const LauncherTheme *) {}
void cfg_card_source(LauncherModel *, const LauncherTheme &, int) {}
void cfg_card_pak(LauncherModel *, const LauncherTheme &, int) {}
void cfg_card_mouse(LauncherModel *, const LauncherTheme &, int) {}
void cfg_card_motion(LauncherModel *, const LauncherTheme &, int) {}
void cfg_card_camera(LauncherModel *, const LauncherTheme &, int) {}
void cfg_card_zapper(LauncherModel *, const LauncherTheme &, int) {}
