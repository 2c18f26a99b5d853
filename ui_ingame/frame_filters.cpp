#include "ui_ingame/frame_filters.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kReversalHold = 45;

// The frame's rows; pixels are read and written through memcpy so that a
// stride that is not a multiple of 4 stays correct.
struct Frame {
  uint8_t* base;
  int32_t width;
  int32_t height;
  int32_t stride;
  uint8_t* row(int32_t y) const { return base + static_cast<size_t>(y) * static_cast<size_t>(stride); }
};

inline uint32_t load(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Every byte the floor of the mean of the two.
inline uint32_t average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// The checks every apply starts with. Sizes are multiplied in 64 bits: with
// 32-bit products a huge width would wrap and pass.
bool acceptable(const void* pixels, int32_t width, int32_t height, int32_t stride) {
  return pixels && width > 0 && height > 0 && static_cast<int64_t>(stride) >= 4 * static_cast<int64_t>(width);
}

// A history of width x height pixels for a new size (or a first frame).
// False when memory runs out; the old history and size then stay.
bool prepare_history(uint32_t*& history, size_t& capacity, int32_t& w, int32_t& h, int32_t width, int32_t height,
                     bool& restarted) {
  restarted = false;
  if (history && w == width && h == height) return true;
  const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (need > SIZE_MAX / sizeof(uint32_t)) return false;
  if (!history || capacity < need) {
    auto* grown = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(need) * sizeof(uint32_t)));
    if (!grown) return false;
    std::free(history);
    history = grown;
    capacity = static_cast<size_t>(need);
  }
  w = width;
  h = height;
  restarted = true;
  return true;
}

void copy_into(uint32_t* history, const Frame& f) {
  for (int32_t y = 0; y < f.height; ++y) {
    std::memcpy(history + static_cast<size_t>(y) * static_cast<size_t>(f.width), f.row(y),
                static_cast<size_t>(f.width) * 4);
  }
}

// Channel means (blue, green, red) of every 4th pixel of every 2nd row.
void means(const Frame& f, int32_t out[3]) {
  uint64_t sum[3] = {0, 0, 0};
  uint64_t rows = 0;
  for (int32_t y = 0; y < f.height; y += 2, ++rows) {
    const uint8_t* row = f.row(y);
    for (int32_t x = 0; x < f.width; x += 4) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      sum[0] += p[0];
      sum[1] += p[1];
      sum[2] += p[2];
    }
  }
  uint64_t count = (static_cast<uint64_t>(f.width) + 3) / 4 * rows;
  if (count == 0) count = 1;
  for (int c = 0; c < 3; ++c) out[c] = static_cast<int32_t>(sum[c] / count);
}

inline int32_t magnitude(int32_t v) { return v < 0 ? -v : v; }

// One channel moved from the history value h towards the frame's c by a/256:
// h + ((c - h) x a >> 8), with an arithmetic shift of the signed product.
inline uint32_t mix(uint32_t in, uint32_t old, int32_t a, int shift) {
  const int32_t c = static_cast<int32_t>((in >> shift) & 0xFF);
  const int32_t h = static_cast<int32_t>((old >> shift) & 0xFF);
  return static_cast<uint32_t>(h + (((c - h) * a) >> 8)) << shift;
}

// Mixes one row towards its history row; the result goes to both. The frame
// and the history never overlap.
[[gnu::optimize("O3")]] void mix_row(uint8_t* __restrict row, uint32_t* __restrict hist, int32_t width, int32_t a) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t in = load(row + static_cast<size_t>(x) * 4);
    const uint32_t old = hist[x];
    const uint32_t out = (in & 0xFF000000u) | mix(in, old, a, 0) | mix(in, old, a, 8) | mix(in, old, a, 16);
    store(row + static_cast<size_t>(x) * 4, out);
    hist[x] = out;
  }
}

int blend_frame(TarvicFrameBlend* b, void* pixels, int32_t width, int32_t height, int32_t stride, bool holding) {
  if (!b || !acceptable(pixels, width, height, stride)) return 0;
  bool restarted = false;
  if (!prepare_history(b->history, b->capacity, b->width, b->height, width, height, restarted)) return 0;
  if (restarted) b->primed = 0;
  const Frame f{static_cast<uint8_t*>(pixels), width, height, stride};
  if (!b->primed) {
    if (holding) return 0;  // a repeated frame is never recorded
    copy_into(b->history, f);
    b->primed = 1;
    return 0;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = f.row(y);
    uint32_t* hist = b->history + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t in = load(row + static_cast<size_t>(x) * 4);
      store(row + static_cast<size_t>(x) * 4, average(in, hist[x]));
      if (!holding) hist[x] = in;
    }
  }
  return 1;
}

}  // namespace

extern "C" {

TarvicFrameBlend* tarvic_frame_blend_create(void) {
  return static_cast<TarvicFrameBlend*>(std::calloc(1, sizeof(TarvicFrameBlend)));
}

void tarvic_frame_blend_destroy(TarvicFrameBlend* blend) {
  if (!blend) return;
  std::free(blend->history);
  std::free(blend);
}

void tarvic_frame_blend_reset(TarvicFrameBlend* blend) {
  if (blend) blend->primed = 0;
}

int tarvic_frame_blend_apply(TarvicFrameBlend* blend, void* pixels, int32_t width, int32_t height, int32_t stride) {
  return blend_frame(blend, pixels, width, height, stride, false);
}

int tarvic_frame_blend_apply_holding(TarvicFrameBlend* blend, void* pixels, int32_t width, int32_t height,
                                     int32_t stride) {
  return blend_frame(blend, pixels, width, height, stride, true);
}

TarvicFlashGuard* tarvic_flash_guard_create(void) {
  auto* g = static_cast<TarvicFlashGuard*>(std::calloc(1, sizeof(TarvicFlashGuard)));
  if (g) g->limit = 12;
  return g;
}

void tarvic_flash_guard_destroy(TarvicFlashGuard* guard) {
  if (!guard) return;
  std::free(guard->history);
  std::free(guard);
}

void tarvic_flash_guard_set_limit(TarvicFlashGuard* guard, int32_t limit) {
  if (guard) guard->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int32_t tarvic_flash_guard_get_limit(const TarvicFlashGuard* guard) { return guard ? guard->limit : 0; }

void tarvic_flash_guard_reset(TarvicFlashGuard* guard) {
  if (!guard) return;
  guard->primed = 0;
  guard->streak = 0;
  guard->last_sign = 0;
  guard->hold = 0;
}

int tarvic_flash_guard_apply(TarvicFlashGuard* g, void* pixels, int32_t width, int32_t height, int32_t stride) {
  if (!g || g->limit == 0 || !acceptable(pixels, width, height, stride)) return 0;
  bool restarted = false;
  if (!prepare_history(g->history, g->capacity, g->width, g->height, width, height, restarted)) return 0;
  if (restarted) tarvic_flash_guard_reset(g);
  const Frame f{static_cast<uint8_t*>(pixels), width, height, stride};

  ++g->frames;
  int32_t m[3];
  means(f, m);
  if (g->primed) {
    int32_t t = 0, sum = 0;
    for (int c = 0; c < 3; ++c) {
      const int32_t d = m[c] - g->in_mean[c];
      t = magnitude(d) > t ? magnitude(d) : t;
      sum += d;
    }
    const int32_t s = sum > 0 ? 1 : sum < 0 ? -1 : 0;
    if (t > g->max_delta) g->max_delta = t;
    if (t >= g->limit && sum != 0) {
      if (g->last_sign != 0 && g->last_sign != s) {
        if (g->hold == 0) ++g->flashes;
        g->hold = kReversalHold;
      }
      g->last_sign = s;
    }
  }
  if (g->hold > 0) --g->hold;
  std::memcpy(g->in_mean, m, sizeof m);

  if (!g->primed) {
    copy_into(g->history, f);
    std::memcpy(g->out_mean, m, sizeof m);
    g->primed = 1;
    g->streak = 0;
    return 0;
  }
  int32_t big = 0;
  for (int c = 0; c < 3; ++c) {
    const int32_t d = magnitude(m[c] - g->out_mean[c]);
    big = d > big ? d : big;
  }
  if (big > g->limit && (g->streak < 2 || g->hold > 0)) {
    int32_t a = g->limit * 256 / big;
    a = a < 1 ? 1 : a > 255 ? 255 : a;
    for (int32_t y = 0; y < height; ++y) {
      mix_row(f.row(y), g->history + static_cast<size_t>(y) * static_cast<size_t>(width), width, a);
    }
    means(f, g->out_mean);
    ++g->streak;
    ++g->limited;
    return 1;
  }
  g->streak = 0;
  copy_into(g->history, f);
  std::memcpy(g->out_mean, m, sizeof m);
  return 0;
}

void tarvic_flash_guard_get_stats(const TarvicFlashGuard* guard, TarvicFlashGuardStats* stats) {
  if (!stats) return;
  std::memset(stats, 0, sizeof *stats);
  if (!guard) return;
  stats->frames = guard->frames;
  stats->limited = guard->limited;
  stats->flashes = guard->flashes;
  stats->max_delta = guard->max_delta;
  stats->hold_active = guard->hold > 0 ? 1 : 0;
}

}  // extern "C"
