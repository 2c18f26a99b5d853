// The rollback core's start and shutdown for a bound match: the snapshot
// ring, the network library's rollback-episode record and the host
// callbacks through which that record saves, loads, digests and reads input
// rows.
#include "netplay/netplay_rb_core.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/irq_delivery.h"
#include "gpu/vram_dirty.h"
#include "net/hash_confirm.h"
#include "net/input_hist.h"
#include "net/rb_episode.h"
#include "net/snap_ring.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_rb.h"
#include "netplay/netplay_rb_snap.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kRingDepth = 40;

tnet_rb_session *s_rb = nullptr;
np_rb::PendingLoad s_pending_load;

CPUState *bound_cpu() {
  const psx_netplay_rb_binding *b = np_rb::binding();
  return b && b->cpu ? *b->cpu : nullptr;
}

}  // namespace

namespace np_rb {

PendingLoad pending_load() { return s_pending_load; }
tnet_rb_session *rb_session() { return s_rb; }

bool host_save_state(void *, uint32_t tick) {
  const psx_netplay_rb_binding *b = binding();
  CPUState *cpu = bound_cpu();
  if (!snap_ring() || !cpu || !b->bios_checksum || !b->entry_pc) return false;
  const uint32_t pc = pick_snap_resume_pc(cpu, 0);
  if (!pc) return false;
  CPUState copy = *cpu;
  copy.pc = pc;
  return netplay_snap_ring_save(snap_ring(), tick, &copy, *b->bios_checksum, *b->entry_pc) != 0;
}

bool host_load_state(void *, uint32_t tick) {
  // The load itself waits for the next safe point.
  s_pending_load = PendingLoad{true, tick};
  return true;
}

bool host_advance_sim(void *, uint32_t) { return true; }

uint32_t host_state_digest(void *, uint32_t) {
  const CPUState *cpu = bound_cpu();
  return cpu ? netplay_core_digest(cpu) : 0;
}

bool host_hash_confirm_through(void *, uint32_t tick) {
  const psx_netplay_rb_binding *b = binding();
  return b && b->hash_confirm && tnet_hc_confirm_through(b->hash_confirm, tick);
}

bool host_get_input_row(void *, int seat, uint32_t tick, tnet_pad_frame *out) {
  const psx_netplay_rb_binding *b = binding();
  if (!out || !b || !b->input_history) return false;
  if (tnet_ih_get(b->input_history, seat, tick, out)) return true;
  return tnet_ih_invent_idle(b->input_history, seat, tick, out) != 0;
}

tnet_rb_config rb_config() {
  const psx_netplay_rb_binding *b = binding();
  tnet_rb_config c{};
  c.local_seat = b && b->local_slot ? uint32_t(*b->local_slot) : 0;
  const int delay = b && b->input_delay ? *b->input_delay : 2;
  c.input_delay = delay < 0 ? 0 : uint32_t(delay);
  c.seal_window = 0;
  const int seats = b && b->seat_count ? *b->seat_count : 2;
  c.seat_count = seats < 3 ? 2 : seats > 8 ? 8 : uint32_t(seats);
  c.tip_runway = 24;
  c.tip_seal_slack = 0;
  c.light_tip_max_depth = 24;
  c.active_seat_mask = 0;
  return c;
}

}  // namespace np_rb

extern "C" {

void psx_netplay_rb_start(void) {
  const psx_netplay_rb_binding *b = np_rb::binding();
  if (!b || !b->session) {
    psx_netplay_rb_shutdown();
    return;
  }
  tnet_session *const session = *b->session;
  psx_netplay_rb_shutdown();
  if (!np_rb::binding() || !session) return;
  psx_irq_clear_resume_latches();
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  rbe_snap_ring *ring = rbe_snap_ring_create(kRingDepth);
  np_rb::reset_snap_state(true);
  if (!ring) {
    std::fprintf(stderr, "kelvantor: rb snap ring create FAILED \xE2\x80\x94 rewind disabled\n");
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset();
    return;
  }
  const tnet_rb_config config = np_rb::rb_config();
  tnet_rb_host host{};
  host.save_state = np_rb::host_save_state;
  host.load_state = np_rb::host_load_state;
  host.advance_sim = np_rb::host_advance_sim;
  host.state_digest = np_rb::host_state_digest;
  host.hash_confirm_through = np_rb::host_hash_confirm_through;
  host.get_input_row = np_rb::host_get_input_row;
  s_rb = tnet_rb_create(&config, &host);
  if (!s_rb) {
    std::fprintf(stderr, "kelvantor: rb session create FAILED\n");
    rbe_snap_ring_destroy(ring);
    return;
  }
  np_rb::set_snap_ring(ring);
  s_pending_load = np_rb::PendingLoad{};
  std::fprintf(stderr, "kelvantor: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n",
               rbe_snap_ring_depth(ring), np_rb::snap_interval(), np_rb::tip_dense_window());
}

void psx_netplay_rb_shutdown(void) {
  if (s_rb) tnet_rb_destroy(s_rb);
  s_rb = nullptr;
  if (rbe_snap_ring *ring = np_rb::snap_ring()) rbe_snap_ring_destroy(ring);
  np_rb::set_snap_ring(nullptr);
  psx_irq_clear_resume_latches();
  np_rb::reset_snap_state(true);
  np_rb::snap_context() = np_rb::SnapContext{};
  s_pending_load = np_rb::PendingLoad{};
  np_rb::clear_sticky_bb_pc();
  gpu_vram_dirty_set_tracking(0);
  boot_state_vram_mirror_reset();
}

// No media-keyframe episode runs yet: no keyframe is held, and a received
// one is taken by nobody.
int psx_netplay_rb_media_kf_probe_match(uint32_t, uint32_t) { return 0; }
int psx_netplay_rb_media_kf_on_ready(const uint8_t *, size_t) { return 0; }

void psx_netplay_rb_cold_reset(void) {
  np_rb::reset_snap_state(false);
  s_pending_load = np_rb::PendingLoad{};
  np_rb::snap_context().pin_valid = false;
  np_rb::snap_context().live_realign_pending = false;
  np_rb::clear_sticky_bb_pc();
}

}  // extern "C"
