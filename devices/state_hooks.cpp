#include "devices/state_hooks.h"

constinit MachineStateHooks g_machine_state_hooks = {};
