// GLSL sources of the renderer's built-in programs.
#pragma once

// The present program's last steps over the colour `c`: the scanline
// overlay and the output gamma (uniforms u_scanline, u_scanline_strength,
// u_scanline_scale, u_gamma, u_uv_rect; coordinate v_uv). Scanlines darken
// each source line (u_scanline_scale window rows high) towards its end; the
// phase is taken at the bottom edge of each window row, the row counted from
// the picture's top edge (where v_uv.y is u_uv_rect.y), so at whole
// multiples the last row of a line is the darkest and the first keeps its
// colour.
#define KV_GLSL_SCANLINE_GAMMA                                                               \
  "  if (u_scanline != 0) {\n"                                                               \
  "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                              \
  "    if (gate > 0.0) {\n"                                                                  \
  "      float t = (v_uv.y - u_uv_rect.y) / (u_uv_rect.w - u_uv_rect.y);\n"                  \
  "      float row = floor(t / max(abs(dFdy(t)), 1e-6));\n"                                 \
  "      float p = fract((row + 1.0) / u_scanline_scale);\n"                                 \
  "      float beam = sin(3.14159265 * p);\n"                                                \
  "      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                        \
  "    }\n"                                                                                  \
  "  }\n"                                                                                    \
  "  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"

// A surface's colour as the player sees it. Surfaces hold a 5-bit channel k
// as k x 8/255 (`basis` 1, accurate blending) or k/31 (`basis` 2); the
// presenters show k widened by bit replication, (k << 3) | (k >> 2), as the
// software presenter does (31 -> 255). `shown555` maps a channel through the
// line joining those 32 points: exact for a stored k (a value within 0.07 of
// a step counts as that step), continuous in between, so linear filtering,
// scaling and the 8-bit colours of unquantised shading stay smooth.
#define KV_GLSL_SHOWN555                                                               \
  "vec3 shown555(vec3 c, int basis) {\n"                                               \
  "  vec3 t = basis == 1 ? c * (255.0 / 8.0) : c * 31.0;\n"                            \
  "  vec3 r = floor(t + 0.5);\n"                                                       \
  "  t = mix(t, r, step(abs(t - r), vec3(0.07)));\n"                                   \
  "  vec3 k = clamp(floor(t), 0.0, 30.0);\n"                                           \
  "  vec3 lo = k * 8.0 + floor(k / 4.0), hi = (k + 1.0) * 8.0 + floor((k + 1.0) / 4.0);\n" \
  "  return mix(lo, hi, clamp(t - k, 0.0, 1.0)) / 255.0;\n"                             \
  "}\n"

namespace glr {

extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitHiVs;
extern const char* const kBlitFs;
extern const char* const kFullVs;
extern const char* const kPackFs;
extern const char* const kStencilFs;
extern const char* const kPresentVs;
extern const char* const kPresentFs;

}  // namespace glr
