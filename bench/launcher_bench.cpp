// The launcher model's per-frame and start-up costs. The display page
// enumerates its ten cycling rows every frame, each enumeration copying the
// whole model (target: at least 2,000 frames/s); initialisation on the PS1
// records (target: at least 20,000/s).
#include <chrono>
#include <cstdio>
#include <memory>

#include "launcher/launcher_model.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Row {
  LauncherCycleFn cycle;
  LauncherLabelFn label;
};

const Row kDisplayRows[10] = {
    {launcher_model_cycle_scale, launcher_model_scale_label},
    {launcher_model_cycle_fullscreen, launcher_model_fullscreen_label},
    {launcher_model_cycle_view_mode, launcher_model_view_mode_label},
    {launcher_model_cycle_window_size, launcher_model_window_size_label},
    {launcher_model_toggle_renderer, launcher_model_renderer_label},
    {launcher_model_cycle_vsync, launcher_model_vsync_label},
    {launcher_model_cycle_interp_fps, launcher_model_interp_fps_label},
    {launcher_model_cycle_aa, launcher_model_aa_label},
    {launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label},
    {launcher_model_cycle_freq, launcher_model_freq_label},
};

}  // namespace

int main() {
  // The PS1 port's records, with the display page's optional rows offered.
  TarvicLauncherCGameInfo info = launcher_test::psx_info();
  info.config_ini_path = "/opt/halcyra/config.ini";
  info.offer_antialiasing = info.offer_fmv_filter = info.offer_rewind = info.offer_adaptive_view = 1;
  const TarvicLauncherCSettings settings = launcher_test::psx_settings();
  std::unique_ptr<LauncherModel> model(new LauncherModel());
  launcher_model_init(model.get(), &settings, &info, nullptr);

  long labels = 0;
  const int frames = 4000;
  auto start = Clock::now();
  for (int f = 0; f < frames; ++f)
    for (const Row &row : kDisplayRows)
      labels += launcher_model_each_cycle_label(model.get(), row.cycle, row.label,
                                                [](void *u, const char *) { ++*static_cast<long *>(u); }, &labels) > 0;
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher_model_each_cycle_label, ten display rows: %.0f frames/s (target >= 2000; %ld labels)\n",
              frames / secs, labels);

  const int inits = 40000;
  start = Clock::now();
  for (int i = 0; i < inits; ++i) launcher_model_init(model.get(), &settings, &info, nullptr);
  secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("launcher_model_init on PS1 records: %.0f runs/s (target >= 20000)\n", inits / secs);
  return 0;
}
