// Perspective projection (RTPS, RTPT) with the runtime's screen adjustments,
// the caches it fills for the renderer and frame generation, and the
// controls that drive them.
#pragma once

#include <cstdint>

#include "core/gte.h"

extern "C" {

// Camera of a render pass (176 bytes).
struct GteRenderPose {
  int32_t enabled;
  int32_t rotation[9];  // 4.12 fixed point, row-major
  int32_t view_x, view_y, view_z;
  int32_t projective;
  int32_t h_divisor;
  int32_t x_scale, y_scale;
  int32_t x_offset, y_offset;  // added to OFX and OFY
  int32_t use_matrix;
  double matrix[9];  // row-major
  double translation[3];
};

struct GteRenderView {
  int32_t x, y, z;
};

struct GtePostfxProjection {
  uint32_t h;
  int32_t ofx;
  int32_t ofy;
};

struct GteFgSourceRecord {
  uint32_t sequence;
  uint32_t source_hash;
  uint32_t call_site;
  int32_t cam_x, cam_y, cam_z;
  uint32_t h_scaled;
};

struct GteNclipStat {
  uint32_t key;
  uint32_t count;
  uint32_t third;   // function table: disagreements; site table: flips
  uint32_t fourth;  // function table: saturated; site table: fallbacks
  uint32_t last_frame;
};

// Lookups for the renderer and frame generation.
int gte_geometry_correction_lookup(uint32_t word, int32_t* x, int32_t* y);
int gte_geometry_correction_lookup_probe(uint32_t word, int32_t* x, int32_t* y);
int gte_fg_source_lookup(uint32_t word, GteFgSourceRecord* records);
int gte_postfx_projection_read(GtePostfxProjection* out);
// The [video] fov_scale of a TOML settings file; 1.0 when absent or bad.
double psx_projection_scale_load_config(const char* path);
// A projection scale as text: the whole text must be a finite number
// (trailing white space allowed) above 0 and at most 8. 1 and *out set when
// it is, else 0 with *out untouched.
int psx_projection_scale_parse(const char* text, double* out);

// Projection settings.
int gte_set_fov_scale(int32_t num, int32_t den);
void gte_set_display_aspect(int32_t width, int32_t height);
// The horizontal squash in force (1:1 when none).
void gte_ws_squash(int32_t* num, int32_t* den);
int gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int32_t depth);
int32_t gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, int32_t* count, int32_t* far_count);
void gte_ws_set_dome_expand(int on, int32_t width, int32_t height);
// The dome switch and the stored ratio (1:1 when the expansion is off).
int gte_ws_get_dome(int32_t* num, int32_t* den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int32_t count);
void gte_dome_probe(int on, int32_t threshold);
int gte_dome_probe_dump(uint32_t* site, uint32_t* count, uint32_t* largest, int32_t n);
void gte_render_pose_set(const GteRenderPose* pose);
void gte_render_pose_get(GteRenderPose* out);
int32_t gte_render_view_set(const GteRenderView* view);
void gte_render_view_get(GteRenderView* out);

// Geometry correction, frame-generation sources, post-processing.
int gte_geometry_correction_set(int on);
int gte_geometry_correction_enabled(void);
uint64_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint64_t* lookups, uint64_t* hits, uint64_t* miss_unrecognised,
                                   uint64_t* miss_ambiguous);
void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
uint32_t gte_postfx_projection_enable(int on);

// NCLIP controls and statistics.
void gte_nclip_exact_set_enabled(int on);
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);
int gte_nclip_func_stats(GteNclipStat* out, int32_t n);
int gte_nclip_site_stats(GteNclipStat* out, int32_t n);
// Clears the function and site tables and the precise-winding counters.
void gte_nclip_stats_reset(void);
// Drops of the function table (0) or the site table (1).
uint64_t gte_nclip_stats_dropped(int table);
// The sign compiled code and the widescreen culling use after an NCLIP.
int gte_nclip_exact_sign(int32_t native, uint32_t site);
int gte_nclip_zero_positive(int32_t native, uint32_t site);
int gte_nclip_native_wide_sign(int32_t native, int32_t* sign);
int gte_nclip_native_wide_previous_sign(int32_t native, int32_t* sign);

// Diagnostic rings the debug server lists; this runtime keeps none.
uint32_t gte_rtp_ring_total(void);
uint32_t gte_latch_total(void);
uint32_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* buf, uint32_t cap);
int gte_latch_dump_json(char* buf, uint32_t cap);
int gte_intpl_ring_dump_json(char* buf, uint32_t cap);
int gte_fstat_dump_json(char* buf, uint32_t cap);

}  // extern "C"

namespace Kelvantor::GTE {

// Projects one vertex into the screen FIFO; last adds the depth cue.
void gte_rtps_internal(GTEState& s, const GteVector& v, bool last, uint32_t command);
// H scaled by the FOV ratio.
uint32_t gte_h_scaled(uint32_t h);
// The reciprocal division of perspective: 0x1FFFF when h >= 2 * sz3.
uint32_t gte_unr_divide(uint32_t h, uint32_t sz3);
// Notes frame-generation sources after RTPS (1 vertex) or RTPT (3).
bool gte_fg_sources_present();
void gte_fg_sources_note(const GTEState& s, int vertices, uint32_t call_site);
// Makes every geometry-cache entry stale (clears the cache on wrap).
void gte_geometry_generation_advance();
uint32_t gte_geometry_generation();

// NCLIP (opcode 0x06) and its records.
void gte_nclip(GTEState& s);
void gte_nclip_records_invalidate();

// A speculative run is open (gte_precision_speculative_begin).
bool gte_speculative_run_open();

}  // namespace Kelvantor::GTE
