// Write traces and watched accesses. The five write-trace rings (plain,
// boot, all writes, transitions, call focus) keep their range tables and
// commands, but nothing in the runtime writes them, so they are never
// allocated: their totals are 0 and their dumps empty. The read watch
// records every guest RAM load inside its window during the armed frame into
// the frame recorder; the watched-writes dump writes that recorder out.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "debug/debug_server.h"
#include "debug/debug_util.h"
#include "debug/machine_trace_hooks.h"
#include "debug/server_commands.h"
#include "debug/watch_commands.h"
#include "debug/watched_writes.h"

namespace {

constexpr int kMaxRanges = 64;
constexpr int kMaxEnvRanges = 8;

struct Range {
  uint32_t lo, hi;
};

// The default plain write-trace ranges, in slot order.
constexpr Range kDefaultRanges[] = {{0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04}, {0xE044, 0xE054},   {0x66940, 0x66954},
                                    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},   {0x7528, 0x7530},   {0x755A, 0x755C},
                                    {0x7520, 0x7524},     {0x74A4, 0x74A8},   {0x75C0, 0x75C8},   {0x74B8, 0x74C0},
                                    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0}, {0x97420, 0x97430},
                                    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
                                    {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};

bool s_wtrace_started = false;  // the server has set the tables up
Range s_wtrace_ranges[kMaxRanges];
int s_wtrace_range_count = 0;
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;
int s_wtrace_env_ranges = 0;
char s_wtrace_env_error[96] = "";

uint32_t s_rwatch_lo = 0;
uint32_t s_rwatch_hi = 0;

// The dump commands read their filters (accepted, nothing to filter) and
// size a reply buffer from "count"; false (after answering) when a ring is
// not set up or the buffer cannot be had.
bool dump_prelude(const DebugRequest &req, const char *not_init, int64_t def_count, int64_t max_entries) {
  if (!s_wtrace_started) {
    send_error(req.id, not_init);
    return false;
  }
  int64_t count = json_arg_int(req, "count", def_count);
  if (count < 1) count = 1;
  if (count > max_entries) count = max_entries;
  std::string reply;
  return debug_reply_reserve(reply, static_cast<size_t>(count) * 128 + 256, req.id);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool debug_range_args(const DebugRequest &req, uint32_t &lo, uint32_t &hi) {
  if (!json_arg_hex(req, "lo", lo)) {
    send_error(req.id, "missing lo");
    return false;
  }
  if (!json_arg_hex(req, "hi", hi)) {
    send_error(req.id, "missing hi");
    return false;
  }
  return true;
}

int wtrace_parse_boot_ranges(const char *text, char *error, size_t error_size) {
  auto fail = [&](const char *fmt, int n) {
    if (error && error_size) std::snprintf(error, error_size, fmt, n);
    return -1;
  };
  if (error && error_size) error[0] = 0;
  if (!text || !*text) return 0;
  const char *p = text;
  int n = 0;
  for (;;) {
    if (n == kMaxEnvRanges) return fail("more than %d ranges", kMaxEnvRanges);
    const int number = n + 1;
    while (is_blank(*p)) ++p;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return fail("range %d: expected hex lo-hi", number);
    char *end = nullptr;
    const uint32_t lo = static_cast<uint32_t>(std::strtoul(p, &end, 16)) & kPhys;
    p = end;
    while (is_blank(*p)) ++p;
    if (*p != '-') return fail("range %d: expected hex lo-hi", number);
    ++p;
    while (is_blank(*p)) ++p;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return fail("range %d: expected hex lo-hi", number);
    const uint32_t hi = static_cast<uint32_t>(std::strtoul(p, &end, 16)) & kPhys;
    p = end;
    while (is_blank(*p)) ++p;
    if (hi <= lo) return fail("range %d: hi must exceed lo (physical)", number);
    ++n;
    if (*p == 0) return n;
    if (*p != ',') return fail("range %d: expected hex lo-hi", number);
    ++p;
  }
}

void write_traces_start_env() {
  const char *v = std::getenv("PSX_READ_WATCH");
  if (!v || !*v) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s", v);
  char *comma = std::strchr(buf, ',');
  if (!comma) return;
  *comma = 0;
  const uint32_t lo = static_cast<uint32_t>(std::strtoul(buf, nullptr, 0));
  const uint32_t hi = static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 0));
  if (lo < hi) {
    s_rwatch_lo = lo;
    s_rwatch_hi = hi;
    g_ram_read_watch_active = 1;
  }
}

void write_traces_start_rings() {
  s_wtrace_started = true;
  std::memcpy(s_wtrace_ranges, kDefaultRanges, sizeof kDefaultRanges);
  s_wtrace_range_count = static_cast<int>(sizeof kDefaultRanges / sizeof kDefaultRanges[0]);
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  s_wtrace_env_ranges = 0;
  s_wtrace_env_error[0] = 0;
  const char *v = std::getenv("PSX_WTRACE_BOOT_RANGES");
  if (!v) return;
  char error[96];
  const int n = wtrace_parse_boot_ranges(v, error, sizeof error);
  if (n < 0) {
    std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "%s", error);
    std::printf("kelvantor: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", error);
    std::fflush(stdout);
    return;
  }
  s_wtrace_env_ranges = n;
  s_wtrace_boot_range_count += n;
  s_wtrace_trans_range_count += n;
}

void write_traces_reset_for_tests() {
  s_wtrace_started = false;
  s_wtrace_range_count = s_wtrace_boot_range_count = s_wtrace_trans_range_count = 0;
  s_wtrace_env_ranges = 0;
  s_wtrace_env_error[0] = 0;
  s_rwatch_lo = s_rwatch_hi = 0;
  g_ram_read_watch_active = 0;
}

void debug_read_watch_window(uint32_t *lo, uint32_t *hi) {
  if (lo) *lo = s_rwatch_lo;
  if (hi) *hi = s_rwatch_hi;
}

extern "C" {

void debug_ram_read_watch_note(uint32_t offset, uint32_t value) {
  if (offset < s_rwatch_lo || offset >= s_rwatch_hi) return;
  debug_frame_recorder_note(4, offset, value, 0, 0, psx_get_cycle_count());
}

void debug_server_freeze_dump_wtrace_all_json(std::FILE *f, int) {
  if (f) std::fputs("[]", f);
}
void debug_server_freeze_dump_wtrace_json(std::FILE *f, int) {
  if (f) std::fputs("[]", f);
}

}  // extern "C"

// --- Commands ---

void handle_wtrace_arm(const DebugRequest &req) {
  uint32_t lo = 0, hi = 0;
  if (!debug_range_args(req, lo, hi)) return;
  if (s_wtrace_range_count >= kMaxRanges) {
    send_error(req.id, "max ranges reached");
    return;
  }
  const int slot = s_wtrace_range_count++;
  s_wtrace_ranges[slot] = {lo & kPhys, hi & kPhys};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", req.id, slot,
                        s_wtrace_ranges[slot].lo, s_wtrace_ranges[slot].hi);
}

void handle_wtrace_disarm(const DebugRequest &req) {
  const int64_t slot = req.args.is_object() && req.args.contains("slot") ? json_arg_int(req, "slot", -1) : -1;
  if (slot < 0 || slot >= s_wtrace_range_count) {
    send_error(req.id, "invalid slot");
    return;
  }
  for (int i = static_cast<int>(slot); i + 1 < s_wtrace_range_count; ++i) s_wtrace_ranges[i] = s_wtrace_ranges[i + 1];
  --s_wtrace_range_count;
  send_ok(req.id);
}

void handle_wtrace_disarm_all(const DebugRequest &req) {
  s_wtrace_range_count = 0;
  send_ok(req.id);
}

// The rings are never allocated (nothing writes them): nothing to zero.
void handle_wtrace_reset(const DebugRequest &req) { send_ok(req.id); }

void handle_wtrace_range(const DebugRequest &req) {
  uint32_t lo = 0, hi = 0;
  if (!debug_range_args(req, lo, hi)) return;
  lo &= kPhys;
  hi &= kPhys;
  s_wtrace_ranges[0] = {lo, hi};
  s_wtrace_range_count = lo == hi ? 0 : 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", req.id, lo, hi);
}

void handle_wtrace_ranges(const DebugRequest &req) {
  std::string reply;
  if (!debug_reply_reserve(reply, static_cast<size_t>(kMaxRanges) * 64 + 128, req.id)) return;
  debug_reply_appendf(reply, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", req.id, s_wtrace_range_count);
  for (int i = 0; i < s_wtrace_range_count; ++i)
    debug_reply_appendf(reply, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i,
                        s_wtrace_ranges[i].lo, s_wtrace_ranges[i].hi);
  reply += "]}";
  debug_server_send_text(reply.data(), reply.size());
}

void handle_wtrace_dump(const DebugRequest &req) {
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu, ignored = 0;
  json_arg_hex(req, "addr_lo", ignored);
  json_arg_hex(req, "addr_hi", ignored);
  json_arg_hex(req, "pc_lo", pc_lo);
  json_arg_hex(req, "pc_hi", pc_hi);
  if (!dump_prelude(req, "trace not initialized", 256, 2048)) return;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[],"
      "\"emitted\":0}",
      req.id, pc_lo, pc_hi);
}

void handle_wtrace_stats(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}", req.id,
      s_wtrace_range_count);
}

void handle_wtrace_boot_dump(const DebugRequest &req) {
  if (!dump_prelude(req, "boot trace not initialized", 256, 1024)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"entries\":[],\"emitted\":0}", req.id);
}

void handle_wtrace_boot_summary(const DebugRequest &req) {
  if (!dump_prelude(req, "boot trace not initialized", 256, 1024)) return;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"distinct\":0,\"overflow\":false,\"entries\":[]}", req.id);
}

void handle_wtrace_boot_stats(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"stored\":0,\"capacity\":262144,\"newest_seq\":0,\"ranges\":%d,"
      "\"full\":false,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      req.id, s_wtrace_boot_range_count, s_wtrace_env_ranges, s_wtrace_env_error);
}

void handle_wtrace_all_dump(const DebugRequest &req) {
  if (!dump_prelude(req, "wtrace_all not initialized", 256, 2048)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", req.id);
}

void handle_wtrace_all_stats(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}",
                        req.id);
}

void handle_wtrace_trans_dump(const DebugRequest &req) {
  if (!dump_prelude(req, "wtrace_trans not initialized", 256, 2048)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", req.id);
}

void handle_wtrace_trans_stats(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d,"
      "\"env_ranges\":%d,\"env_error\":\"%s\"}",
      req.id, s_wtrace_trans_range_count, s_wtrace_env_ranges, s_wtrace_env_error);
}

void handle_call_focus_dump(const DebugRequest &req) {
  if (!dump_prelude(req, "call_focus not initialized", 128, 512)) return;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],"
      "\"emitted\":0}",
      req.id);
}

void handle_call_focus_stats(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}",
                        req.id);
}

// --- The watched-writes dump ---

int debug_server_dump_watched_writes(std::FILE *file, const uint32_t *offsets, int count) {
  if (!file || !offsets || count < 0 || count > 32) return 0;
  int lines = 1;
  std::fputs("{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}\n", file);
  DebugFrameRecording rec = debug_frame_recording();
  if (rec.frame < 0) return lines;
  std::fprintf(file, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n",
               static_cast<long long>(rec.frame), rec.count, rec.overflow);
  ++lines;
  for (uint32_t i = 0; i < rec.count; ++i) {
    const DebugRecorderEntry &r = rec.records[i];
    auto line = [&](const char *kind, bool with_addr) {
      std::fprintf(file, "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,", kind, i,
                   static_cast<long long>(rec.frame), static_cast<ull>(r.cycle));
      if (with_addr) std::fprintf(file, "\"addr\":%u,", r.addr);
      std::fprintf(file, "\"new\":%u,\"pc\":%u,\"ra\":%u}\n", r.val, r.pc, r.ra);
      ++lines;
    };
    if (r.kind == 2 && r.addr == 0x1F801040u) line("recorded_sio_write", false);
    if (r.kind == 2 || r.kind == 3) {
      line(r.kind == 2 ? "recorded_mmio_write" : "recorded_mmio_read", true);
    } else if (r.kind == 0 || r.kind == 4) {
      for (int k = 0; k < count; ++k)
        if (offsets[k] == r.addr) {
          line(r.kind == 0 ? "recorded_write" : "recorded_read", true);
          break;
        }
    }
  }
  return lines;
}
