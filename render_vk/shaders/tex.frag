#version 450
// Textured primitives: texels and palettes fetched from the raw 16-bit mirror
// of VRAM, texture window or UV clamp, optional filtering, modulation in the
// console's 5-bit arithmetic. Colours are written as 5-bit values times 8, the
// same encoding uploads use, so blending stays exact in 8 bits.
layout(binding = 0) uniform usampler2D u_raw;
layout(push_constant) uniform Push {
  float shift;
  float x_offset;
  float x_half;
  int pass;
  int mask_set;
  int filt;
  int pad0;
  int pad1;
  ivec4 window;
} pc;
layout(location = 0) noperspective in vec2 v_uv_affine;
layout(location = 1) smooth in vec2 v_uv_persp;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec4 v_page_clut;
layout(location = 4) flat in ivec4 v_lim;
layout(location = 5) flat in ivec3 v_depth_raw_persp;
layout(location = 0) out vec4 o_col;

uint rd(int x, int y) { return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r; }

uint texel(int iu, int iv) {
  int um = iu & 255, vm = iv & 255;
  int u, v;
  if (pc.window.x != 0 || pc.window.y != 0) {
    u = (um & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
    v = (vm & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
  } else {
    u = clamp(um, v_lim.x, v_lim.z);
    v = clamp(vm, v_lim.y, v_lim.w);
  }
  int depth = v_depth_raw_persp.x;
  ivec2 page = v_page_clut.xy, clut = v_page_clut.zw;
  if (depth == 0) {
    uint w = rd(page.x + (u >> 2), page.y + v);
    uint idx = (w >> uint((u & 3) * 4)) & 15u;
    return rd(clut.x + int(idx), clut.y);
  }
  if (depth == 1) {
    uint w = rd(page.x + (u >> 1), page.y + v);
    uint idx = (w >> uint((u & 1) * 8)) & 255u;
    return rd(clut.x + int(idx), clut.y);
  }
  return rd(page.x + u, page.y + v);
}

vec3 rgb5(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }

void main() {
  vec2 uv = v_depth_raw_persp.z != 0 ? v_uv_persp : v_uv_affine;
  // Sample a sixty-fourth of a native pixel right of and below the centre,
  // so texel edges never tie (pc.shift is half an internal pixel).
  float scale = 0.5 / pc.shift;
  uv += (dFdx(uv) + dFdy(uv)) * (0.015625 * scale);
  vec3 c5;
  bool stp;
#ifndef FILTERED
  // Nearest only: Mesa's software rasterizer runs every branch for every
  // pixel, so the filtered reads live in their own module.
  {
    uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
    if (t == 0u) discard;
    c5 = rgb5(t);
    stp = (t & 0x8000u) != 0u;
  }
#else
  {
    vec2 s = uv + (pc.shift - 0.015625);
    ivec2 i = ivec2(floor(s));
    vec2 f = s - vec2(i) - 0.5;
    ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 w = abs(f);
    uint t00 = texel(i.x, i.y);
    if (t00 == 0u) discard;
    uint t10 = texel(i.x + d.x, i.y), t01 = texel(i.x, i.y + d.y), t11 = texel(i.x + d.x, i.y + d.y);
    float k00 = (1.0 - w.x) * (1.0 - w.y), k10 = w.x * (1.0 - w.y), k01 = (1.0 - w.x) * w.y, k11 = w.x * w.y;
    if (t10 == 0u) k10 = 0.0;
    if (t01 == 0u) k01 = 0.0;
    if (t11 == 0u) k11 = 0.0;
    float ks = k00 + k10 + k01 + k11;
    c5 = floor((k00 * rgb5(t00) + k10 * rgb5(t10) + k01 * rgb5(t01) + k11 * rgb5(t11)) / ks + 0.5);
    float sb = (k00 * float(t00 >> 15) + k10 * float(t10 >> 15) + k01 * float(t01 >> 15) + k11 * float(t11 >> 15)) / ks;
    stp = sb >= 0.5;
  }
#endif
  if ((pc.pass == 1 && stp) || (pc.pass == 2 && !stp)) discard;
  if (v_depth_raw_persp.y == 0) {
    // Modulation factor in sixteenths (128 is neutral), as the console does.
    ivec3 m = ivec3(floor(v_col.rgb * 255.0 + 0.5)) >> 3;
    c5 = vec3(min((ivec3(c5) * m) >> 4, ivec3(31)));
  }
  o_col = vec4(c5 * 8.0 / 255.0, (stp || pc.mask_set == 1) ? 1.0 : 0.0);
}
