#include "host/present_ring.h"

#include <memory>

#include "core/frame_counter.h"

namespace {

// Allocated on the first present.
std::unique_ptr<PresentRingEntry[]> s_pres_ring;
uint64_t s_pres_ring_total = 0;

}  // namespace

PresentRingEntry *present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t display_height,
                                      uint16_t present_width) {
  if (!s_pres_ring) s_pres_ring = std::make_unique<PresentRingEntry[]>(kPresentRingSize);
  PresentRingEntry &e = s_pres_ring[s_pres_ring_total % kPresentRingSize];
  // The widescreen layer reports nothing in this build: its fields stay 0.
  e = PresentRingEntry{};
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.display_width = display_width;
  e.display_height = display_height;
  e.present_width = present_width;
  e.kind = kind;
  ++s_pres_ring_total;
  return &e;
}

void present_ring_reset_for_tests() {
  s_pres_ring.reset();
  s_pres_ring_total = 0;
}

extern "C" {

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t k, PresentRingEntry *out) {
  if (!out || k >= s_pres_ring_total || s_pres_ring_total - k > kPresentRingSize || !s_pres_ring) return 0;
  *out = s_pres_ring[k % kPresentRingSize];
  return 1;
}

}  // extern "C"
