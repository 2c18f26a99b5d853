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
#include "core/json_out.h"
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

using ReplyJson = json_out::Writer<ReplyBuffer>;

// An array of "0x%02X" strings; stops within `stop_within` bytes of the
// buffer's end.
void add_byte_array(const ReplyBuffer &r, ReplyJson &j, const uint8_t *bytes, size_t n, size_t stop_within) {
  j.begin_array();
  for (size_t i = 0; i < n && !r.near_end(stop_within); ++i) j.hex(bytes[i], 2);
  j.end_array();
}

uint64_t oldest_of(uint64_t total, uint64_t capacity) { return total >= capacity ? total - capacity : 0; }

// Opens a ring dump's reply up to its "entries" array; false (the "oom"
// reply sent) without a buffer.
bool open_ring(const DebugRequest &req, const ReplyBuffer &r, ReplyJson &j, uint64_t total, uint64_t capacity,
               uint64_t *oldest) {
  if (!r.buf) {
    send_oom(req);
    return false;
  }
  *oldest = oldest_of(total, capacity);
  j.begin_object().field("id", req.id).field("ok", true).field("total", total).field("oldest", *oldest);
  j.key("entries").begin_array();
  return true;
}

void finish_ring(const ReplyBuffer &r, ReplyJson &j, int emitted) {
  j.end_array().field("emitted", emitted).end_object();
  debug_server_send_text(r.buf, r.len);
}

// Answers a history dump: up to `count` records of `ring` (a history of
// kCdromHistorySlots), newest first, while `budget` bytes remain; `write`
// writes a record it keeps and answers whether it did.
template <typename Record, typename Write>
void send_newest_first(const DebugRequest &req, size_t budget, int64_t count, const Record *ring, uint64_t total,
                       Write write) {
  ReplyBuffer r(size_t(count) * budget + 256);
  ReplyJson j(r);
  uint64_t oldest = 0;
  if (!open_ring(req, r, j, total, kCdromHistorySlots, &oldest)) return;
  int emitted = 0;
  for (uint64_t s = total; ring && s > oldest && emitted < count && !r.near_end(budget); --s) {
    const Record &e = ring[(s - 1) % kCdromHistorySlots];
    if (e.seq != s - 1 || !write(r, j, e)) continue;
    ++emitted;
  }
  finish_ring(r, j, emitted);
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
  ReplyJson j(r);
  j.begin_object().field("id", req.id).field("ok", true).key("current").begin_object();
  j.field("available", info.fifo_holding).field("read_pos", info.fifo_pos).field("size", info.fifo_size);
  j.end_object().key("last").begin_object().field("lba", info.last_lba).field("size", info.last_size);
  j.field("frame", uint32_t(info.last_frame)).hex_field("mode", info.last_mode, 2);
  j.field("have_raw", unsigned(info.raw_present)).end_object().field("offset", offset).field("len", unsigned(copied));
  j.key("hex").hex_bytes(bytes.get(), size_t(copied)).end_object();
  debug_server_send_line(r.buf);
}

void handle_cdrom_sector_history(const DebugRequest &req) {
  uint32_t want_lba = 0;
  const bool by_lba = json_arg_hex(req, "lba", want_lba);
  const CdromSectorRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const auto write = [&](const ReplyBuffer &, ReplyJson &j, const CdromSectorRecord &e) {
    if (by_lba && uint32_t(e.lba) != want_lba) return false;
    j.begin_object().field("seq", e.seq).field("lba", e.lba).field("size", e.length).field("frame", uint32_t(e.frame));
    j.hex_field("mode", e.mode, 2).field("have_raw", unsigned(e.raw_present)).hex_field("raw_mode", e.header_mode, 2);
    j.field("xa_file", unsigned(e.xa_file)).field("xa_channel", unsigned(e.xa_channel));
    j.hex_field("xa_submode", e.xa_submode, 2).hex_field("xa_coding", e.xa_coding, 2);
    j.field("data_delivered", unsigned(e.delivered_as_data)).field("xa_audio_delivered", unsigned(e.decoded_as_xa));
    j.field("skip_reason", unsigned(e.consumed_as_audio)).field("bytes_len", unsigned(e.copied));
    j.key("hex").hex_bytes(e.head, std::min<size_t>(e.copied, sizeof e.head)).end_object();
    return true;
  };
  send_newest_first(req, 760, clamp_arg(req, "count", 64, 1, kCdromHistorySlots), ring, total, write);
}

void handle_cdrom_command_history(const DebugRequest &req) {
  const int64_t lo = json_arg_int(req, "frame_lo", -1), hi = json_arg_int(req, "frame_hi", -1);
  const CdromCommandRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const auto write = [&](const ReplyBuffer &r, ReplyJson &j, const CdromCommandRecord &e) {
    if (!frame_in(e.frame, lo, hi)) return false;
    const char *kind = e.kind == 'C' ? "exec" : e.kind == 'Q' ? "queued" : "unknown";
    j.begin_object().field("seq", e.seq).field("cycle", e.cycle).field("frame", e.frame).field("kind", kind);
    j.hex_field("cmd", e.cmd, 2).field("param_count", unsigned(e.param_count)).key("params");
    add_byte_array(r, j, e.params, std::min<size_t>(e.param_count, 16), 96);
    j.hex_field("stat", e.status, 2).hex_field("request", e.request, 2).hex_field("irq_enable", e.irq_enable, 2);
    j.hex_field("irq_flag", e.irq_flag, 2).hex_field("mode", e.mode, 2).key("seek_msf").begin_array();
    j.u64(e.setloc_m).u64(e.setloc_s).u64(e.setloc_f).end_array().key("read_msf").begin_array();
    j.u64(e.read_m).u64(e.read_s).u64(e.read_f).end_array().hex_field("read_cmd", e.read_cmd, 2);
    j.field("reading", unsigned(e.reading)).hex_field("pending_cmd", e.pending_cmd, 2);
    j.field("pending", unsigned(e.pending_active)).hex_field("queued_cmd", e.held_cmd, 2);
    j.field("queued", unsigned(e.held)).hex_field("func", e.func).hex_field("pc", e.last_store_pc);
    j.hex_field("i_stat", e.i_stat).key("response");
    add_byte_array(r, j, e.response, std::min<size_t>(e.response_count, 16), 16);
    j.end_object();
    return true;
  };
  send_newest_first(req, 800, clamp_arg(req, "count", 128, 1, kCdromHistorySlots), ring, total, write);
}

void handle_cdrom_trace_dump(const DebugRequest &req) {
  constexpr size_t kBudget = 640;
  const int64_t count = clamp_arg(req, "count", 256, 1, kCdromTraceSlots);
  const int64_t lo = json_arg_int(req, "frame_lo", -1), hi = json_arg_int(req, "frame_hi", -1);
  ReplyBuffer r(size_t(count) * kBudget + 256, ReplyBuffer::Shared{});
  const CdromTraceRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  uint64_t oldest = 0;
  ReplyJson j(r);
  if (!open_ring(req, r, j, total, kCdromTraceSlots, &oldest)) return;
  const uint64_t from = std::max<uint64_t>(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
  int emitted = 0;
  // Up to 65,536 records of about 420 bytes: written member by member,
  // without a formatted print per record.
  for (uint64_t s = from; ring && s < total && !r.near_end(kBudget); ++s) {
    const CdromTraceRecord &e = ring[s % kCdromTraceSlots];
    if (e.seq != s || !frame_in(e.frame, lo, hi)) continue;
    j.begin_object().field("seq", e.seq).field("kind", trace_kind_name(e.kind)).hex_field("addr", e.addr);
    j.hex_field("val", e.value).field("w", unsigned(e.extra)).hex_field("func", e.func);
    j.hex_field("pc", e.last_store_pc).field("frame", e.frame).hex_field("i_stat", e.i_stat);
    j.field("index", unsigned(e.index)).hex_field("stat", e.status, 2).hex_field("request", e.request, 2);
    j.hex_field("irq_enable", e.irq_enable, 2).hex_field("irq_flag", e.irq_flag, 2).hex_field("mode", e.mode, 2);
    j.field("param", unsigned(e.param_count)).field("resp_read", unsigned(e.response_read));
    j.field("resp_count", unsigned(e.response_count)).field("sector_avail", unsigned(e.fifo_holding));
    j.field("sector_pos", e.fifo_pos).field("sector_size", e.fifo_size).hex_field("pending_cmd", e.pending_cmd, 2);
    j.field("pending", unsigned(e.pending_active)).field("pending_delay", std::max(0, e.pending_in));
    j.field("reading", unsigned(e.reading)).hex_field("read_cmd", e.read_cmd, 2).field("read_delay", e.read_delay);
    j.end_object();
    ++emitted;
  }
  finish_ring(r, j, emitted);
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
void append_word_array(const ReplyBuffer &r, ReplyJson &j, const uint32_t *words, size_t count) {
  j.begin_array();
  for (size_t i = 0; i < count && !r.near_end(16); ++i) j.hex(words[i]);
  j.end_array();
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
  ReplyJson j(r);
  if (!open_ring(req, r, j, total, kCdromDmaHistorySize, &oldest)) return;
  uint64_t from = oldest;
  if (newest && uint64_t(count) < total) from = std::max(oldest, total - uint64_t(count));
  int emitted = 0;
  for (uint64_t s = from; ring && s < total && emitted < count && !r.near_end(kBudget); ++s) {
    const CdromDmaHistoryRecord &e = ring[s % kCdromDmaHistorySize];
    if (e.seq != s || !frame_in(e.frame_start, lo, hi)) continue;
    j.begin_object().field("seq", e.seq).field("frame_start", e.frame_start).field("frame_end", e.frame_end);
    j.hex_field("start_addr", e.start_address & kRamMask).hex_field("final_addr", e.end_address);
    j.field("requested_words", e.word_count).field("moved_words", e.words_moved).hex_field("bcr", e.bcr);
    j.hex_field("chcr", e.chcr).hex_field("dpcr", e.dpcr).hex_field("dicr_start", e.dicr_start);
    j.hex_field("dicr_end", e.dicr_end).hex_field("i_stat_start", e.istat_start).hex_field("i_stat_end", e.istat_end);
    j.hex_field("func", e.func_addr).hex_field("pc", e.store_pc).field("lba", e.lba);
    j.field("sector_size", e.sector_size).field("sector_read_pos_start", e.read_pos_start);
    j.field("sector_read_pos_end", e.read_pos_end);
    j.hex_field("mode", e.mode, 2).field("sector_available_start", unsigned(e.cd_start_bytes[0]));
    j.field("sector_available_end", unsigned(e.cd_end_flag)).field("completed", unsigned(e.completed));
    j.key("first_words");
    append_word_array(r, j, e.first_words, std::min<size_t>(e.first_count, 16));
    j.key("last_words");
    append_word_array(r, j, e.last_words, std::min<size_t>(e.last_count, 16));
    j.end_object();
    ++emitted;
  }
  finish_ring(r, j, emitted);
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
