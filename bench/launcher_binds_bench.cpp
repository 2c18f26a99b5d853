// The launcher's per-frame binding work: with eight virtual pads and eight
// gamepad players, launcher_input_poll plus the PS1 source sync (target: at
// least 50,000 frames/s, and no file written unless a name changes); and
// labelling the 24 buttons of eight players from the loaded stores (target:
// at least 20,000 refreshes/s).
#include <SDL3/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/virtual_gamepad.h"

namespace {

using Clock = std::chrono::steady_clock;

long long mtime_ns(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

int main() {
  if (!SDL_Init(SDL_INIT_GAMEPAD)) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv_bench_binds_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  info.max_players = 8;
  TarvicLauncherCSettings settings = launcher_test::psx_settings();
  settings.multitap = 1;
  for (int p = 0; p < 8; ++p) settings.source[p] = 2;
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);
  launcher_binds_load(model.get(), (dir / "config.ini").c_str(), (dir / "keybinds.ini").c_str());

  std::vector<SDL_JoystickID> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(attach_virtual_gamepad(i < 4 ? "Bench Twin" : "Bench Other"));
  SDL_UpdateJoysticks();
  LauncherPadInfo pads[8];
  const int first = launcher_input_poll(pads, 8, 0);
  launcher_binds_sync_psx_pad_sources(model.get(), pads, first);
  launcher_binds_prepare_psx_launch(model.get(), pads, first);  // every pad has a profile
  const std::string input_ini = (dir / "input.ini").string();
  const long long written = mtime_ns(input_ini);

  const int frames = 200000;
  auto start = Clock::now();
  int listed = 0;
  for (int f = 0; f < frames; ++f) {
    const int n = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(model.get(), pads, n);
    listed += n;
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher_input_poll + PS1 pad sync, 8 pads and 8 players: %.0f frames/s (target >= 50000; %d pads; "
              "input.ini %s)\n",
              frames / secs, first, mtime_ns(input_ini) == written ? "untouched" : "WRITTEN");

  start = Clock::now();
  for (int f = 0; f < frames; ++f) listed += launcher_input_poll(pads, 8, 0);
  secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  of which launcher_input_poll alone: %.0f frames/s\n", frames / secs);

  const int refreshes = 40000;
  start = Clock::now();
  for (int i = 0; i < refreshes; ++i) launcher_binds_refresh(model.get());
  secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("labelling 24 buttons of 8 players: %.0f refreshes/s (target >= 20000; %s)\n", refreshes / secs,
              model->pad_labels[7][23]);

  launcher_input_shutdown();
  for (SDL_JoystickID id : ids) SDL_DetachVirtualJoystick(id);
  SDL_Quit();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return listed > 0 ? 0 : 1;
}
