// Watched guest accesses: the dump the input-update replay and the input-route
// observer write for a set of RAM words (debug/write_traces.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the coverage line and, while a frame is armed for recording, the
// recorded frame's coverage, its I/O accesses and its RAM reads and writes
// at the `count` watched offsets, as JSON lines. Writes nothing for a null
// file or list or more than 32 offsets. Answers the number of lines written.
int debug_server_dump_watched_writes(std::FILE *file, const uint32_t *offsets, int count);
