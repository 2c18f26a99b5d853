// Execution probes: crossing probe, dispatch-site records, log marker,
// interrupt-decision watch and the interpreter's empty debugger entries.
#include "core/exec_probes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bounded_text.h"
#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/trace_hooks.h"

extern "C" {
int32_t g_mixed_depth = 0;
int32_t g_xprobe_frame_trip = 0;
int32_t g_xprobe_stk_kb = 0;
int32_t g_xprobe_warmup = 0;
int32_t g_sd_watch_state = -1;
PsxSiteRecord g_site_interp = {{}, 0, 0, -1, 0};
PsxSiteRecord g_site_dd954 = {{}, 0, 0, -1, 0};
PsxSiteRecord g_site_dd264 = {{}, 0, 0, -1, 0};
}

namespace {

struct Summary {
  uint32_t frame, crossings, a954;
  int32_t dmax;
  uint32_t stk;
  uint64_t cycles;
};
struct Detail {
  uint32_t frame;
  uint64_t cycle;
  uint32_t ret, target, ds, sp, ra, stk, istat, imask, depth, op, site;
};

uint32_t s_watch[PSX_XPROBE_WATCH_MAX];
int32_t s_watch_n = 0;
bool s_watch_env_done = false;
bool s_threshold_env_done = false;
bool s_tripped = false;
uint32_t s_trip_frame = 0;

bool s_frame_open = false;
uint32_t s_frame = 0, s_crossings = 0, s_a954 = 0;
int32_t s_dmax = 0;
uint64_t s_frame_cycle = 0;
uint32_t s_first_depth_frame = 0;
uint64_t s_first_depth_cycle = 0;
bool s_first_depth_seen = false;
uint64_t s_frame_first_detail = 0;

Summary s_xsum[PSX_XSUM_RING];
uint64_t s_xsum_seq = 0;
Detail *s_xdet = nullptr;  // allocated on first use
uint64_t s_xdet_seq = 0;

uint32_t s_sd_watch_pc = 0;
int s_sd_watch_lines = 0;

const char *const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// Parses the watch-list text into s_watch.
void parse_watch(const char *text) {
  s_watch_n = 0;
  if (!text) return;
  const char *p = text;
  while (*p && s_watch_n < PSX_XPROBE_WATCH_MAX) {
    while (*p == '\t' || *p == ' ' || *p == ',' || *p == ';') ++p;
    if (!*p) break;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || *p == '-' || *p == '+') break;
    if (*end && *end != '\t' && *end != ' ' && *end != ',' && *end != ';') break;
    s_watch[s_watch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    p = end;
  }
}

bool watched(uint32_t target) {
  const uint32_t key = target & 0x1FFFFFFFu;
  for (int32_t i = 0; i < s_watch_n; ++i)
    if (s_watch[i] == key) return true;
  return false;
}

void push_summary() {
  if (!s_frame_open) return;
  s_xsum[s_xsum_seq % PSX_XSUM_RING] =
      Summary{s_frame, s_crossings, s_a954, s_dmax, 0, psx_get_cycle_count() - s_frame_cycle};
  ++s_xsum_seq;
}

void put_detail(BoundedText &w, const Detail &d, bool with_irq) {
  const char *op = d.op <= (with_irq ? 5u : 6u) ? kOpNames[d.op] : "?";
  w.put(
      "{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
      "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
      d.frame, static_cast<unsigned long long>(d.cycle), op, d.site, d.ret, d.target, d.ds, d.sp, d.ra, d.depth, d.stk);
  if (with_irq) w.put(",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
  w.put("}");
}

void push_site(PsxSiteRecord *r, uint32_t frame, uint32_t count, uint64_t cycle) {
  r->ring[r->pushed % PSX_SITE_HISTORY] = PsxSiteHistory{frame, count, cycle};
  ++r->pushed;
  r->max_per_frame = std::max(r->max_per_frame, count);
}

}  // namespace

extern "C" {

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stk_kb, int32_t warmup) {
  g_xprobe_frame_trip = frame_trip;
  g_xprobe_stk_kb = stk_kb;
  g_xprobe_warmup = warmup;
  s_threshold_env_done = true;
  s_tripped = false;
}

void dirty_ram_xprobe_watch_set(const char *text) {
  parse_watch(text);
  s_watch_env_done = true;
}

int dirty_ram_xprobe_watch_get(int32_t index, uint32_t *out) {
  if (index < 0 || index >= s_watch_n) return 0;
  if (out) *out = s_watch[index];
  return 1;
}

int32_t dirty_ram_xprobe_watch_count(void) { return s_watch_n; }

int dirty_ram_xprobe_tripped(void) { return s_tripped ? 1 : 0; }

void dirty_ram_xprobe_call_note(CPUState *cpu, uint32_t target, uint32_t return_address, int32_t phase) {
  if (!s_watch_env_done) {
    s_watch_env_done = true;
    parse_watch(std::getenv("PSX_XPROBE_WATCH"));
  }
  if (!cpu || !watched(target)) return;
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  const uint64_t now = psx_get_cycle_count();
  if (!s_frame_open || frame != s_frame) {
    push_summary();
    s_frame_open = true;
    s_frame = frame;
    s_crossings = 1;
    s_a954 = 0;
    s_dmax = 0;
    g_mixed_depth = 0;
    s_frame_cycle = now;
    s_frame_first_detail = s_xdet_seq;
  } else {
    ++s_crossings;
  }
  if (target == 0x8001A954u) ++s_a954;
  s_dmax = std::max(s_dmax, g_mixed_depth);
  if (g_mixed_depth > 0 && !s_first_depth_seen) {
    s_first_depth_seen = true;
    s_first_depth_frame = frame;
    s_first_depth_cycle = now;
  }
  if (!s_xdet) s_xdet = static_cast<Detail *>(std::calloc(PSX_XDET_RING, sizeof(Detail)));
  if (s_xdet) {
    s_xdet[s_xdet_seq % PSX_XDET_RING] = Detail{frame,
                                                now,
                                                return_address,
                                                target,
                                                phase == 0 ? cpu->gpr[4] : cpu->gpr[2],
                                                cpu->gpr[29],
                                                cpu->gpr[31],
                                                0,
                                                i_stat,
                                                i_mask,
                                                static_cast<uint32_t>(std::clamp(g_mixed_depth, 0, 65535)),
                                                6,
                                                static_cast<uint32_t>(20 + (phase ? 1 : 0))};
    ++s_xdet_seq;
  }
  if (!s_threshold_env_done) {
    s_threshold_env_done = true;
    g_xprobe_frame_trip = static_cast<int32_t>(env_long_prefix_or("PSX_XPROBE_FRAME_TRIP", g_xprobe_frame_trip, 0));
    g_xprobe_stk_kb = static_cast<int32_t>(env_long_prefix_or("PSX_XPROBE_STK_KB", g_xprobe_stk_kb, 0));
    g_xprobe_warmup = static_cast<int32_t>(env_long_prefix_or("PSX_XPROBE_WARMUP", g_xprobe_warmup, 0));
  }
  if (s_tripped || int64_t(frame) < int64_t(g_xprobe_warmup)) return;
  if (g_xprobe_frame_trip > 0 && s_crossings > static_cast<uint32_t>(g_xprobe_frame_trip)) {
    s_tripped = true;
    s_trip_frame = frame;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
        "\xE2\x80\x94 see xprobe rings)");
  }
}

int32_t dirty_ram_xprobe_json(char *buf, int32_t size) {
  push_summary();
  s_frame_open = false;  // the open frame's summary is pushed once
  BoundedText w{buf, size};
  w.put(
      "{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
      "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
      s_tripped ? 1 : 0, s_trip_frame, g_mixed_depth, s_first_depth_frame,
      static_cast<unsigned long long>(s_first_depth_cycle), g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);
  const uint64_t det_first = s_xdet_seq > PSX_XDET_RING ? s_xdet_seq - PSX_XDET_RING : 0;
  w.put("    \"watched\": [");
  bool first = true;
  for (uint64_t i = det_first; s_xdet && i < s_xdet_seq; ++i) {
    if (w.left() < 240) break;
    const Detail &d = s_xdet[i % PSX_XDET_RING];
    if (d.op != 6 && !watched(d.target)) continue;
    if (!first) w.put(",");
    put_detail(w, d, false);
    first = false;
  }
  w.put("],\n    \"summary\": [");
  const uint64_t sum_first = s_xsum_seq > PSX_XSUM_RING ? s_xsum_seq - PSX_XSUM_RING : 0;
  first = true;
  for (uint64_t i = sum_first; i < s_xsum_seq; ++i) {
    if (w.left() < 160) break;
    const Summary &s = s_xsum[i % PSX_XSUM_RING];
    w.put("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", first ? "" : ",", s.frame,
          s.crossings, s.a954, s.dmax, s.stk, static_cast<unsigned long long>(s.cycles));
    first = false;
  }
  w.put("],\n    \"detail\": [");
  uint64_t start = s_frame_first_detail < s_xdet_seq ? (s_frame_first_detail >= 24 ? s_frame_first_detail - 24 : 0)
                                                     : (s_xdet_seq >= 24 ? s_xdet_seq - 24 : 0);
  start = std::max(start, det_first);
  first = true;
  for (uint64_t i = start; s_xdet && i < s_xdet_seq; ++i) {
    if (w.left() < 240) break;
    if (!first) w.put(",");
    put_detail(w, s_xdet[i % PSX_XDET_RING], true);
    first = false;
  }
  w.put("]\n  }");
  return w.used;
}

void dirty_ram_site_count(PsxSiteRecord *r) {
  const int64_t frame = static_cast<int64_t>(static_cast<uint32_t>(s_frame_count));
  if (r->cur_frame == frame) {
    ++r->cur_count;
    return;
  }
  if (r->cur_frame >= 0) push_site(r, static_cast<uint32_t>(r->cur_frame), r->cur_count, psx_get_cycle_count());
  r->cur_frame = frame;
  r->cur_count = 1;
}

int32_t dirty_ram_re954_json(char *buf, int32_t size) {
  BoundedText w{buf, size};
  const struct {
    const char *name;
    const PsxSiteRecord *r;
  } records[] = {{"reentry_interp_8001A954", &g_site_interp},
                 {"dispatch_8001A954", &g_site_dd954},
                 {"dispatch_80046264", &g_site_dd264}};
  for (const auto &rec : records) {
    const PsxSiteRecord &r = *rec.r;
    w.put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", rec.name, r.max_per_frame,
          static_cast<uint32_t>(r.cur_frame), r.cur_count);
    const uint64_t from = r.pushed > PSX_SITE_HISTORY ? r.pushed - PSX_SITE_HISTORY : 0;
    for (uint64_t i = from; i < r.pushed; ++i) {
      if (w.left() < 96) break;
      const PsxSiteHistory &h = r.ring[i % PSX_SITE_HISTORY];
      w.put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i == from ? "" : ",", h.frame, h.count,
            static_cast<unsigned long long>(h.cycle));
    }
    w.put("]},\n");
  }
  return w.used;
}

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind) {
  if (g_insn_log_frozen) return;
  const uint64_t seq = ++g_dirty_ram_insn_log_seq;
  g_dirty_ram_insn_log = PsxDirtyInsnLog{};
  g_dirty_ram_insn_log.seq = seq;
  g_dirty_ram_insn_log.pc = pc;
  g_dirty_ram_insn_log.target = target;
  g_dirty_ram_insn_log.frame = static_cast<uint32_t>(s_frame_count);
  g_dirty_ram_insn_log.transferred = static_cast<uint8_t>(200 + kind);
}

void sd_watch(const char *label, CPUState *cpu, uint32_t pc, int32_t result) {
  if (g_sd_watch_state < 0) {
    s_sd_watch_pc = static_cast<uint32_t>(env_ull_prefix_or("SD_WATCH_PC", 0, 16));
    g_sd_watch_state = s_sd_watch_pc != 0 ? 1 : 0;
  }
  if (g_sd_watch_state == 0 || pc != s_sd_watch_pc || s_sd_watch_lines >= 8) return;
  ++s_sd_watch_lines;
  std::fprintf(stderr,
               "[sd-watch] %s pc=%08X cycle=%llu precise=%d istat=%08X imask=%08X sr=%08X inexc=%d cooldown=%d "
               "result=%d\n",
               label ? label : "", pc, static_cast<unsigned long long>(psx_get_cycle_count()), g_precise_mode, i_stat,
               i_mask, cpu ? cpu->cop0[12] : 0u, in_exception ? 1 : 0, psx_interrupt_cooldown_active() ? 1 : 0, result);
}

int interp_init(void) { return 0; }
int interp_step(CPUState *) { return 0; }
int interp_run(CPUState *, uint32_t) { return 0; }
int interp_hit_breakpoint(uint32_t) { return 0; }
int interp_break_add(uint32_t) { return -1; }
int interp_break_remove(uint32_t) { return 0; }
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_trace_count(void) { return 0; }
int interp_trace_get(int, uint32_t *) { return 0; }

void dirty_ram_probes_reset_for_tests(void) {
  s_watch_n = 0;
  s_watch_env_done = s_threshold_env_done = false;
  s_tripped = false;
  s_trip_frame = 0;
  s_frame_open = false;
  s_frame = s_crossings = s_a954 = 0;
  s_dmax = 0;
  s_first_depth_seen = false;
  s_first_depth_frame = 0;
  s_first_depth_cycle = 0;
  s_xsum_seq = s_xdet_seq = s_frame_first_detail = 0;
  g_mixed_depth = 0;
  g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
  for (PsxSiteRecord *r : {&g_site_interp, &g_site_dd954, &g_site_dd264}) *r = PsxSiteRecord{{}, 0, 0, -1, 0};
  g_sd_watch_state = -1;
  s_sd_watch_lines = 0;
}

}  // extern "C"
