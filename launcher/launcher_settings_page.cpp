// The settings view, its tabs and rows, the hotkeys and solar-sensor panels.
// Not built yet: the view and its rows draw nothing; the solar panel is never
// available. The DISPLAY block is display_settings.cpp's.
#include "launcher/launcher_panels.h"

void draw_settings(LauncherModel *, const LauncherTheme &) {}
void draw_audio_controls(LauncherModel *, const LauncherTheme &) {}
void draw_input_controls(LauncherModel *, const LauncherTheme &) {}
void draw_system_controls(LauncherModel *, const LauncherTheme &) {}
int avail_solar(const LauncherModel *) { return 0; }
void panel_solar_draw(LauncherModel *, const LauncherTheme *) {}
void panel_hotkeys_draw(LauncherModel *, const LauncherTheme *) {}
