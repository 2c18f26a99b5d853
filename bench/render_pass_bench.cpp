// Render-pass checkpoint figures: one checkpoint save and restore with 2 MiB
// of RAM (target 1 ms) and with 8 MiB (target 4 ms), and the state hash that
// verification takes twice per pass, over 2 MiB (target 3 ms). Medians of
// repeated runs on a machine with varied RAM. Then motion and projection
// capture, and stereo pairs of the pass_scene program with OpenGL
// (bench/stereo_figures.h).
#include <cstdio>

#include "bench/bench_machine.h"
#include "bench/capture_figures.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "framegen/render_pass_checkpoint.h"
#include "bench/stereo_figures.h"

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
  // A save and a restore copy the RAM once each.
  stereo_bench::stereo_pair_figures(save_restore_ms / 2);
  return 0;
}
