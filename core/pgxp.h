// Precision tracking (PGXP): sub-pixel shadows of screen words kept beside
// guest RAM, the scratchpad, the CPU registers and the GTE registers, carried
// through loads, stores, ALU operations and GTE transfers, and answered to
// the renderer when it draws. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "core/gte_types.h"

extern "C" {

// One shadow (36 bytes). x and y are 16.16 values of the low and high half;
// generation 0 never matches the current one.
struct PGXPValue {
  int32_t x;
  int32_t y;
  int16_t z;
  uint16_t flags;
  uint32_t value;
  uint32_t generation;
  uint8_t extension[16];  // GteProjectionRecord (flag 0x08); word 2 = unclamped depth (flag 0x40)
};

// A register holding a small integer with a known fractional value.
struct PGXPScalar {
  double value;
  uint32_t native;
  uint32_t generation;
};

// A word's shadow as handed to plugins and checkpoints.
struct PGXPWordShadow {
  uint32_t address;
  uint32_t value;
  uint32_t generation;
  uint32_t captured;
  int32_t x;
  int32_t y;
  int16_t z;
  uint16_t flags;
  uint8_t extension[16];
};

enum : uint16_t {
  kPgxpX = 0x01,
  kPgxpY = 0x02,
  kPgxpDepth = 0x04,
  kPgxpProjection = 0x08,
  kPgxpXOffGrid = 0x10,
  kPgxpYOffGrid = 0x20,
  kPgxpUnclamped = 0x40,
};

// Store-ring record (40 bytes).
struct PgxpStoreRecord {
  uint64_t sequence;
  uint32_t frame;
  uint32_t pc;
  uint32_t address;
  uint32_t value;
  uint8_t opcode;  // 41 SH, 43 SW, 58 SWC2
  uint8_t source_register;
  uint8_t source_current;
  uint8_t zero;
  uint16_t source_flags;
  uint16_t destination_flags;
  int32_t destination_x;
  int32_t destination_y;
};

// Word-miss record (24 bytes).
struct PgxpWordMissRecord {
  uint64_t sequence;
  uint32_t address;
  uint32_t value;
  uint32_t shadow_value;
  uint8_t shadow_flags;
  uint8_t shadow_current;
  uint8_t reason;  // 1 no current shadow, 2 value differs, 3 halves not both precise, 4 no depth
  uint8_t pad;
};

// Triangle record (80 bytes) filled by the renderer.
struct PgxpTriangleVertex {
  uint32_t word;
  int32_t x16;
  int32_t y16;
  int16_t x;
  int16_t y;
  uint16_t depth;
  uint8_t word_index;
  uint8_t found;
};
struct PgxpTriangleRecord {
  uint64_t sequence;  // replaced by the ring's sequence number
  uint32_t frame;
  uint32_t packet;
  uint8_t command;
  uint8_t in_checkpoint;  // byte 17: set by the ring
  uint8_t found_count;
  uint8_t pad;
  PgxpTriangleVertex v[3];
};

// Statistics: 27 counters in the order of PgxpStat.
enum PgxpStat {
  kPgxpStatVertexQueries,
  kPgxpStatFromShadow,
  kPgxpStatFromCache,
  kPgxpStatNative,
  kPgxpStatIncomplete,
  kPgxpStatBandRejected,
  kPgxpStatToleranceRejected,
  kPgxpStatToleranceWithDepth,
  kPgxpStatAcceptedWithDepth,
  kPgxpStatScreenPushes,
  kPgxpStatGteStores,
  kPgxpStatExactAccepted,
  kPgxpStatExactRefused,
  kPgxpStatTriAll,
  kPgxpStatTriSome,
  kPgxpStatTriNone,
  kPgxpStatRectNonzero,
  kPgxpStatRectZero,
  kPgxpStatNclipPrecise,
  kPgxpStatNclipDisagree,
  kPgxpStatNclipCulled,
  kPgxpStatWordLookups,
  kPgxpStatWordHits,
  kPgxpStatMissNoShadow,
  kPgxpStatMissValue,
  kPgxpStatMissHalves,
  kPgxpStatMissDepth,
  kPgxpStatCount
};

// Exported: tracking enabled and not suppressed. Compiled code and the
// interpreter read it before calling the hooks.
extern int32_t g_pgxp_active;

// ---- Switches ----
int pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
// Depth of open suppression brackets (0: not suppressed).
int pgxp_suppress_depth(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
int pgxp_set_culling(int on);
int pgxp_culling(void);
float pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);

// Drops all precision history (deferred while suppressed).
void pgxp_invalidate_all(void);
// Suppression bracket: begin returns the new depth; the outermost end
// returns whether tracking is active again, inner ends the remaining depth,
// an unbalanced end 0.
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);

// A plugin's request for tracking, consumed when the session is armed.
int pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_requested(int* cpu, int* cull);
int pgxp_mod_request_take(int* cpu, int* cull);

// Forgets the shadow of one word (stores made by DMA or for the host).
void pgxp_invalidate_word(uint32_t address);
// The shadow of an address, or null; the write form logs it for an open
// checkpoint.
PGXPValue* pgxp_ptr(uint32_t address);
PGXPValue* pgxp_ptr_w(uint32_t address);

int pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPWordShadow* out);
int pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow);
int pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPWordShadow* shadow);

// ---- Diagnostics ----
void pgxp_get_stats(uint64_t* out);  // 27 counters (216 bytes)
void pgxp_note_rect_bypass(int flag);
void pgxp_note_nclip(int disagreed, int culled);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleRecord* record);
const PgxpTriangleRecord* pgxp_tri_ring(uint32_t* capacity, uint64_t* next);
const PgxpStoreRecord* pgxp_store_ring(uint32_t* capacity, uint64_t* next);
const PgxpWordMissRecord* pgxp_word_miss_ring(uint32_t* capacity, uint64_t* next);
void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame);
int pgxp_debug_shadow(int kind, uint32_t key, int* current, uint32_t* value, uint32_t* flags, int32_t* x,
                      int32_t* y, int32_t* z);

// ---- CPU operations (run after the instruction produced its result) ----
void psx_pgxp_load(CPUState* cpu, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t instruction, uint32_t address, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t instruction, uint32_t result, uint32_t first, uint32_t second);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t instruction, uint32_t hi, uint32_t lo, uint32_t rs_value,
                     uint32_t rt_value);
void psx_pgxp_cop2(CPUState* cpu, uint32_t instruction, uint32_t value, uint32_t address);

// ---- GTE side ----
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t opcode);
void pgxp_gte_mvmva(const GteMvmvaRecord* record);
// Screen FIFO notes from projection; x and y are 16.16 screen positions.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t word);
void pgxp_gte_mark_unclamped(int32_t depth);
void pgxp_gte_set_projection(const GteProjectionRecord* record);
// Exact projection from the full-precision accumulators: 1 exact (needs
// pgxp_ppp_accept), 2 unclamped, 0 none.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t hs, int32_t ofx, int32_t ofy, int32_t num, int32_t den,
                         int32_t* out_x, int32_t* out_y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word);
// Plausibility of a precise position against its native one: 0 accepts,
// 1 out of band, 2 beyond the tolerance.
int pgxp_accept(int32_t x, int32_t y, int32_t native_x, int32_t native_y, uint32_t word, uint32_t flags);

// Queries.
int pgxp_get_gte_sxy(int slot, int32_t* x, int32_t* y);
int pgxp_get_gte_sxy_checked(int slot, uint32_t word, int check, int32_t* x, int32_t* y);
int pgxp_get_gte_projection(int slot, uint32_t word, GteProjectionRecord* out);
int pgxp_gte_nclip_precise(const uint32_t* words, int64_t* result);
int pgxp_load_projection(uint32_t address, uint32_t word, GteProjectionRecord* out);
int32_t pgxp_get_unclamped_depth(uint32_t address, uint32_t word);
int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gpu_x, int32_t gpu_y, int32_t* x, int32_t* y,
                            uint16_t* depth);
int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gpu_x, int32_t gpu_y);
int pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth);

// Stores of GTE registers.
void pgxp_store_gte_reg(uint32_t address, uint32_t reg);
int pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t native, uint32_t stored);

// GTE-facing wrappers.
int gte_precision_tracking_set(int on);
void gte_precision_store_word(uint32_t address, uint32_t reg);
int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth);
void gte_precision_invalidate_word(void);

// ---- Checkpoints, speculative runs, timeline, scopes ----
int pgxp_checkpoint_begin(void);
int pgxp_checkpoint_rollback(void);
int pgxp_checkpoint_open(void);
int gte_precision_checkpoint_begin(void);
int gte_precision_checkpoint_rollback(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
void gte_precision_timeline_invalidate(void);

// A projective precision scope (owned by the caller).
struct PgxpProjectiveScope {
  int32_t previous_enabled;
  int32_t previous_cpu_mode;
  int32_t open;
};
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// ---- Session arming ----
struct PgxpArmSettings {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  float tolerance;
  int32_t position_fallback;
  int32_t tolerance_given;
  int32_t position_fallback_given;
  int32_t preserve_projection;
  int32_t mod_only;
  int32_t netplay;
  int32_t geometry_chosen;
  int32_t texturing_chosen;
};
struct PgxpArmReport {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  int32_t env_geometry_correction;  // -1 unset
  int32_t env_perspective_texturing;
  int32_t env_cpu_mode;
  int32_t env_culling;
  int32_t mod_request;
  int32_t mod_request_cpu;
  int32_t mod_request_cull;
  int32_t mod_only;
  int32_t netplay;
  int32_t geometry_chosen;
  int32_t texturing_chosen;
};
struct PgxpArmResult {
  int32_t geometry_correction;
  int32_t perspective_texturing;
  int32_t cpu_mode;
  int32_t culling;
};
void psx_pgxp_session_reset(void);
PgxpArmResult psx_pgxp_session_arm(const PgxpArmSettings* settings, PgxpArmReport* report);

// ---- Test hooks ----
void pgxp_test_seed_gte_sxy(int slot, uint32_t value, int32_t x, int32_t y, int32_t z, int current);
int pgxp_test_get_gte_sxy(int slot, uint32_t* value, int32_t* x, int32_t* y, int32_t* z, int* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t generation);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
// Makes the next allocations of the kinds in mask fail (1 shadow table,
// 2 checkpoint bit set, 4 checkpoint log growth).
void pgxp_test_fail_allocations(uint32_t mask);
// Back to the state of a new process except for allocated memory.
void pgxp_test_reset(void);
// Frees the store ring, as in a process where tracking was never on.
void pgxp_test_release_store_ring(void);

}  // extern "C"
