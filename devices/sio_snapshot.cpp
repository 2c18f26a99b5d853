// The serial port's snapshot section: registers, pads, card protocol and
// byte pacing in a fixed little-endian layout, plus the save-state tail.
// One layout description serves writing and reading; a section is parsed
// into a staged copy and applied only when every field checks out.
#include <cstring>
#include <vector>

#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "gpu/pst_cursor.h"

using namespace sio_detail;

namespace {

constexpr uint32_t kRegsEnd = 10;
constexpr uint32_t kPadsEnd = 38;
constexpr uint32_t kCardEnd = 475;
constexpr uint32_t kPaceEnd = 533;
constexpr uint32_t kMetaEnd = 545;
constexpr uint32_t kRumbleBytes = 16;

// Everything a section carries, staged for reading.
struct SioImage {
  SioPort port;
  PadPorts pad;
  McExchange mc;
  int32_t mc_slot;
  McExchange saved[2];
  uint32_t irq_seq;
};

SioImage capture() { return SioImage{g_port, g_pad, g_mc, g_mc_slot, {g_mc_saved[0], g_mc_saved[1]}, diag_irq_seq()}; }

// The pad type requests travel as 16-bit fields holding the sign-extended
// byte; only the low byte is taken back.
template <class IO>
void sio_snap_req16(IO& io, int8_t& v) {
  int16_t wire = v;
  io.i16(wire);
  v = static_cast<int8_t>(wire & 0xFF);
}

template <class IO>
void sio_snap_emit_regs(IO& io, SioImage& s) {
  io.u8(s.port.tx_data);
  io.u8(s.port.rx_data);
  io.u16(s.port.stat);
  io.u16(s.port.mode);
  io.u16(s.port.ctrl);
  io.u16(s.port.baud);
}

template <class IO>
void sio_snap_emit_pads(IO& io, SioImage& s) {
  io.bytes(s.pad.analog, 2);
  io.u8(s.pad.connected);
  io.u32(s.pad.state);
  io.u32(s.port.selected_slot);
  io.bytes(s.pad.response, 8);
  io.u8(s.pad.response_len);
  io.u8(s.pad.response_idx);
  io.u8(s.pad.current_cmd);
  io.bytes(s.pad.in_config, 2);
  sio_snap_req16(io, s.pad.type_req[0]);
  sio_snap_req16(io, s.pad.type_req[1]);
}

// The exchange fields after the step (and, for the working state, the port).
template <class IO>
void sio_w_mcfields(IO& io, McExchange& m) {
  io.u8(m.cmd);
  io.u16(m.sector);
  io.u8(m.sector_msb);
  io.u8(m.sector_lsb);
  io.bytes(m.data, 128);
  io.u32(m.data_idx);
  io.u8(m.checksum);
  io.u8(m.flag);
}

template <class IO>
void sio_w_mcslot(IO& io, McExchange& m) {
  io.u32(m.state);
  sio_w_mcfields(io, m);
}

template <class IO>
void sio_snap_emit_mc(IO& io, SioImage& s) {
  io.u32(s.mc.state);
  io.u32(s.mc_slot);
  sio_w_mcfields(io, s.mc);
  sio_w_mcslot(io, s.saved[0]);
  sio_w_mcslot(io, s.saved[1]);
  io.u32(s.port.active_device);
}

template <class IO>
void sio_snap_emit_fsm_pace(IO& io, SioImage& s) {
  SioPort& p = s.port;
  io.u32(p.timing_active);
  io.u32(p.shift_active);
  io.u8(p.shift_byte);
  io.u32(p.shift_remaining);
  io.u32(p.tx_buffered);
  io.u8(p.tx_buffer);
  io.u32(p.shift_ack_irq_en);
  io.u32(p.tx_buffer_ack_irq_en);
  io.u32(p.pending_ack);
  io.u32(p.ack_remaining);
  io.u32(p.pending_ack_irq_en);
  io.u32(p.bus_owner);
  io.u32(p.bus_byte_index);
  io.u32(p.irq_pending);
  io.u32(p.irq_countdown);
  io.u32(p.ack_visible_reads);
}

template <class IO>
void sio_snap_emit_fsm_meta(IO& io, SioImage& s) {
  SioPort& p = s.port;
  io.u8(p.irq_pending_source);
  io.u8(p.irq_pending_slot);
  io.u8(p.irq_pending_delay);
  io.u8(p.irq_pending_mc_state);
  io.u32(p.irq_pending_byte_seq);
  io.u32(s.irq_seq);
}

template <class IO>
void sio_snap_emit_rumble(IO& io, SioImage& s) {
  io.bytes(s.pad.rumble_map[0], 6);
  io.bytes(s.pad.rumble_map[1], 6);
  io.bytes(s.pad.rumble_small, 2);
  io.bytes(s.pad.rumble_large, 2);
}

uint32_t tail_bytes_full();

bool any_model() { return g_opt.source_card || g_opt.source_pad_ack || g_opt.pad_mode_model; }
bool locks_in_body() { return g_opt.source_pad_ack == 2 || g_opt.source_card; }

// Flag bytes of the comparison-model extras; checked to be 0 or 1.
template <class IO>
void sio_snap_emit_models(IO& io, SioImage& s, std::vector<uint8_t*>* flags) {
  auto flag_pair = [&](uint8_t* a) {
    io.bytes(a, 2);
    if (flags) {
      flags->push_back(a);
      flags->push_back(a + 1);
    }
  };
  if (g_opt.source_card || g_opt.source_pad_ack) {
    io.u32(s.port.ack_pulse_remaining);
    io.u32(s.port.pending_ack_timed);
    io.u16(s.pad.buttons[0]);
    io.u16(s.pad.buttons[1]);
    io.bytes(s.pad.stick[0], 4);
    io.bytes(s.pad.stick[1], 4);
  }
  if (locks_in_body()) {
    flag_pair(s.pad.mode_locked);
    flag_pair(s.pad.supports_config);
  }
  if (g_opt.source_pad_ack) {
    flag_pair(s.port.dtr_session_first);
    flag_pair(s.port.dtr_session_mute);
    if (g_opt.source_pad_ack == 1) flag_pair(s.pad.power_on_first);
  }
  if (g_opt.pad_mode_model) {
    flag_pair(s.pad.mode_button);
    flag_pair(s.pad.mode_previous);
  }
}

template <class IO>
void sio_snap_emit(IO& io, SioImage& s) {
  sio_snap_emit_regs(io, s);
  sio_snap_emit_pads(io, s);
  sio_snap_emit_mc(io, s);
  sio_snap_emit_fsm_pace(io, s);
  sio_snap_emit_fsm_meta(io, s);
  sio_snap_emit_rumble(io, s);
  sio_snap_emit_models(io, s, nullptr);
}

template <class IO>
void sio_snap_emit_tail(IO& io, SioImage& s, uint32_t tail_len) {
  uint8_t steer[2] = {static_cast<uint8_t>(s.pad.jogcon_last_steering[0]),
                      static_cast<uint8_t>(s.pad.jogcon_last_steering[1])};
  if (tail_len < 4) return;
  io.bytes(steer, 2);
  io.bytes(s.pad.jogcon_motor_command, 2);
  s.pad.jogcon_last_steering[0] = static_cast<int8_t>(steer[0]);
  s.pad.jogcon_last_steering[1] = static_cast<int8_t>(steer[1]);
  if (tail_len < tail_bytes_full()) return;
  if (!locks_in_body()) io.bytes(s.pad.mode_locked, 2);
  io.bytes(s.pad.analog_device, 2);
}

uint32_t body_bytes() {
  PstWriteVisitor w{pst_counting_cursor()};
  SioImage s = capture();
  sio_snap_emit(w, s);
  return static_cast<uint32_t>(w.c.total);
}

uint32_t tail_bytes_full() { return locks_in_body() ? 6 : 8; }

// The section's own checks beyond its size: the card port and data
// indexes, pad types and requests the protocols can act on safely.
bool image_sane(const SioImage& s) {
  if (s.mc_slot < 0 || s.mc_slot > 1) return false;
  for (const McExchange* m : {&s.mc, &s.saved[0], &s.saved[1]})
    if (m->data_idx < 0 || m->data_idx > 128) return false;
  if (s.port.active_device < 0 || s.port.active_device > 2) return false;
  for (int l = 0; l < 2; ++l) {
    if (s.pad.analog[l] > 3) return false;
    const int8_t r = s.pad.type_req[l];
    if (r != -1 && r != -2 && (r < 0 || r > 3)) return false;
  }
  return true;
}

// Parses a body of `length` bytes into `s`; false when it is refused.
bool parse_body(const uint8_t* buffer, uint32_t length, SioImage& s) {
  if (!buffer) return false;
  PstReadVisitor r{pst_read_cursor(buffer, length)};
  sio_snap_emit_regs(r, s);
  sio_snap_emit_pads(r, s);
  sio_snap_emit_mc(r, s);
  sio_snap_emit_fsm_pace(r, s);
  sio_snap_emit_fsm_meta(r, s);
  if (!r.ok) return false;
  if (r.at_end() && !any_model()) {
    static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int l = 0; l < 2; ++l) {
      std::memcpy(s.pad.rumble_map[l], kDefaultMap, 6);
      s.pad.rumble_small[l] = 0;
      s.pad.rumble_large[l] = 0;
    }
  } else {
    sio_snap_emit_rumble(r, s);
    std::vector<uint8_t*> flags;
    sio_snap_emit_models(r, s, &flags);
    if (!r.ok || !r.at_end()) return false;
    if (g_opt.source_card || g_opt.source_pad_ack) {
      if (s.port.ack_pulse_remaining < 0 || s.port.ack_pulse_remaining > 32) return false;
      if (s.port.pending_ack_timed != 0 && s.port.pending_ack_timed != 1) return false;
    }
    for (const uint8_t* f : flags)
      if (*f > 1) return false;
  }
  if (s.pad.response_len > 8) {
    s.pad.state = 0;
    s.pad.response_len = 0;
    s.pad.response_idx = 0;
  }
  const int sel = s.port.selected_slot;
  s.pad.active_logical = (sel < 0 || sel > 1) ? -1 : (sel ^ (g_opt.pads_swapped & 1));
  return image_sane(s);
}

void apply_sio_image(const SioImage& s) {
  g_port = s.port;
  g_pad = s.pad;
  g_mc = s.mc;
  g_mc_slot = s.mc_slot;
  g_mc_saved[0] = s.saved[0];
  g_mc_saved[1] = s.saved[1];
  diag_set_irq_seq(s.irq_seq);
  diag_set_seq(s.port.irq_pending_byte_seq);
}

bool section_shape_ok(uint32_t length) {
  const uint32_t cur = body_bytes() + tail_bytes_full();
  if (length == cur) return true;
  return !any_model() && (length == cur - 24 || length == cur - 8 || length == cur - 4);
}

// Validates a whole section into a staged image with its tail applied.
bool stage_section(const uint8_t* buffer, uint32_t length, SioImage& s) {
  if (!buffer || !section_shape_ok(length)) return false;
  const uint32_t body = body_bytes();
  const uint32_t body_len = length < body ? length : body;
  if (!parse_body(buffer, body_len, s)) return false;
  const uint32_t tail_len = length - body_len;
  for (int l = 0; l < 2; ++l) {
    s.pad.jogcon_last_steering[l] = 0;
    s.pad.jogcon_motor_command[l] = 0;
    s.pad.jogcon_motor_strength[l] = 0;
    if (!locks_in_body()) s.pad.mode_locked[l] = 0;
    s.pad.analog_device[l] = 1;
  }
  PstReadVisitor r{pst_read_cursor(buffer + body_len, length - body_len)};
  sio_snap_emit_tail(r, s, tail_len);
  if (!r.ok) return false;
  for (int l = 0; l < 2; ++l) {
    if (s.pad.jogcon_motor_command[l] > 15) return false;
    if (tail_len >= tail_bytes_full()) {
      if (s.pad.mode_locked[l] > 1) return false;
      if (s.pad.analog_device[l] != 1 && s.pad.analog_device[l] != 2) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t sio_snapshot_bytes(void) { return body_bytes() + tail_bytes_full(); }

void sio_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  const uint32_t size = sio_snapshot_bytes();
  PstWriteVisitor w{pst_buffer_cursor(buffer, size)};
  SioImage s = capture();
  sio_snap_emit(w, s);
  sio_snap_emit_tail(w, s, tail_bytes_full());
}

int sio_snapshot_shape_ok(uint32_t length) { return section_shape_ok(length) ? 1 : 0; }

int sio_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  SioImage s = capture();
  return stage_section(buffer, length, s) ? 1 : 0;
}

int sio_snapshot_read(const uint8_t* buffer, uint32_t length) {
  SioImage s = capture();
  if (!stage_section(buffer, length, s)) return 0;
  apply_sio_image(s);
  return 1;
}

uint32_t sio_replay_snapshot_bytes(void) { return body_bytes(); }

void sio_replay_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  PstWriteVisitor w{pst_buffer_cursor(buffer, body_bytes())};
  SioImage s = capture();
  sio_snap_emit(w, s);
}

int sio_replay_snapshot_shape_ok(uint32_t length) {
  const uint32_t body = body_bytes();
  return (length == body || (!any_model() && length == body - kRumbleBytes)) ? 1 : 0;
}

int sio_replay_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  if (!sio_replay_snapshot_shape_ok(length)) return 0;
  SioImage s = capture();
  return parse_body(buffer, length, s) ? 1 : 0;
}

int sio_replay_snapshot_read(const uint8_t* buffer, uint32_t length) {
  if (!sio_replay_snapshot_shape_ok(length)) return 0;
  SioImage s = capture();
  if (!parse_body(buffer, length, s)) return 0;
  apply_sio_image(s);
  return 1;
}

void sio_snapshot_section_ends(uint32_t ends[5]) {
  if (!ends) return;
  ends[0] = kRegsEnd;
  ends[1] = kPadsEnd;
  ends[2] = kCardEnd;
  ends[3] = kPaceEnd;
  ends[4] = sio_snapshot_bytes();
}

void sio_source_survey_sizes(uint32_t out[5]) {
  if (!out) return;
  out[0] = kPadsEnd - kRegsEnd;
  out[1] = kCardEnd - kPadsEnd;
  out[2] = kPaceEnd - kCardEnd;
  out[3] = any_model() ? 0 : 8;
  out[4] = 296;
}

int sio_source_fsm_live(int* pad_live, int* card_live) {
  const SioPort& p = g_port;
  const bool pacing =
      p.shift_active || p.tx_buffered || p.pending_ack || p.ack_pulse_remaining > 0 || p.pending_ack_timed;
  const int pad = (g_opt.source_pad_ack && (p.bus_owner == 2 || pacing)) ? 1 : 0;
  const int card = (g_opt.source_card && (p.bus_owner == 1 || sio_card_protocol_active())) ? 1 : 0;
  if (pad_live) *pad_live = pad;
  if (card_live) *card_live = card;
  return pad || card;
}

}  // extern "C"
