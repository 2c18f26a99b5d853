// Site tables consulted by compiled code and the interpreter: draw-distance
// clamp sites, mod immediate-patch sites with their per-group selections,
// the segment-miss ring, and the game-text lookups (always 0).
#pragma once

#include <cstdint>

extern "C" {

// One [[draw_distance.clamp]] row.
struct PsxDrawDistanceClampSite {
  uint32_t address;   // kept physical
  uint32_t expected;  // instruction word expected at the address
  uint32_t reg;       // 1-31: register whose value is clamped
  int32_t max;
};

// One [[mod_immediate.sites]] row.
struct PsxModImmediateSite {
  uint32_t address;  // kept physical
  uint32_t expected;
  uint32_t group;        // 0-63
  uint32_t value_count;  // 1-15
  uint16_t values[15];
};

// One dispatch that found no code at its address while an alias has some.
struct PsxSegmentMissRecord {
  uint64_t seq;
  uint32_t target;
  uint32_t home;
  uint32_t c1, c2, c3;
  uint32_t kind;  // 0 game, 1 BIOS
};

enum {
  PSX_DRAW_DISTANCE_MAX_SITES = 256,
  PSX_MOD_IMMEDIATE_MAX_SITES = 4096,
  PSX_MOD_IMMEDIATE_GROUPS = 64,
  PSX_SEGMENT_MISS_RING = 4096,
  PSX_SEGMENT_MISS_UNIQUE = 1024,
};

extern int32_t g_psx_draw_distance_clamp;
extern int32_t g_psx_draw_distance_clamp_live;
extern int32_t g_psx_mod_immediate_live;

// Draw-distance clamp sites.
void psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite *rows, int count);
int psx_draw_distance_clamp_site_count(void);
const PsxDrawDistanceClampSite *psx_draw_distance_clamp_find(uint32_t address, uint32_t instruction);
void psx_mod_set_draw_distance_clamp(int on);
int psx_mod_draw_distance_clamp_enabled(void);

// Immediate-patch sites and selections.
int psx_mod_immediate_set_sites(const PsxModImmediateSite *rows, int count);
int psx_mod_immediate_site_count(void);
// The instruction to execute at address in place of instruction.
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t instruction);
int psx_mod_set_immediate_selector(uint32_t group, uint32_t selection);
uint32_t psx_mod_immediate_selector(uint32_t group);
uint32_t psx_mod_immediate_select(uint32_t group);
void psx_mod_immediate_reset(void);
void psx_mod_immediate_begin_session(int online);
void psx_mod_immediate_begin_activation(void);
void psx_mod_immediate_end_activation(void);
int psx_mod_immediate_session_valid(void);

// Game-text lookups: there is no game-text table; they answer 0.
int psx_game_address_in_text(uint32_t address);
int psx_game_text_native_ok(void);
int psx_game_text_native_ok_full(void);
int psx_game_source_page_crc32(uint32_t *a, uint32_t *b, uint32_t *c);

// Segment misses.
typedef int (*PsxHasCodeFn)(uint32_t address);
uint32_t psx_segment_miss_home(uint32_t address, PsxHasCodeFn has_code);
uint32_t psx_segment_miss_note(uint32_t address, PsxHasCodeFn has_code, uint32_t c1, uint32_t c2, uint32_t c3);
void psx_segment_miss_record(uint32_t address, uint32_t home, uint32_t c1, uint32_t c2, uint32_t c3);
void psx_segment_miss_record_kind(uint32_t address, uint32_t home, uint32_t c1, uint32_t c2, uint32_t c3,
                                  uint32_t kind);
uint64_t psx_segment_miss_total(void);
int psx_segment_miss_unique(void);
void psx_segment_miss_get(PsxSegmentMissRecord *out, uint32_t n);
const char *psx_segment_miss_kind_name(int kind);
int psx_segment_miss_summary(uint32_t *addresses, uint32_t *homes, uint64_t *counts, uint32_t *kinds, uint32_t max);
void psx_segment_miss_reset(void);

}  // extern "C"
