#include "render_gl/gl_scale.h"
#include "render_gl/render_gl_util.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

bool fits_full(int d, int max_dim, uint64_t budget, int* bits) {
  bool ok = true;
  if (max_dim > 0 && 1024ll * d > max_dim) {
    *bits |= 1;
    ok = false;
  }
  if (budget > 0 && uint64_t(d) * uint64_t(d) * 4 * kMiB > budget) {
    *bits |= 2;
    ok = false;
  }
  return ok;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

}  // namespace

int gl_scale_max_dim(int t, int r, int vx, int vy, const char* override_env) {
  int m = 0;
  if (t > 0 && r > 0)
    m = std::min(t, r);
  else if (t > 0)
    m = t;
  else if (r > 0)
    m = r;
  if (vx > 0) m = m > 0 ? std::min(m, vx) : vx;
  if (vy > 0) m = m > 0 ? std::min(m, vy) : vy;
  if (override_env && *override_env) {
    char* end = nullptr;
    const long v = std::strtol(override_env, &end, 10);
    if (end && *end == '\0' && v > 0 && (m == 0 || v < m)) m = int(v);
  }
  return m;
}

uint64_t gl_scale_budget(const char* env) {
  const uint64_t def = 2048 * kMiB;
  if (!env || !*env) return def;
  uint64_t v = 0;
  for (const char* p = env; *p; ++p) {
    if (*p < '0' || *p > '9') return def;
    if (v > 16777216ull) return def;  // digits continue past the largest value
    v = v * 10 + uint64_t(*p - '0');
  }
  if (v > 16777216ull) return def;
  return v * kMiB;
}

GlScaleChoice gl_scale_choose(int r, int max_dim, uint64_t budget, const char* hires_env) {
  GlScaleChoice c;
  const int cr = std::clamp(r, 1, 32);
  if (r > 32) c.clamp_bits |= 4;
  int d = cr;
  if (r >= 2) {
    d = 1;
    for (int k = cr; k >= 2; --k)
      if (fits_full(k, max_dim, budget, &c.clamp_bits)) {
        d = k;
        break;
      }
  }
  // The high-resolution window's scale.
  int w = 0;
  for (int k = cr; k >= 2; --k) {
    const bool dim_ok = max_dim <= 0 || 512ll * k <= max_dim;
    const bool mem_ok = budget == 0 || uint64_t(k) * uint64_t(k) * 5 * kMiB / 4 <= budget;
    if (dim_ok && mem_ok) {
      w = k;
      break;
    }
  }
  if (max_dim <= 0 && budget == 0) w = cr >= 2 ? cr : 0;
  c.window_scale = w;
  const bool env_off = hires_env && hires_env[0] == '0';
  const bool env_on = hires_env && hires_env[0] == '1';
  c.window_wanted = r >= 2 && !env_off && w >= 2 && (env_on || w > d);
  c.full_scale = d;
  const unsigned long long budget_mib = (unsigned long long)(budget / kMiB);
  if (c.window_wanted) {
    c.message = format(
        "kelvantor: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, budget %llu "
        "MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
        r, d, max_dim, budget_mib, w);
  } else if (d != std::max(r, 1)) {
    c.message = format("kelvantor: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)\n",
                       r, d, (c.clamp_bits & 1) ? "texture limit " : "", (c.clamp_bits & 2) ? "memory budget " : "",
                       (c.clamp_bits & 4) ? "ceiling " : "", max_dim, budget_mib);
  }
  return c;
}

int gl_scale_max(int m, uint64_t budget) {
  if (m > 0) {
    int best = 1;
    for (int d = 2; d <= 32; ++d)
      if (1024ll * d <= m && (budget == 0 || uint64_t(d) * uint64_t(d) * 4 * kMiB <= budget)) best = d;
    if (best < m / 512) best = m < 16384 ? m / 512 : 32;
    return best;
  }
  if (budget == 0 || budget > 4096 * kMiB) return 32;
  int best = 1;
  for (int d = 2; d <= 32; ++d)
    if (uint64_t(d) * uint64_t(d) * 4 * kMiB <= budget) best = d;
  return best;
}

uint64_t gl_tile_cost(int x0, int x1, int scale) {
  if (x1 <= x0 || scale < 1) return 0;
  return uint64_t(x1 - x0) * 4096u * uint64_t(scale) * uint64_t(scale);
}

namespace {

// Whether a tile of `r` replacing the tiles in `replace` is allowed.
bool tile_fits(const GlTileRange* tiles, int n, GlTileRange r, unsigned replace, int scale, int max_dim,
               uint64_t budget) {
  uint64_t total = gl_tile_cost(r.x0, r.x1, scale);
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (!(replace & (1u << i))) {
      ++kept;
      total += gl_tile_cost(tiles[i].x0, tiles[i].x1, scale);
    }
  if (kept > 3) return false;
  if (max_dim > 0 && (int64_t(r.x1 - r.x0) * scale > max_dim || int64_t(512) * scale > max_dim)) return false;
  return budget == 0 || total <= budget;
}

}  // namespace

int gl_tile_place(const GlTileRange* tiles, int n, int x0, int x1, int scale, int max_dim, uint64_t budget,
                  int* existing, GlTileRange* out, unsigned* replace) {
  n = std::clamp(n, 0, 4);
  x0 = std::max(x0, 0);
  x1 = std::min(x1, 1024);
  if (x0 >= x1 || scale < 1) return 0;
  for (int i = 0; i < n; ++i)
    if (x0 >= tiles[i].x0 && x1 <= tiles[i].x1) {
      if (existing) *existing = i;
      return 1;
    }
  const int a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
  auto attempt = [&](GlTileRange r, unsigned rep) {
    if (!tile_fits(tiles, n, r, rep, scale, max_dim, budget)) return false;
    if (out) *out = r;
    if (replace) *replace = rep;
    return true;
  };
  // (i) one tile spanning every tile and the range.
  GlTileRange all{a, b};
  unsigned all_bits = 0;
  for (int i = 0; i < n; ++i) {
    all.x0 = std::min(all.x0, tiles[i].x0);
    all.x1 = std::max(all.x1, tiles[i].x1);
    all_bits |= 1u << i;
  }
  if (attempt(all, all_bits)) return 2;
  // (ii) one tile spanning the overlapping tiles, when some but not all overlap.
  GlTileRange over{a, b};
  unsigned over_bits = 0;
  for (int i = 0; i < n; ++i)
    if (tiles[i].x0 < b && tiles[i].x1 > a) {
      over.x0 = std::min(over.x0, tiles[i].x0);
      over.x1 = std::max(over.x1, tiles[i].x1);
      over_bits |= 1u << i;
    }
  if (over_bits && over_bits != all_bits && attempt(over, over_bits)) return 2;
  // (iii) a separate tile beside them.
  if (n > 0 && attempt({a, b}, 0)) return 2;
  return 0;
}
