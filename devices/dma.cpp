// DMA controller, least form until the controller is built: registers read
// as 0, stores are ignored, no transfer ever runs and nothing is scheduled.
#include "devices/dma.h"

extern "C" {

int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = 0;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
int32_t g_dma_cpu_read_wait = 0;

uint32_t dma_read(uint32_t) { return 0; }
void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }
void dma_write_masked(uint32_t, uint32_t, uint32_t) {}
void dma_advance(uint32_t) {}
uint32_t dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_deliverable_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
uint32_t dma_cpu_read_penalty(void) { return 0; }
int dma_cdrom_transfer_active(void) { return 0; }
int dma_source_transfer_active(void) { return 0; }
int dma_cpu_source_halted(void) { return 0; }

}  // extern "C"
