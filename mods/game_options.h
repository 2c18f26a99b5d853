// Persistent game options of the mod runtime.
#pragma once

// Saves the persistent game options now. This build keeps no persistent
// game options, so there is nothing to write.
void game_options_save_now();
