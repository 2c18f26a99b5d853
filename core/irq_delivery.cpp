// Interrupt delivery, least form until the safe point is built: no guest
// handler is ever entered.
#include "core/irq_delivery.h"

extern "C" {

static int s_in_exception = 0;

int psx_get_in_exception(void) { return s_in_exception; }
void psx_irq_delivery_reset(void) { s_in_exception = 0; }

// No interrupt check records a PC yet.
uint32_t psx_last_irq_check_pc(void) { return 0; }
uint32_t psx_compiled_irq_resume_pc(void) { return 0; }

}  // extern "C"
