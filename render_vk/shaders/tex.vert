#version 450
// Textured primitives: the fields of the 76-byte vertex.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_lim;
layout(location = 8) in float in_q;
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
layout(location = 0) noperspective out vec2 v_uv_affine;
layout(location = 1) smooth out vec2 v_uv_persp;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec4 v_page_clut;
layout(location = 4) flat out ivec4 v_lim;
layout(location = 5) flat out ivec3 v_depth_raw_persp;
void main() {
  float w = in_q > 0.0 ? 1.0 / in_q : 1.0;
  gl_Position = vec4(((in_pos.x + pc.shift + pc.x_offset) / pc.x_half - 1.0) * w,
                     ((in_pos.y + pc.shift) / 256.0 - 1.0) * w, 0.0, w);
  v_uv_affine = in_uv;
  v_uv_persp = in_uv;
  v_col = in_col;
  v_page_clut = ivec4(int(in_page.x + 0.5), int(in_page.y + 0.5), int(in_clut.x + 0.5), int(in_clut.y + 0.5));
  v_lim = ivec4(floor(in_lim + 0.5));
  v_depth_raw_persp = ivec3(int(in_depth + 0.5), int(in_raw + 0.5), in_q > 0.0 ? 1 : 0);
}
