#include "core/services.h"

extern "C" {

int32_t g_psx_mod_instruction_hooks = 0;
int32_t g_psx_mod_function_entry_hooks = 0;
int32_t g_psx_mod_guest_functions = 0;
PsxFuncOverrideHook g_psx_func_override_hook = nullptr;

}  // extern "C"

PsxServices g_psx_services = {};
