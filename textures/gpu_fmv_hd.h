// HD movie replacement: the 24-bit movie picture on screen is recognised by
// a small luma signature among the frames of an HD movie pack ("liste.txt",
// one "index.bin" per movie), and the matching HD frame, decoded ahead by six
// workers, is presented instead.
#pragma once

#include <cstdint>

// The movie timeline of the frame, filled by the host loop.
struct FmvHdFrameKey {
  uint64_t guest_cycles;
  uint64_t frame_count;
  uint64_t timeline_epoch;
  uint64_t stream_generation;
  int32_t stream_start_lba;
  int32_t delivered_lba;
  int32_t mdec_decode_count;
};

// An HD frame: RGBA8 rows top-down; `serial` changes with the picture.
struct FmvHdFrame {
  const uint8_t* rgba;
  int32_t width;
  int32_t height;
  uint64_t serial;
};

typedef FmvHdFrameKey GpuFmvHdTimeline;
typedef FmvHdFrame GpuFmvHdFrame;

extern "C" {

// 1 with an HD frame for the displayed picture (0x00RRGGBB words, w x h; the
// compared width is limited to visible_w when 0 < visible_w < w), else 0.
// The frame stays valid until the next lookup.
int gpu_fmv_hd_lookup(const uint32_t* argb, int w, int h, int visible_w, const FmvHdFrameKey* key, FmvHdFrame* out);
// Forgets the movie being matched (any present that is not a movie frame).
void gpu_fmv_hd_reset_tracking(void);
// Stops and joins the workers and frees everything; the next lookup starts
// again from the pack on disk.
void gpu_fmv_hd_shutdown(void);
// Test seam: the decode budget in bytes (0: the normal 256 MiB).
void gpu_fmv_hd_set_decode_budget_for_test(uint64_t bytes);
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// Diagnostics as JSON members (no braces); the length as snprintf counts.
int gpu_fmv_hd_debug_json(char* buf, int size);

}  // extern "C"
