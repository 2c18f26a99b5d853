// CD-ROM controller, least form until the controller is built: the ports read
// as 0, stores are ignored, no interrupt is ever scheduled and no load runs.
#include "cdrom/cdrom.h"

extern "C" {

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
int cdrom_load_in_progress(void) { return 0; }

}  // extern "C"
