// The rollback scheduler: pacing and the remote-miss decision of rollback
// admission.
//
// Before a guest tick runs, the netplay layer asks tnet_sched_pre_admit
// whether to hold; for every remote seat whose input of that tick is missing
// it asks tnet_sched_on_remote_miss whether to wait or to invent; after the
// tick it calls tnet_sched_post_admit. Between those calls the scheduler owns
// the guest-to-wire tick mapping, time-sync pacing, the cushion rebuild after
// a rollback episode, the host's automatic delay proposals, the pacing-cap
// freeze and the admission stall tag. Diagnostics go to standard error, each
// line beginning "rbe:".
//
// One process-wide state, used from the thread that bound it (debug builds
// check it). Everything the scheduler learns about the emulator comes through
// the binding; every pointer and gate of it may be null (a null time reads 0,
// a null flag false, a null count 0).
//
// Switches come in pairs, RBE_RB_... before PSX_RB_...: the first that is set
// and not empty counts; a value without a leading number counts as unset. They
// are read once per process.
#pragma once

#include <stdint.h>

#include "net/session.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*tnet_sched_time_fn)(void *user);
typedef bool (*tnet_sched_flag_fn)(void *user);
typedef bool (*tnet_sched_tick_flag_fn)(void *user, uint32_t sim);
typedef const char *(*tnet_sched_text_fn)(void *user);
typedef bool (*tnet_sched_hold_fn)(void *user, uint32_t sim, uint32_t wire, const char **out_text);
typedef uint64_t (*tnet_sched_count64_fn)(void *user);

// Copied whole by tnet_sched_bind, slots in this order.
struct tnet_sched_binding {
  tnet_session **session;         // the variable holding the match's session
  int32_t *delay;                 // D, input delay in ticks
  int32_t *prediction;            // P, prediction window in ticks
  int32_t *local_slot;            // local seat (0: host)
  int32_t relay_floor;            // nonzero: automatic delay floor 6 instead of 3
  const int32_t *rollback_floor;  // optional: nonzero makes a committed delay of 2 act as 3
  void *user;                     // first argument of every gate
  tnet_sched_time_fn now_ms;
  tnet_sched_time_fn rtt_ms;  // 0 when unknown
  tnet_sched_flag_fn episode_active;
  tnet_sched_flag_fn tip_holding;
  tnet_sched_tick_flag_fn lockstep_no_invent;
  tnet_sched_text_fn lockstep_stall_tag;
  tnet_sched_flag_fn media_active;
  tnet_sched_flag_fn desync_hold;
  tnet_sched_hold_fn pre_admit_hold;
  tnet_sched_time_fn episode_count;
  tnet_sched_count64_fn replay_ticks_total;
};

// Resets all state and copies the binding; null unbinds.
void tnet_sched_bind(const tnet_sched_binding *binding);
// Resets pacing, time sync, cushion, automatic-delay statistics, counters,
// scorecard and stall tag; keeps the binding, the switches, the automatic
// delay's evaluation and change times, the grace state and logging timers.
void tnet_sched_reset_session(void);

// Real delay (guest tick T plays wire T) unless RBE_RB_ZERO_DELAY is nonzero.
bool tnet_sched_real_delay_enabled(void);
// sim under real delay, else sim + min(max(D, 0), 255).
uint32_t tnet_sched_wire_for_sim(uint32_t sim);
// Copies the session's committed delay into D.
void tnet_sched_sync_delay_from_session(void);

// 1 hold, 0 go on. A null stats record answers 0.
int tnet_sched_pre_admit(uint32_t sim, uint32_t wire, const tnet_session_stats *stats);
// 1 stall, 0 invent. *out_reason (may be null) gets the stall name or the
// invent cause ("TIP_STALE", "GAP1_PHASE", "GAP1_LEGACY", "RUNWAY_EMPTY");
// a null stats record stalls with a null reason.
int tnet_sched_on_remote_miss(int32_t seat, uint32_t sim, uint32_t wire, const tnet_session_stats *stats, int32_t p,
                              const char **out_reason);
// The awaited input arrived.
void tnet_sched_note_remote_hit(const void *ignored, int32_t seat, uint32_t frame);
void tnet_sched_post_admit(bool invented);
void tnet_sched_note_mispredict(uint32_t age);
void tnet_sched_note_episode_boundary(void);
void tnet_sched_timesync_on_episode_boundary(uint32_t a, uint32_t b);
void tnet_sched_arm_absurd_invent_catchup(void);

void tnet_sched_set_admit_stall(const char *text);
void tnet_sched_clear_admit_stall(void);
const char *tnet_sched_admit_stall_tag(void);

// The "rbe:" lines are written unless switched off (benchmarks).
void tnet_sched_set_logging(bool on);

#ifdef __cplusplus
}
#endif
