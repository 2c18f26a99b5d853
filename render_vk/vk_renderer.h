// Vulkan renderer: the device and its VRAM images, kept coherent with the
// CPU copy of VRAM, and the VK_BACKEND operation table. Everything runs on
// the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/gr_backend.h"

struct SDL_Window;

extern "C" {

extern const GrBackend VK_BACKEND;
// The Vulkan operation table ("vulkan").
const GrBackend* vk_backend_get(void);

// Brings the renderer up on `window` (made with SDL_WINDOW_VULKAN): 1 when
// ready, 0 after printing the reason. VK_BACKEND's set_scale and init run
// first. A later vk_renderer_shutdown releases whatever was made.
int vk_renderer_init_context(SDL_Window* window);
void vk_renderer_shutdown(void);
// Present cadence for the next swapchain: non-zero mailbox, 0 immediate.
void vk_renderer_set_present_mode(int mode);
// Brings the CPU copy of VRAM up to date from the GPU images.
void vk_renderer_sync_cpu(void);
// Pushes the whole CPU copy to the GPU images after a state load replaced it.
void vk_renderer_restage_vram_after_savestate(void);
int vk_renderer_ready(void);

// Counters of the current per-present record.
struct VkPerfRecord {
  uint64_t alloc, alloc_kb, oneshot, submit, sync, wait_us, upload, blit, pack, geo, tex, copy, readback;
  uint64_t acquire_us, present_us, wide, wclr;
};
void vk_renderer_perf(VkPerfRecord* out);
void vk_renderer_perf_reset(void);

// Presentation, once per VBlank: the VRAM rectangle (VRAM pixels) at
// internal resolution, letterboxed to the display aspect (4:3 with
// force_4_3); 0 when the context is not ready, else 1 (also when nothing
// could be acquired).
int vk_renderer_present_vram(int x, int y, int width, int height, int filter, int force_4_3);
// The native-wide surface whose base column is x: 0 when there is none (the
// host then presents the VRAM rectangle).
int vk_renderer_present_wide(int x, int y, int height, int filter);
// A picture of width x height words 0xAARRGGBB; no picture presents black.
void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int filter, int force_4_3);
void vk_renderer_present_blank(const void* unused_pixels, int unused_w, int unused_h);
// Scanlines over the VRAM, native-wide and CPU pictures: switch and strength
// (clamped to 0..1); used from the next present on. Returns the switch.
int vk_renderer_set_scanlines(int on, float strength);
// num:den when both are positive, else 4:3; used from the next present on.
void vk_renderer_set_display_aspect(int num, int den);
// The most recent `count` per-present records (at most 256) as a JSON
// array, oldest first; the text always ends in "]". Returns its length.
int vk_perf_json(char* buffer, size_t size, int count);

// Overlay producers in place of the host's (tests): each yields an ARGB8888
// image or false; `slide` is the rewind strip's; `done` follows each frame.
struct VkOverlaySources {
  bool (*osd)(const uint32_t** pixels, int32_t* width, int32_t* height);
  bool (*volume)(const uint32_t** pixels, int32_t* width, int32_t* height);
  bool (*rewind)(const uint32_t** pixels, int32_t* width, int32_t* height);
  bool (*menu)(const uint32_t** pixels, int32_t* width, int32_t* height);
  bool (*rec)(const uint32_t** pixels, int32_t* width, int32_t* height);
  float (*slide)(void);
  void (*done)(void);
};
// Null: the host's producers again.
void vk_renderer_test_overlays(const VkOverlaySources* sources);
// Non-zero: the surface reports a 0 x 0 extent, as a minimised window does.
void vk_renderer_test_zero_extent(int on);
uint64_t vk_renderer_test_frame_index(void);
// The swapchain's extent; 1 when a swapchain exists.
int vk_renderer_test_swapchain_extent(int* w, int* h);
int vk_renderer_test_present_pass_failed(void);
// Non-zero: the present pass's first set-up fails (the blit path is taken).
void vk_renderer_test_fail_present_pass(int on);

// Test seams: hides one entry point from resolution (null name: none), so
// the "missing ..." path can be reached; and the number of upload
// rectangles queued.
void vk_renderer_test_hide_entry(const char* name);
int vk_renderer_test_upload_rects(int* out, int max_rects);
// The embedded SPIR-V modules, by index (0 when past the last).
int vk_renderer_shader_blob(int index, const char** name, const uint32_t** words, size_t* bytes);
}

// Registers the Vulkan table getter (vk_backend_get) as renderer 2; run
// before main by app/machine_hooks.cpp.
void vk_fill_gpu_hooks();
