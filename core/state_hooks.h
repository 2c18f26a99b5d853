// The save-state side as the machine sees it: save-state, rewind and
// text-source requests, the disc scope of save slots, the boot-state writer
// and the digests the TAS state capture records, and the input-route
// observer. The pending flags the interrupt check tests live here; the bodies
// live in state/, above the machine, and are reached through this one table,
// filled before main runs (state_fill_machine_hooks in
// state/state_machine_hooks.h, called from app/machine_hooks.cpp).
//
// An empty entry does what the machine does with no save states linked in: a
// poll does nothing, no page of text is foreign to its source, no disc scope,
// no integrity stamp (zeros), a boot state that cannot be saved, no digest to
// record, no page hash (0), and no observer end frame or checkpoint.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Set while a save or load request waits for a safe point (state/savestate).
extern uint32_t g_psx_savestate_pending;
// Set while a rewind capture is due or a jump is requested (state/rewind).
extern uint32_t g_psx_rewind_pending;
// Set while the rollback self-check waits for a safe point to take or load
// its window snapshot (netplay/netplay_selfcheck).
extern uint32_t g_psx_selfcheck_pending;

struct PsxStateHooks {
  void (*savestate_poll)(CPUState *cpu, uint32_t resume_pc);
  void (*rewind_poll)(CPUState *cpu, uint32_t resume_pc);
  uint32_t (*text_source_mismatch)(const uint8_t *data, uint32_t lo, uint32_t size, const uint32_t *page_crcs,
                                   uint32_t crc_count, uint32_t source_lo, uint32_t source_size, uint32_t *bitmap,
                                   uint32_t bitmap_words, uint32_t *first_out);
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

extern constinit PsxStateHooks g_psx_state_hooks;

}  // extern "C"

// The core's calls: one entry test each, then the body or the empty answer.
namespace state_hook {

inline void savestate_poll(CPUState *cpu, uint32_t resume_pc) {
  if (g_psx_state_hooks.savestate_poll) g_psx_state_hooks.savestate_poll(cpu, resume_pc);
}
inline void rewind_poll(CPUState *cpu, uint32_t resume_pc) {
  if (g_psx_state_hooks.rewind_poll) g_psx_state_hooks.rewind_poll(cpu, resume_pc);
}
inline uint32_t text_source_mismatch(const uint8_t *data, uint32_t lo, uint32_t size, const uint32_t *page_crcs,
                                     uint32_t crc_count, uint32_t source_lo, uint32_t source_size, uint32_t *bitmap,
                                     uint32_t bitmap_words, uint32_t *first_out) {
  if (g_psx_state_hooks.text_source_mismatch)
    return g_psx_state_hooks.text_source_mismatch(data, lo, size, page_crcs, crc_count, source_lo, source_size, bitmap,
                                                  bitmap_words, first_out);
  if (first_out) *first_out = 0;
  return 0;
}

}  // namespace state_hook

// The devices' and the disc's calls.
inline void machine_state_set_disc_scope(int n) {
  if (auto f = g_psx_state_hooks.set_disc_scope) f(n);
}
inline int machine_state_disc_scope() {
  auto f = g_psx_state_hooks.disc_scope;
  return f ? f() : 0;
}
inline void machine_state_get_integrity(uint32_t *bios, uint32_t *entry) {
  if (auto f = g_psx_state_hooks.get_integrity) return f(bios, entry);
  if (bios) *bios = 0;
  if (entry) *entry = 0;
}
inline int machine_state_boot_state_save(CPUState *cpu, uint32_t bios, uint32_t entry, const char *path) {
  auto f = g_psx_state_hooks.boot_state_save;
  return f ? f(cpu, bios, entry, path) : 0;
}
inline bool machine_state_config_digest_hex(char out[65]) {
  auto f = g_psx_state_hooks.config_digest_hex;
  return f ? f(out) : false;
}
inline bool machine_state_exe_sha256(char out[65]) {
  auto f = g_psx_state_hooks.exe_sha256;
  return f ? f(out) : false;
}
inline bool machine_state_route_sha256(char out[65]) {
  auto f = g_psx_state_hooks.route_sha256;
  return f ? f(out) : false;
}
inline uint64_t machine_state_page_hash(const uint8_t *page) {
  auto f = g_psx_state_hooks.page_hash;
  return f ? f(page) : 0u;
}
inline uint32_t machine_state_observer_terminal_frame() {
  auto f = g_psx_state_hooks.observer_terminal_frame;
  return f ? f() : 0u;
}
inline int machine_state_observer_checkpoint_active() {
  auto f = g_psx_state_hooks.observer_checkpoint_active;
  return f ? f() : 0;
}
