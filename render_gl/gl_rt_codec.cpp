// The render-thread command set: the byte layout of every fixed command,
// recording a command of 32-bit words into the render ring, and decoding a
// record back into the call of a backend table's operation.
#include <cstring>

#include "render_gl/gl_rt_internal.h"

namespace glr {
namespace {

// Indexed by opcode; see the command catalogue in gl_rt_internal.h.
const char* const kKinds[kRtGlMaxOp + 1] = {
    nullptr,                // 0
    "ii",                   // 1 set_semi_transparency
    "ii",                   // 2 set_mask_bits
    "i",                    // 3 set_texture_window
    "iiii",                 // 4 set_color_modulation
    "iiiiiii",              // 5 set_precise_triangle
    "ifff",                 // 6 set_perspective_triangle
    "iiiiu",                // 7 fill_rect
    "iiiiii",               // 8 copy_rect
    "iiiiiiu",              // 9 draw_flat_triangle
    "iiuiiuiiu",            // 10 draw_gouraud_triangle
    "iiiiiiiiiiiiuuu",      // 11 draw_textured_triangle
    "iiiiiiiiiiiiiiiuuui",  // 12 draw_shaded_textured_triangle
    "iiiiu",                // 13 draw_flat_rect
    "iiiiiiuuu",            // 14 draw_textured_rect
    "iiiiiiiiuuu",          // 15 draw_textured_rect_scaled
    "iiiiu",                // 16 draw_line
    "iiuiiu",               // 17 draw_shaded_line
    "iiu",                  // 18 vram_write
    nullptr,                // 19 vram_transfer_in (header words + pixels)
    "iiii",                 // 20 set_draw_area
    "ii",                   // 21 set_draw_offset
    "ii",                   // 22 wide_configure
    "iiii",                 // 23 wide_set_view
    "i",                    // 24 wide_set_target
    "i",                    // 25 wide_disable_target
    "iiiu",                 // 26 wide_clear
    "iiiui",                // 27 wide_clear_margins
    nullptr,                // 28 draw_projected_triangle (vertex block + words)
    "i",                    // 29 note_wide_triangle_recovery
    "i",                    // 30 set_interpolation_suspended
    nullptr,                // 31 present_vram
    nullptr,                // 32 present_wide_fbo
    "iii",                  // 33 widescreen_env
    "iiiiii",               // 34 fbo_peek
    nullptr,                // 35
    "iiiiii",               // 36 dyn_step
    "i",                    // 37 frame_mark
    "iiiiiiiiiiiiiiiiiiiii",  // 38 fg_source (21 words)
    "ifff",                 // 39 set_depth_triangle
    "iiiiiii",              // 40 hd_texture_note
    "i",                    // 41 set_dither
    "iiiiiiiiiiii",         // 42 wide_feedback_rect
    "i",                    // 43 set_skip_field
};

float bitsf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// ---- decoding -------------------------------------------------------------

struct Words {
  const uint8_t* p;
  int32_t i(int k) const {
    int32_t v;
    std::memcpy(&v, p + 4 * k, 4);
    return v;
  }
  uint32_t w(int k) const { return uint32_t(i(k)); }
  uint16_t u(int k) const { return uint16_t(w(k)); }
  float f(int k) const { return bitsf(w(k)); }
};

}  // namespace

const char* rt_gl_word_kinds(int opcode) {
  return (opcode >= 1 && opcode <= kRtGlMaxOp) ? kKinds[opcode] : nullptr;
}

uint32_t rt_gl_fixed_payload(int opcode) {
  const char* k = rt_gl_word_kinds(opcode);
  return k ? uint32_t(4 * std::strlen(k)) : 0;
}

int rth_rec_ints(uint32_t opcode, uint32_t argument, int count, const uint32_t* words) {
  if (count < 0 || (count > 0 && !words)) return 0;
  void* at = rt_cmd_begin(opcode, argument, uint32_t(count) * 4);
  if (!at) return 0;
  if (count) std::memcpy(at, words, size_t(count) * 4);
  rt_cmd_commit();
  return 1;
}

void rth_dispatch(const GrBackend* t, const RtCmdHeader* hdr, const uint8_t* payload) {
  const Words a{payload};
  const uint32_t have = hdr->payload_size;
  const uint32_t fixed = rt_gl_fixed_payload(hdr->opcode);
  // A record shorter than its layout is not read.
  if (fixed && have < fixed) return;
  switch (hdr->opcode) {
    case kOpSetSemiTransparency:
      if (t->set_semi_transparency) t->set_semi_transparency(a.i(0), a.i(1) & 3);
      break;
    case kOpSetMaskBits:
      if (t->set_mask_bits) t->set_mask_bits(a.i(0), a.i(1));
      break;
    case kOpSetTextureWindow:
      if (t->set_texture_window) t->set_texture_window(a.w(0));
      break;
    case kOpSetColorModulation:
      if (t->set_color_modulation) t->set_color_modulation(a.i(0), a.i(1), a.i(2), a.i(3));
      break;
    case kOpSetPreciseTriangle:
      if (t->set_precise_triangle) t->set_precise_triangle(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6));
      break;
    case kOpSetPerspectiveTriangle:
      if (t->set_perspective_triangle) t->set_perspective_triangle(a.i(0), a.f(1), a.f(2), a.f(3));
      break;
    case kOpFillRect:
      if (t->fill_rect) t->fill_rect(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4));
      break;
    case kOpCopyRect:
      if (t->copy_rect) t->copy_rect(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5));
      break;
    case kOpDrawFlatTriangle:
      if (t->draw_flat_triangle) t->draw_flat_triangle(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.u(6));
      break;
    case kOpDrawGouraudTriangle:
      if (t->draw_gouraud_triangle)
        t->draw_gouraud_triangle(a.i(0), a.i(1), a.u(2), a.i(3), a.i(4), a.u(5), a.i(6), a.i(7), a.u(8));
      break;
    case kOpDrawTexturedTriangle:
      if (t->draw_textured_triangle)
        t->draw_textured_triangle(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9),
                                  a.i(10), a.i(11), a.u(12), a.u(13), a.u(14));
      break;
    case kOpDrawShadedTexturedTriangle:
      if (t->draw_shaded_textured_triangle)
        t->draw_shaded_textured_triangle(a.i(0), a.i(1), a.i(2), a.i(3), a.w(4), a.i(5), a.i(6), a.i(7), a.i(8),
                                         a.w(9), a.i(10), a.i(11), a.i(12), a.i(13), a.w(14), a.u(15), a.u(16),
                                         a.u(17), a.i(18));
      break;
    case kOpDrawFlatRect:
      if (t->draw_flat_rect) t->draw_flat_rect(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4));
      break;
    case kOpDrawTexturedRect:
      if (t->draw_textured_rect)
        t->draw_textured_rect(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.u(6), a.u(7), a.u(8));
      break;
    case kOpDrawTexturedRectScaled:
      if (t->draw_textured_rect_scaled)
        t->draw_textured_rect_scaled(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.u(8), a.u(9),
                                     a.u(10));
      break;
    case kOpDrawLine:
      if (t->draw_line) t->draw_line(a.i(0), a.i(1), a.i(2), a.i(3), a.u(4));
      break;
    case kOpDrawShadedLine:
      if (t->draw_shaded_line) t->draw_shaded_line(a.i(0), a.i(1), a.u(2), a.i(3), a.i(4), a.u(5));
      break;
    case kOpVramWrite:
      if (t->vram_write) t->vram_write(a.i(0), a.i(1), a.u(2));
      break;
    case kOpVramTransferIn: {
      if (have < 16 || !t->vram_transfer_in) break;
      const int w = a.i(2), h = a.i(3);
      const uint64_t n = (w >= 1 && h >= 1) ? uint64_t(w) * uint64_t(h) : 0;
      // The pixel count must fit the record; the pixels are 2-byte aligned
      // inside the 16-byte aligned record.
      if (16 + 2 * n > have) break;
      t->vram_transfer_in(a.i(0), a.i(1), w, h, n ? reinterpret_cast<const uint16_t*>(payload + 16) : nullptr);
      break;
    }
    case kOpSetDrawArea:
      if (t->set_draw_area) t->set_draw_area(a.i(0), a.i(1), a.i(2), a.i(3));
      break;
    case kOpSetDrawOffset:
      if (t->set_draw_offset) t->set_draw_offset(a.i(0), a.i(1));
      break;
    case kOpWideConfigure:
      if (t->wide_configure) t->wide_configure(a.i(0), a.i(1));
      break;
    case kOpWideSetView:
      if (t->wide_set_view) t->wide_set_view(a.i(0), a.i(1), a.i(2), a.i(3));
      break;
    case kOpWideSetTarget:
      if (t->wide_set_target) (void)t->wide_set_target(a.i(0));
      break;
    case kOpWideDisableTarget:
      if (t->wide_disable_target) t->wide_disable_target();
      break;
    case kOpWideClear:
      if (t->wide_clear) (void)t->wide_clear(a.i(0), a.i(1), a.i(2), a.u(3));
      break;
    case kOpWideClearMargins:
      if (t->wide_clear_margins) t->wide_clear_margins(a.i(0), a.i(1), a.i(2), a.u(3), a.i(4));
      break;
    case kOpSetDepthTriangle:
      if (t->set_depth_triangle) t->set_depth_triangle(a.i(0), a.f(1), a.f(2), a.f(3));
      break;
    case kOpSetDither:
      if (t->set_dither) t->set_dither(a.i(0));
      break;
    case kOpWideFeedbackRect:
      if (t->wide_feedback_rect)
        t->wide_feedback_rect(a.i(0), a.i(1), a.i(2), a.i(3), a.i(4), a.i(5), a.i(6), a.i(7), a.i(8), a.i(9), a.i(10),
                              a.i(11));
      break;
    case kOpSetSkipField:
      if (t->set_skip_field) t->set_skip_field(a.i(0));
      break;
    default:
      // Renderer state (29, 33, 40), presents (31, 32), projected
      // triangles (28), live scale steps (36) and frame marks (37) are the
      // executor's own; 38 (vertex sources) only feeds frame generation's
      // recorder; 30 (temporal blending) and 34 (never recorded: no
      // caller's pointer crosses the ring) have no consumer in this build.
      break;
  }
}

}  // namespace glr
