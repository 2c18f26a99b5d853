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
};
void vk_renderer_perf(VkPerfRecord* out);
void vk_renderer_perf_reset(void);

// Test seams: hides one entry point from resolution (null name: none), so
// the "missing ..." path can be reached; and the number of upload
// rectangles queued.
void vk_renderer_test_hide_entry(const char* name);
int vk_renderer_test_upload_rects(int* out, int max_rects);
// The embedded SPIR-V modules, by index (0 when past the last).
int vk_renderer_shader_blob(int index, const char** name, const uint32_t** words, size_t* bytes);
}
