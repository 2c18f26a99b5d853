#include "tools/mdec/movie_frames.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelvantor::mdec {

namespace {

struct Vec3 {
  double x, y, z;
};

struct Mesh {
  std::vector<Vec3> points;
  std::vector<std::vector<int>> faces;  // convex, either winding
  std::array<double, 3> colour;         // 0..255
};

Mesh box(double sx, double sy, double sz, std::array<double, 3> colour) {
  Mesh m;
  for (int i = 0; i < 8; ++i) m.points.push_back({i & 1 ? sx : -sx, i & 2 ? sy : -sy, i & 4 ? sz : -sz});
  m.faces = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  m.colour = colour;
  return m;
}

Mesh pyramid(std::array<double, 3> colour) {
  Mesh m;
  m.points = {{-1, -0.8, -1}, {1, -0.8, -1}, {1, -0.8, 1}, {-1, -0.8, 1}, {0, 1.1, 0}};
  m.faces = {{0, 1, 2, 3}, {0, 4, 1}, {1, 4, 2}, {2, 4, 3}, {3, 4, 0}};
  m.colour = colour;
  return m;
}

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 turn(Vec3 p, double yaw, double pitch) {
  const Vec3 a{p.x * std::cos(yaw) + p.z * std::sin(yaw), p.y, -p.x * std::sin(yaw) + p.z * std::cos(yaw)};
  return {a.x, a.y * std::cos(pitch) - a.z * std::sin(pitch), a.y * std::sin(pitch) + a.z * std::cos(pitch)};
}

struct Canvas {
  int w, h;
  std::vector<double> rgb;
  void put(int x, int y, const std::array<double, 3> &c) {
    for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(y) * w + x) * 3 + k] = c[k];
  }
};

// Fills a convex screen polygon of either winding.
void fill(Canvas &c, const std::vector<std::array<double, 2>> &poly, const std::array<double, 3> &colour) {
  double x0 = c.w, x1 = 0, y0 = c.h, y1 = 0;
  for (const auto &p : poly) {
    x0 = std::min(x0, p[0]);
    x1 = std::max(x1, p[0]);
    y0 = std::min(y0, p[1]);
    y1 = std::max(y1, p[1]);
  }
  const int ix0 = std::max(0, static_cast<int>(x0)), ix1 = std::min(c.w - 1, static_cast<int>(x1) + 1);
  const int iy0 = std::max(0, static_cast<int>(y0)), iy1 = std::min(c.h - 1, static_cast<int>(y1) + 1);
  for (int y = iy0; y <= iy1; ++y)
    for (int x = ix0; x <= ix1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool left = false, right = false;
      for (size_t i = 0; i < poly.size(); ++i) {
        const auto &a = poly[i];
        const auto &b = poly[(i + 1) % poly.size()];
        const double side = (b[0] - a[0]) * (py - a[1]) - (b[1] - a[1]) * (px - a[0]);
        left = left || side < 0;
        right = right || side > 0;
      }
      if (!(left && right)) c.put(x, y, colour);
    }
}

void draw_mesh(Canvas &c, const Mesh &m, Vec3 at, double yaw, double pitch, double scale) {
  std::vector<Vec3> world;
  for (const Vec3 &p : m.points) {
    const Vec3 r = turn(p, yaw, pitch);
    world.push_back({r.x * scale + at.x, r.y * scale + at.y, r.z * scale + at.z});
  }
  const double focal = c.h * 1.1;
  const auto project = [&](Vec3 p) {
    return std::array<double, 2>{c.w / 2.0 + focal * p.x / p.z, c.h / 2.0 - focal * p.y / p.z};
  };
  // back faces are culled, so the faces of one convex mesh never overlap
  const Vec3 light{0.4, 0.7, -0.6};
  const double light_len = std::sqrt(dot(light, light));
  for (const std::vector<int> &f : m.faces) {
    Vec3 mid{0, 0, 0};
    for (int i : f) mid = {mid.x + world[i].x / f.size(), mid.y + world[i].y / f.size(), mid.z + world[i].z / f.size()};
    Vec3 n = cross(sub(world[f[1]], world[f[0]]), sub(world[f[2]], world[f[0]]));
    if (dot(n, sub(mid, at)) < 0) n = {-n.x, -n.y, -n.z};  // outwards
    if (dot(n, mid) >= 0) continue;                        // faces away from the eye
    const double shade = 0.35 + 0.65 * std::max(0.0, dot(n, light) / (std::sqrt(dot(n, n)) * light_len));
    std::vector<std::array<double, 2>> poly;
    for (int i : f) poly.push_back(project(world[i]));
    fill(c, poly, {m.colour[0] * shade, m.colour[1] * shade, m.colour[2] * shade});
  }
}

}  // namespace

std::vector<uint8_t> movie_picture(int index, int frames, int w, int h) {
  const double t = frames > 1 ? static_cast<double>(index) / (frames - 1) : 0.0;
  Canvas c{2 * w, 2 * h, std::vector<double>(static_cast<size_t>(4) * w * h * 3)};
  const double cx = c.w / 2.0, cy = c.h / 2.0, unit = c.h / 112.0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      const double u = x / unit, v = y / unit, r = std::hypot(x - cx, y - cy) / unit;
      const double p = std::sin(u * 0.035 + t * 5.0) + std::sin(v * 0.045 - t * 3.5) +
                       std::sin((u + v) * 0.025 + t * 2.5) + std::sin(r * 0.06 - t * 7.0);
      std::array<double, 3> col{40 + 30 * std::sin(p * 1.2 + 1.0), 30 + 25 * std::sin(p * 1.2 + 2.6),
                                90 + 60 * std::sin(p * 1.2 + 4.2)};
      // soft rings every 60 units, moving outwards
      const double phase = std::fmod(r - t * 120.0 + 6000.0, 60.0) - 30.0;
      const double ring = std::exp(-phase * phase / 20.0) * std::min(1.0, r / 30.0);
      const std::array<double, 3> orange{255, 132, 0};
      for (int k = 0; k < 3; ++k) col[k] += (orange[k] - col[k]) * ring * 0.8;
      c.put(x, y, col);
    }
  const double spin = t * 2 * M_PI * 1.5;
  const std::array<Mesh, 3> shapes{box(1, 1, 1, {80, 200, 255}), pyramid({255, 220, 60}),
                                   box(1.5, 0.35, 1.0, {120, 255, 120})};
  // farthest first: the orbit's depth decides the order
  std::array<std::pair<double, int>, 3> order;
  std::array<Vec3, 3> centres;
  for (int i = 0; i < 3; ++i) {
    const double a = spin * 0.5 + i * 2 * M_PI / 3;
    centres[i] = {2.6 * std::sin(a), 0.3 * std::sin(a * 2), 8.0 + 2.6 * std::cos(a)};
    order[i] = {centres[i].z, i};
  }
  std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  for (const auto &[depth, i] : order) draw_mesh(c, shapes[i], centres[i], spin + i, 0.5 + 0.3 * i, 0.9);

  const double fade = std::clamp(std::min((index + 1) / 12.0, (frames - index) / 12.0), 0.0, 1.0);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (int d = 0; d < 4; ++d) s += c.rgb[((static_cast<size_t>(2 * y + d / 2)) * c.w + 2 * x + d % 2) * 3 + k];
        out[(static_cast<size_t>(y) * w + x) * 3 + k] = static_cast<uint8_t>(std::clamp(s / 4 * fade, 0.0, 255.0));
      }
  return out;
}

}  // namespace kelvantor::mdec
