// Netplay session: the queries, pump and safe-point services the guest
// machine core calls.
#pragma once

#include <cstddef>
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
// The local player's pad port (-1 without a session, for a spectator or a
// seat above 2) and input player (0 without a session).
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
// Starts a session from the start settings: 0, or a negative code: -1 not
// enabled, title profile not committed or a spectator without a relay slot;
// -2 the session cannot be created; -3 the LAN transport cannot bind or dial
// (also for an address text that was too long); -4 the transport was
// refused; -5 a malformed content fingerprint or identity, or the ICE hub
// refused; -6 the lobby's ICE agents cannot be adopted.
int psx_netplay_start(PsxNetplayConfig *cfg);
// Why the last start failed at the transport: the stage of
// netplay_start_text.h (1 bind, 2 bad listen address, 4 bad peer address;
// -1 none) and the system error of a failed bind.
void psx_netplay_start_failure(int *stage, int *error);
// Before each guest boot or reboot: forgets pads, starvation counters, the
// loader's lazy-miss memory and the interrupt resume latches.
void psx_netplay_cold_reset(void);
// The guest CPU state the session snapshots; kept across shutdown.
void psx_netplay_bind_cpu(CPUState *cpu);
// After start: a guest's saves go to the "netplay" sandbox; a host with the
// guest-memory-card option puts slot 2 on the guest card file.
void psx_netplay_bind_guest_saves(void);
// The ICE agents the lobby handed over for this launch.
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
void psx_netplay_ice_stash_discard(void);
// Accessors (0, -1 or "none" without an enabled session).
int psx_netplay_is_running(void);
int psx_netplay_rollback_mode(void);
const char *psx_netplay_transport_name(void);
int psx_netplay_ice_failed(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_local_slot(void);
int psx_netplay_seat_count(void);
uint32_t psx_netplay_peer_seats(void);
// Ends the session; safe when none runs.
void psx_netplay_shutdown(void);
// Whether this build carries the netplay session at all.
int psx_netplay_built(void);

// ---- Pump and tick admission: what start-up's admission barrier calls ----
// 1: run the next tick, 0: wait (1 without an enabled session).
int psx_netplay_poll_admit(void);
// Waits up to `ms` for a datagram; without a session 1 when netplay is not
// enabled, else 0.
int64_t psx_netplay_wait_recv(int32_t ms);
// A BYE arrived, or no datagram for `timeout_ms` (0: only a BYE counts).
bool psx_netplay_peer_disconnected(uint64_t timeout_ms);
// Restarts the silence clocks after a long local stall.
void psx_netplay_touch_peer_liveness(void);
// The silence limit of a running match (0: none).
int32_t psx_netplay_running_liveness_timeout_ms(void);
// The session's input-confirmation desync report; false without netplay.
bool psx_netplay_input_desync(uint32_t *tick, uint32_t *local_hash, uint32_t *remote_hash);
// Why admission waits (the text, cut to `size`), the session tick and the
// remote lead.
void psx_netplay_admit_wait_info(char *text, size_t size, uint32_t *tick, int32_t *lead);

// ---- Content gate ----------------------------------------------------------
// One content-gate part a peer sent (RB_SYNC kind "PMD1"): 1 when taken.
int psx_netplay_content_note(uint32_t kind, uint32_t word_a, uint32_t word_b, uint32_t sender_mask, int from_seat,
                             uint32_t count, uint32_t part);
// The content gate of the match: active, complete (every required seat agreed)
// and whether a mismatch was seen (all 0 without one).
int psx_netplay_content_state(int *complete, int *mismatch);
// A content mismatch has been held for 1,000 ms or more at `now_ms` (on the
// library clock): the match must end with "netplay_content_mismatch".
int psx_netplay_content_mismatch_expired(uint64_t now_ms);
// The scheduler stall tag admission left ("" none).
const char *psx_netplay_stall_tag(void);

// ---- Diagnostics -------------------------------------------------------------
// The link's one-line summary (netplay_diag.h) into `out`: 1, or 0 with
// "inactive" without an enabled session.
int psx_netplay_link_diag(char *out, size_t size);
// Ticks rollback replayed since the last call (the count restarts).
uint32_t psx_netplay_rb_take_replay_ticks(void);

}  // extern "C"
