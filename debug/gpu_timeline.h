// The GPU timeline: the last 32,768 display events (VBlank, display start,
// drawing area, display lists, presents, fills, display-ring captures), each
// stamped with the committed guest cycle count and the frame number. The GPU,
// the DMA controller and the presenters note events from the emulation
// thread and from the render thread.
#pragma once

#include <cstdint>

struct GpuTimelineEvent {
  uint64_t cycle;
  uint32_t frame;
  uint32_t arg;
  uint32_t value;
  uint8_t kind;
};

constexpr uint32_t kGpuTimelineCapacity = 32768;

extern "C" {
// gpu_timeline_note (kind 1..9, stored as its low 8 bits) is declared with
// the guest machine's hooks in debug/debug_server.h; it answers the number
// of events noted so far, unchanged while frozen.
int gpu_timeline_set_frozen(int frozen);
int gpu_timeline_frozen(void);
uint64_t gpu_timeline_total(void);
// 1 and a copy of event n while it is held (and fully published); else 0.
int gpu_timeline_get(uint64_t n, GpuTimelineEvent *out);
const char *gpu_timeline_kind_name(unsigned kind);
}

// Test support: empties the ring and releases a freeze.
void gpu_timeline_reset_for_tests();
