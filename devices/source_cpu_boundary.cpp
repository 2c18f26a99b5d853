// CPU step boundary of the cycle-faithful mode, in its least form: it
// consumes the GPU service model's frame-return points (the frame count input
// routes count in). Precise interrupt handoff, the boundary probes and the
// DMA stall arrive with the cycle-faithful DMA machines; until then none of
// them is ever active.
#include <cstdint>

#include "devices/source_gpu_runtime.h"

extern "C" {

int source_gpu_frame_return_pending(void);
void source_gpu_frame_return_consume(uint64_t cycle);

void source_gpu_cpu_boundary(CPUState *, uint32_t, uint64_t cycle) {
  if (source_gpu_frame_return_pending()) source_gpu_frame_return_consume(cycle);
}

}  // extern "C"
