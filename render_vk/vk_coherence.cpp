// Vulkan renderer: keeping VRAM coherent between the CPU copy, the colour
// image at internal resolution, the mask stencil and the raw 16-bit mirror.
// CPU writes queue upload rectangles pushed before any GPU work can see them;
// drawing marks what the raw mirror must re-pack; CPU reads pack and read the
// whole image back when GPU work happened since the last read-back.
#include <algorithm>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "netplay/netplay.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"

namespace vkr {

uint16_t* s_vram = nullptr;
namespace {
bool upload_ready() { return s_ready != 0; }
}  // namespace
constinit UploadRects s_up_queue{64, false, {flush_cpu_upload, upload_ready}};
constinit int& s_up_nrects = s_up_queue.count_slot();
DirtyBox s_pack_dirty;
int s_gpu_dirty = 0;
int s_depth24_skip_up = 0;

// The CPU words of transfers the 24-bit policy kept off the GPU: a read-back
// must not replace them with the GPU's stale words, and they are queued when
// the display leaves 24-bit mode.
DirtyBox s_depth24_held;

namespace {

struct BlitPush {
  float shift;
  int32_t stp_pass, mask_set, src_div, src_off_x, src_off_y, pad0, pad1;
  int32_t rect[4];
};
static_assert(sizeof(BlitPush) == 48, "blit push block");

void box_add(DirtyBox& d, int x1, int y1, int x2, int y2) {
  if (!d.valid) {
    d = DirtyBox{1, x1, y1, x2, y2};
    return;
  }
  d.x1 = std::min(d.x1, x1);
  d.y1 = std::min(d.y1, y1);
  d.x2 = std::max(d.x2, x2);
  d.y2 = std::max(d.y2, y2);
}

}  // namespace

// Vertices land on internal pixel centres, so the rasterizer's top-left
// rule decides edge pixels the way the console does (left and top edges
// drawn, right and bottom edges not).
float pixel_shift() { return 0.5f / float(s_scale); }

void pack_dirty_add(int x1, int y1, int x2, int y2) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, 1023);
  y2 = std::min(y2, 511);
  if (x1 > x2 || y1 > y2) return;
  box_add(s_pack_dirty, x1, y1, x2, y2);
}

void up_add(int x1, int y1, int x2, int y2) { s_up_queue.add(x1, y1, x2, y2); }

void up_add_transfer(int x, int y, int w, int h) { s_up_queue.add_transfer(x, y, w, h); }

void set_scissor_native(VkCommandBuffer cb, int x1, int y1, int x2, int y2) {
  const int ax = std::max(x1, 0), bx = std::min(x2 + 1, 1024);
  const int ay = std::max(y1, 0), by = std::min(y2 + 1, 512);
  VkRect2D sc{};
  sc.offset = {ax * s_scale, ay * s_scale};
  sc.extent = {uint32_t(std::max(bx - ax, 0) * s_scale), uint32_t(std::max(by - ay, 0) * s_scale)};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

void attachment_barriers(VkCommandBuffer cb, VkImage colour, VkImage depth_stencil) {
  VkImageMemoryBarrier b[2]{};
  b[0].sType = b[1].sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b[0].srcQueueFamilyIndex = b[0].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b[1].srcQueueFamilyIndex = b[1].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b[0].image = depth_stencil;
  b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
  b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b[0]);
  b[1].image = colour;
  b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  p_vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
}

void vram_pass_begin(VkCommandBuffer cb) {
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  attachment_barriers(cb, s_vram_img, s_ds_img);
  VkRenderPassBeginInfo rb{};
  rb.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rb.renderPass = s_rpass;
  rb.framebuffer = s_fbo;
  rb.renderArea.extent = {1024u * uint32_t(s_scale), 512u * uint32_t(s_scale)};
  p_vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport vp{0.0f, 0.0f, float(1024 * s_scale), float(512 * s_scale), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
}

void vram_pass_end(VkCommandBuffer cb) {
  p_vkCmdEndRenderPass(cb);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
  s_gpu_dirty = 1;
}

void flush_cpu_upload() {
  if (s_up_queue.count() == 0 || !s_ready || !s_vram) return;
  UploadRect rects[64];
  const int n = s_up_queue.take(rects);
  flush_tex_batch();
  flush_geometry();
  ++s_perf.upload;
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) {
    uint64_t px = uint64_t(rects[i].x1 - rects[i].x0 + 1) * uint64_t(rects[i].y1 - rects[i].y0 + 1);
    total += (px + 1) & ~uint64_t(1);
  }
  VkBuffer ba, bb;
  VkDeviceMemory ma, mb;
  void* pa;
  void* pb;
  // Without staging the rectangles go back on the queue: a later flush
  // pushes them, so no CPU write is lost to the GPU.
  auto requeue = [&] {
    for (int i = 0; i < n; ++i) up_add(rects[i].x0, rects[i].y0, rects[i].x1, rects[i].y1);
  };
  if (!make_staging(total * 2, &ba, &ma, &pa)) return requeue();
  if (!make_staging(total * 4, &bb, &mb, &pb)) {
    pending_release(ba, ma);
    return requeue();
  }
  VkBufferImageCopy regions_a[64], regions_b[64];
  uint64_t o = 0;
  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    uint16_t* da = static_cast<uint16_t*>(pa) + o;
    uint32_t* db = static_cast<uint32_t*>(pb) + o;
    for (int y = 0; y < h; ++y) {
      const uint16_t* src = s_vram + size_t(r.y0 + y) * 1024 + size_t(r.x0);
      std::memcpy(da + size_t(y) * size_t(w), src, size_t(w) * 2);
      for (int x = 0; x < w; ++x) {
        const uint32_t v = src[x];
        db[size_t(y) * size_t(w) + size_t(x)] =
            ((v & 31) << 3) | (((v >> 5) & 31) << 11) | (((v >> 10) & 31) << 19) | ((v & 0x8000) ? 0xFF000000u : 0u);
      }
    }
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {r.x0, r.y0, 0};
    c.imageExtent = {uint32_t(w), uint32_t(h), 1};
    regions_a[i] = regions_b[i] = c;
    regions_a[i].bufferOffset = o * 2;
    regions_b[i].bufferOffset = o * 4;
    o += (uint64_t(w) * uint64_t(h) + 1) & ~uint64_t(1);
  }
  VkCommandBuffer cb = begin_oneshot();
  if (cb) {
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, ba, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), regions_a);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    p_vkCmdCopyBufferToImage(cb, bb, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), regions_b);
    s_work_pending = 1;
  }
  pending_release(ba, ma);
  pending_release(bb, mb);
  VkDescriptorSet set = next_blit_set(s_up_view);
  // The ring may have waited for the queue: fetch the work buffer again.
  cb = begin_oneshot();
  VkPipeline pipe = get_pipeline(2, 0, 0, 0);
  if (!cb || !pipe) return;
  img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  vram_pass_begin(cb);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
  for (int i = 0; i < n; ++i) {
    const UploadRect& r = rects[i];
    set_scissor_native(cb, r.x0, r.y0, r.x1, r.y1);
    ++s_perf.blit;
    BlitPush push{pixel_shift(), 1, 0, s_scale, 0, 0, 0, 0, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
    for (int pass = 1; pass <= 2; ++pass) {
      push.stp_pass = pass;
      p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(pass - 1));
      p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                           &push);
      p_vkCmdDraw(cb, 6, 1, 0, 0);
    }
  }
  // An upload alone leaves the CPU copy current where it wrote.
  const int dirty = s_gpu_dirty;
  vram_pass_end(cb);
  s_gpu_dirty = dirty;
}

void pack_flush() {
  if (!s_ready || !s_pack_dirty.valid) return;
  ++s_perf.pack;
  const DirtyBox d = s_pack_dirty;
  s_pack_dirty.valid = 0;
  VkCommandBuffer cb = begin_oneshot();
  if (!cb) return;
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
  p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
  p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
  const int32_t push[3] = {s_scale, d.x1, d.y1};
  p_vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
  p_vkCmdDispatch(cb, uint32_t((d.x2 - d.x1 + 1 + 7) / 8), uint32_t((d.y2 - d.y1 + 1 + 7) / 8), 1);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  s_work_pending = 1;
}

void ensure_cpu() {
  if (!s_ready || !s_gpu_dirty || !s_vram) return;
  if (psx_netplay_active()) {
    s_gpu_dirty = 0;
    return;
  }
  flush_cpu_upload();
  flush_tex_batch();
  flush_geometry();
  s_pack_dirty = DirtyBox{1, 0, 0, 1023, 511};
  pack_flush();
  VkBuffer buf;
  VkDeviceMemory mem;
  void* mapped;
  if (!make_staging(1048576, &buf, &mem, &mapped)) return;
  VkCommandBuffer cb = begin_oneshot();
  if (!cb) {
    staging_release(buf, mem);
    return;
  }
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {1024, 512, 1};
  p_vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &c);
  img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s_work_pending = 1;
  vk_gpu_sync_internal();
  ++s_perf.readback;
  const uint16_t* src = static_cast<const uint16_t*>(mapped);
  if (!s_depth24_held.valid) {
    std::memcpy(s_vram, src, 1048576);
  } else {
    // Keep the CPU words of the transfers held back while the display is in
    // 24-bit mode: the GPU never saw them.
    const DirtyBox& h = s_depth24_held;
    for (int y = 0; y < 512; ++y) {
      uint16_t* dst = s_vram + size_t(y) * 1024;
      const uint16_t* row = src + size_t(y) * 1024;
      if (y < h.y1 || y > h.y2) {
        std::memcpy(dst, row, 2048);
        continue;
      }
      if (h.x1 > 0) std::memcpy(dst, row, size_t(h.x1) * 2);
      if (h.x2 < 1023) std::memcpy(dst + h.x2 + 1, row + h.x2 + 1, size_t(1023 - h.x2) * 2);
    }
  }
  staging_release(buf, mem);
  s_gpu_dirty = 0;
}

void depth24_mode_step() {
  const int d = gpu_display_is_depth24() ? 1 : 0;
  if (d && !s_depth24_skip_up) {
    // Entering 24-bit mode: what is queued is pushed now, not dropped.
    flush_cpu_upload();
    s_depth24_skip_up = 1;
  } else if (!d && s_depth24_skip_up) {
    flush_cpu_upload();
    gpu_depth24_upload_span_reset();
    s_depth24_skip_up = 0;
    if (s_depth24_held.valid) {
      // The held-back area reaches the GPU now that the picture is gone.
      up_add(s_depth24_held.x1, s_depth24_held.y1, s_depth24_held.x2, s_depth24_held.y2);
      s_depth24_held.valid = 0;
    }
  } else {
    s_depth24_skip_up = d;
  }
}

bool depth24_skips_transfer(int x, int y, int w, int h) {
  if (!gpu_display_is_depth24() || w < 1 || h < 1) return false;
  if (w < 257 && h < 257) return false;
  if (w >= 1024 && h >= 512) return false;
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int bw = std::max((info.width * 3 + 1) / 2, 8), bh = std::max(info.height, 1);
  const int bx = info.display_x & 1023, by = info.display_y & 511;
  const int xx = x & 1023, yy = y & 511;
  if (!(xx + w > bx && xx < bx + bw && yy + h > by && yy < by + bh)) return false;
  const bool frame_like =
      (h >= bh - 8 && h <= bh + 16 && w >= (bw * 3) / 4) || int64_t(w) * int64_t(h) >= (int64_t(bw) * int64_t(bh)) / 2;
  if (!frame_like) return false;
  // Held back: remember the area (wrapped parts by their bounding box).
  const int x2 = std::min(xx + w - 1, 1023), y2 = std::min(yy + h - 1, 511);
  box_add(s_depth24_held, (xx + w > 1024) ? 0 : xx, (yy + h > 512) ? 0 : yy, (xx + w > 1024) ? 1023 : x2,
          (yy + h > 512) ? 511 : y2);
  return true;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

void vk_renderer_sync_cpu(void) {
  if (!s_ctx_ok) return;
  ensure_cpu();
}

void vk_renderer_restage_vram_after_savestate(void) {
  if (!s_ctx_ok || !s_vram) return;
  s_up_queue.clear();
  s_depth24_skip_up = 0;
  s_depth24_held.valid = 0;
  up_add(0, 0, 1023, 511);
  flush_cpu_upload();
  // The whole CPU copy is now on the GPU: nothing newer is held there.
  s_gpu_dirty = 0;
  if (gpu_display_is_depth24()) s_depth24_skip_up = 1;
}

int vk_renderer_test_upload_rects(int* out, int max_rects) {
  const int n = std::min(s_up_queue.count(), max_rects);
  for (int i = 0; i < n && out; ++i) {
    const UploadRect& r = s_up_queue.at(i);
    out[i * 4 + 0] = r.x0;
    out[i * 4 + 1] = r.y0;
    out[i * 4 + 2] = r.x1;
    out[i * 4 + 3] = r.y1;
  }
  return s_up_queue.count();
}

}  // extern "C"
