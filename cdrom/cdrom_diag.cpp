// CD-ROM controller diagnostics. The controller calls these where its event
// trace and command history take their records; until those rings exist the
// calls record nothing (and never allocate).
#include "cdrom/cdrom_internal.h"

namespace cdrom_internal {

void trace(char, uint32_t, uint32_t, uint8_t) {}

void record_command_history(uint8_t, uint8_t, const uint8_t *, int) {}

}  // namespace cdrom_internal
