// GPU diagnostics for the debug server and mods: GP0 counters, the
// widescreen census with its CSV dump, the shaded-quad capture, and the
// precision switches the drawing path consults.
#pragma once

#include <cstdint>

extern "C" {

// One census record (24 bytes): a primitive as widescreen saw it.
struct WsCensusRecord {
  uint32_t frame;
  uint32_t src_addr;
  int16_t cam_x, cam_y;
  int16_t x, y;
  int16_t xmin, xmax;
  int16_t base_x;
  uint8_t opcode;
  uint8_t tagged;
};
static_assert(sizeof(WsCensusRecord) == 24, "census record layout");

// One shaded-quad capture record (48 bytes).
struct ShadedQuadCapture {
  int32_t x[4];
  int32_t y[4];
  uint32_t color[4];
};
static_assert(sizeof(ShadedQuadCapture) == 48, "capture record layout");

constexpr uint32_t kWsCensusRecords = 2097152;
constexpr int kShadedQuadCaptures = 32;

uint64_t gpu_get_gp0_count(void);
// GPUSTAT composed without counting a status poll (debug readers; defined
// with the guest port in gpu.cpp).
uint32_t gpu_compose_gpustat(void);
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);

// This build keeps no GP0 history ring.
void gpu_gp0_ring_set_frozen(int flag);
uint32_t gpu_gp0_ring_total(void);
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, uint32_t* out, uint32_t capacity);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);

// Census: switch, records written so far, CSV dump of the retained records
// whose frame lies in [first_frame, last_frame] (count written, -1 when the
// file cannot be opened, 0 without a census).
void gpu_ws_census_set(int on);
int gpu_ws_census_enabled(void);
uint64_t gpu_ws_census_seq(void);
int32_t gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path);
// The census store's writer (GP0 execution): appends while the census is on,
// allocating the ring on first use; a failed allocation switches it off.
void gpu_ws_census_append(const WsCensusRecord* record);

// Shaded-quad capture.
void gpu_arm_shaded_quad_capture(void);
int gpu_get_shaded_quad_capture(const ShadedQuadCapture** out);
// The decoder's note of a gouraud quad (offset applied, 24-bit colours).
void gpu_shaded_quad_capture_note(const int32_t xs[4], const int32_t ys[4], const uint32_t colors[4]);

// Precision switches.
void psx_mod_set_render_projective(int on);
int gpu_render_projective_enabled(void);
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);
void psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(uint64_t* count);
void psx_mod_set_native_wide_near_clip(void);
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
uint64_t gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e);
// Whether precision tracking must run: texture correction, GTE geometry
// correction, precise NCLIP or native-wide projection correction.
int gpu_pgxp_wanted(void);
// Switches precision tracking to gpu_pgxp_wanted(); returns its new state.
int gpu_pgxp_rederive_enable(void);
int psx_mod_texture_banks_supported(void);

}  // extern "C"

namespace gpu_core {
// Counters kept by the drawing path (vertices corrected since the switch was
// last set; the five texture-correction counters).
extern uint64_t s_native_wide_projection_vertices;
extern uint64_t s_texcorr[5];
}  // namespace gpu_core
