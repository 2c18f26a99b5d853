// Fills the machine's save-state table (devices/state_hooks.h) with the save
// slots' disc scope, the boot-state writer, the capture digests and the
// input-route observer; run before main by app/machine_hooks.cpp.
#pragma once

void state_fill_machine_hooks();
