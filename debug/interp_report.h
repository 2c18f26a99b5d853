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

// What the report reads; the caller fills it (see psx_interp_report_input_live).
struct InterpReportInput {
  int32_t armed;  // 1 when a text image is registered
  uint32_t lo, hi;
  uint32_t foreign_pages;
  uint64_t native_blocked;
  uint32_t diverged_pages;
  uint64_t exact_mismatches;
  uint32_t last_range, last_len, last_at, last_live_byte, last_image_byte;
  uint32_t kernel_end;  // 0x10000
  uint32_t text_lo, text_hi;
  uint64_t interp[5];  // blocks, instructions, aborts, guard yields, native hand-offs
  const PcStatEntry *table;
  uint32_t table_count;
  uint64_t miss[22];
  InterpPreloadSummary preload;
};

// now - at_preload when closed and now >= at_preload, else 0.
uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_preload, int closed);
// "miss_cached" ... "modified_text_load_bound"; "unknown" above index 10.
const char *psx_interp_miss_reason_name(unsigned index);
// Formats the report; its length, or -1 (out emptied) when out or in is
// null, size is not positive or the report does not fit.
int psx_interp_report_json(char *out, int size, const InterpReportInput *in);
// Fills `in` from the running machine: text-image guard, interpreter
// counters, PC table, the loader's miss reasons and the preload summary.
// Allocates nothing.
void psx_interp_report_input_live(InterpReportInput *in);

}  // extern "C"
