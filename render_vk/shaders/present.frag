#version 450
// The source rectangle (left, top, right, bottom, normalised) fills the
// viewport; the picture is opaque.
layout(binding = 0) uniform sampler2D source;
layout(push_constant) uniform Push {
  vec4 rect;
} pc;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;
void main() { o_col = vec4(texture(source, mix(pc.rect.xy, pc.rect.zw, v_uv)).rgb, 1.0); }
