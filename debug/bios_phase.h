// BIOS phase report: one line on standard output telling how the interpreted
// part of the BIOS start-up spread over the kernel, the shell copied to RAM
// and the rest, printed when the game's entry is first dispatched, or at exit
// when the game never started. At most one line per process.
#pragma once

#include <cstddef>
#include <cstdint>

struct PcStatEntry;

extern "C" {

// Regions: 0 kernel (below 0x10000), 1 shell (0x30000-0x5AFFF), 2 shell_tail
// (0x5B000-0x97FEF), 3 other.
struct BiosPhaseCounts {
  uint64_t hits[4];
  uint32_t pcs[4];
  uint32_t min[4];  // valid when pcs is nonzero
  uint32_t max[4];
};

int bios_phase_place(uint32_t address);
// Zeroes out, then counts every used table entry (pc and hits nonzero) into
// the region of its physical pc. Nothing when out is null.
void bios_phase_count_table(const PcStatEntry *table, unsigned count, BiosPhaseCounts *out);
// Formats the line (without its newline); its length, or -1 with the buffer
// emptied when buf is null, size is 0 or the line does not fit. Counts may be
// null (the short form).
int bios_phase_format(char *buf, size_t size, const char *end, uint64_t frame, const BiosPhaseCounts *counts);
// Lines printed so far.
int bios_phase_report_lines(void);
// Once per process: hooks the game entry and registers the exit handler;
// later calls return 0. Call after the crash report's exit handler was
// registered, so this line comes before the report's exit dump.
int bios_phase_report_install(void);

// The game-entry and exit steps (what the hook and the exit handler run).
void bios_phase_on_game_entry(void);
void bios_phase_on_exit(void);
// Test support: forget the lines printed.
void bios_phase_reset_for_tests(void);

}  // extern "C"
