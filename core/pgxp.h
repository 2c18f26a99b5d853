// Precision tracking (PGXP) memory shadows.
#pragma once

#include <cstdint>

#include "core/gte_types.h"

extern "C" {

// Forgets the precise value shadowing the word at a RAM or scratchpad offset.
void pgxp_invalidate_word(uint32_t offset);

// Switches.
int pgxp_active(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
int pgxp_set_position_fallback(int on);

// Precise vertex tracking on or off; returns whether it is now active.
int pgxp_set_enabled(int flag);
void pgxp_set_projection_tracking(int on);
// A projective precision scope: tracking switched on for its duration.
struct PgxpProjectiveScope {
  int32_t open;
  int32_t enabled_tracking;
};
// 0 when the scope is already open or tracking cannot be enabled.
int pgxp_projective_scope_begin(PgxpProjectiveScope* scope);
void pgxp_projective_scope_end(PgxpProjectiveScope* scope);

// Suppression bracket; the end returns nonzero when the outermost level
// closed.
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
// Drops all precision history.
void pgxp_invalidate_all(void);

// GTE register and command notes.
void pgxp_gte_reg_written(uint32_t reg, uint32_t value);
void pgxp_gte_op_end(uint32_t opcode);
void pgxp_gte_mvmva(const GteMvmvaRecord* record);

// Screen FIFO notes from projection; x and y are 16.16 screen positions.
void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t word);
void pgxp_gte_mark_unclamped(int32_t depth);
void pgxp_gte_set_projection(const GteProjectionRecord* record);
// Exact projection from the full-precision accumulators; returns 2 for an
// unclamped precise position, 1 for one that needs pgxp_ppp_accept, 0 else.
int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, int32_t shift, int32_t ir1,
                         int32_t ir2, uint32_t sz3, uint32_t hs, int32_t ofx, int32_t ofy,
                         int32_t num, int32_t den, int32_t* out_x, int32_t* out_y);
int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t word);

}  // extern "C"
