#version 450
// Untextured primitives: position in native VRAM pixels, colour and mask bit.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_col;
layout(push_constant) uniform Push {
  float shift;
  float x_offset;
  float x_half;
} pc;
layout(location = 0) noperspective out vec4 v_col;
void main() {
  gl_Position = vec4((in_pos.x + pc.shift + pc.x_offset) / pc.x_half - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
  v_col = in_col;
}
