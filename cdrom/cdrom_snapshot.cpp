// The controller's snapshot section: guest-visible state and deadlines
// relative to the current cycle, never host values. Only the newest layout
// (5) is written; layouts 0 to 4 are still read, the fields they lack taking
// their power-on values. No comparison timing model exists in this build, so
// the model flags are always 0 and no comparison tail is written or taken.
//
// These bytes also come from netplay peers, so every count, index and size
// is range-checked and a refusal changes nothing.
#include <cstring>
#include <memory>

#include "cdrom/cdrom_internal.h"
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
constexpr uint32_t kIdentityVolume = 0x80000080u;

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

// Everything the section restores, staged so that a refusal changes nothing.
struct Staged {
  CdromState c;
  XaDecoderState x;
  CddaState a;
  int32_t speed, game_speed, instant;
};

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
  static const uint8_t kNoSubq[12] = {};
  pst_w_bytes(c, kNoSubq, 12);  // sub-channel Q of the last valid sector: not modelled
  pst_w_u32(c, 0);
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
  pst_w_u32(c, 0);  // model flags: no comparison model in this build
  pst_w_u8(c, cd.source_seek_paused);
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
  r.take(12 + 4 + 4);  // sub-channel Q, its flag, frame number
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
      !in(c.response_read, 0, c.response_count))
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
      !in(c.pending_dataready_slot, 0, kRingSlots - 1) || held > 501)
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
    if (r.u32() != 0) return false;  // model flags must equal this build's (none)
    const uint8_t v = r.u8();
    if (v > 1) return false;
    c.source_seek_paused = v;
  }
  return r.ok && r.left == 0;
}

std::unique_ptr<Staged> stage() {
  auto s = std::make_unique<Staged>();
  s->c = cd;
  s->x = xa;
  s->a = cdda;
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
  PstCursor c = pst_buffer_cursor(buffer, kLayout5);
  emit(&c);
}

int cdrom_snapshot_validate(const uint8_t *bytes, uint32_t length, uint32_t *model_flags) {
  if (model_flags) *model_flags = 0;
  auto s = stage();
  return parse(bytes, length, *s) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t *bytes, uint32_t length) {
  auto s = stage();
  if (!parse(bytes, length, *s)) return 0;
  cd = s->c;
  xa = s->x;
  cdda = s->a;
  cdrom_set_speed(s->speed);
  cdrom_set_game_speed(s->game_speed);
  cdrom_set_instant_rate(s->instant);
  return 1;
}

}  // extern "C"
