// The netplay landing, sign-in, lobby browser, their footer actions and the
// room's dialogs. Netplay is not built here: the pages draw nothing.
#include "launcher/launcher_panels.h"

void draw_netplay_landing(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_sign_in(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_browser(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_player_name_button(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_browser_actions(LauncherModel *, const LauncherTheme &) {}
void draw_netplay_room_footer(LauncherModel *, const LauncherTheme &) {}
void netplay_room_settings_unsynced(LauncherModel *) {}
void netplay_room_dialogs_close(LauncherModel *model) {
  if (model) model->lobby_room_flag = 0;
}
void draw_lobby(LauncherModel *, const LauncherTheme &) {}
