// Widescreen layer queries the GTE makes while projecting vertices.
#pragma once

#include <cstdint>

extern "C" {

// Nonzero while the current scene is presented at native 4:3 (no widening).
int gpu_ws_present_native_43(void);
// Stamps a GTE-made screen position (saturated 11-bit x, y) for this frame.
void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy);
// Counts GTE perspective projections of the current host frame.
void psx_ws_note_gte_project(uint32_t count);
// Nonzero while a projective render pass has its projective scope open.
int gpu_render_projective_enabled(void);
// Nonzero while the exact NCLIP sign is asked for.
int gpu_ws_precise_nclip_enabled(void);
// Re-decides whether precision tracking must run; returns the new state.
int gpu_pgxp_rederive_enable(void);

// UI prepass: emptied when automatic squashing is switched; whether the
// command being executed is a centred UI item shared by both halves of a
// split screen.
void ws_ui_prepass_reset(void);
int ws_shared_ui_centred_item(void);

// Ordering-table tracking of GPU linked-list DMA. Without the widescreen
// presentation only the rank is kept: -1 at a walk's start and end, raised
// by every empty node; the prepass and the validations inspect nothing.
void gpu_ws_begin_linked_list(void);
void gpu_ws_end_linked_list(void);
void gpu_ws_prepass_linked_list(uint32_t address);
void gpu_ws_restore_linked_list_rank(int32_t rank);
void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header);
void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count);
void gpu_set_gp0_linked_list_node(uint32_t address, uint32_t count);
int32_t gpu_ws_linked_list_rank(void);

// Whether a GP0 command at this source address decodes X as 16 bits.
int ws_wide_x_at(uint32_t source);
// The debug server's report of the UI prepass: never past size (NUL
// included); lists cut short still close; 0 when even the fixed part does
// not fit.
uint32_t psx_ws_ui_groups_json(char* buf, uint32_t size);
struct WsStateBlock;
// The prepass items, nodes and state, for the presentation-state copy.
void ws_ui_state_blocks(WsStateBlock out[4]);
// The first prepass item of a packet key, or -1.
int32_t ws_ui_first_item(uint32_t key);

}  // extern "C"
