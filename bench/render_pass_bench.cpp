// Render-pass checkpoint figures: one checkpoint save and restore with 2 MiB
// of RAM (target 1 ms) and with 8 MiB (target 4 ms), and the state hash that
// verification takes twice per pass, over 2 MiB (target 3 ms). Medians of
// repeated runs on a machine with varied RAM. Then motion and projection
// capture; one interpolation pass of the pass_scene program on the whole
// machine with OpenGL at scales 1 and 2, by phase, as a share of a 16.7 ms
// frame (target at most 25 % at 1x), with the backups a plan of several
// phases takes (target one); and stereo pairs of the same program
// (bench/stereo_figures.h).
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/capture_figures.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "framegen/render_pass_checkpoint.h"
#include "bench/stereo_figures.h"
#include "debug/debug_server.h"
#include "devices/timers_vblank.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "render_gl/gl_pass.h"
#include "support/virtual_frame_clock.h"

namespace {

void report(const char *what, double ms, double target) {
  std::printf("%-40s %8.3f ms  (target <= %.1f ms) %s\n", what, ms, target, ms <= target ? "ok" : "OVER");
}

double checkpoint_figures(const char *label, double target) {
  CPUState cpu{};
  cpu.gpr[29] = 0x801FFF00u;
  // Warm the buffers once: the first save grows the RAM copy.
  render_pass_checkpoint_save(&cpu, 0);
  render_pass_checkpoint_restore(&cpu);
  const double ms = bench_median_ms(41, [&cpu] {
    render_pass_checkpoint_save(&cpu, 0);
    memory_get_ram_ptr()[0x1234] ^= 1;  // the span changed something
    render_pass_checkpoint_restore(&cpu);
  });
  char what[64];
  std::snprintf(what, sizeof what, "checkpoint save + restore, %s", label);
  report(what, ms, target);
  return ms;
}

// A span drawing pass_scene's scene at the phase's camera (two source
// frames a window).
int draw_phase(CPUState *cpu, void *user, uint32_t alpha) {
  const stereo_bench::Scene *s = static_cast<const stereo_bench::Scene *>(user);
  cpu->gpr[4] = s->m->ram_word(s->camera) + (alpha * 2u + 32768u) / 65536u;
  cpu->gpr[29] -= 256;
  cpu->gpr[31] = s->end;
  return psx_mod_run_guest_span(cpu, s->start, s->end);
}

void host_frame() { (void)sdl_vblank_present_body(); }

// One pass of pass_scene by phase at `scale`: flip-aware interpolation at
// 120 presents a second on a virtual clock, every frame planned over the
// next two-frame window, as a plugin's frame hook does. The pass is the
// median over the frames; its phases are the transaction's running
// averages.
void pass_phase_figures(int scale) {
  const std::string disc = kelvantor::test::test_disc_image("pass_scene");
  if (disc.empty()) {
    std::printf("pass of pass_scene, %dx: the disc is not built; figure missing\n", scale);
    return;
  }
  VirtualFrameClock clock;
  kelvantor::test::MachineHarness m(disc);
  setenv("PSX_HOST_REFRESH_HZ", "120", 1);
  psx_mod_set_frame_interpolation_source(1);
  psx_mod_set_frame_interpolation_blend(2);
  psx_mod_set_frame_interpolation(120);
  std::string refusal;
  if (!stereo_bench::open_gl_window(scale, &refusal)) {
    std::printf("pass of pass_scene, %dx: no OpenGL window (%s); figure missing\n", scale, refusal.c_str());
  } else {
    psx_mod_set_render_pass_flip(0);
    gpu_set_vblank_callback(host_frame);
    render_pass_reset_session();
    m.run_until([](const kelvantor::test::MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    fntrace_mark_game_started();
    const auto box = m.mailbox();
    if (!box || box->results.size() < 7) {
      std::printf("pass of pass_scene, %dx: the program never set up; figure missing\n", scale);
    } else {
      stereo_bench::Scene s{box->results[1], box->results[2], box->results[3], &m};
      const RenderPassFrameRequest frame{20, 2, 0, 0, 0, 320, 240};
      std::vector<double> per_pass;
      uint64_t passes0 = 0, plans0 = 0, reused0 = 0;
      constexpr int kWarm = 20, kFrames = 160;
      for (int f = 0; f < kWarm + kFrames; ++f) {
        const uint32_t next = m.ram_word(stereo_bench::kFrameWord) + 1;
        m.run_until([next](const kelvantor::test::MachineHarness &h) {
          return h.ram_word(stereo_bench::kFrameWord) == next;
        }, 30 * 564480ull);
        if (f == kWarm) {
          RenderPassStats st{};
          render_pass_get_stats(&st);
          passes0 = st.passes;
          plans0 = st.plans;
          reused0 = gl_renderer_pass_backups_reused();
        }
        const uint64_t t0 = SDL_GetPerformanceCounter();
        const int kept = psx_mod_render_pass_frame(&m.cpu(), &frame, draw_phase, &s);
        const double ms = double(SDL_GetPerformanceCounter() - t0) * 1000.0 / double(SDL_GetPerformanceFrequency());
        if (f >= kWarm && kept > 0) per_pass.push_back(ms / kept);
      }
      RenderPassStats st{};
      render_pass_get_stats(&st);
      const uint64_t passes = st.passes - passes0, plans = st.plans - plans0;
      const uint64_t backups = passes - (gl_renderer_pass_backups_reused() - reused0);
      if (per_pass.empty() || plans == 0) {
        std::printf("pass of pass_scene, %dx: no pass was kept (%s); figure missing\n", scale,
                    st.last_failure.reason);
      } else {
        std::sort(per_pass.begin(), per_pass.end());
        const double pass = per_pass[per_pass.size() / 2];
        const auto share = [](double ms) { return ms * 100.0 / 16.7; };
        char what[64];
        std::snprintf(what, sizeof what, "one pass of pass_scene, %dx", scale);
        std::printf("%-40s %8.3f ms  (%.1f %% of a 16.7 ms frame%s)%s\n", what, pass, share(pass),
                    scale == 1 ? ", target <= 25 %" : "", scale == 1 ? (share(pass) <= 25.0 ? " ok" : " OVER") : "");
        const struct {
          const char *phase;
          double ms;
        } phases[] = {{"backup and checkpoint", st.avg_begin_ms},
                      {"guest span", st.avg_guest_ms},
                      {"picture and surfaces back", st.avg_end_ms},
                      {"machine restore", st.avg_restore_ms}};
        for (const auto &p : phases)
          std::printf("  %-38s %8.3f ms  (%.1f %%)\n", p.phase, p.ms, share(p.ms));
        std::printf("  %-38s %8.2f      (%llu passes in %llu plans; target 1 per plan) %s\n", "backups per plan",
                    double(backups) / double(plans), static_cast<unsigned long long>(passes),
                    static_cast<unsigned long long>(plans), backups == plans ? "ok" : "OVER");
      }
    }
    gpu_set_vblank_callback(nullptr);
  }
  g_frame_interpolation = 0;
  g_frame_interpolation_fps = g_frame_interpolation_blend = g_frame_interpolation_source = 0;
  unsetenv("PSX_HOST_REFRESH_HZ");
  fntrace_reset_game_started();
  stereo_bench::close_gl_window();
}

}  // namespace

int main() {
  bench_machine_init_varied();
  std::printf("kelvantor_bench_render_pass (RAM %u KiB)\n", memory_get_ram_bytes() / 1024);
  const double save_restore_ms = checkpoint_figures("2 MiB", 1.0);
  CPUState cpu{};
  const double hash_ms = bench_median_ms(21, [&cpu] {
    volatile uint64_t h = render_pass_state_hash(&cpu);
    (void)h;
  });
  report("state hash, 2 MiB", hash_ms, 3.0);
  motion_prepare_figure();
  projection_hook_figure();

  psx_mod_set_main_ram_8mb(1);
  psx_ram_apply_size_request();
  if (memory_get_ram_bytes() == 0x800000u) {
    checkpoint_figures("8 MiB", 4.0);
  } else {
    std::printf("8 MiB RAM could not be selected; that figure is missing\n");
  }
  psx_mod_set_main_ram_8mb(0);
  psx_ram_apply_size_request();
  stereo_bench::on_own_x_server("pass figures", [] {
    pass_phase_figures(1);
    pass_phase_figures(2);
  });
  // A save and a restore copy the RAM once each.
  stereo_bench::stereo_pair_figures(save_restore_ms / 2);
  return 0;
}
