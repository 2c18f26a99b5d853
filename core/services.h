// The machine's calls into the mod runtime and the netplay session, kept in
// one table that those two fill when they start (mod_runtime_services_install
// in mods/, psx_netplay_services_install in netplay/). The core, the devices,
// the GPU and the disc reach them only through the callers below, so they
// build and run without either.
//
// An entry left empty answers as if no mod and no match were running: netplay
// inactive, no mod hook, no mod call in progress, nothing counted. The
// callers on hot paths (interrupt delivery, the scheduler, the interpreter's
// step) cost one load and a branch taken the same way every time while the
// entry is empty.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// The mod call context, saved and restored around every call into plugin
// code (and around guest handlers run at the safe point).
struct ModCallContext {
  int32_t entry_depth;
  int32_t replacement_depth;
  const void *callback_plugin;  // the plan plugin whose code runs
  CPUState *callback_cpu;
  bool finish_requested;
};

// Gates the mod runtime sets so that callers skip a hook kind none of whose
// hooks is active; compiled code reads them by name.
extern int32_t g_psx_mod_instruction_hooks;     // instruction or memory-address hooks active
extern int32_t g_psx_mod_function_entry_hooks;  // plugin entry hooks + the game's netplay hooks
// Non-zero while the plan's plugins implement guest functions in host code.
extern int32_t g_psx_mod_guest_functions;
// Function override table hook: (CPU state, physical address) -> 1 handled.
typedef int32_t (*PsxFuncOverrideHook)(CPUState *cpu, uint32_t phys);
extern PsxFuncOverrideHook g_psx_func_override_hook;

}  // extern "C"

struct PsxServices {
  // Netplay session (netplay/netplay.h).
  int (*netplay_active)(void);
  void (*netplay_pump)(void);
  int (*netplay_is_resimulating)(void);
  int (*netplay_cd_bisect_active)(void);
  uint32_t (*netplay_sim_tick)(void);
  uint32_t (*netplay_rb_sticky_bb_pc)(void);
  int (*selfcheck_enabled)(void);
  void (*netplay_poll_snap)(CPUState *cpu, uint32_t resume_pc);
  void (*selfcheck_poll)(CPUState *cpu, uint32_t resume_pc);
  uint32_t (*netplay_scheduler_resume_pc)(CPUState *cpu);
  // Mod runtime (mods/mod_runtime.h).
  int (*mod_host_output_scope)(void);
  int (*mod_dispatch_guest_function)(CPUState *cpu, uint32_t address);
  int (*mod_function_entry)(CPUState *cpu, uint32_t pc);
  int (*mod_try_function_replacement)(CPUState *cpu, uint32_t pc);
  void (*mod_instruction)(CPUState *cpu, uint32_t pc, uint32_t word);
  uint32_t (*mod_memory_address)(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address);
  int (*mod_function_entry_active)(void);
  int (*mod_context_save)(ModCallContext *ctx);
  void (*mod_context_restore)(const ModCallContext *ctx);
  void (*mod_on_vblank)(void);
  void (*mod_counter_add)(const char *name, uint32_t amount);
};

// The table in use; all empty until mods/ or netplay/ fill their entries.
extern PsxServices g_psx_services;

// --- Netplay ---
inline int psx_svc_netplay_active() {
  auto f = g_psx_services.netplay_active;
  return f ? f() : 0;
}
inline void psx_svc_netplay_pump() {
  if (auto f = g_psx_services.netplay_pump) f();
}
inline int psx_svc_netplay_is_resimulating() {
  auto f = g_psx_services.netplay_is_resimulating;
  return f ? f() : 0;
}
inline int psx_svc_netplay_cd_bisect_active() {
  auto f = g_psx_services.netplay_cd_bisect_active;
  return f ? f() : 0;
}
inline uint32_t psx_svc_netplay_sim_tick() {
  auto f = g_psx_services.netplay_sim_tick;
  return f ? f() : 0u;
}
inline uint32_t psx_svc_netplay_rb_sticky_bb_pc() {
  auto f = g_psx_services.netplay_rb_sticky_bb_pc;
  return f ? f() : 0u;
}
inline int psx_svc_selfcheck_enabled() {
  auto f = g_psx_services.selfcheck_enabled;
  return f ? f() : 0;
}
inline void psx_svc_netplay_poll_snap(CPUState *cpu, uint32_t resume_pc) {
  if (auto f = g_psx_services.netplay_poll_snap) f(cpu, resume_pc);
}
inline void psx_svc_selfcheck_poll(CPUState *cpu, uint32_t resume_pc) {
  if (auto f = g_psx_services.selfcheck_poll) f(cpu, resume_pc);
}
inline uint32_t psx_svc_netplay_scheduler_resume_pc(CPUState *cpu) {
  auto f = g_psx_services.netplay_scheduler_resume_pc;
  return f ? f(cpu) : 0u;
}

// --- Mod runtime ---
inline int psx_svc_mod_host_output_scope() {
  auto f = g_psx_services.mod_host_output_scope;
  return f ? f() : 0;
}
// Callable by address: the BIOS module receives it in its callbacks table.
inline int psx_svc_mod_dispatch_guest_function(CPUState *cpu, uint32_t address) {
  auto f = g_psx_services.mod_dispatch_guest_function;
  return f ? f(cpu, address) : 0;
}
inline int psx_svc_mod_function_entry(CPUState *cpu, uint32_t pc) {
  auto f = g_psx_services.mod_function_entry;
  return f ? f(cpu, pc) : 0;
}
inline int psx_svc_mod_try_function_replacement(CPUState *cpu, uint32_t pc) {
  auto f = g_psx_services.mod_try_function_replacement;
  return f ? f(cpu, pc) : 0;
}
inline void psx_svc_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word) {
  if (auto f = g_psx_services.mod_instruction) f(cpu, pc, word);
}
// Without a hook the address is the one the instruction computed.
inline uint32_t psx_svc_mod_memory_address(CPUState *cpu, uint32_t pc, uint32_t word, uint32_t address) {
  auto f = g_psx_services.mod_memory_address;
  return f ? f(cpu, pc, word, address) : address;
}
inline int psx_svc_mod_function_entry_active() {
  auto f = g_psx_services.mod_function_entry_active;
  return f ? f() : 0;
}
// Without the mod runtime no call is in progress: the saved context is all
// zero (no finish request, 0 returned) and a restore has nothing to put back.
inline int psx_svc_mod_context_save(ModCallContext *ctx) {
  if (auto f = g_psx_services.mod_context_save) return f(ctx);
  if (!ctx) return 0;
  *ctx = ModCallContext{0, 0, nullptr, nullptr, false};
  return 0;
}
inline void psx_svc_mod_context_restore(const ModCallContext *ctx) {
  if (auto f = g_psx_services.mod_context_restore) f(ctx);
}
inline void psx_svc_mod_on_vblank() {
  if (auto f = g_psx_services.mod_on_vblank) f();
}
inline void psx_svc_mod_counter_add(const char *name, uint32_t amount) {
  if (auto f = g_psx_services.mod_counter_add) f(name, amount);
}
