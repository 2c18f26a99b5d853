// DMA controller: the entry points and state the core reads.
#pragma once

#include <cstdint>

extern "C" {

extern int32_t g_dma_exec_depth;
extern uint32_t g_dma_initiator_pc;
extern uint32_t g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern int32_t g_dma_cpu_read_wait;

uint32_t dma_read(uint32_t address);
void dma_write(uint32_t address, uint32_t value);
void dma_write_masked(uint32_t word_address, uint32_t value, uint32_t mask);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cpu_read_penalty(void);
int dma_cdrom_transfer_active(void);
int dma_source_transfer_active(void);
int dma_cpu_source_halted(void);

}  // extern "C"
