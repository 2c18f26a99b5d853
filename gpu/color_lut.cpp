// Screen colour models: tables of the 32768 15-bit colours computed from the
// phosphor primaries, gamma and black/white levels of a television kind,
// converted to the sRGB (or Display P3) primaries of the host screen.
#include "gpu/color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

struct ColorLut {
  uint8_t rgb[32768 * 3];
  uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305, "colour table layout");

namespace {

using Mat = double[3][3];

struct Screen {
  double prim[3][2];  // red, green, blue chromaticities
  double gamma_base, gamma_gain, default_strength;
  double black, white;
};

const Screen kScreens[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.4, 0.0, 0.004, 0.92},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 2.4, 0.4, 0.25, 0.012, 0.9},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 2.35, 0.0, 0.0, 0.002, 0.95},
};
const double kSrgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
const double kP3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
const double kD65xy[2] = {0.3127, 0.329};
const double kTargetWhite[3] = {0.950456, 1.0, 1.089058};

uint8_t raw8(int v5) { return color_widen5(unsigned(v5)); }

void mul(const Mat a, const Mat b, Mat out) {
  Mat r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  std::memcpy(out, r, sizeof(Mat));
}

void mul_vec(const Mat a, const double v[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; ++i) r[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
  std::memcpy(out, r, sizeof(r));
}

void invert(const Mat m, Mat out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Mat r;
  r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  std::memcpy(out, r, sizeof(Mat));
}

void xy_to_xyz(const double xy[2], double out[3]) {
  out[0] = xy[0] / xy[1];
  out[1] = 1.0;
  out[2] = (1.0 - xy[0] - xy[1]) / xy[1];
}

// RGB-to-XYZ of three primaries, scaled so that RGB (1, 1, 1) gives `white`.
void rgb_to_xyz(const double prim[3][2], const double white[3], Mat out) {
  Mat p;
  for (int c = 0; c < 3; ++c) {
    double col[3];
    xy_to_xyz(prim[c], col);
    for (int r = 0; r < 3; ++r) p[r][c] = col[r];
  }
  Mat inv;
  invert(p, inv);
  double s[3];
  mul_vec(inv, white, s);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = p[r][c] * s[c];
}

// Bradford chromatic adaptation from white `from` to white `to` (XYZ).
void bradford(const double from[3], const double to[3], Mat out) {
  const Mat b = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  Mat b_inv;
  invert(b, b_inv);
  double cf[3], ct[3];
  mul_vec(b, from, cf);
  mul_vec(b, to, ct);
  Mat d = {{ct[0] / cf[0], 0, 0}, {0, ct[1] / cf[1], 0}, {0, 0, ct[2] / cf[2]}};
  Mat t;
  mul(d, b, t);
  mul(b_inv, t, out);
}

double srgb_encode(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }

uint8_t to_byte(double y) {
  if (!(y >= 0.0)) return 0;
  return uint8_t(std::trunc(std::min(1.0, y) * 255.0 + 0.5));
}

// Display-side state: the configured kind and the table built for it.
int s_screen_kind_cfg = 0;
ColorLut* s_screen_lut = nullptr;
bool s_screen_lut_init = false;

const ColorLut* current_table() {
  if (s_screen_lut_init) return s_screen_lut;
  color_lut_destroy(s_screen_lut);
  s_screen_lut = nullptr;
  int kind = s_screen_kind_cfg;
  int env_kind = 0;
  if (screen_kind_from_name(std::getenv("PSX_SCREEN"), &env_kind)) kind = env_kind;
  if (kind != 0) {
    const ColorLutParams params{kind, -1.0, 0};
    s_screen_lut = color_lut_create(&params);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
      color_lut_destroy(s_screen_lut);
      s_screen_lut = nullptr;
    }
  }
  s_screen_lut_init = true;
  return s_screen_lut;
}

}  // namespace

extern "C" {

ColorLut* color_lut_create(const ColorLutParams* params) {
  auto* lut = new (std::nothrow) ColorLut;
  if (!lut) return nullptr;
  const int kind = params ? params->kind : 0;
  if (kind < 1 || kind > 3) {
    for (int c = 0; c < 32768; ++c) {
      lut->rgb[3 * c] = raw8(c & 31);
      lut->rgb[3 * c + 1] = raw8((c >> 5) & 31);
      lut->rgb[3 * c + 2] = raw8((c >> 10) & 31);
    }
    lut->passthrough = 1;
    return lut;
  }
  const Screen& sc = kScreens[kind];
  const double strength = params->strength < 0.0 ? sc.default_strength : params->strength;
  const double gamma = sc.gamma_base + sc.gamma_gain * std::min(1.0, strength);
  double screen_white[3];
  xy_to_xyz(kD65xy, screen_white);
  Mat screen, target, target_inv, adapt, m;
  rgb_to_xyz(sc.prim, screen_white, screen);
  rgb_to_xyz(params->target == 1 ? kP3 : kSrgb, kTargetWhite, target);
  invert(target, target_inv);
  bradford(screen_white, kTargetWhite, adapt);
  mul(adapt, screen, m);
  mul(target_inv, m, m);
  double level[32];
  for (int v = 0; v < 32; ++v) level[v] = std::min(1.0, sc.white * std::pow(double(v) / 31.0, gamma));
  for (int c = 0; c < 32768; ++c) {
    const double lin[3] = {level[c & 31], level[(c >> 5) & 31], level[(c >> 10) & 31]};
    double out[3];
    mul_vec(m, lin, out);
    for (int k = 0; k < 3; ++k) {
      double x = out[k];
      if (!(x >= 0.0)) x = 0.0;
      if (x > 1.0) x = 1.0;
      x = sc.black + (1.0 - sc.black) * x;
      lut->rgb[3 * c + k] = to_byte(srgb_encode(x));
    }
  }
  lut->passthrough = 0;
  return lut;
}

void color_lut_destroy(ColorLut* lut) { delete lut; }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t c, uint8_t* r, uint8_t* g, uint8_t* b) {
  const size_t i = size_t(c & 0x7FFF) * 3;
  *r = lut->rgb[i];
  *g = lut->rgb[i + 1];
  *b = lut->rgb[i + 2];
}

int screen_kind_from_name(const char* name, int* out) {
  if (!name) return 0;
  static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) {
      if (out) *out = i;
      return 1;
    }
  }
  return 0;
}

int gpu_set_screen_kind(int kind) {
  if (kind < 0 || kind > 3) kind = 0;
  if (kind != s_screen_kind_cfg) {
    s_screen_kind_cfg = kind;
    s_screen_lut_init = false;
  }
  return s_screen_kind_cfg;
}

void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
  *r = *g = *b = 0;
  if (!vram || !info) return;
  const int row = ((y + info->display_y) % 512 + 512) % 512;
  if (info->depth24) {
    const int64_t d = 3 * int64_t(x) + 2 * int64_t(((info->display_x % 1024) + 1024) % 1024);
    if (d < 0 || d > 2045) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(vram + size_t(row) * 1024);
    *r = bytes[d];
    *g = bytes[d + 1];
    *b = bytes[d + 2];
    return;
  }
  const uint16_t p = vram[size_t(row) * 1024 + size_t(((x + info->display_x) % 1024 + 1024) % 1024)];
  if (const ColorLut* lut = current_table()) {
    color_lut_map555(lut, p, r, g, b);
    return;
  }
  *r = raw8(p & 31);
  *g = raw8((p >> 5) & 31);
  *b = raw8((p >> 10) & 31);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
  gpu_display_pixel_rgb_in(gpu_get_vram(), info, x, y, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
  uint8_t r, g, b;
  gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
  return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // extern "C"
