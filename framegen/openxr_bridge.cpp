// The OpenXR bridge (framegen/openxr_bridge.h): gates in front of the layer,
// the desktop mirror and the pose conversions.
#include "framegen/openxr_bridge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/cycles.h"
#include "framegen/render_pass_transaction.h"
#include "render_gl/gl_openxr.h"
#include "render_gl/gl_renderer.h"
#include "render_gl/gl_stereo.h"

namespace {

uint64_t s_xr_begin_pair = 0;
int s_native_surface_enabled = 0;
int s_native_surface_pending = 0;
double s_native_surface_distance = 0;
double s_native_surface_width = 0;
double s_native_surface_units = 0;
int s_native_surface_rect[4] = {};
int s_xr_mirror = -2;

void guard(const char *label) { gl_renderer_render_thread_sync(label); }

PSXOpenXRStats layer_stats() {
  PSXOpenXRStats s{};
  psx_openxr_stats(&s);
  return s;
}

bool pass_active() { return g_psx_render_pass_active != 0; }

// The stereo pair published now: its id and guest cycle, 0 when none is
// valid.
uint64_t current_pair_id(uint64_t *guest_cycle) {
  StereoPairDiag d{};
  gl_renderer_stereo_diag(&d);
  *guest_cycle = d.valid ? d.guest_cycle : 0;
  return d.valid ? d.pair_id : 0;
}

bool finite3(const double *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Unit-quaternion rotation (x, y, z, w) after normalising; false for a
// non-finite component or a squared length outside 0.5..1.5.
bool quat_matrix(const double *q, double r[9]) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q[i])) return false;
  const double n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  if (!(n2 >= 0.5 && n2 <= 1.5)) return false;
  const double n = std::sqrt(n2);
  const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
  const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
  std::memcpy(r, m, sizeof m);
  return true;
}

// S * A^T * B * S with S = diag(1, -1, -1).
void flipped_relative(const double a[9], const double b[9], double out[9]) {
  const double s[3] = {1, -1, -1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += a[k * 3 + i] * b[k * 3 + j];
      out[i * 3 + j] = s[i] * v * s[j];
    }
}

// S * A^T * d * units.
void flipped_offset(const double a[9], const double *d, double units, double out[3]) {
  const double s[3] = {1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    double v = 0;
    for (int k = 0; k < 3; ++k) v += a[k * 3 + i] * d[k];
    out[i] = s[i] * v * units;
  }
}

bool units_ok(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

}  // namespace

extern "C" {

int psx_mod_openxr_enable(int on) {
  guard("openxr_enable");
  if (pass_active() || layer_stats().frame_open) return 0;
  return psx_openxr_enable(on);
}

void psx_mod_openxr_recenter(void) {
  guard("openxr_recenter");
  psx_openxr_recenter();
}

int psx_mod_openxr_quad(void) {
  guard("openxr_quad");
  if (pass_active()) return 0;
  const PSXOpenXRStats s = layer_stats();
  return psx_openxr_quad(s.quad_distance_m, s.quad_width_m, s.quad_height_m);
}

int psx_mod_openxr_surface(const PSXOpenXRSurface *surface) {
  guard("openxr_surface");
  if (pass_active()) return 0;
  return psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double distance_m, double width_m, double units_per_meter) {
  guard("openxr_native_surface");
  if (!std::isfinite(distance_m) || !std::isfinite(width_m) || !std::isfinite(units_per_meter)) return 0;
  const PSXOpenXRStats s = layer_stats();
  if (pass_active() || s.frame_open || !s.compiled) return 0;
  if (distance_m != 0) {
    if (distance_m < 0.25 || distance_m > 20.0 || !(width_m > 0 && width_m <= 10.0) || !units_ok(units_per_meter))
      return 0;
  }
  s_native_surface_enabled = distance_m != 0;
  s_native_surface_pending = 0;
  s_native_surface_distance = distance_m;
  s_native_surface_width = width_m;
  s_native_surface_units = units_per_meter;
  return 1;
}

int psx_mod_openxr_begin(int width, int height, double units_per_meter) {
  guard("openxr_begin");
  if (s_native_surface_enabled || pass_active()) return 0;
  if (width < 1 || width > 1024 || height < 1 || height > 512) return 0;
  if (transaction_status(kRenderPassKindStereo) != 0) return 0;
  uint64_t cycle = 0;
  s_xr_begin_pair = current_pair_id(&cycle);
  return psx_openxr_begin(width, height, units_per_meter);
}

int psx_mod_openxr_view(int which, void *view) {
  guard("openxr_view");
  return psx_openxr_view(which, view);
}

int psx_mod_openxr_input(PSXOpenXRInput *input) {
  guard("openxr_input");
  if (pass_active()) return 0;
  return psx_openxr_input(input);
}

int psx_mod_openxr_hands(PSXOpenXRHands *hands) {
  guard("openxr_hands");
  return psx_openxr_hands(hands);
}

int psx_mod_openxr_end(int submit) {
  guard("openxr_end");
  uint64_t cycle = 0;
  const uint64_t pair = current_pair_id(&cycle);
  if (submit && pair != 0 && !pass_active() && pair != s_xr_begin_pair) psx_openxr_pair_metadata(pair, cycle);
  return psx_openxr_end(submit, openxr_copy_eye);
}

int xr_mirror_parse(const char *v) {
  if (!v || !*v) return 1;
  if (v[0] == '0') return 0;
  if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
  if (!std::strcmp(v, "right") || !std::strcmp(v, "3") || !std::strcmp(v, "r")) return 3;
  return 1;
}

int xr_mirror_mode(void) {
  if (s_xr_mirror == -2) s_xr_mirror = xr_mirror_parse(std::getenv("PSX_VR_DESKTOP_MIRROR"));
  return s_xr_mirror;
}

int xr_mirror_active(void) { return xr_mirror_mode() != 0 && layer_stats().running ? 1 : 0; }

void xr_native_surface_get(XrNativeSurface *out) {
  if (!out) return;
  *out = {s_native_surface_enabled, s_native_surface_pending, s_native_surface_distance, s_native_surface_width,
          s_native_surface_units, {}};
  std::memcpy(out->rect, s_native_surface_rect, sizeof out->rect);
}

void xr_native_surface_note(int path, int x, int y, int w, int h) {
  s_native_surface_pending = s_native_surface_enabled && path >= 0 && path <= 3;
  const int rect[4] = {x, y, w, h};
  std::memcpy(s_native_surface_rect, rect, sizeof rect);
}

uint64_t xr_begin_pair_id(void) { return s_xr_begin_pair; }

int vr_pose_to_transform(const double *qa, const double *pa, const double *qb, const double *pb, double *r_out,
                         double *t_out, double units) {
  if (!qa || !pa || !qb || !pb || !r_out || !t_out) return 0;
  if (!units_ok(units) || !finite3(pa) || !finite3(pb)) return 0;
  double ra[9], rb[9];
  if (!quat_matrix(qa, ra) || !quat_matrix(qb, rb)) return 0;
  double r[9], t[3];
  flipped_relative(rb, ra, r);
  const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
  flipped_offset(rb, d, units, t);
  for (double v : t)
    if (!std::isfinite(v) || std::fabs(v) > 65536.0) return 0;
  std::memcpy(r_out, r, sizeof r);
  std::memcpy(t_out, t, sizeof t);
  return 1;
}

int vr_pose_to_view(const double *qa, const double *pa, const double *qb, const double *pb, const double *fov,
                    int width, double units, int height, PSXVRView *out) {
  if (!out || out->size != sizeof(PSXVRView) || !qa || !pa || !qb || !pb || !fov) return 0;
  if (width < 1 || width > 1024 || height < 1 || height > 512 || !units_ok(units)) return 0;
  if (!finite3(pa) || !finite3(pb)) return 0;
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(fov[i]) || std::fabs(fov[i]) >= 1.56) return 0;
  const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
  // Spans within rounding of 0.05 count as 0.05.
  constexpr double kMinSpan = 0.05 + 1e-9;
  if (tr - tl <= kMinSpan || tu - td <= kMinSpan) return 0;
  double ra[9], rb[9];
  if (!quat_matrix(qa, ra) || !quat_matrix(qb, rb)) return 0;
  double m[9], t[3];
  flipped_relative(ra, rb, m);
  const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
  flipped_offset(ra, d, units, t);
  for (double v : t)
    if (!std::isfinite(v) || std::fabs(v) > 65536.0) return 0;
  const double sx = width / (tr - tl), sy = height / (tu - td);
  const double proj[4] = {sx, sy, -tl * sx - width / 2.0, tu * sy - height / 2.0};
  for (double v : proj)
    if (!std::isfinite(v) || std::fabs(v) > 32767.0) return 0;
  PSXVRView v{};
  v.size = sizeof(PSXVRView);
  for (int i = 0; i < 9; ++i) v.rotation_q12[i] = int32_t(std::round(m[i] * 4096.0));
  for (int i = 0; i < 3; ++i) v.translation[i] = int32_t(std::round(t[i]));
  v.valid = 1;
  for (int i = 0; i < 4; ++i) v.projection_q16[i] = int32_t(std::round(proj[i] * 65536.0));
  v.projection_valid = 1;
  std::memcpy(v.rotation, m, sizeof m);
  std::memcpy(v.translation_d, t, sizeof t);
  *out = v;
  return 1;
}

}  // extern "C"
