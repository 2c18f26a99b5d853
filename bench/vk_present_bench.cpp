// Vulkan presentation on the program's own X server with Mesa's lavapipe
// (two threads), immediate presents into a 640x480 window: presents of a
// 320x240 VRAM area per second, 320x240 CPU pictures per second, the
// renderer's waits per present (from its own records) and the time to write
// 256 records as JSON.
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"
#include "bench/bench_vk.h"
#include "support/vk_window.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The "sync" counts of the last n records, summed.
unsigned long long syncs_of_last(int n) {
  std::vector<char> buf(256 * 1024);
  vk_perf_json(buf.data(), buf.size(), n);
  unsigned long long total = 0;
  const std::string text(buf.data());
  for (size_t at = text.find("\"sync\":"); at != std::string::npos; at = text.find("\"sync\":", at + 1))
    total += std::strtoull(text.c_str() + at + 7, nullptr, 10);
  return total;
}

}  // namespace

int main() {
  kelvantor::test::HiddenVkWindow window;
  if (!kelvantor::bench::open_bench_vk_window(window, "kelvantor_bench_vk_present")) return 1;
  std::vector<uint16_t> vram(1024 * 512, 0);
  VK_BACKEND.set_scale(1);
  VK_BACKEND.init(vram.data());
  vk_renderer_set_present_mode(0);
  if (!vk_renderer_init_context(window.window())) {
    std::fprintf(stderr, "kelvantor_bench_vk_present: no Vulkan renderer\n");
    vk_renderer_shutdown();
    return 1;
  }
  VK_BACKEND.set_draw_area(0, 0, 1023, 511);
  VK_BACKEND.draw_flat_rect(0, 0, 320, 240, 0x7C1F);

  const int n_vram = 600, n_cpu = 400;
  for (int i = 0; i < 30; ++i) vk_renderer_present_vram(0, 0, 320, 240, 0, 1);  // warm-up
  double t0 = now_s();
  for (int i = 0; i < n_vram; ++i) vk_renderer_present_vram(0, 0, 320, 240, 0, 1);
  const double vram_rate = n_vram / (now_s() - t0);
  const double vram_syncs = double(syncs_of_last(256)) / 256.0;
  if (std::getenv("KELVANTOR_BENCH_VERBOSE")) {
    std::vector<char> b(4096);
    vk_perf_json(b.data(), b.size(), 3);
    std::printf("%s\n", b.data());
  }

  std::vector<uint32_t> pic(320 * 240);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  for (int i = 0; i < 30; ++i) vk_renderer_present_cpu(pic.data(), 320, 240, 0, 1);
  t0 = now_s();
  for (int i = 0; i < n_cpu; ++i) vk_renderer_present_cpu(pic.data(), 320, 240, 0, 1);
  const double cpu_rate = n_cpu / (now_s() - t0);
  const double cpu_syncs = double(syncs_of_last(256)) / 256.0;

  std::vector<char> buf(48 * 1024);
  const int reps = 2000;
  int len = 0;
  t0 = now_s();
  for (int i = 0; i < reps; ++i) len = vk_perf_json(buf.data(), buf.size(), 256);
  const double json_us = (now_s() - t0) / reps * 1e6;

  std::printf("VRAM 320x240 into 640x480: %.0f presents/s (at least 300 wanted), %.2f renderer waits per present\n",
              vram_rate, vram_syncs);
  std::printf("CPU 320x240 pictures: %.0f presents/s (at least 200 wanted), %.2f renderer waits per present plus "
              "the queue wait after each present\n",
              cpu_rate, cpu_syncs);
  std::printf("vk_perf_json of 256 records: %.1f us (%d bytes; at most 50 us wanted)\n", json_us, len);
  vk_renderer_shutdown();
  window.close();
  SDL_Quit();
  return 0;
}
