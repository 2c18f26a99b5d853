// The GPU core's side of the cycle-faithful GPU service model: every command
// the model hands back at its reference time is drawn here by the faithful
// path, and environment commands and transfers go through the collector so
// that the register file and the transfer cursors stay current.
#include <cstring>

#include "devices/source_gpu_runtime.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_util.h"
#include "gpu/gr_source.h"
#include "gpu/sw_raster.h"

using namespace gpu_core;

namespace {

void feed_collector(const SourceGpuPacket* p) {
  for (uint32_t i = 0; i < p->word_count && i < 12; ++i) gpu_write_gp0_body(p->words[i]);
}

bool skip_rows(const SourceGpuCommandState& c) {
  return (c.display_mode & 0x24) == 0x24 && !(c.draw_mode & 0x400);
}

// The rasterizer state every faithful pixel reads: drawing area, blending of
// the command and the mask settings.
void load_pixel_state(const SourceGpuCommandState& c, uint32_t command_word) {
  sw::g_clip_x1 = c.clip_left;
  sw::g_clip_y1 = c.clip_top;
  sw::g_clip_x2 = c.clip_right;
  sw::g_clip_y2 = c.clip_bottom;
  sw::g_semi_trans_enabled = int((command_word >> 25) & 1);
  sw::g_semi_trans_mode = int((c.draw_mode >> 5) & 3);
  sw::g_mask_set_bit = int(c.mask_settings & 1);
  sw::g_mask_check_bit = int((c.mask_settings >> 1) & 1);
}

uint32_t draw_source_polygon(const SourceGpuPacket* p, const SourceGpuCommandState& c, bool* drawn) {
  const uint32_t* w = p->words;
  const uint32_t w0 = w[0];
  const bool gouraud = (w0 >> 28) & 1, textured = (w0 >> 26) & 1;
  const uint32_t stride = 1 + (gouraud ? 1 : 0) + (textured ? 1 : 0);
  const uint32_t first = p->kind == 3 ? 1 : 0;
  int32_t xs[3], ys[3];
  uint32_t colours[3];
  SourceTriangleTexture tex{};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t k = first + i, at = 1 + k * stride;
    const uint32_t v = at < 12 ? w[at] : 0;
    xs[i] = sign11(v) + c.offset_x;
    ys[i] = sign11(v >> 16) + c.offset_y;
    colours[i] = (k == 0 || !gouraud ? w0 : w[at - 1]) & 0xFFFFFF;
    if (textured) tex.coords[i] = at + 1 < 12 ? w[at + 1] & 0xFFFF : 0;
  }
  load_pixel_state(c, w0);
  const bool first_triangle = p->kind != 3;
  if (textured) {
    tex.texture_window = c.texture_window;
    tex.page = uint16_t(c.draw_mode & 0x1FF);
    tex.clut = uint16_t(w[2] >> 16);
    tex.raw = (w0 >> 24) & 1;
    tex.first_triangle = first_triangle ? 1 : 0;
    if (first_triangle) gr_source_texture_control(5, tex.page);
  }
  uint32_t cost = 0;
  *drawn = gr_draw_source_triangle(xs, ys, colours, gouraud ? 1 : 0, int((c.draw_mode >> 9) & 1),
                                   skip_rows(c) ? 1 : 0, c.field_parity, textured ? &tex : nullptr, &cost) != 0;
  return cost;
}

uint32_t draw_block(const SourceGpuPacket* p, const SourceGpuCommandState& c, bool* drawn) {
  load_pixel_state(c, p->words[0]);
  SourceBlockDraw q{};
  q.words = p->words;
  q.draw_mode = c.draw_mode;
  q.texture_window = c.texture_window;
  q.x = sign11(p->words[1]) + c.offset_x;
  q.y = sign11(p->words[1] >> 16) + c.offset_y;
  q.skip = skip_rows(c) ? 1 : 0;
  q.clip_left = c.clip_left;
  q.clip_top = c.clip_top;
  q.clip_right = c.clip_right;
  q.clip_bottom = c.clip_bottom;
  q.field_parity = c.field_parity;
  uint32_t cost = 0;
  *drawn = gr_draw_source_block(&q, &cost) != 0;
  return cost;
}

}  // namespace

extern "C" {

int32_t gpu_source_dispatch(const SourceGpuPacket* packet) {
  if (!packet || packet->kind == 0 || packet->word_count == 0) return 0;
  if (packet->kind == 4) {
    gpu_write_gp0_body(packet->words[0]);
    return 0;
  }
  const uint32_t cmd = packet->words[0] >> 24;
  const bool polygon = cmd >= 0x20 && cmd <= 0x3F;
  const bool block = cmd == 0x02 || (cmd >= 0x40 && cmd <= 0x9F);
  if (!polygon && !block) {
    if (cmd == 0x01) gr_source_texture_control(1, 0);
    if (cmd == 0xA0) gr_source_texture_control(2, 0);
    if (cmd == 0xE1) gr_source_texture_control(3, packet->words[0]);
    feed_collector(packet);
    return 0;
  }
  SourceGpuCommandState c{};
  source_gpu_runtime_copy(nullptr, &c);
  bool drawn = false;
  const uint32_t cost = polygon ? draw_source_polygon(packet, c, &drawn) : draw_block(packet, c, &drawn);
  if (cmd >= 0x80 && cmd <= 0x9F) gr_source_texture_control(2, 0);
  // Another renderer (or a refused faithful draw) gets the command the
  // standard way; the cost is counted the same either way.
  // A quad's first triangle waits for its second, which carries every word.
  if (!drawn && packet->kind != 2) feed_collector(packet);
  return int32_t(cost);
}

void gpu_source_init(void) {
  source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
  gr_source_texture_control(0, 0);
}

}  // extern "C"
