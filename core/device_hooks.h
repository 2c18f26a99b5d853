// Device state the CPU and the bus read on their own paths, and the device
// queries they make outside the register table (core/device_ops.h). The
// plain state lives here; the queries' bodies live in devices/ and cdrom/,
// above the core, and are reached through a table the core owns, filled at
// start-up (devices_fill_machine_hooks in devices/device_table.h, called from
// app/machine_hooks.cpp). An empty entry answers as the machine does
// with the feature off: no DMA running, the cycle-faithful GPU model and the
// timer raster off, no disc load in progress.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Current-DMA context: every RAM access made while g_dma_exec_depth is above
// 0 is a DMA access attributed to g_dma_initiator_pc. Kept by devices/dma.
extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_cur_ch;  // 0xFFFFFFFF (-1) when no channel is being served
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern int32_t g_dma_cpu_read_wait;

// Called at every CPU step boundary while set (the cycle-faithful GPU model
// sets it).
typedef void (*PsxCpuStepBoundaryFn)(CPUState *cpu, uint32_t pc, uint64_t cycle);
extern PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback;

struct PsxDeviceHooks {
  // DMA.
  uint32_t (*dma_cpu_read_penalty)(void);
  int (*dma_cpu_source_halted)(void);
  int (*dma_source_transfer_active)(void);
  int (*dma_cdrom_transfer_active)(void);
  // The cycle-faithful GPU service model.
  int (*source_gpu_runtime_active)(void);
  uint32_t (*source_gpu_runtime_cycles_to_event)(void);
  uint32_t (*source_gpu_runtime_cycles_to_slice_deadline)(void);
  // The timers' raster under that model.
  int (*timers_source_raster_enabled)(void);
  void (*timers_source_raster_event)(void *context, uint64_t cycle, int kind, uint32_t level);
  void (*timers_source_raster_finish)(uint64_t cycle);
  // Deferred presents of the VBlank.
  void (*gpu_vblank_flush_present)(void);
  void (*gpu_vblank_clear_deferred_present)(void);
  // CD-ROM.
  int (*cdrom_load_in_progress)(void);
};

extern PsxDeviceHooks g_psx_device_hooks;

}  // extern "C"

// The core's calls: one entry test each, then the body or the empty answer.
namespace device_hook {

inline uint32_t dma_cpu_read_penalty() {
  return g_psx_device_hooks.dma_cpu_read_penalty ? g_psx_device_hooks.dma_cpu_read_penalty() : 0;
}
inline int dma_cpu_source_halted() {
  return g_psx_device_hooks.dma_cpu_source_halted ? g_psx_device_hooks.dma_cpu_source_halted() : 0;
}
inline int dma_source_transfer_active() {
  return g_psx_device_hooks.dma_source_transfer_active ? g_psx_device_hooks.dma_source_transfer_active() : 0;
}
inline int dma_cdrom_transfer_active() {
  return g_psx_device_hooks.dma_cdrom_transfer_active ? g_psx_device_hooks.dma_cdrom_transfer_active() : 0;
}
inline int source_gpu_runtime_active() {
  return g_psx_device_hooks.source_gpu_runtime_active ? g_psx_device_hooks.source_gpu_runtime_active() : 0;
}
inline uint32_t source_gpu_runtime_cycles_to_event() {
  return g_psx_device_hooks.source_gpu_runtime_cycles_to_event ? g_psx_device_hooks.source_gpu_runtime_cycles_to_event()
                                                               : 0xFFFFFFFFu;
}
inline uint32_t source_gpu_runtime_cycles_to_slice_deadline() {
  return g_psx_device_hooks.source_gpu_runtime_cycles_to_slice_deadline
             ? g_psx_device_hooks.source_gpu_runtime_cycles_to_slice_deadline()
             : 0xFFFFFFFFu;
}
inline int timers_source_raster_enabled() {
  return g_psx_device_hooks.timers_source_raster_enabled ? g_psx_device_hooks.timers_source_raster_enabled() : 0;
}
inline void timers_source_raster_event(void *context, uint64_t cycle, int kind, uint32_t level) {
  if (g_psx_device_hooks.timers_source_raster_event)
    g_psx_device_hooks.timers_source_raster_event(context, cycle, kind, level);
}
inline void timers_source_raster_finish(uint64_t cycle) {
  if (g_psx_device_hooks.timers_source_raster_finish) g_psx_device_hooks.timers_source_raster_finish(cycle);
}
inline void gpu_vblank_flush_present() {
  if (g_psx_device_hooks.gpu_vblank_flush_present) g_psx_device_hooks.gpu_vblank_flush_present();
}
inline void gpu_vblank_clear_deferred_present() {
  if (g_psx_device_hooks.gpu_vblank_clear_deferred_present) g_psx_device_hooks.gpu_vblank_clear_deferred_present();
}
inline int cdrom_load_in_progress() {
  return g_psx_device_hooks.cdrom_load_in_progress ? g_psx_device_hooks.cdrom_load_in_progress() : 0;
}

}  // namespace device_hook
