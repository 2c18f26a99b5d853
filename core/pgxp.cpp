// Precision tracking, least form until it is built: no shadows are kept.
#include "core/pgxp.h"

namespace {
int s_suppress_depth = 0;
int s_position_fallback = 0;
}  // namespace

extern "C" {

void pgxp_invalidate_word(uint32_t) {}

// GTE side: tracking is off, so every switch but the plain position-fallback
// switch reads 0 and the notes record nothing; the suppression bracket only
// nests.

int pgxp_active(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }

// A plain switch (stored as 0 or 1); returns the new setting.
int pgxp_set_position_fallback(int on) {
  s_position_fallback = on ? 1 : 0;
  return s_position_fallback;
}

// Tracking cannot be switched on in this build (it keeps no shadow tables):
// the switches stay off and a projective scope is refused.
int pgxp_set_enabled(int) { return 0; }
void pgxp_set_projection_tracking(int) {}
int pgxp_projective_scope_begin(PgxpProjectiveScope*) { return 0; }
void pgxp_projective_scope_end(PgxpProjectiveScope* scope) {
  if (scope) *scope = PgxpProjectiveScope{};
}

int pgxp_suppress_begin(void) { return ++s_suppress_depth == 1 ? 1 : 0; }

int pgxp_suppress_end(void) {
  if (s_suppress_depth <= 0) return 0;
  return --s_suppress_depth == 0 ? 1 : 0;
}

void pgxp_invalidate_all(void) {}

void pgxp_gte_reg_written(uint32_t, uint32_t) {}
void pgxp_gte_op_end(uint32_t) {}
void pgxp_gte_mvmva(const GteMvmvaRecord*) {}

void pgxp_gte_push_sxy(int32_t, int32_t, uint32_t, uint32_t) {}
void pgxp_gte_mark_unclamped(int32_t) {}
void pgxp_gte_set_projection(const GteProjectionRecord*) {}

int pgxp_project_precise(int64_t, int64_t, int64_t, int32_t, int32_t, int32_t, uint32_t,
                         uint32_t, int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t*) {
  return 0;
}

int pgxp_ppp_accept(int32_t, int32_t, uint32_t) { return 0; }

}  // extern "C"
