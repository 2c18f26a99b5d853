// Fills the machine's save-state tables: the devices' (devices/state_hooks.h)
// with the save slots' disc scope, the boot-state writer, the capture digests
// and the input-route observer, and the core's (core/state_hooks.h) with the
// save-state and rewind polls and the text-source comparison; run before main
// by app/machine_hooks.cpp.
#pragma once

void state_fill_machine_hooks();
