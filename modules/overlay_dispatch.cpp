// Native dispatch: finds a registered compiled function for a guest address,
// proves that the RAM it was compiled from is unchanged, loads modules lazily,
// calls them, and counts a miss reason whenever the interpreter must run the
// code instead. Also the entries compiled code calls back into (guest calls,
// interrupt checks, cycle charges, bad entries) and the self-modification
// guard.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exec_probes.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/interp_dispatch.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_loader_internal.h"
#include "modules/overlay_shadow.h"

namespace ovl {

namespace {

constexpr int kMissSlots = 16384;
constexpr int kRangeSlots = 16384;
constexpr int kNestCap = 64;
constexpr int kBlockCap = 64;
constexpr int kSearchedCap = 256;
constexpr uint8_t kTakeOutLimit = 32;

struct MissSlot {
  uint32_t address;
  uint32_t dirty_gen;
  uint32_t watch_gen;
  uint32_t lazy_gen;
};

struct RangeSlot {
  uint32_t key;
  uint32_t gen;
  int32_t cand;
};

struct Dispatch {
  std::vector<MissSlot> miss;
  std::vector<RangeSlot> range;
  uint8_t take_outs[kPages] = {};
  uint8_t lazy_loads[kPages] = {};
  uint32_t block[kBlockCap] = {};
  int block_count = 0;
  uint64_t block_hits = 0;
  int32_t nest[kNestCap] = {};
  int32_t depth = 0;
  uint32_t in_progress = 0;
  uint64_t misses[2][11] = {};
  uint64_t native_dispatches = 0;
  uint64_t kernel_native = 0;
  uint64_t segment_native = 0;
  uint64_t segment_alias = 0;
  uint64_t would_run_native = 0;
  uint64_t fast_path = 0;
  uint64_t rehash = 0;
  uint64_t rehash_miss = 0;
  uint64_t revalidations = 0;
  uint64_t invalidations = 0;
  uint64_t stale_blocked = 0;
  uint64_t take_out_events = 0;
  uint32_t backed_off = 0;
  uint64_t modtext_loads = 0;
  uint64_t load_bound = 0;
  uint64_t self_mod = 0;
  uint32_t last_write_pc = 0, last_write_addr = 0, last_write_size = 0;
  uint32_t last_crc = 0;
  uint32_t searched[kSearchedCap] = {};
  int searched_count = 0;
  bool last_file_found = false;
  // Interrupt checks from compiled code.
  bool irq_suppress = false;
  uint32_t irq_rate = 0;
  uint64_t irq_calls = 0;
  uint64_t irq_suppressed = 0;
  uint32_t irq_budget = 0;
  bool irq_have_last = false;
  uint64_t irq_last_cycle = 0;
  bool irq_no_cdrom = false;
  bool irq_defer_cdrom = false;
  bool post_pump = false;
  uint64_t ci_unit = 0, ci_suppressed = 0, ci_none = 0, ci_status = 0, ci_not_deliverable = 0, ci_entered = 0;
  // Hot-native sampling.
  struct Hot {
    uint32_t entry;
    uint64_t count;
  } hot[256] = {};
  // Range-dispatch probe of one physical address.
  struct Probe {
    uint32_t address;
    bool armed;
    uint64_t count;
    uint32_t found;
    int32_t candidate;
    int32_t ranges;
    int32_t matched;
    int32_t outcome;
    int32_t in_range;
  } probe = {0, false, 0, 0, -2, -1, -1, -1, 0};
  // Bad entries reported by compiled code.
  uint32_t bad_owner = 0, bad_pc = 0;
  uint64_t bad_count = 0;
};

Dispatch *s_d = nullptr;

Dispatch &dd() {
  if (!s_d) {
    s_d = new Dispatch();
    s_d->miss.assign(kMissSlots, MissSlot{});
    s_d->range.assign(kRangeSlots, RangeSlot{0, 0, -1});
  }
  return *s_d;
}

int s_unit_defer = -1;
int s_unit_irq_defer = -1;
int s_modtext_limit = -1;

bool unit_irq_defer() {
  if (s_unit_irq_defer < 0) {
    const char *v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
    s_unit_irq_defer = (v && (*v == '1' || *v == 'y' || *v == 'Y')) ? 1 : 0;
  }
  return s_unit_irq_defer != 0;
}

int modtext_limit() {
  if (s_modtext_limit < 0) {
    const char *v = std::getenv("PSX_OVERLAY_MODTEXT_LOAD_LIMIT");
    long n = 0;
    if (v && *v) {
      char *end = nullptr;
      n = std::strtol(v, &end, 10);
      if (*end) n = 0;
    }
    s_modtext_limit = (n >= 1 && n <= 255) ? int(n) : 8;
  }
  return s_modtext_limit;
}

bool is_dirty(uint32_t target) { return dirty_ram_is_dirty(target) != 0; }

bool text_modified(uint32_t phys) {
  const uint32_t page = phys >> 12;
  return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1u;
}

bool is_static_text(uint32_t phys) { return phys >= 0x10000u && phys < g_overlay_region_floor; }

bool backed_off(uint32_t phys) { return phys < kRamWindow && dd().take_outs[phys >> 12] >= kTakeOutLimit; }

uint32_t ram_addr(uint32_t phys) { return phys & g_psx_ram_mask; }

bool in_ram(uint32_t phys, uint32_t len) { return uint64_t(ram_addr(phys)) + len <= g_psx_ram_size; }

uint32_t ram_word(uint32_t phys) {
  uint32_t w;
  std::memcpy(&w, memory_get_ram_ptr() + ram_addr(phys), 4);
  return w;
}

bool lazy_exact_exists(uint32_t phys) {
  State &s = st();
  if (s.lazy_hash_head.empty()) return false;
  for (int32_t i = s.lazy_hash_head[entry_hash(phys)]; i >= 0; i = s.lazy[size_t(i)].next_hash)
    if ((s.lazy[size_t(i)].rec.entry & kPhysMask) == phys) return true;
  return false;
}

bool in_window(uint32_t target, uint32_t phys) {
  if (phys < 0x10000u || phys >= g_overlay_region_floor || is_dirty(target)) return true;
  if (phys >= kRamWindow || !text_modified(phys) || backed_off(phys)) return false;
  if (dd().lazy_loads[phys >> 12] >= modtext_limit()) return false;
  return st().active && lazy_exact_exists(phys);
}

void to_phys_ranges(const OverlayManifestEntry &rec, uint32_t *starts) {
  for (int i = 0; i < rec.range_count; ++i) starts[i] = rec.range_start[i] & kPhysMask;
}

// Validation of stored state against RAM; state 0 valid, 1 stale, 255
// unknown. Answers whether RAM matches; *recomputed tells whether the CRC was
// computed again (and *gensum then holds the new sum).
bool validate_core(const uint32_t *starts, const uint32_t *lens, int n, uint32_t crc, uint32_t *gensum, int state,
                   bool *recomputed) {
  const uint32_t sum = ranges_gensum(starts, lens, n);
  *recomputed = false;
  if (state == kStale && sum == *gensum) return false;
  if (state == kValid && sum == *gensum) {
    ++dd().fast_path;
    return true;
  }
  *recomputed = true;
  *gensum = sum;
  ++dd().rehash;
  return ranges_match_ram(starts, lens, n, crc, &dd().last_crc);
}

void note_take_outs(const Candidate &c) {
  Dispatch &d = dd();
  bool counted = false;
  bool seen[kPages] = {};
  for (int r = 0; r < c.range_count; ++r) {
    const uint32_t first = c.range_start[r] >> 12;
    const uint32_t last = std::min<uint32_t>((c.range_start[r] + c.range_len[r] - 1) >> 12, kPages - 1);
    for (uint32_t p = std::max<uint32_t>(first, 16); p <= last; ++p) {
      if (seen[p]) continue;
      seen[p] = true;
      const uint32_t a = p << 12;
      if (a >= g_overlay_region_floor || is_dirty(0x80000000u | a) || !text_modified(a)) continue;
      if (d.take_outs[p] >= kTakeOutLimit) continue;
      if (++d.take_outs[p] == kTakeOutLimit) ++d.backed_off;
      counted = true;
    }
  }
  if (counted) ++d.take_out_events;
}

// Candidate validation; `range_path` validates without state changes on
// failure and without counting a revalidation.
bool validate_candidate(Candidate &c, bool range_path) {
  bool recomputed = false;
  uint32_t gensum = c.gensum;
  const bool ok = validate_core(c.range_start, c.range_len, c.range_count, c.crc, &gensum, c.state, &recomputed);
  if (!recomputed) return ok;
  State &s = st();
  Dispatch &d = dd();
  if (ok) {
    c.gensum = gensum;
    if (c.state == kStale) {
      c.state = kValid;
      ++s.valid_cands;
      if (!range_path) ++d.revalidations;
    }
    return true;
  }
  if (range_path) return false;
  c.gensum = gensum;
  ++d.rehash_miss;
  if (c.state == kValid) {
    ++d.invalidations;
    note_take_outs(c);
    if (s.valid_cands > 0) --s.valid_cands;
  }
  c.state = kStale;
  ++d.stale_blocked;
  return false;
}

bool lazy_matches(LazyManifest &lm) {
  if (!overlay_manifest_entry_valid(&lm.rec)) return false;
  uint32_t starts[16];
  to_phys_ranges(lm.rec, starts);
  bool recomputed = false;
  uint32_t gensum = lm.gensum;
  const bool ok = validate_core(starts, lm.rec.range_len, lm.rec.range_count, lm.rec.crc, &gensum,
                                lm.stale == 255 ? 255 : lm.stale, &recomputed);
  if (recomputed) {
    lm.gensum = gensum;
    lm.stale = ok ? 0 : 1;
  }
  return ok;
}

bool module_loaded(const CacheEntry &e) { return loaded_path(e.path); }

bool module_complete_and_matching(int32_t ci) {
  State &s = st();
  const CacheEntry &e = s.cache[size_t(ci)];
  if (e.func_count <= 0 || e.func_count != e.indexed) return false;
  for (int32_t i = s.lazy_module_head[size_t(ci)]; i >= 0; i = s.lazy[size_t(i)].next_module)
    if (!lazy_matches(s.lazy[size_t(i)])) return false;
  return true;
}

bool better(int32_t a_ci, int32_t b_ci) {  // is a better than b
  const CacheEntry &a = st().cache[size_t(a_ci)];
  const CacheEntry &b = st().cache[size_t(b_ci)];
  if (a.tier != b.tier) return a.tier > b.tier;
  if (a.mtime != b.mtime) return a.mtime > b.mtime;
  return std::strcmp(a.path, b.path) > 0;
}

void consider(int32_t li, uint32_t region, int32_t *single, int32_t *bundle) {
  State &s = st();
  const int32_t ci = s.lazy[size_t(li)].cache_idx;
  if (s.cache[size_t(ci)].region == region && (*single < 0 || better(ci, *single))) *single = ci;
  if (module_complete_and_matching(ci) && (*bundle < 0 || better(ci, *bundle))) *bundle = ci;
}

bool lazy_eligible(const LazyManifest &lm, uint32_t seg) {
  const CacheEntry &e = st().cache[size_t(lm.cache_idx)];
  return !e.failed && !e.suppressed && e.segment == seg && !module_loaded(e);
}

}  // namespace

// The region base a lazy load of `phys` searches: the start of the run of
// dirty pages holding it, not below the floor of its area.
uint32_t lazy_region_base(uint32_t phys) {
  uint32_t page = phys >> 12;
  uint32_t floor_page = 16;
  if (phys < 0x10000u) floor_page = 0;
  else if (phys >= g_overlay_region_floor) floor_page = (g_overlay_region_floor + 0xFFFu) >> 12;
  while (page > floor_page && is_dirty(0x80000000u | ((page - 1) << 12))) --page;
  return page << 12;
}

namespace {

bool try_load_region(uint32_t seg, uint32_t phys) {
  if (!overlay_loads_allowed()) return false;
  State &s = st();
  Dispatch &d = dd();
  const uint64_t span = host_span_begin();
  const uint32_t region = lazy_region_base(phys);
  bool listed = false;
  for (int i = 0; i < d.searched_count; ++i) listed |= d.searched[i] == region;
  if (!listed && d.searched_count < kSearchedCap) d.searched[d.searched_count++] = region;

  bool result = false;
  for (size_t attempt = 0; attempt < s.cache.size(); ++attempt) {
    int32_t single = -1, bundle = -1;
    for (int32_t i = s.lazy_hash_head[entry_hash(phys)]; i >= 0; i = s.lazy[size_t(i)].next_hash) {
      LazyManifest &lm = s.lazy[size_t(i)];
      if ((lm.rec.entry & kPhysMask) != phys || !lazy_eligible(lm, seg) || !lazy_matches(lm)) continue;
      consider(i, region, &single, &bundle);
    }
    if (phys < kRamWindow && single < 0) {
      for (int32_t k = s.lazy_pages.head[phys >> 12]; k >= 0; k = s.lazy_pages.next[size_t(k)]) {
        const int32_t i = s.lazy_pages.item[size_t(k)];
        LazyManifest &lm = s.lazy[size_t(i)];
        if ((lm.rec.entry & kPhysMask) == phys || !lazy_eligible(lm, seg)) continue;
        if (s.cache[size_t(lm.cache_idx)].region != region) continue;
        bool contains = false;
        for (int r = 0; r < lm.rec.range_count; ++r) {
          const uint32_t st0 = lm.rec.range_start[r] & kPhysMask;
          contains |= phys >= st0 && phys - st0 < lm.rec.range_len[r];
        }
        if (!contains || !lazy_matches(lm)) continue;
        consider(i, region, &single, &bundle);
      }
    }
    int32_t choice = bundle;
    if (choice < 0 || (single >= 0 && s.cache[size_t(single)].tier > s.cache[size_t(bundle)].tier)) choice = single;
    if (choice < 0) break;
    CacheEntry &e = s.cache[size_t(choice)];
    if (e.failed || e.suppressed || module_loaded(e) || e.func_count <= 0) break;
    d.last_file_found = true;
    const std::string path = e.path;
    if (load_module(path.c_str(), nullptr) > 0) {
      result = true;
      break;
    }
    s.cache[size_t(choice)].failed = 1;
  }
  host_span_end(6, span, phys);
  return result;
}

bool range_test(Candidate &c, uint32_t seg, uint32_t phys) {
  if (c.state == kBlacklisted || c.segment != seg) return false;
  uint32_t lowest = UINT32_MAX;
  for (int r = 0; r < c.range_count; ++r) lowest = std::min(lowest, c.range_start[r]);
  if (!range_contains(c, phys) || lowest != c.entry) return false;
  if (is_static_text(phys) && backed_off(phys) && !is_dirty(seg | phys)) return false;
  return validate_candidate(c, true);
}

void probe_note(uint32_t phys, int32_t best) {
  Dispatch::Probe &p = dd().probe;
  if (!p.armed || p.address != phys) return;
  ++p.count;
  p.candidate = best;
  if (best < 0) return;
  const Candidate &c = st().cands[size_t(best)];
  p.found = c.entry;
  p.ranges = c.range_count;
  p.matched = c.state == kValid ? 1 : 0;
}

int32_t range_lookup(uint32_t seg, uint32_t phys) {
  State &s = st();
  Dispatch &d = dd();
  const uint32_t key = seg | phys;
  RangeSlot &slot = d.range[(key * 14769u) & 0x3FFFu];
  if (slot.key == key && slot.gen == s.range_gen && slot.cand >= 0 &&
      range_test(s.cands[size_t(slot.cand)], seg, phys)) {
    probe_note(phys, slot.cand);
    return slot.cand;
  }
  int32_t best = -1;
  int32_t covering = 0;
  auto offer = [&](int32_t ci) {
    Candidate &c = s.cands[size_t(ci)];
    if (c.segment == seg && range_contains(c, phys)) ++covering;
    if (!range_test(c, seg, phys)) return;
    if (best < 0 || c.tier >= s.cands[size_t(best)].tier) best = ci;
  };
  if (s.cand_pages.overflow) {
    for (size_t i = 0; i < s.cands.size(); ++i) offer(int32_t(i));
  } else if (phys < kRamWindow) {
    for (int32_t k = s.cand_pages.head[phys >> 12]; k >= 0; k = s.cand_pages.next[size_t(k)])
      offer(s.cand_pages.item[size_t(k)]);
  }
  slot = RangeSlot{key, s.range_gen, best};
  if (d.probe.armed && d.probe.address == phys) d.probe.in_range = covering;
  probe_note(phys, best);
  return best;
}

bool blocked(uint32_t phys) {
  const Dispatch &d = dd();
  for (int i = 0; i < d.block_count; ++i)
    if (d.block[i] == phys) return true;
  return false;
}

void check_now(CPUState *cpu) {
  if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
  else psx_check_interrupts(cpu);
}

bool native_call(CPUState *cpu, Candidate &c, int32_t ci, uint32_t target, bool range_entry) {
  State &s = st();
  Dispatch &d = dd();
  const uint32_t phys = target & kPhysMask;
  const bool kernel = phys < 0x10000u;
  if (range_entry) cpu->pc = target;
  const uint32_t ring_pos = native_ring_record(range_entry ? target : c.entry, c.crc);
  const uint32_t saved_in_progress = d.in_progress;
  d.in_progress = c.entry;
  ++s.native_entries;
  if (s.hot_sampling) {
    auto &h = d.hot[((c.entry / 4) * 177u) & 0xFFu];
    if (h.entry == c.entry) ++h.count;
    else h = {c.entry, 1};
  }
  const bool pushed = d.depth < kNestCap;
  if (pushed) d.nest[d.depth++] = ci;
  ++d.native_dispatches;
  if (kernel) ++d.kernel_native;

  // The call may load further modules (nested guest calls), which can move
  // the candidate table: nothing of `c` is used after the call.
  const uint32_t segment = c.segment;
  const CompiledFn fn = c.fn;
  const FlushFn prev = g_overlay_flush_pending_cycles;
  if (prev) prev();
  g_overlay_flush_pending_cycles =
      size_t(c.module) < s.module_flush.size() ? s.module_flush[size_t(c.module)] : nullptr;
  const int32_t phase = g_exec_phase;
  g_exec_phase = 2;
  fn(cpu);
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  g_overlay_flush_pending_cycles = prev;
  g_exec_phase = phase;

  if (d.post_pump && !shadow_in_progress()) {
    const uint64_t now = psx_get_cycle_count();
    if (d.irq_budget && d.irq_have_last && now - d.irq_last_cycle < d.irq_budget) {
      ++d.irq_suppressed;
    } else {
      d.irq_have_last = true;
      d.irq_last_cycle = now;
      check_now(cpu);
    }
  }
  if (pushed) --d.depth;
  native_ring_returned(ring_pos);
  d.in_progress = saved_in_progress;
  if (g_native_bad_entry) {
    g_native_bad_entry = 0;
    --d.native_dispatches;
    if (kernel) --d.kernel_native;
    return false;
  }
  if (segment != 0x80000000u) ++d.segment_native;
  return true;
}

void count_modtext_load(uint32_t target, uint32_t phys) {
  Dispatch &d = dd();
  if (phys < 0x10000u || phys >= g_overlay_region_floor || is_dirty(target)) return;
  ++d.modtext_loads;
  if (phys < kRamWindow) {
    uint8_t &n = d.lazy_loads[phys >> 12];
    if (n < 255 && ++n == modtext_limit()) ++d.load_bound;
  }
}

int miss(uint32_t target, uint32_t seg, int reason) {
  Dispatch &d = dd();
  ++d.misses[(target & kPhysMask) < 0x10000u ? 1 : 0][reason];
  if (seg != 0x80000000u) ++d.segment_alias;
  return 0;
}

}  // namespace

bool range_contains(const Candidate &c, uint32_t phys) {
  for (int r = 0; r < c.range_count; ++r)
    if (phys >= c.range_start[r] && phys - c.range_start[r] < c.range_len[r]) return true;
  return false;
}

void forget_searched_regions() { dd().searched_count = 0; }

IrqSwitches irq_switches_save() {
  const Dispatch &d = dd();
  return IrqSwitches{d.irq_suppress, d.irq_rate, d.irq_calls, d.irq_suppressed};
}

void irq_switches_restore(const IrqSwitches &saved) {
  Dispatch &d = dd();
  g_overlay_ci_quiet = 0;
  d.irq_suppress = saved.suppress;
  d.irq_rate = saved.rate;
  d.irq_calls = saved.calls;
  d.irq_suppressed = saved.suppressed;
}

void dispatch_count_segment_native() { ++dd().segment_native; }
uint64_t dispatch_would_run_native() { return dd().would_run_native; }

uint32_t ranges_gensum(const uint32_t *starts, const uint32_t *lens, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) {
    if (starts[i] >= kRamWindow || lens[i] == 0 || !in_ram(starts[i], lens[i])) continue;
    sum += overlay_watch_pagegen_sum(ram_addr(starts[i]), lens[i]);
  }
  return sum;
}

bool ranges_match_ram(const uint32_t *starts, const uint32_t *lens, int n, uint32_t crc, uint32_t *last_crc) {
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < n; ++i) {
    if (!in_ram(starts[i], lens[i])) {
      *last_crc = 0;
      return false;
    }
    c = crc32_update(c, memory_get_ram_ptr() + ram_addr(starts[i]), lens[i]);
  }
  *last_crc = ~c;
  return *last_crc == crc && delay_slots_ok(starts, lens, n);
}

namespace {

enum class BranchKind { None, Branch, Fail };

BranchKind classify(uint32_t w) {
  const uint32_t op = w >> 26;
  const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, fn = w & 63;
  if (op == 0) return (fn == 8 || fn == 9) ? BranchKind::Branch : BranchKind::None;
  if (op == 1) return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? BranchKind::Branch : BranchKind::Fail;
  if (op >= 2 && op <= 7) return BranchKind::Branch;
  if (op >= 0x14 && op <= 0x17) return BranchKind::Fail;
  if (op >= 0x10 && op <= 0x13 && rs == 8) return BranchKind::Fail;
  return BranchKind::None;
}

}  // namespace

bool delay_slots_ok(const uint32_t *starts, const uint32_t *lens, int n) {
  if (n < 1 || n > 16) return false;
  for (int i = 0; i < n; ++i)
    if ((starts[i] & 3u) || starts[i] >= kRamWindow || lens[i] < 4 || (lens[i] & 3u) || !in_ram(starts[i], lens[i]))
      return false;
  for (int i = 0; i < n; ++i) {
    for (uint32_t a = starts[i]; a - starts[i] < lens[i]; a += 4) {
      const BranchKind k = classify(ram_word(a));
      if (k == BranchKind::Fail) return false;
      if (k == BranchKind::None) continue;
      const uint32_t slot = a + 4;
      if (slot > 0x7FFFFCu) return false;
      bool inside = false;
      for (int j = 0; j < n; ++j) inside |= slot >= starts[j] && slot + 4 <= starts[j] + lens[j];
      if (!inside) return false;
      if (classify(ram_word(slot)) != BranchKind::None) return false;
    }
  }
  return true;
}

bool register_candidate(const OverlayManifestEntry &rec, CompiledFn fn, int32_t module, uint8_t tier) {
  State &s = st();
  ensure_tables();
  const uint32_t phys = rec.entry & kPhysMask;
  // Find the entry slot first: a full entry index refuses the candidate.
  uint32_t h = entry_hash(phys);
  int probes = 0;
  while (s.entry_key[h] != 0 && s.entry_key[h] != phys && probes < kEntrySlots) {
    h = (h + 1) & 0xFFFFu;
    ++probes;
  }
  if (probes >= kEntrySlots) return false;
  Candidate c{};
  c.entry = phys;
  c.segment = rec.entry & kSegMask;
  c.fn = fn;
  for (int i = 0; i < rec.range_count; ++i) {
    c.range_start[i] = rec.range_start[i] & kPhysMask;
    c.range_len[i] = rec.range_len[i];
  }
  c.range_count = rec.range_count;
  c.crc = rec.crc;
  c.state = kValid;
  // A sum that cannot match makes the first validation compute the CRC.
  c.gensum = ranges_gensum(c.range_start, c.range_len, c.range_count) ^ 0x80000000u;
  c.module = module;
  c.tier = tier;
  const int32_t ci = int32_t(s.cands.size());
  // The chain is ordered by tier, highest first; a new candidate goes in
  // front of those of equal or lower rank.
  if (s.entry_key[h] == 0) {
    s.entry_key[h] = phys;
    s.entry_first[h] = -1;
  }
  int32_t *link = &s.entry_first[h];
  while (*link >= 0 && s.cands[size_t(*link)].tier > tier) link = &s.cands[size_t(*link)].next;
  c.next = *link;
  s.cands.push_back(c);
  *link = ci;
  ++s.valid_cands;
  exact_bit_set(phys);
  for (int r = 0; r < c.range_count; ++r) {
    if (c.range_start[r] >= kRamWindow) continue;
    if (in_ram(c.range_start[r], c.range_len[r])) overlay_watch_set_range(ram_addr(c.range_start[r]), c.range_len[r]);
    const uint32_t first = c.range_start[r] >> 12;
    const uint32_t last = std::min<uint32_t>((c.range_start[r] + c.range_len[r] - 1) >> 12, kPages - 1);
    for (uint32_t p = first; p <= last; ++p)
      if (!s.cand_pages.tail_is(p, ci)) s.cand_pages.add(p, ci);
  }
  if (++s.range_gen == 0) s.range_gen = 1;
  return true;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

int32_t g_psx_cps_mode = 0;
int32_t g_native_bad_entry = 0;
int32_t g_overlay_ci_quiet = 0;
uint64_t g_overlay_ci_quiet_skips = 0;

int overlay_loader_dispatch(CPUState *cpu, uint32_t target) {
  State &s = st();
  if (!s.active) return 0;
  Dispatch &d = dd();
  const uint32_t phys = target & kPhysMask;
  const uint32_t seg = target & kSegMask;
  if (is_static_text(phys) && phys < kRamWindow && backed_off(phys) && !is_dirty(target)) return miss(target, seg, 9);
  if (tier_held()) {
    tier_update_violations(phys);
    tier_count_blocked_dispatch();
    return miss(target, seg, 5);
  }
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return miss(target, seg, 3);
  MissSlot &ms = d.miss[(target >> 2) & 0x3FFFu];
  const bool cached_miss = ms.address == target && ms.dirty_gen == g_dirty_ram_code_gen &&
                           ms.watch_gen == s.watch_gen && ms.lazy_gen == s.lazy_gen;
  // The window is needed only for a cached miss or a miss; the common native
  // case does not pay for it.
  int window_state = -1;
  auto window_now = [&]() {
    if (window_state < 0) window_state = in_window(target, phys) ? 1 : 0;
    return window_state == 1;
  };
  if (cached_miss && window_now()) return miss(target, seg, 0);

  bool loaded_now = false;
  for (int pass = 0; pass < 2; ++pass) {
    bool stale_seen = false;
    bool have_chain = false;
    // Exact entry.
    uint32_t h = entry_hash(phys);
    for (int probes = 0; probes < kEntrySlots && !s.entry_key.empty() && s.entry_key[h] != 0; ++probes) {
      if (s.entry_key[h] == phys) break;
      h = (h + 1) & 0xFFFFu;
    }
    int32_t found = -1;
    if (!s.entry_key.empty() && s.entry_key[h] == phys) {
      for (int32_t ci = s.entry_first[h]; ci >= 0; ci = s.cands[size_t(ci)].next) {
        Candidate &c = s.cands[size_t(ci)];
        if (c.segment != seg) continue;
        have_chain = true;
        if (c.state == kBlacklisted) continue;
        if (validate_candidate(c, false)) {
          found = ci;
          break;
        }
      }
    }
    if (found >= 0) {
      Candidate &c = s.cands[size_t(found)];
      if (c.forced) return miss(target, seg, 4);
      if (shadow_gate(c, phys)) {
        if (psx_get_in_exception()) {
          shadow_count_interior();
          return miss(target, seg, 6);
        }
        return shadow_run(cpu, found, target) ? 1 : 0;
      }
      if (!s.native_exec) {
        ++d.would_run_native;
        return miss(target, seg, 5);
      }
      if (blocked(phys)) {
        ++d.block_hits;
        ++d.would_run_native;
        return miss(target, seg, 5);
      }
      return native_call(cpu, c, found, target, false) ? 1 : miss(target, seg, 8);
    }
    stale_seen = have_chain;
    int32_t range_cand = -1;
    bool range_looked = false;
    if (!have_chain && window_now()) {
      bool try_load = false;
      if (!g_psx_cps_mode) {
        try_load = !loaded_now;
      } else {
        range_cand = range_lookup(seg, phys);
        range_looked = true;
        try_load = range_cand < 0 || (lazy_exact_exists(phys) && s.cands[size_t(range_cand)].forced);
        try_load = try_load && !loaded_now;
      }
      if (try_load && try_load_region(seg, phys)) {
        loaded_now = true;
        count_modtext_load(target, phys);
        continue;
      }
    }
    if (g_psx_cps_mode && !have_chain) {
      if (!range_looked) range_cand = range_lookup(seg, phys);
      if (range_cand >= 0) {
        Candidate &c = s.cands[size_t(range_cand)];
        int outcome = -1;
        if (!validate_candidate(c, true)) {
          stale_seen = true;
        } else if (c.forced) {
          outcome = miss(target, seg, 4);
        } else if (shadow_gate_range(c, range_cand, phys)) {
          shadow_count_interior();
          outcome = miss(target, seg, 6);
        } else if (!s.native_exec || blocked(c.entry) || blocked(phys)) {
          ++d.would_run_native;
          outcome = miss(target, seg, 5);
        } else {
          outcome = native_call(cpu, c, range_cand, target, true) ? 1 : miss(target, seg, 8);
        }
        if (d.probe.armed && d.probe.address == phys) d.probe.outcome = stale_seen ? 0 : outcome;
        if (outcome >= 0) return outcome;
      }
    }
    // Miss step.
    if (!loaded_now && window_now() && try_load_region(seg, phys)) {
      loaded_now = true;
      count_modtext_load(target, phys);
      continue;
    }
    if (window_now()) {
      ms = MissSlot{target, g_dirty_ram_code_gen, s.watch_gen, s.lazy_gen};
      return miss(target, seg, stale_seen ? 2 : 1);
    }
    if (is_static_text(phys) && phys < kRamWindow && !is_dirty(target) && text_modified(phys) && !backed_off(phys) &&
        d.lazy_loads[phys >> 12] >= modtext_limit() && lazy_exact_exists(phys))
      return miss(target, seg, 10);
    return miss(target, seg, 3);
  }
  return miss(target, seg, 1);
}

int overlay_unit_defer_enabled(void) {
  if (s_unit_defer < 0) {
    const char *v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
    s_unit_defer = (v && (*v == '0' || *v == 'n' || *v == 'N')) ? 0 : 1;
  }
  return s_unit_defer;
}

int overlay_loader_call_native(CPUState *cpu, uint32_t target) {
  State &s = st();
  const uint32_t seg = target & kSegMask;
  const uint32_t phys = target & kPhysMask;
  if (!s.active || !s.native_exec) return 0;
  if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
  bool known = lazy_exact_exists(phys);
  if (!known && !s.entry_key.empty()) {
    uint32_t h = entry_hash(phys);
    for (int probes = 0; probes < kEntrySlots && s.entry_key[h] != 0 && !known; ++probes) {
      if (s.entry_key[h] == phys) {
        for (int32_t ci = s.entry_first[h]; ci >= 0 && !known; ci = s.cands[size_t(ci)].next)
          known = s.cands[size_t(ci)].segment == seg;
        break;
      }
      h = (h + 1) & 0xFFFFu;
    }
  }
  if (!known) return 0;
  const bool defer = overlay_unit_defer_enabled() != 0;
  if (defer) ++g_call_unit_depth;
  uint32_t before[34];
  const bool fp = overlay_fp_enabled() != 0;
  if (fp) overlay_regs_snap(before, cpu);
  const int r = overlay_loader_dispatch(cpu, target);
  if (defer) --g_call_unit_depth;
  if (fp && r) overlay_fp_log(target, before, cpu, 1);
  return r;
}

int overlay_loader_is_candidate(uint32_t address) {
  State &s = st();
  const uint32_t phys = address & kPhysMask;
  if (!s.active || phys >= kRamWindow || (phys & 3u) || s.exact_bits.empty()) return 0;
  const uint32_t w = phys >> 2;
  return (s.exact_bits[w >> 5] >> (w & 31)) & 1u;
}

void overlay_dispatch_call_probed(CPUState *cpu, uint32_t target, uint32_t return_address) {
  const int32_t phase = g_exec_phase;
  g_exec_phase = 3;
  ++g_mixed_depth;
  dirty_ram_xprobe_call_note(cpu, target, return_address, 0);
  psx_dispatch_call(cpu, target, return_address);
  dirty_ram_xprobe_call_note(cpu, target, return_address, 1);
  if (g_mixed_depth > 0) --g_mixed_depth;
  g_exec_phase = phase;
}

void overlay_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }

static void ci_common(CPUState *cpu, bool at, uint32_t resume_pc) {
  Dispatch &d = dd();
  if (unit_irq_defer() && g_call_unit_depth > 0) {
    ++d.ci_unit;
    return;
  }
  const bool rate_skip =
      shadow_in_progress() || d.irq_suppress && (d.irq_rate == 0 || (++d.irq_calls % d.irq_rate) != 0);
  const bool cd_only = d.irq_no_cdrom && (i_mask & i_stat) == 4u;
  if (rate_skip || cd_only) {
    ++d.irq_suppressed;
    ++d.ci_suppressed;
    return;
  }
  if (d.irq_budget) {
    const uint64_t now = psx_get_cycle_count();
    if (d.irq_have_last && now - d.irq_last_cycle < d.irq_budget) {
      ++d.irq_suppressed;
      ++d.ci_suppressed;
      return;
    }
    d.irq_have_last = true;
    d.irq_last_cycle = now;
  }
  if (!(i_mask & i_stat)) {
    ++d.ci_none;
    // Nothing but this count happens on this path while no switch above is
    // on: compiled code may then skip the call itself while no interrupt is
    // pending (anything that turns a switch on clears the mark).
    g_overlay_ci_quiet = !d.irq_suppress && !d.irq_budget && !shadow_in_progress() && !unit_irq_defer();
    return;
  }
  if ((cpu->cop0[12] & 0x401u) != 0x401u) {
    ++d.ci_status;
    return;
  }
  if (!psx_interrupt_delivery_needed(cpu)) {
    ++d.ci_not_deliverable;
    return;
  }
  ++d.ci_entered;
  bool quiet = false;
  if (at) {
    quiet = resume_pc == cpu->gpr[31];
    if (!quiet && d.depth > 0) {
      const Candidate &c = st().cands[size_t(d.nest[d.depth - 1])];
      const uint32_t p = resume_pc & kPhysMask;
      quiet = c.segment == (resume_pc & kSegMask) && range_contains(c, p);
    }
  }
  if (quiet) ++g_idle_note_suppress;
  const bool held_cd = d.irq_defer_cdrom && (i_stat & 4u);
  if (held_cd) i_stat &= ~4u;
  if (at) psx_check_interrupts_at(cpu, resume_pc);
  else psx_check_interrupts(cpu);
  if (held_cd) i_stat |= 4u;
  if (quiet) --g_idle_note_suppress;
}

void overlay_ci_wrapper(CPUState *cpu) { ci_common(cpu, false, 0); }
void overlay_ci_at_wrapper(CPUState *cpu, uint32_t resume_pc) { ci_common(cpu, true, resume_pc); }

void psx_native_bad_entry(CPUState *, uint32_t owner_entry, uint32_t entry_pc) {
  Dispatch &d = dd();
  g_native_bad_entry = 1;
  d.bad_owner = owner_entry;
  d.bad_pc = entry_pc;
  ++d.bad_count;
}

void overlay_loader_cps_probe_set(uint32_t address) {
  dd().probe = Dispatch::Probe{address & kPhysMask, true, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(uint32_t *address, uint64_t *count, uint32_t *found, int32_t *candidate,
                                  int32_t *ranges, int32_t *matched, int32_t *outcome, int32_t *in_range) {
  const Dispatch::Probe &p = dd().probe;
  if (address) *address = p.address;
  if (count) *count = p.count;
  if (found) *found = p.found;
  if (candidate) *candidate = p.candidate;
  if (ranges) *ranges = p.ranges;
  if (matched) *matched = p.matched;
  if (outcome) *outcome = p.outcome;
  if (in_range) *in_range = p.in_range;
}

void overlay_loader_bad_entry_stats(uint32_t *owner, uint32_t *pc, uint64_t *count) {
  const Dispatch &d = dd();
  if (owner) *owner = d.bad_owner;
  if (pc) *pc = d.bad_pc;
  if (count) *count = d.bad_count;
}

int overlay_loader_active_write_check(uint32_t offset, uint32_t size) {
  Dispatch &d = dd();
  State &s = st();
  for (int i = 0; i < d.depth; ++i) {
    Candidate &c = s.cands[size_t(d.nest[i])];
    if (c.state == kBlacklisted) continue;
    for (int r = 0; r < c.range_count; ++r) {
      const uint32_t a = ram_addr(c.range_start[r]);
      if (!(uint64_t(offset) < uint64_t(a) + c.range_len[r] && uint64_t(a) < uint64_t(offset) + size)) continue;
      ++d.self_mod;
      if (c.state == kValid && s.valid_cands > 0) --s.valid_cands;
      c.state = kBlacklisted;
      d.last_write_pc = g_debug_last_store_pc;
      d.last_write_addr = offset;
      d.last_write_size = size;
      set_last_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", unsigned(c.entry), unsigned(offset));
      break;
    }
  }
  return d.depth;
}

void overlay_loader_note_code_write(void) {
  State &s = st();
  if (++s.watch_gen == 0) {
    Dispatch &d = dd();
    std::fill(d.miss.begin(), d.miss.end(), MissSlot{});
    s.watch_gen = 1;
  }
}

void overlay_loader_resync_validation_after_restore(void) {
  for (Candidate &c : st().cands) c.gensum ^= 0x80000000u;
}

void overlay_loader_clear_lazy_miss(void) {
  State &s = st();
  if (++s.lazy_gen == 0) {
    Dispatch &d = dd();
    std::fill(d.miss.begin(), d.miss.end(), MissSlot{});
    s.lazy_gen = 1;
  }
  forget_searched_regions();
}

int overlay_loader_native_block_add(uint32_t address) {
  Dispatch &d = dd();
  const uint32_t phys = address & kPhysMask;
  if (blocked(phys)) return d.block_count;
  if (d.block_count >= kBlockCap) return -1;
  d.block[d.block_count++] = phys;
  return d.block_count;
}

void overlay_loader_native_block_clear(void) {
  dd().block_count = 0;
  dd().block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t *buffer, int capacity) {
  const Dispatch &d = dd();
  for (int i = 0; buffer && i < capacity && i < d.block_count; ++i) buffer[i] = d.block[i];
  return d.block_count;
}

uint64_t overlay_loader_native_block_hits(void) { return dd().block_hits; }

void overlay_loader_set_irq_suppress(int on, uint32_t rate_limit) {
  Dispatch &d = dd();
  d.irq_suppress = on != 0;
  g_overlay_ci_quiet = 0;
  d.irq_rate = rate_limit;
  d.irq_calls = 0;
  d.irq_suppressed = 0;
}

void overlay_loader_get_irq_suppress(int *on, uint32_t *rate_limit, uint64_t *suppressed) {
  const Dispatch &d = dd();
  if (on) *on = d.irq_suppress ? 1 : 0;
  if (rate_limit) *rate_limit = d.irq_rate;
  if (suppressed) *suppressed = d.irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t *unit, uint64_t *suppressed, uint64_t *none_pending,
                                     uint64_t *status_register, uint64_t *not_deliverable, uint64_t *entered) {
  const Dispatch &d = dd();
  if (unit) *unit = d.ci_unit;
  if (suppressed) *suppressed = d.ci_suppressed;
  if (none_pending) *none_pending = d.ci_none + g_overlay_ci_quiet_skips;
  if (status_register) *status_register = d.ci_status;
  if (not_deliverable) *not_deliverable = d.ci_not_deliverable;
  if (entered) *entered = d.ci_entered;
}

void overlay_loader_set_irq_budget(uint32_t cycles) {
  dd().irq_budget = cycles;
  dd().irq_have_last = false;
  g_overlay_ci_quiet = 0;
}

void overlay_loader_set_irq_cdrom(int no_cdrom, int defer_cdrom) {
  if (no_cdrom >= 0) dd().irq_no_cdrom = no_cdrom != 0;
  if (defer_cdrom >= 0) dd().irq_defer_cdrom = defer_cdrom != 0;
}

void overlay_loader_set_post_pump(int on) {
  dd().post_pump = on != 0;
  dd().irq_have_last = false;
}

void overlay_loader_native_nesting(int32_t *depth, uint32_t *in_progress) {
  if (depth) *depth = dd().depth;
  if (in_progress) *in_progress = dd().in_progress;
}

void overlay_loader_set_native_nesting(int32_t depth, uint32_t in_progress) {
  if (depth >= 0 && depth <= kNestCap) dd().depth = depth;
  dd().in_progress = in_progress;
}

uint32_t overlay_loader_native_inprogress(void) { return dd().in_progress; }
uint32_t overlay_loader_get_inprogress(void) { return dd().in_progress; }

int overlay_loader_has_cached_crc(uint32_t region, uint32_t second) {
  State &s = st();
  for (size_t ci = 0; ci < s.cache.size(); ++ci) {
    const CacheEntry &e = s.cache[ci];
    if (e.region == region && e.second == second && e.usable && !e.failed && module_complete_and_matching(int32_t(ci)))
      return 1;
  }
  return 0;
}

uint32_t psx_overlay_resident_crc_at(uint32_t, int32_t *flag) {
  if (flag) *flag = 0;
  return dd().last_crc;
}

void overlay_loader_get_modified_text(uint64_t *loads, uint64_t *take_out_events, uint32_t *backed_off_pages,
                                      uint32_t *threshold) {
  const Dispatch &d = dd();
  if (loads) *loads = d.modtext_loads;
  if (take_out_events) *take_out_events = d.take_out_events;
  if (backed_off_pages) *backed_off_pages = d.backed_off;
  if (threshold) *threshold = kTakeOutLimit;
}

void overlay_loader_get_modified_text_loads(uint64_t *first, uint64_t *load_bound, uint32_t *limit) {
  if (first) *first = 0;
  if (load_bound) *load_bound = dd().load_bound;
  if (limit) *limit = uint32_t(modtext_limit());
}

void overlay_loader_report_snapshot(OverlayLoaderReport *out) {
  if (!out) return;
  *out = OverlayLoaderReport{};
  if (const State *s = st_if_created()) {
    out->active = s->active ? 1 : 0;
    out->registered = uint32_t(s->valid_cands);
    out->modules = uint32_t(s->modules);
  }
  const Dispatch *d = s_d;
  if (!d) return;
  out->regions_checked = uint32_t(d->searched_count);
  out->last_crc = d->last_crc;
  out->last_file_found = d->last_file_found ? 1 : 0;
  out->invalidations = d->invalidations;
  out->revalidations = d->revalidations;
  out->stale_blocked = d->stale_blocked;
  out->disp_native = d->native_dispatches;
  out->native_kernel = d->kernel_native;
  for (int i = 0; i < 11; ++i) {
    out->miss[i] = d->misses[0][i];
    out->miss[11 + i] = d->misses[1][i];
    out->disp_interp += d->misses[0][i] + d->misses[1][i];
    out->interp_kernel += d->misses[1][i];
  }
}

void overlay_loader_status_snapshot(OverlayLoaderStatus *out) {
  if (!out) return;
  *out = OverlayLoaderStatus{};
  if (const State *s = st_if_created()) {
    out->active = s->active ? 1 : 0;
    out->registered = s->valid_cands;
    out->modules = uint32_t(s->modules);
    std::snprintf(out->cache_dir, sizeof out->cache_dir, "%s", s->cache_root.c_str());
    std::snprintf(out->game_id, sizeof out->game_id, "%s", s->game_id.c_str());
    out->candidates = int32_t(s->cands.size());
    out->range_links = s->lazy_pages.count;
    out->range_index_overflow = s->lazy_pages.overflow ? 1 : 0;
    out->lazy_manifests = int32_t(s->lazy.size());
    out->lazy_manifest_overflow = s->lazy_overflow ? 1 : 0;
    out->candidate_overflow = s->dropped;
    out->pair_aliases = s->pair_aliases;
  }
  const Dispatch *d = s_d;
  if (!d) return;
  out->regions_checked = d->searched_count;
  out->file_found = d->last_file_found ? 1 : 0;
  out->last_crc = d->last_crc;
  out->checked_count = std::min(d->searched_count, 8);
  for (int i = 0; i < out->checked_count; ++i) out->checked[i] = d->searched[i];
  out->invalidations = d->invalidations;
  out->revalidations = d->revalidations;
  out->dispatch_native = d->native_dispatches;
  for (int i = 0; i < 11; ++i) out->dispatch_interp += d->misses[0][i] + d->misses[1][i];
  out->stale_blocked = d->stale_blocked;
  out->last_write_pc = d->last_write_pc;
  out->last_write_addr = d->last_write_addr;
  out->last_write_size = d->last_write_size;
  out->self_mod = d->self_mod;
  out->rehashes = d->rehash;
  out->rehash_misses = d->rehash_miss;
  out->gen_fastpath = d->fast_path;
  out->segment_alias_interp = d->segment_alias;
  out->segment_native = d->segment_native;
}

void overlay_loader_miss_counts(uint64_t out_main[11], uint64_t out_kernel[11]) {
  const Dispatch &d = dd();
  for (int i = 0; i < 11; ++i) {
    if (out_main) out_main[i] = d.misses[0][i];
    if (out_kernel) out_kernel[i] = d.misses[1][i];
  }
}

uint64_t overlay_loader_native_dispatches(void) { return dd().native_dispatches; }
uint64_t overlay_loader_revalidations(void) { return dd().revalidations; }
uint64_t overlay_loader_rehashes(void) { return dd().rehash; }
uint64_t overlay_loader_self_mod_blacklists(void) { return dd().self_mod; }

void overlay_dispatch_reset_for_tests(void) {
  delete s_d;
  s_d = nullptr;
  g_overlay_ci_quiet = 0;
  g_overlay_ci_quiet_skips = 0;
  s_unit_defer = s_unit_irq_defer = s_modtext_limit = -1;
  g_psx_cps_mode = 0;
  g_native_bad_entry = 0;
}

}  // extern "C"
