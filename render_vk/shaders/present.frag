#version 450
// The source rectangle (left, top, right, bottom, normalised) fills the
// viewport; the picture is opaque. The source is a surface: each channel a
// 5-bit k stored as k x 8/255 (a blend may leave the low three bits set; the
// pixel is still k, as the VRAM word packs it). The picture shows k widened
// by bit replication, (k << 3) | (k >> 2), as the software presenter shows it
// (31 -> 255). With linear filtering the four texels around the point are
// widened first and then mixed, so a scaled picture stays as smooth as plain
// linear sampling. A CPU picture (mode bit 1) is 8-bit already and is shown
// as it is.
//
// Scanlines (strength above 0) darken each source line towards its end:
// `lines` source lines fill the viewport, each `scale` window rows high; the
// phase is taken at the bottom edge of each window row, so at whole multiples
// the last row of a line is the darkest. They fade in between 1 and 2 window
// rows per line.
layout(binding = 0) uniform sampler2D source;
layout(push_constant) uniform Push {
  vec4 rect;
  int mode;
  float strength;
  float lines;
  float scale;
} pc;
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 o_col;

// Texels outside the source rectangle are never read: a filtered picture's
// edge repeats its own last pixels rather than blending in VRAM beyond it.
vec3 shown(ivec2 p) {
  vec2 sz = vec2(textureSize(source, 0));
  ivec2 lo = ivec2(floor(min(pc.rect.xy, pc.rect.zw) * sz + 0.5));
  ivec2 hi = max(ivec2(floor(max(pc.rect.xy, pc.rect.zw) * sz + 0.5)) - 1, lo);
  vec3 c = texelFetch(source, clamp(p, lo, hi), 0).rgb;
  if ((pc.mode & 2) != 0) return c;
  vec3 k = floor(floor(c * 255.0 + 0.5) / 8.0);
  return (k * 8.0 + floor(k / 4.0)) / 255.0;
}

void main() {
  vec2 uv = mix(pc.rect.xy, pc.rect.zw, v_uv);
  vec2 sz = vec2(textureSize(source, 0));
  vec3 c;
  if ((pc.mode & 1) == 0) {
    c = shown(ivec2(floor(uv * sz)));
  } else {
    vec2 q = uv * sz - 0.5;
    ivec2 i = ivec2(floor(q));
    vec2 f = q - floor(q);
    c = mix(mix(shown(i), shown(i + ivec2(1, 0)), f.x), mix(shown(i + ivec2(0, 1)), shown(i + ivec2(1, 1)), f.x), f.y);
  }
  if (pc.strength > 0.0) {
    float gate = clamp(pc.scale - 1.0, 0.0, 1.0);
    if (gate > 0.0) {
      float p = fract(v_uv.y * pc.lines + 0.5 / pc.scale);
      float beam = sin(3.14159265 * p);
      c *= 1.0 - pc.strength * gate * (1.0 - beam);
    }
  }
  o_col = vec4(c, 1.0);
}
