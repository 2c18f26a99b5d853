// The comparison drive models, chosen by PSX_CD_* switches at cdrom_init.
#pragma once

#include <cstdint>

// 0 default, 1 "octoshock-2.2.2": Test 0x20 answers the model's version.
extern uint32_t s_source_firmware_model;

// Reads and checks the switches (called by cdrom_init). A bad value, a tape
// that does not load, or a combination the models need but lack ends the
// process with its "[CDROM]" line and exit status 2. A model this build does
// not carry yet is refused the same way rather than run as the default.
void cdrom_read_model_switches();
