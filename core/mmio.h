// The I/O window 0x1F801000-0x1F803FFF: registers the core answers itself
// (memory control, RAM size, I_STAT, I_MASK) and dispatch to the devices.
#pragma once

#include <cstdint>

extern "C" {

uint32_t mmio_read32(uint32_t address);
uint32_t mmio_read16(uint32_t address);
uint32_t mmio_read8(uint32_t address);
void mmio_write32(uint32_t address, uint32_t value);
// Narrow stores take the store's whole source register: the 32-bit
// registers receive it moved to the lane of the address (the bus word the
// CPU drives), the narrow ones its low 16 or 8 bits.
void mmio_write16(uint32_t address, uint32_t value);
void mmio_write8(uint32_t address, uint32_t value);
void render_pass_mmio_write(uint32_t address, uint32_t value, int width);

// I_MASK store with the value already placed in its lane.
void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width);

// Memory-control registers are zeroed at each machine boot.
void mmio_reset_for_boot(void);

// Store probe for the RAM word at 0x79D44.
void d44_note(uint32_t old_value, uint32_t new_value);

struct D44Record {
  uint64_t seq;
  uint32_t new_value;
  uint32_t old_value;
  uint32_t pc;
  uint32_t dma_depth;
  uint32_t dma_ch;
  uint32_t dma_madr;
  uint32_t dma_bcr;
  uint32_t frame;
};
const D44Record *memory_get_d44_ring(uint64_t *seq);

// Memory-control snapshot section (72 bytes).
uint32_t memory_control_snapshot_bytes(void);
void memory_control_snapshot_write(uint8_t *buffer);
int memory_control_snapshot_read(const uint8_t *buffer, int length);

struct ImaskTraceRecord {
  uint32_t old_mask;
  uint32_t new_mask;
  uint32_t func;
  uint32_t pc;
  uint8_t width;
  uint8_t bit7_set;
  uint8_t bit7_cleared;
  uint8_t in_exception;
};
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);
const ImaskTraceRecord *memory_get_imask_trace(int *next_index, int *count);

// Guest TTY (the BIOS character output).
void psx_guest_tty_putchar(int ch);
uint64_t psx_guest_tty_snapshot(uint8_t *buffer, uint64_t capacity, uint64_t *total);
void psx_guest_tty_reset(void);

extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern int32_t g_shadow_mmio_watch;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

}  // extern "C"
