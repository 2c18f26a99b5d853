// Picture filters and native text: one filter apply at 640x480 and
// 1920x1080, encoder throughput, and an 8 MiB catalogue load. In-game menus:
// a save-state panel rebuild that reads twelve thumbnails, one fallback
// game menu picture, the GUI renderer's pass over a 200-item page, and the
// CPU time of one open "tarvic-ui" frame on OpenGL (llvmpipe on the tests'
// Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>
#include <time.h>

#include <SDL3/SDL.h>
#include <imgui.h>

#include <filesystem>

#include "state/savestate.h"
#include "ui_ingame/frame_filters.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/native_text.h"
#include "ui_ingame/psx_menu_provider.h"
#include "ui_ingame/runtime_ui.h"
#include "ui_ingame/runtime_ui_imgui.h"
#include "ui_ingame/savestate_menu.h"
#include "support/gl_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Best time of one apply that did its work (returned 1), alternating a dark
// and a bright frame.
template <class Apply>
double best_apply_ms(int width, int height, Apply apply) {
  std::vector<uint32_t> a(size_t(width) * height, 0xFF202020u), b(size_t(width) * height, 0xFFE0E0E0u);
  double best = 1e9;
  for (int i = 0; i < 60; ++i) {
    std::vector<uint32_t>& frame = (i % 2) ? b : a;
    std::fill(frame.begin(), frame.end(), (i % 2) ? 0xFFE0E0E0u : 0xFF202020u);
    const auto start = Clock::now();
    const int worked = apply(frame.data(), width, height);
    const double ms = ms_since(start);
    if (worked) best = std::min(best, ms);
  }
  return best;
}

// Best time of a save-state panel rebuild over twelve slots with their
// thumbnails, and of one fallback game menu picture.
int menu_benches() {
  std::string root = (std::filesystem::temp_directory_path() / "kv_bench_menu_XXXXXX").string();
  if (!mkdtemp(root.data())) return 1;
  savestate_configure(root.c_str(), 0x1234u, 0x80010000u, "openbios", 0);
  const std::vector<uint8_t> state(256, 0x5A);
  for (int slot = 0; slot < SAVESTATE_SLOT_COUNT; ++slot)
    if (!savestate_write_slot(slot, state.data(), state.size()) || !savestate_capture_thumb(slot)) {
      std::printf("slot %d could not be written\n", slot);
      return 1;
    }
  const uint32_t* px = nullptr;
  int32_t w = 0, h = 0;
  double panel = 1e9;
  for (int i = 0; i < 40; ++i) {
    psx_savestate_menu_set_state(1, i % SAVESTATE_SLOT_COUNT);
    psx_savestate_menu_note_slots_changed();
    const auto t = Clock::now();
    if (!psx_savestate_menu_overlay_image(&px, &w, &h)) return 1;
    panel = std::min(panel, ms_since(t));
  }
  psx_savestate_menu_set_state(0, 0);
  std::printf("save-state panel rebuild with 12 thumbnails: %.3f ms (target <= 5 ms)\n", panel);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  if (!psx_runtime_menu_init() || !psx_runtime_menu_open()) return 1;
  double menu = 1e9;
  for (int i = 0; i < 40; ++i) {
    const auto t = Clock::now();
    if (!psx_runtime_menu_overlay_image(&px, &w, &h)) return 1;
    menu = std::min(menu, ms_since(t));
  }
  psx_runtime_menu_close();
  std::printf("fallback game menu picture: %.3f ms (target <= 2 ms)\n", menu);
  return 0;
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int bench_get(void*, const TarvicRuntimeUiItem* item, int* out) {
  *out = static_cast<int>(item->min) + 3;
  return 1;
}

// Best thread CPU time of a GUI renderer pass (frame begun and ended, no
// backend) over a page of 200 integer items.
int gui_page_bench() {
  std::vector<std::string> ids(200);
  std::vector<TarvicRuntimeUiItem> items(200);
  for (size_t i = 0; i < items.size(); ++i) {
    ids[i] = "bench.item" + std::to_string(i);
    items[i] = {ids[i].c_str(), "Bench", "A setting with a title", "One line of help.", TARVIC_UI_KIND_INT, 0, 100, 1,
                nullptr, 0, nullptr};
  }
  TarvicRuntimeUiDesc d{};
  d.title = "Bench";
  d.items = items.data();
  d.item_count = items.size();
  d.get = bench_get;
  d.platform = "psx";
  TarvicRuntimeUi* ui = tarvic_runtime_ui_create(&d);
  if (!ui || !tarvic_runtime_ui_open_section(ui, "Bench")) return 1;
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.f / 60.f;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  double best = 1e9;
  for (int i = 0; i < 60; ++i) {
    ui->row = static_cast<size_t>(i) % 200;
    const double t = thread_cpu_ms();
    ImGui::NewFrame();
    tarvic_runtime_ui_render_imgui(ui);
    ImGui::Render();
    if (i >= 5) best = std::min(best, thread_cpu_ms() - t);
  }
  ImGui::DestroyContext(ctx);
  tarvic_runtime_ui_destroy(ui);
  std::printf("GUI renderer pass over a 200-item page: %.3f ms CPU (target <= 3 ms)\n", best);
  return 0;
}

// Best thread CPU time of one open-menu frame of the built-in provider: the
// GUI build and the OpenGL3 submission (the GPU's own work is waited for
// outside the measured span).
int tarvic_ui_frame_bench() {
  kelvantor::test::HiddenGlWindow window;
  std::string error;
  if (!window.open(&error)) {
    std::printf("no OpenGL window: %s\n", error.c_str());
    return 1;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(window.window());
  if (!gl || !SDL_GL_MakeCurrent(window.window(), gl)) {
    std::printf("no OpenGL context: %s\n", SDL_GetError());
    return 1;
  }
  auto finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
  PsxMenuHost host{};
  host.version = 1;
  const PsxMenuProvider* p = tarvic_ui_psx_menu_provider();
  if (!finish || !p->attach(p->ctx, window.window(), gl, &host)) return 1;
  p->set_open(p->ctx, 1);
  double best = 1e9;
  for (int i = 0; i < 60; ++i) {
    const double t = thread_cpu_ms();
    p->draw(p->ctx, 1280, 720);
    const double spent = thread_cpu_ms() - t;
    finish();
    if (i >= 5) best = std::min(best, spent);
  }
  p->detach(p->ctx);
  SDL_GL_MakeCurrent(window.window(), nullptr);
  SDL_GL_DestroyContext(gl);
  window.close();
  std::printf("tarvic-ui open-menu frame at 1280x720 (GUI build + OpenGL3 submission): %.3f ms CPU (target <= 2 ms)\n",
              best);
  return 0;
}

}  // namespace

int main() {
  for (auto [w, h, target] : {std::tuple{640, 480, 0.5}, std::tuple{1920, 1080, 4.0}}) {
    TarvicFrameBlend* blend = tarvic_frame_blend_create();
    TarvicFlashGuard* guard = tarvic_flash_guard_create();
    const double blend_ms = best_apply_ms(w, h, [&](uint32_t* p, int fw, int fh) {
      return tarvic_frame_blend_apply(blend, p, fw, fh, fw * 4);
    });
    const double guard_ms = best_apply_ms(w, h, [&](uint32_t* p, int fw, int fh) {
      return tarvic_flash_guard_apply(guard, p, fw, fh, fw * 4);
    });
    std::printf("%dx%d: frame blend %.3f ms, flash guard %.3f ms (target <= %.1f ms)\n", w, h, blend_ms, guard_ms,
                target);
    tarvic_frame_blend_destroy(blend);
    tarvic_flash_guard_destroy(guard);
  }

  std::map<uint32_t, uint16_t> glyphs;
  for (uint32_t c = 'a'; c <= 'z'; ++c) glyphs[c] = static_cast<uint16_t>(c);
  KelvantorV4::NativeTextLayout layout;
  layout.line_width = 32;
  layout.lines_per_page = 4;
  layout.space_glyph = 1;
  std::string message;
  while (message.size() < 30000) message += "lorem ipsum dolor sit amet\n";
  message.pop_back();
  std::vector<uint16_t> out;
  std::string error;
  size_t glyph_count = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    if (!KelvantorV4::native_text_encode(message, glyphs, layout, out, error)) {
      std::printf("encode failed: %s\n", error.c_str());
      return 1;
    }
    glyph_count += out.size();
  }
  const double seconds = ms_since(start) / 1000.0;
  std::printf("encoder: %.1f million glyphs/s (target >= 10)\n", glyph_count / seconds / 1e6);

  std::string json = "{\"schema\": 1, \"language\": \"fr\", \"entries\": [";
  const std::string digest(64, 'a');
  for (int i = 0; json.size() < 8u * 1024u * 1024u - 400; ++i) {
    json += (i ? "," : "") + std::string("{\"id\": \"msg.") + std::to_string(i) +
            "\", \"original\": \"The quick brown fox jumps over the lazy dog\", \"translation\": \"Le vif renard "
            "brun saute par-dessus le chien paresseux\", \"source_sha256\": \"" + digest + "\"}";
  }
  json += "]}";
  KelvantorV4::NativeTextCatalog catalog;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t = Clock::now();
    if (!catalog.load(json, "fr", error)) {
      std::printf("catalogue failed: %s\n", error.c_str());
      return 1;
    }
    best = std::min(best, ms_since(t));
  }
  std::printf("catalogue: %zu bytes, %zu entries loaded in %.1f ms (target <= 200 ms)\n", json.size(), catalog.size(),
              best);
  if (menu_benches() != 0) return 1;
  if (gui_page_bench() != 0) return 1;
  return tarvic_ui_frame_bench();
}
