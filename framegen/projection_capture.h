/* Projection capture for plugins: every RTPS and RTPT of a guest frame is
 * recorded with its call site, vertex inputs and the rotation and translation
 * it used, paired with the previous frame's at the end of the frame, and,
 * when the same drawing re-runs inside a render pass, performed again with a
 * transform blended between the two frames at the pass's phase. The link to
 * the GTE is g_psx_projection_command (framegen/projection_command.h). */
#ifndef KELVANTOR_PROJECTION_CAPTURE_H
#define KELVANTOR_PROJECTION_CAPTURE_H

#include <stdint.h>

#include "framegen/motion_capture.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CPUState;
typedef struct PSXProjectionHistory PSXProjectionHistory;

typedef struct PSXProjectionStats {
  uint32_t captured, paired, changed, unmatched, rejected, overflow, replayed;
} PSXProjectionStats;

enum { PSX_PROJECTION_MAX_CAPACITY = 262144 };

/* Null for capacity 0 or above 262144, or when memory runs out. */
PSXProjectionHistory *psx_projection_create(uint32_t capacity);
void psx_projection_destroy(PSXProjectionHistory *history);
void psx_projection_invalidate(PSXProjectionHistory *history);
/* Every history emptied and the hook cleared (after a loaded state). */
void psx_projection_reset_session(void);
/* Before the game draws a frame; ignored inside a render pass. */
void psx_projection_capture_begin(PSXProjectionHistory *history);
/* After it: frames since the previous capture (1..8) and the allowed
 * translation change per frame in GTE units (finite, 0 or more). */
void psx_projection_capture_end(PSXProjectionHistory *history, int frames, double max_distance);
/* Inside a render pass only: phase in 1/65536, clamped to 65536. */
void psx_projection_replay_begin(PSXProjectionHistory *history, uint32_t phase_q16);
void psx_projection_replay_end(PSXProjectionHistory *history);
void psx_projection_stats(const PSXProjectionHistory *history, PSXProjectionStats *out);
/* The GTE hook: 1 when it changed the rotation and translation for this
 * command (the GTE puts them back afterwards). */
int psx_projection_command(struct CPUState *cpu, uint32_t command, int charge);

#ifdef __cplusplus
}
#endif

#endif /* KELVANTOR_PROJECTION_CAPTURE_H */
