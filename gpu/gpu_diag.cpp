// GPU diagnostics and precision switches. Main thread only.
#include "gpu/gpu_diag.h"
#include "gpu/ws_config.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/gte_projection.h"
#include "core/pgxp.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"

namespace gpu_core {
uint64_t s_native_wide_projection_vertices = 0;
uint64_t s_texcorr[5] = {};
}  // namespace gpu_core

using namespace gpu_core;

namespace {

int32_t ws_census_on = 0;
std::unique_ptr<WsCensusRecord[]> ws_census;
uint64_t ws_census_seq = 0;

int32_t sq_cap_armed = 0;
int32_t sq_cap_count = 0;
ShadedQuadCapture sq_cap_buf[kShadedQuadCaptures];

int32_t s_render_projective = 0;
uint8_t s_render_scope = 0;
PgxpProjectiveScope s_render_pgxp_scope = {};
int32_t s_native_wide_projection_correction = 0;
int32_t s_texture_correction_enabled = 0;

}  // namespace

extern "C" {

uint64_t gpu_get_gp0_count(void) { return gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
  if (!nop || !fill || !draw || !env || !copy) return;
  *nop = gp0_nop_count;
  *fill = gp0_fill_count;
  *draw = gp0_draw_count;
  *env = gp0_env_count;
  *copy = gp0_copy_count;
}

uint32_t gpu_get_opcode_count(uint32_t op) { return gp0_opcode_count[op & 0xFF]; }

void gpu_gp0_ring_set_frozen(int) {}
uint32_t gpu_gp0_ring_total(void) { return 0; }
uint32_t gpu_gp0_ring_capacity(void) { return 0; }
uint32_t gpu_gp0_ring_max_words(void) { return 12; }
uint32_t gpu_gp0_ring_dump_frame(uint32_t, uint32_t*, uint32_t) { return 0; }
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last) {
  if (first) *first = 0;
  if (last) *last = 0;
}

void gpu_ws_census_set(int on) { ws_census_on = on != 0 ? 1 : 0; }
int gpu_ws_census_enabled(void) { return ws_census_on; }
uint64_t gpu_ws_census_seq(void) { return ws_census_seq; }

void gpu_ws_census_append(const WsCensusRecord* record) {
  if (!ws_census_on || !record) return;
  if (!ws_census) {
    ws_census.reset(new (std::nothrow) WsCensusRecord[kWsCensusRecords]);
    if (!ws_census) {
      ws_census_on = 0;
      return;
    }
  }
  ws_census[ws_census_seq & (kWsCensusRecords - 1)] = *record;
  ++ws_census_seq;
}

int32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
  if (!ws_census) return 0;
  if (!path || !*path) return -1;
  // Written beside the target and renamed once complete, so a reader never
  // sees half a file and a failed dump leaves an older one in place.
  const std::string temp = std::string(path) + ".part";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return -1;
  std::vector<char> buffer(1u << 16);
  std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
  bool ok = std::fputs("frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n", f) >= 0;
  const uint64_t kept = ws_census_seq < kWsCensusRecords ? ws_census_seq : kWsCensusRecords;
  int32_t written = 0;
  for (uint64_t n = ws_census_seq - kept; ok && n < ws_census_seq; ++n) {
    const WsCensusRecord& r = ws_census[n % kWsCensusRecords];
    if (r.frame < first_frame || r.frame > last_frame) continue;
    ok = std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src_addr, r.cam_x, r.cam_y, r.x, r.y,
                      r.xmin, r.xmax, r.base_x, unsigned(r.opcode), unsigned(r.tagged)) > 0;
    ++written;
  }
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return -1;
  }
  return written;
}

void gpu_arm_shaded_quad_capture(void) {
  sq_cap_armed = 1;
  sq_cap_count = 0;
}

int gpu_get_shaded_quad_capture(const ShadedQuadCapture** out) {
  sq_cap_armed = 0;
  if (out) *out = sq_cap_buf;
  return sq_cap_count;
}

void gpu_shaded_quad_capture_note(const int32_t xs[4], const int32_t ys[4], const uint32_t colors[4]) {
  if (!sq_cap_armed || sq_cap_count >= kShadedQuadCaptures) return;
  ShadedQuadCapture& r = sq_cap_buf[sq_cap_count++];
  for (int i = 0; i < 4; ++i) {
    r.x[i] = xs[i];
    r.y[i] = ys[i];
    r.color[i] = colors[i] & 0xFFFFFFu;
  }
}

void psx_mod_set_render_projective(int on) {
  s_render_projective = on != 0 ? 1 : 0;
  pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction);
}

int gpu_render_projective_enabled(void) {
  return g_psx_render_pass_active && s_render_projective && s_render_scope ? 1 : 0;
}

int gpu_render_projective_begin(void) {
  if (!s_render_projective || s_render_scope) return 1;
  if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
  s_render_scope = 1;
  return 1;
}

void gpu_render_projective_end(void) {
  if (!s_render_scope) return;
  pgxp_projective_scope_end(&s_render_pgxp_scope);
  s_render_scope = 0;
}

void psx_mod_set_native_wide_projection_correction(int on) {
  s_native_wide_projection_correction = on != 0 ? 1 : 0;
  s_native_wide_projection_vertices = 0;
  pgxp_set_projection_tracking(s_native_wide_projection_correction || s_render_projective);
  gpu_pgxp_rederive_enable();
}

int gpu_ws_native_wide_projection_correction(uint64_t* count) {
  if (count) *count = s_native_wide_projection_vertices;
  return s_native_wide_projection_correction;
}

void psx_mod_set_native_wide_near_clip(void) {}

void gpu_texture_correction_set(int on) {
  s_texture_correction_enabled = on != 0 ? 1 : 0;
  gpu_pgxp_rederive_enable();
}

int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

uint64_t gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }

void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e) {
  uint64_t* out[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i)
    if (out[i]) *out[i] = s_texcorr[i];
}

int gpu_pgxp_wanted(void) {
  if (s_texture_correction_enabled) return 1;
  return gte_geometry_correction_enabled() || ws_precise_nclip_cfg || s_native_wide_projection_correction ? 1 : 0;
}

int gpu_pgxp_rederive_enable(void) { return pgxp_set_enabled(gpu_pgxp_wanted()); }

int psx_mod_texture_banks_supported(void) {
  if (gr_backend() != 1) return 0;
  return gr_texture_banks_supported() ? 1 : 0;
}

}  // extern "C"
