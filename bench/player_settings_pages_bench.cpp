// The launcher's settings pages as one launcher frame lists them: the feature
// count, the three page features, every option of every page and every
// choice of the choice options, through the wrapped provider table.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "config/player_settings_launch.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/mod_runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

// One frame; returns the number of records filled.
int list_pages(const TarvicLauncherCModProvider* p) {
  int filled = 0;
  const int count = p->feature_count(p->context);
  for (int f = 0; f < count; ++f) {
    TarvicLauncherCModFeature feature;
    if (!p->feature_get(p->context, f, &feature)) continue;
    ++filled;
    for (int i = 0; i < feature.option_count; ++i) {
      TarvicLauncherCModOption option;
      if (!p->feature_option_get(p->context, feature.package_id, feature.id, i, &option)) continue;
      ++filled;
      for (int c = 0; c < option.choice_count; ++c) {
        TarvicLauncherCModChoice choice;
        filled += p->feature_choice_get(p->context, feature.package_id, feature.id, option.id, c, &choice);
      }
    }
  }
  return filled;
}

}  // namespace

int main() {
  using namespace KelvantorV4;
  const TarvicLauncherCModProvider* p = player_settings_install_provider(mod_runtime_launcher_provider());
  // No file: the pages show the baseline.
  player_settings_configure({}, player_settings_baseline(false, false, false, 180, {}));
  const int records = list_pages(p);
  constexpr int kFrames = 2000;
  std::vector<double> us(kFrames);
  int total = 0;
  for (double& t : us) {
    const auto start = Clock::now();
    total += list_pages(p);
    t = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  std::sort(us.begin(), us.end());
  std::printf("settings pages: %d records a frame (3 features, 37 options, choices)\n", records);
  std::printf("one frame: median %.2f us, p99 %.2f us, best %.2f us (target < 50 us)\n", us[kFrames / 2],
              us[kFrames * 99 / 100], us[0]);
  return total == records * kFrames ? 0 : 1;
}
