// GP0 history and GP1 trace rings for the debug server. They record only
// while recording is switched on and allocate their storage at the first
// note, so a run without the server pays one flag test per command.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/lazy_ring.h"
#include "gpu/gpu_diag.h"
#include "host/frame_counter.h"

namespace {

using kelvantor::debug::lazy_ring;

int s_recording = 0;
int s_gp0_frozen = 0;
std::atomic<Gp0HistoryRecord*> s_gp0_ring{nullptr};
uint64_t s_gp0_total = 0;
std::atomic<Gp1TraceRecord*> s_gp1_ring{nullptr};
uint64_t s_gp1_total = 0;
uint32_t s_ll_node = 0xFFFFFFFFu;

uint32_t guest_reg(int r) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[r] : 0; }

const Gp0HistoryRecord* gp0_held(uint64_t n) {
  const Gp0HistoryRecord* ring = s_gp0_ring.load(std::memory_order_acquire);
  if (!ring || n >= s_gp0_total || s_gp0_total - n > kGp0HistoryRecords) return nullptr;
  return &ring[n % kGp0HistoryRecords];
}

}  // namespace

extern "C" {

void gpu_history_set_recording(int on) { s_recording = on ? 1 : 0; }
int gpu_history_recording(void) { return s_recording; }

void gpu_gp0_ring_set_frozen(int flag) { s_gp0_frozen = flag ? 1 : 0; }
uint64_t gpu_gp0_ring_total(void) { return s_gp0_total; }
uint32_t gpu_gp0_ring_capacity(void) { return s_gp0_ring.load() ? kGp0HistoryRecords : 0; }
uint32_t gpu_gp0_ring_max_words(void) { return kGp0HistoryMaxWords; }

uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, Gp0HistoryRecord* out, uint32_t capacity) {
  uint32_t found = 0;
  const uint64_t first = s_gp0_total > kGp0HistoryRecords ? s_gp0_total - kGp0HistoryRecords : 0;
  for (uint64_t n = first; n < s_gp0_total && found < capacity; ++n) {
    const Gp0HistoryRecord* r = gp0_held(n);
    if (!r || r->frame != frame) continue;
    if (out) out[found] = *r;
    ++found;
  }
  return found;
}

void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
  const Gp0HistoryRecord* oldest = s_gp0_total ? gp0_held(s_gp0_total > kGp0HistoryRecords
                                                              ? s_gp0_total - kGp0HistoryRecords
                                                              : 0)
                                               : nullptr;
  const Gp0HistoryRecord* newest = s_gp0_total ? gp0_held(s_gp0_total - 1) : nullptr;
  if (first) *first = oldest ? oldest->frame : 0;
  if (last) *last = newest ? newest->frame : 0;
}

uint64_t gpu_gp1_trace_total(void) { return s_gp1_total; }

int gpu_gp1_trace_get(uint64_t n, Gp1TraceRecord* out) {
  const Gp1TraceRecord* ring = s_gp1_ring.load(std::memory_order_acquire);
  if (!ring || n >= s_gp1_total || s_gp1_total - n > kGp1TraceRecords) return 0;
  if (out) *out = ring[n % kGp1TraceRecords];
  return 1;
}

void gpu_gp0_history_set_node(uint32_t node) { s_ll_node = node; }

void gpu_gp0_history_note(const uint32_t* words, int n, uint32_t src) {
  if (!s_recording || s_gp0_frozen || !words || n <= 0) return;
  Gp0HistoryRecord* ring = lazy_ring(s_gp0_ring, kGp0HistoryRecords);
  if (!ring) return;
  Gp0HistoryRecord& r = ring[s_gp0_total % kGp0HistoryRecords];
  std::memset(&r, 0, sizeof r);
  r.seq = s_gp0_total;
  r.frame = uint32_t(s_frame_count);
  r.src = src;
  r.ot = s_ll_node;
  r.pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
  r.func = g_debug_current_func_addr;
  r.ra = guest_reg(31);
  r.csp = guest_reg(29);
  r.op = uint8_t(words[0] >> 24);
  r.n = uint8_t(n < int(kGp0HistoryMaxWords) ? n : int(kGp0HistoryMaxWords));
  std::memcpy(r.w, words, sizeof(uint32_t) * r.n);
  if (r.op == 0x80) {
    // A VRAM copy keeps the non-zero words at the caller's stack pointer.
    for (uint32_t i = 0; i < 6; ++i) {
      uint32_t v = 0;
      if (psx_peek_word(r.csp + 4 * i, &v) && v) r.bld[r.nbld++] = v;
    }
  }
  ++s_gp0_total;
}

void gpu_gp1_trace_note(uint32_t word) {
  if (!s_recording) return;
  Gp1TraceRecord* ring = lazy_ring(s_gp1_ring, kGp1TraceRecords);
  if (!ring) return;
  Gp1TraceRecord& r = ring[s_gp1_total % kGp1TraceRecords];
  r.seq = s_gp1_total;
  r.cycle = psx_get_cycle_count();
  r.frame = uint32_t(s_frame_count);
  r.word = word;
  r.pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
  r.ra = guest_reg(31);
  ++s_gp1_total;
}

}  // extern "C"

void gpu_history_reset_for_tests() {
  s_recording = s_gp0_frozen = 0;
  s_gp0_total = s_gp1_total = 0;
  s_ll_node = 0xFFFFFFFFu;
  std::free(s_gp0_ring.exchange(nullptr));
  std::free(s_gp1_ring.exchange(nullptr));
}
