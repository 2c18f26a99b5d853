// The function override table: guest functions replaced by host functions,
// guarded by the function's first instruction words. Compiled code and the
// interpreter reach it through g_psx_func_override_hook at guest function
// entries; plugins register overrides that activation arms for the plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

extern "C" {

typedef int32_t (*PsxFuncOverrideFn)(CPUState *cpu);
typedef int32_t (*PsxFuncOverrideScoped)(CPUState *cpu, PsxFuncOverrideFn fn, void *context);

// Result codes of the add forms: 0 added, 1 table full (128), 2 invalid
// arguments, 3 the physical address already has an override.
int32_t func_override_add(const char *name, uint32_t address, PsxFuncOverrideFn fn, int32_t cycles);
int32_t func_override_add_guarded(const char *name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t *guard,
                                  uint32_t guard_count, int32_t cycles);
int32_t func_override_add_package(const char *name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t *guard,
                                  uint32_t guard_count, int32_t cycles);
int32_t func_override_add_package_scoped(const char *name, uint32_t address, PsxFuncOverrideFn fn,
                                         const uint32_t *guard, uint32_t guard_count, int32_t cycles,
                                         PsxFuncOverrideScoped wrapper, void *context);
// Publishes the hook while the table has entries.
void func_override_install(void);
// Removes the entries of the package forms; the number removed.
int32_t func_override_reset_package_armed(void);
int32_t func_override_active(void);
int32_t func_override_count(void);
int32_t func_override_get(int32_t index, char *name, uint32_t capacity, uint32_t *phys, uint64_t *hits);
int32_t func_override_get_ex(int32_t index, char *name, uint32_t capacity, uint32_t *phys, uint64_t *hits,
                             uint64_t *misses, uint32_t *guard_count, int32_t *cycles);
uint32_t func_override_guest_call(CPUState *cpu, uint32_t address, uint32_t return_address);
// Inside an override: runs the overridden guest function itself, once.
void func_override_call_original(CPUState *cpu);
// Plugin registration: "<plugin id>[:<name>]"; 1 recorded, 0 refused.
int32_t psx_mod_register_function_override(const char *registration, uint32_t address, PsxFuncOverrideFn fn,
                                           const uint32_t *guard, uint32_t guard_count, int32_t cycles);
}

namespace KelvantorV4 {

struct FunctionOverridePlugin {
  std::string registration;
  std::string plugin_id;
  uint32_t address = 0;
  PsxFuncOverrideFn function = nullptr;
  uint32_t guard[4] = {};
  uint32_t guard_count = 0;
  int32_t cycles = 0;
  bool armed = false;
};

// The registered overrides, in registration order.
std::vector<FunctionOverridePlugin> &function_override_plugins();
// Empties the table and the statics (tests only).
void func_override_clear_for_tests();

}  // namespace KelvantorV4
