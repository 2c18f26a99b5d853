// The launcher's named panels and the page entry points the page router
// calls. The registry maps each panel name of the console profiles' lists to
// its group, column, availability test and draw function.
#pragma once

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

typedef struct LauncherPanelRow {
  const char *name;
  int group;  // 0 dashboard, 1 settings, 2 controller configuration
  int slot;   // 0 left, 1 right, 2 full width
  int (*available)(const LauncherModel *model);
  void (*draw)(LauncherModel *model, const LauncherTheme *theme);
} LauncherPanelRow;

extern "C" {
// The first row; the table ends with a row whose name is null.
const LauncherPanelRow *launcher_panels_all(void);
// The first row named so, or null (null name, unknown name; case counts).
const LauncherPanelRow *launcher_panel_find(const char *name);
// False for a null row; true without a test; else the test's answer.
bool launcher_panel_available(const LauncherPanelRow *row, const LauncherModel *model);
}

// Availability tests of the small panels.
int avail_identity(const LauncherModel *model);
int avail_save(const LauncherModel *model);
int avail_input(const LauncherModel *model);
int avail_system(const LauncherModel *model);
int avail_tpak(const LauncherModel *model);
int avail_solar(const LauncherModel *model);

// Whether the title offers an optional display row or audio row (the video
// and audio panels then grow with their content).
bool launcher_panel_display_offers(const LauncherModel *model);
bool launcher_panel_audio_offers(const LauncherModel *model);

// Layout flags the router writes and the panels read.
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern float g_game_visible_h;
extern bool g_settings_two_col;
// The game panel's request to scroll its disc note into view, with the
// note's top and bottom on screen.
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;

// Panels and pages drawn by the pages' own files.
void draw_game_panel(LauncherModel *model, const LauncherTheme &theme, bool fill);
void panel_game_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_identity_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_save_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_tpak_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_video_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_audio_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_input_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_system_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_solar_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_hotkeys_draw(LauncherModel *model, const LauncherTheme *theme);
void panel_controller_config_draw(LauncherModel *model, const LauncherTheme *theme);
void draw_display_controls(LauncherModel *model, const LauncherTheme &theme);
void draw_audio_controls(LauncherModel *model, const LauncherTheme &theme);
void draw_input_controls(LauncherModel *model, const LauncherTheme &theme);
void draw_system_controls(LauncherModel *model, const LauncherTheme &theme);
// The section heading of the panels.
void eyebrow_tracked(const char *text);

// Pages of the other views and the shell dialogs.
void draw_settings(LauncherModel *model, const LauncherTheme &theme);
// The PS1 settings page: tab 0 General, 1 Display, any other the hotkeys.
void draw_psx_settings_page(LauncherModel *model, const LauncherTheme &theme, int tab);
void draw_start_from(LauncherModel *model, const LauncherTheme &theme, float width, float height);
void draw_mods_page(LauncherModel *model, const LauncherTheme &theme);
// The netplay room's mod summary for the header; null when it has none.
const char *mods_room_summary(LauncherModel *model);
void draw_assist_tools(LauncherModel *model, const LauncherTheme &theme);
void draw_credits(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_landing(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_sign_in(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_browser(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_player_name_button(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_browser_actions(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_room_footer(LauncherModel *model, const LauncherTheme &theme);
// Marks the room's match settings as not yet agreed (the room gate).
void netplay_room_settings_unsynced(LauncherModel *model);
// The room dialogs' flags and the browser's list request (room gate).
void netplay_room_dialogs_close(LauncherModel *model);
void draw_lobby(LauncherModel *model, const LauncherTheme &theme);
void draw_shell_dialogs(LauncherModel *model, const LauncherTheme &theme);

// Pictures the pages draw (empty when their files are missing) and the pads
// of the last poll; the window loop loads, polls and frees them.
#include "launcher/launcher_input.h"
#include "launcher/launcher_platform.h"
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherTexture g_cart[5], g_tpak;
extern LauncherPadInfo g_pads[LAUNCHER_MAX_PADS];
extern int g_pad_count;
