// Watched guest writes: the dump other reports embed for a set of RAM words.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the recorded guest writes to the watched RAM words at `offsets`
// as JSON lines; answers the number of lines written. No write recorder
// feeds it yet, so the dump holds no lines.
int debug_server_dump_watched_writes(std::FILE *file, const uint32_t *offsets, int count);
