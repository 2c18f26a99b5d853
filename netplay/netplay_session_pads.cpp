#include "netplay/netplay_session_pads.h"

#include <cstdio>

#include "devices/sio.h"
#include "net/input_hist.h"
#include "netplay/netplay_trace.h"

namespace {

constexpr PsxNetPad kQuietPad = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};

const NpPadSession *s_session = nullptr;

PsxNetPad g_np_staged_pad;
bool g_np_staged_valid = false;
PsxNetPad s_live_pad;
bool s_live_valid = false;
bool g_np_tip_produced = false;
uint32_t g_np_tip_tick = 0;

// Per seat 0..2 the last applied pad, the tick it was applied for and
// whether it was published.
struct SimPad {
  PsxNetPad pad;
  uint32_t tick = 0;
  bool published = false;
};
SimPad s_sim_pad_cache[3];

// Continuity memories: the buttons last applied per port and how often a
// port was applied since the last snapshot load; the previous local sample.
uint16_t s_last_applied[2] = {0xFFFF, 0xFFFF};
uint32_t s_apply_count[2] = {0, 0};
uint16_t s_prev_local = 0xFFFF;

NpPadDeviceTrace s_dev_trace{};

bool enabled() { return s_session && s_session->enabled; }
bool running() { return enabled() && s_session->running; }
uint32_t seat_count() { return s_session ? static_cast<uint32_t>(s_session->seat_count) : 0; }

void snap_stick(uint8_t &b) {
  if (b >= 0x69 && b <= 0x97) b = 0x80;
}

// The console port of a seat: the port map's entry when one is in force,
// else the seat shifted down when the host spectates; -1 for none.
int port_of_seat(int seat) {
  if (!s_session) return -1;
  if (s_session->port_map_valid) return s_session->port_map[seat];
  return s_session->host_spectates ? seat - 1 : seat;
}

void publish(int seat, const PsxNetPad &pad, uint32_t tick) {
  if (seat < 0 || seat > 2) return;
  s_sim_pad_cache[seat].pad = pad;
  s_sim_pad_cache[seat].tick = tick;
  s_sim_pad_cache[seat].published = true;
}

bool pad_log_on() { return np_trace_pad_log_on(); }

}  // namespace

extern "C" {

void np_pads_reset(void) {
  g_np_staged_pad = PsxNetPad{};
  g_np_staged_valid = false;
  s_live_pad = PsxNetPad{};
  s_live_valid = false;
  g_np_tip_produced = false;
  g_np_tip_tick = 0;
  for (SimPad &p : s_sim_pad_cache) p = SimPad{};
  s_last_applied[0] = s_last_applied[1] = 0xFFFF;
  s_apply_count[0] = s_apply_count[1] = 0;
  s_prev_local = 0xFFFF;
}

void np_pads_bind_session(const NpPadSession *session) {
  s_session = session;
  np_pads_reset();
}

void np_pads_clear_latch(void) { g_np_tip_produced = false; }

int np_pads_staged(PsxNetPad *out) {
  if (!g_np_staged_valid) return 0;
  if (out) *out = g_np_staged_pad;
  return 1;
}

void psx_netplay_normalize_pad(PsxNetPad *pad) {
  if (!pad) return;
  pad->connected = 1;
  if (pad->type > 3) pad->type = 0;
  switch (pad->type) {
    case 0:
      for (uint8_t &b : pad->sticks) b = 0x80;
      break;
    case 3: snap_stick(pad->sticks[0]); break;
    default:
      for (uint8_t &b : pad->sticks) snap_stick(b);
      break;
  }
}

void psx_netplay_stage_local(const PsxNetPad *pad) {
  if (!pad) {
    g_np_staged_valid = false;
    s_live_valid = false;
    g_np_staged_pad = s_live_pad = PsxNetPad{};
    return;
  }
  PsxNetPad source = (s_session && s_session->host_spectates) ? kQuietPad : *pad;
  psx_netplay_normalize_pad(&source);
  s_live_pad = source;
  s_live_valid = true;
  if (!running()) {
    g_np_staged_pad = source;
    g_np_staged_valid = true;
    return;
  }
  // A tick whose local input was already sent keeps it: a late host sample
  // only moves the live pad.
  if (g_np_tip_produced && g_np_tip_tick == s_session->tick) {
    np_trace_live(s_session->tick, source.buttons);
    return;
  }
  g_np_staged_pad = source;
  g_np_staged_valid = true;
  g_np_tip_produced = true;
  g_np_tip_tick = s_session->tick;
  np_trace_stage(s_session->tick, source.buttons);
  np_trace_tip(s_session->tick, source.buttons, !(g_np_staged_pad.buttons & kNpStartBit));
}

int psx_netplay_needs_local_sample(void) {
  if (!enabled()) return 0;
  if (!s_session->running) return 1;
  return !(g_np_tip_produced && g_np_tip_tick == s_session->tick);
}

int psx_netplay_live_pad_buttons(uint16_t *out) {
  if (out) *out = s_live_valid ? s_live_pad.buttons : 0xFFFF;
  return s_live_valid ? 1 : 0;
}

int psx_netplay_sim_pad(int seat, PsxNetPad *out) {
  if (!enabled() || seat < 0 || seat > 2 || static_cast<uint32_t>(seat) >= seat_count()) return 0;
  const SimPad &p = s_sim_pad_cache[seat];
  if (!p.published || p.tick != s_session->tick) return 0;
  if (out) *out = p.pad;
  return 1;
}

void np_pads_publish(int seat, const PsxNetPad *pad, uint32_t tick) {
  if (pad) publish(seat, *pad, tick);
}

void apply_pad_slot(int seat, const PsxNetPad *pad) {
  if (!pad || seat < 0 || seat > 2 || static_cast<uint32_t>(seat) >= seat_count()) return;
  const int port = port_of_seat(seat);
  if (port != 0 && port != 1) return;
  if (sio_get_multitap()) {
    const bool analog_passes = sio_get_multitap_analog() != 0;
    sio_set_pad_connected(port, 1);
    if (analog_passes) {
      sio_set_pad_config_capable(port, 1);
      psx_pad_apply_to_sio(port, pad);
    } else {
      PsxNetPad digital = *pad;
      for (uint8_t &b : digital.sticks) b = 0x80;
      digital.type = 0;
      psx_pad_apply_to_sio(port, &digital);
    }
  } else {
    sio_set_pad_connected(port, 1);
    sio_set_pad_config_capable(port, 1);
    psx_pad_apply_to_sio(port, pad);
  }
  s_last_applied[port] = pad->buttons;
  ++s_apply_count[port];
  np_trace_sio(port, s_session ? s_session->tick : 0u, pad->buttons, seat == (s_session ? s_session->local_seat : -1));
}

void force_session_pads_connected(void) {
  sio_set_multitap(0);
  for (int port = 0; port < 2; ++port) {
    sio_set_pad_connected(port, 1);
    const bool allowed = !sio_pad_on_multitap() || sio_get_multitap_analog();
    sio_set_pad_config_capable(port, allowed ? 1 : 0);
  }
}

uint32_t np_pad_count_for(uint32_t seats, const int32_t *port_map, int map_valid, int host_spectates) {
  if (seats == 0) return 0;
  const uint32_t driven = seats < 3 ? seats : 3;
  if (map_valid && port_map) {
    int highest = -1;
    for (uint32_t s = 0; s < driven; ++s)
      if (port_map[s] > highest) highest = port_map[s];
    return static_cast<uint32_t>(highest + 1);
  }
  return host_spectates ? driven - 1 : driven;
}

uint32_t np_pad_count(uint32_t seats) {
  if (!s_session) return np_pad_count_for(seats, nullptr, 0, 0);
  return np_pad_count_for(seats, s_session->port_map, s_session->port_map_valid, s_session->host_spectates);
}

void np_publish_hist_sio(uint32_t tick) {
  force_session_pads_connected();
  if (!s_session) return;
  const uint32_t seats = seat_count();
  for (int seat = 0; seat < 3 && static_cast<uint32_t>(seat) < seats; ++seat) {
    tnet_pad_frame frame{};
    const tnet_pad_frame *source = nullptr;
    if (s_session->history && tnet_ih_get(s_session->history, seat, tick, &frame)) source = &frame;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(source, &pad);
    apply_pad_slot(seat, &pad);
    publish(seat, pad, tick);
  }
}

void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t left_x_offset, int8_t left_y_offset,
                            uint8_t type, uint8_t right_x, uint8_t right_y) {
  tnet_pad_frame frame{};
  frame.tick = tick;
  frame.buttons = buttons;
  frame.stick_x = left_x_offset;
  frame.stick_y = left_y_offset;
  frame.invented = 0;
  frame.valid = 1;
  frame.pad_mode = type > 3 ? 0 : type;
  frame.extra_axis[0] = right_x;
  frame.extra_axis[1] = right_y;
  PsxNetPad pad;
  netplay_ih_frame_to_pad(&frame, &pad);
  force_session_pads_connected();
  apply_pad_slot(seat, &pad);
  publish(seat, pad, tick);
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(static_cast<int>(seat_count())); }

int psx_netplay_on_rb_snap_loaded(void) {
  const uint16_t sio[2] = {sio_get_pad_buttons_slot(0), sio_get_pad_buttons_slot(1)};
  s_last_applied[0] = sio[0];
  s_last_applied[1] = sio[1];
  s_apply_count[0] = s_apply_count[1] = 0;
  const int local = s_session ? s_session->local_seat : 0;
  uint16_t sample;
  if (g_np_staged_valid)
    sample = g_np_staged_pad.buttons;
  else if (!s_live_valid && (local == 0 || local == 1))
    sample = sio[local];
  else
    sample = s_live_valid ? s_live_pad.buttons : 0xFFFF;
  if (local < 0 || local > 1) {
    s_prev_local = 0xFFFF;
    return 0;
  }
  // Active low: a button held in either stays held.
  const uint16_t merged = static_cast<uint16_t>(sio[local] & sample);
  if (merged != sio[local]) sio_set_pad_state_slot(local, merged);
  if (pad_log_on())
    std::fprintf(stderr,
                 "kelvantor: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x merged=%04x\n",
                 local, s_live_valid ? s_live_pad.buttons : 0xFFFF, sample, s_prev_local, sio[local], merged);
  s_last_applied[local] = merged;
  s_prev_local = sample;
  return 1;
}

void psx_netplay_pad_trace_dev(int player, int fallback, int start_held, uint16_t buttons) {
  s_dev_trace = NpPadDeviceTrace{player, fallback != 0, start_held != 0, buttons, s_dev_trace.count + 1};
  np_trace_device(player, fallback, start_held, buttons);
}

NpPadDeviceTrace psx_netplay_pad_trace_last(void) { return s_dev_trace; }

void netplay_ih_pad_to_frame(const PsxNetPad *pad, uint32_t tick, int invented, tnet_pad_frame *frame) {
  if (!frame) return;
  *frame = tnet_pad_frame{};
  frame->tick = tick;
  frame->invented = invented != 0;
  frame->valid = 1;
  if (!pad) {
    frame->buttons = 0xFFFF;
    return;
  }
  PsxNetPad p = *pad;
  psx_netplay_normalize_pad(&p);
  frame->buttons = p.buttons;
  frame->stick_x = static_cast<int8_t>(static_cast<uint8_t>(p.sticks[0] - 128));
  frame->stick_y = static_cast<int8_t>(static_cast<uint8_t>(p.sticks[1] - 128));
  frame->pad_mode = p.type;
  frame->extra_axis[0] = p.sticks[2];
  frame->extra_axis[1] = p.sticks[3];
}

void netplay_ih_frame_to_pad(const tnet_pad_frame *frame, PsxNetPad *out) {
  if (!out) return;
  *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
  if (!frame || !frame->valid) return;
  out->buttons = frame->buttons;
  out->sticks[0] = static_cast<uint8_t>(static_cast<uint8_t>(frame->stick_x) + 128);
  out->sticks[1] = static_cast<uint8_t>(static_cast<uint8_t>(frame->stick_y) + 128);
  out->sticks[2] = frame->extra_axis[0];
  out->sticks[3] = frame->extra_axis[1];
  out->type = frame->pad_mode < 4 ? frame->pad_mode : 0;
  psx_netplay_normalize_pad(out);
}

}  // extern "C"
