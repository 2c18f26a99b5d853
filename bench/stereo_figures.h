// Stereo pair figures of the render-pass benchmark, on the whole machine
// with OpenGL (the pass_scene disc, its own X server, a hidden window):
// one pair of draw_scene as a share of a 16.7 ms frame, and against two
// single eye passes (the same pair with the second eye's checkpoint reuse
// off, so each eye saves the machine; target: at most two passes minus one
// RAM copy). Half of that is one pass, at internal scales 1 and 2.
#pragma once

#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "core/cpu_state.h"
#include "core/gte_projection.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_stereo.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "host/host_frame.h"
#include "host/host_window.h"
#include "mods/kelvantor_plugin.h"
#include "render_gl/gl_renderer.h"
#include "support/machine_harness.h"
#include "support/xvfb_server.h"

namespace stereo_bench {

constexpr uint32_t kFrameWord = 0x80001000u + 12;  // pass_scene's frame count

struct Scene {
  uint32_t start = 0, end = 0, camera = 0;
  kelvantor::test::MachineHarness *m = nullptr;
};

inline int draw_eye(CPUState *cpu, void *user, uint32_t eye) {
  const Scene *s = static_cast<const Scene *>(user);
  psx_mod_render_view_offset(eye ? 6 : -6, 0, 0);
  cpu->gpr[4] = s->m->ram_word(s->camera);
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = s->end;
  return psx_mod_run_guest_span(cpu, s->start, s->end);
}

// Median milliseconds of one published pair over `runs` frames; negative
// when a pair failed.
inline double pair_ms(kelvantor::test::MachineHarness &m, Scene &s, int runs) {
  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  std::vector<double> ms;
  // Two pairs first: the eye pictures are made at the first.
  for (int i = 0; i < runs + 2; ++i) {
    const uint32_t next = m.ram_word(kFrameWord) + 1;
    m.run_until([next](const kelvantor::test::MachineHarness &h) { return h.ram_word(kFrameWord) == next; },
                30 * 564480ull);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    if (psx_mod_render_stereo(&m.cpu(), &request, draw_eye, &s) != 1) return -1.0;
    if (i >= 2)
      ms.push_back(double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency()));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The game window with OpenGL at internal scale `scale`, hidden, on the
// host frame of the windowed session; false with the refusal.
inline bool open_gl_window(int scale, std::string *refusal) {
  GL_BACKEND.set_scale(scale);
  gr_use_table(&GL_BACKEND, 1);
  gr_init(gpu_get_vram());
  host_frame_configure(false, false);
  HostWindowOptions options;
  options.renderer = 1;
  options.hidden = true;
  options.width = 640;
  return host_window_open(options, refusal);
}

inline void close_gl_window() {
  host_window_close();
  host_frame_configure(true, false);
  gr_use_table(nullptr, 0);
  GL_BACKEND.set_scale(1);
}

// Runs `figures` on an X server of its own (Mesa's software rasterizer);
// a line names `what` as missing when none starts.
template <typename Figures>
inline void on_own_x_server(const char *what, Figures figures) {
  kelvantor::test::XvfbServer server;
  kelvantor::test::XvfbOptions xo;
  xo.software_gl = true;
  std::string error;
  if (!server.start(xo, &error)) {
    std::printf("%s missing: no X server (%s)\n", what, error.c_str());
    return;
  }
  setenv("LP_NUM_THREADS", "2", 1);
  figures();
  server.stop();
}

// Pairs with and without the second eye's checkpoint reuse at one scale.
inline bool scale_figures(int scale, double copy_ms) {
  const std::string disc = kelvantor::test::test_disc_image("pass_scene");
  if (disc.empty()) {
    std::printf("stereo pair, %dx: the pass_scene disc is not built; figure missing\n", scale);
    return false;
  }
  std::string refusal;
  bool ok = false;
  if (!open_gl_window(scale, &refusal)) {
    std::printf("stereo pair, %dx: no OpenGL window (%s); figure missing\n", scale, refusal.c_str());
  } else {
    kelvantor::test::MachineHarness m(disc);
    m.run_until([](const kelvantor::test::MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    const auto box = m.mailbox();
    if (!box || box->results.size() < 7) {
      std::printf("stereo pair, %dx: pass_scene never set up; figure missing\n", scale);
    } else {
      Scene s{box->results[1], box->results[2], box->results[3], &m};
      setenv("PSX_STEREO_SHED", "0", 1);
      unsetenv("PSX_STEREO_BASELINE");
      render_pass_reset_session();
      const double pair = pair_ms(m, s, 31);
      setenv("PSX_STEREO_BASELINE", "0", 1);
      render_pass_reset_session();
      const double two = pair_ms(m, s, 31);
      unsetenv("PSX_STEREO_BASELINE");
      unsetenv("PSX_STEREO_SHED");
      render_pass_reset_session();
      if (pair < 0 || two < 0) {
        StereoPairStats st{};
        render_stereo_get_stats(&st);
        std::printf("stereo pair, %dx: a pair failed (%s); figure missing\n", scale, st.last_failure);
      } else {
        const double target = two - copy_ms;
        std::printf("%-40s %8.3f ms  (%.1f %% of a 16.7 ms frame)\n",
                    scale == 1 ? "stereo pair of pass_scene, 1x" : "stereo pair of pass_scene, 2x", pair,
                    pair * 100.0 / 16.7);
        std::printf("%-40s %8.3f ms  (one pass %.3f ms, %.1f %% of a frame)\n", "  two single eye passes", two,
                    two / 2, two / 2 * 100.0 / 16.7);
        std::printf("%-40s %8.3f ms  (target <= two passes - one RAM copy = %.3f ms) %s\n", "  pair", pair, target,
                    pair <= target ? "ok" : "OVER");
        ok = true;
      }
    }
  }
  close_gl_window();
  return ok;
}

// All stereo figures on an X server of their own; copy_ms is one checkpoint
// RAM copy (the save and restore figure halved).
inline void stereo_pair_figures(double copy_ms) {
  on_own_x_server("stereo pair figures", [copy_ms] {
    scale_figures(1, copy_ms);
    scale_figures(2, copy_ms);
  });
}

}  // namespace stereo_bench
