// Vulkan renderer: native-wide surfaces. For each displayed frame buffer a
// colour and depth-stencil pair wider than the frame buffer, at internal
// resolution, into which every batch flush draws a second time while the
// buffer is the target, so geometry beyond the 4:3 frame survives in the
// margins. Up to four surfaces, never evicted; the GPU core's widescreen
// module decides width, margins, view and target.
#include <algorithm>
#include <vector>

#include "render_vk/vk_create_info.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"

namespace vkr {

int s_wide_w = 0, s_wide_offset = 0;
WideSlot s_wide[4];
int s_wide_cur = -1, s_wide_cur_base = 0;
int s_view_enabled = 0, s_view_shift = 0, s_view_pad_left = 0, s_view_pad_right = 0;
int s_geo_mirror_suppress = 0;

namespace {

void flush_batches() {
  flush_tex_batch();
  flush_geometry();
}

void free_slot(WideSlot& s) {
  destroy(s.fb, p_vkDestroyFramebuffer);
  destroy(s.view, p_vkDestroyImageView);
  destroy(s.img, p_vkDestroyImage);
  destroy(s.mem, p_vkFreeMemory);
  destroy(s.ds_view, p_vkDestroyImageView);
  destroy(s.ds_img, p_vkDestroyImage);
  destroy(s.ds_mem, p_vkFreeMemory);
  s.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  s.base = -1;
}

// Begins the VRAM render pass on slot `s`'s framebuffer, whole area.
void slot_pass_begin(VkCommandBuffer cb, WideSlot& s) {
  img_to(cb, s.img, &s.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  attachment_barriers(cb, s.img, s.ds_img);
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_rpass;
  rb.framebuffer = s.fb;
  rb.renderArea.extent = {uint32_t(s_wide_w * s_scale), 512u * uint32_t(s_scale)};
  p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

// Rows y .. y + h at internal resolution, clamped: false when none remain.
bool wide_rows(int y, int h, int* y0, int* y1) {
  *y0 = std::max(y * s_scale, 0);
  *y1 = std::min((y + h) * s_scale, 512 * s_scale);
  return *y1 > *y0;
}

VkClearAttachment colour_clear(uint16_t colour) {
  VkClearAttachment a{};
  a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  a.colorAttachment = 0;
  a.clearValue.color = {{float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f,
                         float((colour >> 10) & 31) / 31.0f, (colour & 0x8000) ? 1.0f : 0.0f}};
  return a;
}

VkClearAttachment stencil_clear(uint16_t colour) {
  VkClearAttachment a{};
  a.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  a.clearValue.depthStencil = {0.0f, (colour & 0x8000) ? 1u : 0u};
  return a;
}

// Clears the given column ranges of rows y0..y1 of slot `slot`.
void clear_columns(int slot, uint16_t colour, int y0, int y1, const int (*cols)[2], int ncols) {
  VkCommandBuffer cb = begin_oneshot();
  if (!cb) return;
  WideSlot& s = s_wide[slot];
  slot_pass_begin(cb, s);
  const VkClearAttachment atts[2] = {colour_clear(colour), stencil_clear(colour)};
  VkClearRect rects[2]{};
  for (int i = 0; i < ncols; ++i) {
    rects[i].rect = {{cols[i][0], y0}, {uint32_t(cols[i][1]), uint32_t(y1 - y0)}};
    rects[i].baseArrayLayer = 0;
    rects[i].layerCount = 1;
  }
  if (ncols > 0) p_vkCmdClearAttachments(cb, 2, atts, uint32_t(ncols), rects);
  p_vkCmdEndRenderPass(cb);
  s_work_pending = 1;
}

}  // namespace

int wide_surf_for(int base) {
  if (s_wide_w <= 0 || !s_ready) return -1;
  for (int i = 0; i < 4; ++i)
    if (s_wide[i].img && s_wide[i].base == base) return i;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (!s_wide[i].img) slot = i;
  if (slot < 0) return -1;
  WideSlot& s = s_wide[slot];
  const uint32_t w = uint32_t(s_wide_w * s_scale), h = 512u * uint32_t(s_scale);
  bool ok = make_image(VK_FORMAT_R8G8B8A8_UNORM, w, h,
                       VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                           VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, &s.img, &s.mem, &s.view) &&
            make_image(s_ds_format, w, h, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s.ds_img, &s.ds_mem, &s.ds_view);
  if (ok) {
    const VkImageView views[2] = {s.view, s.ds_view};
    const VkFramebufferCreateInfo fci = framebuffer_info(s_rpass, views, 2, w, h);
    ok = p_vkCreateFramebuffer(s_dev, &fci, nullptr, &s.fb) == VK_SUCCESS;
    if (!ok) s.fb = VK_NULL_HANDLE;
  }
  VkCommandBuffer cb = ok ? begin_oneshot() : VK_NULL_HANDLE;
  if (!cb) {
    // Freed on the spot: a half-made slot would stay occupied for nothing.
    free_slot(s);
    return -1;
  }
  s.layout = VK_IMAGE_LAYOUT_UNDEFINED;
  img_to(cb, s.img, &s.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  const VkClearColorValue zero = {{0.0f, 0.0f, 0.0f, 0.0f}};
  const VkImageSubresourceRange cr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  p_vkCmdClearColorImage(cb, s.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &cr);
  img_to(cb, s.img, &s.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkImageMemoryBarrier b{};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = s.ds_img;
  b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &b);
  const VkClearDepthStencilValue ds{0.0f, 0};
  const VkImageSubresourceRange dr{VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  p_vkCmdClearDepthStencilImage(cb, s.ds_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &ds, 1, &dr);
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &b);
  s_work_pending = 1;
  s.base = base;
  return slot;
}

void wide_pass_begin(VkCommandBuffer cb) {
  ++s_perf.wide;
  WideSlot& s = s_wide[s_wide_cur];
  slot_pass_begin(cb, s);
  const VkViewport vp{0.0f, 0.0f, float(s_wide_w * s_scale), float(512 * s_scale), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  const int x = s_view_pad_left * s_scale;
  const int w = std::max((s_wide_w - s_view_pad_left - s_view_pad_right) * s_scale, 0);
  const int y1 = std::max(s_da_y1, 0), y2 = std::min(s_da_y2, 511);
  const int h = std::max((y2 - y1 + 1) * s_scale, 0);
  const VkRect2D sc{{std::max(x, 0), y1 * s_scale}, {uint32_t(w), uint32_t(h)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

float wide_x_offset() { return float(s_view_shift + s_wide_offset - s_wide_cur_base); }

void wide_free_all() {
  bool any = false;
  for (const WideSlot& s : s_wide) any = any || s.img;
  // Recorded work that still names the images is submitted and waited for.
  if (any && s_queue && p_vkQueueWaitIdle) vk_gpu_sync_internal();
  for (WideSlot& s : s_wide) free_slot(s);
  s_wide_cur = -1;
}

void wide_reset_state() {
  s_wide_w = s_wide_offset = 0;
  s_wide_cur = -1;
  s_wide_cur_base = 0;
  s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
  s_geo_mirror_suppress = 0;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

void vkb_wide_configure(int width, int offset) {
  if (!s_ready) return;
  if (width == s_wide_w && offset == s_wide_offset) return;
  flush_batches();
  if (width <= 0) {
    width = 0;
    offset = 0;
    wide_free_all();
  } else if (width != s_wide_w) {
    wide_free_all();
  }
  s_wide_w = width;
  s_wide_offset = offset;
}

void vkb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (!enabled) shift = pad_left = pad_right = 0;
  if (enabled == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
      pad_right == s_view_pad_right)
    return;
  flush_batches();
  s_view_enabled = enabled;
  s_view_shift = shift;
  s_view_pad_left = pad_left;
  s_view_pad_right = pad_right;
}

void* vkb_wide_set_target(int base) {
  if (!s_ready) {
    s_wide_cur = -1;
    return nullptr;
  }
  if (s_wide_cur >= 0 && s_wide[s_wide_cur].base == base) return nullptr;
  flush_batches();
  s_wide_cur = wide_surf_for(base);
  s_wide_cur_base = base;
  return nullptr;
}

void vkb_wide_disable_target(void) {
  if (s_wide_cur < 0) return;
  flush_batches();
  s_wide_cur = -1;
}

void* vkb_wide_clear(int base, int y, int h, uint16_t colour) {
  if (!s_ready || s_wide_w < 1) return nullptr;
  flush_batches();
  const int slot = wide_surf_for(base);
  if (slot < 0) return nullptr;
  ++s_perf.wclr;
  int y0 = 0, y1 = 0;
  if (!wide_rows(y, h, &y0, &y1)) return nullptr;
  const int cols[1][2] = {{0, s_wide_w * s_scale}};
  clear_columns(slot, colour, y0, y1, cols, 1);
  return nullptr;
}

void vkb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (!s_ready || s_wide_w < 1 || s_wide_offset < 1) return;
  flush_batches();
  const int slot = wide_surf_for(base);
  if (slot < 0) return;
  ++s_perf.wclr;
  const int W = s_wide_w * s_scale, M = s_wide_offset * s_scale;
  int y0 = 0, y1 = 0;
  if (W <= 2 * M || !wide_rows(y, h, &y0, &y1)) return;
  int cols[2][2];
  int n = 0;
  if (sides & 1) cols[n][0] = 0, cols[n][1] = M, ++n;
  if (sides & 2) cols[n][0] = W - M, cols[n][1] = M, ++n;
  clear_columns(slot, colour, y0, y1, cols, n);
}

int vkb_render_wide_display(uint32_t* out, int stride, int base, int y, int h) {
  if (!s_ready || s_wide_w < 1 || !out) return 0;
  int slot = -1;
  for (int i = 0; i < 4 && slot < 0; ++i)
    if (s_wide[i].img && s_wide[i].base == base) slot = i;
  if (slot < 0) return 0;
  flush_cpu_upload();
  flush_batches();
  const int y0 = std::max(y * s_scale, 0);
  int height = h * s_scale;
  if (y0 + height > 512 * s_scale) height = 512 * s_scale - y0;
  if (height < 1) return 0;
  const int W = s_wide_w * s_scale;
  VkBuffer buf = VK_NULL_HANDLE;
  VkDeviceMemory mem = VK_NULL_HANDLE;
  void* map = nullptr;
  if (!make_staging(uint64_t(W) * 4 * uint64_t(height), &buf, &mem, &map)) return 0;
  VkCommandBuffer cb = begin_oneshot();
  if (!cb) {
    staging_release(buf, mem);
    return 0;
  }
  WideSlot& s = s_wide[slot];
  img_to(cb, s.img, &s.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy r{};
  r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  r.imageOffset = {0, y0, 0};
  r.imageExtent = {uint32_t(W), uint32_t(height), 1};
  p_vkCmdCopyImageToBuffer(cb, s.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &r);
  img_to(cb, s.img, &s.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  s_work_pending = 1;
  vk_gpu_sync_internal();
  const uint8_t* src = static_cast<const uint8_t*>(map);
  for (int row = 0; row < height; ++row) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(row) * size_t(stride));
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = src + (size_t(row) * size_t(W) + size_t(x)) * 4;
      dst[x] = 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
  }
  staging_release(buf, mem);
  return W * height;
}

}  // extern "C"
