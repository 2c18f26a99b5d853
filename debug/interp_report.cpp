// Interpreter report: the preload summary. The JSON report itself is not
// built yet.
#include "debug/interp_report.h"

#include <cstring>

#include "core/interp_dispatch.h"

extern "C" {

void psx_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss) {
  if (!s || s->closed) return;
  if (counters) std::memcpy(s->interp, counters, sizeof s->interp);
  if (miss) std::memcpy(s->miss, miss, sizeof s->miss);
}

InterpPreloadSummary *psx_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                               uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                               InterpPreloadSummary *s) {
  if (!s) return nullptr;
  for (uint32_t i = 0; table && i < count; ++i) {
    PcStatEntry &e = table[i];
    if (!e.pc || !e.hits) continue;
    const uint32_t phys = e.pc & 0x1FFFFFFFu;
    const int place = phys < kernel_end ? 0 : (phys >= text_lo && phys < text_hi) ? 1 : 2;
    ++s->addresses[place];
    s->hits[place] += e.hits;
    s->entries[place] += e.entries;
    const uint32_t pc = e.pc;
    e = PcStatEntry{};
    e.pc = pc;
  }
  s->closed = 1;
  s->frame = frame;
  return s;
}

}  // extern "C"
