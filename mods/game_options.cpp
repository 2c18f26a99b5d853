// Persistent game options: least form. No option store exists in this build,
// so a save has nothing to write and touches no file.
#include "mods/game_options.h"

void game_options_save_now() {}
