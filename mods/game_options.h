// Persistent game options of the mod runtime: option bytes and halfwords of
// guest RAM whose values are saved to a small text file at exit and handed
// back to the game's own initialising store at the next start.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Resets the table and loads `path`. At most 32 options are kept; an option
// whose address is not in main RAM (physical 0..0x7FFFFF) is skipped, so no
// save or JSON ever reads an I/O register. `mins`/`maxs` may be null (no
// range). Does nothing for a null path or a count of 0 or less. Returns the
// number of options kept.
int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes, const char *const *names,
                           const int32_t *mins, const int32_t *maxs, int count);

// The value the game's initialising store should write: the loaded value of
// the first option matching `address` on its low 29 bits, else `default_value`.
uint32_t psx_game_option_store(uint32_t address, uint32_t default_value);

// Writes the file (atomically) when any option is non-zero or a file was
// loaded at start; nothing when no option is declared.
void game_options_save_now();

// A JSON description; returns the length the whole text needs.
int game_options_debug_json(char *buffer, int capacity);

// Test support: forgets every option and the path.
void game_options_reset_for_tests();

}  // extern "C"
