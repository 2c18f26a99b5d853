// The session layer's module state: one block of file-level state that the
// start, the pump and admission, and the frame finish share. Shutdown clears
// the whole block except the bound CPU state (`np_module_state_clear`).
// Everything here is touched from the emulator's main thread only.
#pragma once

#include <cstdint>

#include "net/hash_confirm.h"
#include "net/input_hist.h"
#include "netplay/netplay_pad.h"
#include "netplay/netplay_session_pads.h"

struct CPUState;
struct tnet_session;
struct tnet_ice_agent;

// The content gate: the eight words of the content identity and what each
// peer seat sent of it.
struct NpContentGate {
  uint32_t words[8];
  uint32_t required;   // seats whose parts must arrive (local bit included)
  uint32_t seen;       // seats whose four parts arrived (local bit included)
  uint32_t confirmed;  // seats whose own seen mask covered every required seat
  uint8_t parts[9];    // per seat: bit p = part p received
  int32_t mismatch;
  int32_t active;
  int32_t local_seat;
  uint64_t last_send_ms;  // 0: never sent
};

// The ICE agents the lobby handed over for a launch.
struct NpIceStashEntry {
  int32_t lobby_seat;
  tnet_ice_agent *agent;
};
struct NpIceStash {
  NpIceStashEntry hub[8];
  int32_t hub_count;
  tnet_ice_agent *guest_agent;
  int32_t taken_as_host;
};

extern tnet_session *g_np;
extern int32_t g_np_enabled;
extern int32_t g_np_seat_count;
extern int32_t g_np_local_slot;  // a spectator's equals the seat count
extern int32_t g_np_spectator;
extern int32_t g_np_host_spectates;
extern int32_t g_np_input_player;  // 0 or 1
extern int32_t g_np_port_map_valid;
extern int32_t g_np_port_of_slot[3];
extern uint32_t g_np_peer_seats;
extern int32_t g_np_rollback;
extern int32_t g_np_delay;       // D
extern int32_t g_np_prediction;  // P
extern int32_t g_np_transport_ice;
extern int32_t g_np_transport_hub;
extern int32_t g_np_force_input_relay;
extern uint32_t g_np_session_id;
extern int32_t g_np_has_turn;
extern char g_np_stun_host[128];
extern uint16_t g_np_stun_port;
extern char g_np_turn_host[128];
extern char g_np_turn_user[192];
extern char g_np_turn_pass[128];
extern uint16_t g_np_turn_port;
extern char g_np_ice_bind[64];
extern PsxNetPad g_np_staged_pad;
extern int32_t g_np_staged_valid;
extern CPUState *g_np_cpu;  // kept across shutdown
extern tnet_hc g_np_hc;
extern tnet_ih g_np_ih;

// Guest-save sandbox.
extern char g_np_saved_state_root[512];
extern char g_np_saved_card_path[2][512];
extern int32_t g_np_guest_sandbox;
extern int32_t g_np_host_card_sandbox;
extern char g_np_saved_slot2_path[512];

// Save-state integrity values taken at start.
extern uint32_t g_np_bios_checksum;
extern uint32_t g_np_entry_pc;

extern NpContentGate s_content;
extern NpIceStash g_np_ice_stash;

// Diagnostics texts and the match counter.
extern char g_np_diag_bind[64];
extern char g_np_diag_peer[64];
extern char g_np_diag_mode[16];  // "hosted_lobby" or "direct_ip"
extern char g_np_diag_lobby_endpoint[128];
extern char g_np_diag_room_id[64];
extern uint32_t g_np_match_counter;

// Per-tick admission and tip production (set by admission, cleared by the
// frame finish).
extern int32_t g_np_admitted;
extern int32_t g_np_tip_produced;
extern uint32_t g_np_tip_tick;
extern uint32_t g_np_frames_finished;

// The coordinated save, load and memory-card transfer: 0 none. Nothing
// starts one yet; admission reads it.
extern int32_t g_np_xfer_state;
extern int32_t g_np_mc_synced;  // memory cards synchronised (1 when no transfer is needed)

// The delay-mode starvation latch (consecutive refused admissions, polls
// with enough runway while starving, frames presentation may skip).
struct NpStarvation {
  int32_t starving;
  int32_t fail_count;
  int32_t exit_count;
  int32_t catchup_budget;
  int32_t latched_logged;
  int32_t recovering;
};
extern NpStarvation g_starv;

// The reason admission waits, for the barrier and the wait text ("" none).
extern char g_np_stall_tag[32];
// Since when the content gate has held a mismatch (0: none).
extern uint64_t g_np_content_mismatch_since_ms;
// The lobby-host flag and the per-match transfer flags of the coordinated
// save, load and memory-card work (none starts one yet).
extern int32_t g_np_lobby_host;
extern int32_t g_np_xfer_slot;
extern int32_t g_np_guest_memcard;
extern int32_t g_np_guest_card_settled;
extern int32_t g_np_mc_upload_sent;
extern int32_t g_np_load_applied;
extern int32_t g_np_load_acked;
extern int32_t g_np_load_committed;
extern int32_t g_np_load_apply_failed;
extern int32_t g_np_save_target;
// What the pads read of the match (bound while a session exists).
extern NpPadSession g_np_pad_session;

// Clears the whole block except `g_np_cpu`.
void np_module_state_clear();
