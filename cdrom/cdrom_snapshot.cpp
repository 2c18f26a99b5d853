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

uint32_t tag(const char *t) { return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 | uint32_t(uint8_t(t[3])) << 24; }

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

void source_snapshot_emit(PstCursor *c) {
  const uint32_t flags = source_snapshot_flags();
  pst_w_u32(c, tag("SCD2"));
  pst_w_u32(c, flags);
  pst_w_u8(c, cd.source_seek_paused);
  pst_w_i32(c, s_source_read_start_lba);
  pst_w_u64(c, cd.pending_present_due);
  pst_w_u64(c, cd.pending.active ? cd.pending.due : 0);
  pst_w_u64(c, cd.irq_present_due);
  pst_w_u64(c, cd.reading && cd.read_delay > 0 ? now() + uint64_t(cd.read_delay) : 0);
  pst_w_u64(c, cd.lid.close_cycle);
  pst_w_u8(c, cd.lid.open);
  pst_w_u8(c, cd.lid.shell_latch);
  pst_w_i32(c, cd.lid_irq_pending);
  if (s_source_clock) {
    pst_w_u64(c, s_source_command_due);
    pst_w_u64(c, s_source_ready_due);
    pst_w_u64(c, s_source_reset_due);
    pst_w_bytes(c, s_source_clock_tape.identity, 32);
    pst_w_u32(c, s_source_clock_tape.count);
    pst_w_u32(c, s_source_clock_tape.cursor);
    pst_w_u32(c, s_source_clock_calls);
    pst_w_i32(c, s_source_command_phase);
    pst_w_i32(c, s_source_args_remaining);
  }
  if (s_source_cdda_model) {
    const SourceCdda &m = source_cdda;
    for (int32_t v : {m.starting, m.subq_valid, m.held_track, m.played, m.startup, m.buffer_index, m.last_digit})
      pst_w_i32(c, v);
    pst_w_bytes(c, m.buffers, sizeof m.buffers);
    pst_w_bytes(c, m.queued, 8);
    pst_w_i32(c, m.queued_irq);
    pst_w_i32(c, m.queued_len);
  }
  if (s_nymashock_drive) {
    pst_w_i32(c, source_drive_head_valid);
    pst_w_i32(c, source_drive_head_lba);
    pst_w_i32(c, source_drive_head_target);
    pst_w_u64(c, source_drive_head_due);
    pst_w_i32(c, source_drive_hold_logical);
    pst_w_i32(c, source_reset_phase);
    pst_w_i32(c, source_drive_subq_lba);
    pst_w_u8(c, s_source_lid_notice_pending);
    pst_w_u8(c, s_source_lid_response);
  }
  if (s_source_fifo_model) {
    const SourceFifo &f = source_fifo;
    pst_w_bytes(c, f.fifo, sizeof f.fifo);
    pst_w_i32(c, f.read);
    pst_w_i32(c, f.end);
    pst_w_bytes(c, f.sector, sizeof f.sector);
    pst_w_i32(c, f.unloaded);
  }
}

uint32_t tail_bytes() {
  if (!tail_expected()) return 0;
  PstCursor c = pst_counting_cursor();
  source_snapshot_emit(&c);
  return uint32_t(c.total);
}

void emit(PstCursor *c) {
  pst_w_u8(c, cd.index_reg);
  pst_w_u8(c, cd.stat_reg);
  pst_w_u8(c, cd.request_reg);
  pst_w_u8(c, cd.irq_enable);
  pst_w_u8(c, cd.irq_flag);
  pst_w_i32(c, cd.intc_request_latched);
  pst_w_u32(c, cd.irq_generation);
  pst_w_u32(c, uint32_t(cd.intc_latched_generation));
  pst_w_u32(c, until(cd.irq_present_due));
  pst_w_bytes(c, cd.param_fifo, 16);
  pst_w_i32(c, cd.param_count);
  pst_w_bytes(c, cd.response_fifo, 16);
  pst_w_i32(c, cd.response_read);
  pst_w_i32(c, cd.response_count);
  pst_w_bytes(c, cd.data_fifo.data, kSectorBytes);
  pst_w_i32(c, cd.data_fifo.pos);
  pst_w_u32(c, fifo_holding() ? 1 : 0);
  pst_w_i32(c, cd.data_fifo.size);
  pst_w_bytes(c, cd.last_sector_buffer, kSectorBytes);
  pst_w_i32(c, cd.last_sector_lba);
  pst_w_i32(c, cd.last_sector_size);
  pst_w_bytes(c, cd.last_valid_subq, 12);
  pst_w_i32(c, cd.last_valid_subq_available);
  pst_w_u32(c, 0);  // frame number, always 0
  pst_w_u8(c, cd.last_sector_mode);
  pst_w_u8(c, cd.last_sector_have_raw);
  pst_w_u8(c, cd.last_sector_raw_mode);
  pst_w_u8(c, cd.last_sector_xa_file);
  pst_w_u8(c, cd.last_sector_xa_channel);
  pst_w_u8(c, cd.last_sector_xa_submode);
  pst_w_u8(c, cd.last_sector_xa_coding);
  pst_w_u8(c, cd.seek_min);
  pst_w_u8(c, cd.seek_sec);
  pst_w_u8(c, cd.seek_sect);
  pst_w_i32(c, cd.setloc_lba);
  pst_w_i32(c, cd.setloc_seek_far);
  pst_w_i32(c, cd.reading);
  pst_w_i32(c, cd.read_min);
  pst_w_i32(c, cd.read_sec);
  pst_w_i32(c, cd.read_sect);
  pst_w_u8(c, cd.mode_reg);
  pst_w_u8(c, cd.read_cmd);
  pst_w_i32(c, cd.read_delay);
  pst_w_u8(c, cd.filter_file);
  pst_w_u8(c, cd.filter_channel);
  pst_w_u8(c, cd.cd_muted);
  pst_w_i32(c, cdda.playing);
  pst_w_i32(c, cdda.track);
  pst_w_i32(c, cdda.lba);
  pst_w_i32(c, cdda.delay);
  pst_w_i32(c, cdda.data_end_pending);
  pst_w_i32(c, xa.data_end_pending);
  pst_w_u64(c, cdda.sectors_played);
  pst_w_i32(c, xa.hist_l[0]);
  pst_w_i32(c, xa.hist_l[1]);
  pst_w_i32(c, xa.hist_r[0]);
  pst_w_i32(c, xa.hist_r[1]);
  pst_w_u8(c, xa.stream_file);
  pst_w_u8(c, xa.stream_channel);
  pst_w_u8(c, xa.stream_coding);
  pst_w_i32(c, xa.stream_active);
  pst_w_i32(c, cdrom_get_speed());
  pst_w_i32(c, cdrom_get_game_speed());
  pst_w_i32(c, cdrom_get_instant_rate());
  pst_w_u8(c, cd.pending.cmd);
  pst_w_i32(c, cd.pending.active);
  pst_w_u32(c, cd.pending.active ? until(cd.pending.due) : 0);
  pst_w_i32(c, cd.pending.second);
  pst_w_u8(c, cd.queued_cmd.cmd);
  pst_w_bytes(c, cd.queued_cmd.params, 16);
  pst_w_i32(c, cd.queued_cmd.count);
  pst_w_i32(c, cd.queued_cmd.queued);
  pst_w_u8(c, cd.pending_dataready);
  pst_w_u8(c, cd.pending_dataready_stat);
  pst_w_u32(c, tag("CDF2"));
  pst_w_i32(c, cd.ring_read);
  pst_w_i32(c, cd.ring_write);
  pst_w_i32(c, cd.pending_dataready_slot);
  pst_w_u32(c, held_presentation());
  for (const RingSlot &s : cd.ring) {
    pst_w_bytes(c, s.data, kSectorBytes);
    pst_w_i32(c, s.loaded);
    pst_w_i32(c, s.size);
  }
  pst_w_u32(c, tag("CDF3"));
  pst_w_u8(c, cd.setloc_pending ? 1 : 0);
  pst_w_u32(c, tag("CDF4"));
  pst_w_u8(c, cd.read_has_sector);
  pst_w_u32(c, tag("CDF5"));
  pst_w_u32(c, cd.cd_pending_vol);
  pst_w_u32(c, cd.cd_decode_vol);
  pst_w_u32(c, tag("CDF6"));
  pst_w_u32(c, source_snapshot_flags());
  pst_w_u8(c, cd.source_seek_paused);
  if (tail_expected()) source_snapshot_emit(c);
}

// Little-endian reader over the section; `ok` turns false past the end.
struct Reader {
  const uint8_t *p;
  uint32_t left;
  bool ok = true;
  const uint8_t *take(uint32_t n) {
    if (!ok || left < n) {
      ok = false;
      return nullptr;
    }
    const uint8_t *r = p;
    p += n;
    left -= n;
    return r;
  }
  uint8_t u8() {
    const uint8_t *b = take(1);
    return b ? *b : 0;
  }
  uint32_t u32() {
    uint32_t v = 0;
    if (const uint8_t *b = take(4)) std::memcpy(&v, b, 4);
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  uint64_t u64() {
    uint64_t v = 0;
    if (const uint8_t *b = take(8)) std::memcpy(&v, b, 8);
    return v;
  }
  void bytes(void *dst, uint32_t n) {
    if (const uint8_t *b = take(n)) std::memcpy(dst, b, n);
  }
};

bool in(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

// Decodes `bytes` into `s` (a copy of the live state) and checks it whole.
bool parse(const uint8_t *bytes, uint32_t length, Staged &s) {
  if (!bytes) return false;
  if (length != kLayout0 && length != kLayout1 && length != kLayout2 && length != kLayout3 && length != kLayout4 &&
      length != kLayout5)
    return false;
  CdromState &c = s.c;
  Reader r{bytes, length};
  const uint64_t t = now();
  c.index_reg = r.u8();
  c.stat_reg = r.u8();
  c.request_reg = r.u8();
  c.irq_enable = r.u8();
  c.irq_flag = r.u8();
  c.intc_request_latched = r.i32();
  c.irq_generation = r.u32();
  c.intc_latched_generation = r.u32();
  const uint32_t present_in = r.u32();
  c.irq_present_due = present_in ? t + present_in : 0;
  r.bytes(c.param_fifo, 16);
  c.param_count = r.i32();
  r.bytes(c.response_fifo, 16);
  c.response_read = r.i32();
  c.response_count = r.i32();
  r.bytes(c.data_fifo.data, kSectorBytes);
  c.data_fifo.pos = r.i32();
  r.u32();  // derived: whether the FIFO holds data
  c.data_fifo.size = r.i32();
  r.bytes(c.last_sector_buffer, kSectorBytes);
  c.last_sector_lba = r.i32();
  c.last_sector_size = r.i32();
  r.bytes(c.last_valid_subq, 12);
  c.last_valid_subq_available = r.i32();
  r.u32();  // frame number
  c.last_sector_mode = r.u8();
  c.last_sector_have_raw = r.u8();
  c.last_sector_raw_mode = r.u8();
  c.last_sector_xa_file = r.u8();
  c.last_sector_xa_channel = r.u8();
  c.last_sector_xa_submode = r.u8();
  c.last_sector_xa_coding = r.u8();
  c.seek_min = r.u8();
  c.seek_sec = r.u8();
  c.seek_sect = r.u8();
  c.setloc_lba = r.i32();
  c.setloc_seek_far = r.i32();
  c.reading = r.i32();
  c.read_min = r.i32();
  c.read_sec = r.i32();
  c.read_sect = r.i32();
  c.mode_reg = r.u8();
  c.read_cmd = r.u8();
  c.read_delay = r.i32();
  c.filter_file = r.u8();
  c.filter_channel = r.u8();
  c.cd_muted = r.u8();
  s.a.playing = r.i32();
  s.a.track = r.i32();
  s.a.lba = r.i32();
  s.a.delay = r.i32();
  s.a.data_end_pending = r.i32();
  s.x.data_end_pending = r.i32();
  s.a.sectors_played = r.u64();
  s.x.hist_l[0] = r.i32();
  s.x.hist_l[1] = r.i32();
  s.x.hist_r[0] = r.i32();
  s.x.hist_r[1] = r.i32();
  s.x.stream_file = r.u8();
  s.x.stream_channel = r.u8();
  s.x.stream_coding = r.u8();
  s.x.stream_active = r.i32();
  s.speed = r.i32();
  s.game_speed = r.i32();
  s.instant = r.i32();
  c.pending.cmd = r.u8();
  c.pending.active = r.i32();
  const uint32_t second_in = r.u32();
  c.pending.due = c.pending.active ? t + second_in : 0;
  c.pending.second = r.i32();
  c.queued_cmd.cmd = r.u8();
  r.bytes(c.queued_cmd.params, 16);
  c.queued_cmd.count = r.i32();
  c.queued_cmd.queued = r.i32();
  c.pending_dataready = r.u8();
  c.pending_dataready_stat = r.u8();
  if (!r.ok) return false;

  // Ranges of the base fields (common to every layout).
  if (c.index_reg > 3 || !in(c.param_count, 0, 16) || !in(c.response_count, 0, 16) ||
      !in(c.response_read, 0, c.response_count) || !in(c.last_valid_subq_available, 0, 1))
    return false;
  if (!in(c.data_fifo.size, 0, int32_t(kSectorBytes)) || !in(c.data_fifo.pos, 0, int32_t(kSectorBytes)) ||
      !in(c.last_sector_size, 0, int32_t(kSectorBytes)))
    return false;
  if (c.intc_request_latched > 1 || c.intc_request_latched < 0 || present_in > 0x7FFFFFFFu ||
      second_in > 0x7FFFFFFFu)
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

  // Fields that layout 0 lacks take their power-on values.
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
  if (length == kLayout0) return c.pending_dataready == 0;

  if (r.u32() != tag("CDF2")) return false;
  c.ring_read = r.i32();
  c.ring_write = r.i32();
  c.pending_dataready_slot = r.i32();
  const uint32_t held = r.u32();
  if (!in(c.ring_read, 0, kRingSlots - 1) || !in(c.ring_write, 0, kRingSlots - 1) ||
      !in(c.pending_dataready_slot, 0, kRingSlots - 1) || held > (s_source_clock ? 2001u : 501u))
    return false;
  c.pending_present_due = held == 0 ? 0 : (held == 1 ? t : t + held - 1);
  for (RingSlot &slot : c.ring) {
    r.bytes(slot.data, kSectorBytes);
    slot.loaded = r.i32();
    slot.size = r.i32();
    if (!r.ok || slot.loaded < 0 || slot.loaded > slot.size || slot.size > int32_t(kSectorBytes)) return false;
  }
  if (length >= kLayout2) {
    if (r.u32() != tag("CDF3")) return false;
    const uint8_t v = r.u8();
    if (v > 1) return false;
    c.setloc_pending = v;
  }
  if (length >= kLayout3) {
    if (r.u32() != tag("CDF4")) return false;
    const uint8_t v = r.u8();
    if (v > 1) return false;
    c.read_has_sector = v;
  }
  if (length >= kLayout4) {
    if (r.u32() != tag("CDF5")) return false;
    c.cd_pending_vol = r.u32();
    c.cd_decode_vol = r.u32();
  }
  if (length >= kLayout5) {
    if (r.u32() != tag("CDF6")) return false;
    if (r.u32() != source_snapshot_flags()) return false;
    const uint8_t v = r.u8();
    if (v > 1) return false;
    c.source_seek_paused = v;
    s.paused_in_base = v;
  }
  return r.ok && r.left == 0;
}

// Checks the comparison tail against the running models and stages it.
bool source_snapshot_parse(const uint8_t *bytes, uint32_t length, Staged &s) {
  if (!bytes || length <= 8) return false;
  CdromState &c = s.c;
  SourceStaged &src = s.src;
  Reader r{bytes, length};
  if (r.u32() != tag("SCD2") || r.u32() != source_snapshot_flags()) return false;
  const uint8_t paused = r.u8();
  src.read_start_lba = r.i32();
  const uint64_t held_due = r.u64();
  const uint64_t second_due = r.u64();
  const uint64_t present_due = r.u64();
  const uint64_t sector_due = r.u64();
  const uint64_t lid_close = r.u64();
  const uint8_t lid_open = r.u8();
  const uint8_t latch = r.u8();
  const int32_t lid_irq = r.i32();
  if (!r.ok || paused > 1 || paused != s.paused_in_base || !in(src.read_start_lba, -150, 450000) || lid_open > 1 ||
      latch > 1 || !in(lid_irq, 0, 1))
    return false;
  if (s_source_clock) {
    src.command_due = r.u64();
    src.ready_due = r.u64();
    src.reset_due = r.u64();
    uint8_t identity[32] = {};
    r.bytes(identity, 32);
    const uint32_t count = r.u32();
    src.tape_cursor = r.u32();
    src.tape_draws = r.u32();
    src.phase = r.i32();
    src.args = r.i32();
    if (!r.ok || count > s_source_clock_tape.count || src.tape_cursor > count || !in(src.phase, -1, 1) ||
        !in(src.args, 0, 16) || src.tape_cursor < src.tape_draws ||
        !cd_tape_starts_with(&s_source_clock_tape, identity, count))
      return false;
  }
  if (s_source_cdda_model) {
    SourceCdda &m = src.cdda_model;
    m.starting = r.i32();
    m.subq_valid = r.i32();
    m.held_track = r.i32();
    m.played = r.i32();
    m.startup = r.i32();
    m.buffer_index = r.i32();
    m.last_digit = r.i32();
    r.bytes(m.buffers, sizeof m.buffers);
    r.bytes(m.queued, 8);
    m.queued_irq = r.i32();
    m.queued_len = r.i32();
    if (!r.ok || !in(m.starting, 0, 1) || !in(m.subq_valid, 0, 1) || !in(m.held_track, -1, 255) || m.played < 0 ||
        !in(m.startup, 0, 2) || !in(m.buffer_index, 0, 1) || !(in(m.last_digit, 0, 15) || m.last_digit == 255) ||
        !in(m.queued_irq, 0, 5) || !in(m.queued_len, 0, 8))
      return false;
  }
  if (s_nymashock_drive) {
    src.head_valid = r.i32();
    src.head_lba = r.i32();
    src.head_target = r.i32();
    src.head_due = r.u64();
    src.hold = r.i32();
    src.reset_phase = r.i32();
    src.subq_lba = r.i32();
    src.lid_notice = r.u8();
    src.lid_response = r.u8();
    if (!r.ok || !in(src.head_valid, 0, 1) || !in(src.head_lba, -150, 450000) || !in(src.subq_lba, -150, 450000) ||
        !in(src.head_target, 0, 450000) || !in(src.hold, 0, 1) || !in(src.reset_phase, 0, 3) ||
        (src.head_valid && src.head_due == 0) || src.lid_notice > 1 ||
        (!s_cd_210_lid_model && (src.lid_notice || src.lid_response)))
      return false;
  }
  if (s_source_fifo_model) {
    SourceFifo &f = src.fifo_model;
    r.bytes(f.fifo, sizeof f.fifo);
    f.read = r.i32();
    f.end = r.i32();
    r.bytes(f.sector, sizeof f.sector);
    f.unloaded = r.i32();
    if (!r.ok || f.read < 0 || f.read > f.end || f.end > int32_t(sizeof f.fifo) || !in(f.unloaded, 0, 2340))
      return false;
  }
  if (!r.ok || r.left != 0) return false;
  c.source_seek_paused = paused;
  c.pending_present_due = held_due;
  c.pending.due = c.pending.active ? second_due : 0;
  c.irq_present_due = present_due;
  if (c.reading && sector_due) {
    const uint64_t t = now();
    const uint64_t d = sector_due > t ? sector_due - t : 0;
    c.read_delay = d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
  }
  c.lid.close_cycle = lid_close;
  c.lid.open = lid_open;
  c.lid.shell_latch = latch;
  c.lid_irq_pending = lid_irq;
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
  s->src = SourceStaged{s_source_command_due, s_source_ready_due, s_source_reset_due, s_source_command_phase,
                        s_source_args_remaining, s_source_read_start_lba, s_source_clock_tape.cursor,
                        s_source_clock_calls, source_cdda, source_fifo, source_drive_head_valid,
                        source_drive_head_lba, source_drive_head_target, source_drive_head_due,
                        source_drive_hold_logical, source_reset_phase, source_drive_subq_lba,
                        s_source_lid_notice_pending, s_source_lid_response};
  return s;
}

}  // namespace

extern "C" {

uint32_t cdrom_snapshot_bytes(void) {
  PstCursor c = pst_counting_cursor();
  emit(&c);
  return uint32_t(c.total);
}

void cdrom_snapshot_write(uint8_t *buffer) {
  if (!buffer) return;
  PstCursor c = pst_buffer_cursor(buffer, kLayout5 + tail_bytes());
  emit(&c);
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
