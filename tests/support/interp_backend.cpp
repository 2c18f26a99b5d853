#include "support/interp_backend.h"

#include <cstring>

#include "app/session_backend.h"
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

bool parked_at_loop(const CPUState *, uint32_t pc) { return is_park_loop(pc); }

}  // namespace

void interpret_within(CPUState *cpu, uint32_t stop, bool safe_points, uint64_t *budget) {
  interpret_guest_until(cpu, stop, budget, parked_at_loop, safe_points);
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
