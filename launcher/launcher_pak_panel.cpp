// The transfer-pak and cartridge cards (consoles with accessory paks). Not
// built here: never available for the PS1 profile, draws nothing.
#include "launcher/launcher_controller.h"
#include "launcher/launcher_panels.h"

int avail_tpak(const LauncherModel *) { return 0; }
void panel_tpak_draw(LauncherModel *, const LauncherTheme *) {}
void pak_kind_picker(LauncherModel *, int, float) {}
void pak_body_transfer(LauncherModel *, const LauncherTheme &, int) {}
