// CPU step boundary of the cycle-faithful mode (installed by the GPU service
// model's runtime): precise interrupt handoff, also inside branch delay
// slots; frame-return points; the CPU stall of a halting DMA machine.
#pragma once

#include <cstdint>

extern "C" {

struct CPUState;

// Handoff counters: deliveries before a plain instruction, the first PC of
// such a delivery, deliveries inside a delay slot and slots skipped.
extern uint64_t g_sd_handoff_taken;
extern uint32_t g_sd_handoff_first_pc;
extern uint64_t g_sd_handoff_slot_taken;
extern uint64_t g_sd_handoff_slot_skipped;

// The step-boundary callback.
void cpu_boundary(CPUState *ctx, uint32_t pc, uint64_t cycle);
// Precise interrupt delivery before the instruction at pc.
void compiled_irq_handoff(CPUState *ctx, uint32_t pc);
// Frame returns, the DMA read wait and the DMA stall.
void cpu_boundary_inner(CPUState *ctx, uint32_t pc, uint64_t cycle);
// Registers an instruction touches (bit n for register n, bit 31 for link).
uint32_t psx_cyc_dep_res_mask(uint32_t word);

// The core calls the handoff makes; tests replace them to watch the
// decisions. A null member keeps the core's own routine.
struct SourceCpuBoundaryOps {
  int (*irq_before)(CPUState *ctx, uint32_t pc);
  int (*peek_word)(uint32_t address, uint32_t *out);
  void (*check_interrupts)(CPUState *ctx);
  int (*check_interrupts_delay_slot)(CPUState *ctx, uint32_t slot_pc, uint32_t target, uint32_t taken,
                                     uint32_t slot_word);
  int (*bltz_taken)(uint32_t pc, uint32_t word, uint32_t value);
};
void source_cpu_boundary_set_ops(const SourceCpuBoundaryOps *ops);
void source_cpu_boundary_reset_counters(void);

}  // extern "C"
