// The SNES controller page keeps nothing in memory: every label refresh reads
// "config.ini" again. Refreshing both players' labels with a 64 KB config.ini
// (pad profiles, hotkeys and settings around the [GamepadMap] lists); target:
// at least 2,000 refreshes per second, since the page refreshes after every
// change.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string big_config() {
  std::string text =
      "[Graphics]\nWindowScale = 3\nVSync = 1\n\n[Sound]\nVolume = 70\n\n[KeyMap]\nReset = Ctrl+R\n\n";
  char line[256];
  for (int i = 0; text.size() < 60 * 1024; ++i) {
    std::snprintf(line, sizeof line,
                  "[Controller.03000000%08x0000%012d]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, "
                  "B, A, Y, X, Lb, Rb\nDeadzone = 15\nName = Bench Pad %d\nNameCustom = 0\n\n",
                  i, i, i);
    text += line;
  }
  text +=
      "[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, L2, R2\n"
      "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n";
  while (text.size() < 64 * 1024) text += "# padding comment line for the bench file\n";
  return text;
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_bench_snes_binds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string config = (dir / "config.ini").string();
  const std::string text = big_config();
  std::ofstream(config, std::ios::binary) << text;
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // the shared keyboard file is the working directory's

  TarvicLauncherCGameInfo info{};
  info.title = "Bench";
  info.console_name = "SUPER NINTENDO";
  info.max_players = 2;
  TarvicLauncherCSettings settings{};
  settings.source[0] = settings.source[1] = 2;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  std::fflush(stdout);
  launcher_binds_load(model.get(), config.c_str(), nullptr);

  const int refreshes = 20000;
  const auto start = Clock::now();
  for (int i = 0; i < refreshes; ++i) {
    reload_player_display(model.get(), 1);
    reload_player_display(model.get(), 2);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const bool right = std::strcmp(model->pad_labels[0][9], "R2") == 0 && std::strcmp(model->pad_labels[1][9], "R1") == 0;
  std::printf("SNES labels of both players from a %zu-byte config.ini: %.0f refreshes/s (target >= 2000; labels %s)\n",
              text.size(), refreshes / secs, right ? "right" : "WRONG");

  std::filesystem::current_path(old_cwd);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return right ? 0 : 1;
}
