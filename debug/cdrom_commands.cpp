// CD-ROM commands of the debug server: the controller's state, the last
// delivered sector, its recorders (event trace, command and sector
// histories, sector timing records, read bursts) with their clears, the
// timing statistics and the turbo-load rate. They read the controller's
// diagnostics accessors at the safe point and change only what they clear.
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
#include "debug/server_commands.h"

namespace {

// A reply built in one buffer and sent as one line.
struct ReplyBuffer {
  char *buf = nullptr;
  size_t cap = 0;
  size_t len = 0;
  explicit ReplyBuffer(size_t capacity) : buf(static_cast<char *>(std::malloc(capacity))), cap(capacity) {
    if (buf) buf[0] = 0;
  }
  ~ReplyBuffer() { std::free(buf); }
  ReplyBuffer(const ReplyBuffer &) = delete;
  ReplyBuffer &operator=(const ReplyBuffer &) = delete;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (!buf || len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
    if (n > 0) len = std::min(cap - 1, len + size_t(n));
  }
  bool near_end(size_t budget) const { return len + budget >= cap; }
};

void send_oom(const DebugRequest &req) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", req.id); }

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
  debug_server_send_line(r.buf);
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
      req.id, static_cast<unsigned long long>(s.trace_seq), s.disc_present, s.index, s.status, s.request,
      s.irq_enable, s.irq_flag, s.mode, s.param_count, s.response_read, s.response_count, s.fifo_holding, s.fifo_pos,
      s.fifo_size, s.reading, s.read_m, s.read_s, s.read_f, s.read_cmd, s.read_delay,
      static_cast<unsigned long long>(s.int1_held), static_cast<unsigned long long>(s.int1_lost),
      unsigned(s.int1_held_now), static_cast<unsigned long long>(s.consumer_waits),
      static_cast<unsigned long long>(s.consumer_wait_cycles), static_cast<unsigned long long>(s.ring_starved),
      static_cast<unsigned long long>(s.ring_dropped), s.filter_file, s.filter_channel, s.muted, s.setloc_m,
      s.setloc_s, s.setloc_f, s.pending_cmd, s.pending_active, s.pending_in, s.pending_second, s.last_lba,
      s.last_size, uint32_t(s.last_frame), s.last_mode, s.raw_present, uint32_t(s.i_stat));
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
  r.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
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
    r.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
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
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
          "\"params\":",
          emitted ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
          e.frame, kind, e.cmd, e.param_count);
    add_byte_array(r, e.params, std::min<size_t>(e.param_count, 16), 96);
    r.add(",\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
          "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
          "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":",
          e.status, e.request, e.irq_enable, e.irq_flag, e.mode, e.setloc_m, e.setloc_s, e.setloc_f, e.read_m,
          e.read_s, e.read_f, e.read_cmd, e.reading, e.pending_cmd, e.pending_active, e.held_cmd, e.held, e.func,
          e.last_store_pc, e.i_stat);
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
  ReplyBuffer r(size_t(count) * kBudget + 256);
  const CdromTraceRecord *ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  uint64_t oldest = 0;
  if (!open_ring(req, r, total, kCdromTraceSlots, &oldest)) return;
  const uint64_t from = std::max<uint64_t>(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
  int emitted = 0;
  for (uint64_t s = from; ring && s < total && !r.near_end(kBudget); ++s) {
    const CdromTraceRecord &e = ring[s % kCdromTraceSlots];
    if (e.seq != s || !frame_in(e.frame, lo, hi)) continue;
    r.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
          "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
          "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
          "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
          "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
          emitted ? "," : "", static_cast<unsigned long long>(e.seq), trace_kind_name(e.kind), e.addr, e.value,
          e.extra, e.func, e.last_store_pc, e.frame, e.i_stat, e.index, e.status, e.request, e.irq_enable,
          e.irq_flag, e.mode, e.param_count, e.response_read, e.response_count, e.fifo_holding, e.fifo_pos,
          e.fifo_size, e.pending_cmd, e.pending_active, std::max(0, e.pending_in), e.reading, e.read_cmd,
          e.read_delay);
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
    debug_server_send_fmt("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                          "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                          "\"intc_seen\":%u}",
                          first ? "" : ",", static_cast<unsigned long long>(e.seq), e.lba, e.frame,
                          static_cast<unsigned long long>(e.scheduled), static_cast<unsigned long long>(e.actual),
                          static_cast<unsigned long long>(e.int1_set), static_cast<unsigned long long>(e.int1_raised),
                          e.flags & 1u, (e.flags >> 1) & 1u, (e.flags >> 2) & 1u, (e.flags >> 3) & 1u,
                          (e.flags >> 4) & 1u, (e.flags >> 5) & 1u);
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
    debug_server_send_fmt("%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
                          "\"rate\":%u,\"divisor\":%u}",
                          i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
                          static_cast<unsigned long long>(b.end_ms - b.start_ms), b.sectors, b.rate,
                          uint32_t(b.divisor));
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
