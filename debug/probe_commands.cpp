// PC probes, the cycle watch and the I/O access traces. The cycle watch
// measures guest cycles at an anchor PC (point mode) or between an anchor and
// an end PC (region mode) from the dispatch check compiled code calls. The
// probe table, the two I/O access rings and the capture-freeze frame are
// configured and reported; nothing in the runtime advances the probe
// counters or appends to the I/O rings, which are therefore never allocated.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "debug/debug_util.h"
#include "debug/server_commands.h"
#include "debug/watch_commands.h"

namespace {

constexpr int kProbeSlots = 16;
constexpr uint32_t kCycHits = 1024;
constexpr int kReadRanges = 8;

struct PcProbeSlot {
  uint32_t pc;
  uint64_t count;
  uint32_t last_t0, last_fp, last_v0, last_mode, last_depth;
  uint32_t last_ot_base, last_ot_index;
  uint32_t last_frame;
  uint32_t t0_zero, t0_nonzero;
};

struct CycWatchHit {
  uint32_t hit_index, pc;
  uint64_t cycles;
};

PcProbeSlot s_pc_probe[kProbeSlots];
int s_pc_probe_n = 0;
int s_pc_probe_armed = 0;
uint32_t s_pc_probe_sample_max = 32;

CycWatchHit s_cyc_watch_ring[kCycHits];
uint32_t s_cyc_watch_hits = 0;
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0;
uint32_t s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint32_t s_cyc_watch_max_hits = 16;
int s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;

bool s_probes_started = false;
PsxTraceRange s_mmio_rtrace_ranges[kReadRanges];
int s_mmio_rtrace_range_count = 0;

void probe_clear() {
  std::memset(s_pc_probe, 0, sizeof s_pc_probe);
  s_pc_probe_n = 0;
  s_pc_probe_armed = 0;
}

void probe_add(uint32_t pc) {
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == pc) return;
  if (s_pc_probe_n >= kProbeSlots) return;
  s_pc_probe[s_pc_probe_n] = PcProbeSlot{};
  s_pc_probe[s_pc_probe_n++].pc = pc;
}

template <size_t N>
void probe_add_all(const uint32_t (&pcs)[N]) {
  for (uint32_t pc : pcs) probe_add(pc);
}

void probe_preset(long which) {
  switch (which) {
    case 2: pc_probe_arm_qz_intro_ot_defaults(); break;
    case 3: pc_probe_arm_qz_intro_wood_defaults(); break;
    case 4: pc_probe_arm_qz_intro_depth_defaults(); break;
    case 5: pc_probe_arm_qz_intro_wood_dl_defaults(); break;
    default: pc_probe_arm_qz_intro_defaults(); break;
  }
}

void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
  s_cyc_watch_armed = 0;
  s_cyc_watch_anchor_raw = anchor;
  s_cyc_watch_anchor_phys = anchor & kPhys;
  s_cyc_watch_end_raw = end;
  s_cyc_watch_end_phys = end & kPhys;
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  s_cyc_watch_max_hits = max_hits;
  s_cyc_watch_hits = 0;
  s_cyc_watch_last_phys = 0xFFFFFFFFu;
  s_cyc_watch_last_cycle = ~0ull;
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  s_cyc_watch_armed = 1;
}

uint32_t clamp_hits(long long n) { return n < 1 ? 1u : n > 1024 ? 1024u : static_cast<uint32_t>(n); }

// Reads one unsigned 32-bit number (automatic base) after white space.
int parse_range_bound(const char **cursor, uint32_t *out) {
  const char *p = *cursor;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (!*p || *p == '-') return 0;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return 0;
  *out = static_cast<uint32_t>(v);
  *cursor = end;
  return 1;
}

void skip_space(const char *&p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
}

}  // namespace

extern "C" {

int32_t s_cyc_watch_armed = 0;
uint32_t g_capture_freeze_frame = 0;

void pc_probe_parse_list(const char *text) {
  if (!text || !*text) return;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s", text);
  char *save = nullptr;
  for (char *tok = strtok_r(buf, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save)) {
    const uint32_t pc = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)) & kPhys;
    if (pc) probe_add(pc);
  }
}

void pc_probe_arm_qz_intro_defaults(void) {
  static const uint32_t pcs[] = {0x44580, 0x44C80, 0x44CB0, 0x44CDC, 0x44D10, 0x44D18, 0x44DA4, 0x44E58, 0x44EC8};
  probe_add_all(pcs);
}
void pc_probe_arm_qz_intro_ot_defaults(void) {
  static const uint32_t pcs[] = {0x44580, 0x440A0, 0x44120, 0x44154, 0x441A8, 0x441C0, 0x44268, 0x44DA4};
  probe_add_all(pcs);
}
void pc_probe_arm_qz_intro_wood_defaults(void) {
  static const uint32_t pcs[] = {0x6A52C, 0x6A564, 0x6A57C, 0x6A590, 0x6A5B4, 0x6A610, 0x6A69C, 0x6A6B8};
  probe_add_all(pcs);
}
void pc_probe_arm_qz_intro_depth_defaults(void) {
  static const uint32_t pcs[] = {0x6A608, 0x23094, 0x53E10, 0x440A0, 0x44580, 0x441A8, 0x52F98, 0x444EC, 0x44DA4};
  probe_add_all(pcs);
}
void pc_probe_arm_qz_intro_wood_dl_defaults(void) {
  static const uint32_t pcs[] = {0x6AAF0, 0x6AB58, 0x6ACE0, 0x6A52C, 0x6A608, 0x6AE90, 0x6AD20, 0x44580};
  probe_add_all(pcs);
}

void debug_cyc_watch_step(uint32_t pc) {
  const uint32_t phys = pc & kPhys;
  const uint64_t cycle = psx_get_cycle_count();
  if (phys == s_cyc_watch_last_phys && cycle == s_cyc_watch_last_cycle) return;
  s_cyc_watch_last_phys = phys;
  s_cyc_watch_last_cycle = cycle;
  if (s_cyc_watch_end_phys) {
    if (s_cyc_watch_in_region) {
      if (phys != s_cyc_watch_end_phys) return;
      if (s_cyc_watch_hits < kCycHits)
        s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, s_cyc_watch_end_phys, cycle - s_cyc_watch_region_start};
      ++s_cyc_watch_hits;
      s_cyc_watch_in_region = 0;
      if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
    } else if (phys == s_cyc_watch_anchor_phys) {
      s_cyc_watch_in_region = 1;
      s_cyc_watch_region_start = cycle;
    }
    return;
  }
  if (phys != s_cyc_watch_anchor_phys) return;
  if (s_cyc_watch_hits < s_cyc_watch_max_hits) {
    s_cyc_watch_ring[s_cyc_watch_hits] = {s_cyc_watch_hits, s_cyc_watch_anchor_phys, cycle};
    ++s_cyc_watch_hits;
  }
  if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
}

int psx_debug_parse_trace_ranges(char *text, PsxTraceRange *out, int capacity) {
  if (!text || !out || capacity < 0) return -1;
  const char *p = text;
  skip_space(p);
  if (!*p) return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!parse_range_bound(&p, &lo)) return -1;
    skip_space(p);
    if (*p != ',') return -1;
    ++p;
    if (!parse_range_bound(&p, &hi)) return -1;
    lo &= kPhys;
    hi &= kPhys;
    if (hi <= lo) return -1;
    if (n == capacity) return -2;
    out[n++] = {lo, hi};
    skip_space(p);
    if (!*p) return n;
    if (*p != ';') return -1;
    ++p;
    skip_space(p);
    if (!*p) return -1;
  }
}

}  // extern "C"

void probe_commands_start_env() {
  const char *qz = std::getenv("PSX_QZ_INTRO_PROBE");
  const char *list = std::getenv("PSX_PC_PROBE");
  const bool preset = env_flag_set_not_zero("PSX_QZ_INTRO_PROBE");
  const bool has_list = list && *list;
  if (preset || has_list) {
    probe_clear();
    s_pc_probe_sample_max = 48;
    if (preset) probe_preset(std::strtol(qz, nullptr, 0));
    if (has_list) pc_probe_parse_list(list);
    if (s_pc_probe_n > 0) {
      s_pc_probe_armed = 1;
      std::printf("kelvantor: pc_probe armed (%d pcs)\n", s_pc_probe_n);
      std::fflush(stdout);
    }
  }
  const char *cyc = std::getenv("PSX_CYC_WATCH");
  if (cyc && *cyc) {
    char *end = nullptr;
    const uint32_t anchor = static_cast<uint32_t>(std::strtoul(cyc, &end, 0));
    const uint32_t stop = end && *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0)) : 0;
    const long n = env_long_prefix_or("PSX_CYC_WATCH_N", 16, 0);
    cyc_watch_arm(anchor, stop, n < 2 ? 1u : n > 1024 ? 1024u : static_cast<uint32_t>(n));
    std::printf("kelvantor: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, s_cyc_watch_max_hits);
    std::fflush(stdout);
  }
}

void probe_commands_start_rings() {
  s_probes_started = true;
  s_mmio_rtrace_ranges[0] = {0x1F801800u, 0x1F801804u};
  s_mmio_rtrace_ranges[1] = {0x1F801070u, 0x1F801078u};
  s_mmio_rtrace_range_count = 2;
}

void probe_commands_reset_for_tests() {
  probe_clear();
  s_pc_probe_sample_max = 32;
  cyc_watch_arm(0, 0, 16);
  s_cyc_watch_armed = 0;
  s_probes_started = false;
  s_mmio_rtrace_range_count = 0;
  g_capture_freeze_frame = 0;
}

// --- Commands ---

void handle_pc_probe_arm(const DebugRequest &req) {
  int64_t n = json_arg_int(req, "n", 32);
  n = n < 1 ? 1 : n > 64 ? 64 : n;
  probe_clear();
  s_pc_probe_sample_max = static_cast<uint32_t>(n);
  int qz = 0;
  std::string text;
  if (json_get_str(req, "qz_intro", text, 32)) {
    const char *s = text.c_str();
    if (*s == '-' || std::isdigit(static_cast<unsigned char>(*s))) {
      qz = static_cast<int>(json_arg_int(req, "qz_intro", 0));
      if (qz != 0) probe_preset(qz);
    }
  }
  if (json_get_str(req, "pcs", text, 512)) pc_probe_parse_list(text.c_str());
  if (s_pc_probe_n == 0) {
    send_error(req.id, "pc_probe_arm needs pcs=... and/or qz_intro=1..5");
    return;
  }
  s_pc_probe_armed = 1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qz_intro\":%d}", req.id,
                        s_pc_probe_n, s_pc_probe_sample_max, qz);
}

void handle_pc_probe_dump(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":0,\"slots\":[", req.id,
      s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max);
  for (int i = 0; i < s_pc_probe_n; ++i) {
    const PcProbeSlot &s = s_pc_probe[i];
    debug_server_send_fmt(
        "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\",\"last_fp\":"
        "\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\",\"last_ot_base\":"
        "\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
        i ? "," : "", s.pc, static_cast<ull>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
        s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(const DebugRequest &req) {
  probe_clear();
  send_ok(req.id);
}

void handle_cyc_watch(const DebugRequest &req) {
  std::string text;
  if (!json_get_str(req, "pc", text, 64)) {
    send_error(req.id, "cyc_watch requires pc");
    return;
  }
  uint32_t anchor = 0, end = 0;
  json_arg_hex(req, "pc", anchor);
  json_arg_hex(req, "end", end);
  cyc_watch_arm(anchor, end, clamp_hits(json_arg_int(req, "n", 16)));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":"
      "\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
      req.id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
      s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_max_hits);
}

void handle_cyc_watch_dump(const DebugRequest &req) {
  const uint32_t hits = s_cyc_watch_hits < kCycHits ? s_cyc_watch_hits : kCycHits;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":"
      "\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
      req.id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
      s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_armed ? 1 : 0, s_cyc_watch_max_hits, s_cyc_watch_hits);
  for (uint32_t i = 0; i < hits; ++i)
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                          s_cyc_watch_ring[i].hit_index, s_cyc_watch_ring[i].pc,
                          static_cast<ull>(s_cyc_watch_ring[i].cycles));
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(const DebugRequest &req) {
  s_cyc_watch_armed = 0;
  s_cyc_watch_hits = 0;
  s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
  s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  send_ok(req.id);
}

namespace {

// The I/O ring dumps: filters accepted, nothing recorded.
void io_ring_dump(const DebugRequest &req, const char *not_init) {
  uint32_t ignored = 0;
  json_arg_hex(req, "addr", ignored);
  if (!s_probes_started) {
    send_error(req.id, not_init);
    return;
  }
  int64_t count = json_arg_int(req, "count", 65536);
  count = count < 1 ? 1 : count > 262144 ? 262144 : count;
  std::string reply;
  if (!debug_reply_reserve(reply, 256, req.id)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", req.id);
}

}  // namespace

void handle_mmio_dump(const DebugRequest &req) { io_ring_dump(req, "mmio trace not initialized"); }
void handle_rtrace_dump(const DebugRequest &req) { io_ring_dump(req, "rtrace not initialized"); }
// Never allocated (nothing writes the rings): nothing to zero.
void handle_io_ring_clear(const DebugRequest &req) { send_ok(req.id); }

void handle_rtrace_arm(const DebugRequest &req) {
  uint32_t lo = 0, hi = 0;
  if (!debug_range_args(req, lo, hi)) return;
  if (s_mmio_rtrace_range_count >= kReadRanges) {
    send_error(req.id, "max ranges reached");
    return;
  }
  const int slot = s_mmio_rtrace_range_count++;
  s_mmio_rtrace_ranges[slot] = {lo & kPhys, hi & kPhys};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", req.id, slot,
                        s_mmio_rtrace_ranges[slot].lo, s_mmio_rtrace_ranges[slot].hi);
}

void handle_rtrace_ranges(const DebugRequest &req) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", req.id, s_mmio_rtrace_range_count);
  for (int i = 0; i < s_mmio_rtrace_range_count; ++i) {
    if (i) debug_server_send_line(",");
    debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                          s_mmio_rtrace_ranges[i].hi);
  }
  debug_server_send_line("]}");
}

void handle_rtrace_stats(const DebugRequest &req) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}", req.id,
      s_mmio_rtrace_range_count);
}

void handle_capture_freeze(const DebugRequest &req) {
  const int64_t frame = json_arg_int(req, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
  const uint32_t cur = static_cast<uint32_t>(s_frame_count);
  const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame - 1 < cur ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", req.id,
                        g_capture_freeze_frame, cur, frozen);
}
