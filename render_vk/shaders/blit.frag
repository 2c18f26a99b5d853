#version 450
// Copies texels of the bound image into VRAM, split by their mask bit.
layout(binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform Push {
  float shift;
  int stp_pass;
  int mask_set;
  int src_div;
  ivec2 src_offset;
  int pad0;
  int pad1;
  ivec4 rect;
} pc;
layout(location = 0) out vec4 o_col;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 t = texelFetch(u_src, p / pc.src_div + pc.src_offset, 0);
  bool stp = t.a >= 0.5;
  if ((pc.stp_pass == 1 && stp) || (pc.stp_pass == 2 && !stp)) discard;
  o_col = vec4(t.rgb, (stp || pc.mask_set != 0) ? 1.0 : 0.0);
}
