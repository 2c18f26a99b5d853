// The ROM patch section at the top of the Mods page (view 4), drawn only when
// the title offers ROM patches: the switch, Browse and Clear, the chosen
// patch's path (shortened from the left, the full path as tooltip), the
// title's patch note and the patch status. The patch itself is prepared and
// applied by the launcher model when PLAY is pressed. Launcher thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// Draws the section; nothing when the title offers no ROM patches. True when
// it drew something (the Mods page then leaves a gap before what follows).
bool draw_rom_patch(LauncherModel *model, const LauncherTheme &theme);
