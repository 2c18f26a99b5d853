// Precise execution slices, least form until slices are built: no slice ever
// runs, so no slice offers interrupts at instruction boundaries.
#include "core/precise_slice.h"

extern "C" {

int precise_irq_deliverable(void) { return 0; }

}  // extern "C"
