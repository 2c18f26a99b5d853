// Cycle-faithful GPU service model: the console GPU's command timing as the
// reference core accepts GP0 words, spends drawing time and runs its raster.
// Off unless start-up switches it on; every refusal ends the process with
// status 2.
#pragma once

#include <cstdint>

// The CPU step boundary callback the model sets
// (g_psx_cpu_step_boundary_callback) lives in the core.
#include "core/device_hooks.h"

struct CPUState;

extern "C" {

// One raster state of the reference core (lines, fields, VBlank).
struct RasterClock {
  uint64_t cycle;
  uint64_t vblank_cycle;
  uint32_t fraction;
  uint32_t remaining;
  uint32_t line_phase;
  uint32_t length_toggle;
  uint32_t scanline;
  uint32_t lines;
  uint32_t field;
  uint32_t display_mode;
  uint32_t vertical_start, vertical_end;
  uint32_t in_vblank;
  uint32_t vblank_count;
  uint32_t display_y;
  uint32_t readout_counter;
  uint32_t readout_line;
  uint32_t readout_field_offset;
};

struct SourceGpuClock {
  RasterClock raster;
  uint64_t service_cycle;
  uint64_t line_deadline;
  uint64_t command_deadline;
  uint64_t return_cycle;
  uint32_t frame_started;
  uint32_t return_reached;
  uint32_t frame_returns;
};

// The command handed to the dispatch sink: 1 a complete command, 2 the first
// triangle of a quad, 3 its second triangle (all the quad's words), 4 one
// CPU-to-VRAM data word.
struct SourceGpuPacket {
  uint32_t kind;
  uint32_t word_count;
  uint32_t words[12];
};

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
  SourceGpuPacket packet;
  uint32_t error_code;  // 0, 1 unsupported command, 2 FIFO overflow, 3 service before the last command
};

typedef int32_t (*SourceGpuDispatchSink)(const SourceGpuPacket *packet);

int source_gpu_runtime_init(void);
int source_gpu_runtime_active(void);
void source_gpu_runtime_set_dispatch_sink(SourceGpuDispatchSink sink);
void source_gpu_runtime_gp0(uint32_t word);
void source_gpu_runtime_gp1(uint32_t word);
void source_gpu_runtime_read(void);
void source_gpu_runtime_dma_write(void);
void source_gpu_runtime_advance(void);
uint32_t source_gpu_runtime_cycles_to_event(void);
// The same from device time `base` (its deadlines are absolute cycles).
uint32_t source_gpu_runtime_cycles_to_event_from(uint64_t base);
uint32_t source_gpu_runtime_cycles_to_slice_deadline(void);
uint32_t source_gpu_runtime_status_bits(void);
int source_gpu_runtime_ready(void);
int source_gpu_service_queue_empty(void);
void source_gpu_runtime_copy(SourceGpuClock *clock, SourceGpuCommandState *command);
void source_gpu_runtime_copy_return(SourceGpuClock *clock, SourceGpuCommandState *command);
int source_gpu_runtime_set_frame_returns(uint32_t count);
void source_gpu_runtime_rederive_returns(void);
void source_gpu_runtime_latch_bltz(uint32_t pc, int taken);
void source_gpu_runtime_cpu_boundary(void);
// Ends the process: "[source-gpu-service] <reason> at <cycle>", status 2.
[[noreturn]] void source_gpu_service_stop(const char *reason);
// The latched BLTZ outcome (1 when valid) and its invalidation.
int source_gpu_runtime_bltz_latch(uint32_t *pc, int *taken);
void source_gpu_runtime_bltz_unlatch(void);
int source_gpu_service_perturb(const char *key);
// Words of a command from its first word (the first triangle of a polygon).
uint32_t source_gpu_command_length(uint32_t word);
// Services the model up to cycle t; 0 (nothing done) when t is before the
// service cycle.
int source_gpu_service_to(uint64_t t);
// One service step at cycle t of kind 1 (line), 2 (command), 3 (DMA write) or
// 4 (frame return).
void source_gpu_service_step(uint64_t t, int kind);
// Cycles until the end of the current line phase of a raster.
uint32_t source_gpu_raster_cycles_to_phase_end(const RasterClock *raster);
void input_route_raster_advance(RasterClock *raster, uint64_t cycles);
// Test support: turns the model off and clears its state and sink, so that
// the next test starts from a cold model.
void source_gpu_runtime_reset_for_test(void);

// Drawing costs of the GPU core's cost rules on the model's own command words
// (gpu/gpu_queue.cpp): triangle 0 or 1 of the polygon in `command_words`
// (-1 when its edges do not bound a line), and a fill, copy or rectangle
// (the charge included).
int32_t source_gpu_model_polygon_cost(const SourceGpuCommandState *context, int triangle);
int32_t source_gpu_model_block_cost(const SourceGpuCommandState *context);

// The state formats: raster section, service record, GPU snapshot tail.
uint32_t source_gpu_raster_wire_bytes(void);
uint32_t source_gpu_service_wire_bytes(void);
void input_route_raster_wire_write(const RasterClock *raster, uint8_t *out);
void source_gpu_raster_wire_write(uint8_t *out);
void source_gpu_service_wire_write(uint8_t *out);
int source_gpu_raster_wire_read(const uint8_t *buffer, uint32_t length);
int source_gpu_service_wire_read(const uint8_t *buffer, uint32_t length);
// The same checks as the two readers, applying nothing: 1 when the buffer
// would be accepted.
int source_gpu_raster_wire_check(const uint8_t *buffer, uint32_t length);
int source_gpu_service_wire_check(const uint8_t *buffer, uint32_t length);

// Snapshot tail of the model ("SGR1", 552 bytes); nothing while it is off.
uint32_t source_gpu_runtime_snapshot_bytes(void);
void source_gpu_runtime_snapshot_write(uint8_t *out);
int source_gpu_runtime_snapshot_read(const uint8_t *buffer, uint32_t length, int apply);

}  // extern "C"
