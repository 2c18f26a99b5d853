#include "app/session_backend.h"

#include <cstdio>

#include "debug/debug_server.h"

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/idle_skip.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/program_share.h"
#include "core/traps.h"
#include "modules/overlay_loader.h"

int g_interp_one_instruction_path = 0;

namespace {

uint64_t s_steps = 0;
uint64_t s_native_entries = 0;

// A branch (beq x,x or j) to its own address.
bool branch_to_self(uint32_t pc) {
  const uint32_t w = fetch_word(pc);
  if ((w >> 26) == 0x04 && (w & 0xFFFFu) == 0xFFFFu && ((w >> 21) & 31u) == ((w >> 16) & 31u)) return true;
  return (w >> 26) == 0x02 && (((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFFu) << 2)) == pc;
}

// Compiled functions entered one after another without an interpreted
// instruction between them (tail calls, jumps through tables that leave a
// function), at most.
constexpr int kNativeChain = 64;

// A transfer to the entry of a compiled function (or a call of one) runs it
// natively, while the module loader is active and has indexed an entry
// there. A function that leaves through a jump to another entry hands over
// to that one as well; the PC the last one leaves is where interpretation
// goes on.
inline void offer_native(CPUState *cpu, uint32_t stop, bool (*parked)(const CPUState *cpu, uint32_t pc)) {
  if (!g_overlay_loader_native_offer) return;
  for (int n = 0; n < kNativeChain; ++n) {
    const uint32_t pc = cpu->pc;
    if (!pc || !overlay_loader_is_candidate(pc) || !overlay_loader_dispatch(cpu, pc)) return;
    ++s_native_entries;
    const uint32_t next = cpu->pc;
    if (next == pc || next == 0 || next == stop || parked(cpu, next)) return;
  }
}

void interpret_until(CPUState *cpu, uint32_t stop) { interpret_guest_until(cpu, stop, nullptr, session_guest_halted); }

void backend_dispatch(CPUState *cpu, uint32_t pc) {
  cpu->pc = pc;
  interpret_until(cpu, 0);
}

uint32_t backend_call(CPUState *cpu, uint32_t pc, uint32_t return_address) {
  cpu->pc = pc;
  interpret_until(cpu, return_address);
  if (cpu->pc == return_address) cpu->pc = 0;
  return cpu->gpr[2];
}

BiosImageInfo s_image{};
const BiosBackend s_backend = {&s_image, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, nullptr};

}  // namespace

bool session_guest_halted(const CPUState *cpu, uint32_t pc) {
  const uint32_t sr = cpu->cop0[12];
  const bool interrupts_off = (sr & 1u) == 0 || (sr & 0xFF00u) == 0;
  return interrupts_off && branch_to_self(pc);
}

bool session_interpreted_backend_activate(const char *image_id, uint32_t crc, uint32_t size) {
  s_image = BiosImageInfo{};
  s_image.size = size;
  s_image.crc32 = crc;
  s_image.image_id = image_id;
  return psx_bios_activate(&s_backend) != 0;
}

void interpret_guest_until(CPUState *cpu, uint32_t stop, uint64_t *budget,
                           bool (*parked)(const CPUState *cpu, uint32_t pc), bool safe_points) {
  // Whether the timing model runs is read once per block (it is switched on
  // at session start only). Without it the block step is the same step as
  // exec_one's, without the per-instruction re-reads; with it, or with the
  // one-instruction switch, every instruction goes through exec_one.
  bool block_path = g_interp_one_instruction_path == 0 && interp_timing_refresh() == 0;
  offer_native(cpu, stop, parked);  // the entry itself: a call from compiled code or the runtime
  uint64_t aborts = g_dirty_ram_aborts;
  for (;;) {
    const uint32_t pc = cpu->pc;
    if (pc == stop || pc == 0 || parked(cpu, pc)) return;
    // A PC outside every memory that can hold code (RAM and its mirrors, the
    // BIOS ROM) goes to the unknown dispatch: a fetch from the scratchpad or
    // the I/O window raises the guest's bus error there, any other address
    // is recorded and, in fail-fast mode, ends the run with the report.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys >= 0x00800000u && phys - 0x1FC00000u >= 0x80000u) {
      psx_unknown_dispatch(cpu, pc, phys);
      continue;
    }
    if (budget) {
      if (!*budget) return;
      --*budget;
    }
    // The debug server is serviced every 4,096 instructions, between two of
    // them, also while the guest spins with interrupts off.
    if ((++s_steps & 0xFFFu) == 0) debug_server_poll();
    // Every PC run here is run without native code: the game-start latch
    // watches them for the title's entry.
    fntrace_maybe_mark_game_started(cpu, pc);
    uint32_t next = 0;
    int transferred;
    if (block_path) [[likely]] {
      uint32_t word;
      transferred = interp_block_step(cpu, pc, &word, &next);
    } else {
      transferred = exec_one(cpu, pc, &next);
    }
    if (!transferred) {
      cpu->pc = next;
    } else {
      // A word refused here leaves the PC where it was and would run again
      // and again: it ends the run, reported.
      if (g_dirty_ram_aborts != aborts) [[unlikely]] {
        if (cpu->pc == pc) interp_refusal_halt();
        aborts = g_dirty_ram_aborts;
      }
      block_path = g_interp_one_instruction_path == 0 && interp_timing_refresh() == 0;
      if (safe_points && g_rfe_escape_pending) psx_rfe_escape_check(cpu);
      offer_native(cpu, stop, parked);
    }
    // With idle skipping on, every control transfer is also a safe point, as
    // a compiled block's end is, so that the detector sees loops.
    if (safe_points && cpu->pc &&
        (psx_interrupt_delivery_needed(cpu) || (transferred && g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled())))
      psx_check_interrupts_at(cpu, cpu->pc);
  }
}

uint64_t session_interpreted_steps() { return s_steps; }

uint64_t session_native_entries() { return s_native_entries; }

SessionCompiledShare session_compiled_share() {
  return SessionCompiledShare{g_psx_compiled_insns[1], g_psx_interpreted_program_insns};
}

std::string session_compiled_share_line() {
  const SessionCompiledShare share = session_compiled_share();
  const uint64_t total = share.compiled + share.interpreted;
  const double percent = total ? 100.0 * static_cast<double>(share.compiled) / static_cast<double>(total) : 0.0;
  char line[200];
  std::snprintf(line, sizeof line,
                "kelvantor runtime: compiled share: %.2f %% of %llu program instructions (%llu compiled, %llu "
                "interpreted)",
                percent, static_cast<unsigned long long>(total), static_cast<unsigned long long>(share.compiled),
                static_cast<unsigned long long>(share.interpreted));
  return line;
}
