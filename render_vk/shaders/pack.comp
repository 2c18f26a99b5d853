#version 450
// Packs the VRAM colour image (internal resolution) into the raw 16-bit mirror.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(binding = 0) uniform sampler2D u_vram;
layout(binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform Push {
  int scale;
  int x0;
  int y0;
} pc;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.x0, pc.y0);
  if (p.x >= 1024 || p.y >= 512) return;
  vec4 c = texelFetch(u_vram, p * pc.scale, 0);
  uvec3 k = uvec3(floor(c.rgb * 255.0 + 0.5)) >> 3;
  uint w = k.r | (k.g << 5) | (k.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
  imageStore(u_raw, p, uvec4(w, 0u, 0u, 0u));
}
