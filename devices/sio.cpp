// Controller and memory-card serial port: registers, byte pacing, ACK timing,
// interrupt line 7 and routing of each byte to the pad or card protocol.
#include "devices/sio.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "devices/sio_internal.h"
#include "devices/sio_services.h"

namespace sio_detail {
SioPort g_port;
SioOptions g_opt;
PaceCounters g_pace;
}  // namespace sio_detail

using namespace sio_detail;

namespace {

constexpr int32_t kShiftCycles = 1088;
constexpr int32_t kSyncAckCycles = 1258;
constexpr int32_t kAckPulseCycles = 32;
constexpr uint64_t kHoldPresentCycles = 5644800;

uint32_t s_access_count = 0;
uint16_t s_last_stat_seen = 0;
int s_hold_armed = 0;
uint32_t s_hold_seq = 0;
uint64_t s_hold_cycle = 0;

bool sync_rx_enabled() {
  if (g_opt.sync_rx < 0) {
    g_opt.sync_rx = env_flag_starts_with_one("PSX_SIO_PAD_SYNC_RX") ? 1 : 0;
  }
  return g_opt.sync_rx != 0;
}

bool comparison_timing_model() { return g_opt.source_card || pad_ack_model(); }

bool pacing_idle() {
  return !g_port.shift_active && !g_port.tx_buffered && !g_port.pending_ack && g_port.ack_pulse_remaining <= 0;
}

void clear_pacing() {
  SioPort& p = g_port;
  p.shift_active = 0;
  p.shift_byte = 0;
  p.shift_remaining = 0;
  p.shift_ack_irq_en = 0;
  p.tx_buffered = 0;
  p.tx_buffer = 0;
  p.tx_buffer_ack_irq_en = 0;
  p.pending_ack = 0;
  p.ack_remaining = 0;
  p.pending_ack_irq_en = 0;
}

// Every port event goes to the starvation-ring hook with its kind code.
void sr_record(uint32_t kind, uint8_t byte, uint32_t aux = 0) {
  starvation_ring_record(kind, byte, aux, g_port.ctrl, g_port.stat, g_port.shift_active);
}

void start_shift(uint8_t byte, int32_t ack_irq_en) {
  sr_record(7, byte);
  g_port.shift_active = 1;
  g_port.shift_byte = byte;
  g_port.shift_remaining = kShiftCycles;
  g_port.shift_ack_irq_en = ack_irq_en;
}

void raise_line7(uint32_t detail) {
  uint32_t before = i_stat;
  g_port.stat |= kStatIrq;
  psx_irq_raise(7, detail);
  event_ring_record_aux(10, 28, detail);
  diag_irq_record(before);
}

// Deselect, reset and the end of a card exchange all bring the card and pad
// protocols back to idle.
void protocols_idle() {
  mc_make_idle(g_mc);
  mc_make_idle(g_mc_saved[0]);
  mc_make_idle(g_mc_saved[1]);
  pad_protocol_idle();
  g_port.active_device = 0;
}

// What a port reset and a deselect both end: the protocols, the ACK
// pulse and every byte in flight.
void drop_exchange() {
  protocols_idle();
  g_port.ack_pulse_remaining = 0;
  g_port.pending_ack_timed = 0;
  clear_pacing();
  g_port.bus_owner = 0;
  g_port.bus_byte_index = 0;
  g_port.timing_active = 0;
}

void count_card_abort(uint16_t ctrl) {
  ++g_mc_count.abort;
  g_mc_count.abort_state = static_cast<uint32_t>(g_mc.state);
  g_mc_count.abort_ctrl = ctrl;
}

void read_models() {
  g_opt.sync_rx = -1;  // read again at the first transfer of this session
  g_opt.pin_f_commands = 0;
  g_opt.pad_mode_model = 0;
  g_opt.pad_mode_on_input = 0;
  g_opt.source_card = 0;
  g_opt.source_pad_ack = 0;
  g_opt.source_pad_plain = 0;

  const char* v = std::getenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL");
  if (v && *v) {
    if (std::strcmp(v, "pin-f") == 0) {
      g_opt.pin_f_commands = 1;
    } else {
      std::fprintf(stderr, "Unsupported pad command model: %s\n", v);
      std::abort();
    }
  }
  v = std::getenv("PSX_INPUT_ROUTE_MODE_MODEL");
  if (v && std::strcmp(v, "nymashock-1.29.0") == 0) {
    g_opt.pad_mode_model = 1;
    g_opt.pad_mode_on_input = 1;
  } else if (v && std::strcmp(v, "octoshock-2.4.2") == 0) {
    g_opt.pad_mode_model = 1;
  }
  for (int i = 0; i < 2; ++i) {
    g_pad.mode_button[i] = 0;
    g_pad.mode_previous[i] = 0;
  }
  v = std::getenv("PSX_INPUT_ROUTE_CARD_MODEL");
  if (v && *v) {
    if (!std::strcmp(v, "nymashock-1.29.0") || !std::strcmp(v, "nymashock-1.32.1") ||
        !std::strcmp(v, "nymashock-2.8")) {
      g_opt.source_card = 1;
    } else {
      std::fprintf(stderr, "Unsupported input route card model: %s\n", v);
      std::abort();
    }
  }
  v = std::getenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
  if (v && *v) {
    if (!std::strcmp(v, "octoshock-2.2.2-digital")) {
      g_opt.source_pad_ack = 1;
    } else if (!std::strcmp(v, "nymashock-1.29.0-dualshock") || !std::strcmp(v, "nymashock-1.32.1-dualshock")) {
      g_opt.source_pad_ack = 2;
    } else if (!std::strcmp(v, "nymashock-2.8-gamepad")) {
      g_opt.source_pad_ack = 2;
      g_opt.source_pad_plain = 1;
    } else {
      std::fprintf(stderr, "Unsupported input route pad ACK model: %s\n", v);
      std::abort();
    }
    if (sync_rx_enabled()) {
      std::fprintf(stderr, "Source pad ACK timing requires cycle-paced RX\n");
      std::abort();
    }
  }
}

void shift_complete();
void ack_fire();

}  // namespace

namespace sio_detail {

// One byte reaches the devices.
void sio_process_byte(uint8_t byte) {
  const int port = ctrl_port(g_port.ctrl);
  const uint8_t mc_before = static_cast<uint8_t>(g_mc.state);
  const uint8_t dev_before = static_cast<uint8_t>(g_port.active_device);
  bool aborted = false;
  bool muted = false;
  if (pad_ack_model()) {
    if (g_port.dtr_session_first[port]) {
      g_port.dtr_session_mute[port] = byte != 0x01;
      g_port.dtr_session_first[port] = 0;
    }
    muted = g_port.dtr_session_mute[port] != 0;
  }
  bool card_byte = false;
  int card_before = 0;  // the card step this byte found
  auto to_card = [&] {
    card_byte = true;
    card_before = g_mc.state;
    mc_process_byte(byte);
  };
  auto answer_nobody = [&] {
    g_port.rx_data = 0xFF;
    g_port.stat |= kStatTxReady | kStatTxDone;
  };
  auto start_card = [&](int p) {
    if (g_mc.state != 0) {
      count_card_abort(g_port.ctrl);
      aborted = true;
      if (diag_txn_is_open()) diag_txn_end(2);
    }
    g_port.active_device = 2;
    g_mc_slot = p;
    ++g_mc_count.probe;
    g_mc_count.last_caller = g_debug_current_func_addr;
    g_mc.state = 0;
    diag_txn_begin(p);
    to_card();
  };
  auto start_pad = [&] {
    if (g_mc.state != 0) {
      g_mc_saved[g_mc_slot] = g_mc;
      mc_make_idle(g_mc);
    }
    g_port.active_device = 1;
    pad_process_byte(byte);
  };

  if (g_port.active_device == 1) {
    if (g_mc.state >= 10 && g_mc.state <= 12) ++g_pace.pad_byte_in_card_data;
    pad_process_byte(byte);
  } else if (g_port.active_device == 2) {
    if (g_mc.state != 0) {
      to_card();
    } else if (byte == 0x81) {
      start_card(port);
    } else {
      g_port.active_device = 0;
      g_port.selected_slot = port;
      if (byte == 0x01 && !muted) start_pad();
      else answer_nobody();
    }
  } else {
    g_port.selected_slot = port;
    if (byte == 0x01 && !muted) {
      start_pad();
    } else {
      if (g_mc.state != 0 && g_mc_slot != port && diag_txn_is_open()) diag_txn_end(4);
      g_mc = g_mc_saved[port];
      if (byte == 0x81) {
        start_card(port);
      } else if (g_mc.state != 0 && port == g_mc_slot) {
        g_port.active_device = 2;
        if (!diag_txn_is_open()) diag_txn_begin(port);
        to_card();
      } else {
        mc_make_idle(g_mc);
        answer_nobody();
      }
    }
  }
  diag_trace_byte(byte, g_port.rx_data, mc_before, dev_before, aborted);
  if (card_byte) diag_txn_byte(byte, g_port.rx_data, card_before, (g_port.stat & kStatAck) != 0);
}

}  // namespace sio_detail

namespace {

void pace_walk(int32_t n) {
  enum { kEnd, kShift, kAck, kPulse };
  SioPort& p = g_port;
  while (n > 0 || (p.shift_active && p.shift_remaining <= 0) || (p.pending_ack && p.ack_remaining <= 0)) {
    if (p.shift_active && p.shift_remaining <= 0) {
      shift_complete();
      continue;
    }
    if (p.pending_ack && p.ack_remaining <= 0) {
      ack_fire();
      continue;
    }
    int kind = kEnd;
    int32_t step = n;
    if (p.shift_active && p.shift_remaining <= n) {
      kind = kShift;
      step = p.shift_remaining;
    }
    if (p.pending_ack && (p.ack_remaining < step || (p.ack_remaining == step && kind == kEnd))) {
      kind = kAck;
      step = p.ack_remaining;
    }
    if (p.ack_pulse_remaining > 0 &&
        (p.ack_pulse_remaining < step || (p.ack_pulse_remaining == step && kind == kEnd))) {
      kind = kPulse;
      step = p.ack_pulse_remaining;
    }
    if (p.shift_active) p.shift_remaining -= step;
    if (p.pending_ack) p.ack_remaining -= step;
    if (p.ack_pulse_remaining > 0) {
      p.ack_pulse_remaining -= step;
      if (p.ack_pulse_remaining <= 0) {
        p.ack_pulse_remaining = 0;
        p.stat &= static_cast<uint16_t>(~kStatAck);
      }
    }
    n -= step;
    if (kind == kShift) shift_complete();
    else if (kind == kAck) ack_fire();
    else if (kind == kEnd) break;
  }
  if (comparison_timing_model() && pacing_idle()) p.timing_active = 0;
}

void shift_complete() {
  SioPort& p = g_port;
  ++g_pace.shift_completes;
  sr_record(10, p.shift_byte);
  const int32_t irq_en = p.shift_ack_irq_en;
  p.shift_active = 0;
  p.shift_remaining = 0;
  sio_process_byte(p.shift_byte);

  const bool card = p.active_device == 2;
  p.irq_pending_source = card ? 1 : 2;
  p.irq_pending_slot = static_cast<uint8_t>(ctrl_port(p.ctrl));
  p.irq_pending_mc_state = static_cast<uint8_t>(g_mc.state);
  p.irq_pending_byte_seq = sio_get_seq();

  int32_t delay = 170;
  int32_t timed = 0;
  if (p.active_device == 1) {
    const int lp = g_pad.active_logical >= 0 ? g_pad.active_logical : (ctrl_port(p.ctrl) ^ (g_opt.pads_swapped & 1));
    if (g_opt.source_pad_ack == 1 && g_pad.analog[lp] == 0) {
      delay = 64;
      timed = 1;
    } else if (g_opt.source_pad_ack == 2 && (g_opt.source_pad_plain || g_pad.supports_config[lp])) {
      delay = 64;
      timed = 1;
    }
  } else if (card && g_opt.source_card) {
    delay = 256;
    timed = 1;
  }
  if (p.stat & kStatAck) {
    p.pending_ack = 1;
    p.ack_remaining = delay;
    p.pending_ack_irq_en = irq_en;
    p.pending_ack_timed = timed;
    p.irq_pending_delay = static_cast<uint16_t>(delay);
  }
  p.stat &= static_cast<uint16_t>(~kStatAck);
  if (p.tx_buffered) {
    start_shift(p.tx_buffer, p.tx_buffer_ack_irq_en);
    p.tx_buffered = 0;
    p.tx_buffer = 0;
    p.tx_buffer_ack_irq_en = 0;
    ++p.bus_byte_index;
    ++g_pace.tx_buffer_promoted;
    if (p.bus_owner == 1) ++g_pace.tx_buffer_promoted_during_card;
    p.stat |= kStatRxReady | kStatTxDone;
  } else {
    p.stat |= kStatTxReady | kStatRxReady | kStatTxDone;
    if (!p.pending_ack && p.ack_pulse_remaining <= 0) p.timing_active = 0;
  }
}

void ack_fire() {
  SioPort& p = g_port;
  ++g_pace.ack_fires;
  sr_record(11, 0);
  const int32_t irq_en = p.pending_ack_irq_en;
  p.pending_ack = 0;
  p.ack_remaining = 0;
  p.pending_ack_irq_en = 0;
  p.stat |= kStatAck;
  if (p.pending_ack_timed) p.ack_pulse_remaining = kAckPulseCycles;
  else p.ack_visible_reads = 2;
  if ((irq_en || (p.ctrl & kCtrlAckIrq)) && !(p.stat & kStatIrq)) {
    raise_line7(0);
    if (p.irq_pending_source == 1) diag_handoff(5, 0);
  }
  if (pacing_idle()) p.timing_active = 0;
}

void transmit(uint8_t byte) {
  SioPort& p = g_port;
  p.tx_data = byte;
  ++g_pace.tx_writes;
  g_pace.last_ctrl_on_tx = p.ctrl;
  diag_handoff_arm_on_store(byte);
  sr_record(1, byte);
  if (!(p.ctrl & kCtrlTxEnable)) {
    ++g_pace.tx_gated;
    return;
  }
  if (sync_rx_enabled() && p.active_device != 2 && (byte == 0x01 || p.active_device == 1 || p.bus_owner == 2)) {
    const uint16_t stat_before = p.stat;
    clear_pacing();
    p.bus_owner = 2;
    ++p.bus_byte_index;
    p.timing_active = 0;
    sio_process_byte(byte);
    const bool acked = (p.stat & kStatAck) != 0;
    const bool armed = acked && (p.ctrl & kCtrlAckIrq);
    if (armed) {
      p.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone | kStatAck));
      p.pending_ack = 1;
      p.ack_remaining = kSyncAckCycles;
      p.pending_ack_irq_en = 1;
      p.pending_ack_timed = 0;
      p.timing_active = 1;
      event_ring_record_aux(9, 28, kSyncAckCycles);
    } else {
      p.stat |= kStatTxReady | kStatTxDone;
    }
    diag_arm_audit(stat_before, armed, acked);
    return;
  }
  if (p.bus_byte_index == 0) p.bus_owner = byte == 0x81 ? 1 : (byte == 0x01 ? 2 : 3);
  ++p.bus_byte_index;
  const int32_t irq_en = (p.ctrl & kCtrlAckIrq) ? 1 : 0;
  if (!p.shift_active) {
    start_shift(byte, irq_en);
    p.stat &= static_cast<uint16_t>(~(kStatTxReady | kStatTxDone));
    p.timing_active = 1;
  } else if (!p.tx_buffered) {
    p.tx_buffered = 1;
    p.tx_buffer = byte;
    p.tx_buffer_ack_irq_en = irq_en;
    p.stat &= static_cast<uint16_t>(~kStatTxDone);
    ++g_pace.tx_writes_buffered;
    sr_record(8, byte);
  } else {
    ++g_pace.tx_writes_dropped_busy;
    sr_record(9, byte);
  }
}

void control_store(uint16_t value) {
  SioPort& p = g_port;
  const uint16_t old = p.ctrl;
  p.ctrl = value;
  const uint16_t eff = (value & kCtrlReset) ? 0 : value;
  const int old_port = ctrl_port(old);
  const int new_port = ctrl_port(eff);
  const bool old_sel = (old & kCtrlSelect) != 0;
  const bool new_sel = (eff & kCtrlSelect) != 0;

  if (g_opt.pad_mode_model && old_sel && (!new_sel || new_port != old_port))
    pad_sample_mode_button(old_port ^ (g_opt.pads_swapped & 1));
  if (pad_ack_model()) {
    if (old_sel && (!new_sel || new_port != old_port)) {
      p.dtr_session_first[old_port] = 0;
      p.dtr_session_mute[old_port] = 0;
    }
    if (new_sel && (!old_sel || new_port != old_port)) {
      p.dtr_session_first[new_port] = 1;
      p.dtr_session_mute[new_port] = 0;
    }
  }
  if (value & kCtrlAck) {
    p.stat &= static_cast<uint16_t>(~kStatIrq);
    if (p.ack_pulse_remaining <= 0) p.stat &= static_cast<uint16_t>(~kStatAck);
    p.ack_visible_reads = 0;
  }
  if (value & kCtrlReset) {
    if (sio_card_protocol_active()) count_card_abort(value);
    if (diag_txn_is_open()) diag_txn_end(3);
    sr_record(14, 0);
    p.stat = 0x0005;
    p.mode = 0;
    p.ctrl = 0;
    p.baud = 0;
    p.irq_pending = 0;
    p.irq_countdown = 0;
    p.ack_visible_reads = 0;
    drop_exchange();
  }
  const uint16_t now = p.ctrl;
  const bool now_sel = (now & kCtrlSelect) != 0;
  if (!old_sel && now_sel) {
    sr_record(12, 0);
    p.bus_owner = 0;
    p.bus_byte_index = 0;
  }
  if ((old & kCtrlTxEnable) && !(now & kCtrlTxEnable) && (p.shift_active || p.tx_buffered || p.pending_ack)) {
    clear_pacing();
    if (!now_sel) {
      p.bus_owner = 0;
      p.bus_byte_index = 0;
    }
    p.timing_active = p.ack_pulse_remaining > 0 ? 1 : 0;
    p.stat |= kStatTxReady | kStatTxDone;
  }
  if (old_sel && !now_sel) {
    sr_record(13, 0);
    if (p.active_device == 2) g_mc_saved[g_mc_slot].flag = g_mc.flag;
    if (diag_txn_is_open()) diag_txn_end(6);
    drop_exchange();
    if (comparison_timing_model()) p.stat &= static_cast<uint16_t>(~kStatAck);
    p.stat |= kStatTxReady | kStatTxDone;
  }
}

void poll_debug_server() {
  if ((++s_access_count & 1023u) == 0) debug_server_poll();
}

}  // namespace

extern "C" {

void sio_init(void) {
  read_models();
  const SioOptions keep = g_opt;
  g_port = SioPort{};
  g_opt = keep;
  pad_reset_all();
  for (int i = 0; i < 2; ++i) g_pad.power_on_first[i] = g_opt.source_pad_ack == 1 ? 1 : 0;
  mc_reset_all();
  diag_reset_session();
  s_hold_armed = 0;
}

uint32_t sio_read(uint32_t address) {
  poll_debug_server();
  sio_tick(0);
  SioPort& p = g_port;
  switch (address - 0x1F801040u) {
    case 0x00: {
      p.stat &= static_cast<uint16_t>(~kStatRxReady);
      if (p.active_device == 2 && g_mc.state >= 10 && g_mc.state <= 12)
        card_data_writes_arm(p.rx_data, static_cast<uint8_t>(g_mc.state), g_mc.data_idx, g_mc_slot);
      sr_record(2, p.rx_data);
      return p.rx_data;
    }
    case 0x04: {
      const uint16_t v = p.stat;
      if (v != s_last_stat_seen) sr_record(3, 0, v);
      s_last_stat_seen = v;
      if (p.ack_visible_reads >= 1) {
        if (--p.ack_visible_reads == 0) p.stat &= static_cast<uint16_t>(~kStatAck);
      }
      return v;
    }
    case 0x08: return p.mode;
    case 0x0A: return p.ctrl;
    case 0x0E: return p.baud;
    case 0x18: return p.sio1_mode;
    case 0x1A: return p.sio1_ctrl;
    case 0x1E: return p.sio1_baud;
    default: return 0;
  }
}

int sio_read_quiet_for(uint32_t, uint64_t behind) {
  // Between events the port only counts down. The one change a read could
  // see is the end of an ACK pulse, which clears the ACK status bit. What
  // a read changes (RX ready, the ACK read count, the IRQ countdown by
  // accesses) is looked at by the port only at its events.
  const SioPort& p = g_port;
  return !p.timing_active || p.ack_pulse_remaining <= 0 || static_cast<uint64_t>(p.ack_pulse_remaining) > behind ? 1
                                                                                                                 : 0;
}

void sio_write(uint32_t address, uint32_t value) {
  poll_debug_server();
  debug_server_log_sio_write(address, value, 4);
  SioPort& p = g_port;
  const uint16_t v16 = static_cast<uint16_t>(value);
  switch (address - 0x1F801040u) {
    case 0x00: transmit(static_cast<uint8_t>(value)); break;
    case 0x08:
      p.mode = static_cast<uint16_t>(v16 & 0x01FFu);  // bits 9-15 are not writable
      sr_record(5, 0, v16);
      break;
    case 0x0A:
      sr_record(4, 0, v16);
      control_store(v16);
      break;
    case 0x0E:
      p.baud = v16;
      sr_record(6, 0, v16);
      break;
    case 0x18: p.sio1_mode = v16; break;
    case 0x1A: p.sio1_ctrl = static_cast<uint16_t>(v16 & ~0x0050); break;
    case 0x1E: p.sio1_baud = v16; break;
    default: break;
  }
  sio_tick(0);
}

void sio_advance(uint32_t cycles) {
  ++g_pace.advance_called;
  if (cycles == 0 || !g_port.timing_active) return;
  ++g_pace.advance_with_work;
  while (cycles > 0) {
    const int32_t step = cycles > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(cycles);
    pace_walk(step);
    cycles -= static_cast<uint32_t>(step);
  }
}

void sio_tick(int cycles) {
  if (cycles > 0) pace_walk(cycles);
  SioPort& p = g_port;
  if (p.irq_pending && p.irq_countdown > 0) {
    if (--p.irq_countdown == 0) {
      p.irq_pending = 0;
      p.ack_visible_reads = 2;
      p.stat |= 0x0085;
      if (!(p.stat & kStatIrq)) raise_line7(1);
    }
  }
}

void sio_tick_quantum(void) { sio_tick(64); }

uint32_t sio_cycles_to_irq(uint32_t mask) {
  if (!(mask & 0x80)) return 0xFFFFFFFFu;
  const SioPort& p = g_port;
  uint32_t best = (p.irq_pending && p.irq_countdown > 0) ? static_cast<uint32_t>(p.irq_countdown) : 0xFFFFFFFFu;
  if (p.timing_active) {
    if (p.pending_ack && p.ack_remaining > 0 && static_cast<uint32_t>(p.ack_remaining) < best)
      best = static_cast<uint32_t>(p.ack_remaining);
    if (p.shift_active && p.shift_remaining > 0 && static_cast<uint32_t>(p.shift_remaining) < best)
      best = static_cast<uint32_t>(p.shift_remaining);
  }
  return best;
}

uint32_t sio_cycles_to_irq_from(uint32_t mask, uint64_t) { return sio_cycles_to_irq(mask); }

int sio_card_protocol_active(void) {
  return (g_mc.state != 0 || g_mc_saved[0].state != 0 || g_mc_saved[1].state != 0) ? 1 : 0;
}

int sio_hold_present_for_card(void) {
  if (!sio_card_protocol_active()) {
    s_hold_armed = 0;
    return 0;
  }
  const uint32_t seq = sio_get_seq();
  const uint64_t now = psx_get_cycle_count();
  if (s_hold_armed && seq == s_hold_seq) return (now - s_hold_cycle) < kHoldPresentCycles ? 1 : 0;
  s_hold_seq = seq;
  s_hold_cycle = now;
  s_hold_armed = 1;
  return 1;
}

void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(void) { return 0; }
void sio_set_multitap_analog(int on) { g_opt.multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return g_opt.multitap_analog_hack; }
void sio_set_pads_swapped(int on) { g_opt.pads_swapped = on ? 1 : 0; }
int sio_get_pads_swapped(void) { return g_opt.pads_swapped; }

void sio_set_legacy_cfg(int on) {
  g_pad_legacy_cfg = on ? 1 : 0;
  g_pad.in_config[0] = 0;
  g_pad.in_config[1] = 0;
}
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

uint16_t sio_peek_stat(void) { return g_port.stat; }
uint16_t sio_peek_ctrl(void) { return g_port.ctrl; }
uint8_t sio_peek_rx_data(void) { return g_port.rx_data; }
int32_t sio_peek_ack_visible_reads(void) { return g_port.ack_visible_reads; }

void sio_get_freeze_diag(int32_t* pending, int32_t* countdown, uint16_t* stat, uint16_t* ctrl, int32_t* card_active) {
  if (pending) *pending = g_port.irq_pending;
  if (countdown) *countdown = g_port.irq_countdown;
  if (stat) *stat = g_port.stat;
  if (ctrl) *ctrl = g_port.ctrl;
  if (card_active) *card_active = sio_card_protocol_active();
}

void sio_get_pace_state(uint64_t record[16]) {
  if (!record) return;
  const SioPort& p = g_port;
  const uint64_t v[16] = {1,
                          64,
                          static_cast<uint64_t>(p.shift_active),
                          static_cast<uint64_t>(static_cast<int64_t>(p.shift_remaining)),
                          static_cast<uint64_t>(p.tx_buffered),
                          static_cast<uint64_t>(p.pending_ack),
                          static_cast<uint64_t>(static_cast<int64_t>(p.ack_remaining)),
                          static_cast<uint64_t>(p.bus_owner),
                          p.bus_byte_index,
                          g_pace.tx_writes_buffered,
                          g_pace.tx_writes_dropped_busy,
                          0,
                          g_pace.tx_buffer_promoted,
                          g_pace.tx_buffer_promoted_during_card,
                          g_pace.pad_byte_in_card_data,
                          0};
  std::memcpy(record, v, sizeof v);
}

uint64_t sio_get_advance_called(void) { return g_pace.advance_called; }
uint64_t sio_get_advance_with_work(void) { return g_pace.advance_with_work; }
void sio_get_burst_stats(uint64_t record[10]) {
  if (record) std::memset(record, 0, 10 * sizeof(uint64_t));
}

}  // extern "C"
