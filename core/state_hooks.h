// Save-state, rewind and text-source requests as the machine sees them. The
// pending flags the interrupt check tests live here; the bodies live in
// state/, above the core, and are reached through a table the core owns,
// filled at start-up (state_fill_machine_hooks in state/state_machine_hooks.h, called
// from app/machine_hooks.cpp). An empty entry does what the machine does
// with no save states linked in: a poll does nothing and no page of text is
// foreign to its source.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

// Set while a save or load request waits for a safe point (state/savestate).
extern uint32_t g_psx_savestate_pending;
// Set while a rewind capture is due or a jump is requested (state/rewind).
extern uint32_t g_psx_rewind_pending;

struct PsxStateHooks {
  void (*savestate_poll)(CPUState *cpu, uint32_t resume_pc);
  void (*rewind_poll)(CPUState *cpu, uint32_t resume_pc);
  uint32_t (*text_source_mismatch)(const uint8_t *data, uint32_t lo, uint32_t size, const uint32_t *page_crcs,
                                   uint32_t crc_count, uint32_t source_lo, uint32_t source_size, uint32_t *bitmap,
                                   uint32_t bitmap_words, uint32_t *first_out);
};

extern PsxStateHooks g_psx_state_hooks;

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
