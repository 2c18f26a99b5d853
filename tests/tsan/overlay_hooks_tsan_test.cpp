// The overlay draw and HUD hooks under ThreadSanitizer: one thread presents
// (overlay and HUD draws) without pause while another installs callbacks,
// removes them and frees their contexts at once; some draws remove their own
// callback from inside. An install or removal that returned while a draw
// still used the old callback shows up as a race on the freed context.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/host_hud.h"

namespace {

struct Ctx {
  int w = 0, h = 0;
  long calls = 0;
};

void overlay_draw(int32_t w, int32_t h, void *ctx) {
  auto *c = static_cast<Ctx *>(ctx);
  c->w = w;
  c->h = h;
  ++c->calls;
}

std::atomic<long> s_self_removals{0};

void remove_self(int32_t, int32_t, void *) {
  s_self_removals.fetch_add(1);
  psx_host_overlay_set_draw_cb(nullptr, nullptr);
}

bool hud_draw(int32_t w, int32_t h, void *ctx) {
  auto *c = static_cast<Ctx *>(ctx);
  c->w = w;
  c->h = h;
  ++c->calls;
  return true;
}

bool hud_remove_self(int32_t, int32_t, void *) {
  psx_host_set_hud_draw_cb(nullptr, nullptr);
  return false;
}

TEST(OverlayHooksTsan, InstallsAndRemovalsNeverRaceTheDraws) {
  std::atomic<bool> stop{false};
  std::atomic<long> presents{0};
  std::thread presenter([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      psx_host_hud_draw(640, 480);
      psx_host_overlay_draw(640, 480);
      presents.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int i = 0; i < 4000; ++i) {
    auto *overlay = new Ctx;
    auto *hud = new Ctx;
    psx_host_overlay_set_draw_cb(overlay_draw, overlay);
    psx_host_set_hud_draw_cb(hud_draw, hud);
    if (i % 7 == 0) psx_host_overlay_set_draw_cb(remove_self, nullptr);
    if (i % 11 == 0) psx_host_set_hud_draw_cb(hud_remove_self, nullptr);
    // Removed, or replaced by callbacks on fresh contexts: the old contexts
    // are freed as soon as the install returns.
    Ctx *next_overlay = nullptr, *next_hud = nullptr;
    if (i % 2 == 0) {
      psx_host_overlay_set_draw_cb(nullptr, nullptr);
      psx_host_set_hud_draw_cb(nullptr, nullptr);
    } else {
      next_overlay = new Ctx;
      next_hud = new Ctx;
      psx_host_overlay_set_draw_cb(overlay_draw, next_overlay);
      psx_host_set_hud_draw_cb(hud_draw, next_hud);
    }
    delete overlay;
    delete hud;
    if (next_overlay) {
      psx_host_overlay_set_draw_cb(nullptr, nullptr);
      psx_host_set_hud_draw_cb(nullptr, nullptr);
      delete next_overlay;
      delete next_hud;
    }
    if (i % 500 == 0) std::this_thread::yield();
  }
  stop = true;
  presenter.join();
  EXPECT_GT(presents.load(), 0);
  EXPECT_EQ(psx_host_overlay_has_draw(), 0);
  EXPECT_FALSE(psx_host_hud_draw(10, 10));
}

}  // namespace
