// Vulkan renderer: the VK_BACKEND operation table. CPU-side writes (fills,
// pixel writes, transfers) go to the CPU copy through the software functions
// and are queued for upload; everything drawn goes to the GPU images; reads
// first bring the CPU copy up to date.
#include <algorithm>
#include <vector>

#include "gpu/sw_renderer.h"
#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"

using namespace vkr;

namespace {

// A 15-bit colour's channel as written into the VRAM image: the 5-bit value
// times 8 over 255, the encoding uploads use, so blending in 8 bits gives
// the console's integer results and the pack gives the value back.
void colour15(uint16_t c, float* out) {
  out[0] = float((c & 31) << 3) / 255.0f;
  out[1] = float(((c >> 5) & 31) << 3) / 255.0f;
  out[2] = float(((c >> 10) & 31) << 3) / 255.0f;
}

void colour24(uint32_t c, float* out) {
  out[0] = float(c & 255) / 255.0f;
  out[1] = float((c >> 8) & 255) / 255.0f;
  out[2] = float((c >> 16) & 255) / 255.0f;
}

void clear_hints() {
  s_pc_valid = 0;
  s_pq_valid = 0;
}

void vkb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
}

void vkb_set_scale(int scale) {
  if (scale >= 1 && scale <= 4) s_scale = scale;
}

int vkb_scale(void) { return s_scale; }

int vkb_set_texture_filter(int filter) {
  s_texfilter = filter != 0;
  return s_texfilter;
}

int vkb_texture_filter(void) { return s_texfilter; }

void vkb_set_semi_transparency(int enable, int mode) {
  s_semi_en = enable != 0;
  s_semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set_bit, int check_bit) {
  s_mask_set = set_bit != 0;
  s_mask_check = check_bit != 0;
}

void vkb_set_texture_window(uint32_t word) {
  s_tw_mask_x = int(word & 31);
  s_tw_mask_y = int((word >> 5) & 31);
  s_tw_off_x = int((word >> 10) & 31);
  s_tw_off_y = int((word >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw != 0;
}

void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_pc_valid = valid != 0;
  if (!s_pc_valid) return;
  const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
  for (int i = 0; i < 3; ++i) {
    s_pc_x[i] = float(xs[i]) / 65536.0f;
    s_pc_y[i] = float(ys[i]) / 65536.0f;
  }
}

void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_pq[0] = q0;
  s_pq[1] = q1;
  s_pq[2] = q2;
  s_pq_valid = valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

void vkb_fill_rect(int x, int y, int w, int h, uint16_t color) {
  sw_fill_rect(x, y, w, h, color);
  // Every part the fill wraps to is queued, not only the clipped area: a
  // read-back would otherwise copy stale GPU words over the CPU's fill.
  if (s_ctx_ok) up_add_transfer(x, y, w, h);
}

// Splits [0, n) where either the source or the destination crosses `limit`.
int split_points(int s, int d, int n, int limit, int* out) {
  int k = 0;
  out[k++] = 0;
  const int a = limit - s, b = limit - d;
  if (a > 0 && a < n) out[k++] = a;
  if (b > 0 && b < n && b != a) out[k++] = b;
  out[k++] = n;
  std::sort(out, out + k);
  return k;
}

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
  if (w < 1 || h < 1 || !s_ctx_ok) return;
  w = std::min(w, 1024);
  h = std::min(h, 512);
  sx &= 1023;
  sy &= 511;
  dx &= 1023;
  dy &= 511;
  flush_cpu_upload();
  flush_tex_batch();
  flush_geometry();
  ++s_perf.copy;
  // Pieces contiguous in both source and destination (a copy wraps at 1024
  // and 512 like the console's).
  int cx[4], cy[4];
  const int ncx = split_points(sx, dx, w, 1024, cx), ncy = split_points(sy, dy, h, 512, cy);
  if (s_ready) {
    VkCommandBuffer cb = begin_oneshot();
    if (cb) {
      // The whole source is staged before anything is drawn, so overlapping
      // copies read the old contents.
      img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
      img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
      VkImageCopy regions[9];
      int nr = 0;
      for (int j = 0; j + 1 < ncy; ++j)
        for (int i = 0; i + 1 < ncx; ++i) {
          VkImageCopy& r = regions[nr++];
          r = VkImageCopy{};
          r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
          const int px = (sx + cx[i]) & 1023, py = (sy + cy[j]) & 511;
          r.srcOffset = r.dstOffset = {px * s_scale, py * s_scale, 0};
          r.extent = {uint32_t((cx[i + 1] - cx[i]) * s_scale), uint32_t((cy[j + 1] - cy[j]) * s_scale), 1};
        }
      p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(nr), regions);
      s_work_pending = 1;
      ++s_perf.blit;
      VkDescriptorSet set = next_blit_set(s_scratch_view);
      cb = begin_oneshot();
      const int st1 = s_mask_check ? (s_mask_set ? 2 : 1) : 0;
      const int st2 = s_mask_check ? 2 : 0;
      VkPipeline p1 = get_pipeline(2, 0, st1, 0), p2 = get_pipeline(2, 0, st2, 0);
      if (cb && p1 && p2) {
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        vram_pass_begin(cb);
        p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
        for (int j = 0; j + 1 < ncy; ++j)
          for (int i = 0; i + 1 < ncx; ++i) {
            const int psx = (sx + cx[i]) & 1023, psy = (sy + cy[j]) & 511;
            const int pdx = (dx + cx[i]) & 1023, pdy = (dy + cy[j]) & 511;
            const int pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            set_scissor_native(cb, pdx, pdy, pdx + pw - 1, pdy + ph - 1);
            struct {
              float shift;
              int32_t stp_pass, mask_set, src_div, off_x, off_y, pad0, pad1;
              int32_t rect[4];
            } push{pixel_shift(),
                   1,
                   s_mask_set,
                   1,
                   (psx - pdx) * s_scale,
                   (psy - pdy) * s_scale,
                   0,
                   0,
                   {pdx, pdy, pdx + pw, pdy + ph}};
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p1);
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_mask_check ? 0u : uint32_t(s_mask_set));
            p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof push, &push);
            p_vkCmdDraw(cb, 6, 1, 0, 0);
            push.stp_pass = 2;
            p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p2);
            p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, s_mask_check ? 0u : 1u);
            p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                 sizeof push, &push);
            p_vkCmdDraw(cb, 6, 1, 0, 0);
            pack_dirty_add(pdx, pdy, pdx + pw - 1, pdy + ph - 1);
          }
        vram_pass_end(cb);
      }
    }
    s_gpu_dirty = 1;
  }
  if (!s_vram) return;
  // The CPU copy alike: the whole source first, then the destination with
  // the mask rules the GPU applied.
  std::vector<uint16_t> src(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      src[size_t(y) * size_t(w) + size_t(x)] = s_vram[size_t((sy + y) & 511) * 1024 + size_t((sx + x) & 1023)];
  const uint16_t force = s_mask_set ? 0x8000 : 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint16_t& d = s_vram[size_t((dy + y) & 511) * 1024 + size_t((dx + x) & 1023)];
      if (s_mask_check && (d & 0x8000)) continue;
      d = uint16_t(src[size_t(y) * size_t(w) + size_t(x)] | force);
    }
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
  geo_prepare();
  float c[3];
  colour15(color, c);
  if (s_pc_valid) tri3(s_pc_x[0], s_pc_y[0], s_pc_x[1], s_pc_y[1], s_pc_x[2], s_pc_y[2], c, c, c);
  else tri3(float(x0), float(y0), float(x1), float(y1), float(x2), float(y2), c, c, c);
  clear_hints();
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  geo_prepare();
  float a[3], b[3], c[3];
  colour15(c0, a);
  colour15(c1, b);
  colour15(c2, c);
  if (s_pc_valid) tri3(s_pc_x[0], s_pc_y[0], s_pc_x[1], s_pc_y[1], s_pc_x[2], s_pc_y[2], a, b, c);
  else tri3(float(x0), float(y0), float(x1), float(y1), float(x2), float(y2), a, b, c);
  clear_hints();
}

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
  const float m[3] = {float(s_mod_r) / 255.0f, float(s_mod_g) / 255.0f, float(s_mod_b) / 255.0f};
  const float cols[3][3] = {{m[0], m[1], m[2]}, {m[0], m[1], m[2]}, {m[0], m[1], m[2]}};
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  gpu_textured_triangle(xs, ys, us, vs, cols, tpage, clut_x, clut_y, s_mod_raw, current_semi(), nullptr);
  clear_hints();
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t tpage, int raw) {
  float cols[3][3];
  colour24(c0, cols[0]);
  colour24(c1, cols[1]);
  colour24(c2, cols[2]);
  const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
  gpu_textured_triangle(xs, ys, us, vs, cols, tpage, clut_x, clut_y, raw, current_semi(), nullptr);
  clear_hints();
}

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
  float c[3];
  colour15(color, c);
  const float x0 = float(x), y0 = float(y), x1 = float(x + w), y1 = float(y + h);
  const int frame = s_wide_w - 2 * s_wide_offset;
  if (s_wide_cur >= 0 && frame > 0 && x <= s_wide_cur_base && x + w - s_wide_cur_base >= frame) {
    // A backdrop covering the whole 4:3 frame: VRAM gets the rectangle, the
    // surface a band across its full width, margins included.
    flush_tex_batch();
    flush_geometry();
    flush_cpu_upload();
    flush_tex_batch();
    geo_prepare();
    s_geo_mirror_suppress = 1;
    tri3(x0, y0, x1, y0, x1, y1, c, c, c);
    tri3(x0, y0, x1, y1, x0, y1, c, c, c);
    flush_geometry();
    s_geo_mirror_suppress = 0;
    if (s_wide_cur >= 0 && s_ready) {
      const float W = float(s_wide_w);
      tri3(0.0f, y0, W, y0, W, y1, c, c, c);
      tri3(0.0f, y0, W, y1, 0.0f, y1, c, c, c);
      flush_geometry_wide_band();
    }
    return;
  }
  geo_prepare();
  tri3(x0, y0, x1, y0, x1, y1, c, c, c);
  tri3(x0, y0, x1, y1, x0, y1, c, c, c);
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t tpage) {
  gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage, current_semi());
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage) {
  gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage, current_semi());
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
  geo_prepare();
  float c[3];
  colour15(color, c);
  line_quad(x0, y0, x1, y1, c, c);
}

void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  geo_prepare();
  float a[3], b[3];
  colour15(c0, a);
  colour15(c1, b);
  line_quad(x0, y0, x1, y1, a, b);
}

int vkb_render_display(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  ensure_cpu();
  return sw_render_display(dest, pitch_bytes, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* dest, int pitch_bytes, int x, int y, int w, int h) {
  ensure_cpu();
  return sw_render_display_hires(dest, pitch_bytes, x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t pixel) {
  sw_vram_write(x, y, pixel);
  if (!s_ctx_ok) return;
  depth24_mode_step();
  up_add(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t vkb_vram_read(int x, int y) {
  ensure_cpu();
  if (!s_vram || x < 0 || x >= 1024 || y < 0 || y >= 512) return 0;
  return s_vram[size_t(y) * 1024 + size_t(x)];
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* pixels) {
  sw_vram_transfer_in(x, y, w, h, pixels);
  if (!s_ctx_ok || !pixels) return;
  depth24_mode_step();
  if (!depth24_skips_transfer(x, y, w, h)) up_add_transfer(x, y, w, h);
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
  ensure_cpu();
  if (w <= 0 || h <= 0 || !out) return;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      out[size_t(r) * size_t(w) + size_t(c)] =
          s_vram ? s_vram[size_t((y + r) & 511) * 1024 + size_t((x + c) & 1023)] : uint16_t(0);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (x1 == s_da_x1 && y1 == s_da_y1 && x2 == s_da_x2 && y2 == s_da_y2) return;
  flush_tex_batch();
  flush_geometry();
  s_da_x1 = x1;
  s_da_y1 = y1;
  s_da_x2 = x2;
  s_da_y2 = y2;
}

void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = s_da_x1;
  if (y1) *y1 = s_da_y1;
  if (x2) *x2 = s_da_x2;
  if (y2) *y2 = s_da_y2;
}

void vkb_set_draw_offset(int, int) {}

}  // namespace

extern "C" {

const GrBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // set_dither: this renderer has no dithering
    nullptr,  // set_skip_field
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // wide_dump_full
    nullptr,  // set_depth_triangle
    nullptr,  // hd_texture_note
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
    nullptr,  // display_mode_changed
    nullptr,  // texture_banks_supported
    nullptr,  // select_texture_bank
    nullptr,  // select_texture_bank_live_clut
    nullptr,  // projective_supported
    nullptr,  // draw_projected_triangle
};

const GrBackend* vk_backend_get(void) { return &VK_BACKEND; }

}  // extern "C"

void vk_fill_gpu_hooks() { gr_register_backend(2, vk_backend_get); }
