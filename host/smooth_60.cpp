#include "host/smooth_60.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Smooth60State g_smooth_60_state;
int32_t g_smooth_60fps = 0;

namespace {

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr uint32_t kSamples = 4096;
constexpr int kSampleChangeLimit = 320;  // a sample changed "a lot"
constexpr uint64_t kMeanCutLimit = 360;  // mean change of a scene cut
bool s_announced = false;

uint64_t sample_step(uint64_t n) { return n < kSamples ? 1 : n / kSamples; }

int channel_diff(uint32_t a, uint32_t b) {
  int sum = 0;
  for (int shift = 0; shift < 24; shift += 8)
    sum += std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
  return sum;
}

void store(Smooth60State &s, const uint32_t *pixels, uint64_t n, uint64_t h) {
  s.pixels.assign(pixels, pixels + n);
  s.hash = h;
}

}  // namespace

uint64_t smooth_60_hash(const uint32_t *pixels, uint32_t width, uint32_t height) {
  const uint64_t n = static_cast<uint64_t>(width) * height;
  const uint64_t d = sample_step(n);
  uint64_t hash = kHashSeed;
  for (uint64_t i = 0; i < n; i += d) {
    hash ^= pixels[i];
    hash *= kHashPrime;
  }
  return (n ^ hash) * kHashPrime;
}

void smooth_60_reset() {
  Smooth60State &s = g_smooth_60_state;
  s.pixels.clear();
  s.hash = 0;
  s.width = s.height = 0;
  s.valid = 0;
  s.last_was_repeat = 0;
}

void smooth_60_present(uint32_t *pixels, uint32_t width, uint32_t height, bool eligible) {
  Smooth60State &s = g_smooth_60_state;
  if (!eligible || !pixels || !g_smooth_60fps) {
    if (s.valid) smooth_60_reset();
    return;
  }
  const uint64_t n = static_cast<uint64_t>(width) * height;
  const uint64_t h = smooth_60_hash(pixels, width, height);
  if (!s.valid || s.width != width || s.height != height) {
    store(s, pixels, n, h);
    s.width = width;
    s.height = height;
    s.valid = 1;
    s.last_was_repeat = 0;
    return;
  }
  if (h == s.hash && std::memcmp(pixels, s.pixels.data(), n * sizeof(uint32_t)) == 0) {
    s.last_was_repeat = 1;
    return;
  }
  if (!s.last_was_repeat) {
    store(s, pixels, n, h);
    return;
  }
  // The next distinct picture after a repeat: blend unless the scene cut.
  const uint64_t d = sample_step(n);
  uint64_t samples = 0, big = 0, total = 0;
  for (uint64_t i = 0; i < n; i += d) {
    const int diff = channel_diff(pixels[i], s.pixels[i]);
    ++samples;
    if (diff > kSampleChangeLimit) ++big;
    total += static_cast<uint64_t>(diff);
  }
  s.last_was_repeat = 0;
  s.hash = h;
  const bool cut = big * 4 > samples * 3 && total > kMeanCutLimit * samples;
  if (cut) {
    s.pixels.assign(pixels, pixels + n);
    return;
  }
  if (!s_announced) {
    s_announced = true;
    std::printf("kelvantor: 60 FPS smoothing active (guest timing preserved)\n");
    std::fflush(stdout);
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t old_px = s.pixels[i], new_px = pixels[i];
    s.pixels[i] = new_px;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
      out |= ((((old_px >> shift) & 0xFF) + ((new_px >> shift) & 0xFF)) / 2) << shift;
    pixels[i] = out;
  }
}
