// Site tables consulted by compiled code and the interpreter: the mod
// immediate patches.
#pragma once

#include <cstdint>

extern "C" {

// Non-zero while immediate patches are live.
extern int32_t g_psx_mod_immediate_live;
// The instruction to execute at address in place of instruction.
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t instruction);

}  // extern "C"
