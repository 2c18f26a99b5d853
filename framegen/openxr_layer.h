/* The OpenXR layer under the plugin bridge (framegen/openxr_bridge.h). This
 * program's layer is compiled out: every entry answers as if no OpenXR
 * runtime were present (stage "not_compiled") and no XR session ever starts.
 * A real layer replaces openxr_layer.cpp under the same interface. Records
 * handed in begin with their own size and are refused unless it is exact. */
#ifndef KELVANTOR_OPENXR_LAYER_H
#define KELVANTOR_OPENXR_LAYER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One eye's view in guest terms (176 bytes). */
typedef struct PSXVRView {
  uint32_t size;             /* 176 */
  int32_t rotation_q12[9];   /* 4096 = 1.0, row by row */
  int32_t translation[3];    /* guest units */
  uint32_t valid;            /* 1 */
  uint32_t reserved0;        /* 0 */
  int32_t projection_q16[4]; /* scale x, scale y, centre offset x, centre offset y (16.16) */
  uint32_t projection_valid; /* 1 */
  double rotation[9];
  double translation_d[3];
} PSXVRView;

typedef struct PSXVRPose {
  float position_m[3];
  float orientation_xyzw[4];
} PSXVRPose;

typedef struct PSXVRFov {
  float left, right, up, down;
} PSXVRFov;

typedef struct PSXOpenXRStats {
  uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
  int32_t result;
  int32_t last_failure_result;
  uint32_t reserved0;
  const char *last_failure;
  uint64_t view_flags;
  const char *stage;
  uint64_t waits, submitted, empty, failures, predicted_time, session_generation, submitted_session_generation;
  float ipd_m, origin_up_dot;
  uint32_t origin_inversion_streak, origin_ambiguous;
  double units_per_meter;
  uint64_t gl_version, min_gl_version, max_gl_version;
  int64_t swapchain_format;
  char runtime[128];
  PSXVRPose eye_pose[2];
  PSXVRFov eye_fov[2];
  PSXVRView eye_view[2];
  uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
  uint32_t submitted_layer;
  uint64_t quad_submitted;
  double quad_distance_m, quad_width_m, quad_height_m;
  uint32_t submitted_source;
  uint64_t native_submitted, submitted_native_frame, losses;
  uint32_t submitted_surfaces;
  uint64_t surface_uploads, surface_failures;
} PSXOpenXRStats;

/* Controller input (96 bytes; the caller sets size). Index 0 and 1 are the
 * two hands. */
typedef struct PSXOpenXRInput {
  uint32_t size; /* 96 */
  uint32_t focused, active[2], synthetic;
  float stick[2][2];
  uint32_t reserved0;
  uint64_t sequence;
  float trigger[2], squeeze[2];
  uint32_t trigger_active[2], squeeze_active[2], buttons[2], buttons_active[2];
} PSXOpenXRInput;

typedef struct PSXOpenXRHandPose {
  uint32_t active, flags;
  float position_m[3];
  float orientation_xyzw[4];
} PSXOpenXRHandPose;

/* Hand poses (240 bytes; the caller sets size). */
typedef struct PSXOpenXRHands {
  uint32_t size; /* 240 */
  uint32_t focused, synthetic, origin_valid;
  uint64_t sequence;
  uint64_t predicted_time;
  uint32_t age_ms; /* 0xFFFFFFFF: no age */
  uint32_t reserved0;
  double origin_position_m[3];
  double origin_orientation_xyzw[4];
  PSXOpenXRHandPose hands[2][2];
} PSXOpenXRHands;

/* A flat image a plugin places in space (64 bytes). */
typedef struct PSXOpenXRSurface {
  uint32_t size; /* 64 */
  uint32_t slot; /* 0 or 1 */
  uint32_t width, height; /* pixels, 1..1024 */
  uint32_t placement;     /* 0 fixed orientation, 1 turned toward the eye */
  float position[3];      /* metres */
  float orientation[4];   /* x y z w */
  float width_m, height_m;
  const uint32_t *pixels; /* width x height RGBA8 */
} PSXOpenXRSurface;

/* The copy callback a layer calls per eye: (eye, runtime texture, w, h). */
typedef int (*PSXOpenXRCopyFn)(int eye, uint32_t texture, int width, int height);

int psx_openxr_enable(int on);
void psx_openxr_shutdown(void);
void psx_openxr_recenter(void);
int psx_openxr_session_active(void);
void psx_openxr_stats(PSXOpenXRStats *out);
int psx_openxr_input(PSXOpenXRInput *input);
void psx_openxr_input_snapshot(PSXOpenXRInput *out);
int psx_openxr_hands(PSXOpenXRHands *hands);
int psx_openxr_surface_valid(const PSXOpenXRSurface *surface);
int psx_openxr_surface(const PSXOpenXRSurface *surface);
int psx_openxr_surface_get(uint32_t slot, PSXOpenXRSurface *out);
int psx_openxr_begin(int width, int height, double units_per_meter);
int psx_openxr_view(int which, void *view);
int psx_openxr_quad(double distance_m, double width_m, double height_m);
int psx_openxr_end(int submit, PSXOpenXRCopyFn copy);
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle);
void psx_openxr_native_metadata(uint64_t frame_count);
int psx_openxr_interp_gate(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif

#endif /* KELVANTOR_OPENXR_LAYER_H */
