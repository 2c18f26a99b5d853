// The compiled-module loader and the data-shard recorder as the machine sees
// them. Their bodies live in modules/, which sits above the core, so the core
// calls them through a table it owns; modules/ fills it at start-up
// (modules_fill_machine_hooks, called from app/machine_hooks.cpp). Every
// entry starts empty, and an empty entry does what the machine does with no
// loader linked in: nothing is a candidate, nothing runs natively, no
// comparison is in progress.
#pragma once

#include <cstdint>

struct CPUState;
struct PSXOverlayCallbacks;

extern "C" {

// Compiled-code call units in progress (raised and lowered by modules/).
extern int32_t g_call_unit_depth;

// Non-zero while the data-shard recorder records a call: the bus then notes
// every guest access through the recorder entries below.
extern int32_t g_ds_recording;

// Set by a running compiled module: commits its pending cycles before a store
// becomes visible. Null when no module has pending cycles.
typedef void (*PsxOverlayFlushFn)(void);
extern PsxOverlayFlushFn g_overlay_flush_pending_cycles;

struct PsxModuleHooks {
  // The callbacks table handed to BIOS modules.
  const PSXOverlayCallbacks *(*callbacks)(void);
  // Dispatch into compiled code.
  int (*is_candidate)(uint32_t address);
  int (*dispatch)(CPUState *cpu, uint32_t target);
  int (*call_native)(CPUState *cpu, uint32_t target);
  void (*miss_counts)(uint64_t out_main[11], uint64_t out_kernel[11]);
  uint32_t (*resident_crc_at)(uint32_t address, int32_t *flag);
  // Code-change tracking.
  void (*note_code_write)(void);
  int (*active_write_check)(uint32_t offset, uint32_t size);
  void (*resync_validation_after_restore)(void);
  // Escapes and thread switches seen by the shadow comparison.
  int (*shadow_native_thread_switch_bail)(void);
  int (*shadow_diff_active)(void);
  void (*shadow_escape_fixup)(uint64_t epoch);
  void (*shadow_scheduler_escape_fixup)(void);
  // Fingerprint log of native runs.
  int (*fp_enabled)(void);
  void (*regs_snap)(uint32_t snapshot[34], const CPUState *cpu);
  void (*fp_log)(uint32_t address, const uint32_t before[34], const CPUState *after, int native);
  // Data-shard recorder notes.
  void (*ds_note_read)(uint32_t address, uint32_t size);
  void (*ds_note_write)(uint32_t address, uint32_t size);
  void (*ds_note_dma_write)(void);
  void (*ds_note_thread_switch)(void);
};

extern PsxModuleHooks g_psx_module_hooks;

}  // extern "C"

// The core's calls: one entry test each, then the body or the empty answer.
namespace module_hook {

inline const PSXOverlayCallbacks *callbacks() {
  return g_psx_module_hooks.callbacks ? g_psx_module_hooks.callbacks() : nullptr;
}
inline int is_candidate(uint32_t address) {
  return g_psx_module_hooks.is_candidate ? g_psx_module_hooks.is_candidate(address) : 0;
}
inline int dispatch(CPUState *cpu, uint32_t target) {
  return g_psx_module_hooks.dispatch ? g_psx_module_hooks.dispatch(cpu, target) : 0;
}
inline int call_native(CPUState *cpu, uint32_t target) {
  return g_psx_module_hooks.call_native ? g_psx_module_hooks.call_native(cpu, target) : 0;
}
inline void miss_counts(uint64_t out_main[11], uint64_t out_kernel[11]) {
  if (g_psx_module_hooks.miss_counts) {
    g_psx_module_hooks.miss_counts(out_main, out_kernel);
    return;
  }
  for (int i = 0; i < 11; ++i) out_main[i] = out_kernel[i] = 0;
}
inline uint32_t resident_crc_at(uint32_t address, int32_t *flag) {
  if (g_psx_module_hooks.resident_crc_at) return g_psx_module_hooks.resident_crc_at(address, flag);
  if (flag) *flag = 0;
  return 0;
}
inline void note_code_write() {
  if (g_psx_module_hooks.note_code_write) g_psx_module_hooks.note_code_write();
}
inline int active_write_check(uint32_t offset, uint32_t size) {
  return g_psx_module_hooks.active_write_check ? g_psx_module_hooks.active_write_check(offset, size) : 0;
}
inline void resync_validation_after_restore() {
  if (g_psx_module_hooks.resync_validation_after_restore) g_psx_module_hooks.resync_validation_after_restore();
}
inline int shadow_native_thread_switch_bail() {
  return g_psx_module_hooks.shadow_native_thread_switch_bail ? g_psx_module_hooks.shadow_native_thread_switch_bail()
                                                             : 0;
}
inline int shadow_diff_active() {
  return g_psx_module_hooks.shadow_diff_active ? g_psx_module_hooks.shadow_diff_active() : 0;
}
inline void shadow_escape_fixup(uint64_t epoch) {
  if (g_psx_module_hooks.shadow_escape_fixup) g_psx_module_hooks.shadow_escape_fixup(epoch);
}
inline void shadow_scheduler_escape_fixup() {
  if (g_psx_module_hooks.shadow_scheduler_escape_fixup) g_psx_module_hooks.shadow_scheduler_escape_fixup();
}
inline int fp_enabled() { return g_psx_module_hooks.fp_enabled ? g_psx_module_hooks.fp_enabled() : 0; }
inline void regs_snap(uint32_t snapshot[34], const CPUState *cpu) {
  if (g_psx_module_hooks.regs_snap) g_psx_module_hooks.regs_snap(snapshot, cpu);
}
inline void fp_log(uint32_t address, const uint32_t before[34], const CPUState *after, int native) {
  if (g_psx_module_hooks.fp_log) g_psx_module_hooks.fp_log(address, before, after, native);
}
inline void ds_note_read(uint32_t address, uint32_t size) {
  if (g_psx_module_hooks.ds_note_read) g_psx_module_hooks.ds_note_read(address, size);
}
inline void ds_note_write(uint32_t address, uint32_t size) {
  if (g_psx_module_hooks.ds_note_write) g_psx_module_hooks.ds_note_write(address, size);
}
inline void ds_note_dma_write() {
  if (g_psx_module_hooks.ds_note_dma_write) g_psx_module_hooks.ds_note_dma_write();
}
inline void ds_note_thread_switch() {
  if (g_psx_module_hooks.ds_note_thread_switch) g_psx_module_hooks.ds_note_thread_switch();
}

}  // namespace module_hook
