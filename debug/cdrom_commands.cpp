// CD-ROM commands of the debug server: the controller's state, the last
// delivered sector, its recorders (event trace, command and sector
// histories, sector timing records, read bursts) with their clears, the
// timing statistics and the turbo-load rate; the DMA controller's CD-ROM
// transfer history and read log; the disc-tray log, the roster with disc
// selection and the lid reinsert. They read the recorders' accessors at the
// safe point and change only what they clear or the disc they are asked to.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_turbo.h"
#include "debug/debug_util.h"
#include "debug/reply_buffer.h"
#include "debug/server_commands.h"
#include "devices/dma.h"
#include "ui_ingame/disc_tray.h"

namespace {

int64_t clamp_arg(const DebugRequest &req, const char *key, int64_t def, int64_t lo, int64_t hi) {
  return std::clamp<int64_t>(json_arg_int(req, key, def), lo, hi);
}

bool frame_in(uint32_t frame, int64_t lo, int64_t hi) {
  return (lo < 0 || frame >= uint64_t(lo)) && (hi < 0 || frame <= uint64_t(hi));
}

const char *trace_kind_name(uint8_t kind) {
  switch (kind) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

void add_hex(ReplyBuffer &r, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n && r.len + 3 < r.cap; ++i) r.add("%02x", bytes[i]);
}

void add_byte_array(ReplyBuffer &r, const uint8_t *bytes, size_t n, size_t stop_within) {
  r.add("[");
  for (size_t i = 0; i < n && !r.near_end(stop_within); ++i) r.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
  r.add("]");
}

uint64_t oldest_of(uint64_t total, uint64_t capacity) { return total >= capacity ? total - capacity : 0; }

// Opens a ring dump's reply; false (the "oom" reply sent) without a buffer.
bool open_ring(const DebugRequest &req, ReplyBuffer &r, uint64_t total, uint64_t capacity, uint64_t *oldest) {
  if (!r.buf) {
    send_oom(req);
    return false;
  }
  *oldest = oldest_of(total, capacity);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", req.id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(*oldest));
  return true;
}

void finish_ring(ReplyBuffer &r, int emitted) {
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_text(r.buf, r.len);
}

}  // namespace

void handle_cdrom_state(const DebugRequest &req) {
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
      "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
      "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
      "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
      "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
      "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
      "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
      "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
      "\"i_stat\":\"0x%08X\"}",
      req.id, static_cast<unsigned long long>(s.trace_seq), s.disc_present, s.index, s.status, s.request, s.irq_enable,
      s.irq_flag, s.mode, s.param_count, s.response_read, s.response_count, s.fifo_holding, s.fifo_pos, s.fifo_size,
      s.reading, s.read_m, s.read_s, s.read_f, s.read_cmd, s.read_delay, static_cast<unsigned long long>(s.int1_held),
      static_cast<unsigned long long>(s.int1_lost), unsigned(s.int1_held_now),
      static_cast<unsigned long long>(s.consumer_waits), static_cast<unsigned long long>(s.consumer_wait_cycles),
      static_cast<unsigned long long>(s.ring_starved), static_cast<unsigned long long>(s.ring_dropped), s.filter_file,
      s.filter_channel, s.muted, s.setloc_m, s.setloc_s, s.setloc_f, s.pending_cmd, s.pending_active, s.pending_in,
      s.pending_second, s.last_lba, s.last_size, uint32_t(s.last_frame), s.last_mode, s.raw_present,
      uint32_t(s.i_stat));
}

void handle_cdrom_sector_dump(const DebugRequest &req) {
  int offset = int(json_arg_int(req, "offset", 0));
  if (offset < 0) offset = 0;
  const int len = int(clamp_arg(req, "len", 128, 1, 2340));
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size_t(len)]);
  if (!bytes) return send_oom(req);
  CdromLastSectorInfo info{};
  const int copied = cdrom_debug_copy_last_sector(offset, len, bytes.get(), &info);
  ReplyBuffer r(size_t(copied) * 2 + 512);
  if (!r.buf) return send_oom(req);
  r.add(
      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
      "\"offset\":%d,\"len\":%u,\"hex\":\"",
      req.id, info.fifo_holding, info.fifo_pos, info.fifo_size, info.last_lba, info.last_size,
      uint32_t(info.last_frame), info.last_mode, info.raw_present, offset, unsigned(copied));
  add_hex(r, bytes.get(), size_t(copied));
  r.add("\"}");
  debug_server_send_line(r.buf);
}

void handle_cdrom_sector_history(const DebugRequest &req) {
  constexpr size_t kBudget = 760;
  const int64_t count = clamp_arg(req, "count", 64, 1, kCdromHistorySlots);
  uint32_t want_lba = 0;
  const bool by_lba = json_arg_hex(req, "lba", want_lba);
  ReplyBuffer r(size_t(count) * kBudget + 256);
  const CdromSectorRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  uint64_t oldest = 0;
  if (!open_ring(req, r, total, kCdromHistorySlots, &oldest)) return;
  int emitted = 0;
  for (uint64_t s = total; ring && s > oldest && emitted < count && !r.near_end(kBudget); --s) {
    const CdromSectorRecord &e = ring[(s - 1) % kCdromHistorySlots];
    if (e.seq != s - 1 || (by_lba && uint32_t(e.lba) != want_lba)) continue;
    r.add(
        "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
        "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
        "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
        "\"bytes_len\":%u,\"hex\":\"",
        emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.lba, e.length, uint32_t(e.frame), e.mode,
        e.raw_present, e.header_mode, e.xa_file, e.xa_channel, e.xa_submode, e.xa_coding, e.delivered_as_data,
        e.decoded_as_xa, e.consumed_as_audio, unsigned(e.copied));
    add_hex(r, e.head, std::min<size_t>(e.copied, sizeof e.head));
    r.add("\"}");
    ++emitted;
  }
  finish_ring(r, emitted);
}

void handle_cdrom_command_history(const DebugRequest &req) {
  constexpr size_t kBudget = 800;
  const int64_t count = clamp_arg(req, "count", 128, 1, kCdromHistorySlots);
  const int64_t lo = json_arg_int(req, "frame_lo", -1), hi = json_arg_int(req, "frame_hi", -1);
  ReplyBuffer r(size_t(count) * kBudget + 256);
  const CdromCommandRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  uint64_t oldest = 0;
  if (!open_ring(req, r, total, kCdromHistorySlots, &oldest)) return;
  int emitted = 0;
  for (uint64_t s = total; ring && s > oldest && emitted < count && !r.near_end(kBudget); --s) {
    const CdromCommandRecord &e = ring[(s - 1) % kCdromHistorySlots];
    if (e.seq != s - 1 || !frame_in(e.frame, lo, hi)) continue;
    const char *kind = e.kind == 'C' ? "exec" : e.kind == 'Q' ? "queued" : "unknown";
    r.add(
        "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
        "\"params\":",
        emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.frame,
        kind, e.cmd, e.param_count);
    add_byte_array(r, e.params, std::min<size_t>(e.param_count, 16), 96);
    r.add(
        ",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
        "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
        "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
        e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.setloc_m, e.setloc_s, e.setloc_f, e.read_m, e.read_s,
        e.read_f, e.read_cmd, e.reading, e.pending_cmd, e.pending_active, e.held_cmd, e.held, e.func, e.last_store_pc,
        e.i_stat);
    add_byte_array(r, e.response, std::min<size_t>(e.response_count, 16), 16);
    r.add("}");
    ++emitted;
  }
  finish_ring(r, emitted);
}

void handle_cdrom_trace_dump(const DebugRequest &req) {
  constexpr size_t kBudget = 640;
  const int64_t count = clamp_arg(req, "count", 256, 1, kCdromTraceSlots);
  const int64_t lo = json_arg_int(req, "frame_lo", -1), hi = json_arg_int(req, "frame_hi", -1);
  ReplyBuffer r(size_t(count) * kBudget + 256, ReplyBuffer::Shared{});
  const CdromTraceRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  uint64_t oldest = 0;
  if (!open_ring(req, r, total, kCdromTraceSlots, &oldest)) return;
  const uint64_t from = std::max<uint64_t>(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
  int emitted = 0;
  // Up to 65,536 records of about 420 bytes: written piece by piece, without
  // a formatted print per record.
  for (uint64_t s = from; ring && s < total && !r.near_end(kBudget); ++s) {
    const CdromTraceRecord &e = ring[s % kCdromTraceSlots];
    if (e.seq != s || !frame_in(e.frame, lo, hi)) continue;
    if (emitted) r.lit(",");
    r.lit("{\"seq\":");
    r.u64(e.seq);
    r.lit(",\"kind\":\"");
    r.str(trace_kind_name(e.kind));
    r.lit("\",\"addr\":\"");
    r.hex32(e.addr);
    r.lit("\",\"val\":\"");
    r.hex32(e.value);
    r.lit("\",\"w\":");
    r.u64(e.extra);
    r.lit(",\"func\":\"");
    r.hex32(e.func);
    r.lit("\",\"pc\":\"");
    r.hex32(e.last_store_pc);
    r.lit("\",\"frame\":");
    r.u64(e.frame);
    r.lit(",\"i_stat\":\"");
    r.hex32(e.i_stat);
    r.lit("\",\"index\":");
    r.u64(e.index);
    r.lit(",\"stat\":\"");
    r.hex8(e.status);
    r.lit("\",\"request\":\"");
    r.hex8(e.request);
    r.lit("\",\"irq_enable\":\"");
    r.hex8(e.irq_enable);
    r.lit("\",\"irq_flag\":\"");
    r.hex8(e.irq_flag);
    r.lit("\",\"mode\":\"");
    r.hex8(e.mode);
    r.lit("\",\"param\":");
    r.u64(e.param_count);
    r.lit(",\"resp_read\":");
    r.u64(e.response_read);
    r.lit(",\"resp_count\":");
    r.u64(e.response_count);
    r.lit(",\"sector_avail\":");
    r.u64(e.fifo_holding);
    r.lit(",\"sector_pos\":");
    r.i64(e.fifo_pos);
    r.lit(",\"sector_size\":");
    r.i64(e.fifo_size);
    r.lit(",\"pending_cmd\":\"");
    r.hex8(e.pending_cmd);
    r.lit("\",\"pending\":");
    r.u64(e.pending_active);
    r.lit(",\"pending_delay\":");
    r.i64(std::max(0, e.pending_in));
    r.lit(",\"reading\":");
    r.u64(e.reading);
    r.lit(",\"read_cmd\":\"");
    r.hex8(e.read_cmd);
    r.lit("\",\"read_delay\":");
    r.i64(e.read_delay);
    r.lit("}");
    ++emitted;
  }
  finish_ring(r, emitted);
}

void handle_cdrom_sector_history_clear(const DebugRequest &req) {
  cdrom_debug_clear_sector_history();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id);
}

void handle_cdrom_command_history_clear(const DebugRequest &req) {
  cdrom_debug_clear_command_history();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id);
}

void handle_cdrom_trace_clear(const DebugRequest &req) {
  cdrom_debug_clear_trace();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", req.id);
}

void handle_cdrom_timing_dump(const DebugRequest &req) {
  const int64_t tail = clamp_arg(req, "tail", 1024, 1, kCdromTimingSlots);
  const int64_t lba_lo = json_arg_int(req, "lba_lo", -1), lba_hi = json_arg_int(req, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", req.id,
                        static_cast<unsigned long long>(total));
  bool first = true;
  for (uint64_t s = total > uint64_t(tail) ? total - uint64_t(tail) : 0; s < total; ++s) {
    CdromTimingRecord e{};
    if (!cdrom_timing_record(s, &e)) continue;
    if ((lba_lo >= 0 && e.lba < lba_lo) || (lba_hi >= 0 && e.lba > lba_hi)) continue;
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
        "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
        "\"intc_seen\":%u}",
        first ? "" : ",", static_cast<unsigned long long>(e.seq), e.lba, e.frame,
        static_cast<unsigned long long>(e.scheduled), static_cast<unsigned long long>(e.actual),
        static_cast<unsigned long long>(e.int1_set), static_cast<unsigned long long>(e.int1_raised), e.flags & 1u,
        (e.flags >> 1) & 1u, (e.flags >> 2) & 1u, (e.flags >> 3) & 1u, (e.flags >> 4) & 1u, (e.flags >> 5) & 1u);
    first = false;
  }
  debug_server_send_fmt("]}\n");
}

void handle_cdrom_bursts(const DebugRequest &req) {
  const int count = int(clamp_arg(req, "count", 32, 1, kCdromBurstSlots));
  CdromBurst bursts[kCdromBurstSlots];
  const int n = cdrom_get_bursts(bursts, count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", req.id,
                        cdrom_get_burst_total(), cdrom_get_instant_rate());
  for (int i = 0; i < n; ++i) {
    const CdromBurst &b = bursts[i];
    debug_server_send_fmt(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
        "\"rate\":%u,\"divisor\":%u}",
        i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
        static_cast<unsigned long long>(b.end_ms - b.start_ms), b.sectors, b.rate, uint32_t(b.divisor));
  }
  debug_server_send_fmt("]}\n");
}

void handle_cdrom_timing(const DebugRequest &req) {
  if (json_arg_int(req, "reset", 0) == 1) cdrom_timing_reset();
  char members[2048] = {};
  cdrom_timing_stats_json(members, sizeof members);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}\n", req.id, members);
}

void handle_cdrom_instant_rate(const DebugRequest &req) {
  const int64_t n = json_arg_int(req, "n", 0);
  if (n > 0) cdrom_set_instant_rate(int(std::min<int64_t>(n, 4096)));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}\n", req.id, cdrom_get_instant_rate());
}

namespace {

// An array of "0x%08X" strings; stops within 16 bytes of the buffer's end.
void append_word_array(ReplyBuffer &r, const uint32_t *words, size_t count) {
  r.add("[");
  for (size_t i = 0; i < count && !r.near_end(16); ++i) r.add("%s\"0x%08X\"", i ? "," : "", words[i]);
  r.add("]");
}

constexpr uint32_t kRamMask = 0x1FFFFC;

}  // namespace

void handle_dma_cdrom_history(const DebugRequest &req) {
  constexpr size_t kBudget = 1152;
  const int64_t count = clamp_arg(req, "count", 256, 1, kCdromDmaHistorySize);
  const int64_t lo = json_arg_int(req, "frame_lo", -1), hi = json_arg_int(req, "frame_hi", -1);
  const bool newest = json_arg_int(req, "newest", 0) != 0;
  ReplyBuffer r(size_t(count) * kBudget + 256);
  const CdromDmaHistoryRecord *ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  uint64_t oldest = 0;
  if (!open_ring(req, r, total, kCdromDmaHistorySize, &oldest)) return;
  uint64_t from = oldest;
  if (newest && uint64_t(count) < total) from = std::max(oldest, total - uint64_t(count));
  int emitted = 0;
  for (uint64_t s = from; ring && s < total && emitted < count && !r.near_end(kBudget); ++s) {
    const CdromDmaHistoryRecord &e = ring[s % kCdromDmaHistorySize];
    if (e.seq != s || !frame_in(e.frame_start, lo, hi)) continue;
    r.add(
        "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
        "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
        "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,"
        "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
        "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
        emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame_start, e.frame_end,
        e.start_address & kRamMask, e.end_address, e.word_count, e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start,
        e.dicr_end, e.istat_start, e.istat_end, e.func_addr, e.store_pc, e.lba, e.sector_size, e.read_pos_start,
        e.read_pos_end, e.mode, unsigned(e.cd_start_bytes[0]), unsigned(e.cd_end_flag), unsigned(e.completed));
    append_word_array(r, e.first_words, std::min<size_t>(e.first_count, 16));
    r.add(",\"last_words\":");
    append_word_array(r, e.last_words, std::min<size_t>(e.last_count, 16));
    r.add("}");
    ++emitted;
  }
  finish_ring(r, emitted);
}

void handle_cd_read_log(const DebugRequest &req) {
  constexpr uint32_t kLogSize = 65536;
  const int64_t tail = json_arg_int(req, "tail", 256);
  const int64_t lba_lo = json_arg_int(req, "lba_lo", -1), lba_hi = json_arg_int(req, "lba_hi", -1);
  const int64_t max_entries = json_arg_int(req, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  const uint32_t count =
      uint32_t(std::clamp<int64_t>(std::min<int64_t>({int64_t(total), tail, kLogSize}), 0, kLogSize));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", req.id, total, int(count));
  int64_t written = 0;
  for (uint32_t i = total - count; i < total && written < max_entries; ++i) {
    uint32_t lba = 0, dest = 0, bytes = 0;
    cd_dma_log_get_entry(i, &lba, &dest, &bytes);
    const int32_t signed_lba = int32_t(lba);
    if (signed_lba < 0 || signed_lba < lba_lo || uint64_t(lba) > uint64_t(lba_hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written ? "," : "", signed_lba, dest,
                          bytes);
    ++written;
  }
  debug_server_send_fmt("]}\n");
}

void handle_disc_tray_log(const DebugRequest &req) {
  ReplyBuffer r(12288);
  if (!r.buf) return send_oom(req);
  const DiscTrayLogEntry *ring = nullptr;
  const int64_t total = psx_disc_tray_log(&ring);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", req.id, static_cast<unsigned long long>(total));
  const int64_t from = total > DISC_TRAY_LOG_SIZE ? total - DISC_TRAY_LOG_SIZE : 0;
  for (int64_t n = from; ring && n < total; ++n) {
    const DiscTrayLogEntry &e = ring[n % DISC_TRAY_LOG_SIZE];
    r.add(
        "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
        "\"result\":\"%s\",\"rewind_dropped\":%d}",
        n > from ? "," : "", static_cast<unsigned long long>(e.sequence), static_cast<unsigned long long>(e.cycles),
        psx_disc_tray_origin_name(e.origin), e.requested, e.before, e.after, psx_disc_tray_result_name(e.result),
        e.dropped);
  }
  r.add("]}");
  debug_server_send_line(r.buf);
}

void handle_disc_select(const DebugRequest &req) {
  constexpr size_t kReplyMax = 32768;
  constexpr size_t kClosingAt = 32704;
  const int count = cdrom_disc_roster_count();
  if (count == 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", req.id);
    return;
  }
  const int n = int(json_arg_int(req, "n", 0));
  const bool ok = n == 0 || psx_disc_tray_cycle(n, DISC_TRAY_ORIGIN_DEBUG_SELECT) == DISC_TRAY_OK;
  std::string reply = "{\"id\":" + std::to_string(req.id) + ",\"ok\":" + tf(ok) +
                      ",\"count\":" + std::to_string(count) + ",\"selected\":" + std::to_string(cdrom_disc_selected()) +
                      ",\"discs\":[";
  for (int i = 1; i <= count; ++i) {
    const std::string piece =
        std::string(i > 1 ? "," : "") + "\"" + json_escaped_field(cdrom_disc_roster_path(i), 2048) + "\"";
    if (reply.size() + piece.size() >= kReplyMax) break;
    reply += piece;
  }
  if (reply.size() > kClosingAt) reply.resize(kClosingAt);
  char tail[96];
  const bool has = cdrom_has_disc() != 0;
  std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", tf(has),
                cdrom_mounted_sector_count(), cdrom_mounted_track_count());
  reply += tail;
  debug_server_send_line(reply.c_str());
}

void handle_cd_reinsert(const DebugRequest &req) {
  const int result = psx_disc_tray_cycle(0, DISC_TRAY_ORIGIN_DEBUG_REINSERT);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", req.id, tf(result == DISC_TRAY_OK),
                        tf(cdrom_has_disc() != 0));
}

void handle_cd_overwrite(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,"
      "\"frame\":%u},\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}\n",
      req.id, g_cd_overwrite_count, unsigned(g_cd_overwrite_first_prev), unsigned(g_cd_overwrite_first_new),
      g_cd_overwrite_first_frame, unsigned(g_cd_overwrite_last_prev), unsigned(g_cd_overwrite_last_new),
      g_cd_overwrite_last_frame);
}
