// R3000A interpreter state read by the bus.
#pragma once

#include <cstdint>

extern "C" {

// PC of the store being executed, set before each store.
extern uint32_t g_debug_last_store_pc;

}  // extern "C"
