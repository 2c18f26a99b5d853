#include "core/interpreter.h"

extern "C" {
uint32_t g_debug_last_store_pc = 0;
}
