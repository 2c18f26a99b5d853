// The match's pads: every machine normalises pad records the same way, stages
// the local sample once per tick, maps session seats to the console's two pad
// ports and applies the agreed pads to the SIO; the rollback core's two pad
// hooks and the pad continuity after its snapshot loads live here too, with
// the conversion between a pad and the network library's 16-byte
// input-history frame. Main thread only.
#pragma once

#include <cstdint>

#include "netplay/netplay_pad.h"

struct tnet_ih;
struct tnet_pad_frame;

// What the pads read of the session layer's state block. Without a bound
// block every query answers as "no session".
struct NpPadSession {
  int32_t enabled = 0;  // a session exists
  int32_t running = 0;  // its handshake is done and ticks are produced
  int32_t seat_count = 0;
  int32_t host_spectates = 0;  // seat 0 (the host) plays no port
  int32_t local_seat = 0;
  int32_t port_map_valid = 0;                // the launcher's seat-to-port map is in force
  int32_t port_map[3] = {-1, -1, -1};        // console port of seats 0..2, -1 none
  uint32_t tick = 0;                         // the current simulation tick
  const tnet_ih *history = nullptr;          // the session's input history (may be null)
};

extern "C" {

// Binds the session's state block (null: no session). The block stays owned
// by the caller and must outlive the binding. Binding clears the staged, live
// and published pads, as start, shutdown and cold reset do.
void np_pads_bind_session(const NpPadSession *session);
// Clears the staged, live and published pads and the latch.
void np_pads_reset(void);
// Frame finish: the latched local input of the tick is released.
void np_pads_clear_latch(void);
// The staged pad (the local input sent for the current tick); 0 when none.
int np_pads_staged(PsxNetPad *out);

// connected = 1; a type above 3 becomes digital with centred sticks; type 0
// centres all four stick bytes; types 1 and 2 snap stick bytes in
// 0x69..0x97 to 0x80; a NeGcon snaps only byte 2. Null is ignored.
void psx_netplay_normalize_pad(PsxNetPad *pad);
// Stages the host's local sample for the current tick (the quiet pad when
// the host spectates). Null clears the staged and live pads.
void psx_netplay_stage_local(const PsxNetPad *pad);
int psx_netplay_needs_local_sample(void);
// The live pad's buttons (0xFFFF without one) and whether there is one.
int psx_netplay_live_pad_buttons(uint16_t *out);
// Seat 0..2 below the seat count: the pad applied in the current tick, when
// one was published for exactly this tick.
int psx_netplay_sim_pad(int seat, PsxNetPad *out);
// Remembers a seat's (0..2) pad as published for `tick` (psx_netplay_sim_pad).
void np_pads_publish(int seat, const PsxNetPad *pad, uint32_t tick);
// A seat's pad to its console port (ports 0 and 1 only).
void apply_pad_slot(int seat, const PsxNetPad *pad);
// Multitap off, pads 0 and 1 connected with configuration mode allowed.
void force_session_pads_connected(void);
// The number of console ports the session drives.
uint32_t np_pad_count(uint32_t seats);
// The same count for an explicit map (entries of seats 0..2; -1 none).
uint32_t np_pad_count_for(uint32_t seats, const int32_t *port_map, int map_valid, int host_spectates);
// The rollback core's hook before a replayed tick: the input-history frames
// of that tick to the pads of seats 0..2.
void np_publish_hist_sio(uint32_t tick);
// The rollback core's hook for one sealed input row.
void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t left_x_offset, int8_t left_y_offset,
                            uint8_t type, uint8_t right_x, uint8_t right_y);
// Hands the pads back to local control (canonical session pads).
void psx_netplay_release_pads(void);
// After the rollback core loaded a snapshot: keeps a held local button held
// across the load. 1 when the local seat drives a port.
int psx_netplay_on_rb_snap_loaded(void);

// The device behind the local sample, as the host's capture reports it: the
// host player used, whether it fell back from the session's input player,
// that device's own Start state and the sample's buttons.
struct NpPadDeviceTrace {
  int32_t player;
  int32_t fallback;
  int32_t start_held;
  uint16_t buttons;
  uint32_t count;  // captures reported so far
};
void psx_netplay_pad_trace_dev(int player, int fallback, int start_held, uint16_t buttons);
// The last report (all 0 before the first).
NpPadDeviceTrace psx_netplay_pad_trace_last(void);

// Pad <-> input-history frame. A null pad writes the released pad (buttons
// 0xFFFF, offsets 0, type 0); a null frame pointer writes nothing.
void netplay_ih_pad_to_frame(const PsxNetPad *pad, uint32_t tick, int invented, tnet_pad_frame *frame);
// The released pad, then the frame's fields when the frame is valid.
void netplay_ih_frame_to_pad(const tnet_pad_frame *frame, PsxNetPad *out);

}  // extern "C"
