// The rollback core's snapshot cadence: which finished ticks are snapshotted
// into the match's snapshot ring (every 16th in normal play, the last 8 near
// the tip, every tick while replaying) and the taking of a requested
// snapshot at the next interrupt-check safe point. Main (emulator) thread
// only.
#pragma once

#include <cstdint>

struct CPUState;
struct rbe_snap_ring;

extern "C" {

// Once per finished frame with the tick just finished: marks it pending when
// the cadence wants it.
void psx_netplay_rb_request_snap(uint32_t tick);
// At interrupt-check safe points: takes the pending snapshot at a safe
// resume PC (or drops it once the simulation passed its tick).
void psx_netplay_rb_poll(CPUState *cpu, uint32_t hint);
// The machine into / out of the ring under `tick`; 1 on success.
int netplay_snap_ring_save(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios_checksum,
                           uint32_t entry_pc);
int netplay_snap_ring_load(rbe_snap_ring *ring, uint32_t tick, CPUState *cpu, uint32_t bios_checksum,
                           uint32_t entry_pc);

}  // extern "C"

namespace np_rb {

// PSX_NET_SNAP_INTERVAL (1..32, default 16) and PSX_NET_SNAP_DENSE (0..24,
// default 8; 0 turns dense snapshots off), each read once.
uint32_t snap_interval();
uint32_t tip_dense_window();

// What the rest of the core tells the cadence about the current tick. Until
// episodes, the pin and media windows are tracked, all of it stays quiet.
struct SnapContext {
  bool pin_valid = false;
  uint32_t pin_tick = 0;
  bool episode_active = false;
  uint32_t episode_load_tick = 0;
  bool resimulating = false;
  bool tip_hold = false;
  bool media = false;
  uint32_t fmv_snap_interval = 4;
  bool post_fmv_zone = false;
  // Dense ticks at or below this bound leave the FIFO before newer ones
  // (0: none); while it is set the window widens to 24.
  uint32_t protected_bound = 0;
  // The agreed span whose snapshots stay in the ring.
  bool agreed_valid = false;
  uint32_t agreed_lo = 0, agreed_through = 0;
  // The realign waiting for the next safe point, and its application.
  bool live_realign_pending = false;
  void (*apply_live_realign)() = nullptr;
};
SnapContext &snap_context();

// The match's ring (null outside a match) and the state the cadence keeps.
rbe_snap_ring *snap_ring();
void set_snap_ring(rbe_snap_ring *ring);
uint32_t auth_snap_through();
// Empties the dense FIFO and forgets the pending save; `all` also forgets
// the authoritative watermark and re-arms the once-only messages.
void reset_snap_state(bool all);
// The dense FIFO, oldest first.
uint32_t tip_dense_count();
uint32_t tip_dense_at(uint32_t i);

}  // namespace np_rb

// Test seams.
namespace np_rb_test {
// Forgets the two settings so they are read again.
void reread_snap_settings();
// Where the poll reads the simulation tick (null: the session).
void set_sim_tick_source(uint32_t (*source)());
}  // namespace np_rb_test
