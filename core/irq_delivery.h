// Interrupt checks and delivery to the guest.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);
// Resets the delivery state at machine boot.
void psx_irq_delivery_reset(void);
// Guest PC of the last interrupt check, and the PC at which compiled code
// resumes after the pending check (0 when none).
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);

}  // extern "C"
