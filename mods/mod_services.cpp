// The mod runtime's entries of the machine's service table (core/services.h).
#include "mods/mod_runtime.h"

#include "core/services.h"

extern "C" void mod_runtime_services_install(void) {
  PsxServices &t = g_psx_services;
  t.mod_host_output_scope = psx_mod_host_output_scope;
  t.mod_dispatch_guest_function = psx_mod_dispatch_guest_function;
  t.mod_function_entry = psx_mod_function_entry;
  t.mod_try_function_replacement = psx_mod_try_function_replacement;
  t.mod_instruction = psx_mod_instruction;
  t.mod_memory_address = psx_mod_memory_address;
  t.mod_function_entry_active = psx_mod_function_entry_active;
  t.mod_context_save = mod_runtime_function_entry_context_save;
  t.mod_context_restore = mod_runtime_function_entry_context_restore;
  t.mod_on_vblank = mod_runtime_on_vblank;
  t.mod_counter_add = psx_mod_counter_add;
}
