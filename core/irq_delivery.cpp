// Interrupt delivery, least form until the safe point is built: no guest
// handler is ever entered.
#include "core/irq_delivery.h"

extern "C" {

static int s_in_exception = 0;

int psx_get_in_exception(void) { return s_in_exception; }
void psx_irq_delivery_reset(void) { s_in_exception = 0; }

}  // extern "C"
