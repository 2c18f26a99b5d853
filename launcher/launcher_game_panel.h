// The game panel of the home view and its small drawing routines, also used
// by the setup wizard (verdict block) and the controller panel (pictures).
#pragma once

#include <imgui.h>
#include <stdint.h>

#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_theme.h"

// Cover fetch status line (8 seconds on the GUI clock), the cover file, the
// download tool (-1 not probed, 0 none, 1 present) and the save icon found
// for the desktop-icon menu (card 0 none, 1 or 2).
extern std::string g_cover_path;
extern int g_cover_tool;
extern char g_cover_line[200];
extern double g_cover_line_until;
extern int g_icon_save_card;
extern uint8_t g_icon_save_px[16 * 16 * 4];

void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
bool corner_button(const char *id, float size, bool enabled, int icon, const LauncherTheme &theme);
void state_mark(bool ok, const LauncherTheme &theme, const ImVec4 *cross);
void image_fit_centered(const LauncherTexture &texture, float max_w, float max_h, float avail_w);
// The serials a cover is looked up by (each at most 15 characters): the
// disc's, then for a later disc of a set the first disc's; 0..2.
int cover_serials(LauncherModel *model, char serials[2][16]);
std::string user_file(const LauncherModel *model, const char *name);
void icon_write(LauncherModel *model, const uint8_t *pixels, int width, int height, bool nearest);
void cover_show(LauncherModel *model);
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
