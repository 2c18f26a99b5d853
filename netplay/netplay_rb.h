// The rollback core's binding to the session layer and the resume-PC rule
// every restore path shares (snapshots, save-state slots, rewind and the
// scheduler's recovery). Main (emulator) thread only.
#pragma once

#include <cstdint>

struct CPUState;
struct tnet_session;
struct tnet_ih;
struct tnet_hc;

extern "C" {

// The pointers through which the rollback core reads the session layer's
// state; the session layer owns what they point to for the whole match.
struct psx_netplay_rb_binding {
  tnet_session **session;
  CPUState **cpu;
  tnet_ih *input_history;
  tnet_hc *hash_confirm;
  const uint32_t *bios_checksum;
  const uint32_t *entry_pc;
  const int *seat_count;
  const int *local_slot;
  const int *input_delay;
  void (*publish_hist)(uint32_t tick);
  void (*apply_frame_slot)(int seat, uint32_t tick, uint16_t buttons, int8_t left_x_offset, int8_t left_y_offset,
                           uint8_t type, uint8_t right_x, uint8_t right_y);
};

// Copies the binding (null clears it).
void psx_netplay_rb_bind(const psx_netplay_rb_binding *binding);

// The resume-PC rule: aligned, dispatchable, no exception vector, inside the
// BIOS ROM or in RAM above the kernel's first 4 KiB.
int rb_resume_pc_ok(uint32_t pc);
// The start of the title's block for the two mid-block PCs it resumes at;
// any other PC unchanged.
uint32_t rb_canonical_resume_pc(uint32_t pc);
// Remembers a PC that passes the rule, in canonical form, as the sticky
// basic-block PC; anything else is ignored.
void note_good_bb_pc(uint32_t pc);
// A resume PC for a snapshot of the machine now (0 when none is safe); cpu
// may be null.
uint32_t pick_snap_resume_pc(const CPUState *cpu, uint32_t hint);
int psx_netplay_rb_top_level_resume_active(void);

}  // extern "C"

// The core state the snapshot cadence and the resume pick share.
namespace np_rb {
// The snapshot waiting for the next safe point.
struct PendingSave {
  bool valid = false;
  uint32_t tick = 0;
};
PendingSave &pending_save();
// The binding is held and its session slot holds a session.
bool session_bound();
// The held binding, null when none is.
const psx_netplay_rb_binding *binding();
// Forgets the sticky PC (shutdown and cold reset).
void clear_sticky_bb_pc();
uint32_t sticky_bb_pc();
void set_sticky_bb_pc(uint32_t pc);
}  // namespace np_rb
