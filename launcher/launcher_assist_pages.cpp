// The assist tools and credits pages. Not built yet: they draw nothing.
#include "launcher/launcher_panels.h"

void draw_assist_tools(LauncherModel *, const LauncherTheme &) {}
void draw_credits(LauncherModel *, const LauncherTheme &) {}
