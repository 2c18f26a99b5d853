// Interpreter report: the preload summary of interpreted code, closed when
// the game proper starts, and the JSON report embedded in the last-run
// report. Formatting works in the caller's buffer and allocates nothing.
#include "debug/interp_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "debug/debug_util.h"
#include "debug/machine_trace_hooks.h"
#include "modules/overlay_loader.h"

namespace {

const char *const kPlaces[3] = {"kernel", "text", "overlay"};
// clang-format off
const char *const kMissNames[11] = {"miss_cached", "no_unit",     "stale_bytes", "outside_window",
                                    "device_touch", "native_off", "diff_gate",   "rank",
                                    "bad_entry",    "modified_text_backoff", "modified_text_load_bound"};
// clang-format on
const char *const kInterpNames[5] = {"blocks_run", "insns_run", "aborts", "guard_yields", "native_handoffs"};

int place_of(uint32_t pc, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  return phys < kernel_end ? 0 : (phys >= text_lo && phys < text_hi) ? 1 : 2;
}

// Appends formatted text; once a piece does not fit the writer stays failed.
struct ReportWriter {
  char *buf;
  size_t size;
  size_t len = 0;
  bool failed = false;
  void f(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= size - len) {
      failed = true;
      return;
    }
    len += static_cast<size_t>(n);
  }
};

void five(ReportWriter &o, const uint64_t v[5]) {
  for (int i = 0; i < 5; ++i) o.f("%s\"%s\": %llu", i ? ", " : "", kInterpNames[i], ull(v[i]));
}

void misses(ReportWriter &o, const uint64_t m[22]) {
  for (int half = 0; half < 2; ++half) {
    o.f(half ? ", \"kernel\": {" : "\"above_kernel\": {");
    for (int i = 0; i < 11; ++i) o.f("%s\"%s\": %llu", i ? ", " : "", kMissNames[i], ull(m[half * 11 + i]));
    o.f("}");
  }
}

// True when a ranks before b: more hits, then the lower pc.
bool ranks_before(const PcStatEntry &a, const PcStatEntry &b) {
  return a.hits != b.hits ? a.hits > b.hits : a.pc < b.pc;
}

}  // namespace

extern "C" {

void debug_interp_preload_counters(InterpPreloadSummary *s, const uint64_t counters[5], const uint64_t *miss) {
  if (!s || s->closed) return;
  if (counters) std::memcpy(s->interp, counters, sizeof s->interp);
  if (miss) std::memcpy(s->miss, miss, sizeof s->miss);
}

InterpPreloadSummary *debug_interp_preload_close(PcStatEntry *table, uint32_t count, uint32_t kernel_end,
                                                 uint32_t text_lo, uint32_t text_hi, uint64_t frame,
                                                 InterpPreloadSummary *s) {
  if (!s) return nullptr;
  for (uint32_t i = 0; table && i < count; ++i) {
    PcStatEntry &e = table[i];
    if (!e.pc || !e.hits) continue;
    const int place = place_of(e.pc, kernel_end, text_lo, text_hi);
    ++s->addresses[place];
    s->hits[place] += e.hits;
    s->entries[place] += e.entries;
    const uint32_t pc = e.pc;
    e = PcStatEntry{};
    e.pc = pc;
  }
  s->closed = 1;
  s->frame = frame;
  return s;
}

uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_preload, int closed) {
  return closed && now >= at_preload ? now - at_preload : 0;
}

const char *psx_interp_miss_reason_name(unsigned index) { return index < 11 ? kMissNames[index] : "unknown"; }

int psx_interp_report_json(char *out, int size, const InterpReportInput *in) {
  if (!out || !in || size <= 0) return -1;
  ReportWriter o{out, static_cast<size_t>(size)};
  out[0] = '\0';
  const InterpPreloadSummary &pre = in->preload;
  const int closed = pre.closed ? 1 : 0;
  o.f("{\n    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"foreign_pages\": %u, "
      "\"native_blocked\": %llu, \"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": {\"range\": "
      "\"0x%08X\", \"len\": %u, \"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
      in->armed ? 1 : 0, in->lo, in->hi, in->foreign_pages, ull(in->native_blocked), in->diverged_pages,
      ull(in->exact_mismatches), in->last_range, in->last_len, in->last_at, in->last_live_byte, in->last_image_byte);
  o.f("    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n"
      "    \"interpreter\": {",
      in->kernel_end, in->text_lo, in->text_hi);
  five(o, in->interp);
  o.f("},\n    \"interpreter_after_game_entry\": {");
  uint64_t after[5];
  for (int i = 0; i < 5; ++i) after[i] = psx_interp_after_entry(in->interp[i], pre.interp[i], closed);
  five(o, after);
  o.f("},\n");

  // One pass over the table: per-place sums and the hottest 32, kept sorted.
  uint32_t used = 0, addresses[3] = {};
  uint64_t hits[3] = {}, entries[3] = {};
  const PcStatEntry *hot[32];
  int hot_n = 0;
  for (uint32_t i = 0; in->table && i < in->table_count; ++i) {
    const PcStatEntry &e = in->table[i];
    if (!e.pc || !e.hits) continue;
    ++used;
    const int place = place_of(e.pc, in->kernel_end, in->text_lo, in->text_hi);
    ++addresses[place];
    hits[place] += e.hits;
    entries[place] += e.entries;
    if (hot_n == 32 && !ranks_before(e, *hot[31])) continue;
    int k = hot_n < 32 ? hot_n++ : 31;
    while (k > 0 && ranks_before(e, *hot[k - 1])) {
      hot[k] = hot[k - 1];
      --k;
    }
    hot[k] = &e;
  }
  o.f("    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": {", in->table_count, used);
  for (int p = 0; p < 3; ++p)
    o.f("%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", p ? ", " : "", kPlaces[p], addresses[p],
        ull(hits[p]), ull(entries[p]));
  o.f("}, \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": {", closed,
      ull(pre.frame), pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
  for (int p = 0; p < 3; ++p)
    o.f("%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", p ? ", " : "", kPlaces[p], pre.addresses[p],
        ull(pre.hits[p]), ull(pre.entries[p]));
  o.f("}, \"interpreter\": {");
  five(o, closed ? pre.interp : in->interp);
  o.f("}, \"hottest_max\": %d, \"hottest\": [", 32);
  for (int k = 0; k < hot_n; ++k) {
    const PcStatEntry &e = *hot[k];
    o.f("%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
        "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
        k ? "," : "", e.pc, kPlaces[place_of(e.pc, in->kernel_end, in->text_lo, in->text_hi)], ull(e.hits),
        ull(e.entries), ull(e.insns), e.last_caller_ra, e.unit_crc, static_cast<unsigned>(e.unit_valid));
  }
  // The list closes "preload" and "per_address" both, so the report is one
  // balanced object.
  o.f("%s]}},\n", hot_n ? "\n    " : "");
  o.f("    \"loader_miss\": {");
  misses(o, in->miss);
  uint64_t miss_after[22], miss_pre[22];
  for (int i = 0; i < 22; ++i) {
    miss_after[i] = psx_interp_after_entry(in->miss[i], pre.miss[i], closed);
    miss_pre[i] = closed ? pre.miss[i] : in->miss[i];
  }
  o.f("},\n    \"loader_miss_after_game_entry\": {");
  misses(o, miss_after);
  o.f("},\n    \"loader_miss_preload\": {");
  misses(o, miss_pre);
  o.f("}\n  }");
  if (o.failed) {
    out[0] = '\0';
    return -1;
  }
  return static_cast<int>(o.len);
}

void psx_interp_report_input_live(InterpReportInput *in) {
  if (!in) return;
  *in = InterpReportInput{};
  in->armed = dirty_ram_text_image_range(&in->lo, &in->hi) ? 1 : 0;
  in->foreign_pages = dirty_ram_text_foreign_pages();
  in->native_blocked = dirty_ram_text_native_blocked();
  in->diverged_pages = dirty_ram_text_diverged_pages();
  uint32_t last[5] = {};
  dirty_ram_text_exact_mismatch_stats(&in->exact_mismatches, last);
  in->last_range = last[0];
  in->last_len = last[1];
  in->last_at = last[2];
  in->last_live_byte = last[3];
  in->last_image_byte = last[4];
  in->kernel_end = 0x10000u;
  in->text_lo = g_text_image_lo;
  in->text_hi = g_overlay_region_floor;
  in->interp[0] = g_dirty_ram_blocks_run;
  in->interp[1] = g_dirty_ram_insns_run;
  in->interp[2] = g_dirty_ram_aborts;
  in->interp[3] = g_dirty_ram_guard_yields;
  in->interp[4] = g_dirty_ram_native_handoffs;
  in->table = g_dirty_ram_pc_table;
  in->table_count = g_dirty_ram_pc_table ? PSX_PC_TABLE_ENTRIES : 0;
  OverlayLoaderReport loader;
  overlay_loader_report_snapshot(&loader);
  std::memcpy(in->miss, loader.miss, sizeof in->miss);
  dirty_ram_pc_table_preload(&in->preload);
}

}  // extern "C"
