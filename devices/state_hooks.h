// The save-state side as the machine reaches it: the disc scope of save
// slots, the boot-state writer and the digests the TAS state capture records,
// and the input-route observer's end frame. The devices and the disc link
// below state/, so they call through this table, which state/ fills before
// main runs (state_fill_machine_hooks, called from app/machine_hooks.cpp).
//
// An empty entry answers as a program without save states would: no disc
// scope, no integrity stamp (zeros), a boot state that cannot be saved, no
// digest to record, no page hash (0), and no observer end frame or checkpoint.
#pragma once

#include <cstdint>

struct CPUState;

struct MachineStateHooks {
  // state/savestate.h
  void (*set_disc_scope)(int n);
  int (*disc_scope)(void);
  void (*get_integrity)(uint32_t *bios, uint32_t *entry);
  // state/boot_state.h
  int (*boot_state_save)(CPUState *cpu, uint32_t bios, uint32_t entry, const char *path);
  // state/stateio_digest.h
  bool (*config_digest_hex)(char out[65]);
  bool (*exe_sha256)(char out[65]);
  bool (*route_sha256)(char out[65]);
  // state/input_route.h and state/input_route_observer.h
  uint64_t (*page_hash)(const uint8_t *page);
  uint32_t (*observer_terminal_frame)(void);
  int (*observer_checkpoint_active)(void);
};

extern constinit MachineStateHooks g_machine_state_hooks;

// --- The callers' view of the table ---
inline void machine_state_set_disc_scope(int n) {
  if (auto f = g_machine_state_hooks.set_disc_scope) f(n);
}
inline int machine_state_disc_scope() {
  auto f = g_machine_state_hooks.disc_scope;
  return f ? f() : 0;
}
inline void machine_state_get_integrity(uint32_t *bios, uint32_t *entry) {
  if (auto f = g_machine_state_hooks.get_integrity) return f(bios, entry);
  if (bios) *bios = 0;
  if (entry) *entry = 0;
}
inline int machine_state_boot_state_save(CPUState *cpu, uint32_t bios, uint32_t entry, const char *path) {
  auto f = g_machine_state_hooks.boot_state_save;
  return f ? f(cpu, bios, entry, path) : 0;
}
inline bool machine_state_config_digest_hex(char out[65]) {
  auto f = g_machine_state_hooks.config_digest_hex;
  return f ? f(out) : false;
}
inline bool machine_state_exe_sha256(char out[65]) {
  auto f = g_machine_state_hooks.exe_sha256;
  return f ? f(out) : false;
}
inline bool machine_state_route_sha256(char out[65]) {
  auto f = g_machine_state_hooks.route_sha256;
  return f ? f(out) : false;
}
inline uint64_t machine_state_page_hash(const uint8_t *page) {
  auto f = g_machine_state_hooks.page_hash;
  return f ? f(page) : 0u;
}
inline uint32_t machine_state_observer_terminal_frame() {
  auto f = g_machine_state_hooks.observer_terminal_frame;
  return f ? f() : 0u;
}
inline int machine_state_observer_checkpoint_active() {
  auto f = g_machine_state_hooks.observer_checkpoint_active;
  return f ? f() : 0;
}
