// Dynamic-resolution figures: one sample of each load controller (with the
// allocations made meanwhile), and the host's per-frame sampling step with
// a renderer that answers at once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "framegen/dynres_controller.h"
#include "gpu/render_thread.h"
#include "host/dynres_host.h"
#include "host/present_cadence.h"
#include "host/video_resolution.h"
#include "render_gl/gl_dynres.h"

namespace {

std::atomic<long> g_allocations{0};

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0, long iterations) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(iterations);
}

int g_level = 4;
uint64_t g_costs[6] = {};

const DynresSources kSources = {
    [](int on) { return on ? 4 : 0; },
    [] { return 4; },
    [](DynresStats *out) {
      *out = DynresStats{};
      out->level = g_level;
      out->ceiling = 4;
    },
    [](int level) {
      g_level = level;
      return 1;
    },
    [](uint64_t out[6]) {
      for (int i = 0; i < 6; ++i) out[i] = 0;
    },
    [] { return 1; },
    [] { return 0; },
    [](int) { return 0; },
    [](uint64_t *out) {
      for (int i = 0; i < 6; ++i) out[i] = g_costs[i];
    },
    [](RtStats *out) { *out = RtStats{}; },
    [](uint64_t *g, uint64_t *m, uint64_t *c) {
      *g = *m = *c = 0;
      return uint64_t{0};
    },
    [](int, double) {},
    [](DynresFrameFlags *out) {
      *out = DynresFrameFlags{};
      out->game_started = 1;
    },
};

}  // namespace

void *operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

int main() {
  constexpr double kT = 1.0 / 60.0;
  constexpr long kSamples = 10000000;
  double sink = 0;

  // Main-thread controller: a load moving between light and busy so that
  // windows close, steps happen and are judged.
  DynresController m{};
  dynres_init(&m, nullptr, 1, 8, 8);
  long before = g_allocations.load();
  auto t0 = Clock::now();
  double now = 0;
  for (long i = 0; i < kSamples; ++i) {
    now += kT;
    const double load = ((i / 3000) & 1) ? 0.98 : 0.3;
    const DynresSample s{kT, kT, load * kT, 0};
    sink += dynres_sample(&m, &s, now);
  }
  std::printf("main-thread controller sample: %.1f ns, %ld allocations (target <= 1000 ns, none)\n",
              ns_since(t0, kSamples), g_allocations.load() - before);

  DynrtController r{};
  dynrt_init(&r, nullptr, 1, 8, 8);
  before = g_allocations.load();
  t0 = Clock::now();
  now = 0;
  for (long i = 0; i < kSamples; ++i) {
    now += kT;
    const double load = ((i / 3000) & 1) ? 0.95 : 0.3;
    const DynrtSample s{kT, kT, 1, load * kT, (i & 63) == 0 ? 0.004 : 0.0, 0, 0.1 * load * kT};
    sink += dynrt_sample(&r, &s, now);
  }
  std::printf("render-thread controller sample: %.1f ns, %ld allocations (target <= 1000 ns, none)\n",
              ns_since(t0, kSamples), g_allocations.load() - before);

  // The host's sampling step on the real frame clock, main-thread path.
  dynres_sources_install(&kSources);
  g_video_dynres_env = 1;
  g_video_dynres_min_env = 1;
  g_video_scale_applies = 1;
  g_frame_period_ms = 1000.0 / 60.0;
  dynres_setup();  // prints the range line
  g_dynres.game_started = 1;
  constexpr long kFrames = 2000000;
  dynres_frame_sample();
  before = g_allocations.load();
  t0 = Clock::now();
  for (long i = 0; i < kFrames; ++i) dynres_frame_sample();
  const double host_ns = ns_since(t0, kFrames);
  const long host_allocs = g_allocations.load() - before;
  std::printf("per-frame sampling step (main-thread controller): %.1f ns, %ld allocations (target <= 5000 ns)\n",
              host_ns, host_allocs);
  dynres_sources_install(nullptr);
  dynres_reset();
  return sink < 0 ? 1 : 0;
}
