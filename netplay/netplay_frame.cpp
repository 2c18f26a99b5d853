// The end of a netplay frame: frame commits, hash confirmation and the
// first-divergence report. Rollback is not part of this build, so every
// match runs in delay mode: a divergence that the tracker confirms cannot be
// repaired, and ends the match (psx_netplay_desync_end_pending).
#include "netplay/netplay_frame.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/env.h"
#include "core/hash.h"
#include "core/irq_delivery.h"
#include "core/le_bytes.h"
#include "core/process.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "net/hash_confirm.h"
#include "net/session.h"
#include "netplay/netplay_cd_bisect.h"
#include "netplay/netplay_digest.h"
#include "netplay/netplay_internal.h"
#include "netplay/netplay_rb_snap.h"
#include "netplay/netplay_xfer.h"
#include "netplay/netplay_session_pads.h"

namespace {

constexpr uint32_t kPartRing = 128;
constexpr uint32_t kMediaEvery = 32;

// The part ring is 128 entries of 13 digests: made on first use.
NpPartEntry *s_part_ring = nullptr;

int64_t s_fork_tick = -1;
uint32_t s_fork_first_sim = 0;
uint32_t s_fork_last_attempt_sim = 0;
bool s_core_diverge_logged = false;
int64_t s_live_dig_last_tick = -1;
uint32_t s_heal_reported = 0;
bool s_desync_end = false;
uint32_t s_desync_tick = 0;
// The match the memories above belong to (start counts matches).
uint32_t s_match_seen = 0;
bool s_match_seen_valid = false;

NpPartEntry *part_ring() {
  if (!s_part_ring) s_part_ring = new NpPartEntry[kPartRing]();
  return s_part_ring;
}

// A new match begins with empty memories even when its start did not clear
// them.
void follow_match() {
  if (s_match_seen_valid && s_match_seen == g_np_match_counter) return;
  np_frame_state_reset();
  s_match_seen = g_np_match_counter;
  s_match_seen_valid = true;
}

bool spu_parts_on() {
  static const int on = [] {
    const bool v = env_flag_exactly_one("PSX_RB_SPU_PARTS");
    if (v) std::fprintf(stderr, "kelvantor: rb SPU part digests on (PSX_RB_SPU_PARTS=1 — regs/voices/tail)\n");
    return v ? 1 : 0;
  }();
  return on != 0;
}

bool no_tip_produce() {
  static const int off = [] {
    const bool v = env_flag_exactly_one("PSX_START_BISECT_NO_REPLAY_PRODUCE");
    if (v) std::fprintf(stderr, "kelvantor: start-bisect NO Replay tip produce\n");
    return v ? 1 : 0;
  }();
  return off != 0;
}

// CRC-32 of two digests, each as 4 little-endian bytes.
uint32_t aux_of(uint32_t spu, uint32_t mdec) {
  uint8_t bytes[8];
  le_bytes::put32(bytes, spu);
  le_bytes::put32(bytes + 4, mdec);
  return crc32_compute(bytes, sizeof bytes);
}

// The end owed to a confirmed divergence: the player sees why at once.
void owe_desync_end(uint32_t tick) {
  if (s_desync_end) return;
  s_desync_end = true;
  s_desync_tick = tick;
  std::fprintf(stderr, "kelvantor: netplay desync confirmed at sim=%u — the match ends\n", tick);
  if (const PsxProcessHooks *hooks = psx_process_hooks())
    if (hooks->osd_push) hooks->osd_push("Netplay: the games no longer match. The match ends.", 5000);
}

}  // namespace

void np_frame_state_reset(void) {
  if (s_part_ring)
    for (uint32_t i = 0; i < kPartRing; ++i) s_part_ring[i] = NpPartEntry{};
  s_fork_tick = -1;
  s_fork_first_sim = 0;
  s_fork_last_attempt_sim = 0;
  s_core_diverge_logged = false;
  s_live_dig_last_tick = -1;
  s_heal_reported = 0;
  s_desync_end = false;
  s_desync_tick = 0;
}

const NpPartEntry *np_part_ring_entry(uint32_t tick) {
  if (!s_part_ring) return nullptr;
  const NpPartEntry &e = s_part_ring[tick % kPartRing];
  return e.valid && e.tick == tick ? &e : nullptr;
}

void np_rb_produce_local_tip_for_sim(uint32_t tick) {
  if (!g_np_enabled || !g_np || !tnet_session_is_running(g_np) || tick != tnet_session_sim_tick(g_np)) return;
  if (no_tip_produce()) return;
  // The live pad becomes the staged pad: the tick's latch is released so
  // that staging takes it.
  uint16_t live = 0xFFFF;
  if (psx_netplay_live_pad_buttons(&live)) {
    PsxNetPad pad{};
    if (!np_pads_staged(&pad)) pad = PsxNetPad{};
    pad.buttons = live;
    np_pads_clear_latch();
    psx_netplay_stage_local(&pad);
  }
  g_np_tip_produced = 0;
  tnet_session_prepare_local_tip(g_np, tick);
  g_np_tip_produced = 1;
  g_np_tip_tick = tick;
}

void np_emit_frame_commit(uint32_t tick) {
  if (!g_np_cpu || !g_np) return;
  // A 24-bit movie picture in flight is not compared: its frame timing is
  // the host's.
  if (gpu_display_is_depth24() && mdec_recently_active(8)) return;
  follow_match();
  CPUState presented;
  psx_netplay_rb_cpu_for_present_digest(&presented, g_np_cpu);
  uint32_t parts[NETPLAY_CORE_PARTS];
  netplay_core_digest_parts(&presented, parts);
  NpPartEntry e{};
  e.tick = tick;
  e.cpu = parts[NETPLAY_CORE_CPU];
  e.clk = parts[NETPLAY_CORE_CLK];
  e.tim = parts[NETPLAY_CORE_TIM];
  e.ram = parts[NETPLAY_CORE_RAM];
  e.dirty = parts[NETPLAY_CORE_DIRTY];
  e.mod = parts[NETPLAY_CORE_MOD];
  e.core = parts[NETPLAY_CORE_CORE];
  const bool media = tick % kMediaEvery == 0;
  if (media) {
    e.av = netplay_av_digest();
    e.cd = netplay_cdrom_digest();
    e.spu = netplay_spu_digest();
    e.mdec = netplay_mdec_digest();
    e.aux = aux_of(e.spu, e.mdec);
  }
  e.valid = 1;
  part_ring()[tick % kPartRing] = e;

  tnet_hc_note_local(&g_np_hc, tick, e.core);
  tnet_session_send_rb_frame_commit(g_np, tick, e.core);
  tnet_hc_heal_stale_gap(&g_np_hc);

  if (media && s_live_dig_last_tick != static_cast<int64_t>(tick)) {
    s_live_dig_last_tick = tick;
    std::fprintf(stderr,
                 "kelvantor: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x "
                 "mod=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                 "local", tick, e.core, e.cpu, e.clk, e.tim, e.ram, e.dirty, e.mod, e.av, e.cd, e.spu, e.mdec, e.aux);
    if (spu_parts_on()) {
      uint32_t spu[3] = {};
      spu_snapshot_part_digests(spu);
      std::fprintf(stderr, "kelvantor: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", tick, spu[0], spu[1],
                   spu[2]);
    }
  }
  np_check_core_diverge();
}

void np_drain_peer_frame_commits(void) {
  if (!g_np) return;
  follow_match();
  uint32_t tick = 0, digest = 0;
  while (tnet_session_take_rb_frame_commit(g_np, &tick, &digest)) {
    const int32_t from = tnet_session_rb_last_take_from(g_np);
    // A commit from a seat outside the match, or claiming our own seat, is
    // not a peer's word.
    if (from < 0 || from >= g_np_seat_count || from == g_np_local_slot) continue;
    tnet_hc_note_peer_from(&g_np_hc, from, tick, digest);
  }
  if (tnet_hc_heal_stale_gap(&g_np_hc)) {
    const uint32_t resolved = tnet_hc_resolved_through(&g_np_hc);
    if (resolved != s_heal_reported) {
      s_heal_reported = resolved;
      std::fprintf(stderr, "kelvantor: rb hash_confirm heal stale gap → resolved=%u\n", resolved);
    }
  }
  np_check_core_diverge();
}

void np_check_core_diverge(void) {
  uint32_t tick = 0, local = 0, peer = 0;
  if (!tnet_hc_peek_mismatch(&g_np_hc, &tick, &local, &peer)) {
    s_fork_tick = -1;
    return;
  }
  // Fork recovery belongs to rollback; a delay-mode match watches the fork
  // only so the rollback core's restart and clear have something to act on.
  if (s_fork_tick != static_cast<int64_t>(tick)) {
    s_fork_tick = tick;
    s_fork_first_sim = g_np ? tnet_session_sim_tick(g_np) : 0;
    s_fork_last_attempt_sim = 0;
  }
  if (!s_core_diverge_logged) {
    s_core_diverge_logged = true;
    if (const NpPartEntry *e = np_part_ring_entry(tick))
      std::fprintf(stderr,
                   "kelvantor: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                   "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb live "
                   "dig at same sim)\n",
                   tick, local, peer, e->cpu, e->clk, e->tim, e->ram, e->dirty, e->av, e->cd, e->spu, e->mdec, e->aux);
    else
      std::fprintf(stderr,
                   "kelvantor: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — see "
                   "prior rb live dig lines)\n",
                   tick, local, peer);
  }
  if (!g_np_rollback) owe_desync_end(tick);
}

bool np_hash_confirm_promote_gate(uint32_t tick) { return tnet_hc_confirm_through(&g_np_hc, tick); }

extern "C" {

void psx_netplay_finish_frame(void) {
  if (!g_np_enabled || !g_np) return;
  // A tick that was not admitted did not run: nothing to close.
  if (!g_np_admitted) return;
  const uint32_t tick = tnet_session_sim_tick(g_np);
  // While a coordinated load is applied the machines reach the load in
  // different ticks; those ticks are dropped when lockstep restarts from the
  // loaded state, so their digests are not compared.
  if (g_np_xfer_state != NP_XFER_LOAD_APPLY && g_np_xfer_state != NP_XFER_LOAD_READY) np_emit_frame_commit(tick);
  np_cd_bisect_tick(tick, g_np_cpu);
  if (g_np_rollback) {
    // The rollback core snapshots the finished tick when its cadence wants
    // it.
    psx_netplay_rb_request_snap(tick);
    if (g_np_cpu) psx_netplay_rb_poll(g_np_cpu, psx_netplay_snap_resume_hint(g_np_cpu));
  }
  tnet_session_advance(g_np);
  g_np_admitted = 0;
  g_np_tip_produced = 0;
  np_pads_clear_latch();
  ++g_np_frames_finished;
}

uint32_t psx_netplay_resolved_through(void) { return g_np_enabled ? tnet_hc_resolved_through(&g_np_hc) : 0; }

int psx_netplay_hash_confirm_through(uint32_t tick) {
  return g_np_enabled && tnet_hc_confirm_through(&g_np_hc, tick) ? 1 : 0;
}

uint32_t psx_netplay_snap_resume_hint(CPUState *cpu) {
  const uint32_t compiled = psx_compiled_irq_resume_pc();
  if (compiled && psx_is_dispatchable(compiled)) return compiled;
  const uint32_t last = psx_last_irq_check_pc();
  if (last && psx_is_dispatchable(last)) return last;
  return cpu ? cpu->pc : last;
}

void psx_netplay_hc_fork_recovery_restart(void) {
  if (!g_np) return;
  const uint32_t now = tnet_session_sim_tick(g_np);
  s_fork_first_sim = now;
  s_fork_last_attempt_sim = now;
  std::fprintf(stderr, "kelvantor: rb hc-fork recovery restart (sim=%u — fresh persist)\n", now);
}

void psx_netplay_hc_fork_recovery_clear(void) {
  s_fork_tick = -1;
  s_fork_first_sim = 0;
  s_fork_last_attempt_sim = 0;
}

int psx_netplay_desync_end_pending(uint32_t *tick) {
  if (!s_desync_end || !g_np_enabled) return 0;
  if (tick) *tick = s_desync_tick;
  return 1;
}

}  // extern "C"

extern "C" int psx_netplay_state_transfer_busy(void) { return g_np_enabled && g_np_xfer_state != 0 ? 1 : 0; }
