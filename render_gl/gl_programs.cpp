// The drawing programs: flat and textured primitives in native VRAM
// coordinates on surfaces of any scale, with the console's per-pixel rules
// (palette lookup, texture window, mask bit, dithering, modulation, field
// skipping, per-primitive semi-transparency); plus the copy, pack and
// stencil programs of the VRAM surfaces.
#include "render_gl/gl_programs.h"

namespace glr {

// Shared vertex-stage pieces: depth code decoding and the x stretch.
#define KV_GLSL_VERTEX_COMMON                                                                \
  "uniform float u_shift;\n"                                                                 \
  "uniform float u_xoff;\n"                                                                  \
  "uniform float u_xhalf;\n"                                                                 \
  "uniform float u_xscale;\n"                                                                \
  "uniform float u_xcenter;\n"                                                               \
  "uniform float u_zbias;\n"                                                                 \
  "float stretch_x(float x) {\n"                                                             \
  "  if (u_xscale >= 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;\n"                  \
  "  float s = -u_xscale; float h = u_xhalf / s;\n"                                          \
  "  float lo = u_xcenter - h, hi = u_xcenter + h;\n"                                        \
  "  if (x < lo) return lo - (lo - x) * s;\n"                                                \
  "  if (x > hi) return hi + (x - hi) * s;\n"                                                \
  "  return x;\n"                                                                            \
  "}\n"                                                                                      \
  "float depth_of(float sz) {\n"                                                             \
  "  float b = u_zbias > 0.0 ? 48.0 : 0.0;\n"                                                \
  "  return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - b, 1.0) + 256.0);\n"                   \
  "}\n"                                                                                      \
  "vec4 clip_of(vec2 p, float depth, float w) {\n"                                           \
  "  float s0 = u_shift + 1.0 / 64.0;\n"                                                     \
  "  float x = stretch_x(p.x);\n"                                                            \
  "  return vec4(((x + s0 + u_xoff) / u_xhalf - 1.0) * w, ((p.y + s0) / 256.0 - 1.0) * w,\n" \
  "              depth * w, w);\n"                                                           \
  "}\n"

#define KV_GLSL_DITHER                                                                     \
  "// The 4x4 dither offsets + 4 as nibbles, rows y 0-1 then 2-3:\n"                         \
  "// (-4, 0, -3, 1), (2, -2, 3, -1), (-3, 1, -4, 0), (3, -1, 2, -2).\n"                     \
  "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"         \
  "vec3 dither(vec3 c, vec2 native) {\n"                                                   \
  "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native))) & 3;\n"    \
  "  int i = p.y * 4 + p.x;\n"                                                            \
  "  uint row = i < 8 ? 0x37265140u : 0x26374051u;\n"                                       \
  "  float d = float(int((row >> uint((i & 7) * 4)) & 15u) - 4);\n"                          \
  "  return basis(clamp(floor((c * 255.0 + d) / 8.0), 0.0, 31.0));\n"                      \
  "}\n"

const char* const kGeoVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n" KV_GLSL_VERTEX_COMMON
    "noperspective out vec4 v_col;\n"
    "smooth out vec3 v_colp;\n"
    "flat out float v_cp;\n"
    "flat out float v_elig;\n"
    "flat out float v_b3d;\n"
    "noperspective out vec2 v_native;\n"
    "void main() {\n"
    "  float a = a_col.a;\n"
    "  float m = 0.0, cp = 0.0, elig = 0.0, sz = 0.0, depth = 0.0;\n"
    "  bool clear_vertex = false;\n"
    "  if (a >= 0.0) {\n"
    "    float code = floor(a / 2.0); m = a - 2.0 * code;\n"
    "    if (code >= 131072.0) { elig = 1.0; code -= 131072.0; }\n"
    "    if (code >= 65536.0) { cp = 1.0; code -= 65536.0; }\n"
    "    sz = code;\n"
    "  } else if (a < -1.5) {\n"
    "    uint bits = floatBitsToUint(-a);\n"
    "    m = float(bits & 1u); cp = float((bits >> 1) & 1u); elig = float((bits >> 2) & 1u);\n"
    "    sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "  } else {\n"
    "    clear_vertex = true; depth = 1.0;\n"
    "  }\n"
    "  float w = 1.0;\n"
    "  if (!clear_vertex && sz > 0.5) { depth = depth_of(sz); if (cp > 0.5) w = sz / 1024.0; }\n"
    "  v_col = vec4(a_col.rgb, m);\n"
    "  v_colp = a_col.rgb;\n"
    "  v_cp = cp; v_elig = elig;\n"
    "  v_b3d = (!clear_vertex && sz > 0.5) ? 1.0 : 0.0;\n"
    "  v_native = a_pos + vec2(1.0 / 64.0);\n"
    "  gl_Position = clip_of(a_pos, depth, w);\n"
    "}\n";

const char* const kGeoFs =
    "#version 330\n"
    "uniform int u_skip_field;\n"
    "uniform int u_bcls;\n"
    "uniform int u_badd;\n"
    "uniform int u_dither;\n"
    "uniform int u_accurate;\n"
    "noperspective in vec4 v_col;\n"
    "smooth in vec3 v_colp;\n"
    "flat in float v_cp;\n"
    "flat in float v_elig;\n"
    "flat in float v_b3d;\n"
    "noperspective in vec2 v_native;\n"
    "layout(location = 0) out vec4 frag;\n" KV_GLSL_DITHER
    "void main() {\n"
    "  if (u_skip_field >= 0 && (int(floor(v_native.y)) & 1) == u_skip_field) discard;\n"
    "  if (u_bcls != 0) {\n"
    "    if (u_bcls == 1 && !(v_b3d > 0.999 || u_badd != 0)) discard;\n"
    "    frag = vec4(0.0); return;\n"
    "  }\n"
    "  vec3 c = v_cp > 0.5 ? v_colp : v_col.rgb;\n"
    "  if (u_dither != 0 && v_elig > 0.5) c = dither(c, v_native);\n"
    "  frag = vec4(c, v_col.a);\n"
    "}\n";

const char* const kTexVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "layout(location = 10) in float a_twin;\n"
    "layout(location = 11) in vec4 a_hd_source;\n"
    "layout(location = 12) in float a_hd_mode;\n"
    "layout(location = 13) in float a_filter;\n" KV_GLSL_VERTEX_COMMON
    R"GLSL(
// Varyings are packed into few slots: a software rasterizer sets up and
// interpolates every slot of every triangle.
noperspective out vec4 v_uvn;   // affine uv, native position
noperspective out vec3 v_col;   // colour
smooth out vec4 v_pc;           // perspective uv, perspective colour r, g
smooth out float v_pcb;         // perspective colour b
flat out ivec4 v_pk;            // page x | y << 16, palette x | y << 16, bits, texture window
flat out ivec4 v_limits;
flat out vec4 v_hd;             // replacement image: texel origin u, v, span u, v
void main() {
  float a = a_col.a;
  float sz = 0.0, cp = 0.0;
  if (a > 1.5) {
    uint bits = floatBitsToUint(a);
    cp = float((bits >> 1) & 1u); sz = uintBitsToFloat(bits & ~7u) - 2.0;
  } else if (a < 0.0) {
    float code = -a; if (code >= 65536.0) { cp = 1.0; code -= 65536.0; } sz = code;
  }
  float depth = sz > 0.5 ? depth_of(sz) : 0.0;
  float w = 1.0;
  if (a_q > 0.0) w = 1.0 / a_q; else if (cp > 0.5 && sz > 0.5) w = sz / 1024.0;
  v_uvn = vec4(a_uv, a_pos + vec2(1.0 / 64.0));
  v_col = a_col.rgb;
  v_pc = vec4(a_uv, a_col.rg);
  v_pcb = a_col.b;
  ivec2 tpage = ivec2(a_tpage + 0.5), clut = ivec2(a_clut + 0.5);
  int semi = int(a_semi + 0.5);
  // bits: 0-1 depth, 2 raw, 3-5 semi mode + 1, 6 dither-eligible, 7 perspective uv,
  // 8 perspective colour, 9 precise 3D, 10-14 filter code, 15-17 replacement kind
  int bits = (int(a_depth + 0.5) & 3) | (int(a_raw + 0.5) & 1) << 2 | (semi & 7) << 3 | ((semi >> 3) & 1) << 6 |
             (a_q > 0.0 ? 1 : 0) << 7 | (cp > 0.5 ? 1 : 0) << 8 | (sz > 0.5 ? 1 : 0) << 9 |
             (int(a_filter + 0.5) & 31) << 10 | (int(a_hd_mode + 0.5) & 7) << 15;
  v_hd = a_hd_source;
  v_pk = ivec4(tpage.x | tpage.y << 16, clut.x | clut.y << 16, bits, int(a_twin + 0.5));
  v_limits = ivec4(floor(a_limits + 0.5));
  gl_Position = clip_of(a_pos, depth, w);
}
)GLSL";

// The textured program comes in two variants built from this source: without
// KV_FILTERS every texel is read nearest (the common case, kept short for
// software rasterizers that run every branch); with it the filter code of
// each vertex selects bilinear, stable or edge-directed reads and the
// level-of-detail average.
const char* const kTexFs = "#version 330\n" R"GLSL(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_maskset;
uniform int u_aniso;
uniform int u_bcls;
uniform int u_dither;
uniform int u_accurate;
uniform int u_skip_field;
uniform float u_shift;
noperspective in vec4 v_uvn;
noperspective in vec3 v_col;
smooth in vec4 v_pc;
smooth in float v_pcb;
flat in ivec4 v_pk;
flat in ivec4 v_limits;
flat in vec4 v_hd;
// Unpacked at the start of main.
ivec2 v_tpage, v_clut;
int v_depth, v_raw, v_semi, v_elig, v_persp, v_cp, v_twin, v_filter;
float v_b3d;
vec2 v_native;
void unpack() {
  v_tpage = ivec2(v_pk.x & 0xFFFF, v_pk.x >> 16);
  v_clut = ivec2(v_pk.y & 0xFFFF, v_pk.y >> 16);
  int b = v_pk.z;
  v_depth = b & 3; v_raw = (b >> 2) & 1; v_semi = (b >> 3) & 7; v_elig = (b >> 6) & 1;
  v_persp = (b >> 7) & 1; v_cp = (b >> 8) & 1; v_b3d = float((b >> 9) & 1); v_filter = (b >> 10) & 31;
  v_twin = v_pk.w;
  v_native = v_uvn.zw;
}
layout(location = 0, index = 0) out vec4 frag;
layout(location = 0, index = 1) out vec4 blend_factor;
)GLSL" KV_GLSL_DITHER R"GLSL(
uint word_at(usampler2D s, int x, int y) {
  x &= 1023; y &= 511;
  ivec2 size = textureSize(s, 0);
  if (x >= size.x || y >= size.y) return 0u;
  return texelFetch(s, ivec2(x, y), 0).r;
}
bool has_window() { return (v_twin & 1023) != 0; }
uint texel(int u, int v) {
  u &= 255; v &= 255;
  int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
  if (mx != 0 || my != 0) {
    u = (u & ~(mx * 8)) | ((ox & mx) * 8);
    v = (v & ~(my * 8)) | ((oy & my) * 8);
  } else {
    u = clamp(u, v_limits.x, v_limits.z); v = clamp(v, v_limits.y, v_limits.w);
  }
  // One word read for every depth (4-bit: four texels a word, 8-bit: two),
  // then the palette for the indexed depths.
  int sh = 2 - v_depth;
  uint w = word_at(u_vram, v_tpage.x + (u >> sh), v_tpage.y + v);
  if (v_depth == 2) return w;
  int bits = 4 << v_depth;
  int index = int((w >> uint((u & ((1 << sh) - 1)) * bits)) & ((1u << uint(bits)) - 1u));
  return word_at(u_palette, v_clut.x + index, v_clut.y);
}
#ifdef KV_FILTERS
// The texel read with the coordinate clamped to the limits before it wraps
// (without a texture window).
uint texel_cb(int u, int v) {
  if (!has_window()) { u = clamp(u, v_limits.x, v_limits.z); v = clamp(v, v_limits.y, v_limits.w); }
  return texel(u, v);
}
vec3 kcol(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }
float opaque(uint t) { return t != 0u ? 1.0 : 0.0; }
float stp_of(uint t) { return (t & 0x8000u) != 0u ? 1.0 : 0.0; }
// One bilinear sample at q that counts only opaque texels whose bit 15
// equals stp.
void bilinear_acc(vec2 q, float stp, inout vec3 acc, inout float wsum) {
  vec2 g = q - 0.5;
  vec2 b = floor(g);
  vec2 f = g - b;
  ivec2 ib = ivec2(b);
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      uint t = texel(ib.x + i, ib.y + j);
      float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
      if (t == 0u || stp_of(t) != stp) w = 0.0;
      acc += w * kcol(t);
      wsum += w;
    }
}
// Colour distance of the edge-directed read.
float edge_d(uint a, uint b) {
  vec3 d = (kcol(a) - kcol(b)) / 31.0;
  float y = dot(d, vec3(0.299, 0.587, 0.114));
  float u = dot(d, vec3(-0.169, -0.331, 0.5));
  float v = dot(d, vec3(0.5, -0.419, -0.081));
  return 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v) + ((a == 0u) != (b == 0u) ? 64.0 : 0.0);
}
#endif
void main() {
  unpack();
  if (u_skip_field >= 0 && (int(floor(v_native.y)) & 1) == u_skip_field) discard;
  vec2 uv = v_persp != 0 ? v_pc.xy : v_uvn.xy;
  vec2 uv_hd = uv;  // replacement images are sampled where the pixel is
  float r = 0.5 / (u_shift + 1.0 / 64.0);
  uv += (dFdx(uv) + dFdy(uv)) * r / 64.0;
#ifdef KV_FILTERS
  vec2 dx = dFdx(uv), dy = dFdy(uv);
  int fmode = v_filter & 15;
  vec2 p = (fmode == 1 || fmode == 2) ? uv + vec2(u_shift) : uv;
  ivec2 b = ivec2(floor(p));
  uint t = fmode >= 2 ? texel_cb(b.x, b.y) : texel(b.x, b.y);
#else
  uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
#endif
  // A replacement image spread over the texel rectangle v_hd; its alpha
  // class (transparent, semi-transparent, opaque) stands in for the texel.
  int hd_kind = (v_pk.z >> 15) & 7;
  vec2 hd_tc = (uv_hd - v_hd.xy) / max(v_hd.zw, vec2(1.0));
  vec2 hd_dx = dFdx(hd_tc), hd_dy = dFdy(hd_tc);
  vec4 hd_s = vec4(0.0);
  bool hd_on = false;
  if (hd_kind != 0) {
    hd_s = textureGrad(u_hd_texture, hd_tc, hd_dx, hd_dy);
    int a8 = int(hd_s.a * 255.0 + 0.5);
    bool lit = any(greaterThan(hd_s.rgb, vec3(0.5 / 255.0)));
    int cls = a8 >= 128 ? 255 : 0;
    if (hd_kind == 3) cls = (a8 == 0 && !lit) ? 0 : (a8 < 243 ? 128 : (lit ? 255 : 0));
    else if (hd_kind == 4) cls = a8 < 64 ? 0 : (a8 < 192 ? 128 : 255);
    if (cls == 0) discard;
    t = cls == 128 ? 0x8001u : 1u;
    hd_on = true;
  }
  if (t == 0u) discard;
  bool stp = (t & 0x8000u) != 0u;
#ifdef KV_FILTERS
  vec3 kf = kcol(t);
  bool filtered = false;
  if (fmode == 1) {
    // Bilinear toward the sub-texel offset; transparent neighbours weigh 0.
    vec2 f = fract(p) - 0.5;
    ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 a = abs(f);
    uint t10 = texel(b.x + s.x, b.y), t01 = texel(b.x, b.y + s.y), t11 = texel(b.x + s.x, b.y + s.y);
    float w00 = (1.0 - a.x) * (1.0 - a.y), w10 = a.x * (1.0 - a.y) * opaque(t10);
    float w01 = (1.0 - a.x) * a.y * opaque(t01), w11 = a.x * a.y * opaque(t11);
    float ws = w00 + w10 + w01 + w11;
    kf = (w00 * kcol(t) + w10 * kcol(t10) + w01 * kcol(t01) + w11 * kcol(t11)) / ws;
    stp = (w00 * stp_of(t) + w10 * stp_of(t10) + w01 * stp_of(t01) + w11 * stp_of(t11)) / ws >= 0.5;
    filtered = true;
  } else if (fmode == 2) {
    // Stable: bilinear sub-samples over the footprint, texels of the base
    // texel's kind only.
    vec2 ex = dx, ey = dy;
    float lx = length(ex), ly = length(ey);
    if (lx > 8.0) ex *= 8.0 / lx;
    if (ly > 8.0) ey *= 8.0 / ly;
    int nx = clamp(int(ceil(min(lx, 8.0))), 1, 4), ny = clamp(int(ceil(min(ly, 8.0))), 1, 4);
    vec3 acc = vec3(0.0);
    float ws = 0.0;
    float sb = stp ? 1.0 : 0.0;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        vec2 q = p + ex * ((float(i) + 0.5) / float(nx) - 0.5) + ey * ((float(j) + 0.5) / float(ny) - 0.5);
        bilinear_acc(q, sb, acc, ws);
      }
    if (ws > 0.0) { kf = acc / ws; filtered = true; }
  } else if (fmode == 3) {
    // Edge-directed: blend toward a neighbour across a diagonal edge.
    vec2 fp = abs(dx) + abs(dy);
    if (fp.x < 0.5 && fp.y < 0.5) {
      vec2 fr = p - vec2(b);
      int sx = fr.x >= 0.5 ? 1 : -1, sy = fr.y >= 0.5 ? 1 : -1;
      uint t10 = texel_cb(b.x + sx, b.y), t01 = texel_cb(b.x, b.y + sy);
      if (t != t10 && t != t01) {
        uint t11 = texel_cb(b.x + sx, b.y + sy);
        uint t1m = texel_cb(b.x + sx, b.y - sy), tm1 = texel_cb(b.x - sx, b.y + sy);
        uint t02 = texel_cb(b.x, b.y + 2 * sy), t20 = texel_cb(b.x + 2 * sx, b.y);
        uint tm0 = texel_cb(b.x - sx, b.y), t0m = texel_cb(b.x, b.y - sy);
        uint t12 = texel_cb(b.x + sx, b.y + 2 * sy), t21 = texel_cb(b.x + 2 * sx, b.y + sy);
        float we = edge_d(t, t1m) + edge_d(t, tm1) + edge_d(t11, t02) + edge_d(t11, t20) + 4.0 * edge_d(t01, t10);
        float wi = edge_d(t01, tm0) + edge_d(t01, t12) + edge_d(t10, t21) + edge_d(t10, t0m) + 4.0 * edge_d(t, t11);
        if (we < wi) {
          uint partner = edge_d(t, t10) <= edge_d(t, t01) ? t10 : t01;
          if (partner != 0u) {
            float lx = sx > 0 ? fr.x : 1.0 - fr.x, ly = sy > 0 ? fr.y : 1.0 - fr.y;
            float k = clamp((lx + ly - 1.5) / max(fp.x + fp.y, 0.001) + 0.5, 0.0, 1.0);
            kf = mix(kf, kcol(partner), k);
            filtered = true;
          }
        }
      }
    }
  }
  if ((v_filter & 16) != 0) {
    // Level of detail: boxes of nearest taps along the major axis.
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
    if (major > 1.0) {
      vec2 axis = lx >= ly ? dx : dy;
      int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
      float box = max(minor, major / float(n));
      int k = clamp(int(ceil(box)), 1, 8);
      while (k > 1 && n * k * k > 64) --k;
      vec3 acc = vec3(0.0);
      float cnt = 0.0;
      for (int i = 0; i < n; ++i) {
        vec2 c = uv + axis * ((float(i) + 0.5) / float(n) - 0.5);
        for (int jy = 0; jy < k; ++jy)
          for (int jx = 0; jx < k; ++jx) {
            vec2 q = c + vec2((float(jx) + 0.5) / float(k) - 0.5, (float(jy) + 0.5) / float(k) - 0.5) * box;
            uint tq = texel(int(floor(q.x)), int(floor(q.y)));
            if (tq != 0u && ((tq & 0x8000u) != 0u) == stp) { acc += kcol(tq); cnt += 1.0; }
          }
      }
      if (cnt > 0.0) { kf = acc / cnt; filtered = true; }
    }
  }
#endif
  int mode1 = v_semi;
  if (u_bcls != 0) {
    bool additive = (mode1 == 2 || mode1 == 4) && stp;
    if (u_bcls == 1 && !(v_b3d > 0.999 || additive)) discard;
    if (u_bcls == 2 && mode1 != 0 && stp) discard;
    frag = vec4(0.0); blend_factor = vec4(0.0); return;
  }
  if (u_semipass == 1 && stp) discard;
  if (u_semipass == 2 && !stp) discard;
  ivec3 k = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));
  vec3 c;
  if (hd_on) {
    vec3 col = v_cp != 0 ? vec3(v_pc.zw, v_pcb) : v_col;
    c = v_raw == 0 ? clamp(hd_s.rgb * col * (255.0 / 128.0), 0.0, 1.0) : hd_s.rgb;
  } else
#ifdef KV_FILTERS
  if (filtered) {
    // A filtered colour lies between texels: modulated without the 5-bit
    // steps of the console's rule.
    vec3 col = v_cp != 0 ? vec3(v_pc.zw, v_pcb) : v_col;
    c = v_raw == 0 ? clamp(basis(kf) * col * (255.0 / 128.0), 0.0, 1.0) : basis(kf);
  } else
#endif
  if (v_raw == 0) {
    vec3 col = v_cp != 0 ? vec3(v_pc.zw, v_pcb) : v_col;
    ivec3 m = ivec3(floor(col * 255.0 + 0.5)) >> 3;
    ivec3 mk = min((k * m) >> 4, ivec3(31));
    c = basis(vec3(mk));
  } else {
    c = basis(vec3(k));
  }
  if (u_dither != 0 && v_elig != 0) c = dither(c, v_native);
  float factor = 0.0;
  if (u_semimode == 4 && stp && mode1 != 0) {
    if (mode1 == 1) { c *= 0.5; factor = 0.5; }
    else if (mode1 == 4) { c *= 0.25; factor = 1.0; }
    else if (mode1 == 2) { factor = 1.0; }
  }
  frag = vec4(c, (stp || u_maskset == 1) ? 1.0 : 0.0);
  blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)GLSL";

const char* const kBlitVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }\n";

const char* const kBlitHiVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "uniform float u_xoff;\n"
    "uniform float u_xhalf;\n"
    "void main() {\n"
    "  gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kBlitFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_stp_pass;\n"
    "uniform int u_maskset;\n"
    "uniform int u_src_div;\n"
    "uniform ivec2 u_src_off;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  vec4 t = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);\n"
    "  bool stp = t.a >= 0.5;\n"
    "  if (u_stp_pass == 1 && stp) discard;\n"
    "  if (u_stp_pass == 2 && !stp) discard;\n"
    "  frag = vec4(t.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "}\n";

const char* const kFullVs =
    "#version 330\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

const char* const kPackFs =
    "#version 330\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_scale;\n"
    "layout(location = 0) out uvec4 word;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "  uvec4 k = uvec4(c * 255.0 + 0.5) >> 3;\n"
    "  uint w = k.r | (k.g << 5) | (k.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);\n"
    "  word = uvec4(w, 0u, 0u, 0u);\n"
    "}\n";

const char* const kStencilFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform ivec2 u_off;\n"
    "layout(location = 0) out vec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0);\n"
    "  if (c.a < 0.5) discard;\n"
    "  frag = vec4(0.0);\n"
    "}\n";

}  // namespace glr

namespace glr {

// The present program: one attribute-less triangle over the viewport.
const char* const kPresentVs =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "  v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "}\n";

const char* const kPresentFs =
    "#version 330\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "uniform sampler2D u_tex;\n"
    "uniform float u_gamma;\n"
    "uniform int u_sharp;\n"
    "uniform vec2 u_tex_size;\n"
    "uniform vec2 u_sharp_scale;\n"
    "uniform int u_chroma;\n"
    "uniform int u_scanline;\n"
    "uniform float u_scanline_strength;\n"
    "uniform float u_scanline_lines;\n"
    "uniform float u_scanline_scale;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform int u_surface;\n"
    KV_GLSL_SHOWN555
    "vec2 in_rect(vec2 c) {\n"
    "  return clamp(c, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw));\n"
    "}\n"
    "vec4 bicubic(vec2 t) {\n"
    "  vec2 t1 = floor(t - 0.5) + 0.5;\n"
    "  vec2 f = t - t1;\n"
    "  vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "  vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "  vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "  vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "  vec2 w12 = w1 + w2;\n"
    "  vec2 p0 = (t1 - 1.0) / u_tex_size;\n"
    "  vec2 p1 = (t1 + w2 / w12) / u_tex_size;\n"
    "  vec2 p2 = (t1 + 2.0) / u_tex_size;\n"
    "  return (texture(u_tex, vec2(p0.x, p0.y)) * w0.x + texture(u_tex, vec2(p1.x, p0.y)) * w12.x +\n"
    "          texture(u_tex, vec2(p2.x, p0.y)) * w3.x) * w0.y +\n"
    "         (texture(u_tex, vec2(p0.x, p1.y)) * w0.x + texture(u_tex, vec2(p1.x, p1.y)) * w12.x +\n"
    "          texture(u_tex, vec2(p2.x, p1.y)) * w3.x) * w12.y +\n"
    "         (texture(u_tex, vec2(p0.x, p2.y)) * w0.x + texture(u_tex, vec2(p1.x, p2.y)) * w12.x +\n"
    "          texture(u_tex, vec2(p2.x, p2.y)) * w3.x) * w3.y;\n"
    "}\n"
    "void main() {\n"
    "  vec4 c;\n"
    "  if (u_sharp == 1) {\n"
    "    vec2 s = max(u_sharp_scale, vec2(1.0));\n"
    "    vec2 t = v_uv * u_tex_size;\n"
    "    vec2 w = floor(t);\n"
    "    vec2 d = t - w - 0.5;\n"
    "    vec2 band = 0.5 - 0.5 / s;\n"
    "    vec2 f = (d - clamp(d, -band, band)) * s + 0.5;\n"
    "    c = texture(u_tex, in_rect((w + f) / u_tex_size));\n"
    "  } else if (u_sharp == 2) {\n"
    "    c = bicubic(v_uv * u_tex_size);\n"
    "  } else if (u_sharp == 3) {\n"
    "    vec2 fp = 1.0 / max(u_sharp_scale, vec2(0.000001));\n"
    "    ivec2 n = clamp(ivec2(ceil(fp / 2.0)), ivec2(1), ivec2(8));\n"
    "    vec2 st = fp / vec2(n);\n"
    "    vec2 first = v_uv * u_tex_size - fp / 2.0 + st / 2.0;\n"
    "    vec4 acc = vec4(0.0);\n"
    "    for (int j = 0; j < n.y; ++j)\n"
    "      for (int i = 0; i < n.x; ++i)\n"
    "        acc += texture(u_tex, in_rect((first + vec2(float(i), float(j)) * st) / u_tex_size));\n"
    "    c = acc / float(n.x * n.y);\n"
    "  } else {\n"
    "    c = texture(u_tex, v_uv);\n"
    "  }\n"
    "  if (u_chroma != 0) {\n"
    "    vec2 centre = (floor(v_uv * u_tex_size) + 0.5) / u_tex_size;\n"
    "    float cb = 0.0, cr = 0.0;\n"
    "    for (int j = -1; j <= 1; ++j)\n"
    "      for (int i = -1; i <= 1; ++i) {\n"
    "        vec3 s = texture(u_tex, in_rect(centre + vec2(float(i), float(j)) / u_tex_size)).rgb;\n"
    "        float wgt = float((2 - abs(i)) * (2 - abs(j)));\n"
    "        cb += wgt * (-0.168736 * s.r - 0.331264 * s.g + 0.5 * s.b);\n"
    "        cr += wgt * (0.5 * s.r - 0.418688 * s.g - 0.081312 * s.b);\n"
    "      }\n"
    "    cb /= 16.0;\n"
    "    cr /= 16.0;\n"
    "    float y = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;\n"
    "    c.rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);\n"
    "  }\n"
    "  if (u_surface != 0) c.rgb = shown555(c.rgb, u_surface);\n"
    KV_GLSL_SCANLINE_GAMMA
    "  frag = c;\n"
    "}\n";

}  // namespace glr

#undef KV_GLSL_VERTEX_COMMON
#undef KV_GLSL_DITHER
