// Widescreen tag and role tables: what compiled game code, mods and plugins
// say about GPU packets in guest memory, looked up when the packet executes.
// A tag counts for the frame it was written in and the two after.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Content guard of a command: word count and an FNV-1a-64 hash of its words.
struct WsGuard {
  uint32_t count;
  uint64_t hash;
};
WsGuard ws_prepass_packet_guard(const uint32_t* words, uint32_t n);
// Reads the drawing command at addr (RAM or the mod GPU-DMA memory).
int ws_hud_command_words(uint32_t addr, uint32_t words[16], uint32_t* count);

// Tagging.
void psx_ws_sprite_tag(CPUState* cpu);
void gpu_ws_tag_hud_prim(uint32_t addr, int32_t selector);
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t selector);
void gpu_ws_tag_background_prim(uint32_t addr);
void gpu_ws_tag_black_reveal_rect(uint32_t addr);
void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t period);
void gpu_ws_tag_feedback_rect(uint32_t addr);
void gpu_ws_tag_screen_mask_quad(uint32_t addr);
void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float scale);
void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor);
void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t period, int32_t tile_width);
void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t start, int32_t end, int32_t anchor, int32_t value);
void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t role);
void gpu_ws_tag_world_primitive(uint32_t addr, int32_t flag);

// Queries about the GP0 command being executed.
// 0 when the current GP0 primitive is not part of the background, 1 for a
// background primitive, 2 for a textured edge-fill candidate.
int psx_ws_prim_in_backdrop(void);
// Whether the GP0 command being executed carries a current tag.
int psx_ws_prim_is_tagged(void);
// Whether the tagged command is a world primitive.
int ws_tagged_world_primitive(void);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);
int32_t ws_bg_phase_note(int32_t kind);
// The GP0 execution's note of every command: a new frame restarts the
// backdrop phase and a shaded polygon ends it.
void ws_bg_phase_command(uint32_t w0);
// The explicit HUD anchor tag of the command being executed.
int ws_explicit_hud_anchor_ex(int32_t* selector, int32_t* projected);
void gpu_ws_get_tag_stats(uint64_t hud[6], uint64_t background[6]);
void gpu_ws_get_role_stats(uint64_t a[6], uint64_t b[6]);
// Latches the backdrop gate's counters of the frame being presented and
// starts the next frame's (the presenters call it once per present).
uint32_t psx_ws_dbg_gate_frame_snapshot(void);
// The last tag frame and last hit frame of the HUD and background records.
void gpu_ws_get_tag_frames(uint32_t hud[2], uint32_t background[2]);
// What the backdrop gate saw: matches, stretched and examined primitives and
// the wide target of the last presented frame; the packet-source window of
// the frame being drawn (0 when none).
struct WsGateReport {
  uint32_t matched, matched_tagged, applied, prims;
  int32_t wide_cur, base, wide_w, off;
  uint32_t src_lo, src_hi;
};
void ws_dbg_gate_report(WsGateReport* out);
// A renderer stretched a backdrop primitive.
void ws_bd_stretch_note_applied(void);
extern int32_t g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;

// GTE screen-coordinate tracking.
int32_t gpu_ws_set_gte_sxy_tracking(int32_t flag);
void gpu_ws_note_gte_sxy(int32_t x, int32_t y);
int gpu_ws_gte_sxy_recent(int32_t x, int32_t y);

// Anchor-format tables (HUD anchors, background, reveal clears, screen
// masks): insertion and lookup. The lookup answers 1 match, 0 none, -1
// stale, -2 content changed.
enum WsAnchorTable { kWsHudAnchorTags, kWsBackgroundTags, kWsRevealClearTags, kWsScreenMaskTags };
int ws_hud_anchor_lookup_result_ex(int table, uint32_t key, uint32_t word_count, uint32_t frame, int32_t* selector,
                                   int32_t* projected);
// Repeat (value = period) and feedback (value 1) rectangles; 0 when none.
int32_t ws_repeat_rect_tag_lookup(int feedback, uint32_t address, uint32_t word_count, uint32_t frame);
// Radial screen-mask scale of the packet, 0 when none.
float ws_radial_screen_mask_lookup(uint32_t address, uint32_t word_count, uint32_t frame);

// Empties the anchor-format, repeat, feedback and radial tables (resets and
// state loads); sprite tags and roles expire by their frame stamps.
void ws_tags_empty(void);
struct WsStateBlock {
  void* ptr;
  uint32_t size;
};
constexpr int kWsTagStateBlocks = 12;
// Every table and counter of tagging, for copies of the presentation state.
int ws_tags_state_blocks(WsStateBlock out[kWsTagStateBlocks]);

// The sprite or screen tag anchor of the executing packet (stretch ratio
// not 1:1, not presented 4:3, no explicit HUD anchor).
int ws_tagged_anchor(int32_t* anchor);
// The screen tag of the executing packet in stretch mode.
struct WsScreenTag {
  int32_t anchor, period, tile_width;
  int32_t stretch_start, stretch_end, stretch_anchor, stretch_value;
};
int ws_screen_tag(WsScreenTag* out);
// The current HUD role (-1, 0, 1) tagged for a packet key.
int32_t ws_primitive_hud_role(uint32_t key);

}  // extern "C"
