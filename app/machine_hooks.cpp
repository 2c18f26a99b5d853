// Fills the machine's hook tables before main runs.
//
// The machine folders (core, then modules, devices, gpu and cdrom) link below
// every other folder, so where they reach a body a higher folder carries (a
// trace ring in debug/, the mods' disc view, a save-state request), they call
// through a table they own. This file is not a member of the app library:
// kv_runtime hands its object to every program that links the runtime, so the
// program, each test program, bench and fuzz target starts with the tables
// filled as the product runs them, with no set-up of its own. The tables are
// constant-initialized with empty entries, so nothing depends on the order in
// which static constructors run; a call made before this one finds the empty
// entry and does nothing.
#include "config/toml_read.h"
#include "devices/device_table.h"
#include "modules/overlay_loader.h"
#include "state/savestate.h"

namespace {

struct MachineHooksFill {
  MachineHooksFill() {
    devices_fill_machine_hooks();
    modules_fill_machine_hooks();
    state_fill_machine_hooks();
    config_fill_machine_hooks();
  }
};

// Ahead of the static constructors without a priority, so that those already
// find the real device table in place.
__attribute__((init_priority(101))) const MachineHooksFill g_machine_hooks_fill;

}  // namespace
