// Cycle-faithful GPU/DMA timing model: the entry points the core calls.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

typedef void (*PsxCpuStepBoundaryFn)(CPUState *cpu, uint32_t pc, uint64_t cycle);
extern PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback;

int source_gpu_runtime_active(void);
void source_gpu_runtime_advance(void);
uint32_t source_gpu_runtime_cycles_to_event(void);
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void);

}  // extern "C"
