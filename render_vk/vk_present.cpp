// Vulkan renderer: putting the picture on the window once per VBlank. The
// VRAM display area, a native-wide surface, a CPU-converted picture or black
// is drawn letterboxed into a swapchain image (present pass, or a blit when
// the pass is unavailable), the host's overlays are copied on top, and every
// present writes one record to a 256-entry ring read as JSON.
#include <SDL3/SDL.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/process.h"
#include "framegen/video_telemetry.h"
#include "render_vk/spv_present_frag.h"
#include "render_vk/spv_present_vert.h"
#include "render_vk/vk_create_info.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"
#include "state/rewind.h"
#include "ui_ingame/host_menu_overlay.h"

namespace vkr {

int s_aspect_num = 4, s_aspect_den = 3;

namespace {

// Present pass.
VkShaderModule s_pp_vs = VK_NULL_HANDLE, s_pp_fs = VK_NULL_HANDLE;
VkSampler s_pp_near = VK_NULL_HANDLE, s_pp_lin = VK_NULL_HANDLE;
VkDescriptorSetLayout s_pp_dsl = VK_NULL_HANDLE;
VkDescriptorPool s_pp_pool = VK_NULL_HANDLE;
VkDescriptorSet s_pp_ds[2] = {};
VkPipelineLayout s_pp_pl = VK_NULL_HANDLE;
VkRenderPass s_pp_rp = VK_NULL_HANDLE;
VkPipeline s_pp_pipe = VK_NULL_HANDLE;
VkImageView s_pp_views[8] = {};
VkFramebuffer s_pp_fbs[8] = {};
int s_pp_failed = 0;
// Scanline overlay of the present pass: switch and strength (0..1).
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
// One "rendered" semaphore per swapchain image: the presentation engine's
// wait on it is only known to be over once that image is acquired again.
VkSemaphore s_sem_image[8] = {};

// CPU picture.
VkBuffer s_cpres_buf = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_mem = VK_NULL_HANDLE;
void* s_cpres_map = nullptr;
VkImage s_cpres_img = VK_NULL_HANDLE;
VkImageView s_cpres_view = VK_NULL_HANDLE;
VkDeviceMemory s_cpres_imem = VK_NULL_HANDLE;
VkImageLayout s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
int s_cpres_w = 0, s_cpres_h = 0;

// Overlay pixels: one region per frame slot, each s_osd_cap bytes, so the
// next frame never rewrites what the frame in flight still copies from.
VkBuffer s_osd_buf = VK_NULL_HANDLE;
VkDeviceMemory s_osd_mem = VK_NULL_HANDLE;
uint8_t* s_osd_map = nullptr;
uint64_t s_osd_cap = 0;

// Performance ring.
struct PerfEntry {
  uint32_t f;
  uint64_t qpc;
  uint32_t wait_us, acquire_us, present_us, alloc, alloc_kb, oneshot, submit, sync, pack, blit, upload, copy, geo, tex,
      wide, wclr;
};
PerfEntry s_perf_ring[256];
uint64_t s_perf_head = 0;
uint32_t s_present_idx = 0;

// Loss of the device or surface, printed once; presents stop from then on.
int s_present_lost = 0;
int s_test_zero_extent = 0;
int s_test_fail_pp = 0;
const VkOverlaySources* s_test_overlays = nullptr;

uint64_t us_since(uint64_t t0) {
  const uint64_t freq = SDL_GetPerformanceFrequency();
  return freq ? (SDL_GetPerformanceCounter() - t0) * 1000000ull / freq : 0;
}

// A loss seen by any step ends presenting; other failures only skip a frame.
bool note_loss(VkResult r) {
  if (r != VK_ERROR_DEVICE_LOST && r != VK_ERROR_SURFACE_LOST_KHR) return false;
  if (!s_present_lost) log(r == VK_ERROR_DEVICE_LOST ? "device lost; presents stop" : "surface lost; presents stop");
  s_present_lost = 1;
  return true;
}

void write_record() {
  PerfEntry e{};
  e.f = s_present_idx++;
  e.qpc = SDL_GetPerformanceCounter();
  e.wait_us = uint32_t(s_perf.wait_us);
  e.acquire_us = uint32_t(s_perf.acquire_us);
  e.present_us = uint32_t(s_perf.present_us);
  e.alloc = uint32_t(s_perf.alloc);
  e.alloc_kb = uint32_t(s_perf.alloc_kb);
  e.oneshot = uint32_t(s_perf.oneshot);
  e.submit = uint32_t(s_perf.submit);
  e.sync = uint32_t(s_perf.sync);
  e.pack = uint32_t(s_perf.pack);
  e.blit = uint32_t(s_perf.blit);
  e.upload = uint32_t(s_perf.upload);
  e.copy = uint32_t(s_perf.copy);
  e.geo = uint32_t(s_perf.geo);
  e.tex = uint32_t(s_perf.tex);
  e.wide = uint32_t(s_perf.wide);
  e.wclr = uint32_t(s_perf.wclr);
  s_perf_ring[s_perf_head % 256] = e;
  ++s_perf_head;
  s_perf = PerfCounters{};
}

void barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage, VkAccessFlags src, VkAccessFlags dst) {
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The swapchain image cleared to opaque black and left in TRANSFER_DST.
void clear_black(VkCommandBuffer cb, VkImage image) {
  barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkClearColorValue black = {{0.0f, 0.0f, 0.0f, 1.0f}};
  const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
          VK_ACCESS_TRANSFER_WRITE_BIT);
}

void blit_into(VkCommandBuffer cb, VkImage source, int sx0, int sy0, int sx1, int sy1, VkImage target,
               const Letterbox& box, int dy0, int dy1, int filter) {
  VkImageBlit region{};
  region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.srcOffsets[0] = {sx0, sy0, 0};
  region.srcOffsets[1] = {sx1, sy1, 1};
  region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.dstOffsets[0] = {box.x, dy0, 0};
  region.dstOffsets[1] = {box.x + box.w, dy1, 1};
  if (box.w <= 0 || dy1 <= dy0 || sx1 <= sx0 || sy1 <= sy0) return;
  p_vkCmdBlitImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                   &region, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

void replace_swapchain() {
  p_vkDeviceWaitIdle(s_dev);
  pp_release_swapchain();
  destroy(s_swapchain, p_vkDestroySwapchainKHR);
  s_sc_count = 0;
  create_swapchain();
}

// Overlay sources: the host's producers, or the test's.
bool osd_image(const uint32_t** p, int32_t* w, int32_t* h) {
  return s_test_overlays ? (s_test_overlays->osd && s_test_overlays->osd(p, w, h)) : psx_process_osd_image(p, w, h);
}
bool volume_image(const uint32_t** p, int32_t* w, int32_t* h) {
  return s_test_overlays ? (s_test_overlays->volume && s_test_overlays->volume(p, w, h))
                         : psx_process_osd_volume_image(p, w, h);
}
bool rewind_image(const uint32_t** p, int32_t* w, int32_t* h) {
  return s_test_overlays ? (s_test_overlays->rewind && s_test_overlays->rewind(p, w, h))
                         : psx_rewind_overlay_image(p, w, h);
}
bool menu_image(const uint32_t** p, int32_t* w, int32_t* h) {
  return s_test_overlays ? (s_test_overlays->menu && s_test_overlays->menu(p, w, h))
                         : psx_host_menu_overlay_image(p, w, h);
}
bool rec_image(const uint32_t** p, int32_t* w, int32_t* h) {
  return s_test_overlays ? (s_test_overlays->rec && s_test_overlays->rec(p, w, h)) : psx_process_osd_rec_image(p, w, h);
}
float rewind_slide() {
  return s_test_overlays ? (s_test_overlays->slide ? s_test_overlays->slide() : 0.0f) : psx_rewind_slide();
}
void overlays_done() {
  if (!s_test_overlays) psx_process_osd_present_done();
  else if (s_test_overlays->done) s_test_overlays->done();
}

void draw_overlays(VkCommandBuffer cb, VkImage image, int slot) {
  struct Img {
    const uint32_t* px = nullptr;
    int32_t w = 0, h = 0;
    bool ok = false;
  } imgs[5];
  imgs[0].ok = osd_image(&imgs[0].px, &imgs[0].w, &imgs[0].h);
  imgs[1].ok = volume_image(&imgs[1].px, &imgs[1].w, &imgs[1].h);
  imgs[2].ok = rewind_image(&imgs[2].px, &imgs[2].w, &imgs[2].h);
  imgs[3].ok = menu_image(&imgs[3].px, &imgs[3].w, &imgs[3].h);
  imgs[4].ok = rec_image(&imgs[4].px, &imgs[4].w, &imgs[4].h);
  uint64_t need = 0;
  bool any = false;
  for (Img& i : imgs) {
    i.ok = i.ok && i.px && i.w > 0 && i.h > 0;
    if (i.ok) need += uint64_t(i.w) * uint64_t(i.h) * 4;
    any = any || i.ok;
  }
  if (!any || (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB)) return;
  if (s_osd_cap < need) {
    p_vkQueueWaitIdle(s_queue);
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
    void* map = nullptr;
    if (!make_staging(need * 2, &s_osd_buf, &s_osd_mem, &map)) {
      s_osd_buf = VK_NULL_HANDLE;
      s_osd_mem = VK_NULL_HANDLE;
      return;
    }
    s_osd_map = static_cast<uint8_t*>(map);
    s_osd_cap = need;
  }
  const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
  const float slide = rewind_slide();
  uint64_t offset = uint64_t(slot) * s_osd_cap;
  for (int k = 0; k < 5; ++k) {
    const Img& i = imgs[k];
    if (!i.ok) continue;
    const uint64_t bytes = uint64_t(i.w) * uint64_t(i.h) * 4;
    std::memcpy(s_osd_map + offset, i.px, size_t(bytes));
    const OverlayPlace p = overlay_place(OverlayKind(k), W, H, i.w, i.h, slide);
    if (p.w > 0 && p.h > 0) {
      VkBufferImageCopy r{};
      r.bufferOffset = offset + uint64_t(p.src_row) * uint64_t(i.w) * 4;
      r.bufferRowLength = uint32_t(i.w);
      r.bufferImageHeight = uint32_t(i.h - p.src_row);
      r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      r.imageOffset = {p.x, p.y, 0};
      r.imageExtent = {uint32_t(p.w), uint32_t(p.h), 1};
      p_vkCmdCopyBufferToImage(cb, s_osd_buf, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    }
    offset += bytes;
  }
}

// The tracked layouts of the images a present's commands move, as they were
// when its recording began: a submission that fails never moved them.
struct TrackedLayouts {
  VkImageLayout vram, cpu, wide[4];
};
TrackedLayouts s_layouts_at_acquire{};

void remember_layouts() {
  s_layouts_at_acquire.vram = s_vram_layout;
  s_layouts_at_acquire.cpu = s_cpres_layout;
  for (int i = 0; i < 4; ++i) s_layouts_at_acquire.wide[i] = s_wide[i].layout;
}

void restore_layouts() {
  s_vram_layout = s_layouts_at_acquire.vram;
  s_cpres_layout = s_layouts_at_acquire.cpu;
  for (int i = 0; i < 4; ++i) s_wide[i].layout = s_layouts_at_acquire.wide[i];
}

// Waits for the slot, acquires an image and begins the slot's command
// buffer: 1, or 0 when nothing may be presented this VBlank.
int acquire_present(VkImage* image, VkCommandBuffer* cb, uint32_t* index, int* slot) {
  if (s_present_lost) return 0;
  // No acquire at a zero window size; the swapchain is made again (or for
  // the first time) once the window has a size and whenever it changed. The
  // surface is asked (a round trip to the window system) only when the
  // window's own size or state says something may have changed; a change it
  // has not seen yet is answered by the acquire or present.
  int ww = 0, wh = 0;
  if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
  const bool unchanged = s_swapchain && !s_test_zero_extent && uint32_t(ww) == s_sc_extent.width &&
                         uint32_t(wh) == s_sc_extent.height &&
                         !(s_win && (SDL_GetWindowFlags(s_win) & SDL_WINDOW_MINIMIZED));
  if (!unchanged) {
    VkSurfaceCapabilitiesKHR caps{};
    const VkResult cr = query_caps(&caps);
    if (note_loss(cr)) return 0;
    const bool sized = cr == VK_SUCCESS && caps.currentExtent.width != 0 && caps.currentExtent.height != 0;
    if (!sized) return 0;
    if (!s_swapchain) {
      replace_swapchain();
      return 0;
    }
    if (caps.currentExtent.width != 0xFFFFFFFFu &&
        (caps.currentExtent.width != s_sc_extent.width || caps.currentExtent.height != s_sc_extent.height)) {
      replace_swapchain();
      return 0;
    }
  }
  const int sl = int(s_frame_idx & 1);
  // Bounded: a fence that never signals must not stop the game.
  const VkResult wr = p_vkWaitForFences(s_dev, 1, &s_fence[sl], VK_TRUE, 2000000000ull);
  if (note_loss(wr) || wr != VK_SUCCESS) return 0;
  uint32_t idx = 0;
  const uint64_t t0 = SDL_GetPerformanceCounter();
  const VkResult ar =
      p_vkAcquireNextImageKHR(s_dev, s_swapchain, 2000000000ull, s_sem_acquire[sl], VK_NULL_HANDLE, &idx);
  s_perf.acquire_us += us_since(t0);
  if (ar == VK_ERROR_OUT_OF_DATE_KHR) {
    replace_swapchain();
    return 0;
  }
  if (note_loss(ar) || (ar != VK_SUCCESS && ar != VK_SUBOPTIMAL_KHR)) return 0;
  if (idx >= s_sc_count) return 0;
  p_vkResetFences(s_dev, 1, &s_fence[sl]);
  p_vkResetCommandBuffer(s_cmd[sl], 0);
  VkCommandBufferBeginInfo bi{};
  bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  p_vkBeginCommandBuffer(s_cmd[sl], &bi);
  remember_layouts();
  *image = s_sc_images[idx];
  *cb = s_cmd[sl];
  *index = idx;
  *slot = sl;
  return 1;
}

// Overlays, submission and present: 1, or 0 when the submission failed (the
// frame is then not presented and writes no record, as after a failed
// acquire; its counts go into the next record).
int finish_present(VkCommandBuffer cb, VkImage image, uint32_t index, int slot) {
  draw_overlays(cb, image, slot);
  overlays_done();
  barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  p_vkEndCommandBuffer(cb);
  if (!s_sem_image[index]) {
    const VkSemaphoreCreateInfo si = semaphore_info();
    if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_image[index]) != VK_SUCCESS)
      s_sem_image[index] = VK_NULL_HANDLE;
  }
  const VkPipelineStageFlags wait_stage =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo si{};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &s_sem_acquire[slot];
  si.pWaitDstStageMask = &wait_stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb;
  si.signalSemaphoreCount = s_sem_image[index] ? 1 : 0;
  si.pSignalSemaphores = &s_sem_image[index];
  const VkResult sr = p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]);
  if (sr != VK_SUCCESS) {
    // The fence must not stay unsignalled. A submission without commands
    // takes the acquire semaphore's signal and signals the fence; should that
    // fail too, the queue is drained and both are made anew.
    const bool lost = note_loss(sr);
    restore_layouts();
    si.commandBufferCount = 0;
    si.signalSemaphoreCount = 0;
    if (lost || p_vkQueueSubmit(s_queue, 1, &si, s_fence[slot]) != VK_SUCCESS) {
      p_vkQueueWaitIdle(s_queue);
      const VkFenceCreateInfo fi = fence_info(VK_FENCE_CREATE_SIGNALED_BIT);
      destroy(s_fence[slot], p_vkDestroyFence);
      p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[slot]);
      destroy(s_sem_acquire[slot], p_vkDestroySemaphore);
      const VkSemaphoreCreateInfo ci = semaphore_info();
      p_vkCreateSemaphore(s_dev, &ci, nullptr, &s_sem_acquire[slot]);
    }
    ++s_frame_idx;
    // The acquired image was never presented: the swapchain is made again
    // so that it does not stay held (acquires would run out of images).
    if (!lost) replace_swapchain();
    return 0;
  }
  const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
  const uint64_t t0 = SDL_GetPerformanceCounter();
  psx_video_telemetry_compose(kVideoPresenterVulkan, s_scale, 0, 0, W, H, 0, 0);
  VkPresentInfoKHR pi{};
  pi.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  pi.waitSemaphoreCount = s_sem_image[index] ? 1 : 0;
  pi.pWaitSemaphores = &s_sem_image[index];
  pi.swapchainCount = 1;
  pi.pSwapchains = &s_swapchain;
  pi.pImageIndices = &index;
  const VkResult pr = p_vkQueuePresentKHR(s_queue, &pi);
  note_loss(pr);
  psx_video_telemetry_present(pr == VK_SUCCESS || pr == VK_SUBOPTIMAL_KHR ? 1 : 0);
  s_perf.present_us += us_since(t0);
  ++s_frame_idx;
  return 1;
}

// The present pass's push constants: the source rectangle, the mode (bit 0:
// the shader filters; bit 1: the source is an 8-bit picture shown as it is,
// not a 5-bit surface to widen), then the scanlines (strength 0: none), the
// source lines shown and the window rows per line.
struct PresentPush {
  float rect[4];
  int32_t mode;
  float strength, lines, scale;
};
static_assert(sizeof(PresentPush) == 32, "the present pass's push constants");

// Draws `view`'s rectangle letterboxed into swapchain image `index` with the
// present pass, with scanlines when they are on over the `lines` source
// lines the rectangle holds: 1, or 0 when the caller must blit.
int pp_draw(VkCommandBuffer cb, uint32_t index, int slot, VkImageView view, int filter, const Letterbox& box,
            float left, float top, float right, float bottom, int lines) {
  if (s_pp_failed) return 0;
  auto fail = [] {
    s_pp_failed = 1;
    log("present pass unavailable, using blit");
    return 0;
  };
  if (!s_pp_pl) {
    if (s_test_fail_pp) return fail();
    VkShaderModuleCreateInfo mi = shader_module_info(spv_present_vert, sizeof spv_present_vert);
    if (p_vkCreateShaderModule(s_dev, &mi, nullptr, &s_pp_vs) != VK_SUCCESS) return s_pp_vs = VK_NULL_HANDLE, fail();
    mi = shader_module_info(spv_present_frag, sizeof spv_present_frag);
    if (p_vkCreateShaderModule(s_dev, &mi, nullptr, &s_pp_fs) != VK_SUCCESS) return s_pp_fs = VK_NULL_HANDLE, fail();
    VkSamplerCreateInfo sci = sampler_info(VK_FILTER_NEAREST);
    if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_pp_near) != VK_SUCCESS) return s_pp_near = VK_NULL_HANDLE, fail();
    sci = sampler_info(VK_FILTER_LINEAR);
    if (p_vkCreateSampler(s_dev, &sci, nullptr, &s_pp_lin) != VK_SUCCESS) return s_pp_lin = VK_NULL_HANDLE, fail();
    const VkDescriptorSetLayoutBinding b{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         nullptr};
    const VkDescriptorSetLayoutCreateInfo dci = descriptor_set_layout_info(&b, 1);
    if (p_vkCreateDescriptorSetLayout(s_dev, &dci, nullptr, &s_pp_dsl) != VK_SUCCESS)
      return s_pp_dsl = VK_NULL_HANDLE, fail();
    VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    const VkDescriptorPoolCreateInfo pci = descriptor_pool_info(2, &ps, 1);
    if (p_vkCreateDescriptorPool(s_dev, &pci, nullptr, &s_pp_pool) != VK_SUCCESS)
      return s_pp_pool = VK_NULL_HANDLE, fail();
    const VkDescriptorSetLayout layouts[2] = {s_pp_dsl, s_pp_dsl};
    const VkDescriptorSetAllocateInfo ai = descriptor_set_alloc_info(s_pp_pool, layouts, 2);
    if (p_vkAllocateDescriptorSets(s_dev, &ai, s_pp_ds) != VK_SUCCESS) {
      s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
      return fail();
    }
    VkPushConstantRange pr{VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PresentPush)};
    const VkPipelineLayoutCreateInfo lci = pipeline_layout_info(&s_pp_dsl, &pr);
    if (p_vkCreatePipelineLayout(s_dev, &lci, nullptr, &s_pp_pl) != VK_SUCCESS) return s_pp_pl = VK_NULL_HANDLE, fail();
  }
  if (!s_pp_pipe) {
    const VkAttachmentDescription att = attachment_description(
        s_sc_format, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
        VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkSubpassDescription sub = graphics_subpass(&ref, nullptr);
    VkSubpassDependency deps[2]{};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
    const VkRenderPassCreateInfo rci = render_pass_info(&att, 1, &sub, deps, 2);
    if (p_vkCreateRenderPass(s_dev, &rci, nullptr, &s_pp_rp) != VK_SUCCESS) return s_pp_rp = VK_NULL_HANDLE, fail();
    VkPipelineShaderStageCreateInfo stages[2];
    vertex_fragment_stages(stages, s_pp_vs, s_pp_fs);
    const FixedPipelineState fixed = fixed_pipeline_state();
    VkPipelineColorBlendAttachmentState cba{};
    cba.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    const VkPipelineColorBlendStateCreateInfo cb_state = colour_blend_info(&cba, 0.0f);
    const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    const VkPipelineDynamicStateCreateInfo ds = dynamic_state_info(dyn, 2);
    const VkGraphicsPipelineCreateInfo gci =
        graphics_pipeline_info(stages, &fixed, nullptr, &cb_state, &ds, s_pp_pl, s_pp_rp);
    if (p_vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &gci, nullptr, &s_pp_pipe) != VK_SUCCESS)
      return s_pp_pipe = VK_NULL_HANDLE, fail();
  }
  if (index > 7 || index >= s_sc_count) return 0;
  if (!s_pp_fbs[index]) {
    const VkImageViewCreateInfo vci = image_view_info(s_sc_images[index], s_sc_format, VK_IMAGE_ASPECT_COLOR_BIT);
    if (!s_pp_views[index] && p_vkCreateImageView(s_dev, &vci, nullptr, &s_pp_views[index]) != VK_SUCCESS) {
      s_pp_views[index] = VK_NULL_HANDLE;
      return 0;
    }
    const VkFramebufferCreateInfo fci =
        framebuffer_info(s_pp_rp, &s_pp_views[index], 1, s_sc_extent.width, s_sc_extent.height);
    if (p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s_pp_fbs[index]) != VK_SUCCESS) {
      s_pp_fbs[index] = VK_NULL_HANDLE;
      return 0;
    }
  }
  VkDescriptorImageInfo ii{filter ? s_pp_lin : s_pp_near, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet w{};
  w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w.dstSet = s_pp_ds[slot];
  w.dstBinding = 0;
  w.descriptorCount = 1;
  w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w.pImageInfo = &ii;
  p_vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
  VkClearValue clear{};
  clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
  VkRenderPassBeginInfo rbi{};
  rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rbi.renderPass = s_pp_rp;
  rbi.framebuffer = s_pp_fbs[index];
  rbi.renderArea = {{0, 0}, s_sc_extent};
  rbi.clearValueCount = 1;
  rbi.pClearValues = &clear;
  p_vkCmdBeginRenderPass(cb, &rbi, VK_SUBPASS_CONTENTS_INLINE);
  const VkViewport vp{float(box.x), float(box.y), float(box.w), float(box.h), 0.0f, 1.0f};
  const VkRect2D sc{{box.x, box.y}, {uint32_t(std::max(box.w, 0)), uint32_t(std::max(box.h, 0))}};
  if (box.w > 0 && box.h > 0) {
    p_vkCmdSetViewport(cb, 0, 1, &vp);
    p_vkCmdSetScissor(cb, 0, 1, &sc);
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pipe);
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pp_pl, 0, 1, &s_pp_ds[slot], 0, nullptr);
    // The rectangle, whether the shader filters (it reads texels itself) and
    // the scanlines.
    const int32_t mode = (filter ? 1 : 0) | (view == s_cpres_view ? 2 : 0);
    PresentPush push{{left, top, right, bottom}, mode, 0.0f, 0.0f, 0.0f};
    if (s_scanline_on && lines > 0) {
      push.strength = s_scanline_strength;
      push.lines = float(lines);
      push.scale = float(box.h) / float(lines);
    }
    p_vkCmdPushConstants(cb, s_pp_pl, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, &push);
    p_vkCmdDraw(cb, 3, 1, 0, 0);
  }
  p_vkCmdEndRenderPass(cb);
  return 1;
}

// The letterbox of the display aspect (4:3 when forced) on the swapchain.
Letterbox display_box(int force_4_3) {
  const int W = int(s_sc_extent.width), H = int(s_sc_extent.height);
  return force_4_3 ? letterbox(W, H, 4, 3) : letterbox(W, H, s_aspect_num, s_aspect_den);
}

void sync_drawing(bool uploads) {
  if (uploads) flush_cpu_upload();
  flush_tex_batch();
  flush_geometry();
  vk_gpu_sync_internal();
}

void release_cpu_picture() {
  destroy(s_cpres_view, p_vkDestroyImageView);
  destroy(s_cpres_img, p_vkDestroyImage);
  destroy(s_cpres_imem, p_vkFreeMemory);
  if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
  s_cpres_buf = VK_NULL_HANDLE;
  s_cpres_mem = VK_NULL_HANDLE;
  s_cpres_map = nullptr;
  s_cpres_w = s_cpres_h = 0;
  s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

// One record as JSON at p (at most kMaxRecordText bytes); returns its end.
// The longest: 172 bytes of keys and punctuation, seventeen 32-bit and one
// 64-bit number.
constexpr size_t kMaxRecordText = 400;
char* record_text(char* p, const PerfEntry& e, bool first) {
  auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  auto num = [&p](uint64_t v) { p = std::to_chars(p, p + 20, v).ptr; };
  put(first ? std::string_view("{\"f\":") : std::string_view(",{\"f\":"));
  num(e.f);
  put(",\"qpc\":");
  num(e.qpc);
  put(",\"wait_us\":");
  num(e.wait_us);
  put(",\"acquire_us\":");
  num(e.acquire_us);
  put(",\"present_us\":");
  num(e.present_us);
  put(",\"alloc\":");
  num(e.alloc);
  put(",\"alloc_kb\":");
  num(e.alloc_kb);
  put(",\"oneshot\":");
  num(e.oneshot);
  put(",\"submit\":");
  num(e.submit);
  put(",\"sync\":");
  num(e.sync);
  put(",\"pack\":");
  num(e.pack);
  put(",\"blit\":");
  num(e.blit);
  put(",\"upload\":");
  num(e.upload);
  put(",\"copy\":");
  num(e.copy);
  put(",\"geo\":");
  num(e.geo);
  put(",\"tex\":");
  num(e.tex);
  put(",\"wide\":");
  num(e.wide);
  put(",\"wclr\":");
  num(e.wclr);
  put("}");
  return p;
}

}  // namespace

VkResult query_caps(VkSurfaceCapabilitiesKHR* caps) {
  const VkResult r = p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, caps);
  if (s_test_zero_extent) caps->currentExtent = {0, 0};
  return r;
}

Letterbox letterbox(int W, int H, int num, int den) {
  Letterbox b{};
  if (num <= 0 || den <= 0) num = 4, den = 3;
  int w = W;
  int h = int(int64_t(W) * den / num);
  if (h > H) {
    w = int(int64_t(H) * num / den);
    h = H;
  }
  b.x = (W - w) / 2;
  b.y = (H - h) / 2;
  b.w = w;
  b.h = h;
  return b;
}

CpuBand cpu_band(const Letterbox& box, int lines) {
  if (lines >= 240) return {box.y, box.h};
  int b = int(int64_t(box.h) * lines / 240);
  if (b < 1) b = 1;
  return {box.y + (box.h - b) / 2, b};
}

OverlayPlace overlay_place(OverlayKind kind, int W, int H, int w, int h, float slide) {
  OverlayPlace p{};
  switch (kind) {
    case OverlayKind::kOsd:
      p.x = 8;
      p.y = 8;
      p.w = std::min(w, W - 8);
      p.h = std::min(h, H - 8);
      break;
    case OverlayKind::kVolume:
      p.x = w + 8 < W ? W - w - 8 : 8;
      p.y = h < H ? (H - h) / 2 : 8;
      p.w = std::min(w, W - p.x);
      p.h = std::min(h, H - p.y);
      break;
    case OverlayKind::kRewind: {
      const int n = int(slide * float(h) + 0.5f);
      p.x = w < W ? (W - w) / 2 : 0;
      p.y = H - n;
      p.w = std::min(w, W - p.x);
      p.h = std::min(n, h);
      // A strip taller than the screen shows the rows that reach it.
      if (p.y < 0) {
        p.src_row = -p.y;
        p.h += p.y;
        p.y = 0;
      }
      break;
    }
    case OverlayKind::kMenu:
      p.x = w < W ? (W - w) / 2 : 0;
      p.y = h < H ? (H - h) / 2 : 0;
      p.w = std::min(w, W - p.x);
      p.h = std::min(h, H - p.y);
      break;
    case OverlayKind::kRec:
      p.x = w + 8 < W ? W - w - 8 : 8;
      p.y = 8;
      p.w = std::min(w, W - p.x);
      p.h = std::min(h, H - 8);
      break;
  }
  if (p.w <= 0 || p.h <= 0) p.w = p.h = 0;
  return p;
}

void wide_aspect(int wide_w, int offset, int* num, int* den) {
  int visible = wide_w - 2 * offset;
  if (visible < 1) visible = wide_w;
  *num = 4 * wide_w;
  *den = 3 * (visible > 0 ? visible : 1);
}

void pp_release_swapchain() {
  for (int i = 0; i < 8; ++i) {
    destroy(s_pp_fbs[i], p_vkDestroyFramebuffer);
    destroy(s_pp_views[i], p_vkDestroyImageView);
    destroy(s_sem_image[i], p_vkDestroySemaphore);
  }
  destroy(s_pp_pipe, p_vkDestroyPipeline);
  destroy(s_pp_rp, p_vkDestroyRenderPass);
}

void present_shutdown() {
  if (s_dev) {
    pp_release_swapchain();
    destroy(s_pp_pl, p_vkDestroyPipelineLayout);
    destroy(s_pp_pool, p_vkDestroyDescriptorPool);
    s_pp_ds[0] = s_pp_ds[1] = VK_NULL_HANDLE;
    destroy(s_pp_dsl, p_vkDestroyDescriptorSetLayout);
    destroy(s_pp_lin, p_vkDestroySampler);
    destroy(s_pp_near, p_vkDestroySampler);
    destroy(s_pp_fs, p_vkDestroyShaderModule);
    destroy(s_pp_vs, p_vkDestroyShaderModule);
    release_cpu_picture();
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
  }
  s_osd_buf = VK_NULL_HANDLE;
  s_osd_mem = VK_NULL_HANDLE;
  s_osd_map = nullptr;
  s_osd_cap = 0;
  s_pp_failed = 0;
  s_present_lost = 0;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

int vk_renderer_present_vram(int x, int y, int width, int height, int filter, int force_4_3) {
  if (s_ctx_ok != 1) return 0;
  sync_drawing(true);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return 1;
  const Letterbox box = display_box(force_4_3);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const int drawn = pp_draw(cb, index, slot, s_vram_view, filter, box, float(x) / 1024.0f, float(y) / 512.0f,
                            float(x + width) / 1024.0f, float(y + height) / 512.0f, height);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (!drawn) {
    clear_black(cb, image);
    const int s = s_scale;
    blit_into(cb, s_vram_img, x * s, y * s, (x + width) * s, (y + height) * s, image, box, box.y, box.y + box.h,
              filter);
  }
  if (finish_present(cb, image, index, slot)) write_record();
  return 1;
}

int vk_renderer_present_wide(int x, int y, int height, int filter) {
  if (s_ctx_ok != 1 || s_ready != 1 || s_wide_w < 1) return 0;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide[i].img && s_wide[i].base == x) slot = i;
  if (slot < 0) return 0;
  sync_drawing(true);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int sl;
  if (!acquire_present(&image, &cb, &index, &sl)) return 1;
  int num = 4, den = 3;
  wide_aspect(s_wide_w, s_wide_offset, &num, &den);
  const Letterbox box = letterbox(int(s_sc_extent.width), int(s_sc_extent.height), num, den);
  WideSlot& w = s_wide[slot];
  img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const int drawn =
      pp_draw(cb, index, sl, w.view, filter, box, 0.0f, float(y) / 512.0f, 1.0f, float(y + height) / 512.0f, height);
  if (!drawn) {
    img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_black(cb, image);
    const int s = s_scale;
    blit_into(cb, w.img, 0, std::max(y * s, 0), s * s_wide_w, std::min((y + height) * s, 512 * s), image, box, box.y,
              box.y + box.h, filter);
  }
  img_to(cb, w.img, &w.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (finish_present(cb, image, index, sl)) write_record();
  return 1;
}

void vk_renderer_present_blank(const void* unused_pixels, int unused_w, int unused_h) {
  (void)unused_pixels, (void)unused_w, (void)unused_h;
  if (s_ctx_ok != 1) return;
  sync_drawing(false);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return;
  clear_black(cb, image);
  if (finish_present(cb, image, index, slot)) write_record();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int width, int height, int filter, int force_4_3) {
  if (height <= 0 || width <= 0 || !pixels || s_ctx_ok != 1) {
    vk_renderer_present_blank(nullptr, 0, 0);
    return;
  }
  sync_drawing(false);
  if (width != s_cpres_w || height != s_cpres_h || !s_cpres_img) {
    p_vkQueueWaitIdle(s_queue);
    release_cpu_picture();
    void* map = nullptr;
    if (!make_staging(uint64_t(width) * uint64_t(height) * 4, &s_cpres_buf, &s_cpres_mem, &map)) {
      s_cpres_buf = VK_NULL_HANDLE;
      s_cpres_mem = VK_NULL_HANDLE;
      vk_renderer_present_blank(nullptr, 0, 0);
      return;
    }
    s_cpres_map = map;
    // Sampled by the present pass; blitted when the pass is unavailable.
    if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, uint32_t(width), uint32_t(height),
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_cpres_img, &s_cpres_imem, &s_cpres_view)) {
      release_cpu_picture();
      vk_renderer_present_blank(nullptr, 0, 0);
      return;
    }
    s_cpres_w = width;
    s_cpres_h = height;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  }
  std::memcpy(s_cpres_map, pixels, size_t(width) * size_t(height) * 4);
  VkImage image;
  VkCommandBuffer cb;
  uint32_t index;
  int slot;
  if (!acquire_present(&image, &cb, &index, &slot)) return;
  img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageExtent = {uint32_t(width), uint32_t(height), 1};
  p_vkCmdCopyBufferToImage(cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
  const Letterbox box = display_box(force_4_3);
  const CpuBand band = cpu_band(box, height);
  img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const int drawn = pp_draw(cb, index, slot, s_cpres_view, filter, Letterbox{box.x, band.y, box.w, band.h}, 0.0f,
                            0.0f, 1.0f, 1.0f, height);
  img_to(cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (!drawn) {
    clear_black(cb, image);
    blit_into(cb, s_cpres_img, 0, 0, width, height, image, box, band.y, band.y + band.h, filter);
  }
  const int presented = finish_present(cb, image, index, slot);
  p_vkQueueWaitIdle(s_queue);
  if (presented) write_record();
}

int vk_renderer_set_scanlines(int on, float strength) {
  s_scanline_on = on ? 1 : 0;
  s_scanline_strength = strength > 1.0f ? 1.0f : strength >= 0.0f ? strength : 0.0f;
  return s_scanline_on;
}

void vk_renderer_set_display_aspect(int num, int den) {
  if (num > 0 && den > 0) {
    s_aspect_num = num;
    s_aspect_den = den;
  } else {
    s_aspect_num = 4;
    s_aspect_den = 3;
  }
}

int vk_perf_json(char* buffer, size_t size, int count) {
  if (!buffer || size < 3) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  size_t len = 0;
  buffer[len++] = '[';
  uint64_t n = std::min<uint64_t>(s_perf_head, 256);
  n = std::min<uint64_t>(n, count > 0 ? uint64_t(count) : 0);
  char rec[kMaxRecordText];
  for (uint64_t k = s_perf_head - n; k < s_perf_head; ++k) {
    if (size < 256 || len >= size - 256) break;
    const PerfEntry& e = s_perf_ring[k % 256];
    const bool first = k == s_perf_head - n;
    // Room for the longest record, the closing bracket and the terminator:
    // written in place; otherwise aside, and kept only when it fits.
    if (size - len >= kMaxRecordText + 2) {
      len = size_t(record_text(buffer + len, e, first) - buffer);
      continue;
    }
    const size_t l = size_t(record_text(rec, e, first) - rec);
    if (len + l + 2 > size) break;
    std::memcpy(buffer + len, rec, l);
    len += l;
  }
  buffer[len++] = ']';
  buffer[len] = 0;
  return int(len);
}

void vk_renderer_test_zero_extent(int on) { s_test_zero_extent = on; }
void vk_renderer_test_overlays(const VkOverlaySources* sources) { s_test_overlays = sources; }
uint64_t vk_renderer_test_frame_index(void) { return s_frame_idx; }
int vk_renderer_test_swapchain_extent(int* w, int* h) {
  if (w) *w = int(s_sc_extent.width);
  if (h) *h = int(s_sc_extent.height);
  return s_swapchain != VK_NULL_HANDLE;
}
int vk_renderer_test_present_pass_failed(void) { return s_pp_failed; }
void vk_renderer_test_fail_present_pass(int on) { s_test_fail_pp = on; }

}  // extern "C"
