// The page router: header, body by view, footer with PLAY, and the shell
// dialogs, drawn once a frame from the launcher model.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

// One frame of the launcher's pages at a logical window width.
void draw_ui(LauncherModel *model, const LauncherTheme &theme, int width);

// The view "< Back" goes to from a view: 8 from 3 and 9, else 0.
int launcher_back_target(int view);
// The home header's buttons in drawing order (labels), at most 4.
int launcher_home_header_buttons(const LauncherModel *model, const char *out[4]);

// Which panels of the home view are drawn and where START FROM goes.
struct HomeLayout {
  bool one_column = false;
  bool game = false, controller = false, save = false, tpak = false, identity = false;
  bool start_from = false;
  bool start_from_third_column = false;
};
// The decision for a window width and the width left of the body once the
// left column and the gap are taken (the third-column test).
HomeLayout launcher_home_layout(const LauncherModel *model, int window_width, float right_width, float gap);

// PLAY: its label, whether it is enabled, and the tooltip of a disabled
// PLAY (the first matching rule 1..8, written to out; 7 fills headline and
// detail separately).
const char *launcher_play_label(const LauncherModel *model);
bool launcher_play_enabled(const LauncherModel *model);
int launcher_play_disabled_reason(const LauncherModel *model, char *out, size_t size);

// The netplay room gate: view 7 while the lobby reports a room (or, without
// the lobby's slot, while the LAN-room flag is set); leaving a room shows
// the browser.
void launcher_room_gate(LauncherModel *model);

// Whether the footer's rehome fired this frame (the trace reads it).
bool launcher_rehome_fired();
// RIR_NAV_ALWAYS: the navigation cursor stays visible.
void launcher_set_nav_always(bool on);

// The launch step of PLAY (the window loop's file): prepares the ROM patch,
// commits the mods and sets the action; true while the launch goes on.
bool launch_play_now(LauncherModel *model);
