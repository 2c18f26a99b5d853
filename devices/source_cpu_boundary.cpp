// CPU step boundary of the cycle-faithful mode. At every boundary the core
// reports it delivers a pending interrupt precisely (also when the next
// instruction sits in a branch delay slot of compiled code), consumes the GPU
// service model's frame-return points (the frame count input routes count
// in), publishes the DMA machines' CPU read wait and keeps the CPU stalled,
// one cycle at a time, while a burst DMA machine halts it.
#include "devices/source_cpu_boundary.h"

#include <cstdint>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/interp_ws.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "core/trace_hooks.h"
#include "devices/dma.h"
#include "devices/source_boundary_probes.h"
#include "devices/source_gpu_runtime.h"
#include "core/state_hooks.h"

extern "C" {

int source_gpu_frame_return_pending(void);
void source_gpu_frame_return_consume(uint64_t cycle);

uint64_t g_sd_handoff_taken = 0;
uint32_t g_sd_handoff_first_pc = 0;
uint64_t g_sd_handoff_slot_taken = 0;
uint64_t g_sd_handoff_slot_skipped = 0;

}  // extern "C"

namespace {

int s_handoff_active = 0;
SourceCpuBoundaryOps s_ops{};

int irq_before(CPUState *ctx, uint32_t pc) {
  return s_ops.irq_before ? s_ops.irq_before(ctx, pc) : psx_precise_irq_before_public(ctx, pc);
}
int peek_word(uint32_t address, uint32_t *out) {
  return s_ops.peek_word ? s_ops.peek_word(address, out) : memory_peek_instruction_word(address, out);
}
void check_interrupts(CPUState *ctx) {
  if (s_ops.check_interrupts) s_ops.check_interrupts(ctx);
  else psx_check_interrupts(ctx);
}
int check_interrupts_slot(CPUState *ctx, uint32_t slot_pc, uint32_t target, uint32_t taken, uint32_t word) {
  return s_ops.check_interrupts_delay_slot ? s_ops.check_interrupts_delay_slot(ctx, slot_pc, target, taken, word)
                                           : psx_check_interrupts_delay_slot(ctx, slot_pc, target, taken, word);
}
int bltz_taken(uint32_t pc, uint32_t word, uint32_t value) {
  return s_ops.bltz_taken ? s_ops.bltz_taken(pc, word, value) : dirty_ram_bltz_taken(pc, word, value);
}

[[noreturn]] void boundary_stop(const char *reason) { source_gpu_service_stop(reason); }

// The declared terminal frame was reached: every stream flushed, status 0
// (the exit handlers still flush the memory cards).
[[noreturn]] void finish_run() { psx_refuse_exit(0, ""); }

bool is_branch_or_jump(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0x00) {
    const uint32_t fn = w & 0x3Fu;
    return fn == 0x08 || fn == 0x09;
  }
  if (op >= 0x01 && op <= 0x07) return true;
  return (w & 0xF3E00000u) == 0x41000000u;
}

// Delivery before a plain instruction.
void deliver_plain(CPUState *ctx, uint32_t pc) {
  const uint32_t saved_pc = ctx->pc;
  const uint32_t saved_safe = g_dirty_safe_resume_pc;
  const uint64_t before = g_irq_deliver_count;
  ctx->pc = pc;
  g_dirty_safe_resume_pc = pc;
  s_handoff_active = 1;
  check_interrupts(ctx);
  s_handoff_active = 0;
  g_dirty_safe_resume_pc = saved_safe;
  if (g_irq_deliver_count != before) {
    ++g_sd_handoff_taken;
    if (g_sd_handoff_first_pc == 0) g_sd_handoff_first_pc = pc;
  } else {
    ctx->pc = saved_pc;
  }
}

void frame_return_point(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  source_gpu_frame_return_consume(cycle);
  SourceGpuClock clock{};
  source_gpu_runtime_copy(&clock, nullptr);
  source_probes_return_point(ctx, pc, cycle, clock.frame_returns);
  const uint32_t terminal = machine_state_observer_terminal_frame();
  if (terminal) {
    if (terminal == clock.frame_returns) finish_run();
    boundary_stop("terminal observer return does not match declared input endpoint");
  }
  ++g_psx_device_gen;
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

}  // namespace

extern "C" {

void source_cpu_boundary_set_ops(const SourceCpuBoundaryOps *ops) { s_ops = ops ? *ops : SourceCpuBoundaryOps{}; }

void source_cpu_boundary_reset_counters(void) {
  g_sd_handoff_taken = g_sd_handoff_slot_taken = g_sd_handoff_slot_skipped = 0;
  g_sd_handoff_first_pc = 0;
  s_handoff_active = 0;
}

uint32_t psx_cyc_dep_res_mask(uint32_t word) {
  enum : uint32_t { kRs = 1, kRt = 2, kRd = 4, kLink = 8 };
  const uint32_t op = word >> 26;
  uint32_t roles = 0;
  if (op == 0x00) {
    const uint32_t fn = word & 0x3Fu;
    if (fn == 0x00 || fn == 0x02 || fn == 0x03) roles = kRt | kRd;
    else if (fn == 0x04 || fn == 0x06 || fn == 0x07) roles = kRs | kRt | kRd;
    else if (fn == 0x08 || fn == 0x09) roles = kRs | kRd;
    else if (fn == 0x10 || fn == 0x12) roles = kRd;
    else if (fn == 0x11 || fn == 0x13) roles = kRs;
    else if (fn >= 0x18 && fn <= 0x1B) roles = kRs | kRt;
    else if ((fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B) roles = kRs | kRt | kRd;
  } else if (op == 0x01) {
    roles = kRs | (((word >> 16) & 0x1Eu) == 0x10u ? kLink : 0);
  } else if (op == 0x03) {
    roles = kLink;
  } else if (op == 0x04 || op == 0x05 || (op >= 0x08 && op <= 0x0E) || (op >= 0x28 && op <= 0x2B) || op == 0x2E) {
    roles = kRs | kRt;
  } else if (op == 0x06 || op == 0x07 || (op >= 0x20 && op <= 0x26)) {
    roles = kRs;
  } else if (op == 0x0F) {
    roles = kRt;
  }
  uint32_t mask = 0;
  if (roles & kRs) mask |= 1u << ((word >> 21) & 31u);
  if (roles & kRt) mask |= 1u << ((word >> 16) & 31u);
  if (roles & kRd) mask |= 1u << ((word >> 11) & 31u);
  if (roles & kLink) mask |= 1u << 31;
  return mask;
}

void compiled_irq_handoff(CPUState *ctx, uint32_t pc) {
  if (!ctx || !g_psx_slice_irq_handoff || g_precise_mode || g_interp_boundary_in_progress || s_handoff_active) return;
  if (!irq_before(ctx, pc)) return;
  uint32_t branch = 0;
  if (!peek_word(pc - 4, &branch) || !is_branch_or_jump(branch)) {
    deliver_plain(ctx, pc);
    return;
  }
  // pc is the delay slot of the branch at pc - 4.
  uint32_t slot = 0;
  if (!g_psx_slice_slot_take || !peek_word(pc, &slot)) {
    ++g_sd_handoff_slot_skipped;
    return;
  }
  const uint32_t branch_pc = pc - 4;
  const uint32_t op = branch >> 26;
  const uint32_t rs_index = (branch >> 21) & 31u, rt_index = (branch >> 16) & 31u;
  const uint32_t rs = ctx->gpr[rs_index], rt = ctx->gpr[rt_index];
  const uint32_t relative = pc + (uint32_t(int32_t(int16_t(branch & 0xFFFFu))) << 2);
  uint32_t target = relative;
  int taken = 0;
  if (op == 0x02 || op == 0x03) {
    taken = 1;
    target = (branch_pc & 0xF0000000u) | ((branch & 0x03FFFFFFu) << 2);
  } else if (op == 0x00) {
    // JR or JALR; a JALR that links into its own target register cannot be
    // replayed from the slot.
    if ((branch & 0x3Fu) == 0x09 && ((branch >> 11) & 31u) == rs_index) {
      ++g_sd_handoff_slot_skipped;
      return;
    }
    taken = 1;
    target = rs;
  } else if (op == 0x01) {
    if (rt_index & 1u) {
      taken = int32_t(rs) >= 0;
    } else if (rt_index != 0) {
      taken = int32_t(rs) < 0;
    } else {
      uint32_t latched_pc = 0;
      int latched = 0;
      if (source_gpu_runtime_bltz_latch(&latched_pc, &latched) && latched_pc == branch_pc) {
        taken = latched;
        source_gpu_runtime_bltz_unlatch();
      } else {
        taken = bltz_taken(branch_pc, branch, rs) ? 1 : 0;
      }
    }
  } else if (op == 0x04) {
    taken = rs == rt;
  } else if (op == 0x05) {
    taken = rs != rt;
  } else if (op == 0x06) {
    taken = int32_t(rs) <= 0;
  } else if (op == 0x07) {
    taken = int32_t(rs) > 0;
  } else {
    // Coprocessor branches never hand off.
    ++g_sd_handoff_slot_skipped;
    return;
  }
  const uint64_t before = g_irq_deliver_count;
  s_handoff_active = 1;
  const int answered = check_interrupts_slot(ctx, pc, target, uint32_t(taken), slot);
  s_handoff_active = 0;
  if (!answered || g_irq_deliver_count == before) return;
  // The interrupt was taken inside the slot: the branch counts as executed.
  ++g_sd_handoff_slot_taken;
  cpu_boundary_inner(ctx, branch_pc, psx_get_cycle_count());
  psx_icache_fetch(ctx, branch_pc);
  psx_cyc_step(ctx);
  const uint32_t mask = psx_cyc_dep_res_mask(branch);
  for (uint32_t r = 1; r < 32; ++r)
    if (mask & (1u << r)) ctx->load_shadow[r] = 0;
  ctx->pc = 0;
}

void cpu_boundary_inner(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  for (;;) {
    if (source_gpu_frame_return_pending()) frame_return_point(ctx, pc, cycle);
    if (const uint32_t terminal = machine_state_observer_terminal_frame()) {
      SourceGpuClock now{}, at_return{};
      source_gpu_runtime_copy(&now, nullptr);
      source_gpu_runtime_copy_return(&at_return, nullptr);
      if (terminal == now.frame_returns && terminal == at_return.frame_returns) finish_run();
      boundary_stop("terminal observer missed its source CPU boundary");
    }
    dma_cpu_read_wait_boundary();
    source_probes_boundary(ctx, pc, cycle);
    if (!dma_cpu_source_halted()) return;
    // A COP2 instruction does not wait for the DMA halt.
    const uint32_t word = ctx && ctx->read_word ? ctx->read_word(pc) : 0;
    if ((word >> 26) == 0x12u) return;
    if (ctx) {
      psx_icache_fetch_miss(ctx, pc);
      uint8_t &absorb = ctx->load_shadow[ctx->shadow_reg < 33 ? ctx->shadow_reg : 32];
      if (absorb) {
        --absorb;
      } else {
        psx_advance_cycles_slow(1);
      }
    } else {
      psx_advance_cycles_slow(1);
    }
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    cycle = psx_get_cycle_count();
  }
}

void cpu_boundary(CPUState *ctx, uint32_t pc, uint64_t cycle) {
  if (g_psx_render_pass_active || g_psx_guest_time_frozen) return;
  uint32_t latched_pc = 0;
  int latched_taken = 0;
  const bool latch_at_entry = source_gpu_runtime_bltz_latch(&latched_pc, &latched_taken) != 0;
  const bool handoff_at_entry = s_handoff_active != 0;
  compiled_irq_handoff(ctx, pc);
  cpu_boundary_inner(ctx, pc, cycle);
  compiled_irq_handoff(ctx, pc);
  // A latched outcome lives for one boundary.
  if (latch_at_entry && !handoff_at_entry) source_gpu_runtime_bltz_unlatch();
}

}  // extern "C"
