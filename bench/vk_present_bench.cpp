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

// Field `key` of the last n records, averaged.
double mean_of_last(const char* key, int n) {
  std::vector<char> buf(256 * 1024);
  vk_perf_json(buf.data(), buf.size(), n);
  const std::string text(buf.data());
  const std::string tag = std::string("\"") + key + "\":";
  unsigned long long total = 0;
  int found = 0;
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1), ++found)
    total += std::strtoull(text.c_str() + at + tag.size(), nullptr, 10);
  return found ? double(total) / found : 0.0;
}

// Where a present's time goes, from the last 256 records.
struct PresentCost {
  double syncs, wait_us, acquire_us, present_us;
};
PresentCost cost_of_last() {
  return {mean_of_last("sync", 256), mean_of_last("wait_us", 256), mean_of_last("acquire_us", 256),
          mean_of_last("present_us", 256)};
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
  const PresentCost vram_cost = cost_of_last();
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
  const PresentCost cpu_cost = cost_of_last();

  std::vector<char> buf(48 * 1024);
  const int reps = 2000;
  int len = 0;
  t0 = now_s();
  for (int i = 0; i < reps; ++i) len = vk_perf_json(buf.data(), buf.size(), 256);
  const double json_us = (now_s() - t0) / reps * 1e6;

  std::printf("VRAM 320x240 into 640x480: %.0f presents/s (at least 300 wanted), %.2f renderer waits per present\n",
              vram_rate, vram_cost.syncs);
  std::printf("CPU 320x240 pictures: %.0f presents/s (at least 200 wanted), %.2f renderer waits per present plus "
              "the queue wait after each present\n",
              cpu_rate, cpu_cost.syncs);
  // The microseconds of one present spent waiting for drawing, in the
  // acquire and in vkQueuePresentKHR (the window system's copy of the image).
  std::printf("per VRAM present: %.0f us waiting for drawing, %.0f us acquiring, %.0f us presenting (of %.0f us)\n",
              vram_cost.wait_us, vram_cost.acquire_us, vram_cost.present_us, 1e6 / vram_rate);
  std::printf("per CPU present: %.0f us waiting for drawing, %.0f us acquiring, %.0f us presenting (of %.0f us)\n",
              cpu_cost.wait_us, cpu_cost.acquire_us, cpu_cost.present_us, 1e6 / cpu_rate);
  std::printf("vk_perf_json of 256 records: %.1f us (%d bytes; at most 50 us wanted)\n", json_us, len);
  vk_renderer_shutdown();
  window.close();
  SDL_Quit();
  return 0;
}
