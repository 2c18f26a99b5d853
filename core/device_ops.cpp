#include "core/device_ops.h"

namespace {

// The stand-in until the real devices are installed: reads see zero, writes
// and time go nowhere, and no device has an event or an interrupt due.
constexpr uint32_t kNever = 0xFFFFFFFFu;
uint32_t read_zero(uint32_t) { return 0; }
void write_nowhere(uint32_t, uint32_t) {}
void write_masked_nowhere(uint32_t, uint32_t, uint32_t) {}
void tick_nowhere(int) {}
void take_word(uint32_t) {}
void no_work(void) {}
uint32_t zero_word(void) { return 0; }
int no(void) { return 0; }
uint32_t never_from(uint64_t) { return kNever; }
uint32_t never_for_from(uint32_t, uint64_t) { return kNever; }

constinit const PsxDeviceOps kNoDevices = {
    .sio_read = read_zero,
    .sio_write = write_nowhere,
    .sio_tick = tick_nowhere,
    .sio_card_handoff_on_imask = write_nowhere,
    .dma_read = read_zero,
    .dma_write = write_nowhere,
    .dma_write_masked = write_masked_nowhere,
    .timers_read = read_zero,
    .timers_write = write_nowhere,
    .cdrom_read = read_zero,
    .cdrom_write = write_nowhere,
    .gpu_read_gpuread = zero_word,
    .gpu_read_gpustat = zero_word,
    .gpu_set_gp0_source = take_word,
    .gpu_write_gp0 = take_word,
    .gpu_write_gp1 = take_word,
    .mdec_read = read_zero,
    .mdec_write = write_nowhere,
    .spu_read = read_zero,
    .spu_write = write_nowhere,
    .sio_advance = take_word,
    .sio_cycles_to_irq_from = never_for_from,
    .cdrom_advance = take_word,
    .cdrom_cycles_to_irq_from = never_for_from,
    .source_gpu_runtime_advance = no_work,
    .source_gpu_runtime_cycles_to_event_from = never_from,
    .gpu_queue_service = no_work,
    .gpu_queue_cycles_to_event_from = never_from,
    .dma_advance = take_word,
    .dma_cycles_to_internal_event_from = never_from,
    .dma_cycles_to_deliverable_irq_from = never_for_from,
    .dma_cycles_to_irq_from = never_for_from,
    .timers_advance = take_word,
    .timers_cycles_to_irq_from = never_for_from,
    .gpu_vblank_tick = no_work,
    .gpu_video_standard_is_pal = no,
    .gpu_display_is_interlaced = no,
    .sio_get_seq = zero_word,
    .sio_card_protocol_active = no,
    .spu_ctrl_read = zero_word,
    .sio_read_quiet_for = nullptr,
    .dma_read_quiet_for = nullptr,
    .cdrom_read_quiet_for = nullptr,
    .mdec_read_quiet_for = nullptr,
    .spu_read_quiet_for = nullptr,
};

constinit const PsxDeviceOps *s_default = &kNoDevices;

}  // namespace

extern "C" {

constinit const PsxDeviceOps *g_psx_devices = &kNoDevices;

const PsxDeviceOps *psx_device_ops_default(void) { return s_default; }

const PsxDeviceOps *psx_device_ops_set(const PsxDeviceOps *ops) {
  const PsxDeviceOps *old = g_psx_devices;
  g_psx_devices = ops ? ops : s_default;
  return old;
}

void psx_device_ops_install_default(const PsxDeviceOps *real) {
  const PsxDeviceOps *next = real ? real : &kNoDevices;
  if (g_psx_devices == s_default) g_psx_devices = next;
  s_default = next;
}

}  // extern "C"
