// The function override table: at most 128 entries by physical address, in
// insertion order, found by a linear scan from the published hook.
#include "mods/func_override.h"

#include <algorithm>
#include <cstring>

#include "core/bios_backend.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"

namespace {

constexpr int32_t kCapacity = 128;

struct OverrideEntry {
  char name[64];
  uint32_t phys;
  PsxFuncOverrideFn fn;
  PsxFuncOverrideScoped wrapper;
  void *context;
  uint64_t hits;
  uint64_t misses;
  uint32_t guard[4];
  uint32_t guard_count;
  uint32_t package_armed;
  int32_t cycles;
};

OverrideEntry s_entries[kCapacity];
int32_t s_count = 0;
uint32_t s_active_phys = 0;
uint32_t s_bypass_phys = 0;

OverrideEntry *find(uint32_t phys) {
  for (int32_t i = 0; i < s_count; ++i)
    if (s_entries[i].phys == phys) return &s_entries[i];
  return nullptr;
}

int32_t add(const char *name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t *guard, uint32_t guard_count,
            int32_t cycles, bool package, PsxFuncOverrideScoped wrapper, void *context) {
  if (s_count >= kCapacity) return 1;
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys == 0) return 2;
  if (find(phys)) return 3;
  OverrideEntry &e = s_entries[s_count++];
  std::memset(&e, 0, sizeof e);
  if (name) std::strncpy(e.name, name, sizeof e.name - 1);
  e.phys = phys;
  e.fn = fn;
  e.guard_count = guard_count;
  for (uint32_t i = 0; i < guard_count; ++i) e.guard[i] = guard[i];
  e.cycles = cycles;
  e.package_armed = package ? 1 : 0;
  e.wrapper = wrapper;
  e.context = context;
  return 0;
}

bool package_args_ok(PsxFuncOverrideFn fn, const uint32_t *guard, uint32_t count, int32_t cycles) {
  return fn && cycles >= -1 && count <= 4 && (count == 0 || guard);
}

int32_t hook(CPUState *cpu, uint32_t phys) {
  OverrideEntry *e = find(phys);
  if (!e) return 0;
  if (phys == s_bypass_phys) {
    s_bypass_phys = 0;
    return 0;
  }
  for (uint32_t i = 0; i < e->guard_count; ++i) {
    if (psx_peek_word_untraced((phys | 0x80000000u) + 4 * i) != e->guard[i]) {
      ++e->misses;
      return 0;
    }
  }
  ++e->hits;
  const uint32_t saved = s_active_phys;
  s_active_phys = phys;
  const int32_t cycles = e->cycles;
  const int32_t handled = e->wrapper ? e->wrapper(cpu, e->fn, e->context) : e->fn(cpu);
  s_active_phys = saved;
  if (!handled) return 0;
  if (cycles > 0) psx_cpu_charge(uint32_t(cycles));
  return 1;
}

}  // namespace

extern "C" {

int32_t func_override_add(const char *name, uint32_t address, PsxFuncOverrideFn fn, int32_t cycles) {
  if (!fn || cycles < -1) return 2;
  return add(name, address, fn, nullptr, 0, cycles, false, nullptr, nullptr);
}

int32_t func_override_add_guarded(const char *name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t *guard,
                                  uint32_t guard_count, int32_t cycles) {
  if (!fn || cycles < -1 || !guard || guard_count < 1 || guard_count > 4) return 2;
  return add(name, address, fn, guard, guard_count, cycles, false, nullptr, nullptr);
}

int32_t func_override_add_package(const char *name, uint32_t address, PsxFuncOverrideFn fn, const uint32_t *guard,
                                  uint32_t guard_count, int32_t cycles) {
  if (!package_args_ok(fn, guard, guard_count, cycles)) return 2;
  return add(name, address, fn, guard, guard_count, cycles, true, nullptr, nullptr);
}

int32_t func_override_add_package_scoped(const char *name, uint32_t address, PsxFuncOverrideFn fn,
                                         const uint32_t *guard, uint32_t guard_count, int32_t cycles,
                                         PsxFuncOverrideScoped wrapper, void *context) {
  if (!wrapper || !context) return 2;
  if (!package_args_ok(fn, guard, guard_count, cycles)) return 2;
  return add(name, address, fn, guard, guard_count, cycles, true, wrapper, context);
}

void func_override_install(void) {
  mod_runtime_services_install();
  g_psx_func_override_hook = s_count > 0 ? hook : nullptr;
}

int32_t func_override_reset_package_armed(void) {
  int32_t kept = 0, removed = 0;
  for (int32_t i = 0; i < s_count; ++i) {
    if (s_entries[i].package_armed) {
      ++removed;
      continue;
    }
    if (kept != i) s_entries[kept] = s_entries[i];
    ++kept;
  }
  s_count = kept;
  if (removed > 0) {
    s_active_phys = 0;
    s_bypass_phys = 0;
    func_override_install();
  }
  return removed;
}

int32_t func_override_active(void) { return s_active_phys != 0 ? 1 : 0; }

int32_t func_override_count(void) { return s_count; }

int32_t func_override_get(int32_t index, char *name, uint32_t capacity, uint32_t *phys, uint64_t *hits) {
  return func_override_get_ex(index, name, capacity, phys, hits, nullptr, nullptr, nullptr);
}

int32_t func_override_get_ex(int32_t index, char *name, uint32_t capacity, uint32_t *phys, uint64_t *hits,
                             uint64_t *misses, uint32_t *guard_count, int32_t *cycles) {
  if (index < 0 || index >= s_count) return 0;
  const OverrideEntry &e = s_entries[index];
  if (name && capacity > 0) {
    const size_t n = std::min<size_t>(std::strlen(e.name), capacity - 1);
    std::memcpy(name, e.name, n);
    name[n] = '\0';
  }
  if (phys) *phys = e.phys;
  if (hits) *hits = e.hits;
  if (misses) *misses = e.misses;
  if (guard_count) *guard_count = e.guard_count;
  if (cycles) *cycles = e.cycles;
  return 1;
}

uint32_t func_override_guest_call(CPUState *cpu, uint32_t address, uint32_t return_address) {
  const uint32_t saved = cpu->gpr[31];
  cpu->gpr[31] = return_address;
  const uint32_t result = psx_dispatch_call(cpu, address, return_address);
  cpu->gpr[31] = saved;
  return result;
}

void func_override_call_original(CPUState *cpu) {
  if (!s_active_phys || !cpu) return;
  const uint32_t saved_bypass = s_bypass_phys;
  const uint32_t ra = cpu->gpr[31];
  s_bypass_phys = s_active_phys;
  psx_dispatch_call(cpu, s_active_phys | 0x80000000u, ra);
  cpu->gpr[31] = ra;
  s_bypass_phys = saved_bypass;
}

int32_t psx_mod_register_function_override(const char *registration, uint32_t address, PsxFuncOverrideFn fn,
                                           const uint32_t *guard, uint32_t guard_count, int32_t cycles) {
  if (!KelvantorV4::mod_plugin_registry_open()) return 0;
  if (!registration || !registration[0] || (address & 0x1FFFFFFFu) == 0 || (address & 3u) || guard_count > 4 || !fn ||
      cycles < -1 || (guard_count > 0 && !guard))
    return 0;
  const std::string text = registration;
  const size_t colon = text.find(':');
  const std::string id = text.substr(0, colon);
  if (id.empty() || text.back() == ':') return 0;
  auto &records = KelvantorV4::function_override_plugins();
  for (const auto &r : records)
    if (r.registration == text && r.address == address) return 0;
  KelvantorV4::FunctionOverridePlugin record;
  record.registration = text;
  record.plugin_id = id;
  record.address = address;
  record.function = fn;
  record.guard_count = guard_count;
  for (uint32_t i = 0; i < guard_count; ++i) record.guard[i] = guard[i];
  record.cycles = cycles;
  records.push_back(record);
  KelvantorV4::mod_register_function_override_marker(id);
  return 1;
}

}  // extern "C"

namespace KelvantorV4 {

std::vector<FunctionOverridePlugin> &function_override_plugins() {
  static std::vector<FunctionOverridePlugin> records;
  return records;
}

void func_override_clear_for_tests() {
  s_count = 0;
  s_active_phys = 0;
  s_bypass_phys = 0;
  function_override_plugins().clear();
  g_psx_func_override_hook = nullptr;
}

}  // namespace KelvantorV4
