// The device entry points the I/O window and the device service call, kept in
// one table so that the core can be exercised against recording devices.
#pragma once

#include <cstdint>

extern "C" {

struct PsxDeviceOps {
  // Registers.
  uint32_t (*sio_read)(uint32_t address);
  void (*sio_write)(uint32_t address, uint32_t value);
  void (*sio_tick)(int steps);
  void (*sio_card_handoff_on_imask)(uint32_t old_mask, uint32_t new_mask);
  uint32_t (*dma_read)(uint32_t address);
  void (*dma_write)(uint32_t address, uint32_t value);
  void (*dma_write_masked)(uint32_t word_address, uint32_t value, uint32_t mask);
  uint32_t (*timers_read)(uint32_t address);
  void (*timers_write)(uint32_t address, uint32_t value);
  uint32_t (*cdrom_read)(uint32_t address);
  void (*cdrom_write)(uint32_t address, uint32_t value);
  uint32_t (*gpu_read_gpuread)(void);
  uint32_t (*gpu_read_gpustat)(void);
  void (*gpu_set_gp0_source)(uint32_t source);
  void (*gpu_write_gp0)(uint32_t word);
  void (*gpu_write_gp1)(uint32_t word);
  uint32_t (*mdec_read)(uint32_t address);
  void (*mdec_write)(uint32_t address, uint32_t value);
  uint32_t (*spu_read)(uint32_t address);
  void (*spu_write)(uint32_t address, uint32_t value);
  // Timing. Every distance is counted from device time `base`: the cycle the
  // devices were last brought up to (the service and the read-ahead paths
  // ask from there while the counter has run ahead), or the counter itself.
  // A device whose events are due at absolute cycles measures from `base`;
  // one that counts down ignores it.
  void (*sio_advance)(uint32_t cycles);
  uint32_t (*sio_cycles_to_irq_from)(uint32_t i_mask, uint64_t base);
  void (*cdrom_advance)(uint32_t cycles);
  uint32_t (*cdrom_cycles_to_irq_from)(uint32_t i_mask, uint64_t base);
  void (*source_gpu_runtime_advance)(void);
  uint32_t (*source_gpu_runtime_cycles_to_event_from)(uint64_t base);
  void (*gpu_queue_service)(void);
  uint32_t (*gpu_queue_cycles_to_event_from)(uint64_t base);
  void (*dma_advance)(uint32_t cycles);
  uint32_t (*dma_cycles_to_internal_event_from)(uint64_t base);
  uint32_t (*dma_cycles_to_deliverable_irq_from)(uint32_t i_mask, uint64_t base);
  uint32_t (*dma_cycles_to_irq_from)(uint32_t i_mask, uint64_t base);
  void (*timers_advance)(uint32_t cycles);
  uint32_t (*timers_cycles_to_irq_from)(uint32_t i_mask, uint64_t base);
  // VBlank, SIO progress and SPU control.
  void (*gpu_vblank_tick)(void);
  int (*gpu_video_standard_is_pal)(void);
  int (*gpu_display_is_interlaced)(void);
  uint32_t (*sio_get_seq)(void);
  int (*sio_card_protocol_active)(void);
  uint32_t (*spu_ctrl_read)(void);
  // Read sync: 1 when `behind` cycles of device progress without an event
  // would change neither what a read of `address` returns nor what the
  // read leaves behind; null, or 0: the read syncs all devices first.
  int (*sio_read_quiet_for)(uint32_t address, uint64_t behind);
  int (*dma_read_quiet_for)(uint32_t address, uint64_t behind);
  int (*cdrom_read_quiet_for)(uint32_t address, uint64_t behind);
  int (*mdec_read_quiet_for)(uint32_t address, uint64_t behind);
  int (*spu_read_quiet_for)(uint32_t address, uint64_t behind);
};

// The table in use; points at the real devices unless replaced. Until
// devices/ installs them at start-up (devices_fill_machine_hooks, called from
// app/machine_hooks.cpp) it points at a stand-in whose reads see zero and
// whose devices never raise an event.
extern const PsxDeviceOps *g_psx_devices;
// The real devices' table once installed.
const PsxDeviceOps *psx_device_ops_default(void);
// Replaces the table (null restores the real devices); returns the old one.
const PsxDeviceOps *psx_device_ops_set(const PsxDeviceOps *ops);
// Installs the real devices' table as the default; the table in use follows
// when it was the default.
void psx_device_ops_install_default(const PsxDeviceOps *real);

}  // extern "C"
