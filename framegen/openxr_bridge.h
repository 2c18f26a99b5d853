/* The OpenXR bridge: the plugin entries psx_mod_openxr_* with their gates
 * above the layer (framegen/openxr_layer.h), the desktop mirror setting and
 * the conversions of tracked poses into guest view transforms. Every entry
 * runs on the main thread and takes the render-thread guard first. */
#ifndef KELVANTOR_OPENXR_BRIDGE_H
#define KELVANTOR_OPENXR_BRIDGE_H

#include <stdint.h>

#include "framegen/openxr_layer.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(void);
int psx_mod_openxr_surface(const PSXOpenXRSurface *surface);
int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter);
int psx_mod_openxr_begin(int width, int height, double units_per_meter);
int psx_mod_openxr_view(int which, void *view);
int psx_mod_openxr_input(PSXOpenXRInput *input);
int psx_mod_openxr_hands(PSXOpenXRHands *hands);
int psx_mod_openxr_end(int submit);

/* Desktop mirror of PSX_VR_DESKTOP_MIRROR: 0 off, 1 left eye, 2 both side by
 * side, 3 right eye. The parse of one value (null: unset), and the mode read
 * once and cached. */
int xr_mirror_parse(const char *value);
int xr_mirror_mode(void);
/* The mirror shows eyes: a mode other than 0 and a running session. */
int xr_mirror_active(void);

/* Native-surface settings the swap path reads. */
typedef struct XrNativeSurface {
  int enabled, pending;
  double distance_m, width_m, units_per_meter;
  int rect[4]; /* the last presented picture in the window: x, y, w, h */
} XrNativeSurface;
void xr_native_surface_get(XrNativeSurface *out);
/* After each present: the picture's window rectangle; a frame is pending
 * for the native quad when the native surface is on and the present showed
 * the game's own picture (path codes 0 to 3). */
void xr_native_surface_note(int path, int x, int y, int w, int h);
/* The stereo pair id recorded by the last psx_mod_openxr_begin (0: none). */
uint64_t xr_begin_pair_id(void);

/* Tracked poses to guest terms. Orientations are x, y, z, w; positions in
 * metres; fov is left, right, up, down in radians. The guest's axes are the
 * tracking space's with y and z flipped. 1 when converted, 0 refused with
 * the outputs untouched. */
int vr_pose_to_view(const double *orientation_a, const double *position_a, const double *orientation_b,
                    const double *position_b, const double *fov, int width, double units_per_meter, int height,
                    PSXVRView *out);
int vr_pose_to_transform(const double *orientation_a, const double *position_a, const double *orientation_b,
                         const double *position_b, double *rotation_out, double *translation_out,
                         double units_per_meter);

#ifdef __cplusplus
}
#endif

#endif /* KELVANTOR_OPENXR_BRIDGE_H */
