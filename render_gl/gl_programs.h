// GLSL sources of the renderer's built-in programs.
#pragma once

// The present program's last steps over the colour `c`: the scanline
// overlay and the output gamma (uniforms u_scanline, u_scanline_strength,
// u_scanline_lines, u_scanline_scale, u_gamma; coordinate v_uv).
#define KV_GLSL_SCANLINE_GAMMA                                                               \
  "  if (u_scanline != 0) {\n"                                                               \
  "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                              \
  "    if (gate > 0.0) {\n"                                                                  \
  "      float p = fract(v_uv.y * u_scanline_lines);\n"                                      \
  "      float beam = sin(3.14159265 * p);\n"                                                \
  "      c.rgb *= 1.0 - u_scanline_strength * gate * (1.0 - beam);\n"                        \
  "    }\n"                                                                                  \
  "  }\n"                                                                                    \
  "  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"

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
