#include "render_gl/gl_fg_reproject.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_place.h"
#include "framegen/fg_reproject.h"
#include "render_gl/gl_hiw.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_wide.h"

namespace glr {

void (*rp_on_cold)(int n) = nullptr;
void (*rp_on_fail)() = nullptr;

namespace {

const char* const kClassVs =
    "#version 330 core\n"
    "layout(location = 0) in vec4 a_p;\n"
    "layout(location = 1) in float a_view;\n"
    "uniform vec2 u_size;\n"
    "flat out float v_cls;\n"
    "flat out float v_view;\n"
    "out float v_iz;\n"
    "void main() {\n"
    "  float d = a_p.z > 0.0 ? clamp((1.0 / a_p.z) / 262144.0, 0.0, 0.99999) : 0.0;\n"
    "  gl_Position = vec4(a_p.x / u_size.x * 2.0 - 1.0, a_p.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);\n"
    "  v_iz = a_p.z;\n"
    "  v_cls = a_p.w;\n"
    "  v_view = a_view;\n"
    "}\n";

const char* const kClassFs =
    "#version 330 core\n"
    "flat in float v_cls;\n"
    "flat in float v_view;\n"
    "in float v_iz;\n"
    "out vec4 o;\n"
    "void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }\n";

// The warp. A cell is one display pixel between four grid corners; corner
// g reads the class texel at 2 g. A corner is usable when its class is 1 or
// 4 with a positive inverse depth and a view with a projection; it is
// moved with its view's projection and transform. A cell is drawn when its
// four corners are usable, of one view, and its warped edges are at most
// 1.5 display pixels long; otherwise the picture below stays.
//
// The grid is walked in blocks of 8 x 8 cells, sorted once per class
// buffer (the block pass): empty (no usable corner), even (every corner
// usable, one view, and every inverse depth within 1/1000 of the block's
// two corner triangles, and within what moves a point by 1/50 pixel under
// the flip's translation: the block warps as one quad), or mixed. A mixed
// block is taken in quarters and eighths (squares of 4 and 2 cells) that
// are even in the same sense, and what is left in groups of 2 x 2 cells
// whose corners the geometry stage warps one by one, emitting each drawn
// cell. The lists of squares and groups are made on the CPU from the sorted
// kinds (one read-back per class buffer). A block also tells whether it
// holds class-0 or class-3 texels, the only ones the resolve writes, and
// which of its squares of 2 cells do.
const char* const kGridCommon =
    "#version 330 core\n"
    "#define BLOCK 8\n"
    "uniform sampler2D u_z;\n"
    "uniform ivec2 u_zsize;\n"
    "uniform int u_zs;\n"
    "uniform ivec2 u_grid;\n"
    "uniform ivec2 u_boff;\n"
    "vec4 cls_at(ivec2 g) { return texelFetch(u_z, clamp(g * u_zs, ivec2(0), u_zsize - 1), 0); }\n"
    // The corner's view, -1 when it is not usable.
    "int usable(vec4 t) {\n"
    "  int cl = int(t.y + 0.5);\n"
    "  int v = int(t.z + 0.5);\n"
    "  return ((cl != 1 && cl != 4) || !(t.x > 0.0) || v < 0 || v > 3) ? -1 : v;\n"
    "}\n";

const char* const kBlockFs =
    "out vec4 o;\n"
    "uniform vec4 u_iz_tol;\n"
    "float iz[(BLOCK + 1) * (BLOCK + 1)];\n"
    "int vw[(BLOCK + 1) * (BLOCK + 1)];\n"
    // Square (i0, j0) of `s` cells: every corner usable, of one view, its
    // inverse depth within the view's tolerance of the square's two corner
    // triangles.
    "bool even(int i0, int j0, int s) {\n"
    "  const int W = BLOCK + 1;\n"
    "  int v = vw[j0 * W + i0];\n"
    "  if (v < 0) return false;\n"
    "  float A = iz[j0 * W + i0], B = iz[j0 * W + i0 + s], C = iz[(j0 + s) * W + i0];\n"
    "  float D = iz[(j0 + s) * W + i0 + s];\n"
    "  for (int j = 0; j <= s; ++j)\n"
    "    for (int i = 0; i <= s; ++i) {\n"
    "      int at = (j0 + j) * W + i0 + i;\n"
    "      float fi = float(i) / float(s), fj = float(j) / float(s);\n"
    "      float l = i + j <= s ? A + (B - A) * fi + (C - A) * fj : D + (C - D) * (1.0 - fi) + (B - D) * (1.0 - fj);\n"
    "      if (vw[at] != v || abs(iz[at] - l) > min(u_iz_tol[v], 0.001 * iz[at])) return false;\n"
    "    }\n"
    "  return true;\n"
    "}\n"
    "void main() {\n"
    "  ivec2 b = ivec2(gl_FragCoord.xy) - u_boff;\n"
    "  ivec2 c0 = b * BLOCK;\n"
    "  ivec2 n = min(u_grid - 1 - c0, ivec2(BLOCK));\n"
    "  bool any_usable = false;\n"
    "  for (int j = 0; j <= BLOCK; ++j)\n"
    "    for (int i = 0; i <= BLOCK; ++i) {\n"
    "      vec4 t = cls_at(c0 + ivec2(i, j));\n"
    "      bool in_grid = i <= n.x && j <= n.y;\n"
    "      int v = in_grid ? usable(t) : -1;\n"
    "      if (v >= 0) any_usable = true;\n"
    "      iz[j * (BLOCK + 1) + i] = t.x;\n"
    "      vw[j * (BLOCK + 1) + i] = v;\n"
    "    }\n"
    "  bool whole = n.x == BLOCK && n.y == BLOCK;\n"
    "  float bits = 0.0;\n"
    "  for (int k = 0; k < 4; ++k) {\n"
    "    int i4 = (k & 1) * 4, j4 = (k >> 1) * 4;\n"
    "    if (even(i4, j4, 4)) bits += float(8 << k);\n"
    "    for (int m = 0; m < 4; ++m)\n"
    "      if (even(i4 + (m & 1) * 2, j4 + (m >> 1) * 2, 2)) bits += float(128 << (4 * k + m));\n"
    "  }\n"
    // Squares of 2 cells (4 x 4 texels) with flat or needle texels: bit
    // 4 k + m for eighth m of quarter k.
    "  int flat_sq = 0;\n"
    "  ivec2 z0 = c0 * 2, z1 = min(z0 + 2 * BLOCK, u_zsize);\n"
    "  for (int y = z0.y; y < z1.y; ++y)\n"
    "    for (int x = z0.x; x < z1.x; ++x) {\n"
    "      int cl = int(texelFetch(u_z, ivec2(x, y), 0).y + 0.5);\n"
    "      ivec2 e = ivec2(x - z0.x, y - z0.y) / 4;\n"
    "      if (cl == 0 || cl == 3) flat_sq |= 1 << (4 * ((e.x >> 1) + 2 * (e.y >> 1)) + (e.x & 1) + 2 * (e.y & 1));\n"
    "    }\n"
    "  bool flat_px = flat_sq != 0;\n"
    "  float kind = any_usable ? (whole && even(0, 0, BLOCK) ? 1.0 : 2.0) : 0.0;\n"
    "  o = vec4(kind + (flat_px ? 4.0 : 0.0) + bits, float(flat_sq), 0.0, 1.0);\n"
    "}\n";

// One point per block.
const char* const kBlockVs =
    "#version 330 core\n"
    "flat out int v_block;\n"
    "void main() {\n"
    "  v_block = gl_VertexID;\n"
    "  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "}\n";

// The block of a point and its kind.
// With u_list >= 0 the point's number picks an entry of the block list
// that starts at row u_list of u_blk.
const char* const kBlockOf =
    "flat in int v_block[];\n"
    "uniform sampler2D u_blk;\n"
    "uniform vec2 u_size;\n"
    "uniform int u_list;\n"
    "ivec2 block_of() {\n"
    "  int nbx = textureSize(u_blk, 0).x;\n"
    "  int k = v_block[0];\n"
    "  if (u_list < 0) return ivec2(k % nbx, k / nbx);\n"
    "  k = int(texelFetch(u_blk, ivec2(k % nbx, u_list + k / nbx), 0).r + 0.5);\n"
    "  return ivec2(k % 512, k / 512);\n"
    "}\n"
    "int kind_of(ivec2 b) { return int(texelFetch(u_blk, b + u_boff, 0).r + 0.5) & 7; }\n";

const char* const kWarpGs =
    "layout(points) in;\n"
    "uniform vec2 u_ox;\n"
    "uniform vec4 u_view[4];\n"
    "uniform vec4 u_M[12];\n"
    "uniform float u_dbias;\n"
    "out vec2 v_src;\n"
    // The source square a primitive may read (grid units).
    "flat out vec4 v_area;\n"
    "vec4 g_area = vec4(-1e5, -1e5, 1e5, 1e5);\n"
    "vec3 warp(vec2 p, float iz, int v) {\n"
    "  vec4 V = u_view[v];\n"
    "  float Z = 1.0 / iz;\n"
    "  vec2 r = p - u_ox;\n"
    "  vec3 P = vec3((r.x - V.x) * Z / V.z, (r.y - V.y) * Z / V.z, Z);\n"
    "  vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,\n"
    "                dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);\n"
    "  Q.z = max(Q.z, max(16.0, 0.25 * Z));\n"
    "  return vec3(V.z * Q.x / Q.z + V.x + u_ox.x, V.z * Q.y / Q.z + V.y + u_ox.y, Q.z);\n"
    "}\n"
    // Warped corner g: (x, y, view-space depth, view), view -1 when unusable.
    "vec4 corner(ivec2 g) {\n"
    "  vec4 t = cls_at(g);\n"
    "  int v = usable(t);\n"
    "  if (v < 0) return vec4(0.0, 0.0, 0.0, -1.0);\n"
    "  vec3 q = warp(vec2(g), t.x, v);\n"
    "  if (any(isnan(q)) || any(isinf(q))) return vec4(0.0, 0.0, 0.0, -1.0);\n"
    "  return vec4(q, float(v));\n"
    "}\n"
    // Cell with corners a (0,0), b (1,0), c (0,1), d (1,1) (or a block of
    // `span` cells a side, evenly warped) drawn.
    "bool cell_ok(vec4 a, vec4 b, vec4 c, vec4 d, float span) {\n"
    "  if (a.w < 0.0 || b.w != a.w || c.w != a.w || d.w != a.w) return false;\n"
    "  float m = 1.5 * span;\n"
    "  return !(distance(a.xy, b.xy) > m || distance(a.xy, c.xy) > m || distance(b.xy, d.xy) > m ||\n"
    "           distance(c.xy, d.xy) > m);\n"
    "}\n"
    "void put(vec4 q, vec2 g) {\n"
    "  float depth = clamp(q.z * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);\n"
    "  gl_Position = vec4(q.xy / u_size * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);\n"
    "  v_src = g;\n"
    "  v_area = g_area;\n"
    "  EmitVertex();\n"
    "}\n"
    "";

// Even squares (of u_span cells a side): one quad. Where it meets smaller
// squares or cells, whose corners lie on its straight edges only within
// the warp's curvature, the quad grows by 1/10 pixel (and its source
// positions with it) so that no pixel falls between them.
const char* const kWarpEvenGs =
    "uniform int u_span;\n"
    "void grown(vec4 q, vec2 g, vec4 mid, vec2 gmid, float k) {\n"
    "  put(vec4(mid.xy + (q.xy - mid.xy) * k, q.zw), gmid + (g - gmid) * k);\n"
    "}\n"
    "void main() {\n"
    "  ivec2 sq = block_of();\n"
    "  int S = u_span;\n"
    "  ivec2 c0 = sq * S;\n"
    "  vec4 A = corner(c0), B = corner(c0 + ivec2(S, 0)), C = corner(c0 + ivec2(0, S));\n"
    "  vec4 D = corner(c0 + ivec2(S));\n"
    "  if (!cell_ok(A, B, C, D, float(S))) return;\n"
    "  bool beside = S < BLOCK;\n"
    "  ivec2 nb = ivec2(textureSize(u_blk, 0).x, (u_grid.y - 1 + BLOCK - 1) / BLOCK);\n"
    "  for (int k = 0; k < 4 && !beside; ++k) {\n"
    "    ivec2 o = sq + ivec2(k == 0 ? -1 : (k == 1 ? 1 : 0), k == 2 ? -1 : (k == 3 ? 1 : 0));\n"
    "    if (o.x >= 0 && o.y >= 0 && o.x < nb.x && o.y < nb.y && (kind_of(o) & 3) == 2) beside = true;\n"
    "  }\n"
    "  vec4 mid = (A + B + C + D) * 0.25;\n"
    "  vec2 gmid = vec2(c0) + 0.5 * float(S);\n"
    "  g_area = vec4(vec2(c0), vec2(c0 + ivec2(S)));\n"
    "  float r = min(min(distance(A.xy, mid.xy), distance(B.xy, mid.xy)),\n"
    "                min(distance(C.xy, mid.xy), distance(D.xy, mid.xy)));\n"
    "  float k = beside && r > 0.0 ? 1.0 + 0.1 / r : 1.0;\n"
    "  grown(A, vec2(c0), mid, gmid, k);\n"
    "  grown(C, vec2(c0 + ivec2(0, S)), mid, gmid, k);\n"
    "  grown(B, vec2(c0 + ivec2(S, 0)), mid, gmid, k);\n"
    "  grown(D, vec2(c0 + ivec2(S)), mid, gmid, k);\n"
    "  EndPrimitive();\n"
    "}\n";

// Groups of 2 x 2 cells that are not even: every drawn cell, in row strips.
const char* const kWarpMixedGs =
    "void main() {\n"
    "  ivec2 c0 = block_of() * 2;\n"
    "  ivec2 n = min(u_grid - 1 - c0, ivec2(2));\n"
    "  vec4 top[3];\n"
    "  for (int i = 0; i <= 2; ++i) top[i] = corner(c0 + ivec2(i, 0));\n"
    "  for (int j = 0; j < 2; ++j) {\n"
    "    vec4 bot[3];\n"
    "    for (int i = 0; i <= 2; ++i) bot[i] = corner(c0 + ivec2(i, j + 1));\n"
    "    bool open = false;\n"
    "    for (int i = 0; i < 2; ++i) {\n"
    "      if (i < n.x && j < n.y && cell_ok(top[i], top[i + 1], bot[i], bot[i + 1], 1.0)) {\n"
    "        if (!open) {\n"
    "          put(top[i], vec2(c0 + ivec2(i, j)));\n"
    "          put(bot[i], vec2(c0 + ivec2(i, j + 1)));\n"
    "          open = true;\n"
    "        }\n"
    // The cell's two triangles take their (flat) source square from
    // these two vertices, the last of each: a fragment on a cell's edge
    // still reads one of the cell's own texels, never one of a neighbour
    // that was left out (a HUD pixel beside the warped backdrop).
    "        g_area = vec4(vec2(c0 + ivec2(i, j)), vec2(c0 + ivec2(i + 1, j + 1)));\n"
    "        put(top[i + 1], vec2(c0 + ivec2(i + 1, j)));\n"
    "        put(bot[i + 1], vec2(c0 + ivec2(i + 1, j + 1)));\n"
    "      } else if (open) {\n"
    "        EndPrimitive();\n"
    "        open = false;\n"
    "      }\n"
    "    }\n"
    "    if (open) EndPrimitive();\n"
    "    for (int i = 0; i <= 2; ++i) top[i] = bot[i];\n"
    "  }\n"
    "}\n";

const char* const kWarpFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform vec2 u_srcorg;\n"
    "uniform int u_S;\n"
    "uniform int u_dbg;\n"
    "in vec2 v_src;\n"
    "flat in vec4 v_area;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  if (u_dbg == 1) {\n"
    "    o = vec4(fract(v_src / 32.0), 0.5, 1.0);\n"
    "    return;\n"
    "  }\n"
    "  ivec2 t = ivec2(floor((u_srcorg + v_src) * float(u_S)));\n"
    // A grown quad reads only its own square.
    "  ivec2 lo = ivec2(floor((u_srcorg + v_area.xy) * float(u_S)));\n"
    "  ivec2 hi = ivec2(floor((u_srcorg + v_area.zw) * float(u_S))) - 1;\n"
    "  t = clamp(t, lo, hi);\n"
    "  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "}\n";

// The resolve covers the squares of 2 cells that hold flat or needle
// texels (every block with u_all), as rectangles: runs of such squares
// along a row of squares, taller where rows below repeat the row. Elsewhere
// the warp's colour stays, and a fragment there would only be discarded.
const char* const kResolveGs =
    "layout(points) in;\n"
    "layout(triangle_strip, max_vertices = 32) out;\n"
    "uniform int u_all;\n"
    "void rect(ivec2 a, ivec2 b) {\n"
    "  vec2 p0 = vec2(a) / u_size * 2.0 - 1.0, p1 = vec2(b) / u_size * 2.0 - 1.0;\n"
    "  gl_Position = vec4(p0.x, p0.y, 0.0, 1.0);\n"
    "  EmitVertex();\n"
    "  gl_Position = vec4(p0.x, p1.y, 0.0, 1.0);\n"
    "  EmitVertex();\n"
    "  gl_Position = vec4(p1.x, p0.y, 0.0, 1.0);\n"
    "  EmitVertex();\n"
    "  gl_Position = vec4(p1.x, p1.y, 0.0, 1.0);\n"
    "  EmitVertex();\n"
    "  EndPrimitive();\n"
    "}\n"
    // Squares (ex, ey) of 2 cells of the block, bit ex of row ey.
    "int row_of(int f, int ey) {\n"
    "  int r = 0;\n"
    "  for (int ex = 0; ex < 4; ++ex)\n"
    "    if (((f >> (4 * ((ex >> 1) + 2 * (ey >> 1)) + (ex & 1) + 2 * (ey & 1))) & 1) != 0) r |= 1 << ex;\n"
    "  return r;\n"
    "}\n"
    // The runs of `row` over square rows y0 to y1 - 1.
    "void runs(ivec2 c0, int row, int y0, int y1) {\n"
    "  int ex = 0;\n"
    "  while (ex < 4) {\n"
    "    if (((row >> ex) & 1) == 0) {\n"
    "      ++ex;\n"
    "      continue;\n"
    "    }\n"
    "    int e = ex;\n"
    "    while (e < 4 && ((row >> e) & 1) != 0) ++e;\n"
    "    rect(c0 + ivec2(2 * ex, 2 * y0), c0 + ivec2(2 * e, 2 * y1));\n"
    "    ex = e;\n"
    "  }\n"
    "}\n"
    "void main() {\n"
    "  ivec2 b = block_of();\n"
    "  int f = u_all != 0 ? 0xFFFF : (kind_of(b) < 4 ? 0 : int(texelFetch(u_blk, b + u_boff, 0).g + 0.5));\n"
    "  if (f == 0) return;\n"
    "  ivec2 c0 = b * BLOCK;\n"
    "  int prev = row_of(f, 0), y0 = 0;\n"
    "  for (int ey = 1; ey <= 4; ++ey) {\n"
    "    int row = ey < 4 ? row_of(f, ey) : -1;\n"
    "    if (row == prev) continue;\n"
    "    runs(c0, prev, y0, ey);\n"
    "    prev = row;\n"
    "    y0 = ey;\n"
    "  }\n"
    "}\n";

// One full-window triangle.
const char* const kResolveVs =
    "#version 330 core\n"
    "void main() {\n"
    "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";

const char* const kResolveFs =
    "#version 330 core\n"
    "uniform sampler2D u_src;\n"
    "uniform sampler2D u_prev;\n"
    "uniform sampler2D u_z;\n"
    "uniform vec2 u_org;\n"
    "uniform vec2 u_srcorg;\n"
    "uniform int u_S;\n"
    "uniform int u_has_prev;\n"
    "uniform int u_dbg;\n"
    "out vec4 o;\n"
    "void main() {\n"
    "  vec2 p = (gl_FragCoord.xy - u_org) / float(u_S);\n"
    "  ivec2 zs = textureSize(u_z, 0);\n"
    "  vec4 z = texelFetch(u_z, clamp(ivec2(floor(p * 2.0)), ivec2(0), zs - 1), 0);\n"
    "  int cl = int(z.y + 0.5);\n"
    "  ivec2 t = ivec2(floor(gl_FragCoord.xy - u_org + u_srcorg * float(u_S)));\n"
    "  if (u_dbg == 2) {\n"
    "    o = vec4(cl == 1 ? 0.0 : 1.0, cl == 2 ? 1.0 : 0.0, cl == 3 ? 1.0 : (cl == 0 ? 0.5 : 0.0), 1.0);\n"
    "    return;\n"
    "  }\n"
    "  if (cl == 3) {\n"
    "    if (u_has_prev == 1)\n"
    "      o = texelFetch(u_prev, clamp(t, ivec2(0), textureSize(u_prev, 0) - 1), 0);\n"
    "    else\n"
    "      o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "    return;\n"
    "  }\n"
    "  if (cl != 0) discard;\n"
    "  o = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);\n"
    "}\n";

// The grid's uniforms: the class buffer, its sampling step, the grid and
// the block kinds' offset.
struct GridLoc {
  GLint z, zsize, zs, grid, boff;
};
struct WarpLoc {
  GridLoc g;
  GLint blk, list, span, size, ox, view, M, dbias, src, srcorg, S, dbg;
};
struct ResolveLoc {
  GridLoc g;
  GLint blk, list, size, all, src, prev, org, srcorg, S, has_prev, dbg;
};

constexpr int kBlock = 8;  // cells per block side (BLOCK in the programs)

// A class buffer: RGBA32F colour and a depth-stencil renderbuffer.
struct ClassBuf {
  GLuint tex = 0, fbo = 0, rb = 0;
  int w = 0, h = 0;
  int64_t key = -1;
};

struct LastScene {
  GLuint fbo = 0, tex = 0;
  int w = 0, h = 0, S = 0;
  std::atomic<int> li{-1};
};

// The block kinds of both class buffers: one RG32F texel per block of
// cells, red the kind (0 empty, 1 even, 2 mixed), plus 4 when the block
// holds flat or needle texels, plus 8 << k for each even quarter k and
// 128 << (4 k + m) for each even eighth m of quarter k; green 1 << (4 k +
// m) for each eighth with flat or needle texels; rows 0 to h - 1 for the newer
// frame's, h to 2 h - 1 for the older's. Then, in 16 h rows each from 2 h
// and 18 h, their lists of squares to draw (x + 512 y at the square's
// size): even blocks, even quarters, even eighths, and the remaining
// groups of 2 x 2 cells.
constexpr int kListRows = 16;
struct BlockBuf {
  GLuint tex = 0, fbo = 0;
  int w = 0, h = 0;
  int n[2][4] = {};  // per frame: squares of 8, 4 and 2 cells, cell groups
  int list_row(int half) const { return (2 + kListRows * half) * h; }
};

struct Rp {
  GLuint zprog = 0, wprog = 0, mprog = 0, rprog = 0, bprog = 0;
  GLint z_size = -1;
  GridLoc bl{};
  GLint iz_tol = -1;
  WarpLoc wl{}, ml{};
  ResolveLoc rl{};
  GLuint vao = 0, vbo = 0, evao = 0;
  int ready = 0, failed = 0;
  int dbg = 0, noprev = 0;
  LastScene ls[2];
  int ls_new = 1;
  ClassBuf zb, zb2;
  BlockBuf blk;
  RpVertArray v;
  RpKeyTable vm;
  std::vector<uint8_t> needle;
  std::vector<float> kinds, list;
  // Diagnostics.
  uint64_t frames = 0, fallback = 0, older_frames = 0, zn = 0, class_passes = 0;
  float pzs_last = 1;
  double t_z = 0, t_w = 0;
  int spoil = 0, fail_class = 0;
} g;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void cold(int n) {
  if (rp_on_cold) rp_on_cold(n);
}

void free_class(ClassBuf* b) {
  if (b->fbo) glDeleteFramebuffers(1, &b->fbo);
  if (b->tex) glDeleteTextures(1, &b->tex);
  if (b->rb) glDeleteRenderbuffers(1, &b->rb);
  *b = ClassBuf{};
}

void free_scene(LastScene* s) {
  if (s->fbo) glDeleteFramebuffers(1, &s->fbo);
  if (s->tex) glDeleteTextures(1, &s->tex);
  s->fbo = s->tex = 0;
  s->w = s->h = s->S = 0;
  s->li.store(-1, std::memory_order_release);
}

void free_blocks(BlockBuf* b) {
  if (b->fbo) glDeleteFramebuffers(1, &b->fbo);
  if (b->tex) glDeleteTextures(1, &b->tex);
  *b = BlockBuf{};
}

// Makes the block-kind target for a grid of w x h cells; false (target
// released) when it cannot.
bool block_target(BlockBuf* b, int w, int h) {
  const int bw = (w + kBlock - 1) / kBlock, bh = (h + kBlock - 1) / kBlock;
  if (b->fbo && b->w == bw && b->h == bh) return true;
  // The kinds were sorted for the class buffers of the old size.
  g.zb.key = g.zb2.key = -1;
  free_blocks(b);
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
  b->tex = make_tex(GL_RG32F, bw, (2 + 2 * kListRows) * bh, GL_RG, GL_FLOAT);
  if (glGetError() != GL_NO_ERROR || !make_fbo(&b->fbo, b->tex, 0)) {
    free_blocks(b);
    return false;
  }
  b->w = bw, b->h = bh;
  return true;
}

// Makes the class buffer w x h; false (buffer released) when it cannot.
bool class_target(ClassBuf* b, int w, int h) {
  if (b->fbo && b->w == w && b->h == h) return true;
  free_class(b);
  if (g.fail_class) return false;
  cold(3);
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
  }
  b->tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
  glGenRenderbuffers(1, &b->rb);
  glBindRenderbuffer(GL_RENDERBUFFER, b->rb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (glGetError() != GL_NO_ERROR || !make_fbo(&b->fbo, b->tex, b->rb)) {
    free_class(b);
    return false;
  }
  b->w = w, b->h = h;
  return true;
}

// Draws the vertex array into a class buffer: runs of classes 1 and 4 with
// the depth test, the others painted in order.
void draw_class(ClassBuf* b) {
  glBindFramebuffer(GL_FRAMEBUFFER, b->fbo);
  glViewport(0, 0, b->w, b->h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glUseProgram(g.zprog);
  glUniform2f(g.z_size, float(b->w), float(b->h));
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.v.n * sizeof(float)), g.v.v, GL_STREAM_DRAW);
  const uint32_t nv = g.v.n / 5;
  uint32_t i = 0;
  while (i < nv) {
    const bool deep = g.v.v[5 * i + 3] == 1.0f || g.v.v[5 * i + 3] == 4.0f;
    uint32_t j = i + 3;
    while (j + 3 <= nv) {
      const float c = g.v.v[5 * j + 3];
      if ((c == 1.0f || c == 4.0f) != deep) break;
      j += 3;
    }
    j = std::min(j, nv);
    glDepthFunc(deep ? GL_LESS : GL_ALWAYS);
    glDepthMask(deep ? GL_TRUE : GL_FALSE);
    glDrawArrays(GL_TRIANGLES, GLint(i), GLsizei(j - i));
    i = j;
  }
  glDepthMask(GL_TRUE);
  glDepthFunc(GL_LESS);
  glDisable(GL_DEPTH_TEST);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  g.zn = nv;
  ++g.class_passes;
}

std::string spoiled(const char* src, int which) {
  std::string s = src;
  if (g.spoil == which) s += "this does not compile\n";
  return s;
}

void sort_blocks(const ClassBuf& zb, int half, int width, int rows, const float* iz_tol);

// The older frame's class buffer; 1 when built.
int build_older(const RpClassCtx& base_ctx, const RpFrameIn& in, int w2, int h2, const float* iz_tol) {
  const FgFrameList& older = *in.older;
  if (!older.valid || !older.map) return 0;
  if (!rp_keys_build(&g.vm, &in.base->prims, in.verts)) return 0;
  if (!class_target(&g.zb2, w2, h2)) return 0;
  RpClassCtx c = base_ctx;
  c.pzs = rp_pz_scale(&older.prims);
  if (!rp_build_older(&g.v, c, older, g.vm, in.margin)) return 0;
  draw_class(&g.zb2);
  sort_blocks(g.zb2, 1, w2 / 2, h2 / 2, iz_tol);
  return 1;
}

struct SavedGl {
  GLint vp[4];
  GLint scissor, blend, stencil, depth;
};
SavedGl save_gl() {
  SavedGl s{};
  glGetIntegerv(GL_VIEWPORT, s.vp);
  glGetIntegerv(GL_SCISSOR_TEST, &s.scissor);
  glGetIntegerv(GL_BLEND, &s.blend);
  glGetIntegerv(GL_STENCIL_TEST, &s.stencil);
  glGetIntegerv(GL_DEPTH_TEST, &s.depth);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_STENCIL_TEST);
  return s;
}
void restore_gl(const SavedGl& s) {
  for (int u = 3; u >= 0; --u) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_DEPTH_TEST);
  glStencilMask(0xFF);
  if (s.depth) glEnable(GL_DEPTH_TEST);
  glViewport(s.vp[0], s.vp[1], s.vp[2], s.vp[3]);
  if (s.scissor) glEnable(GL_SCISSOR_TEST);
  if (s.blend) glEnable(GL_BLEND);
  if (s.stencil) glEnable(GL_STENCIL_TEST);
}

// One warp pass of a class buffer and scene under the transforms `m`.
void grid_uniforms(const GridLoc& l, const ClassBuf& zb, int half, int width, int rows) {
  glUniform1i(l.z, 1);
  glUniform2i(l.zsize, zb.w, zb.h);
  glUniform1i(l.zs, 2);
  glUniform2i(l.grid, width + 1, rows + 1);
  glUniform2i(l.boff, 0, half * g.blk.h);
}

// Sorts the blocks of class buffer `half` (0 newer, 1 older) after it was
// drawn.
void sort_blocks(const ClassBuf& zb, int half, int width, int rows, const float* iz_tol) {
  glBindFramebuffer(GL_FRAMEBUFFER, g.blk.fbo);
  glViewport(0, half * g.blk.h, g.blk.w, g.blk.h);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_BLEND);
  glUseProgram(g.bprog);
  grid_uniforms(g.bl, zb, half, width, rows);
  glUniform4f(g.iz_tol, iz_tol[0], iz_tol[1], iz_tol[2], iz_tol[3]);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, zb.tex);
  glBindVertexArray(g.evao);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(0);
  glUseProgram(0);
  // The lists of even and mixed blocks, once per class buffer: the warp
  // draws each kind with its own program (a program runs all its code for
  // every block it is given).
  BlockBuf& b = g.blk;
  const size_t n = size_t(b.w) * size_t(b.h);
  g.kinds.resize(n);
  GLint pack = 4, unpack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, half * b.h, b.w, b.h, GL_RED, GL_FLOAT, g.kinds.data());
  std::vector<float> lists[4];
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x) {
      const uint32_t v = uint32_t(std::max(0.0f, g.kinds[size_t(y) * b.w + x]) + 0.5f);
      if ((v & 3) == 1) lists[0].push_back(float(x + 512 * y));
      if ((v & 3) != 2) continue;
      for (int k = 0; k < 4; ++k) {
        const int x4 = 2 * x + (k & 1), y4 = 2 * y + (k >> 1);
        if (v & (8u << k)) {
          lists[1].push_back(float(x4 + 512 * y4));
          continue;
        }
        for (int m = 0; m < 4; ++m) {
          const int x2 = 2 * x4 + (m & 1), y2 = 2 * y4 + (m >> 1);
          lists[(v & (128u << (4 * k + m))) ? 2 : 3].push_back(float(x2 + 512 * y2));
        }
      }
    }
  g.list.clear();
  for (int l = 0; l < 4; ++l) {
    b.n[half][l] = int(lists[l].size());
    g.list.insert(g.list.end(), lists[l].begin(), lists[l].end());
  }
  g.list.resize(size_t(b.w) * b.h * kListRows, 0.0f);
  glBindTexture(GL_TEXTURE_2D, b.tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, b.list_row(half), b.w, b.h * kListRows, GL_RED, GL_FLOAT, g.list.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Where the warp and resolve draw.
struct WarpArea {
  int width, rows, scale;
  float margin;
  const float* views;  // four (cx, cy, H, known)
};

// One warp pass of class buffer `half` and its scene under the transforms
// `m`, into the bound target with the depth and stencil state set.
void warp_pass(const ClassBuf& zb, int half, GLuint scene, const float (*m)[12], const WarpArea& a) {
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, scene);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, zb.tex);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, g.blk.tex);
  const int* n = g.blk.n[half];
  int first = 0;
  for (int k = 0; k < 4; ++k) {
    const WarpLoc& l = k < 3 ? g.wl : g.ml;
    if (n[k] > 0) {
      glUseProgram(k < 3 ? g.wprog : g.mprog);
      grid_uniforms(l.g, zb, half, a.width, a.rows);
      glUniform1i(l.blk, 2);
      glUniform1i(l.list, g.blk.list_row(half));
      glUniform1i(l.span, kBlock >> k);
      glUniform2f(l.size, float(a.width), float(a.rows));
      glUniform2f(l.ox, a.margin, 0);
      glUniform4fv(l.view, 4, a.views);
      glUniform4fv(l.M, 12, &m[0][0]);
      glUniform1f(l.dbias, 0);
      glUniform1i(l.src, 0);
      glUniform2f(l.srcorg, 0, 0);
      glUniform1i(l.S, a.scale);
      glUniform1i(l.dbg, g.dbg);
      glDrawArrays(GL_POINTS, first, n[k]);
    }
    first += n[k];
  }
}

}  // namespace

int rp_resources() {
  if (g.ready) return 1;
  if (g.failed) return 0;
  cold(4);
  const std::string grid = kGridCommon, blocks = grid + kBlockOf;
  g.zprog = build_program_ex(spoiled(kClassVs, 1).c_str(), kClassFs, 0);
  const std::string warp = blocks + kWarpGs;
  const std::string even = warp + "layout(triangle_strip, max_vertices = 4) out;\n" + kWarpEvenGs;
  const std::string mixed = warp + "layout(triangle_strip, max_vertices = 12) out;\n" + kWarpMixedGs;
  g.wprog = build_program_gs(spoiled(kBlockVs, 2).c_str(), even.c_str(), kWarpFs, 0);
  g.mprog = build_program_gs(kBlockVs, mixed.c_str(), kWarpFs, 0);
  g.rprog = build_program_gs(kBlockVs, (blocks + kResolveGs).c_str(), spoiled(kResolveFs, 3).c_str(), 0);
  g.bprog = build_program_ex(kResolveVs, spoiled((grid + kBlockFs).c_str(), 4).c_str(), 0);
  if (!g.zprog || !g.wprog || !g.mprog || !g.rprog || !g.bprog) {
    for (GLuint* p : {&g.zprog, &g.wprog, &g.mprog, &g.rprog, &g.bprog})
      if (*p) glDeleteProgram(*p), *p = 0;
    g.failed = 1;
    std::printf("kelvantor: reprojection programs failed to build; frame generation goes back to replay\n");
    if (rp_on_fail) rp_on_fail();
    return 0;
  }
  g.z_size = glGetUniformLocation(g.zprog, "u_size");
  const GLuint w = g.wprog, r = g.rprog;
  auto loc = [](GLuint p, const char* name) { return glGetUniformLocation(p, name); };
  auto grid_loc = [&](GLuint p) {
    return GridLoc{loc(p, "u_z"), loc(p, "u_zsize"), loc(p, "u_zs"), loc(p, "u_grid"), loc(p, "u_boff")};
  };
  g.bl = grid_loc(g.bprog);
  g.iz_tol = loc(g.bprog, "u_iz_tol");
  auto warp_loc = [&](GLuint p) {
    return WarpLoc{grid_loc(p),        loc(p, "u_blk"), loc(p, "u_list"),  loc(p, "u_span"),  loc(p, "u_size"),
                   loc(p, "u_ox"),     loc(p, "u_view"), loc(p, "u_M"),    loc(p, "u_dbias"),
                   loc(p, "u_src"),    loc(p, "u_srcorg"), loc(p, "u_S"),  loc(p, "u_dbg")};
  };
  g.wl = warp_loc(w);
  g.ml = warp_loc(g.mprog);
  g.rl = ResolveLoc{grid_loc(r),       loc(r, "u_blk"),    loc(r, "u_list"), loc(r, "u_size"),     loc(r, "u_all"),
                    loc(r, "u_src"),   loc(r, "u_prev"),   loc(r, "u_org"),      loc(r, "u_srcorg"),
                    loc(r, "u_S"),     loc(r, "u_has_prev"), loc(r, "u_dbg")};
  g.dbg = rp_debug_parse(std::getenv("PSX_RP_DEBUG"));
  g.noprev = rp_noprev_parse(std::getenv("PSX_RP_NOPREV"));
  glGenVertexArrays(1, &g.vao);
  glGenBuffers(1, &g.vbo);
  glBindVertexArray(g.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenVertexArrays(1, &g.evao);
  g.ready = 1;
  return 1;
}

void rp_capture_last_scene(const FgFrameList& newer, int newer_index) {
  if (!s_raster_ok || !s_hr_fbo) return;
  const int slot = g.ls_new ^ 1;
  LastScene& s = g.ls[slot];
  s.li.store(-1, std::memory_order_release);
  // A widescreen picture is kept whole from its target: its width, from
  // the target's left.
  const int wide_slot = (newer.wide && g_wide_w > 0) ? wide_slot_of_base(newer.disp_x) : -1;
  const GLuint source = wide_slot >= 0 ? s_wide_fbo[wide_slot] : s_hr_fbo;
  const int W = wide_slot >= 0 ? g_wide_w : newer.disp_w, x = wide_slot >= 0 ? 0 : newer.disp_x;
  const int row0 = std::max(newer.disp_y, 0), row1 = std::min(newer.disp_y + newer.disp_h, 512);
  if (W < 1 || row1 <= row0 || !source) return;
  const int S = s_hr_scale, w = W * S, h = (row1 - row0) * S;
  if (wide_slot >= 0 && s_wide_as[wide_slot] != S) return;
  if (!s.fbo || s.w != w || s.h != h) {
    free_scene(&s);
    cold(3);
    s.tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s.fbo, s.tex, 0)) {
      free_scene(&s);
      return;
    }
    s.w = w, s.h = h;
  }
  flush_flat_batch_impl();
  flush_tex_batch_impl();
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
  glBlitFramebuffer(x * S, row0 * S, x * S + w, row0 * S + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  // The fast widescreen path draws the 4:3 band into the internal surface
  // only: it is laid into the kept picture as the present lays it.
  const int band = g_wide_w - 2 * g_wide_off;
  if (wide_slot >= 0 && s_wide_fast && wide_fast_active() && !s_view_shift) {
    if (s_hiw) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
      return;
    }
    if (band > 0) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
      glBlitFramebuffer(newer.disp_x * S, row0 * S, (newer.disp_x + band) * S, row1 * S, g_wide_off * S, 0,
                        (g_wide_off + band) * S, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  s.S = S;
  s.li.store(newer_index, std::memory_order_release);
  g.ls_new = slot;
}

bool rp_has_last_scene(int index) {
  return index >= 0 && (g.ls[0].li.load(std::memory_order_acquire) == index ||
                        g.ls[1].li.load(std::memory_order_acquire) == index);
}

int fg_reproject(const RpFrameIn& in, GLuint target, int x, int row0, int width, int rows, int scale) {
  if (rows <= 0 || width <= 0 || !g.ready || !in.base || !in.fit) return 0;
  const FgFrameList& base = *in.base;
  RpViewProj proj[4];
  rp_view_projections(&base.prims, in.verts, proj);
  RpClassCtx ctx;
  ctx.fit = in.fit, ctx.proj = proj, ctx.largest_area = rp_largest_area(in.fit);
  const SavedGl saved = save_gl();
  auto fall_back = [&]() {
    restore_gl(saved);
    ++g.fallback;
    return 0;
  };

  // Last scenes: the base list's must match the request exactly.
  LastScene* bs = nullptr;
  LastScene* os = nullptr;
  for (LastScene& s : g.ls) {
    const int li = s.li.load(std::memory_order_acquire);
    if (li >= 0 && li == in.base_index) bs = &s;
    if (li >= 0 && in.older && li == in.older_index) os = &s;
  }
  if (!bs || bs->S != scale || bs->w != width * scale || bs->h != rows * scale) return fall_back();
  const bool older_usable = os && os->w == bs->w && os->h == bs->h && os->S == scale;
  const double phase = in.phase;
  const LastScene& first = (phase < 0.5 && older_usable) ? *os : *bs;

  // How far a block's inverse depth may stray from flat for the block to
  // warp as one quad: the warp moves a point by about H |t| / Z for a
  // translation t, so an inverse-depth error e moves it by H |t| e; keep
  // that under 1/50 pixel for the largest translation of the flip.
  float iz_tol[4];
  for (int k = 0; k < 4; ++k) {
    double t = 0;
    for (double s : {0.0, 1.0}) {
      float m[9], off[3];
      if (fg_view_affine(in.fit, k, m, off, s)) t = std::max(t, double(std::hypot(off[0], off[1], off[2])));
      if (fg_view_affine_older(in.fit, k, m, off, s)) t = std::max(t, double(std::hypot(off[0], off[1], off[2])));
    }
    const double move = double(proj[k].h) * t;
    iz_tol[k] = move > 0 && std::isfinite(move) ? float(0.02 / move) : (move > 0 ? 0.0f : 1e30f);
  }

  // The class buffer of the base list, once per flip.
  const int w2 = 2 * width, h2 = 2 * rows;
  const int64_t key = int64_t(width) + 4096 * int64_t(in.flips) + 1024 * int64_t(in.base_index);
  if (!class_target(&g.zb, w2, h2) || !block_target(&g.blk, width, rows)) return fall_back();
  if (g.zb.key != key) {
    const auto t0 = std::chrono::steady_clock::now();
    g.zb.key = -1;
    try {
      g.needle.assign(base.prims.count, 0);
    } catch (...) {
      return fall_back();
    }
    fg_hud_match(&base.prims, in.older && in.older->valid ? &in.older->prims : nullptr, g.needle.data(), 24.0f);
    ctx.pzs = g.pzs_last = rp_pz_scale(&base.prims);
    if (!rp_build_base(&g.v, ctx, base, in.verts, g.needle.data(), in.older, in.margin)) return fall_back();
    draw_class(&g.zb);
    sort_blocks(g.zb, 0, width, rows, iz_tol);
    g.zb.key = key;
    g.t_z = ms_since(t0);
  }

  // The older frame's class buffer.
  bool have_older = false;
  if (in.older && phase < 0.999 && older_usable && in.older->valid && in.older->wide_off == base.wide_off) {
    const int64_t key2 = int64_t(in.older_index) + 8 * key + 1;
    if (g.zb2.key == key2 && g.zb2.w == w2 && g.zb2.h == h2) {
      have_older = true;
    } else {
      g.zb2.key = -1;
      const auto t0 = std::chrono::steady_clock::now();
      if (build_older(ctx, in, w2, h2, iz_tol)) {
        g.zb2.key = key2;
        have_older = true;
      }
      g.t_z += ms_since(t0);
    }
  }

  // Transforms: rows of (3 x 3 | offset) per view.
  float mb[4][12] = {}, mo[4][12] = {};
  for (int k = 0; k < 4; ++k) mb[k][0] = mb[k][5] = mb[k][10] = mo[k][0] = mo[k][5] = mo[k][10] = 1;
  auto put = [](float (&dst)[12], const float m[9], const float off[3]) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) dst[4 * r + c] = m[3 * r + c];
      dst[4 * r + 3] = off[r];
    }
  };
  for (int k = 0; k < in.fit->view_count && k < 4; ++k) {
    float m[9], off[3];
    if (fg_view_affine(in.fit, k, m, off, phase)) put(mb[k], m, off);
    if (have_older && fg_view_affine_older(in.fit, k, m, off, phase)) put(mo[k], m, off);
  }
  if (have_older) ++g.older_frames;
  float views[16];
  for (int k = 0; k < 4; ++k) {
    const bool finite = std::isfinite(proj[k].cx) && std::isfinite(proj[k].cy) && std::isfinite(proj[k].h);
    views[4 * k] = finite ? proj[k].cx : 0;
    views[4 * k + 1] = finite ? proj[k].cy : 0;
    // A view without a usable projection makes its cells bad (infinite
    // positions fail the warp's finiteness test).
    views[4 * k + 2] = finite && proj[k].known != 0 ? proj[k].h : 0;
    views[4 * k + 3] = finite ? proj[k].known : 0;
  }

  // The first source, then the warp passes over it.
  const auto t0 = std::chrono::steady_clock::now();
  glBindFramebuffer(GL_READ_FRAMEBUFFER, first.fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  glBlitFramebuffer(0, 0, first.w, first.h, x * scale, row0 * scale, x * scale + first.w, row0 * scale + first.h,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  const bool early = phase < 0.5 && have_older;
  const WarpArea area{width, rows, scale, in.margin, views};
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  // The target's depth and stencil are cleared whole: a clear of part of
  // them is drawn as a rectangle over that part (every fragment shaded
  // once more), a whole one is the cheapest fill there is. Nothing outside
  // the picture keeps depth or stencil in a generation surface (its mask
  // stencil is rebuilt before it is drawn into).
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glClearDepth(1.0);
  glStencilMask(0xFF);
  glClearStencil(0);
  glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glViewport(x * scale, row0 * scale, width * scale, rows * scale);
  glScissor(x * scale, row0 * scale, width * scale, rows * scale);
  glEnable(GL_SCISSOR_TEST);
  // Stencil marks what pass A drew for pass B, when there is one.
  const bool pass_b = phase > 0.001 && have_older;
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  if (pass_b) glEnable(GL_STENCIL_TEST);
  glBindVertexArray(g.evao);
  if (!(phase <= 0.001 && have_older)) {
    glStencilFunc(GL_ALWAYS, 1, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (early)
      warp_pass(g.zb2, 1, os->tex, mo, area);
    else
      warp_pass(g.zb, 0, bs->tex, mb, area);
  }
  // Pass B needs no depth clear of its own: a pixel pass A left unmarked
  // was never written (pass A's first fragment at a pixel always passes
  // the cleared depth and marks it), so its depth is still the cleared one.
  if (pass_b) {
    glStencilFunc(GL_EQUAL, 0, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    if (early)
      warp_pass(g.zb, 0, bs->tex, mb, area);
    else
      warp_pass(g.zb2, 1, os->tex, mo, area);
  }

  // Resolve: flat pixels from the source, needles from the previous
  // picture, over the blocks that hold them.
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glUseProgram(g.rprog);
  const int rhalf = early ? 1 : 0;
  const ClassBuf& rz = early ? g.zb2 : g.zb;
  const LastScene& src = early ? *os : *bs;
  const LastScene& prev = older_usable ? *os : *bs;
  grid_uniforms(g.rl.g, rz, rhalf, width, rows);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, src.tex);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, rz.tex);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, g.blk.tex);
  glActiveTexture(GL_TEXTURE3);
  glBindTexture(GL_TEXTURE_2D, prev.tex);
  glUniform1i(g.rl.src, 0);
  glUniform1i(g.rl.blk, 2);
  glUniform1i(g.rl.list, -1);
  glUniform1i(g.rl.prev, 3);
  glUniform2f(g.rl.size, float(width), float(rows));
  glUniform1i(g.rl.all, g.dbg == 2 ? 1 : 0);
  glUniform2f(g.rl.org, float(x * scale), float(row0 * scale));
  glUniform2f(g.rl.srcorg, 0, 0);
  glUniform1i(g.rl.S, scale);
  glUniform1i(g.rl.has_prev, (!early && older_usable && !g.noprev) ? 1 : 0);
  glUniform1i(g.rl.dbg, g.dbg);
  glDrawArrays(GL_POINTS, 0, GLsizei(g.blk.w) * GLsizei(g.blk.h));
  g.t_w = ms_since(t0);
  restore_gl(saved);
  ++g.frames;
  return 1;
}

void rp_free() {
  for (GLuint* p : {&g.zprog, &g.wprog, &g.mprog, &g.rprog, &g.bprog})
    if (*p) glDeleteProgram(*p), *p = 0;
  if (g.vao) glDeleteVertexArrays(1, &g.vao);
  if (g.evao) glDeleteVertexArrays(1, &g.evao);
  if (g.vbo) glDeleteBuffers(1, &g.vbo);
  g.vao = g.evao = g.vbo = 0;
  free_class(&g.zb);
  free_class(&g.zb2);
  free_blocks(&g.blk);
  free_scene(&g.ls[0]);
  free_scene(&g.ls[1]);
  g.ls_new = 1;
  rp_verts_free(&g.v);
  rp_keys_free(&g.vm);
  std::vector<uint8_t>().swap(g.needle);
  std::vector<float>().swap(g.kinds);
  std::vector<float>().swap(g.list);
  g.ready = 0;
  g.failed = 0;
}

void rp_forget_objects() {
  g.zprog = g.wprog = g.mprog = g.rprog = g.bprog = 0;
  g.vao = g.evao = g.vbo = 0;
  g.zb = ClassBuf{};
  g.zb2 = ClassBuf{};
  g.blk = BlockBuf{};
  for (LastScene& s : g.ls) {
    s.fbo = s.tex = 0;
    s.w = s.h = s.S = 0;
    s.li.store(-1, std::memory_order_release);
  }
  rp_free();
}

RpCounters rp_counters() {
  return RpCounters{g.frames, g.fallback, g.older_frames, g.zn, g.class_passes, g.pzs_last, g.t_z, g.t_w};
}

void rp_test_reset_counters() {
  g.frames = g.fallback = g.older_frames = g.zn = g.class_passes = 0;
  g.pzs_last = 1;
  g.t_z = g.t_w = 0;
}

void rp_test_spoil_program(int which) { g.spoil = which; }
void rp_test_fail_class_target(int on) { g.fail_class = on; }

int rp_test_object_count() {
  int n = 0;
  for (GLuint o : {g.zprog, g.wprog, g.mprog, g.rprog, g.bprog, g.vao, g.evao, g.vbo, g.zb.tex, g.zb.fbo, g.zb.rb,
                   g.zb2.tex, g.zb2.fbo, g.zb2.rb, g.blk.tex, g.blk.fbo, g.ls[0].fbo, g.ls[0].tex, g.ls[1].fbo,
                   g.ls[1].tex})
    n += o != 0;
  return n;
}

}  // namespace glr
