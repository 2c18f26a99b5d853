/* Motion capture for plugins: guest transforms tracked once per guest frame,
 * paired with their values one frame earlier and blended in between. Guest
 * memory is reached through the plugin memory functions (psx_mod_read_*,
 * psx_mod_write_*), so tracked addresses follow the plugin address rules.
 * Sets are owned by the plugin that created them; nothing here is global. */
#ifndef KELVANTOR_MOTION_CAPTURE_H
#define KELVANTOR_MOTION_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The guest's matrix as it lies in memory: rotation 4096 = 1.0, row by row. */
typedef struct PSXMotionMatrix {
  int16_t m[9];
  int16_t pad;
  int32_t t[3];
} PSXMotionMatrix;

/* Kinds of tracked locations. */
enum {
  PSX_MOTION_MATRIX = 1,        /* rotation blended, translation linear */
  PSX_MOTION_TRANSLATION = 2,   /* matrix read; only the translation blends and is written */
  PSX_MOTION_WORD_VECTOR = 3,   /* three signed words */
  PSX_MOTION_HALF_VECTOR = 4,   /* three signed halfwords */
  PSX_MOTION_ANGLES = 5,        /* three halfword angles, 4096 = one turn */
  PSX_MOTION_WORD = 6,          /* one signed word */
  PSX_MOTION_ROTATION = 7,      /* nine halfwords of rotation */
};

typedef struct PSXMotionEntry {
  uint32_t address;
  int32_t tag;
  uint32_t sequence;
  uint8_t type;
  int32_t values[9];
  int32_t translation[3];
} PSXMotionEntry;

typedef struct PSXMotionMatch {
  uint32_t previous, current;
} PSXMotionMatch;

typedef struct PSXMotionSet {
  uint32_t capacity;
  PSXMotionEntry *entries[2];
  uint32_t count[2];
  int32_t frame_id[2];
  uint8_t valid[2];
  uint8_t prepared[2];
  uint8_t current;
  uint8_t previous_valid;
  PSXMotionMatch *matches;
  uint32_t match_count;
  uint32_t frame_delta;
} PSXMotionSet;

typedef struct PSXMotionStats {
  uint32_t entries, matches, rejected, unmatched, frame_delta;
} PSXMotionStats;

/* Per elapsed frame distance (<= 0 unlimited) and rotation angle in radians
 * (<= 0 means pi). */
typedef struct PSXMotionLimits {
  double max_distance;
  double max_angle;
} PSXMotionLimits;

typedef union PSXMotionValue {
  PSXMotionMatrix matrix; /* types 1, 2, 7 */
  int32_t v[3];           /* types 3, 4, 5; type 6 in v[0] */
} PSXMotionValue;

uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);
PSXMotionSet *psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PSXMotionSet *set);
void psx_motion_invalidate(PSXMotionSet *set);
void psx_motion_begin(PSXMotionSet *set, int32_t frame_id);
void psx_motion_read_matrix(uint32_t address, PSXMotionMatrix *out);
void psx_motion_write_matrix(uint32_t address, const PSXMotionMatrix *m, int rotation);
int psx_motion_track(PSXMotionSet *set, uint32_t type, uint32_t address, int32_t tag);
uint32_t psx_motion_prepare(PSXMotionSet *set, const PSXMotionLimits *limits, PSXMotionStats *stats);
void psx_motion_apply(PSXMotionSet *set, double t);
int psx_motion_blend_at(PSXMotionSet *set, uint32_t type, uint32_t address, PSXMotionValue *out, double t);
int psx_motion_blend_matrix(const PSXMotionMatrix *a, const PSXMotionMatrix *b, PSXMotionMatrix *out, double t,
                            double max_angle);

#ifdef __cplusplus
}
#endif

#endif /* KELVANTOR_MOTION_CAPTURE_H */
