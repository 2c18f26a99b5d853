// Vulkan drawing on the program's own X server with Mesa's lavapipe (two
// threads): textured 16x16 sprites through VK_BACKEND at scales 1 and 4,
// ended by the queue wait; the cost of appending one sprite; staging
// allocations per frame after warm-up; read-backs per CPU read; and a
// full-VRAM round trip (push all, read all back).
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render_vk/vk_internal.h"
#include "render_vk/vk_renderer.h"
#include "bench/bench_vk.h"
#include "support/vk_window.h"

namespace {

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void setup_state() {
  VK_BACKEND.set_draw_area(0, 0, 1023, 511);
  VK_BACKEND.set_semi_transparency(0, 0);
  VK_BACKEND.set_mask_bits(0, 0);
  VK_BACKEND.set_texture_window(0);
  VK_BACKEND.set_color_modulation(128, 128, 128, 0);
  std::vector<uint16_t> tex(64 * 64);
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 2654435761u >> 7) | 1;
  VK_BACKEND.vram_transfer_in(640, 0, 64, 64, tex.data());
}

void finish() {
  vkr::flush_tex_batch();
  vkr::flush_geometry();
  vkr::vk_gpu_sync_internal();
}

double sprites_per_second(int n) {
  finish();
  const double t0 = now_s();
  for (int i = 0; i < n; ++i)
    VK_BACKEND.draw_textured_rect((i * 37) % 600, (i * 11) % 400, 16, 16, (i * 16) & 255, 0, 0, 480, 10 | 1u << 7);
  finish();
  return n / (now_s() - t0);
}

double append_us() {
  finish();
  const int n = 2000;  // below the batch capacity: no flush inside
  const double t0 = now_s();
  for (int i = 0; i < n; ++i)
    VK_BACKEND.draw_textured_rect((i * 37) % 600, (i * 11) % 400, 16, 16, 0, 0, 0, 480, 10 | 1u << 7);
  const double t = now_s() - t0;
  finish();
  return t / n * 1e6;
}

// Frames of a small upload, 500 sprites and one CPU read: staging
// allocations and read-backs per frame once warm.
void frames(uint64_t* alloc_max, uint64_t* readback_max, uint64_t* readback_min) {
  std::vector<uint16_t> words(32 * 32, 0x1234);
  *alloc_max = 0;
  *readback_max = 0;
  *readback_min = ~0ull;
  for (int f = 0; f < 40; ++f) {
    vk_renderer_perf_reset();
    VK_BACKEND.vram_transfer_in(700, 100 + (f & 7), 32, 32, words.data());
    for (int i = 0; i < 500; ++i)
      VK_BACKEND.draw_textured_rect((i * 37) % 600, (i * 11) % 400, 16, 16, 0, 0, 0, 480, 10 | 1u << 7);
    (void)VK_BACKEND.vram_read(5, 5);
    (void)VK_BACKEND.vram_read(6, 6);  // no GPU work since: no second read-back
    VkPerfRecord p{};
    vk_renderer_perf(&p);
    if (f < 5) continue;  // warm-up
    if (p.alloc > *alloc_max) *alloc_max = p.alloc;
    if (p.readback > *readback_max) *readback_max = p.readback;
    if (p.readback < *readback_min) *readback_min = p.readback;
  }
}

double round_trip_ms() {
  const int n = 5;
  const double t0 = now_s();
  for (int i = 0; i < n; ++i) {
    vk_renderer_restage_vram_after_savestate();
    vkr::s_gpu_dirty = 1;
    vk_renderer_sync_cpu();
  }
  return (now_s() - t0) / n * 1e3;
}

}  // namespace

int main() {
  kelvantor::test::HiddenVkWindow window;
  if (!kelvantor::bench::open_bench_vk_window(window, "kelvantor_bench_vk_draw")) return 1;
  int code = 0;
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int scale : {1, 4}) {
    VK_BACKEND.set_scale(scale);
    VK_BACKEND.init(vram.data());
    if (!vk_renderer_init_context(window.window())) {
      std::fprintf(stderr, "kelvantor_bench_vk_draw: no Vulkan renderer at %dx\n", scale);
      code = 1;
      vk_renderer_shutdown();
      break;
    }
    setup_state();
    sprites_per_second(2000);  // warm-up
    vk_renderer_perf_reset();
    const double sprites = sprites_per_second(scale == 1 ? 60000 : 15000);
    VkPerfRecord sp{};
    vk_renderer_perf(&sp);
    const double append = append_us();
    uint64_t alloc_max = 0, rb_max = 0, rb_min = 0;
    frames(&alloc_max, &rb_max, &rb_min);
    const double trip = round_trip_ms();
    std::printf("scale %dx sprite run: %llu textured flushes, %llu packs, %llu waits, %llu us waiting\n", scale,
                static_cast<unsigned long long>(sp.tex), static_cast<unsigned long long>(sp.pack),
                static_cast<unsigned long long>(sp.sync), static_cast<unsigned long long>(sp.wait_us));
    std::printf("scale %dx: %.0f textured 16x16 sprites/s, %.3f us per appended sprite, staging allocations per "
                "warm frame <= %llu, read-backs per frame %llu..%llu (two reads, one after GPU work), full-VRAM "
                "round trip %.2f ms\n",
                scale, sprites, append, static_cast<unsigned long long>(alloc_max),
                static_cast<unsigned long long>(rb_min), static_cast<unsigned long long>(rb_max), trip);
    vk_renderer_shutdown();
  }
  window.close();
  SDL_Quit();
  return code;
}
