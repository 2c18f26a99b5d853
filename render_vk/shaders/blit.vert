#version 450
// A rectangle of native VRAM pixels drawn as two triangles from the vertex index.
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
void main() {
  const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
  vec2 c = corners[gl_VertexIndex];
  float x = float(pc.rect.x) + float(pc.rect.z - pc.rect.x) * c.x;
  float y = float(pc.rect.y) + float(pc.rect.w - pc.rect.y) * c.y;
  gl_Position = vec4((x + pc.shift) / 512.0 - 1.0, (y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
}
