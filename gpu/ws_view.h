// Native-wide view and host background column streaming: the view that
// redistributes the revealed width at level edges, the per-layer views of 2D
// background layers, and the hooks compiled game code calls at its
// column-streaming sites. Emulation thread only.
#pragma once

#include <cstdint>

extern "C" {

// A view is configured (set manually or from a guest camera address).
int ws_view_configured(void);
// The view is switched on.
int ws_view_enabled(void);
// Fills the five view values (left reveal, right reveal, shift, left pad,
// right pad) when the view was sampled in this or the previous frame.
int ws_view_sampled(int32_t out[5]);
// The five view values of the packet being executed, when a layer holds it.
int ws_view_layer_for_packet(uint32_t address, int32_t out[5]);
uint64_t ws_view_layer_generations(void);
// Generation of the host background arena's contents.
extern uint32_t g_bg2d_host_generation;

// View configuration.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active);
void gpu_ws_set_view_bounds_override(int32_t flag, int32_t min, int32_t max);
void gpu_ws_set_manual_view_anchor(int32_t flag, int32_t anchor);
// Mod entry: sets (clamped to the reveal offset) or clears the manual view
// anchor; the same as gpu_ws_set_manual_view_anchor.
void psx_mod_set_widescreen_view_anchor(int32_t enable, int32_t anchor);
void ws_view_sample(void);
void ws_bg2d_layer_view(int32_t out[5], int32_t layer);
void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t packet, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t packet);
int32_t gpu_ws_bg2d_get_view(int32_t layer, int32_t out[5]);
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);

// Background streaming. The configuration is refused (1 is returned, 0 on
// success) when layer records or rings would reach past guest RAM; the
// streaming is then off until a layout that fits is configured.
int gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                          uint32_t ring_cols, uint32_t layer_count, uint32_t struct_stride, uint32_t packet_cap);
int32_t gpu_ws_bg2d_set_parent_links(int32_t flag);
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_zelk_bg_cols(int32_t n);
int32_t psx_ws_zelk_bg_startcol(int32_t col);
int32_t psx_ws_zelk_bg_startx(int32_t x);
int32_t psx_ws_zelk_bg_stream_left(int32_t x);
int32_t psx_ws_zelk_bg_stream_right(int32_t x);
int32_t psx_ws_zelk_bg_bufbase(int32_t x);
int32_t psx_ws_zelk_bg_undercap(int32_t count);
void psx_ws_zelk_bg_stage_init(void);
void psx_ws_zelk_bg_refill_all(void);
// Fills (write) or compares one streamed column: 0 refused, 1 done, 2 past
// the level's blocks.
int bg2d_fill_column(int32_t layer, int32_t x, int32_t y, int32_t sx, int write, uint32_t* count,
                     uint32_t* mismatches);
void gpu_ws_zelk_set_freshfix(int32_t flag);
int32_t gpu_ws_zelk_freshfix_get(void);
int32_t gpu_ws_zelk_refill_cols(void);
uint32_t gpu_ws_zelk_validate(uint32_t* mismatches);
// Puts the view and streaming back to their load values (tests, resets).
void ws_view_reset(void);

}  // extern "C"
