#include "support/guest_runner.h"

#include "app/session_backend.h"

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/ps1_exe.h"

namespace kelvantor::test {

void prepare_guest_cpu(CPUState& cpu) {
  memory_attach_cpu_bus(&cpu);
  for (auto& s : cpu.load_shadow) s = 0;
  cpu.shadow_reg = 0;
  cpu.last_load_reg = 32;
  cpu.pending_load_reg = 32;
  cpu.pending_load_delay = 0;
  cpu.load_delay_reg = 0;
  cpu.load_delay_value = 0;
  cpu.load_delay_age = 0;
  memory_set_sr_ptr(&cpu.cop0[12]);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
}

bool load_guest_exe(CPUState& cpu, const std::string& path, std::string* error) {
  std::string why;
  auto exe = Kelvantor::PS1ExeParser::parse_file(path, why);
  if (!exe) {
    if (error) *error = why;
    return false;
  }
  const auto& h = exe->header;
  const uint32_t load = h.load_address & 0x1FFFFFFFu;
  const uint64_t end = uint64_t(load) + exe->program.size();
  if (end > memory_get_ram_bytes() || (h.load_address & 3)) {
    if (error) *error = "program does not fit in guest RAM";
    return false;
  }
  for (size_t i = 0; i < exe->program.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < exe->program.size(); ++k) w |= uint32_t(exe->program[i + k]) << (8 * k);
    psx_host_write_word(h.load_address + static_cast<uint32_t>(i), w);
  }
  if (h.bss_size) {
    const uint32_t bss = h.bss_start & 0x1FFFFFFFu;
    if (uint64_t(bss) + h.bss_size > memory_get_ram_bytes()) {
      if (error) *error = "BSS does not fit in guest RAM";
      return false;
    }
    for (uint32_t i = 0; i < h.bss_size; ++i) psx_host_write_byte(h.bss_start + i, 0);
    dirty_ram_mark_executable_range(bss, h.bss_size);
  }
  dirty_ram_mark_executable_range(load, static_cast<uint32_t>(exe->program.size()));
  cpu.pc = h.entry_pc;
  cpu.gpr[28] = h.initial_gp;
  if (h.stack_address) cpu.gpr[29] = h.stack_address + h.stack_offset;
  return true;
}

void place_guest_code(uint32_t at, std::initializer_list<uint32_t> words) {
  uint32_t a = at;
  for (uint32_t w : words) {
    psx_host_write_word(a, w);
    a += 4;
  }
  dirty_ram_mark_executable_range(at & 0x1FFFFFFFu, a - at);
}

bool is_park_loop(uint32_t pc) {
  const uint32_t w = fetch_word(pc);
  if ((w >> 26) == 0x04 && (w & 0xFFFF) == 0xFFFF && ((w >> 21) & 31) == ((w >> 16) & 31)) return true;  // beq x,x,.
  if ((w >> 26) == 0x02 && (((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2)) == pc) return true;      // j .
  return false;
}

namespace {

bool parked_in_loop(const CPUState*, uint32_t pc) { return is_park_loop(pc); }

}  // namespace

GuestRun run_guest(CPUState& cpu, uint64_t budget, GuestRunMode mode) {
  GuestRun run;
  if (mode == GuestRunMode::Session) {
    uint64_t left = budget;
    interpret_guest_until(&cpu, 0, &left, parked_in_loop, true);
    run.steps = budget - left;
    run.pc = cpu.pc;
    run.parked = cpu.pc != 0 && is_park_loop(cpu.pc);
    if (!run.parked) run.error = cpu.pc == 0 ? "PC became 0" : "instruction budget ran out";
    return run;
  }
  while (run.steps < budget) {
    const uint32_t pc = cpu.pc;
    if (pc == 0) {
      run.error = "PC became 0";
      break;
    }
    if (is_park_loop(pc)) {
      run.parked = true;
      break;
    }
    ++run.steps;
    if (mode == GuestRunMode::Dispatch) {
      if (!dirty_ram_dispatch(&cpu, pc, 0)) {
        run.error = "dispatch refused the PC";
        break;
      }
      continue;
    }
    g_unsupported_seen = 0;
    uint32_t next = 0;
    const int r = exec_one(&cpu, pc, &next);
    if (g_unsupported_seen) {
      run.error = std::string("interpreter refused a word: ") + (g_unsupported_reason ? g_unsupported_reason : "?");
      break;
    }
    if (!r) cpu.pc = next;
  }
  if (!run.parked && run.error.empty()) run.error = "instruction budget ran out";
  run.pc = cpu.pc;
  return run;
}

}  // namespace kelvantor::test
