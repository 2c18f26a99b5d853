// The controller's snapshot section: guest-visible state and deadlines
// relative to the current cycle, never host values. Only the newest layout
// (5) is written; layouts 0 to 4 are still read, the fields they lack taking
// their power-on values. With a comparison timing model on, layout 5 carries
// the model flags and a tail with the model's state (absolute cycles); a
// section whose flags differ from the running models is refused.
//
// These bytes also come from netplay peers, so every count, index and size
// is range-checked and a refusal changes nothing.
#include <cstring>
#include <memory>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "cdrom/cdrom_snapshot.h"
#include "cdrom/cdrom_turbo.h"
#include "gpu/pst_cursor.h"

using namespace cdrom_internal;

namespace {

constexpr uint32_t kLayout0 = 4935;
constexpr uint32_t kLayout1 = 23739;
constexpr uint32_t kLayout2 = 23744;
constexpr uint32_t kLayout3 = 23749;
constexpr uint32_t kLayout4 = 23761;
constexpr uint32_t kLayout5 = 23770;

uint32_t tag(const char *t) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// Cycles from now until `due` (0 when none or past, at most 0x7FFFFFFF).
uint32_t until(uint64_t due) {
  const uint64_t t = now();
  if (due == 0 || due <= t) return 0;
  const uint64_t d = due - t;
  return d > 0x7FFFFFFFull ? 0x7FFFFFFFu : uint32_t(d);
}

uint32_t held_presentation() {
  if (cd.pending_present_due == 0) return 0;
  const uint64_t t = now();
  if (cd.pending_present_due <= t) return 1;
  const uint64_t d = cd.pending_present_due - t;
  return d >= 0x7FFFFFFFull ? 0x80000000u : uint32_t(d) + 1;
}

// The comparison tail's state, staged like the base part.
struct SourceStaged {
  uint64_t command_due, ready_due, reset_due;
  int32_t phase, args, read_start_lba;
  uint32_t tape_cursor, tape_draws;
  SourceCdda cdda_model;
  SourceFifo fifo_model;
  // Drive-head model and the lid notice.
  int32_t head_valid, head_lba, head_target;
  uint64_t head_due;
  int32_t hold, reset_phase, subq_lba;
  uint8_t lid_notice, lid_response;
};

// Base fields carried in a form of their own: deadlines relative to the
// current cycle, values derived when written.
struct BaseWire {
  uint32_t present_in = 0;  // cycles until the response interrupt shows
  uint32_t holding = 0;     // whether the data FIFO holds data; not read back
  uint32_t frame = 0;       // frame number, always 0
  int32_t speed = 0, game_speed = 0, instant = 0;
  uint32_t second_in = 0;  // cycles until the pending second response
  uint32_t held = 0;       // held presentation: 0 none, 1 due now, n + 1 in n cycles
  uint8_t setloc_pending = 0;
};

// Tail fields taken as a whole: absolute deadlines, the lid and the clock
// tape's identity; committed only when the tail checks out.
struct TailWire {
  uint8_t paused = 0;
  uint64_t held_due = 0, second_due = 0, present_due = 0, sector_due = 0, lid_close = 0;
  uint8_t lid_open = 0, latch = 0;
  int32_t lid_irq = 0;
  uint8_t identity[32] = {};
  uint32_t count = 0;
};

// Everything the section restores, staged so that a refusal changes nothing.
struct Staged {
  CdromState c;
  XaDecoderState x;
  CddaState a;
  int32_t speed, game_speed, instant;
  uint8_t paused_in_base;
  SourceStaged src;
};

// A tail is written when a model other than the explicit seek alone is on.
bool tail_expected() { return (source_snapshot_flags() & ~(1u << 3)) != 0; }

// The comparison tail, described once for writing and reading.
template <class IO>
void cd_visit_tail(IO &io, SourceStaged &src, TailWire &w) {
  io.mark_u32(tag("SCD2"));
  io.mark_u32(source_snapshot_flags());
  io.u8(w.paused);
  io.i32(src.read_start_lba);
  io.u64(w.held_due);
  io.u64(w.second_due);
  io.u64(w.present_due);
  io.u64(w.sector_due);
  io.u64(w.lid_close);
  io.u8(w.lid_open);
  io.u8(w.latch);
  io.i32(w.lid_irq);
  if (s_source_clock) {
    io.u64(src.command_due);
    io.u64(src.ready_due);
    io.u64(src.reset_due);
    io.bytes(w.identity, 32);
    io.u32(w.count);
    io.u32(src.tape_cursor);
    io.u32(src.tape_draws);
    io.i32(src.phase);
    io.i32(src.args);
  } else if (s_console_response_model) {
    io.u64(src.command_due);
  }
  if (s_source_cdda_model) {
    SourceCdda &m = src.cdda_model;
    io.i32(m.starting);
    io.i32(m.subq_valid);
    io.i32(m.held_track);
    io.i32(m.played);
    io.i32(m.startup);
    io.i32(m.buffer_index);
    io.i32(m.last_digit);
    io.bytes(m.buffers, sizeof m.buffers);
    io.bytes(m.queued, 8);
    io.i32(m.queued_irq);
    io.i32(m.queued_len);
  }
  if (s_nymashock_drive) {
    io.i32(src.head_valid);
    io.i32(src.head_lba);
    io.i32(src.head_target);
    io.u64(src.head_due);
    io.i32(src.hold);
    io.i32(src.reset_phase);
    io.i32(src.subq_lba);
    io.u8(src.lid_notice);
    io.u8(src.lid_response);
  }
  if (s_source_fifo_model) {
    SourceFifo &f = src.fifo_model;
    io.bytes(f.fifo, sizeof f.fifo);
    io.i32(f.read);
    io.i32(f.end);
    io.bytes(f.sector, sizeof f.sector);
    io.i32(f.unloaded);
  }
}

SourceStaged capture_source() {
  return SourceStaged{s_source_command_due,
                      s_source_ready_due,
                      s_source_reset_due,
                      s_source_command_phase,
                      s_source_args_remaining,
                      s_source_read_start_lba,
                      s_source_clock_tape.cursor,
                      s_source_clock_calls,
                      source_cdda,
                      source_fifo,
                      source_drive_head_valid,
                      source_drive_head_lba,
                      source_drive_head_target,
                      source_drive_head_due,
                      source_drive_hold_logical,
                      source_reset_phase,
                      source_drive_subq_lba,
                      s_source_lid_notice_pending,
                      s_source_lid_response};
}

TailWire capture_tail() {
  TailWire w;
  w.paused = cd.source_seek_paused;
  w.held_due = cd.pending_present_due;
  w.second_due = cd.pending.active ? cd.pending.due : 0;
  w.present_due = cd.irq_present_due;
  w.sector_due = cd.reading && cd.read_delay > 0 ? now() + uint64_t(cd.read_delay) : 0;
  w.lid_close = cd.lid.close_cycle;
  w.lid_open = cd.lid.open;
  w.latch = cd.lid.shell_latch;
  w.lid_irq = cd.lid_irq_pending;
  std::memcpy(w.identity, s_source_clock_tape.identity, sizeof w.identity);
  w.count = s_source_clock_tape.count;
  return w;
}

void source_snapshot_emit(PstWriteVisitor &io) {
  auto src = std::make_unique<SourceStaged>(capture_source());
  TailWire w = capture_tail();
  cd_visit_tail(io, *src, w);
}

uint32_t tail_bytes() {
  if (!tail_expected()) return 0;
  PstWriteVisitor io{pst_counting_cursor()};
  source_snapshot_emit(io);
  return uint32_t(io.c.total);
}

// The base part up to `layout` (0 to 5), described once for writing and
// reading; each newer layout appends one tagged group.
template <class IO>
void cd_visit_base(IO &io, CdromState &c, XaDecoderState &x, CddaState &a, BaseWire &w, int layout) {
  io.u8(c.index_reg);
  io.u8(c.stat_reg);
  io.u8(c.request_reg);
  io.u8(c.irq_enable);
  io.u8(c.irq_flag);
  io.i32(c.intc_request_latched);
  io.u32(c.irq_generation);
  io.u32(c.intc_latched_generation);
  io.u32(w.present_in);
  io.bytes(c.param_fifo, 16);
  io.i32(c.param_count);
  io.bytes(c.response_fifo, 16);
  io.i32(c.response_read);
  io.i32(c.response_count);
  io.bytes(c.data_fifo.data, kSectorBytes);
  io.i32(c.data_fifo.pos);
  io.u32(w.holding);
  io.i32(c.data_fifo.size);
  io.bytes(c.last_sector_buffer, kSectorBytes);
  io.i32(c.last_sector_lba);
  io.i32(c.last_sector_size);
  io.bytes(c.last_valid_subq, 12);
  io.i32(c.last_valid_subq_available);
  io.u32(w.frame);
  io.u8(c.last_sector_mode);
  io.u8(c.last_sector_have_raw);
  io.u8(c.last_sector_raw_mode);
  io.u8(c.last_sector_xa_file);
  io.u8(c.last_sector_xa_channel);
  io.u8(c.last_sector_xa_submode);
  io.u8(c.last_sector_xa_coding);
  io.u8(c.seek_min);
  io.u8(c.seek_sec);
  io.u8(c.seek_sect);
  io.i32(c.setloc_lba);
  io.i32(c.setloc_seek_far);
  io.i32(c.reading);
  io.i32(c.read_min);
  io.i32(c.read_sec);
  io.i32(c.read_sect);
  io.u8(c.mode_reg);
  io.u8(c.read_cmd);
  io.i32(c.read_delay);
  io.u8(c.filter_file);
  io.u8(c.filter_channel);
  io.u8(c.cd_muted);
  io.i32(a.playing);
  io.i32(a.track);
  io.i32(a.lba);
  io.i32(a.delay);
  io.i32(a.data_end_pending);
  io.i32(x.data_end_pending);
  io.u64(a.sectors_played);
  io.i32(x.hist_l[0]);
  io.i32(x.hist_l[1]);
  io.i32(x.hist_r[0]);
  io.i32(x.hist_r[1]);
  io.u8(x.stream_file);
  io.u8(x.stream_channel);
  io.u8(x.stream_coding);
  io.i32(x.stream_active);
  io.i32(w.speed);
  io.i32(w.game_speed);
  io.i32(w.instant);
  io.u8(c.pending.cmd);
  io.i32(c.pending.active);
  io.u32(w.second_in);
  io.i32(c.pending.second);
  io.u8(c.queued_cmd.cmd);
  io.bytes(c.queued_cmd.params, 16);
  io.i32(c.queued_cmd.count);
  io.i32(c.queued_cmd.queued);
  io.u8(c.pending_dataready);
  io.u8(c.pending_dataready_stat);
  if (layout < 1) return;
  io.mark_u32(tag("CDF2"));
  io.i32(c.ring_read);
  io.i32(c.ring_write);
  io.i32(c.pending_dataready_slot);
  io.u32(w.held);
  for (RingSlot &slot : c.ring) {
    io.bytes(slot.data, kSectorBytes);
    io.i32(slot.loaded);
    io.i32(slot.size);
  }
  if (layout < 2) return;
  io.mark_u32(tag("CDF3"));
  io.u8(w.setloc_pending);
  if (layout < 3) return;
  io.mark_u32(tag("CDF4"));
  io.u8(c.read_has_sector);
  if (layout < 4) return;
  io.mark_u32(tag("CDF5"));
  io.u32(c.cd_pending_vol);
  io.u32(c.cd_decode_vol);
  if (layout < 5) return;
  io.mark_u32(tag("CDF6"));
  io.mark_u32(source_snapshot_flags());
  io.u8(c.source_seek_paused);
}

void emit(PstWriteVisitor &io) {
  BaseWire w;
  w.present_in = until(cd.irq_present_due);
  w.holding = fifo_holding() ? 1 : 0;
  w.speed = cdrom_get_speed();
  w.game_speed = cdrom_get_game_speed();
  w.instant = cdrom_get_instant_rate();
  w.second_in = cd.pending.active ? until(cd.pending.due) : 0;
  w.held = held_presentation();
  w.setloc_pending = cd.setloc_pending ? 1 : 0;
  cd_visit_base(io, cd, xa, cdda, w, 5);
  if (tail_expected()) source_snapshot_emit(io);
}

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// The layout a section length belongs to; -1 for none.
int layout_of(uint32_t length) {
  const uint32_t sizes[] = {kLayout0, kLayout1, kLayout2, kLayout3, kLayout4, kLayout5};
  for (int n = 0; n < 6; ++n)
    if (length == sizes[n]) return n;
  return -1;
}

// Decodes `bytes` into `s` (a copy of the live state) and checks it whole.
bool parse(const uint8_t *bytes, uint32_t length, Staged &s) {
  if (!bytes) return false;
  const int layout = layout_of(length);
  if (layout < 0) return false;
  CdromState &c = s.c;
  // Fields that older layouts lack take their power-on values.
  c.ring_read = c.ring_write = 0;
  c.pending_dataready_slot = 0;
  c.pending_present_due = 0;
  for (RingSlot &slot : c.ring) {
    slot.size = 0;
    slot.loaded = 0;
  }
  c.setloc_pending = 0;
  c.read_has_sector = 0;
  c.cd_pending_vol = c.cd_decode_vol = kIdentityVolume;
  c.source_seek_paused = 0;

  BaseWire w;
  PstReadVisitor r{pst_read_cursor(bytes, length)};
  cd_visit_base(r, c, s.x, s.a, w, layout);
  if (!r.ok || !r.at_end()) return false;
  const uint64_t t = now();
  c.irq_present_due = w.present_in ? t + w.present_in : 0;
  c.pending.due = c.pending.active ? t + w.second_in : 0;
  s.speed = w.speed;
  s.game_speed = w.game_speed;
  s.instant = w.instant;

  // Ranges of the base fields (common to every layout).
  if (c.index_reg > 3 || !in(c.param_count, 0, 16) || !in(c.response_count, 0, 16) ||
      !in(c.response_read, 0, c.response_count) || !in(c.last_valid_subq_available, 0, 1))
    return false;
  if (!in(c.data_fifo.size, 0, int32_t(kSectorBytes)) || !in(c.data_fifo.pos, 0, int32_t(kSectorBytes)) ||
      !in(c.last_sector_size, 0, int32_t(kSectorBytes)))
    return false;
  if (c.intc_request_latched > 1 || c.intc_request_latched < 0 || w.present_in > 0x7FFFFFFFu ||
      w.second_in > 0x7FFFFFFFu)
    return false;
  if (c.reading < 0 || c.reading > 1 || c.setloc_seek_far < 0 || c.setloc_seek_far > 1 || c.read_delay < 0)
    return false;
  if (!in(s.a.playing, 0, 1) || !in(s.a.track, 0, 99) || !in(s.a.data_end_pending, 0, 1) ||
      !in(s.x.data_end_pending, 0, 1) || !in(s.x.stream_active, 0, 1) || s.a.delay < 0)
    return false;
  if (s.speed < 0 || s.game_speed < 0 || s.instant < 1) return false;
  if (!in(c.pending.active, 0, 1) || !in(c.pending.second, 0, 1) || !in(c.queued_cmd.count, 0, 16) ||
      !in(c.queued_cmd.queued, 0, 1) || c.pending_dataready > 1)
    return false;
  if (layout == 0) return c.pending_dataready == 0;

  if (!in(c.ring_read, 0, kRingSlots - 1) || !in(c.ring_write, 0, kRingSlots - 1) ||
      !in(c.pending_dataready_slot, 0, kRingSlots - 1) || w.held > (s_source_clock ? 2001u : 501u))
    return false;
  c.pending_present_due = w.held == 0 ? 0 : (w.held == 1 ? t : t + w.held - 1);
  for (const RingSlot &slot : c.ring)
    if (slot.loaded < 0 || slot.loaded > slot.size || slot.size > int32_t(kSectorBytes)) return false;
  if (w.setloc_pending > 1 || c.read_has_sector > 1 || c.source_seek_paused > 1) return false;
  c.setloc_pending = w.setloc_pending;
  if (layout >= 5) s.paused_in_base = c.source_seek_paused;
  return true;
}

// Checks the comparison tail against the running models and stages it.
bool source_snapshot_parse(const uint8_t *bytes, uint32_t length, Staged &s) {
  if (!bytes || length <= 8) return false;
  CdromState &c = s.c;
  SourceStaged &src = s.src;
  TailWire w;
  PstReadVisitor r{pst_read_cursor(bytes, length)};
  cd_visit_tail(r, src, w);
  if (!r.ok || !r.at_end()) return false;
  if (w.paused > 1 || w.paused != s.paused_in_base || !in(src.read_start_lba, -150, 450000) || w.lid_open > 1 ||
      w.latch > 1 || !in(w.lid_irq, 0, 1))
    return false;
  if (s_source_clock) {
    if (w.count > s_source_clock_tape.count || src.tape_cursor > w.count || !in(src.phase, -1, 1) ||
        !in(src.args, 0, 16) || src.tape_cursor < src.tape_draws ||
        !cd_tape_starts_with(&s_source_clock_tape, w.identity, w.count))
      return false;
  }
  if (s_source_cdda_model) {
    const SourceCdda &m = src.cdda_model;
    if (!in(m.starting, 0, 1) || !in(m.subq_valid, 0, 1) || !in(m.held_track, -1, 255) || m.played < 0 ||
        !in(m.startup, 0, 2) || !in(m.buffer_index, 0, 1) || !(in(m.last_digit, 0, 15) || m.last_digit == 255) ||
        !in(m.queued_irq, 0, 5) || !in(m.queued_len, 0, 8))
      return false;
  }
  if (s_nymashock_drive) {
    if (!in(src.head_valid, 0, 1) || !in(src.head_lba, -150, 450000) || !in(src.subq_lba, -150, 450000) ||
        !in(src.head_target, 0, 450000) || !in(src.hold, 0, 1) || !in(src.reset_phase, 0, 3) ||
        (src.head_valid && src.head_due == 0) || src.lid_notice > 1 ||
        (!s_cd_210_lid_model && (src.lid_notice || src.lid_response)))
      return false;
  }
  if (s_source_fifo_model) {
    const SourceFifo &f = src.fifo_model;
    if (f.read < 0 || f.read > f.end || f.end > int32_t(sizeof f.fifo) || !in(f.unloaded, 0, 2340)) return false;
  }
  c.source_seek_paused = w.paused;
  c.pending_present_due = w.held_due;
  c.pending.due = c.pending.active ? w.second_due : 0;
  c.irq_present_due = w.present_due;
  if (c.reading && w.sector_due) {
    const uint64_t t = now();
    const uint64_t d = w.sector_due > t ? w.sector_due - t : 0;
    c.read_delay = d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
  }
  c.lid.close_cycle = w.lid_close;
  c.lid.open = w.lid_open;
  c.lid.shell_latch = w.latch;
  c.lid_irq_pending = w.lid_irq;
  return true;
}

// The base part and, when the models want one, the tail; all staged.
bool parse_section(const uint8_t *bytes, uint32_t length, Staged &s) {
  if (!tail_expected()) {
    if (source_snapshot_flags() && length != kLayout5) return false;
    return parse(bytes, length, s);
  }
  const uint32_t tail = tail_bytes();
  if (!bytes || length != kLayout5 + tail) return false;
  return parse(bytes, kLayout5, s) && source_snapshot_parse(bytes + kLayout5, tail, s);
}

std::unique_ptr<Staged> stage() {
  auto s = std::make_unique<Staged>();
  s->c = cd;
  s->x = xa;
  s->a = cdda;
  s->src = capture_source();
  return s;
}

}  // namespace

extern "C" {

uint32_t cdrom_snapshot_bytes(void) {
  PstWriteVisitor io{pst_counting_cursor()};
  emit(io);
  return uint32_t(io.c.total);
}

void cdrom_snapshot_write(uint8_t *buffer) {
  if (!buffer) return;
  PstWriteVisitor io{pst_buffer_cursor(buffer, kLayout5 + tail_bytes())};
  emit(io);
}

int cdrom_snapshot_validate(const uint8_t *bytes, uint32_t length, uint32_t *model_flags) {
  if (model_flags) *model_flags = source_snapshot_flags();
  auto s = stage();
  return parse_section(bytes, length, *s) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t *bytes, uint32_t length) {
  auto s = stage();
  if (!parse_section(bytes, length, *s)) return 0;
  cd = s->c;
  xa = s->x;
  cdda = s->a;
  if (tail_expected()) {
    const SourceStaged &src = s->src;
    s_source_read_start_lba = src.read_start_lba;
    if (s_source_clock) {
      s_source_command_due = src.command_due;
      s_source_ready_due = src.ready_due;
      s_source_reset_due = src.reset_due;
      s_source_command_phase = src.phase;
      s_source_args_remaining = src.args;
      s_source_clock_tape.cursor = src.tape_cursor;
      s_source_clock_calls = src.tape_draws;
    } else if (s_console_response_model) {
      s_source_command_due = src.command_due;
    }
    if (s_source_cdda_model) source_cdda = src.cdda_model;
    if (s_source_fifo_model) source_fifo = src.fifo_model;
    if (s_nymashock_drive) {
      source_drive_head_valid = src.head_valid;
      source_drive_head_lba = src.head_lba;
      source_drive_head_target = src.head_target;
      source_drive_head_due = src.head_due;
      source_drive_hold_logical = src.hold;
      source_reset_phase = src.reset_phase;
      source_drive_subq_lba = src.subq_lba;
      s_source_lid_notice_pending = src.lid_notice;
      s_source_lid_response = src.lid_response;
    }
  }
  cdrom_set_speed(s->speed);
  cdrom_set_game_speed(s->game_speed);
  cdrom_set_instant_rate(s->instant);
  return 1;
}

}  // extern "C"
