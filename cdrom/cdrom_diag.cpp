// CD-ROM controller diagnostics: the event trace, the command history, sector
// timing records and their statistics, read bursts and silent reads. The
// rings are allocated on first use and written on the emulation thread.
#include "cdrom/cdrom_diag.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom_clock_tape.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_models.h"
#include "core/host_time.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/services.h"
#include "core/trace_hooks.h"
#include "debug/lazy_ring.h"

using kelvantor::debug::lazy_ring;

namespace {

std::atomic<CdromTraceRecord *> s_trace_ring{nullptr};
uint64_t s_trace_seq = 0;
std::atomic<CdromCommandRecord *> s_command_ring{nullptr};
uint64_t s_command_seq = 0;

std::atomic<CdromSectorRecord *> s_sector_ring{nullptr};
uint64_t s_sector_seq = 0;
int32_t s_last_sector_frame = 0;
std::atomic<CdromTimingRecord *> s_timing_ring{nullptr};
uint64_t s_cd_timing_total = 0;
uint64_t s_cd_timing_reset_seq = 0;
uint64_t s_cd_timing_reset_cycle = 0;
uint64_t s_probe_count[5] = {};
uint64_t s_probe_cycles[5] = {};

CdromBurst s_bursts[kCdromBurstSlots];
uint32_t s_burst_count = 0;

uint32_t s_cd_stream_starts = 0;
uint32_t s_cd_silent_reads = 0;
uint32_t s_cd_silent_run = 0;
uint32_t s_cd_silent_run_max = 0;
uint64_t s_cd_stream_open_seq = ~0ull;

constexpr uint64_t kNone = ~0ull;
uint64_t s_cd_timing_last_seq = kNone;     // the newest sector's record
uint64_t s_cd_timing_pending_seq = kNone;  // the record of the held INT1
uint64_t s_cd_timing_irq_seq = kNone;      // the record of the INT1 last set

}  // namespace

namespace cdrom_internal {

void trace(char kind, uint32_t address, uint32_t value, uint8_t extra) {
  CdromTraceRecord *ring = lazy_ring(s_trace_ring, kCdromTraceSlots);
  if (!ring) return;
  CdromTraceRecord &r = ring[s_trace_seq % kCdromTraceSlots];
  r.seq = s_trace_seq++;
  r.cycle = now();
  r.guest_ra = debug_guest_ra();
  r.addr = address;
  r.value = value;
  r.func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.frame = parity_host_frame();
  r.i_stat = i_stat;
  r.kind = uint8_t(kind);
  r.extra = extra;
  r.index = cd.index_reg;
  r.status = cd.stat_reg;
  r.irq_enable = cd.irq_enable;
  r.irq_flag = cd.irq_flag;
  r.param_count = uint8_t(cd.param_count);
  r.response_read = uint8_t(cd.response_read);
  r.response_count = uint8_t(cd.response_count);
  r.fifo_holding = fifo_holding() ? 1 : 0;
  r.request = cd.request_reg;
  r.mode = cd.mode_reg;
  r.pending_cmd = cd.pending.cmd;
  r.pending_active = uint8_t(cd.pending.active);
  r.reading = uint8_t(cd.reading);
  r.read_cmd = cd.read_cmd;
  r.fifo_pos = cd.data_fifo.pos;
  r.fifo_size = cd.data_fifo.size;
  r.pending_in = cd.pending.active && cd.pending.due > now() ? int32_t(cd.pending.due - now()) : 0;
  r.read_delay = cd.read_delay;
}

void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t *params, int count) {
  CdromCommandRecord *ring = lazy_ring(s_command_ring, kCdromHistorySlots);
  if (!ring) return;
  CdromCommandRecord &r = ring[s_command_seq % kCdromHistorySlots];
  std::memset(&r, 0, sizeof r);
  r.seq = s_command_seq++;
  r.cycle = now();
  r.frame = parity_host_frame();
  r.func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.i_stat = i_stat;
  r.kind = kind;
  r.cmd = cmd;
  if (count < 0) count = 0;
  if (count > 16) count = 16;
  r.param_count = uint8_t(count);
  if (params && count) std::memcpy(r.params, params, size_t(count));
  r.status = cd.stat_reg;
  r.request = cd.request_reg;
  r.irq_enable = cd.irq_enable;
  r.irq_flag = cd.irq_flag;
  r.mode = cd.mode_reg;
  r.setloc_m = cd.seek_min;
  r.setloc_s = cd.seek_sec;
  r.setloc_f = cd.seek_sect;
  r.read_m = uint8_t(cd.read_min);
  r.read_s = uint8_t(cd.read_sec);
  r.read_f = uint8_t(cd.read_sect);
  r.read_cmd = cd.read_cmd;
  r.reading = cd.reading ? 1 : 0;
  r.pending_cmd = cd.pending.cmd;
  r.pending_active = cd.pending.active ? 1 : 0;
  r.held_cmd = cd.queued_cmd.cmd;
  r.held = cd.queued_cmd.queued ? 1 : 0;
  r.source_clock = s_source_clock;
  r.tape_cursor = s_source_clock_tape.cursor;
  r.tape_draws = s_source_clock_calls;
  if (cmd == 0x03 && s_source_cdda_model) {
    uint64_t cycle = 0;
    const uint8_t *play = source_cdda_play_debug(&cycle);
    if (cycle == r.cycle) std::memcpy(r.play_debug, play, sizeof r.play_debug);
  }
  int n = cd.response_count;
  if (n < 0) n = 0;
  if (n > 16) n = 16;
  r.response_count = uint8_t(n);
  std::memcpy(r.response, cd.response_fifo, size_t(n));
}

void note_sector_read(int32_t lba, bool consumed_as_audio) {
  s_last_sector_frame = int32_t(parity_host_frame());
  if (CdromSectorRecord *ring = lazy_ring(s_sector_ring, kCdromHistorySlots)) {
    CdromSectorRecord &r = ring[s_sector_seq % kCdromHistorySlots];
    std::memset(&r, 0, sizeof r);
    r.seq = s_sector_seq++;
    r.lba = lba;
    r.length = cd.last_sector_size;
    r.frame = s_last_sector_frame;
    r.mode = cd.last_sector_mode;
    r.raw_present = cd.last_sector_have_raw;
    r.header_mode = cd.last_sector_raw_mode;
    r.xa_file = cd.last_sector_xa_file;
    r.xa_channel = cd.last_sector_xa_channel;
    r.xa_submode = cd.last_sector_xa_submode;
    r.xa_coding = cd.last_sector_xa_coding;
    r.delivered_as_data = consumed_as_audio ? 0 : 1;
    r.decoded_as_xa = consumed_as_audio && (cd.last_sector_xa_submode & 0x04) ? 1 : 0;
    r.consumed_as_audio = consumed_as_audio ? 1 : 0;
    const int32_t n = cd.last_sector_size < 0 ? 0 : cd.last_sector_size > 128 ? 128 : cd.last_sector_size;
    r.copied = uint16_t(n);
    std::memcpy(r.head, cd.last_sector_buffer, size_t(n));
  }
  const uint64_t t = now();
  s_cd_timing_last_seq =
      cdrom_timing_open(cd.timing_next_due ? cd.timing_next_due : t, t, lba, consumed_as_audio ? 0 : 0x01);
  if (consumed_as_audio) return;
  const uint64_t ms = psx_host_mono_ms();
  const bool route = warm_route_active();
  cdrom_burst_note_sector(parity_host_frame(), ms, uint32_t(g_instant_max_per_frame), route ? 0 : g_disc_speed_divisor);
}

void timing_note_dma_refill() { cdrom_timing_mark(s_cd_timing_last_seq, 0x02, 0); }

void timing_note_held(bool replaced) {
  if (replaced) cdrom_timing_mark(s_cd_timing_pending_seq, 0x08, 0);
  cdrom_timing_mark(s_cd_timing_last_seq, 0x04, 0);
  s_cd_timing_pending_seq = s_cd_timing_last_seq;
}

void timing_note_int1_set(bool from_held) {
  const uint64_t seq = from_held ? s_cd_timing_pending_seq : s_cd_timing_last_seq;
  if (from_held) s_cd_timing_pending_seq = kNone;
  cdrom_timing_mark(seq, 0x10, now());
  s_cd_timing_irq_seq = seq;
}

void timing_note_raised() {
  if (s_cd_timing_irq_seq == kNone) return;
  cdrom_timing_mark(s_cd_timing_irq_seq, 0x20, now());
  s_cd_timing_irq_seq = kNone;
}

}  // namespace cdrom_internal

namespace cdrom_internal {

namespace {

// Bytes as comma-separated two-digit hex, "-" when there are none.
void hex_list(char *out, size_t size, const uint8_t *bytes, int count) {
  if (count <= 0) {
    std::snprintf(out, size, "-");
    return;
  }
  size_t at = 0;
  out[0] = 0;
  for (int i = 0; i < count && at + 4 < size; ++i)
    at += size_t(std::snprintf(out + at, size - at, i ? ",%02x" : "%02x", bytes[i]));
}

}  // namespace

void cd_bisect_cmd_log(const char *tag, uint8_t command, const uint8_t *params, int count) {
  if (!psx_svc_netplay_cd_bisect_active()) return;
  count = count < 0 ? 0 : (count > 16 ? 16 : count);
  char p[64], r[64];
  hex_list(p, sizeof p, params, count);
  const int rn = cd.response_count < 0 ? 0 : (cd.response_count > 16 ? 16 : cd.response_count);
  hex_list(r, sizeof r, cd.response_fifo, rn);
  const uint64_t t = now();
  const int pend_delay = cd.pending.active && cd.pending.due > t
                             ? int(cd.pending.due - t > 0x7FFFFFFFu ? 0x7FFFFFFFu : cd.pending.due - t)
                             : 0;
  // GetTN: the CD-DA track count; GetTD with a parameter: the lead-out for
  // track 0 or 0xAA, else the track's start (0 without a disc).
  const bool disc = disc_present();
  const int tracks = command == 0x13 && disc ? iso_cdda_track_count(cd.iso_handle) : 0;
  int td_lba = -1;
  if (command == 0x14 && count >= 1) {
    const uint8_t track = params[0];
    td_lba = !disc                         ? 0
             : track == 0 || track == 0xAA ? int(iso_cdda_sector_count(cd.iso_handle))
                                           : int(iso_cdda_track_start_lba(cd.iso_handle, from_bcd(track)));
  }
  std::fprintf(stderr,
               "kelvantor: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               tag, psx_svc_netplay_sim_tick(), static_cast<unsigned long long>(t),
               interrupts_get_cycles_since_vblank(), command, count, p, cd.stat_reg, rn, r, cd.irq_flag, cd.mode_reg,
               cd.reading ? 1 : 0, cd.pending.active ? 1 : 0, pend_delay, cd.pending.active ? cd.pending.cmd : 0,
               cd.seek_min, cd.seek_sec, cd.seek_sect, cd.setloc_lba, cd.read_min, cd.read_sec, cd.read_sect, tracks,
               td_lba, psx_svc_netplay_is_resimulating() ? 1 : 0);
  std::fflush(stderr);
}

}  // namespace cdrom_internal

extern "C" {

uint32_t g_cd_overwrite_count = 0;
uint8_t g_cd_overwrite_first_prev = 0, g_cd_overwrite_first_new = 0;
uint32_t g_cd_overwrite_first_frame = 0;
uint8_t g_cd_overwrite_last_prev = 0, g_cd_overwrite_last_new = 0;
uint32_t g_cd_overwrite_last_frame = 0;

void cdrom_debug_snapshot(CdromDebugSnapshot *out) {
  using namespace cdrom_internal;
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  const uint64_t t = now();
  auto until = [t](uint64_t due) -> int32_t {
    if (due == 0 || due <= t) return 0;
    return due - t > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(due - t);
  };
  out->trace_seq = s_trace_seq;
  out->index = cd.index_reg;
  out->status = cd.stat_reg;
  out->request = cd.request_reg;
  out->irq_enable = cd.irq_enable;
  out->irq_flag = cd.irq_flag;
  out->mode = cd.mode_reg;
  out->setloc_m = cd.seek_min;
  out->setloc_s = cd.seek_sec;
  out->setloc_f = cd.seek_sect;
  out->pending_cmd = cd.pending.cmd;
  out->held_cmd = cd.queued_cmd.cmd;
  out->held = cd.queued_cmd.queued ? 1 : 0;
  out->held_param_count = uint8_t(cd.queued_cmd.count);
  out->disc_present = disc_present() ? 1 : 0;
  out->param_count = cd.param_count;
  out->response_read = cd.response_read;
  out->response_count = cd.response_count;
  out->fifo_pos = cd.data_fifo.pos;
  out->fifo_holding = fifo_holding() ? 1 : 0;
  out->fifo_size = cd.data_fifo.size;
  out->reading = cd.reading;
  out->read_m = cd.read_min;
  out->read_s = cd.read_sec;
  out->read_f = cd.read_sect;
  out->read_cmd = cd.read_cmd;
  out->filter_file = cd.filter_file;
  out->filter_channel = cd.filter_channel;
  out->muted = cd.cd_muted;
  out->read_delay = cd.read_delay;
  out->irq_present_in = until(cd.irq_present_due);
  out->pending_active = cd.pending.active;
  out->pending_in = cd.pending.active ? until(cd.pending.due) : 0;
  out->pending_second = cd.pending.second;
  out->speed_divisor = g_disc_speed_divisor;
  out->i_stat = int32_t(i_stat);
  out->last_lba = cd.last_sector_lba;
  out->last_size = cd.last_sector_size;
  out->last_frame = s_last_sector_frame;
  out->last_mode = cd.last_sector_mode;
  out->raw_present = cd.last_sector_have_raw;
  out->int1_held = cd.int1_pended;
  out->int1_lost = cd.int1_lost;
  out->ring_starved = cd.ring_starved;
  out->ring_dropped = cd.ring_dropped;
  consumer_wait_stats(&out->consumer_waits, &out->consumer_wait_cycles);
  out->int1_held_now = cd.pending_dataready;
}

uint64_t cdrom_debug_get_trace(const CdromTraceRecord **out) {
  if (out) *out = s_trace_ring.load(std::memory_order_acquire);
  return s_trace_seq;
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord **out) {
  if (out) *out = s_command_ring.load(std::memory_order_acquire);
  return s_command_seq;
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord **out) {
  if (out) *out = s_sector_ring.load(std::memory_order_acquire);
  return s_sector_seq;
}

void cdrom_debug_clear_sector_history(void) {
  if (CdromSectorRecord *r = s_sector_ring.load()) std::memset(r, 0, sizeof(CdromSectorRecord) * kCdromHistorySlots);
  s_sector_seq = 0;
}

int cdrom_debug_copy_last_sector(int offset, int length, uint8_t *destination, CdromLastSectorInfo *info) {
  using cdrom_internal::cd;
  if (info) {
    *info = CdromLastSectorInfo{};
    info->fifo_holding = cdrom_internal::fifo_holding() ? 1 : 0;
    info->fifo_pos = cd.data_fifo.pos;
    info->fifo_size = cd.data_fifo.size;
    info->last_lba = cd.last_sector_lba;
    info->last_size = cd.last_sector_size;
    info->last_frame = s_last_sector_frame;
    info->last_mode = cd.last_sector_mode;
    info->raw_present = cd.last_sector_have_raw;
  }
  const int size = cd.last_sector_size > int32_t(cdrom_internal::kSectorBytes) ? int(cdrom_internal::kSectorBytes)
                                                                               : cd.last_sector_size;
  if (!destination || size <= 0 || offset < 0 || offset >= size || length <= 0) return 0;
  const int n = length < size - offset ? length : size - offset;
  std::memcpy(destination, cd.last_sector_buffer + offset, size_t(n));
  return n;
}

void cdrom_debug_clear_trace(void) {
  if (CdromTraceRecord *r = s_trace_ring.load()) std::memset(r, 0, sizeof(CdromTraceRecord) * kCdromTraceSlots);
  s_trace_seq = 0;
}

void cdrom_debug_clear_command_history(void) {
  if (CdromCommandRecord *r = s_command_ring.load()) std::memset(r, 0, sizeof(CdromCommandRecord) * kCdromHistorySlots);
  s_command_seq = 0;
}

uint64_t cdrom_timing_total(void) { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord *out) {
  CdromTimingRecord *ring = s_timing_ring.load();
  if (!ring || !out || seq >= s_cd_timing_total || s_cd_timing_total - seq > kCdromTimingSlots) return 0;
  const CdromTimingRecord &r = ring[seq % kCdromTimingSlots];
  if (r.seq != seq) return 0;
  *out = r;
  return 1;
}

uint64_t cdrom_timing_reset(void) {
  s_cd_timing_reset_seq = s_cd_timing_total;
  s_cd_timing_reset_cycle = cdrom_internal::now();
  cdrom_internal::cd.stream_starts = 0;
  std::memset(s_probe_count, 0, sizeof s_probe_count);
  std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
  return s_cd_timing_reset_cycle;
}

uint64_t cdrom_timing_open(uint64_t scheduled, uint64_t actual, int32_t lba, uint8_t flags) {
  CdromTimingRecord *ring = lazy_ring(s_timing_ring, kCdromTimingSlots);
  const uint64_t seq = s_cd_timing_total++;
  if (!ring) return seq;
  CdromTimingRecord &r = ring[seq % kCdromTimingSlots];
  r = CdromTimingRecord{};
  r.seq = seq;
  r.scheduled = scheduled;
  r.actual = actual;
  r.frame = parity_host_frame();
  r.lba = lba;
  r.flags = flags;
  return seq;
}

void cdrom_timing_mark(uint64_t seq, uint8_t flags, uint64_t cycle) {
  CdromTimingRecord *ring = s_timing_ring.load();
  if (!ring || seq >= s_cd_timing_total) return;
  CdromTimingRecord &r = ring[seq % kCdromTimingSlots];
  if (r.seq != seq) return;
  r.flags |= flags;
  if (flags & 0x10) r.int1_set = cycle;
  if (flags & 0x20) r.int1_raised = cycle;
}

void cdrom_timing_probe(int kind, uint64_t cycles) {
  if (kind < 0 || kind > 4) return;
  ++s_probe_count[kind];
  s_probe_cycles[kind] += cycles;
}

void cdrom_timing_stats_json(char *buffer, int size) {
  if (!buffer || size <= 0) return;
  const uint64_t total = s_cd_timing_total;
  uint64_t first = s_cd_timing_reset_seq;
  const uint64_t records = total - first;
  const uint64_t dropped = records > kCdromTimingSlots ? records - kCdromTimingSlots : 0;
  if (dropped) first = total - kCdromTimingSlots;
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, span_lo = ~0ull, span_hi = 0;
  CdromTimingRecord *ring = s_timing_ring.load();
  for (uint64_t s = first; ring && s < total; ++s) {
    const CdromTimingRecord &r = ring[s % kCdromTimingSlots];
    if (r.seq != s || !(r.flags & 0x01)) continue;
    ++data;
    if (r.actual == r.scheduled) ++exact;
    else if (r.actual < r.scheduled) ++early;
    else ++late;
    if (r.actual >= r.scheduled) {
      const uint64_t l = r.actual - r.scheduled;
      late_sum += l;
      if (l > late_max) late_max = l;
      ++bins[l == 0 ? 0 : l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4];
    }
    if ((r.flags & 0x10) && r.int1_set >= r.actual) {
      const uint64_t d = r.int1_set - r.actual;
      ++armed;
      arm_sum += d;
      if (d > arm_max) arm_max = d;
    }
    if ((r.flags & 0x20) && r.int1_raised >= r.actual) {
      const uint64_t d = r.int1_raised - r.actual;
      ++exposed;
      exp_sum += d;
      if (d > exp_max) exp_max = d;
      if (d > cdrom_internal::kSinglePeriod) ++exp_over;
    }
    if (r.flags & 0x04) ++pended;
    if (r.flags & 0x08) ++lost;
    if (r.flags & 0x02) ++refills;
    if (r.scheduled < span_lo) span_lo = r.scheduled;
    if (r.actual > span_hi) span_hi = r.actual;
  }
  const uint64_t span = data && span_hi > span_lo ? span_hi - span_lo : 0;
  const uint64_t now = cdrom_internal::now();
  const uint64_t window = now > s_cd_timing_reset_cycle ? now - s_cd_timing_reset_cycle : 0;
  uint64_t upper = 0;
  for (uint64_t c : s_probe_cycles) upper += c;
  std::snprintf(
      buffer, size_t(size),
      "\"stream_starts\":%" PRIu64 ",\"records\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"data_sectors\":%" PRIu64
      ",\"schedule_exact\":%" PRIu64 ",\"schedule_early\":%" PRIu64 ",\"schedule_late\":%" PRIu64
      ",\"late_cycles_avg\":%" PRIu64 ",\"late_cycles_max\":%" PRIu64 ",\"late_bins\":[%" PRIu64 ",%" PRIu64 ",%" PRIu64
      ",%" PRIu64 ",%" PRIu64 "],\"irq_armed\":%" PRIu64 ",\"arm_delay_avg\":%" PRIu64 ",\"arm_delay_max\":%" PRIu64
      ",\"intc_exposed\":%" PRIu64 ",\"exposure_delay_avg\":%" PRIu64 ",\"exposure_delay_max\":%" PRIu64
      ",\"exposure_over_1x_sector\":%" PRIu64 ",\"pended\":%" PRIu64 ",\"lost\":%" PRIu64 ",\"dma_refills\":%" PRIu64
      ",\"data_span_cycles\":%" PRIu64 ",\"window_cycles\":%" PRIu64 ",\"read_start_count\":%" PRIu64
      ",\"read_start_cycles\":%" PRIu64 ",\"pause_count\":%" PRIu64 ",\"pause_cycles\":%" PRIu64
      ",\"seek_count\":%" PRIu64 ",\"seek_cycles\":%" PRIu64 ",\"motor_count\":%" PRIu64 ",\"motor_cycles\":%" PRIu64
      ",\"stop_count\":%" PRIu64 ",\"stop_cycles\":%" PRIu64 ",\"latency_upper_cycles\":%" PRIu64,
      uint64_t(cdrom_internal::cd.stream_starts), records, dropped, data, exact, early, late,
      late ? late_sum / (exact + late) : 0, late_max, bins[0], bins[1], bins[2], bins[3], bins[4], armed,
      armed ? arm_sum / armed : 0, arm_max, exposed, exposed ? exp_sum / exposed : 0, exp_max, exp_over, pended, lost,
      refills, span, window, s_probe_count[0], s_probe_cycles[0], s_probe_count[1], s_probe_cycles[1], s_probe_count[2],
      s_probe_cycles[2], s_probe_count[3], s_probe_cycles[3], s_probe_count[4], s_probe_cycles[4], upper);
}

void cdrom_burst_note_sector(uint32_t frame, uint64_t host_ms, uint32_t rate, int32_t divisor) {
  if (s_burst_count > 0) {
    CdromBurst &b = s_bursts[(s_burst_count - 1) % kCdromBurstSlots];
    if (frame >= b.last_frame && frame - b.last_frame <= 30) {
      b.last_frame = frame;
      b.end_ms = host_ms;
      ++b.sectors;
      b.rate = rate;
      b.divisor = divisor;
      return;
    }
  }
  s_bursts[s_burst_count % kCdromBurstSlots] = CdromBurst{frame, frame, host_ms, host_ms, 1, rate, divisor};
  ++s_burst_count;
}

int cdrom_get_bursts(CdromBurst *out, int capacity) {
  if (!out || capacity <= 0) return 0;
  uint32_t n = s_burst_count < kCdromBurstSlots ? s_burst_count : kCdromBurstSlots;
  if (uint32_t(capacity) < n) n = uint32_t(capacity);
  for (uint32_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) % kCdromBurstSlots];
  return int(n);
}

uint32_t cdrom_get_burst_total(void) { return s_burst_count; }

void cdrom_stream_opened(void) {
  if (s_cd_stream_open_seq != ~0ull) cdrom_stream_closed();
  ++s_cd_stream_starts;
  s_cd_stream_open_seq = s_cd_timing_total;
}

void cdrom_stream_closed(void) {
  if (s_cd_stream_open_seq == ~0ull) return;
  if (s_cd_timing_total == s_cd_stream_open_seq) {
    ++s_cd_silent_reads;
    if (++s_cd_silent_run > s_cd_silent_run_max) s_cd_silent_run_max = s_cd_silent_run;
  } else {
    s_cd_silent_run = 0;
  }
  s_cd_stream_open_seq = ~0ull;
}

void cdrom_silent_read_stats(uint32_t *starts, uint32_t *silent, uint32_t *longest_run) {
  if (starts) *starts = s_cd_stream_starts;
  if (silent) *silent = s_cd_silent_reads;
  if (longest_run) *longest_run = s_cd_silent_run_max;
}

void cdrom_diag_reset(void) {
  s_cd_timing_reset_seq = s_cd_timing_total;
  s_cd_timing_reset_cycle = cdrom_internal::now();
  std::memset(s_probe_count, 0, sizeof s_probe_count);
  std::memset(s_probe_cycles, 0, sizeof s_probe_cycles);
  std::memset(s_bursts, 0, sizeof s_bursts);
  s_burst_count = 0;
  s_cd_stream_starts = s_cd_silent_reads = s_cd_silent_run = s_cd_silent_run_max = 0;
  s_cd_stream_open_seq = ~0ull;
  s_cd_timing_last_seq = s_cd_timing_pending_seq = s_cd_timing_irq_seq = kNone;
}

}  // extern "C"
