// The PS1 settings page's frame cost over the real settings provider: the
// mod runtime on a temporary mods folder holding the bundled enhancement
// packages, wrapped by the player-settings pages. Headless (an ImGui context
// without a renderer, the launcher's look at scale 1). One Display-tab frame
// (the preset test twice with its 15 option look-ups, the Display and Image
// Quality cards; target: at most 2 ms of CPU) and one General-tab frame (the
// System, Audio, REWIND and Input cards at 1280 pixels; target: at most 2 ms
// of CPU).
#include <imgui.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "config/player_settings_launch.h"
#include "launcher/launcher_look.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_psx_settings_page.h"
#include "mods/mod_plan.h"
#include "mods/mod_runtime.h"
#include "tests/launcher/launcher_fixture.h"
#include "ui_ingame/launcher_theme.h"

namespace {

namespace fs = std::filesystem;

double cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU milliseconds a frame of one tab, over `frames` frames.
double tab_frame_ms(LauncherModel *model, const LauncherTheme &theme, int tab, int frames) {
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1280, 800));
    ImGui::Begin("settings", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_psx_settings_page(model, theme, tab);
    ImGui::End();
    ImGui::Render();
  };
  for (int i = 0; i < 5; ++i) frame();  // the cards settle their heights
  const double start = cpu_s();
  for (int i = 0; i < frames; ++i) frame();
  return (cpu_s() - start) * 1000.0 / frames;
}

}  // namespace

int main() {
  using namespace KelvantorV4;
  const fs::path root = fs::temp_directory_path() / ("kv_bench_settings_" + std::to_string(getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "mods");
  fs::copy(fs::path(KELVANTOR_BINARY_DIR) / "mods/bundled", root / "mods/bundled", fs::copy_options::recursive, ec);
  if (ec) {
    std::printf("the bundled packages could not be copied: %s\n", ec.message().c_str());
    return 1;
  }
  std::string error;
  if (!mod_runtime_initialize(root / "mods", "SLUS-00001", 0x80010000u, {}, error)) {
    std::printf("the mod runtime did not start: %s\n", error.c_str());
    return 1;
  }
  player_settings_configure(root / "settings.toml", player_settings_baseline(false, false, false, 180, {}));
  const TarvicLauncherCModProvider *provider = player_settings_install_provider(mod_runtime_launcher_provider());

  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  info.offer_bios = 0;
  info.max_players = 4;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  model->rom_present = 1;
  model->disc_check.verdict = 1;
  model->mod_provider = const_cast<TarvicLauncherCModProvider *>(provider);

  ImGuiContext *ctx = ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 800);
  io.DeltaTime = 1.0f / 60.0f;
  LauncherTheme theme;
  launcher_theme_by_name(&theme, "psx");
  g_th = &theme;
  apply_scale(theme, 1.0f, "", "", "", "");

  const bool available = psx_preset_available(model.get());
  const int frames = 1000;
  const double display = tab_frame_ms(model.get(), theme, 1, frames);
  const double general = tab_frame_ms(model.get(), theme, 0, frames);
  std::printf("PS1 settings page over the real provider, headless at 1280 x 800 (presets %s):\n",
              available ? "available" : "NOT available");
  std::printf("  Display tab: %.3f ms CPU a frame (target <= 2 ms)\n", display);
  std::printf("  General tab: %.3f ms CPU a frame (target <= 2 ms)\n", general);

  g_th = nullptr;
  ImGui::DestroyContext(ctx);
  fs::remove_all(root, ec);
  return available ? 0 : 1;
}
