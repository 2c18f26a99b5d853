// Netplay session: the queries, pump and safe-point services the guest
// machine core calls.
#pragma once

#include <cstdint>

struct CPUState;

extern "C" {

int psx_netplay_active(void);
void psx_netplay_pump(void);
int psx_netplay_is_resimulating(void);
// True while the CD command bisect log window covers the current tick.
int psx_netplay_cd_bisect_active(void);
// The session's simulation tick (0 without a session).
uint32_t psx_netplay_sim_tick(void);
// The local player's pad port and input player (0 and 0 without a session).
int psx_netplay_local_port(void);
int psx_netplay_input_player(void);
// The last good basic-block PC recorded by the rollback code (0: none).
uint32_t psx_netplay_rb_sticky_bb_pc(void);
int psx_selfcheck_enabled(void);
void psx_netplay_poll_snap(CPUState *cpu, uint32_t resume_pc);
void psx_selfcheck_poll(CPUState *cpu, uint32_t resume_pc);
// Picks a usable PC after a restore left a null one; 0 when none.
int psx_netplay_rb_recover_null_pc(CPUState *cpu, uint32_t *out_pc);
// Replacement resume PC offered when the scheduler's top-level dispatch
// returned (0 = none).
uint32_t psx_netplay_scheduler_resume_pc(CPUState *cpu);
// Whether this peer hosts the session (0 without one).
int psx_netplay_is_host(void);
// The host's coordinated save or load of a state slot; 1 when accepted.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);

// Presentation queries of a session (all 0 without one): whether this frame
// is the local seat's own view of a display of that size, with its VRAM
// rectangle; the confirmed ticks rollback still re-simulates and the tick
// its episode aims for; whether movie media is live during rollback; whether
// the rollback tip holds the picture; the frames presentation may still run
// unpaced to catch up, and the use of one of them.
int psx_netplay_local_view(int display_w, int display_h, unsigned *x, unsigned *y, unsigned *w, unsigned *h);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_tip_holding(void);
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);

// Fills the session's entries of the machine's service table
// (core/services.h); called before a session starts. Repeating it changes
// nothing.
void psx_netplay_services_install(void);

struct PsxNetplayConfig;
// Starts a session from the start settings: 0, or a negative code (-1 no
// session can start, -3 the listen socket could not be opened).
int psx_netplay_start(PsxNetplayConfig *cfg);
// Ends the session; safe when none runs.
void psx_netplay_shutdown(void);
// Whether this build carries the netplay session at all.
int psx_netplay_built(void);

}  // extern "C"
