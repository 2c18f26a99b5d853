// The game panel of the home view and its small drawing routines, also used
// by the setup wizard (verdict block). Its picture, cover and icon services
// are in launcher_artwork.h.
#pragma once

#include <imgui.h>
#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "ui_ingame/launcher_theme.h"

void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
void state_mark(bool ok, const LauncherTheme &theme, const ImVec4 *cross);
void draw_verdict_block(LauncherModel *model, const LauncherTheme &theme, float width, bool stacked_selector,
                        bool reveal);
void draw_disc_selector(LauncherModel *model, const LauncherTheme &theme, float width, bool inline_box);

// The verdict's headline, colour (0 muted, 1 ok, 2 warning, 3 red) and
// picture (0 none, 1 ok, 2 warn, 3 bad).
struct VerdictLook {
  const char *headline;
  int colour;
  int picture;
};
VerdictLook verdict_look(const LauncherModel *model);
// Whether the disc's tracks are all there (the checklist's Tracks mark).
bool tracks_complete(const LauncherModel *model);
// The picture height the panel gives its picture; 0 when under 96 pixels.
float game_panel_picture_height(const LauncherModel *model, float visible_h, float window_padding_y,
                                float item_spacing_y, float warning_h);
