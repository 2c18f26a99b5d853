// Interpreted guest instructions per second through the interpreted dispatch,
// on a tight integer loop: with every optional hook off, then with the
// instruction cache model on. Then the widescreen case: a loop of the opcodes
// the widescreen sites hook, at PCs in no table, with nothing configured and
// with every site table full and a positive margin (target: at least 90 %),
// and the cost of one hit per site kind. Arguments: iterations, then "off" to
// skip the cache-model and widescreen runs. The same loop also runs through
// the session's own loop (interpret_guest_until, which runs the BIOS and every
// interpreted entry of a session), on its block path and on the
// one-instruction path, so that the figure players get is printed too; and
// a loop of RAM loads and stores through the session's loop, with the fast
// steps on and with every step taken in full.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/session_backend.h"
#include "bench/bench_bios.h"
#include "bench/bench_host_rate.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"

namespace {

constexpr uint32_t kCode = 0x80100000u;

// loop: addiu r5,r5,1; addu r6,r6,r5; xor r7,r7,r6; sll r8,r7,3; bne r5,r9,loop; subu r10,r8,r6
const uint32_t kLoop[] = {0x24A50001u, 0x00C53021u, 0x00E63826u, 0x000740C0u, 0x14A9FFFBu, 0x01065023u};

// The widescreen loop: addiu r5,r5,1; slti r11,r5,320; sltiu r12,r6,320;
// lui r13,0x140; addu r6,r6,r5; bne r5,r9,loop; subu r10,r13,r6
constexpr uint32_t kWsCode = 0x80108000u;
const uint32_t kWsLoop[] = {0x24A50001u, 0x28AB0140u, 0x2CCC0140u, 0x3C0D0140u,
                            0x00C53021u, 0x14A9FFF9u, 0x01A65023u};

double run_at(CPUState &cpu, uint64_t iterations, uint32_t code, uint32_t bytes) {
  cpu.gpr[5] = 0;
  cpu.gpr[9] = static_cast<uint32_t>(iterations);
  cpu.pc = code;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  const auto start = std::chrono::steady_clock::now();
  while (cpu.pc != code + bytes) {
    const uint32_t pc = cpu.pc;
    if (!dirty_ram_dispatch(&cpu, pc, code + bytes)) break;
    if (cpu.pc == 0) break;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return double(g_dirty_ram_insns_run - insns0) / secs;
}

// The loop through the session's interpreter loop; guest instructions/s. The
// loop's six instructions count per iteration (the session loop's own step
// count takes a branch and its delay slot as one step).
double run_session_loop(CPUState &cpu, uint64_t iterations, const char *label, uint32_t code, uint32_t bytes) {
  cpu.gpr[5] = 0;
  cpu.gpr[9] = static_cast<uint32_t>(iterations);
  cpu.pc = code;
  HostWorkCount work;
  const auto start = std::chrono::steady_clock::now();
  interpret_guest_until(&cpu, code + bytes, nullptr, session_guest_halted);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const uint64_t steps = iterations * (bytes / 4);
  if (label) work.print(label, steps);
  return double(steps) / secs;
}

double run_session_path(CPUState &cpu, uint64_t iterations, const char *label) {
  return run_session_loop(cpu, iterations, label, kCode, sizeof kLoop);
}

// loop: lw r11,0(r12); addiu r5,r5,1; lbu r13,5(r12); sw r11,8(r12); bne r5,r9,loop; sh r13,12(r12)
constexpr uint32_t kMemCode = 0x80104000u;
constexpr uint32_t kMemData = 0x80110000u;
const uint32_t kMemLoop[] = {0x8D8B0000u, 0x24A50001u, 0x918D0005u, 0xAD8B0008u, 0x14A9FFFBu, 0xA58D000Cu};

// The memory loop through the session's loop; guest instructions/s.
double run_session_memory(CPUState &cpu, uint64_t iterations, const char *label) {
  cpu.gpr[12] = kMemData;
  return run_session_loop(cpu, iterations, label, kMemCode, sizeof kMemLoop);
}

double run(CPUState &cpu, uint64_t iterations) { return run_at(cpu, iterations, kCode, sizeof kLoop); }
double run_ws(CPUState &cpu, uint64_t iterations) { return run_at(cpu, iterations, kWsCode, sizeof kWsLoop); }

// Every table full at PCs away from the loop (none shares its filter bits).
void fill_ws_tables() {
  uint32_t pcs[256], insns[256], vals[256];
  int32_t half[256];
  for (uint32_t i = 0; i < 256; ++i) {
    pcs[i] = 0x80140000u + 4 * i;
    insns[i] = 0x28AB0140u;
    vals[i] = 1;
    half[i] = 160;
  }
  gpu_ws_set_explicit_cull_sites(pcs, 256, pcs, 256, pcs, 256);
  gpu_ws_set_cull_screen_x_sites(pcs, 256);
  gpu_ws_set_bias_lower_cull_sites(pcs, 256);
  gpu_ws_set_slti_lower_cull_sites(pcs, 256);
  gpu_ws_set_negsub_cull_sites(pcs, 256);
  gpu_ws_set_vxrange_cull_sites(pcs, 256);
  gpu_ws_set_depth_cull_sites(pcs, 256);
  gpu_ws_set_plane_nx_sites(pcs, 256);
  gpu_ws_set_xclip_load_sites(pcs, 256);
  gpu_ws_set_branch_cull_sites(pcs, 256, pcs, 256, pcs, 256);
  gpu_ws_set_clip_edge_x_load_sites(pcs, 256, 320);
  gpu_ws_set_masked_reject_sites(pcs, insns, vals, 256);
  gpu_ws_set_packed_x_sites(pcs, insns, 256);
  gpu_ws_set_cull_keep_sites(pcs, insns, vals, 256);
  gpu_ws_set_cull_scale_sites(pcs, insns, vals, half, 256);
  gpu_ws_set_angle_sites(pcs, insns, 256);
  gpu_ws_set_signed_x_bound_sites(pcs, insns, 64);
}

void widescreen_case(CPUState &cpu, uint64_t iterations) {
  for (size_t i = 0; i < sizeof kWsLoop / 4; ++i) psx_host_write_word(kWsCode + 4 * i, kWsLoop[i]);
  dirty_ram_mark_executable_range(kWsCode & 0x1FFFFFFFu, sizeof kWsLoop);
  gpu_ws_set_margin_override(10);
  run_ws(cpu, iterations / 20);
  const double none = run_ws(cpu, iterations);
  fill_ws_tables();
  run_ws(cpu, iterations / 20);
  const double full = run_ws(cpu, iterations);
  std::printf("interp widescreen: %.1f M/s nothing configured, %.1f M/s every table full, M > 0 (%.1f %%, target "
              ">= 90 %%: %s)\n",
              none / 1e6, full / 1e6, 100.0 * full / none, full >= 0.9 * none ? "met" : "NOT met");
  // One hit per loop iteration for each kind: the loop's own PC in one table.
  gpu_ws_clear_cull_sites();
  const double per_iter_none = 7.0 / none;
  struct Kind {
    const char *name;
    void (*set)(const uint32_t *pc);
    uint32_t offset;
  };
  const Kind kinds[] = {
      {"slti site", [](const uint32_t *p) { gpu_ws_set_explicit_cull_sites(nullptr, 0, p, 1, nullptr, 0); }, 4},
      {"sltiu range site", [](const uint32_t *p) { gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, p, 1); }, 8},
      {"lui screen-x site", [](const uint32_t *p) { gpu_ws_set_cull_screen_x_sites(p, 1); }, 12},
      {"lui signed-bound site", [](const uint32_t *p) { gpu_ws_set_signed_x_bound_sites(p, &kWsLoop[3], 1); }, 12},
  };
  for (const Kind &k : kinds) {
    const uint32_t pc = kWsCode + k.offset;
    k.set(&pc);
    run_ws(cpu, iterations / 20);
    const double rate = run_ws(cpu, iterations / 4);
    gpu_ws_clear_cull_sites();
    std::printf("interp widescreen: one %s hit costs %.1f ns\n", k.name, (7.0 / rate - per_iter_none) * 1e9);
  }
  gpu_ws_set_margin_override(-1);
}

}  // namespace

int main(int argc, char **argv) {
  bench_memory_init_zero_bios();
  psx_cycles_reset_for_boot();
  interrupts_init();
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  memory_attach_cpu_bus(&cpu);
  cpu.pending_load_reg = 32;
  cpu.last_load_reg = 32;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  for (size_t i = 0; i < sizeof kLoop / 4; ++i) psx_host_write_word(kCode + 4 * i, kLoop[i]);
  dirty_ram_mark_executable_range(kCode & 0x1FFFFFFFu, sizeof kLoop);
  for (size_t i = 0; i < sizeof kMemLoop / 4; ++i) psx_host_write_word(kMemCode + 4 * i, kMemLoop[i]);

  const uint64_t kIterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000'000;
  psx_icache_reset();
  g_psx_icache_active = 0;
  run(cpu, kIterations / 20);  // warm-up
  const double off = run(cpu, kIterations);
  std::printf("interp: %.1f M guest instructions/s (hooks off, cache model off)\n", off / 1e6);
  {
    HostWorkCount work;
    const uint64_t insns0 = g_dirty_ram_insns_run;
    run(cpu, kIterations / 4);
    work.print("interp dispatch block loop", g_dirty_ram_insns_run - insns0);
  }
  // The session's loop: what the BIOS and every interpreted entry of a
  // session run through.
  run_session_path(cpu, kIterations / 20, nullptr);  // warm-up
  const double session = run_session_path(cpu, kIterations, "interp session loop (block path)");
  std::printf("interp: %.1f M guest instructions/s through the session's loop (block path)\n", session / 1e6);
  g_interp_one_instruction_path = 1;
  const double single = run_session_path(cpu, kIterations, "interp session loop (one-instruction path)");
  g_interp_one_instruction_path = 0;
  std::printf("interp: %.1f M guest instructions/s through the session's loop (one-instruction path)\n",
              single / 1e6);
  g_interp_fast_steps = 0;
  const double full = run_session_path(cpu, kIterations, "interp session loop (block path, every step in full)");
  g_interp_fast_steps = 1;
  std::printf("interp: %.1f M guest instructions/s through the session's loop (block path, every step in full)\n",
              full / 1e6);
  // RAM loads and stores: the hooks-off step against the full step.
  run_session_memory(cpu, kIterations / 20, nullptr);  // warm-up
  const double mem_fast = run_session_memory(cpu, kIterations / 2, "interp session loop, loads and stores");
  g_interp_fast_steps = 0;
  const double mem_full =
      run_session_memory(cpu, kIterations / 2, "interp session loop, loads and stores (every step in full)");
  g_interp_fast_steps = 1;
  std::printf("interp: loads and stores through the session's loop: %.1f M guest instructions/s, %.1f M/s with "
              "every step taken in full (%.2fx)\n",
              mem_fast / 1e6, mem_full / 1e6, mem_full > 0 ? mem_fast / mem_full : 0.0);
  // A second argument "off" measures the hooks-off loop alone (for
  // instruction counts under callgrind).
  if (argc <= 2 || std::strcmp(argv[2], "off") != 0) {
    g_psx_icache_active = 1;
    const double on = run(cpu, kIterations);
    std::printf("interp: %.1f M guest instructions/s (cache model on)\n", on / 1e6);
    g_psx_icache_active = 0;
    widescreen_case(cpu, kIterations);
  }
  std::printf("interp: target 100 M/s: %s\n", off >= 100e6 ? "met" : "NOT met");
  return 0;
}
