// MDEC decode speed: macroblocks per second on one core, through the DMA word
// ports as a movie player drives them (a 320x240 frame is 300 macroblocks),
// and the cycle-timed comparison decoder on the same frames, fed word by word
// as its FIFOs allow and advanced 128 guest cycles at a time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The comparison decoder: host macroblocks per second, and the guest cycles
// a frame took at its per-block cost.
double run_comparison(const char* name, uint32_t depth, int ac) {
  const std::vector<uint32_t> cmd = frame_command(depth, ac);
  const int frames = 40;
  uint64_t cycles = 0, words_out = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    mdec_write(0x1F801820u, cmd[0]);
    size_t pos = 1;
    while (pos < cmd.size() || (mdec_read(0x1F801824u) & 0x20000000u)) {
      if (pos < cmd.size())
        pos += mdec_dma_write_words(cmd.data() + pos, static_cast<uint32_t>(cmd.size() - pos));
      mdec_source_advance(128);
      cycles += 128;
      while (!(mdec_read(0x1F801824u) & 0x80000000u)) {
        (void)mdec_read(0x1F801820u);
        ++words_out;
      }
    }
  }
  const double s = seconds_since(t0);
  std::printf("%-34s %10.0f macroblocks/s  (%.1f frames/s, %.0f guest cycles a frame, %llu words out)\n", name,
              300.0 * frames / s, frames / s, double(cycles) / frames, static_cast<unsigned long long>(words_out));
  return 300.0 * frames / s;
}

double run(const char* name, uint32_t depth, int ac) {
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
  return 300.0 * frames / s;
}

}  // namespace

int main() {
  mdec_init();
  const std::vector<uint32_t> tables = table_commands();
  mdec_dma_write_words(tables.data(), static_cast<uint32_t>(tables.size()));
  const double standard = run("24-bit, ~6 AC codes per block", 2, 6);
  run("24-bit, flat blocks", 2, 0);
  run("24-bit, ~14 AC codes per block", 2, 14);
  run("15-bit, ~6 AC codes per block", 3, 6);
  std::printf("target: at least 50000 24-bit macroblocks/s\n");

  setenv("PSX_MDEC_SOURCE_MODEL", "octoshock-2.6.2", 1);
  mdec_init();
  for (uint32_t w : tables) {
    mdec_write(0x1F801820u, w);
    mdec_source_advance(128);
  }
  const double timed = run_comparison("comparison, 24-bit, ~6 AC codes", 2, 6);
  run_comparison("comparison, 15-bit, ~6 AC codes", 3, 6);
  std::printf("comparison decoder slowdown on the host: %.2fx (no binding target)\n", standard / timed);
  return 0;
}
