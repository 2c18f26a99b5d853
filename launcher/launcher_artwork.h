// The top picture of the game panel: the box-art picture and the cover
// gallery of the disc-based consoles. Launcher thread only.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

// One picture at the given height, centred in the available width; a
// placeholder case when the texture is not usable.
void hero_boxart_centered(const LauncherTexture &texture, float height, float avail_width);
// The cover gallery of the game's artwork folder at picture height h in
// width w; the box-art picture when the folder gives nothing.
void draw_cover_gallery(LauncherModel *model, const LauncherTheme &theme, float h, float w);
