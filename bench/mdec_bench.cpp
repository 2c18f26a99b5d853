// MDEC decode speed: macroblocks per second on one core, through the DMA word
// ports as a movie player drives them (a 320x240 frame is 300 macroblocks).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "devices/mdec.h"

namespace {

struct Rng {
  uint32_t s = 0x1234567u;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

std::vector<uint32_t> table_commands() {
  std::vector<uint32_t> w{0x40000001u};
  for (int i = 0; i < 32; ++i) w.push_back(0x10101010u + 0x01010101u * static_cast<uint32_t>(i / 4));
  w.push_back(0x60000000u);
  std::vector<uint16_t> scale(64);
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) {
      const double k = u == 0 ? std::sqrt(0.5) : 1.0;
      scale[u * 8 + x] = static_cast<uint16_t>(static_cast<int16_t>(std::lround(32768.0 * k * std::cos((2 * x + 1) * u * M_PI / 16))));
    }
  for (int i = 0; i < 64; i += 2) w.push_back(scale[i] | static_cast<uint32_t>(scale[i + 1]) << 16);
  return w;
}

// One frame of macroblocks: `ac` coded coefficients per block on average
// (0 gives flat DC-only blocks, which movie streams are full of).
std::vector<uint32_t> frame_command(uint32_t depth, int ac) {
  Rng rng;
  std::vector<uint16_t> h;
  for (int b = 0; b < 300 * 6; ++b) {
    h.push_back(static_cast<uint16_t>(2 << 10 | (rng.next() >> 20 & 0x1FF)));
    const int n = ac ? static_cast<int>(rng.next() >> 28) % (2 * ac + 1) : 0;
    int k = 0;
    for (int i = 0; i < n && k < 60; ++i) {
      const int run = static_cast<int>(rng.next() >> 30);
      k += run + 1;
      h.push_back(static_cast<uint16_t>(run << 10 | ((static_cast<int>(rng.next() >> 26) - 32) & 0x3FF)));
    }
    h.push_back(0xFE00);
  }
  if (h.size() & 1) h.push_back(0xFE00);
  std::vector<uint32_t> w{0x20000000u | depth << 27 | static_cast<uint32_t>(h.size() / 2)};
  for (size_t i = 0; i < h.size(); i += 2) w.push_back(h[i] | static_cast<uint32_t>(h[i + 1]) << 16);
  return w;
}

void run(const char* name, uint32_t depth, int ac) {
  const std::vector<uint32_t> cmd = frame_command(depth, ac);
  std::vector<uint32_t> sink(300 * 192);
  const int frames = 400;
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t words_out = 0;
  for (int f = 0; f < frames; ++f) {
    size_t pos = 0;
    while (pos < cmd.size()) pos += mdec_dma_write_words(cmd.data() + pos, static_cast<uint32_t>(cmd.size() - pos));
    words_out += mdec_dma_read_words(sink.data(), static_cast<uint32_t>(sink.size()));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-34s %10.0f macroblocks/s  (%.1f frames/s, %llu words out)\n", name, 300.0 * frames / s,
              frames / s, static_cast<unsigned long long>(words_out));
}

}  // namespace

int main() {
  mdec_init();
  const std::vector<uint32_t> tables = table_commands();
  mdec_dma_write_words(tables.data(), static_cast<uint32_t>(tables.size()));
  run("24-bit, ~6 AC codes per block", 2, 6);
  run("24-bit, flat blocks", 2, 0);
  run("24-bit, ~14 AC codes per block", 2, 14);
  run("15-bit, ~6 AC codes per block", 3, 6);
  std::printf("target: at least 50000 24-bit macroblocks/s\n");
  return 0;
}
