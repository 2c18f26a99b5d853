#include "support/interp_backend.h"

#include <cstring>

#include "core/cpu_state.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/cycles.h"
#include "core/device_ops.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "support/guest_runner.h"
#include "support/machine_boot.h"
#include "support/mailbox.h"

namespace kelvantor::test {

namespace {

constexpr uint64_t kBudget = 50'000'000;

void interpret_with_own_budget(CPUState *cpu, uint32_t stop) { interpret_until(cpu, stop); }

}  // namespace

void interpret_within(CPUState *cpu, uint32_t stop, bool safe_points, uint64_t *budget) {
  while (*budget) {
    const uint32_t pc = cpu->pc;
    if (pc == stop || pc == 0 || is_park_loop(pc)) return;
    --*budget;
    uint32_t next = 0;
    if (!exec_one(cpu, pc, &next))
      cpu->pc = next;
    else if (safe_points && g_rfe_escape_pending)
      psx_rfe_escape_check(cpu);
    if (safe_points && cpu->pc && psx_interrupt_delivery_needed(cpu)) psx_check_interrupts_at(cpu, cpu->pc);
  }
}

void interpret_until(CPUState *cpu, uint32_t stop, bool safe_points) {
  uint64_t budget = kBudget;
  interpret_within(cpu, stop, safe_points, &budget);
}

void boot_machine_with_bios(const char *bios_path) {
  psx_device_ops_set(nullptr);
  psx_mod_set_main_ram_8mb(0);
  reset_machine_core(bios_path);
}

bool place_program_for_bios(CPUState &cpu, const std::string &name, uint32_t start_block, std::string *error) {
  const std::string path = guest_exe_path(name);
  if (!load_guest_exe(cpu, path, error)) return false;
  const auto file = read_file(path);
  if (file.size() < 2048) {
    if (error) *error = "program shorter than its header";
    return false;
  }
  for (uint32_t i = 0; i < 2048; i += 4) {
    uint32_t w;
    std::memcpy(&w, file.data() + i, 4);
    psx_host_write_word(start_block + i, w);
  }
  std::memset(cpu.gpr, 0, sizeof cpu.gpr);
  cpu.cop0[12] = 0x00400000u;
  cpu.pc = 0xBFC00000u;
  return true;
}

BiosBackend interpreted_backend(const BiosImageInfo *image) {
  return interpreted_backend_with<interpret_with_own_budget>(image);
}

}  // namespace kelvantor::test
