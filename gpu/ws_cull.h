// Widened culling in the guest's own code: the site tables the per-title
// configuration fills, the comparison rules applied at those sites, the
// pattern sites matched by address and instruction word, the view-cone
// mathematics, and the backdrop hooks with their ring. The interpreter asks
// these at the sites it recognises; compiled code calls the exported rules.
// Emulation thread only.
#pragma once

#include <cstdint>

#include "core/interp_ws.h"

struct CPUState;

extern "C" {

// ---- Sorted site tables ----

enum { WS_SITE_TABLE_CAP = 256 };

// Up to 256 guest code addresses masked to 29 bits, sorted ascending, unique.
struct WsSiteTable {
  uint32_t pcs[WS_SITE_TABLE_CAP];
  int32_t n;
};

// Stores a list (null or n <= 0 empties it); over the cap the first 256 are
// kept, with the cap line naming the table unless quiet.
void ws_site_table_store(WsSiteTable* t, const char* name, const uint32_t* pcs, int32_t n, int quiet);
// Whether the PC (masked to 29 bits) is in the table; the index in *index.
int ws_site_table_find(const WsSiteTable* t, uint32_t pc, int32_t* index);

void gpu_ws_set_cull_screen_x_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n);
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_negsub_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_depth_cull_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_plane_nx_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_xclip_load_sites(const uint32_t* pcs, int32_t n);
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                  const uint32_t* keep, int32_t keep_n);
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* pcs, int32_t n, int32_t edge_width);

int psx_ws_is_cull_screen_x_site(uint32_t pc, int32_t* index);
int psx_ws_is_cull_bias_site(uint32_t pc);
int psx_ws_is_cull_slti_site(uint32_t pc);
int psx_ws_is_cull_range_site(uint32_t pc);
int psx_ws_is_cull_bias_lower_site(uint32_t pc);
int psx_ws_is_cull_slti_lower_site(uint32_t pc);
int psx_ws_is_cull_negsub_site(uint32_t pc);
int psx_ws_is_cull_vxrange_site(uint32_t pc);
int psx_ws_is_cull_depth_site(uint32_t pc);
int psx_ws_is_cull_plane_nx_site(uint32_t pc);
int psx_ws_is_cull_xclip_load_site(uint32_t pc);
int psx_ws_is_cull_bltz_site(uint32_t pc);
int psx_ws_is_cull_bgez_site(uint32_t pc);
int psx_ws_is_cull_branch_keep_site(uint32_t pc);
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc, int32_t* index);
int32_t psx_ws_clip_edge_width(void);

// ---- Comparison and value rules (vanilla while the margin is 0) ----

int32_t psx_ws_x_margin_320(void);
uint32_t psx_ws_cull_bltz(int32_t v);
uint32_t psx_ws_cull_bgez(int32_t v);
uint32_t psx_ws_cull_bltz_hi(int32_t v);
uint32_t psx_ws_cull_lui_hi(uint32_t imm);
uint32_t psx_ws_cull_slti(int32_t v, uint32_t imm);
uint32_t psx_ws_cull_slti_lower(int32_t v, uint32_t imm);
uint32_t psx_ws_cull_sltiu(uint32_t v, uint32_t imm);
uint32_t psx_ws_cull_sltu_band(uint32_t a, uint32_t b);
uint32_t psx_ws_cull_vxrange(uint32_t v, uint32_t imm);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_xclip_bound(int32_t bound);
int32_t psx_ws_clip_edge_x(int32_t v, int32_t width);
int32_t psx_ws_screen_x_bound(int32_t v);
int32_t psx_ws_player_x_bound(int32_t v);

// ---- Automatic recognition of screen-size comparisons ----

void gpu_ws_set_cull_imms(const uint32_t* w, int32_t wn, const uint32_t* h, int32_t hn);
int psx_ws_is_cull_w_imm(uint32_t imm);
int psx_ws_func_has_screen_cull(const uint32_t* words, int32_t n);
int psx_ws_cull_bltz_at(const uint32_t* words, int32_t n, int32_t index);
int psx_ws_auto_cull_on(void);

// ---- Interpreter prefilter ----

// The flag and filter the rebuild sets (g_ws_interp_hooks, g_ws_site_filter)
// are declared with the interpreter's prefilter in core/interp_ws.h.
// Rebuilds the filter and the flag from every table; each setter calls it.
void ws_site_filter_rebuild(void);
// Empties every site and pattern table, the backdrop store sites and the
// automatic hooks.
void gpu_ws_clear_cull_sites(void);

// ---- Pattern sites ----

enum { WS_PATTERN_CAP = 256, WS_SXY_CAP = 64, WS_SIGNED_BOUND_CAP = 64 };

// Number of configured packed-SXY fold patterns.
extern int32_t g_psx_ws_sxy_cull_n;

void gpu_ws_set_masked_reject_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* masks, int32_t n);
void gpu_ws_set_packed_x_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n);
void gpu_ws_set_cull_keep_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* results, int32_t n);
void gpu_ws_set_cull_scale_sites(const uint32_t* pcs, const uint32_t* insns, const uint32_t* scale_rt,
                                 const int32_t* half_extents, int32_t n);
void gpu_ws_set_angle_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n);
void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* pcs, const uint32_t* insns, const uint32_t* regs,
                               const uint32_t* consumer_pcs, const uint32_t* consumer_insns, int32_t n);
void gpu_ws_set_aspect_cone(const uint32_t* pcs, const uint32_t* insns, const int32_t* cos_thresholds,
                            const uint8_t* object_regs, const uint8_t* x_regs, const uint8_t* z_regs,
                            const uint8_t* y_regs, const uint8_t* queue_guards, int32_t n, uint32_t forward_addr,
                            const uint32_t* forward_offsets, uint32_t object_type_offset, int32_t hysteresis_pixels,
                            int32_t queue_reserve, const uint32_t* queue_count_addrs, const uint32_t* queue_capacities,
                            const uint32_t* queue_type_masks);

// Mod interface: 1 accepted, 0 refused (one "kelvantor: mod rejected" line,
// tables unchanged).
int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n);
int psx_mod_set_native_wide_nclip_sites(const uint32_t* pcs, const uint32_t* insns, int32_t n);
int psx_mod_set_native_wide_nclip_previous_site(uint32_t pc, uint32_t insn);

int psx_ws_masked_reject_site(uint32_t pc, uint32_t insn, uint32_t flags, int taken);
int psx_ws_masked_reject(uint32_t flags, uint32_t mask);
int psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t value, int taken);
uint64_t gpu_ws_native_wide_nclip_rescues(void);
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* out);
int psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, uint32_t vanilla, uint32_t* out);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, uint32_t keep);
typedef uint32_t (*PsxWsWordReader)(uint32_t ram_offset);
uint32_t psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t insn, PsxWsWordReader read_word);
uint32_t psx_ws_cull_sxy_and(uint32_t other, uint32_t vertex);
int psx_ws_cull_scale_site(uint32_t pc, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* out);
int32_t psx_ws_cull_scale(int32_t v, int32_t half_extent);
int psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t* out);
uint32_t psx_ws_angle_widen(uint32_t angle);
int psx_ws_aspect_cone_site(const uint32_t* regs, uint32_t pc, uint32_t insn, uint32_t vanilla, uint32_t* out);
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t vanilla, uint32_t object, int32_t x, int32_t z, int32_t y);
// The debug record of one aspect-cone site: the site's address with bit 31
// set, then its eight counters. `out` holds GPU_WS_CONE_DEBUG_WORDS values.
enum { GPU_WS_CONE_DEBUG_WORDS = 9 };
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, uint64_t* out);
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn);

// Counters the debug record reports.
struct WsCullCounters {
  uint64_t nclip_rescues;
  uint64_t angle_calls, angle_43_identity;
  uint32_t angle_max_vanilla, angle_max_widened;
  uint64_t aspect_cone[8];  // calls, 4:3 identity, vanilla keep, visible keep, guard keep,
                            // hysteresis keep, outside reject, queue reject
  uint32_t queue_highwater[3];
};
void ws_cull_get_counters(WsCullCounters* out);
// Whether any aspect-cone object slot is in use (test support).
int ws_aspect_cone_state_used(void);

// ---- View-cone mathematics ----

uint32_t psx_ws_widen_angle_q12(uint32_t angle, int32_t m);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t fx, int32_t fz, int32_t fy, int32_t cos_q10,
                                int32_t m);

// ---- Backdrop hooks ----

enum { WS_BACKDROP_SITES = 16, WS_BACKDROP_RING = 512 };

extern int32_t g_ws_bd_margin;
extern int32_t g_ws_bd_from_interp;

void psx_ws_set_backdrop_sites(const uint32_t* pcs, int32_t n);
int psx_ws_is_backdrop_site(uint32_t pc);
int32_t psx_ws_backdrop_x(int32_t v);
int psx_ws_backdrop_preload(void);
int32_t gpu_ws_set_adaptive_backdrop_preload(int32_t flag);
int32_t psx_ws_backdrop_value(int32_t value, int32_t right, int32_t weight);
void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t weight, int32_t value_in, int32_t value_out,
                               int32_t extent, int32_t camera, int32_t count, uint32_t base, uint32_t dl_word);
// Writes the ring; never past size; returns the bytes written.
int32_t psx_ws_backdrop_ring_json(char* buf, int32_t size);
uint32_t ws_backdrop_ring_seq(void);

}  // extern "C"
