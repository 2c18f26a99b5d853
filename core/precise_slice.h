// Precise execution slices and interpreter checkpoints: what the interpreter
// asks of them.
#pragma once

extern "C" {

// Non-zero while an interrupt may be delivered at an interpreted instruction
// boundary of a precise slice.
int precise_irq_deliverable(void);

}  // extern "C"

#include <cstdint>

extern "C" {

// The interpreter checkpoint's snapshot section (36 bytes, nine u32).
// The checkpoint's PC while one is open, else `pc`.
uint32_t dirty_ram_checkpoint_pc(uint32_t pc);
uint32_t dirty_ram_checkpoint_resume_pending(void);
void dirty_ram_checkpoint_write(uint8_t *buffer);
int dirty_ram_checkpoint_validate(const uint8_t *buffer, uint32_t length);
// Refuses (0, nothing changed) what the validator refuses.
int dirty_ram_checkpoint_read(const uint8_t *buffer, uint32_t length);

}  // extern "C"
