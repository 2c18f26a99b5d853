// The real devices' entry points in the table the I/O window and the device
// service call through (core/device_ops.h), and the start-up fill that puts
// it and the device queries into the core's tables.
#include "devices/device_table.h"

#include "cdrom/cdrom.h"
#include "core/device_hooks.h"
#include "core/device_ops.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"

namespace {

// The SPU and MDEC registers through the table's 32-bit forms: SPU writes
// keep the low half-word.
uint32_t table_spu_read(uint32_t address) { return spu_read(address); }
void table_spu_write(uint32_t address, uint32_t value) { spu_write(address, static_cast<uint16_t>(value)); }
uint32_t table_spu_ctrl() { return spu_ctrl_read(); }
uint32_t table_mdec_read(uint32_t address) { return mdec_read(address); }
void table_mdec_write(uint32_t address, uint32_t value) { mdec_write(address, value); }

}  // namespace

extern "C" {

const PsxDeviceOps psx_device_table = {
    sio_read,
    sio_write,
    sio_tick,
    sio_card_handoff_on_imask,
    dma_read,
    dma_write,
    dma_write_masked,
    timers_read,
    timers_write,
    cdrom_read,
    cdrom_write,
    gpu_read_gpuread,
    gpu_read_gpustat,
    gpu_set_gp0_source,
    gpu_write_gp0,
    gpu_write_gp1,
    table_mdec_read,
    table_mdec_write,
    table_spu_read,
    table_spu_write,
    sio_advance,
    sio_cycles_to_irq_from,
    cdrom_advance,
    cdrom_cycles_to_irq_from,
    source_gpu_runtime_advance,
    source_gpu_runtime_cycles_to_event_from,
    gpu_queue_service,
    gpu_queue_cycles_to_event_from,
    dma_advance,
    dma_cycles_to_internal_event_from,
    dma_cycles_to_deliverable_irq_from,
    dma_cycles_to_irq_from,
    timers_advance,
    timers_cycles_to_irq_from,
    gpu_vblank_tick,
    gpu_video_standard_is_pal,
    gpu_display_is_interlaced,
    sio_get_seq,
    sio_card_protocol_active,
    table_spu_ctrl,
    sio_read_quiet_for,
    dma_read_quiet_for,
    cdrom_read_quiet_for,
    mdec_read_quiet_for,
    spu_read_quiet_for,
};

void devices_fill_machine_hooks(void) {
  psx_device_ops_install_default(&psx_device_table);
  PsxDeviceHooks &h = g_psx_device_hooks;
  h.dma_cpu_read_penalty = dma_cpu_read_penalty;
  h.dma_cpu_source_halted = dma_cpu_source_halted;
  h.dma_source_transfer_active = dma_source_transfer_active;
  h.dma_cdrom_transfer_active = dma_cdrom_transfer_active;
  h.source_gpu_runtime_active = source_gpu_runtime_active;
  h.source_gpu_runtime_cycles_to_event = source_gpu_runtime_cycles_to_event;
  h.source_gpu_runtime_cycles_to_slice_deadline = source_gpu_runtime_cycles_to_slice_deadline;
  h.timers_source_raster_enabled = timers_source_raster_enabled;
  h.timers_source_raster_event = timers_source_raster_event;
  h.timers_source_raster_finish = timers_source_raster_finish;
  h.gpu_vblank_flush_present = gpu_vblank_flush_present;
  h.gpu_vblank_clear_deferred_present = gpu_vblank_clear_deferred_present;
  h.cdrom_load_in_progress = cdrom_load_in_progress;
}

}  // extern "C"
