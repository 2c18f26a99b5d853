// Shared state and helpers of the Vulkan renderer's source files. The whole
// renderer is one module of free functions on the emulation thread; nothing
// here is locked.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdint>

#include "gpu/upload_rects.h"

struct SDL_Window;

// Every entry point the renderer calls, in resolution order: the three
// global ones, then those resolved through the instance, then through the
// device.
// clang-format off
#define VKR_GLOBAL_FUNCS(X) \
  X(vkCreateInstance)       \
  X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)
#define VKR_INSTANCE_FUNCS(X)                                                                                   \
  X(vkDestroyInstance)                                                                                          \
  X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties) X(vkGetPhysicalDeviceQueueFamilyProperties) \
  X(vkGetPhysicalDeviceMemoryProperties) X(vkGetPhysicalDeviceFormatProperties)                               \
  X(vkGetPhysicalDeviceSurfaceSupportKHR) X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                        \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR) X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice)      \
  X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)
#define VKR_DEVICE_FUNCS(X)                                                                                        \
  X(vkDestroyDevice)                                                                                               \
  X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR) X(vkDestroySwapchainKHR)    \
  X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR) X(vkCreateImageView)                  \
  X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements) X(vkBindImageMemory) \
  X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements) X(vkBindBufferMemory)                    \
  X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory) X(vkCreateCommandPool)                     \
  X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers) X(vkFreeCommandBuffers)              \
  X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer) X(vkQueueSubmit) X(vkCreateSemaphore)    \
  X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence) X(vkWaitForFences) X(vkResetFences)                   \
  X(vkCmdPipelineBarrier) X(vkCmdClearColorImage) X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage)      \
  X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage) X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass)    \
  X(vkCreateFramebuffer) X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule)                \
  X(vkCreatePipelineLayout) X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) \
  X(vkDestroyPipeline) X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool) \
  X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)           \
  X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                         \
  X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                 \
  X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)
// clang-format on

namespace vkr {

#define VKR_DECLARE(name) extern PFN_##name p_##name;
VKR_GLOBAL_FUNCS(VKR_DECLARE)
VKR_INSTANCE_FUNCS(VKR_DECLARE)
VKR_DEVICE_FUNCS(VKR_DECLARE)
#undef VKR_DECLARE
extern PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr;

void log(const char* reason);

// ---- Context (device, swapchain, sync, staging, one-shot work) ----
extern SDL_Window* s_win;
extern VkInstance s_instance;
extern VkSurfaceKHR s_surface;
extern VkPhysicalDevice s_phys;
extern VkPhysicalDeviceMemoryProperties s_memprops;
extern uint32_t s_qfam;
extern VkDevice s_dev;
extern VkQueue s_queue;
extern VkCommandPool s_cmd_pool, s_work_pool;
extern VkCommandBuffer s_cmd[2];
extern VkCommandBuffer s_work_cb;
extern int s_work_pending;
extern VkSwapchainKHR s_swapchain;
extern VkFormat s_sc_format;
extern VkExtent2D s_sc_extent;
extern uint32_t s_sc_count;
extern VkImage s_sc_images[8];
extern VkSemaphore s_sem_acquire[2], s_sem_render[2];
extern VkFence s_fence[2];
extern uint64_t s_frame_idx;
extern int s_present_mode_req;
extern int s_scale;
extern int s_ctx_ok;
extern int s_ready;

// Destroys (or frees) a live handle through its device entry point, skipped
// when that entry point was never resolved, and clears the handle.
template <typename T, typename F>
void destroy(T& handle, F fn) {
  if (handle && fn) fn(s_dev, handle, nullptr);
  handle = VK_NULL_HANDLE;
}

struct StagingEntry {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t size = 0;
  void* mapped = nullptr;
  int in_use = 0;
};
extern StagingEntry s_staging_cache[16];

// Counters of the current per-present record.
struct PerfCounters {
  uint64_t alloc, alloc_kb, oneshot, submit, sync, wait_us, upload, blit, pack, geo, tex, copy, readback;
  uint64_t acquire_us, present_us, wide, wclr;
};
extern PerfCounters s_perf;

int create_swapchain();
int create_sync();
int make_staging(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
void staging_release(VkBuffer buffer, VkDeviceMemory memory);
void staging_destroy(VkBuffer buffer, VkDeviceMemory memory);
// Appends a staging buffer that recorded work still reads; it returns to the
// cache after the next wait.
void pending_release(VkBuffer buffer, VkDeviceMemory memory);
VkCommandBuffer begin_oneshot();
void vk_gpu_sync_internal();
int find_memory_type(uint32_t allowed, VkMemoryPropertyFlags want);
// A persistently mapped host-visible, host-coherent buffer: 1, 0 when the
// buffer could not be made, -1 when memory failed (nothing is left behind).
int host_buffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);

// ---- Render targets and pipelines ----
extern VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
extern VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
extern VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
extern VkImageLayout s_vram_layout, s_raw_layout, s_scratch_layout, s_up_layout;
extern VkFormat s_ds_format;
extern VkRenderPass s_rpass;
extern VkFramebuffer s_fbo;
extern VkSampler s_samp;
extern VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack;
extern VkDescriptorPool s_dpool;
extern VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_blit_ring[64];
extern int s_ds_blit_idx;
extern VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
extern VkShaderModule s_mod_geo_v, s_mod_geo_f, s_mod_tex_v, s_mod_tex_f, s_mod_blit_v, s_mod_blit_f, s_mod_tex_f_filt;
extern VkPipeline s_pipe_pack;
extern VkPipeline s_pipe_cache[180];
extern VkPipeline s_pipe_tex_filt[60];
extern VkBuffer s_vbuf, s_tbuf;
extern VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
extern uint8_t* s_vmap;
extern uint8_t* s_tmap;

int create_vram_image();
int create_render_targets();
void destroy_render_targets();
VkPipeline get_pipeline(int kind, int blend, int stencil, int no_color);
// A textured pipeline: get_pipeline's kind 1, or with `filtered` the same
// variant on the filtering fragment program (a cache of its own).
VkPipeline get_tex_pipeline(int blend, int stencil, int no_color, int filtered);
int pipeline_slot(int kind, int blend, int stencil, int no_color);
int image_create_bind(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImage* image,
                      VkDeviceMemory* memory);
int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view);
void img_to(VkCommandBuffer cb, VkImage image, VkImageLayout* tracked, VkImageLayout layout);
int create_buffer_mapped(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped);
// The next blit descriptor set (waits for the queue when the ring is used up).
VkDescriptorSet next_blit_set(VkImageView view);

// ---- VRAM coherence ----
struct DirtyBox {
  int valid = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
extern uint16_t* s_vram;
// Sixty-four rectangles; a full list is pushed when the renderer is ready,
// else collapsed. s_up_nrects is its count (storing 0 empties it).
extern UploadRects s_up_queue;
extern int& s_up_nrects;
extern DirtyBox s_pack_dirty;
extern int s_gpu_dirty;
extern int s_depth24_skip_up;
extern DirtyBox s_depth24_held;

void up_add(int x1, int y1, int x2, int y2);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload();
void pack_flush();
void ensure_cpu();
void pack_dirty_add(int x1, int y1, int x2, int y2);
// The barriers that open a pass on a colour + depth-stencil pair (both in
// their attachment layouts): earlier attachment writes before this pass's.
void attachment_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth_stencil);
// Opening and closing a render pass on the VRAM framebuffer.
void vram_pass_begin(VkCommandBuffer cb);
void vram_pass_end(VkCommandBuffer cb);
// Scissor of the inclusive native rectangle clamped to VRAM, times scale.
void set_scissor_native(VkCommandBuffer cb, int x1, int y1, int x2, int y2);
// 24-bit display policy: the mode-change step, then whether a transfer is queued.
void depth24_mode_step();
bool depth24_skips_transfer(int x, int y, int w, int h);
float pixel_shift();

// ---- Draw batches ----
extern int s_vcount, s_vbase, s_tcount, s_tbase;
extern int s_geo_semi, s_geo_mask, s_geo_check;
extern DirtyBox s_geo_bbox;
extern int s_tb_semi, s_tb_mask, s_tb_check, s_tb_filter, s_tb_twin[4];
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_texfilter;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_pc_valid, s_pq_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3];
extern int s_da_x1, s_da_y1, s_da_x2, s_da_y2;

constexpr int kGeoVerts = 65536;
constexpr int kTexVerts = 24576;
constexpr uint64_t kGeoBufBytes = 1572864;
constexpr uint64_t kTexBufBytes = 1867776;

int current_semi();
void geo_prepare();
void tri3(float x0, float y0, float x1, float y1, float x2, float y2, const float* c0, const float* c1,
          const float* c2);
void line_quad(int x0, int y0, int x1, int y1, const float* c0, const float* c1);
void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float colours[3][3],
                           uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int raw, int semi, const int* limits);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, int semi);
void flush_geometry();
// Draws the untextured batch into the selected native-wide surface only,
// untranslated (the backdrop band).
void flush_geometry_wide_band();
void flush_tex_batch();
void reset_batch_state();

// ---- Native-wide surfaces ----
struct WideSlot {
  VkImage img = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  VkFramebuffer fb = VK_NULL_HANDLE;
  VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImage ds_img = VK_NULL_HANDLE;
  VkDeviceMemory ds_mem = VK_NULL_HANDLE;
  VkImageView ds_view = VK_NULL_HANDLE;
  int base = -1;  // VRAM x of the frame buffer mirrored; -1 free
};
extern int s_wide_w, s_wide_offset;
extern WideSlot s_wide[4];
extern int s_wide_cur, s_wide_cur_base;
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern int s_geo_mirror_suppress;
// The slot mirroring frame buffer x = base, made on first use; -1 when off,
// not ready or all four are taken.
int wide_surf_for(int base);
// Opens the VRAM render pass on the selected slot, its scissor set.
void wide_pass_begin(VkCommandBuffer cb);
// Native x to surface x for mirrored draws.
float wide_x_offset();
void wide_free_all();
void wide_reset_state();

// ---- Presentation ----
extern int s_aspect_num, s_aspect_den;
// The rectangle [x, x + w) x [y, y + h) a picture of aspect num:den fills in
// a W x H swapchain image (integer arithmetic; num or den <= 0: 4:3).
struct Letterbox {
  int x, y, w, h;
};
Letterbox letterbox(int W, int H, int num, int den);
// Rows of a CPU picture of `lines` lines inside the letterbox: the whole
// height from 240 lines on, else a centred band of h * lines / 240 (>= 1).
struct CpuBand {
  int y, h;
};
CpuBand cpu_band(const Letterbox& box, int lines);
// Overlays in the order they are drawn; later ones cover earlier ones.
enum class OverlayKind { kOsd, kVolume, kRewind, kMenu, kRec };
// Where an overlay of w x h lands on a W x H image, clipped to it: w or h 0
// = nothing copied; src_row = first overlay row copied.
struct OverlayPlace {
  int x, y, w, h, src_row;
};
OverlayPlace overlay_place(OverlayKind kind, int W, int H, int w, int h, float slide);
// Aspect of a native-wide surface whose 4:3 part is wide_w - 2 * offset
// columns (the whole width when that is below 1).
void wide_aspect(int wide_w, int offset, int* num, int* den);
void pp_release_swapchain();
// Surface capabilities (a test seam can report a minimised window's 0 x 0).
VkResult query_caps(VkSurfaceCapabilitiesKHR* caps);
// Destroys the presentation objects (device idle); a new context starts over.
void present_shutdown();

}  // namespace vkr

extern "C" {
void vkb_wide_configure(int width, int offset);
void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
void* vkb_wide_set_target(int base);
void vkb_wide_disable_target(void);
void* vkb_wide_clear(int base, int y, int h, uint16_t colour);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int vkb_render_wide_display(uint32_t* out, int stride, int base, int y, int h);
}

namespace vkr {

// Pure selection rules (also used by the tests on synthetic tables).
int pick_physical_device(const VkPhysicalDeviceType* types, const int* family, int count);
int pick_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count);
VkPresentModeKHR pick_present_mode(int request, const VkPresentModeKHR* modes, uint32_t count);
VkExtent2D pick_extent(const VkSurfaceCapabilitiesKHR& caps, int window_w, int window_h);
uint32_t pick_image_count(const VkSurfaceCapabilitiesKHR& caps);
VkFormat pick_ds_format(bool d24_ok, bool d32_ok);

}  // namespace vkr
