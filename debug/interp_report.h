// Interpreter report: the preload summary of interpreted code, closed when
// the game proper starts.
#pragma once

#include <cstdint>

struct PcStatEntry;

extern "C" {

// Filled once per game start; places in the order kernel, text, overlay.
struct InterpPreloadSummary {
  int32_t closed;         // 0 until the game proper has started, then 1
  uint64_t frame;         // host frame at the last close
  uint32_t addresses[3];  // used PC-table entries per place at the close
  uint64_t hits[3];
  uint64_t entries[3];
  uint64_t interp[5];     // interpreter counters at the first close
  uint64_t miss[22];      // loader miss reasons at the first close
};
static_assert(sizeof(InterpPreloadSummary) == 296, "the preload summary is 296 bytes");

// Copies the five interpreter counters and (when given) the 22 miss reasons
// into s while it is not closed.
void psx_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss);
// Folds the used table entries into per-place totals, clears their counts
// (keeping their PCs), closes s at the frame; returns s.
InterpPreloadSummary *psx_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                               uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                               InterpPreloadSummary *s);

}  // extern "C"
