// One XA-ADPCM sector through decoding, resampling to 44.1 kHz and the volume
// matrix, on stack buffers with no allocation, for the lightest (stereo
// 37.8 kHz, 2352 frames) and heaviest (mono 18.9 kHz, 9408 frames) codings.
// Target: 50 us per sector or less.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cdrom/cdrom_audio.h"

namespace {

using namespace cdrom_internal;

// A raw sector whose sound groups carry pseudo-random samples with ranges
// 0..12 and all four filters.
void make_sector(uint8_t *raw) {
  uint32_t x = 0x12345678u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 2352; ++i) raw[i] = uint8_t(next());
  for (int g = 0; g < 18; ++g)
    for (int u = 0; u < 8; ++u) raw[24 + 128 * g + 4 + u] = uint8_t((next() % 4) << 4 | (next() % 13));
}

}  // namespace

int main(int argc, char **argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  static uint8_t raw[2352];
  make_sector(raw);
  int64_t sink = 0;
  using Clock = std::chrono::steady_clock;
  auto us = [n](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count() * 1e6 / n;
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (const bool stereo : {true, false}) {
      const uint32_t rate = stereo ? 37800 : 18900;
      int32_t hl[2] = {0, 0}, hr[2] = {0, 0};
      int frames = 0;
      double decode = 0, resample = 0, volume = 0;
      for (int i = 0; i < n; ++i) {
        int16_t source[4032 * 2];
        int16_t out[kXaMaxFrames * 2];
        const auto t0 = Clock::now();
        const int count = xa_decode_groups(raw + 24, stereo, hl, hr, source);
        const auto t1 = Clock::now();
        frames = xa_resample(source, count, rate, out);
        const auto t2 = Clock::now();
        apply_volume_matrix(out, frames, 0x60204080u);
        const auto t3 = Clock::now();
        decode += us(t0, t1);
        resample += us(t1, t2);
        volume += us(t2, t3);
        sink += out[i % (2 * frames)];
      }
      std::printf("pass %d: %s %u Hz sector -> %d frames: %.2f us per sector (decode %.2f, resample %.2f, "
                  "volume %.2f; %d sectors)\n",
                  pass, stereo ? "stereo" : "mono", rate, frames, decode + resample + volume, decode, resample,
                  volume, n);
    }
  }
  return sink == 0x7FFFFFFFFFFFll ? 1 : 0;
}
