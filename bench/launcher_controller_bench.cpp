// The controller configuration page's CPU cost per frame, headless (an ImGui
// context without a renderer, the launcher's look at scale 1): a PS1
// keyboard player whose 48 key slots hold duplicates, so that the bindings
// card's duplicate scan runs in full. Figures: the page's frame windowed (one
// column) and fullscreen (two columns), the bindings card's frame and the
// duplicate scan alone (target: the page's frame, duplicate scan included,
// at most 2 ms of CPU).
#include <SDL3/SDL.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_panels.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds per call of `body` over `runs` calls.
double per_call_us(int runs, const std::function<void()> &body) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

}  // namespace

int main() {
  if (!SDL_Init(0)) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_bench_controller_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  settings.source[0] = 1;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());
  model->config_player = 0;
  launcher_model_set_view(model.get(), 2);
  // Both slots of every control bound, a quarter of them to a shared key.
  for (int c = 0; c < 24; ++c) {
    launcher_binds_set_button_slot(model.get(), 1, c, 0, c % 4 == 0 ? SDL_SCANCODE_F9 : SDL_SCANCODE_A + c);
    launcher_binds_set_button_slot(model.get(), 1, c, 1, SDL_SCANCODE_F1 + (c % 12));
  }

  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DeltaTime = 1.f / 60.f;
  io.DisplaySize = ImVec2(1280, 800);
  LauncherTheme theme{};
  launcher_theme_by_name(&theme, "psx");
  g_th = &theme;
  apply_scale(theme, 1.0f, "", "", "", "");

  auto frame = [&](const std::function<void()> &draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
  };
  auto page = [&] { frame([&] { panel_controller_config_draw(model.get(), &theme); }); };
  auto card = [&] { frame([&] { cfg_card_binds(model.get(), theme, 0); }); };
  PsxKeyDuplicates dups{};
  auto scan = [&] { psx_key_duplicates(model.get(), 0, &dups); };

  for (int i = 0; i < 50; ++i) {  // warm-up: window sizes and table state settle
    page();
    card();
  }
  const int runs = 2000;
  const double page_us = per_call_us(runs, page);
  model->settings.fullscreen = 1;
  for (int i = 0; i < 50; ++i) page();
  const double fullscreen_us = per_call_us(runs, page);
  model->settings.fullscreen = 0;
  const double card_us = per_call_us(runs, card);
  const double scan_us = per_call_us(runs * 50, scan);
  int duplicated = 0;
  for (int c = 0; c < 24; ++c) duplicated += (dups.count[c][0] > 1) + (dups.count[c][1] > 1);
  std::printf("controller page frame (1280 x 800, keyboard player, windowed, one column): %.1f us (target <= 2000 us)\n",
              page_us);
  std::printf("controller page frame (1280 x 800, keyboard player, fullscreen, two columns): %.1f us "
              "(target <= 2000 us)\n",
              fullscreen_us);
  std::printf("bindings card frame with the duplicate scan: %.1f us (target <= 2000 us)\n", card_us);
  std::printf("duplicate scan over 48 slots: %.2f us (%d slots duplicated)\n", scan_us, duplicated);

  ImGui::DestroyContext(ctx);
  g_th = nullptr;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  SDL_Quit();
  return 0;
}
