#include "core/device_ops.h"

#include "cdrom/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"

namespace {

uint32_t spu_read32(uint32_t address) { return spu_read(address); }
void spu_write32(uint32_t address, uint32_t value) {
  spu_write(address, static_cast<uint16_t>(value));
}
uint32_t spu_ctrl32() { return spu_ctrl_read(); }
uint32_t mdec_read32(uint32_t address) { return mdec_read(address); }
void mdec_write32(uint32_t address, uint32_t value) { mdec_write(address, value); }

const PsxDeviceOps kRealDevices = {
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
    mdec_read32,
    mdec_write32,
    spu_read32,
    spu_write32,
    sio_advance,
    sio_cycles_to_irq,
    cdrom_advance,
    cdrom_cycles_to_irq,
    source_gpu_runtime_advance,
    source_gpu_runtime_cycles_to_event,
    gpu_queue_service,
    gpu_queue_cycles_to_event,
    dma_advance,
    dma_cycles_to_internal_event,
    dma_cycles_to_deliverable_irq,
    dma_cycles_to_irq,
    timers_advance,
    timers_cycles_to_irq,
    gpu_vblank_tick,
    gpu_video_standard_is_pal,
    gpu_display_is_interlaced,
    sio_get_seq,
    sio_card_protocol_active,
    spu_ctrl32,
    sio_read_quiet_for,
    dma_read_quiet_for,
    cdrom_read_quiet_for,
    mdec_read_quiet_for,
    spu_read_quiet_for,
};

}  // namespace

extern "C" {

const PsxDeviceOps *g_psx_devices = &kRealDevices;

const PsxDeviceOps *psx_device_ops_default(void) { return &kRealDevices; }

const PsxDeviceOps *psx_device_ops_set(const PsxDeviceOps *ops) {
  const PsxDeviceOps *old = g_psx_devices;
  g_psx_devices = ops ? ops : &kRealDevices;
  return old;
}

}  // extern "C"
