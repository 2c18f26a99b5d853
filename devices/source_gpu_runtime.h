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


// Command state of the cycle-faithful GPU model. The draw-time cost rules
// read only its drawing environment (clip rectangle, offset, draw mode, mask
// settings, display mode, field parity).
struct SourceGpuCommandState {
  int32_t budget;
  uint32_t fifo[32];
  uint32_t fifo_count;
  uint32_t phase;
  uint32_t current_opcode;
  uint64_t last_command_cycle;
  int32_t clip_left, clip_top, clip_right, clip_bottom;
  int32_t offset_x, offset_y;
  uint32_t draw_mode;
  uint32_t texture_window;
  uint32_t mask_settings;
  uint32_t display_mode;
  uint32_t dma_direction;
  uint32_t interlace_allowance;
  uint32_t field_parity;
  uint32_t polygon_count, quad_count;
  uint32_t polyline_active, polyline_opcode, polyline_colour, polyline_last_vertex;
  uint32_t command_words[12];
  uint32_t transfer_words;
};

// Snapshot tail of the model: nothing while it is off (always, in this build).
uint32_t source_gpu_runtime_snapshot_bytes(void);
void source_gpu_runtime_snapshot_write(uint8_t *out);
int source_gpu_runtime_snapshot_read(const uint8_t *buffer, uint32_t length, int apply);

}  // extern "C"
