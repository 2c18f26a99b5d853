#include "app/session_backend.h"

#include <cstdio>

#include "debug/debug_server.h"

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/device_hooks.h"
#include "core/idle_skip.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/program_share.h"
#include "core/trace_hooks.h"
#include "core/traps.h"
#include "modules/overlay_loader.h"

int g_interp_one_instruction_path = 0;

namespace {

uint64_t s_steps = 0;
uint64_t s_native_entries = 0;

// The word w at pc is a branch (beq x,x or j) to its own address: the only
// loop that can park the CPU, so the only word the block path asks `parked`
// about.
inline bool self_branch(uint32_t pc, uint32_t w) {
  if ((w >> 26) == 0x04) return (w & 0xFFFFu) == 0xFFFFu && ((w >> 21) & 31u) == ((w >> 16) & 31u);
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
  return interrupts_off && self_branch(pc, fetch_word(pc));
}

bool session_interpreted_backend_activate(const char *image_id, uint32_t crc, uint32_t size) {
  s_image = BiosImageInfo{};
  s_image.size = size;
  s_image.crc32 = crc;
  s_image.image_id = image_id;
  return psx_bios_activate(&s_backend) != 0;
}

namespace {

using ParkedFn = bool (*)(const CPUState *cpu, uint32_t pc);

// Loop steps at which the debug server is serviced next.
uint64_t s_next_poll = 0x1000u;
constexpr uint64_t kPollSteps = 0x1000u;

// A PC outside every memory that can hold code (RAM and its mirrors, the
// BIOS ROM). Both end on a 512 KiB line: a straight run crosses into such a
// PC only at one.
inline bool outside_code_memory(uint32_t pc) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys >= 0x00800000u && phys - 0x1FC00000u >= 0x80000u;
}
constexpr uint32_t kRegionBytes = 0x80000u;

// The steps a straight run from `from` takes before it stands at `to`, when
// that is fewer than `limit` (0 when it stands there already); else `limit`.
inline uint32_t steps_before(uint32_t from, uint32_t to, uint32_t limit) {
  const uint32_t d = to - from;
  return (d & 3u) == 0 && d / 4 < limit ? d / 4 : limit;
}

// The steps a straight run may take from `pc` before it stands where the
// checks of a block start must be made again: the stop PC, the game-start
// latch's entry, or a 512 KiB line (where the memory it runs in may end).
inline uint32_t straight_steps(uint32_t pc, uint32_t stop) {
  const uint32_t offset = pc & (kRegionBytes - 1);
  uint32_t left = offset ? (kRegionBytes - offset) / 4 : 0;
  left = steps_before(pc, stop, left);
  if (const uint32_t entry = g_psx_game_start_watch) left = steps_before(pc & 0x1FFFFFFFu, entry, left);
  return left;
}

// Whether the block step may run: neither the one-instruction switch nor the
// timing model is on (see interpret_guest_until).
inline bool block_path_now() { return g_interp_one_instruction_path == 0 && interp_timing_refresh() == 0; }

// What happens after a step that left the straight line, and the safe point
// after every step (with idle skipping on, every control transfer is one, as
// a compiled block's end is, so that the detector sees loops).
__attribute__((always_inline)) inline void after_step(CPUState *cpu, uint32_t pc, uint32_t stop, ParkedFn parked,
                                                      bool safe_points, int transferred, uint64_t &aborts) {
  if (transferred) {
    // A word refused here leaves the PC where it was and would run again
    // and again: it ends the run, reported.
    if (g_dirty_ram_aborts != aborts) [[unlikely]] {
      if (cpu->pc == pc) interp_refusal_halt();
      aborts = g_dirty_ram_aborts;
    }
    if (safe_points && g_rfe_escape_pending) [[unlikely]]
      psx_rfe_escape_check(cpu);
    offer_native(cpu, stop, parked);
  }
  if (safe_points && cpu->pc &&
      (psx_interrupt_delivery_needed(cpu) || (transferred && g_idle_skip_enabled != 0 && psx_idle_skip_is_enabled())))
    psx_check_interrupts_at(cpu, cpu->pc);
}

// Counts loop steps; the debug server is serviced every 4,096 of them,
// between two instructions (a guest spinning with interrupts off still ends
// blocks).
inline void count_steps(uint64_t steps) {
  s_steps += steps;
  if (s_steps >= s_next_poll) [[unlikely]] {
    s_next_poll = (s_steps | (kPollSteps - 1)) + 1;
    debug_server_poll();
  }
}

enum class Step { kGoOn, kReturn };

// One instruction through exec_one with every check of the loop made in
// front of it: the reference the block path below must equal.
Step one_instruction(CPUState *cpu, uint32_t stop, uint64_t *budget, ParkedFn parked, bool safe_points,
                     uint64_t &aborts) {
  const uint32_t pc = cpu->pc;
  if (pc == stop || pc == 0 || parked(cpu, pc)) return Step::kReturn;
  if (outside_code_memory(pc)) {
    psx_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
    return Step::kGoOn;
  }
  if (budget) {
    if (!*budget) return Step::kReturn;
    --*budget;
  }
  count_steps(1);
  fntrace_maybe_mark_game_started(cpu, pc);
  uint32_t next = 0;
  const int transferred = exec_one(cpu, pc, &next);
  if (!transferred) cpu->pc = next;
  after_step(cpu, pc, stop, parked, safe_points, transferred, aborts);
  return Step::kGoOn;
}

// Blocks of block steps from the CPU's PC, until the run must return
// (kReturn) or the block path may no longer run (kGoOn). The checks whose
// answer only a control transfer or an event between blocks can change are
// made once at a block's start; a straight run stops in front of every PC
// where one of them could answer otherwise (see straight_steps) and where
// the budget ends. `parked` is asked at branches to self only.
template <bool kBudget>
Step run_blocks(CPUState *cpu, uint32_t stop, uint64_t *budget, ParkedFn parked, bool safe_points,
                uint64_t &aborts) {
  for (;;) {
    uint32_t pc = cpu->pc;
    if (pc == stop || pc == 0) return Step::kReturn;
    uint32_t w = interp_fetch_word(pc);
    if (self_branch(pc, w) && parked(cpu, pc)) [[unlikely]]
      return Step::kReturn;
    if (outside_code_memory(pc)) [[unlikely]] {
      psx_unknown_dispatch(cpu, pc, pc & 0x1FFFFFFFu);
      continue;
    }
    if (kBudget && !*budget) return Step::kReturn;
    // Every PC run here is run without native code: the game-start latch is
    // asked at block starts and at its entry, the only PC where it can
    // latch. The mod plan's writes at the entry may change the word.
    if (g_psx_game_start_watch) [[unlikely]] {
      fntrace_maybe_mark_game_started(cpu, pc);
      w = interp_fetch_word(pc);
    }
    constexpr uint32_t kUnknown = ~0u;
    uint32_t left = kUnknown;  // worked out on the first step that goes straight on
    uint64_t steps = 0;
    int transferred;
    for (;;) {
      // The budget is read at every step: a nested run (an exception or a
      // kernel call the step makes) may spend from the same one.
      if (kBudget) {
        if (!*budget) {
          transferred = 0;
          break;
        }
        --*budget;
      }
      uint32_t next = 0;
      ++steps;
      transferred = interp_block_step_word(cpu, pc, w, &next);
      if (transferred) break;
      cpu->pc = next;
      if (safe_points && next && psx_interrupt_delivery_needed(cpu)) [[unlikely]] {
        psx_check_interrupts_at(cpu, next);
        break;  // the next block starts wherever the check left the PC
      }
      if (left == kUnknown) left = straight_steps(next, stop);
      if (left == 0) break;
      --left;
      pc = next;
      w = interp_fetch_word(pc);
      if (self_branch(pc, w) && parked(cpu, pc)) [[unlikely]] {
        count_steps(steps);
        return Step::kReturn;
      }
    }
    if (transferred) after_step(cpu, pc, stop, parked, safe_points, transferred, aborts);
    count_steps(steps);
    // The timing model only runs with its step-boundary callback installed:
    // without one the path stays as it was chosen.
    if (g_psx_cpu_step_boundary_callback && !block_path_now()) [[unlikely]]
      return Step::kGoOn;
  }
}

}  // namespace

void interpret_guest_until(CPUState *cpu, uint32_t stop, uint64_t *budget, ParkedFn parked, bool safe_points) {
  // Without the timing model and the one-instruction switch straight runs go
  // through the block step, the same step as exec_one's without the
  // per-instruction re-reads; otherwise every instruction goes through
  // exec_one with the loop's checks in front of each.
  offer_native(cpu, stop, parked);  // the entry itself: a call from compiled code or the runtime
  uint64_t aborts = g_dirty_ram_aborts;
  for (;;) {
    Step s;
    if (!block_path_now()) s = one_instruction(cpu, stop, budget, parked, safe_points, aborts);
    else if (budget) s = run_blocks<true>(cpu, stop, budget, parked, safe_points, aborts);
    else s = run_blocks<false>(cpu, stop, budget, parked, safe_points, aborts);
    if (s == Step::kReturn) return;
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
