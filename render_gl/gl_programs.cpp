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
  "const float D[16] = float[16](-4.0, 0.0, -3.0, 1.0, 2.0, -2.0, 3.0, -1.0,\n"            \
  "                              -3.0, 1.0, -4.0, 0.0, 3.0, -1.0, 2.0, -2.0);\n"           \
  "vec3 basis(vec3 k) { return u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0; }\n"         \
  "vec3 dither(vec3 c, vec2 native) {\n"                                                   \
  "  ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native))) & 3;\n"    \
  "  float d = D[p.y * 4 + p.x];\n"                                                        \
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
    "noperspective out vec2 v_uv;\n"
    "smooth out vec2 v_uvp;\n"
    "noperspective out vec3 v_col;\n"
    "smooth out vec3 v_colp;\n"
    "flat out ivec2 v_tpage;\n"
    "flat out ivec2 v_clut;\n"
    "flat out int v_depth;\n"
    "flat out int v_raw;\n"
    "flat out ivec4 v_limits;\n"
    "flat out int v_semi;\n"
    "flat out int v_elig;\n"
    "flat out int v_persp;\n"
    "flat out int v_cp;\n"
    "flat out int v_twin;\n"
    "flat out float v_b3d;\n"
    "noperspective out vec2 v_native;\n"
    "void main() {\n"
    "  float a = a_col.a;\n"
    "  float sz = 0.0, cp = 0.0;\n"
    "  if (a > 1.5) {\n"
    "    uint bits = floatBitsToUint(a);\n"
    "    cp = float((bits >> 1) & 1u); sz = uintBitsToFloat(bits & ~7u) - 2.0;\n"
    "  } else if (a < 0.0) {\n"
    "    float code = -a; if (code >= 65536.0) { cp = 1.0; code -= 65536.0; } sz = code;\n"
    "  }\n"
    "  float depth = sz > 0.5 ? depth_of(sz) : 0.0;\n"
    "  float w = 1.0;\n"
    "  if (a_q > 0.0) w = 1.0 / a_q; else if (cp > 0.5 && sz > 0.5) w = sz / 1024.0;\n"
    "  v_uv = a_uv; v_uvp = a_uv;\n"
    "  v_col = a_col.rgb; v_colp = a_col.rgb;\n"
    "  v_tpage = ivec2(a_tpage + 0.5); v_clut = ivec2(a_clut + 0.5);\n"
    "  v_depth = int(a_depth + 0.5); v_raw = int(a_raw + 0.5);\n"
    "  v_limits = ivec4(floor(a_limits + 0.5));\n"
    "  int semi = int(a_semi + 0.5); v_semi = semi & 7; v_elig = (semi >> 3) & 1;\n"
    "  v_persp = a_q > 0.0 ? 1 : 0; v_cp = cp > 0.5 ? 1 : 0;\n"
    "  v_twin = int(a_twin + 0.5);\n"
    "  v_b3d = sz > 0.5 ? 1.0 : 0.0;\n"
    "  v_native = a_pos + vec2(1.0 / 64.0);\n"
    "  gl_Position = clip_of(a_pos, depth, w);\n"
    "}\n";

const char* const kTexFs =
    "#version 330\n"
    "uniform usampler2D u_vram;\n"
    "uniform usampler2D u_palette;\n"
    "uniform sampler2D u_hd_texture;\n"
    "uniform int u_semipass;\n"
    "uniform int u_semimode;\n"
    "uniform int u_maskset;\n"
    "uniform int u_aniso;\n"
    "uniform int u_bcls;\n"
    "uniform int u_dither;\n"
    "uniform int u_accurate;\n"
    "uniform int u_skip_field;\n"
    "uniform float u_shift;\n"
    "noperspective in vec2 v_uv;\n"
    "smooth in vec2 v_uvp;\n"
    "noperspective in vec3 v_col;\n"
    "smooth in vec3 v_colp;\n"
    "flat in ivec2 v_tpage;\n"
    "flat in ivec2 v_clut;\n"
    "flat in int v_depth;\n"
    "flat in int v_raw;\n"
    "flat in ivec4 v_limits;\n"
    "flat in int v_semi;\n"
    "flat in int v_elig;\n"
    "flat in int v_persp;\n"
    "flat in int v_cp;\n"
    "flat in int v_twin;\n"
    "flat in float v_b3d;\n"
    "noperspective in vec2 v_native;\n"
    "layout(location = 0, index = 0) out vec4 frag;\n"
    "layout(location = 0, index = 1) out vec4 blend_factor;\n" KV_GLSL_DITHER
    "uint word_at(usampler2D s, int x, int y) {\n"
    "  x &= 1023; y &= 511;\n"
    "  ivec2 size = textureSize(s, 0);\n"
    "  if (x >= size.x || y >= size.y) return 0u;\n"
    "  return texelFetch(s, ivec2(x, y), 0).r;\n"
    "}\n"
    "uint texel(int u, int v) {\n"
    "  u &= 255; v &= 255;\n"
    "  int mx = v_twin & 31, my = (v_twin >> 5) & 31, ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;\n"
    "  if (mx != 0 || my != 0) {\n"
    "    u = (u & ~(mx * 8)) | ((ox & mx) * 8);\n"
    "    v = (v & ~(my * 8)) | ((oy & my) * 8);\n"
    "  } else {\n"
    "    u = clamp(u, v_limits.x, v_limits.z); v = clamp(v, v_limits.y, v_limits.w);\n"
    "  }\n"
    "  int row = v_tpage.y + v;\n"
    "  if (v_depth == 0) {\n"
    "    uint w = word_at(u_vram, v_tpage.x + u / 4, row);\n"
    "    int index = int((w >> uint((u & 3) * 4)) & 15u);\n"
    "    return word_at(u_palette, v_clut.x + index, v_clut.y);\n"
    "  }\n"
    "  if (v_depth == 1) {\n"
    "    uint w = word_at(u_vram, v_tpage.x + u / 2, row);\n"
    "    int index = int((w >> uint((u & 1) * 8)) & 255u);\n"
    "    return word_at(u_palette, v_clut.x + index, v_clut.y);\n"
    "  }\n"
    "  return word_at(u_vram, v_tpage.x + u, row);\n"
    "}\n"
    "void main() {\n"
    "  if (u_skip_field >= 0 && (int(floor(v_native.y)) & 1) == u_skip_field) discard;\n"
    "  vec2 uv = v_persp != 0 ? v_uvp : v_uv;\n"
    "  float r = 0.5 / (u_shift + 1.0 / 64.0);\n"
    "  uv += (dFdx(uv) + dFdy(uv)) * r / 64.0;\n"
    "  uint t = texel(int(floor(uv.x)), int(floor(uv.y)));\n"
    "  if (t == 0u) discard;\n"
    "  bool stp = (t & 0x8000u) != 0u;\n"
    "  int mode1 = v_semi;\n"
    "  if (u_bcls != 0) {\n"
    "    bool additive = (mode1 == 2 || mode1 == 4) && stp;\n"
    "    if (u_bcls == 1 && !(v_b3d > 0.999 || additive)) discard;\n"
    "    if (u_bcls == 2 && mode1 != 0 && stp) discard;\n"
    "    frag = vec4(0.0); blend_factor = vec4(0.0); return;\n"
    "  }\n"
    "  if (u_semipass == 1 && stp) discard;\n"
    "  if (u_semipass == 2 && !stp) discard;\n"
    "  ivec3 k = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));\n"
    "  vec3 c;\n"
    "  if (v_raw == 0) {\n"
    "    vec3 col = v_cp != 0 ? v_colp : v_col;\n"
    "    ivec3 m = ivec3(floor(col * 255.0 + 0.5)) >> 3;\n"
    "    ivec3 mk = min((k * m) >> 4, ivec3(31));\n"
    "    c = basis(vec3(mk));\n"
    "  } else {\n"
    "    c = basis(vec3(k));\n"
    "  }\n"
    "  if (u_dither != 0 && v_elig != 0) c = dither(c, v_native);\n"
    "  float factor = 0.0;\n"
    "  if (u_semimode == 4 && stp && mode1 != 0) {\n"
    "    if (mode1 == 1) { c *= 0.5; factor = 0.5; }\n"
    "    else if (mode1 == 4) { c *= 0.25; factor = 1.0; }\n"
    "    else if (mode1 == 2) { factor = 1.0; }\n"
    "  }\n"
    "  frag = vec4(c, (stp || u_maskset == 1) ? 1.0 : 0.0);\n"
    "  blend_factor = vec4(0.0, 0.0, 0.0, factor);\n"
    "}\n";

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
