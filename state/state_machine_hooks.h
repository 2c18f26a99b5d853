// Fills the machine's save-state table (core/state_hooks.h): the save-state
// and rewind polls, the text-source comparison, the save slots' disc scope,
// the boot-state writer, the capture digests and the input-route observer;
// run before main by app/machine_hooks.cpp.
#pragma once

void state_fill_machine_hooks();
