// Sub-pixel vertices, depths and perspective weights for the triangles the
// GP0 decoder draws, looked up in the precision tracking by the guest
// address each vertex word came from; and the projective drawing of
// textured polygons from their tracked homogeneous projections.
#include "gpu/gp0_precise.h"

#include <cstdlib>

#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "core/mod_arena.h"
#include "core/pgxp.h"
#include "core/services.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_host_hooks.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_config.h"

using namespace gpu_core;

namespace {

constexpr uint32_t kNoSource = 0xFFFFFFFFu;

uint32_t vertex_address(int index) {
  return gp0_cmd_source_addr == kNoSource ? kNoSource : gp0_cmd_source_addr + 4u * uint32_t(index);
}

bool native_wide_recovery() {
  return gpu_ws_native_wide_projection_correction(nullptr) && ws_mode == 2 && !gpu_ws_present_native_43() &&
         ws_nw_configured_offset() > 0;
}

// Picks each vertex's source among its candidates: one is taken; of two,
// the one whose source address a single-candidate vertex shares, else the
// one nearer in view depth to the first single-candidate vertex; none
// without such a vertex. Sends the chosen sources (zero where none).
void report_fg_sources(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys) {
  const int index[3] = {i0, i1, i2};
  GteFgSourceRecord cand[3][2]{};
  int count[3];
  for (int k = 0; k < 3; ++k) count[k] = gte_fg_source_lookup(gp0_cmd_buf[index[k]], cand[k]);
  int32_t keys[3] = {}, view[9] = {}, h[3] = {};
  for (int k = 0; k < 3; ++k) {
    const GteFgSourceRecord* pick = nullptr;
    if (count[k] == 1) {
      pick = &cand[k][0];
    } else if (count[k] == 2) {
      for (int c = 0; c < 2 && !pick; ++c)
        for (int o = 0; o < 3 && !pick; ++o)
          if (o != k && count[o] == 1 && cand[o][0].call_site == cand[k][c].call_site) pick = &cand[k][c];
      for (int o = 0; o < 3 && !pick; ++o) {
        if (o == k || count[o] != 1) continue;
        const int64_t z = cand[o][0].cam_z;
        const int64_t d0 = std::llabs(int64_t(cand[k][0].cam_z) - z), d1 = std::llabs(int64_t(cand[k][1].cam_z) - z);
        pick = d1 < d0 ? &cand[k][1] : &cand[k][0];
      }
    }
    if (!pick) continue;
    keys[k] = int32_t(pick->source_hash);
    view[3 * k] = pick->cam_x;
    view[3 * k + 1] = pick->cam_y;
    view[3 * k + 2] = pick->cam_z;
    h[k] = int32_t(pick->h_scaled);
  }
  gpu_host_gl_fg_source(keys, view, h, xs, ys);
}

}  // namespace

extern "C" {

void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* xs, const int32_t* ys) {
  // The OpenGL renderer's wide-recovery note has no receiving operation
  // yet. With OpenGL, the GTE's source map follows frame generation and
  // the triangle's vertex sources go to the frame lists.
  if (gr_backend() == 1) {
    const int fg = gpu_host_gl_frame_generation() != 0 ? 1 : 0;
    if (fg != gte_fg_source_enabled()) gte_fg_source_set(fg);
    if (gte_fg_source_enabled()) report_fg_sources(i0, i1, i2, xs, ys);
  }
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  const bool depth_wanted = gpu_host_gl_pgxp_render_wanted() != 0;
  if (depth_wanted) gr_set_depth_triangle(0, 0.0f, 0.0f, 0.0f);
  const bool geom = gte_geometry_correction_enabled() != 0;
  const bool recovery_switch = gpu_ws_native_wide_projection_correction(nullptr) != 0;
  if (!geom && !recovery_switch) {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    return;
  }
  const bool recovery = native_wide_recovery();
  const int index[3] = {i0, i1, i2};
  int32_t x16[3], y16[3];
  float depth_f[3];
  bool any_found = false;
  int found_count = 0;
  PgxpTriangleRecord rec{};
  rec.frame = static_cast<uint32_t>(s_frame_count);
  rec.packet = gp0_cmd_source_addr;
  rec.command = static_cast<uint8_t>(gp0_cmd_buf[0] >> 24);
  for (int k = 0; k < 3; ++k) {
    const uint32_t w = gp0_cmd_buf[index[k]];
    const uint32_t a = vertex_address(index[k]);
    int32_t X = 0, Y = 0;
    parse_vertex(w, &X, &Y);
    int32_t px = X * 65536, py = Y * 65536;
    uint16_t depth = 0;
    bool found = false;
    if (geom) {
      found = pgxp_get_precise_vertex(a, w, X, Y, &px, &py, &depth) != 0;
      if (found) {
        any_found = true;
        ++found_count;
      }
    }
    depth_f[k] = static_cast<float>(depth);
    if (depth == 0xFFFF) {
      const int32_t unclamped = pgxp_get_unclamped_depth(a, w);
      if (unclamped > 0) depth_f[k] = static_cast<float>(unclamped);
    }
    if (recovery && a != kNoSource && (X == -1024 || X == 1023)) {
      int32_t p = 0, ry = 0;
      uint16_t rz = 0;
      if (gte_precision_load_word(a, w, &p, &ry, &rz) == 1 && (ry >> 16) == Y && p >= -0x0FFFFFFF && p <= 0x0FFFFFFE &&
          (X == -1024 ? p < -0x4000000 : p >= 0x4000000)) {
        px = p;
        any_found = true;
        ++s_native_wide_projection_vertices;
      }
    }
    x16[k] = static_cast<int32_t>((int64_t(xs[k]) - X) * 65536 + px);
    y16[k] = static_cast<int32_t>((int64_t(ys[k]) - Y) * 65536 + py);
    PgxpTriangleVertex& v = rec.v[k];
    v.word = w;
    v.x16 = x16[k];
    v.y16 = y16[k];
    v.x = static_cast<int16_t>(X);
    v.y = static_cast<int16_t>(Y);
    v.depth = depth;
    v.word_index = static_cast<uint8_t>(index[k]);
    v.found = found ? 1 : 0;
  }
  if (geom) {
    rec.found_count = static_cast<uint8_t>(found_count);
    pgxp_note_triangle(found_count);
    pgxp_note_triangle_detail(&rec);
  }
  const bool depth_ok = depth_wanted && depth_f[0] != 0.0f && depth_f[1] != 0.0f && depth_f[2] != 0.0f;
  if (any_found || depth_ok) {
    gr_set_precise_triangle(1, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
    if (depth_ok) gr_set_depth_triangle(1, depth_f[0], depth_f[1], depth_f[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

void prepare_texture_triangle(int i0, int i1, int i2) {
  gr_set_perspective_triangle(0, 0.0f, 0.0f, 0.0f);
  ++s_texcorr[0];
  if (!gpu_texture_correction_enabled()) {
    ++s_texcorr[2];
    return;
  }
  if (gp0_cmd_source_addr == kNoSource) {
    ++s_texcorr[3];
    return;
  }
  const int index[3] = {i0, i1, i2};
  float q[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t key = psx_gpu_packet_key(gp0_cmd_source_addr + 4u * uint32_t(index[k]));
    const uint32_t w = gp0_cmd_buf[index[k]];
    uint16_t depth = 0;
    if (!gte_precision_load_word(key, w, nullptr, nullptr, &depth) || depth == 0) {
      ++s_texcorr[4];
      return;
    }
    float z = static_cast<float>(depth);
    if (depth == 0xFFFF) {
      const int32_t unclamped = pgxp_get_unclamped_depth(key, w);
      if (unclamped > 0) z = static_cast<float>(unclamped);
    }
    q[k] = 1.0f / z;
  }
  float m = q[0];
  if (q[1] > m) m = q[1];
  if (q[2] > m) m = q[2];
  if (m > 0.0f) {
    ++s_texcorr[1];
    gr_set_perspective_triangle(1, q[0] / m, q[1] / m, q[2] / m);
  } else {
    ++s_texcorr[4];
  }
}

int native_wide_projective_draw(void) {
  const uint32_t w0 = gp0_cmd_buf[0];
  const bool backend_ok = gr_backend() == 1 && gr_projective_supported();
  bool forced = false;
  if (gpu_render_projective_enabled() && backend_ok) {
    if (gp0_cmd_source_addr == kNoSource) return 0;
    psx_svc_mod_counter_add("vr.projective.packet", 1);
    forced = true;
  } else if (!(pgxp_projection_tracking() && native_wide_recovery() && backend_ok &&
               gp0_cmd_source_addr != kNoSource)) {
    return 0;
  }
  const int vertices = (w0 & (1u << 27)) ? 4 : 3;
  const int t = (w0 & (1u << 28)) ? 3 : 2;
  const bool gouraud = (w0 & (1u << 28)) != 0;
  GlProjectedVertex pv[4];
  bool clamped = false;
  for (int k = 0; k < vertices; ++k) {
    const int xy = 1 + k * t;
    const uint32_t word = gp0_cmd_buf[xy];
    GteProjectionRecord p{};
    if (!pgxp_load_projection(gp0_cmd_source_addr + 4u * uint32_t(xy), word, &p)) {
      if (forced) {
        static const char* const kMiss[3] = {"vr.projective.miss0", "vr.projective.miss1", "vr.projective.miss2"};
        psx_svc_mod_counter_add(kMiss[k < 2 ? k : 2], 1);
      }
      return 0;
    }
    int32_t X = 0, Y = 0;
    parse_vertex(word, &X, &Y);
    if (X == 1023 || X == -1024 || Y == 1023 || Y == -1024 || p.z < p.w) clamped = true;
    const uint32_t uv = gp0_cmd_buf[xy + 1];
    const uint32_t colour = gouraud ? gp0_cmd_buf[k * t] : w0;
    const double wv = p.z;
    pv[k] = GlProjectedVertex{{p.x + wv * draw_offset_x, p.y + wv * draw_offset_y, wv, double(uv & 0xFF),
                               double((uv >> 8) & 0xFF), double(colour & 0xFF) / 255.0,
                               double((colour >> 8) & 0xFF) / 255.0, double((colour >> 16) & 0xFF) / 255.0}};
  }
  if (!clamped && !forced) return 0;
  if (forced) psx_svc_mod_counter_add("vr.projective.draw", 1);
  const uint32_t tpage_word = gp0_cmd_buf[1 + t + 1];
  texpage_x = int32_t((tpage_word >> 16) & 15);
  texpage_y = int32_t((tpage_word >> 20) & 1);
  semi_transparency = int32_t((tpage_word >> 21) & 3);
  texpage_colors = int32_t((tpage_word >> 23) & 3);
  const int mode = (w0 & (1u << 25)) ? semi_transparency : -1;
  const int raw = int((w0 >> 24) & 1);
  const int perspective = (gpu_texture_correction_enabled() || forced) ? 1 : 0;
  const uint32_t clut_word = gp0_cmd_buf[2];
  const int clut_x = int(((clut_word >> 16) & 0x3F) * 16), clut_y = int((clut_word >> 22) & 0x1FF);
  const int tpage = int((tpage_word >> 16) & 0x1FF);
  const GlProjectedVertex first[3] = {pv[0], pv[1], pv[2]};
  gr_draw_projected_triangle(first, tpage, clut_x, clut_y, raw, mode, perspective);
  if (vertices == 4) {
    const GlProjectedVertex second[3] = {pv[2], pv[1], pv[3]};
    gr_draw_projected_triangle(second, tpage, clut_x, clut_y, raw, mode, perspective);
  }
  return 1;
}

}  // extern "C"
