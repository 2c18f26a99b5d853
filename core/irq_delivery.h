// Interrupt checks and delivery to the guest.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);
// Resets the delivery state at machine boot.
void psx_irq_delivery_reset(void);

}  // extern "C"
