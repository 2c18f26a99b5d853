// The present ring: one 28-byte entry per frame the host presents, written
// before the presenter is picked; the last 4096 entries are kept. Main thread.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct PresentRingEntry {
  uint32_t frame;
  uint16_t display_width;
  uint16_t display_height;
  uint16_t present_width;
  uint16_t wide_margin;
  uint8_t kind;  // 0 blank, 1 native 4:3, 2 widescreen, 3 standard
  uint8_t wide_fallback;
  uint8_t ws_game_mode;
  uint8_t ws_present_native43;
  int32_t frames_since_ws_tag;
  uint16_t gte_prev_verts;
  uint16_t ovh_prev;
  uint8_t backdrop_active;
  uint8_t pad[3];
};
#pragma pack(pop)
static_assert(sizeof(PresentRingEntry) == 28, "present ring entries are 28 bytes");

inline constexpr uint32_t kPresentRingSize = 4096;

// Appends one entry and answers it (a wide fallback rewrites its kind, flag
// and present width afterwards).
PresentRingEntry *present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t display_height,
                                      uint16_t present_width);
// Test support: empties the ring.
void present_ring_reset_for_tests();

extern "C" {
uint64_t present_ring_total(void);
// Copies entry k: 1 when k < total and total - k <= 4096, else 0.
int present_ring_get(uint64_t k, PresentRingEntry *out);
}
