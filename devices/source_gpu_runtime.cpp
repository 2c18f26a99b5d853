// Cycle-faithful GPU/DMA timing model, least form until the model is built:
// it is always off.
#include "devices/source_gpu_runtime.h"

extern "C" {

PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback = nullptr;

int source_gpu_runtime_active(void) { return 0; }
void source_gpu_runtime_advance(void) {}
uint32_t source_gpu_runtime_cycles_to_event(void) { return 0xFFFFFFFFu; }
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) { return 0xFFFFFFFFu; }

uint32_t source_gpu_runtime_snapshot_bytes(void) { return 0; }
void source_gpu_runtime_snapshot_write(uint8_t *) {}
// Off: only an empty tail is accepted.
int source_gpu_runtime_snapshot_read(const uint8_t *, uint32_t length, int) { return length == 0 ? 1 : 0; }

}  // extern "C"
