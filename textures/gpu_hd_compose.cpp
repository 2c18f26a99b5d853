#include "textures/gpu_hd_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/int_util.h"

namespace hdcompose {
namespace {

constexpr uint64_t kComposeVramWords = 524288;

int query_texels_per_word(const HdTextureDrawQuery& q) { return 4 >> q.depth; }

uint8_t widen5(uint32_t c5) { return uint8_t((c5 * 255 + 15) / 31); }

// Alpha class of a replacement pixel: 0 transparent, 128 semi, 255 opaque.
int alpha_class(const uint8_t* p, bool st_flag) {
  if (st_flag) {
    if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) return 0;
    if (p[3] < 243) return 128;
    return (p[0] | p[1] | p[2]) != 0 ? 255 : 0;
  }
  return p[3] >= 128 ? 255 : 0;
}

void base_layer(const HdTextureDrawQuery& q, const std::vector<uint16_t>& palette, Composition& c, uint32_t span_u,
                uint32_t span_v) {
  const int t = query_texels_per_word(q);
  const uint32_t W = c.width, H = c.height;
  for (uint32_t y = 0; y < H; ++y) {
    const uint32_t sv = uint32_t((uint64_t(2 * y + 1) * span_v) / (uint64_t(2) * H));
    const uint32_t v = q.v_min + sv;
    const uint16_t* row = q.vram + size_t(q.page_y + v) * 1024;
    uint8_t* out = c.rgba.data() + size_t(y) * W * 4;
    for (uint32_t x = 0; x < W; ++x, out += 4) {
      const uint32_t su = uint32_t((uint64_t(2 * x + 1) * span_u) / (uint64_t(2) * W));
      const uint32_t u = q.u_min + su;
      const uint16_t word = row[q.page_x + u / uint32_t(t)];
      uint16_t colour = word;
      if (q.depth == 0) colour = palette[(word >> ((u & 3) * 4)) & 15];
      else if (q.depth == 1) colour = palette[(word >> ((u & 1) * 8)) & 255];
      out[0] = widen5(colour & 31);
      out[1] = widen5((colour >> 5) & 31);
      out[2] = widen5((colour >> 10) & 31);
      out[3] = colour == 0 ? 0 : ((colour & 0x8000) ? 128 : 255);
    }
  }
}

void draw_part(const HdTextureDrawQuery& q, const DuckTextureMatch& part, const DuckTexturePixels& px, Composition& c,
               uint32_t span_u, uint32_t span_v, bool linear) {
  const int64_t W = c.width, H = c.height;
  const int64_t x0 = std::clamp<int64_t>(floor_div((int64_t(part.u) - q.u_min) * W, span_u), 0, W);
  const int64_t x1 = std::clamp<int64_t>(ceil_div((int64_t(part.u) + part.w - q.u_min) * W, span_u), 0, W);
  const int64_t y0 = std::clamp<int64_t>(floor_div((int64_t(part.v) - q.v_min) * H, span_v), 0, H);
  const int64_t y1 = std::clamp<int64_t>(ceil_div((int64_t(part.v) + part.h - q.v_min) * H, span_v), 0, H);
  if (x0 >= x1 || y0 >= y1 || part.image_w == 0 || part.image_h == 0) return;
  const int dw = int(px.width), dh = int(px.height);
  const bool st = part.key.st_flag != 0;
  auto at = [&](int sx, int sy) { return px.rgba + size_t(sy) * px.stride + size_t(sx) * 4; };
  for (int64_t y = y0; y < y1; ++y) {
    const double tv = q.v_min + (double(y) + 0.5) * span_v / double(H);
    if (tv < part.v || tv >= double(part.v) + part.h) continue;
    const double sy = (tv - part.origin_v) * dh / part.image_h;
    const int ny = std::clamp(int(std::floor(sy)), 0, dh - 1);
    uint8_t* out = c.rgba.data() + size_t(y * W + x0) * 4;
    for (int64_t x = x0; x < x1; ++x, out += 4) {
      const double tu = q.u_min + (double(x) + 0.5) * span_u / double(W);
      if (tu < part.u || tu >= double(part.u) + part.w) continue;
      const double sx = (tu - part.origin_u) * dw / part.image_w;
      const int nx = std::clamp(int(std::floor(sx)), 0, dw - 1);
      const uint8_t* near = at(nx, ny);
      const int cls = alpha_class(near, st);
      if (cls == 0) {
        std::memset(out, 0, 4);
        continue;
      }
      out[3] = uint8_t(cls);
      if (!linear) {
        std::memcpy(out, near, 3);
        continue;
      }
      const double gx = sx - 0.5, gy = sy - 0.5;
      const int bx = int(std::floor(gx)), by = int(std::floor(gy));
      const double fx = gx - bx, fy = gy - by;
      double acc[3] = {0, 0, 0}, wsum = 0;
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
          const int px_x = std::clamp(bx + i, 0, dw - 1), px_y = std::clamp(by + j, 0, dh - 1);
          const uint8_t* n = at(px_x, px_y);
          if (alpha_class(n, st) != cls) continue;
          const double w = (i == 0 ? 1.0 - fx : fx) * (j == 0 ? 1.0 - fy : fy);
          for (int k = 0; k < 3; ++k) acc[k] += w * n[k];
          wsum += w;
        }
      if (wsum <= 0) {
        std::memcpy(out, near, 3);
        continue;
      }
      for (int k = 0; k < 3; ++k) out[k] = uint8_t(std::clamp(acc[k] / wsum + 0.5, 0.0, 255.0));
    }
  }
}

}  // namespace

std::vector<uint16_t> draw_palette(const HdTextureDrawQuery& q) {
  const size_t n = q.depth == 0 ? 16 : (q.depth == 1 ? 256 : 0);
  std::vector<uint16_t> palette(n);
  for (size_t i = 0; i < n; ++i) palette[i] = q.vram[size_t(q.clut_y & 511) * 1024 + ((q.clut_x + i) & 1023)];
  return palette;
}

std::vector<uint64_t> composition_signature(const HdTextureDrawQuery& q, const DuckTextureMatch* parts, size_t count,
                                            const std::vector<uint16_t>& palette, int linear_filter) {
  const uint32_t t = uint32_t(query_texels_per_word(q));
  std::vector<uint64_t> keys;
  keys.reserve(5 + count * 10);
  keys.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.depth) << 32);
  keys.push_back(uint64_t(q.u_min) | uint64_t(q.v_min) << 8 | uint64_t(q.u_max) << 16 | uint64_t(q.v_max) << 24);
  keys.push_back(duck_texture_hash_rect(q.vram, kComposeVramWords, q.page_x + q.u_min / t, q.page_y + q.v_min,
                                        q.u_max / t - q.u_min / t + 1, q.v_max - q.v_min + 1u));
  keys.push_back(duck_texture_hash_words_le(palette.data(), palette.size()));
  keys.push_back(linear_filter ? 1 : 0);
  for (size_t i = 0; i < count; ++i) {
    const DuckTextureMatch& p = parts[i];
    keys.push_back(p.entry);
    keys.push_back(uint32_t(p.origin_u));
    keys.push_back(uint32_t(p.origin_v));
    keys.push_back(p.image_w);
    keys.push_back(p.image_h);
    keys.push_back(uint32_t(p.u));
    keys.push_back(uint32_t(p.v));
    keys.push_back(p.w);
    keys.push_back(p.h);
    keys.push_back(p.key.st_flag);
  }
  return keys;
}

std::shared_ptr<Composition> find_composition(CompositionCache& cache, const std::vector<uint64_t>& keys,
                                              uint64_t mask) {
  for (const std::shared_ptr<Composition>& c : cache.items) {
    if (c->mask != mask || c->keys.size() != keys.size()) continue;
    if (!keys.empty() && std::memcmp(c->keys.data(), keys.data(), keys.size() * sizeof(uint64_t)) != 0) continue;
    ++cache.hits;
    c->last_use = ++cache.use_clock;
    return c;
  }
  return nullptr;
}

std::shared_ptr<Composition> compose(CompositionCache& cache, const HdTextureDrawQuery& q,
                                     const DuckTextureMatch* parts, const DuckTexturePixels* decoded, size_t count,
                                     const std::vector<uint64_t>& keys, const std::vector<uint16_t>& palette,
                                     int linear_filter) {
  const uint32_t t = uint32_t(query_texels_per_word(q));
  if (!q.vram || q.depth > 2 || q.u_min > q.u_max || q.v_min > q.v_max) return nullptr;
  if (q.page_x + q.u_max / t > 1023 || q.page_y + q.v_max > 511) return nullptr;
  if (palette.size() != (q.depth == 0 ? 16u : (q.depth == 1 ? 256u : 0u))) return nullptr;
  if (count > 64) return nullptr;
  double scale_x = 1.0, scale_y = 1.0;
  uint64_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!decoded[i].rgba || parts[i].image_w == 0 || parts[i].image_h == 0) continue;
    mask |= uint64_t(1) << i;
    scale_x = std::max(scale_x, double(decoded[i].width) / parts[i].image_w);
    scale_y = std::max(scale_y, double(decoded[i].height) / parts[i].image_h);
  }
  if (std::shared_ptr<Composition> hit = find_composition(cache, keys, mask)) return hit;
  const uint32_t span_u = uint32_t(q.u_max - q.u_min) + 1, span_v = uint32_t(q.v_max - q.v_min) + 1;
  const double wf = std::ceil(scale_x * span_u), hf = std::ceil(scale_y * span_v);
  if (wf > kCompositionMaxSide || hf > kCompositionMaxSide) return nullptr;
  const uint32_t W = uint32_t(wf), H = uint32_t(hf);
  const uint64_t bytes = uint64_t(W) * H * 4;
  if (bytes > kCompositionMaxBytes) return nullptr;
  while (!cache.items.empty() &&
         (cache.items.size() >= kCompositionMaxCount || cache.bytes + bytes > kCompositionMaxBytes)) {
    size_t oldest = 0;
    for (size_t i = 1; i < cache.items.size(); ++i)
      if (cache.items[i]->last_use < cache.items[oldest]->last_use) oldest = i;
    cache.bytes -= cache.items[oldest]->rgba.size();
    cache.items.erase(cache.items.begin() + std::ptrdiff_t(oldest));
  }
  auto c = std::make_shared<Composition>();
  c->keys = keys;
  c->mask = mask;
  c->width = W;
  c->height = H;
  c->rgba.resize(size_t(bytes));
  ++cache.builds;
  cache.pixels += uint64_t(W) * H;
  base_layer(q, palette, *c, span_u, span_v);
  const bool linear = linear_filter != 0;
  for (size_t i = 0; i < count; ++i)
    if (decoded[i].rgba && decoded[i].width && decoded[i].height)
      draw_part(q, parts[i], decoded[i], *c, span_u, span_v, linear);
  uint64_t* serial = cache.serial ? cache.serial : &cache.own_serial;
  c->key = (uint64_t(1) << 63) | (++*serial & ~(uint64_t(1) << 63));
  c->last_use = ++cache.use_clock;
  cache.items.push_back(c);
  cache.bytes += bytes;
  return c;
}

}  // namespace hdcompose
