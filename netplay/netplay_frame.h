// The end of a netplay frame: closing an admitted tick, the frame commits
// (the per-tick digests every peer publishes), the hash-confirm bookkeeping
// that tells how far the machines provably agree, and the first-divergence
// report. Main thread only (the VBlank host callback and the session pump).
#pragma once

#include <cstdint>

struct CPUState;

// The digests published for one tick.
struct NpPartEntry {
  uint32_t tick;
  uint32_t cpu, clk, tim, ram, dirty, mod, core;
  uint32_t av, cd, spu, mdec, aux;  // every 32nd tick, else 0
  uint8_t valid;
};

extern "C" {

// Closes the current tick when it was admitted: publishes its frame commit,
// advances the session by one tick, then clears the per-tick admission and
// tip flags and counts the frame. A tick that was not admitted changes
// nothing. Nothing without an enabled session.
void psx_netplay_finish_frame(void);
// The tracker's resolved-through tick (0 without an enabled session).
uint32_t psx_netplay_resolved_through(void);
// Digests confirmed through `tick` (0 without an enabled session).
int psx_netplay_hash_confirm_through(uint32_t tick);
// The PC a snapshot taken now would resume at: the compiled code's
// interrupt resume PC when dispatchable, else the last interrupt check's PC
// when dispatchable, else the CPU's PC (the last check's PC without a CPU).
uint32_t psx_netplay_snap_resume_hint(CPUState *cpu);
// Restarts the clock of the watched fork at the current tick (with a
// session) / forgets the watched fork.
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
// In delay mode nothing repairs a divergence: once the tracker confirmed one
// the match must end. 1 with the tick (may be null) while such an end is
// owed, else 0. Reading it does not clear it.
int psx_netplay_desync_end_pending(uint32_t *tick);

}  // extern "C"

// Produces the local input tip for `tick` (the session's tick): the live pad
// becomes the staged pad, and the session prepares and sends the local
// inputs from `tick` on.
void np_rb_produce_local_tip_for_sim(uint32_t tick);
// Publishes the digests of `tick` (part ring, hash-confirm tracker, the
// RB_FRAME_COMMIT to the peers, a live digest line every 32nd tick).
void np_emit_frame_commit(uint32_t tick);
// Takes every frame commit the peers sent into the tracker, then checks for
// a divergence.
void np_drain_peer_frame_commits(void);
// Reports the first mismatch after the resolved-through tick, once a match.
void np_check_core_diverge(void);
// The input contract's promotion gate: digests confirmed through `tick`.
bool np_hash_confirm_promote_gate(uint32_t tick);
// Clears the part ring and the fork, divergence and desync memories (start,
// cold reset, coordinated load).
void np_frame_state_reset(void);
// The part ring's entry of `tick`, or null when it holds another tick.
const NpPartEntry *np_part_ring_entry(uint32_t tick);

extern "C" {
// A coordinated save, load or memory-card transfer holds the match.
int psx_netplay_state_transfer_busy(void);
}
