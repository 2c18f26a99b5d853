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

// GP0 history ring: one record per executed GP0 command (a polyline by its
// first word), 65,536 records allocated at the first note after recording
// was switched on. Emulation thread only.
struct Gp0HistoryRecord {
  uint64_t seq;
  uint32_t frame;
  uint32_t src;   // guest address of the command's first word
  uint32_t ot;    // linked-list node that carried it; 0xFFFFFFFF outside a walk
  uint32_t pc;    // guest PC, current function, return address and stack
  uint32_t func;  // pointer at the command
  uint32_t ra;
  uint32_t csp;
  uint8_t op;
  uint8_t n;     // command words kept in w (at most 12)
  uint8_t nbld;  // non-zero stack words kept in bld (0x80 copies only)
  uint8_t pad;
  uint32_t w[12];
  uint32_t bld[6];
};

// GP1 trace ring: one record per GP1 write, 524,288 records allocated at the
// first note after recording was switched on.
struct Gp1TraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t word;
  uint32_t pc;
  uint32_t ra;
};
static_assert(sizeof(Gp1TraceRecord) == 32, "GP1 record layout");

constexpr uint32_t kGp0HistoryRecords = 65536;
constexpr uint32_t kGp0HistoryMaxWords = 12;
constexpr uint32_t kGp1TraceRecords = 524288;

// Recording switch of both rings (the debug server turns it on at start).
void gpu_history_set_recording(int on);
int gpu_history_recording(void);
// Frozen: notes are dropped (the capture mark).
void gpu_gp0_ring_set_frozen(int flag);
uint64_t gpu_gp0_ring_total(void);
// kGp0HistoryRecords once the ring exists, else 0.
uint32_t gpu_gp0_ring_capacity(void);
uint32_t gpu_gp0_ring_max_words(void);
// Copies up to `capacity` held records of `frame`, oldest first; the count.
uint32_t gpu_gp0_ring_dump_frame(uint32_t frame, Gp0HistoryRecord* out, uint32_t capacity);
// Frames of the oldest and newest held record (0, 0 when none).
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);
// GP1: records noted so far and a copy of record n while it is held.
uint64_t gpu_gp1_trace_total(void);
int gpu_gp1_trace_get(uint64_t n, Gp1TraceRecord* out);
// The GPU's notes (gp0_execute / polyline start, the GP1 port, the walker).
void gpu_gp0_history_note(const uint32_t* words, int n, uint32_t src);
void gpu_gp1_trace_note(uint32_t word);
void gpu_gp0_history_set_node(uint32_t node);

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

// Test support: empties both rings' counts and switches recording off.
void gpu_history_reset_for_tests();

namespace gpu_core {
// Counters kept by the drawing path (vertices corrected since the switch was
// last set; the five texture-correction counters).
extern uint64_t s_native_wide_projection_vertices;
extern uint64_t s_texcorr[5];
}  // namespace gpu_core
