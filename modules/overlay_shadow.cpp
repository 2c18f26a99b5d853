// Shadow comparison of compiled functions against the interpreter, and the
// loader's other diagnostics: the ring of recent native calls and the
// register fingerprint log. A shadow run interprets the function on the real
// state while its bus traffic is recorded, then runs the compiled code on a
// copy of the starting state against a replay of that traffic and compares
// the whole register file and the cycles used. A divergent candidate is sent
// to the interpreter for good. Emulation thread only.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/bounded_text.h"
#include "core/cycles.h"
#include "core/env.h"
#include "core/frame_counter.h"
#include "core/gte.h"
#include "core/hash.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "core/irq_delivery.h"
#include "core/lockstep.h"
#include "core/mmio.h"
#include "core/pgxp.h"
#include "core/trace_hooks.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_loader_internal.h"
#include "modules/overlay_shadow.h"

namespace ovl {
namespace {

constexpr int kRecordCap = 512;
constexpr int kPerEntryCap = 16;
constexpr uint32_t kCleanPasses = 32;
constexpr int kContinuations = 8192;
constexpr uint32_t kRingSlots = 16384;
constexpr uint32_t kFpSlots = 65536;

struct Detail {
  int captured;
  uint32_t entry;
  uint32_t native_gpr[32], interp_gpr[32];
  uint32_t native_hi, interp_hi, native_lo, interp_lo;
};

struct RingEntry {
  uint32_t address, crc, frame;
  uint64_t seq;
  int32_t returned;
};

struct Shadow {
  bool on = false;
  uint32_t address = 0;
  bool in_shadow = false;
  int32_t replay_cand = -1;
  uint64_t epoch = 0;
  bool sched_bail = false;
  // Switches a run overrides.
  IrqSwitches irq{};
  bool native_exec = true;
  int32_t mmio_watch = 0, phase = 0, call_bail = 0;
  uint32_t func_addr = 0;
  uint64_t calls = 0, divergences = 0, skipped = 0, interior = 0;
  uint32_t escapes = 0, escapes_native = 0;
  std::vector<OverlayShadowDivergence> records;
  uint32_t first_entry = 0;
  Detail detail{};
  // Native-call ring and fingerprints, allocated on first use.
  std::vector<RingEntry> ring;
  uint64_t ring_seq = 0;
  uint64_t calls_total = 0;
  std::vector<OverlayFingerprint> fp;
  uint64_t fp_seq = 0;
};

Shadow *s_sh = nullptr;
int s_fp_env = -1;

Shadow &sh() {
  if (!s_sh) {
    s_sh = new Shadow();
    s_sh->records.reserve(kRecordCap);
  }
  return *s_sh;
}

bool ranges_overlap(const Candidate &a, const Candidate &b) {
  for (int i = 0; i < a.range_count; ++i)
    for (int k = 0; k < b.range_count; ++k)
      if (uint64_t(a.range_start[i]) < uint64_t(b.range_start[k]) + b.range_len[k] &&
          uint64_t(b.range_start[k]) < uint64_t(a.range_start[i]) + a.range_len[i])
        return true;
  return false;
}

bool selected(const Candidate &c) {
  const uint32_t a = sh().address;
  if (a == 0 || a == c.entry || range_contains(c, a)) return true;
  for (const Candidate &o : st().cands)
    if (o.entry == a && ranges_overlap(o, c)) return true;
  return false;
}

void restore_switches(Shadow &s) {
  irq_switches_restore(s.irq);
  st().native_exec = s.native_exec;
  s.in_shadow = false;
}

int diff_kind(const CPUState &n, const CPUState &i, uint64_t n_cyc, uint64_t i_cyc, int *index, uint32_t *nv,
              uint32_t *iv) {
  *index = -1;
  auto differ = [&](int kind, uint32_t a, uint32_t b, int idx) {
    *nv = a;
    *iv = b;
    *index = idx;
    return kind;
  };
  if (n.pc != i.pc) return differ(1, n.pc, i.pc, -1);
  for (int r = 0; r < 32; ++r)
    if (n.gpr[r] != i.gpr[r]) return differ(2, n.gpr[r], i.gpr[r], r);
  if (n.hi != i.hi) return differ(3, n.hi, i.hi, -1);
  if (n.lo != i.lo) return differ(4, n.lo, i.lo, -1);
  for (int r = 0; r < 32; ++r)
    if (n.cop0[r] != i.cop0[r]) return differ(5, n.cop0[r], i.cop0[r], r);
  for (int r = 0; r < 32; ++r)
    if (n.cp2_data[r] != i.cp2_data[r]) return differ(6, n.cp2_data[r], i.cp2_data[r], r);
  for (int r = 0; r < 32; ++r)
    if (n.cp2_ctrl[r] != i.cp2_ctrl[r]) return differ(7, n.cp2_ctrl[r], i.cp2_ctrl[r], r);
  if (n.muldiv_ready_cycle != i.muldiv_ready_cycle)
    return differ(8, uint32_t(n.muldiv_ready_cycle), uint32_t(i.muldiv_ready_cycle), -1);
  if (n.gte_ready_cycle != i.gte_ready_cycle)
    return differ(9, uint32_t(n.gte_ready_cycle), uint32_t(i.gte_ready_cycle), -1);
  for (int b = 0; b < 33; ++b)
    if (n.load_shadow[b] != i.load_shadow[b]) return differ(10, n.load_shadow[b], i.load_shadow[b], b);
  if (n.shadow_reg != i.shadow_reg) return differ(11, n.shadow_reg, i.shadow_reg, -1);
  if (n.last_load_reg != i.last_load_reg) return differ(12, n.last_load_reg, i.last_load_reg, -1);
  if (n.pending_load_reg != i.pending_load_reg) return differ(13, n.pending_load_reg, i.pending_load_reg, -1);
  if (n.pending_load_delay != i.pending_load_delay) return differ(14, n.pending_load_delay, i.pending_load_delay, -1);
  if (n_cyc != i_cyc) return differ(15, uint32_t(n_cyc), uint32_t(i_cyc), -1);
  return 0;
}

void record_divergence(Shadow &s, Candidate &c, int kind, int index, uint32_t nv, uint32_t iv, uint64_t n_cyc,
                       uint64_t i_cyc, uint32_t trace_ops, uint32_t replay_ops, int m_kind, uint32_t m_pc,
                       uint32_t m_addr, uint32_t m_exp, uint32_t m_act, const CPUState &native,
                       const CPUState &interp) {
  c.clean_passes = 0;
  c.forced = 1;
  ++s.divergences;
  if (s.sched_bail && c.state != kBlacklisted) {
    State &ls = st();
    if (c.state == kValid && ls.valid_cands > 0) --ls.valid_cands;
    c.state = kBlacklisted;
    set_last_msg("blacklist shadow scheduler divergence 0x%08X", unsigned(c.entry));
  }
  if (!s.detail.captured) {
    Detail &d = s.detail;
    d.captured = 1;
    d.entry = c.entry;
    std::memcpy(d.native_gpr, native.gpr, sizeof d.native_gpr);
    std::memcpy(d.interp_gpr, interp.gpr, sizeof d.interp_gpr);
    d.native_hi = native.hi;
    d.interp_hi = interp.hi;
    d.native_lo = native.lo;
    d.interp_lo = interp.lo;
    s.first_entry = c.entry;
  }
  if (int(s.records.size()) >= kRecordCap) return;
  int same = 0;
  for (const OverlayShadowDivergence &r : s.records) same += r.entry == c.entry;
  if (same >= kPerEntryCap) return;
  OverlayShadowDivergence r{};
  r.seq = s.calls;
  r.entry = c.entry;
  r.kind = kind;
  r.index = index;
  r.native_cycles = n_cyc;
  r.interp_cycles = i_cyc;
  r.trace_ops = trace_ops;
  r.replay_ops = replay_ops;
  r.replay_kind = m_kind;
  r.mismatch_pc = m_pc;
  r.mismatch_addr = m_addr;
  r.expected = m_exp;
  r.actual = m_act;
  r.reg = kind == 2 ? index : -1;
  r.native_value = nv;
  r.interp_value = iv;
  r.hi_flag = kind == 3 ? 1 : 0;
  r.lo_flag = kind == 4 ? 1 : 0;
  r.ram_off = -1;
  s_sh->records.push_back(r);
}

// The end of a shadow run left by a long jump.
void escape_cleanup(Shadow &s) {
  State &ls = st();
  const bool in_replay = s.replay_cand >= 0;
  if (in_replay && size_t(s.replay_cand) < ls.cands.size()) {
    Candidate &c = ls.cands[size_t(s.replay_cand)];
    c.clean_passes = 0;
    c.forced = 1;
  }
  if (Kelvantor::GTE::gte_replay_sandbox_open()) gte_replay_side_effects_end();
  psx_cycle_replay_end();
  psx_icache_shadow_replay_end();
  psx_icache_shadow_abort();
  ls_shadow_abort();
  ++s.escapes;
  if (in_replay) {
    ++s.escapes_native;
    gte_precision_speculative_end();
  }
  g_shadow_mmio_watch = s.mmio_watch;
  restore_switches(s);
  g_exec_phase = s.phase;
  g_psx_call_bail = s.call_bail;
  g_debug_current_func_addr = s.func_addr;
  s.replay_cand = -1;
}

}  // namespace

bool shadow_in_progress() { return s_sh && s_sh->in_shadow; }
int32_t shadow_replay_candidate() { return s_sh ? s_sh->replay_cand : -1; }
void shadow_count_interior() { ++sh().interior; }

bool shadow_gate(const Candidate &c, uint32_t phys) {
  if (!s_sh || !s_sh->on || phys < 0x10000u || s_sh->in_shadow) return false;
  if (s_sh->address == 0 && c.clean_passes >= kCleanPasses) return false;
  return selected(c);
}

bool shadow_gate_range(const Candidate &c, int32_t ci, uint32_t phys) {
  if (!s_sh || !s_sh->on || phys < 0x10000u || ci == s_sh->replay_cand) return false;
  if (s_sh->address == 0 && c.clean_passes >= kCleanPasses) return false;
  return selected(c);
}

bool shadow_run(CPUState *cpu, int32_t ci, uint32_t target) {
  Shadow &s = sh();
  State &ls = st();
  // 1. Switches.
  s.in_shadow = true;
  g_overlay_ci_quiet = 0;
  s.epoch = psx_exception_setjmp_epoch();
  s.irq = irq_switches_save();
  s.native_exec = ls.native_exec;
  s.mmio_watch = g_shadow_mmio_watch;
  s.phase = g_exec_phase;
  s.call_bail = g_psx_call_bail;
  s.func_addr = g_debug_current_func_addr;
  overlay_loader_set_irq_suppress(1, 0);
  ls.native_exec = false;
  s.sched_bail = false;

  // 2. Starting state.
  const CPUState start = *cpu;
  const uint64_t start_cycle = psx_get_cycle_count();
  const uint32_t ra = start.gpr[31];

  // 3. Interpreted run on the real state, recorded.
  bool recorded = false, replayable = false;
  uint32_t trace_ops = 0;
  int saw_exception = 0;
  if (psx_icache_shadow_record_begin()) {
    if (ls_shadow_record_begin()) {
      recorded = true;
    } else {
      psx_icache_shadow_abort();
    }
  }
  dirty_ram_dispatch(cpu, target, ra);
  if (recorded) replayable = ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
  ++s.calls;
  const CPUState interp = *cpu;
  const uint64_t interp_cycles = psx_get_cycle_count() - start_cycle;
  const uint32_t segment = ls.cands[size_t(ci)].segment;

  // 5. Nothing to compare against.
  if (!recorded || !replayable || saw_exception) {
    ++s.skipped;
    psx_icache_shadow_abort();
    restore_switches(s);
    if (segment != 0x80000000u) dispatch_count_segment_native();
    return true;
  }

  // 6. Native replay on a copy of the starting state.
  CPUState native = start;
  bool ran = false;
  uint64_t native_end = start_cycle;
  const IrqSwitches irq_before = irq_switches_save();
  const int32_t bail_before = g_psx_call_bail;
  const uint32_t func_before = g_debug_current_func_addr;
  const bool ls_began = ls_shadow_replay_begin() != 0;
  const bool ic_began = ls_began && psx_icache_shadow_replay_begin() != 0;
  const bool cyc_began = ic_began && psx_cycle_replay_begin(start_cycle) != 0;
  const bool gte_began = cyc_began && gte_replay_side_effects_begin() != 0;
  if (gte_began) {
    if (tier_held()) {
      tier_count_blocked_dispatch();
    } else {
      Candidate &c = ls.cands[size_t(ci)];
      const CompiledFn fn = c.fn;
      s.replay_cand = ci;
      const FlushFn prev = g_overlay_flush_pending_cycles;
      if (prev) prev();
      g_overlay_flush_pending_cycles =
          size_t(c.module) < ls.module_flush.size() ? ls.module_flush[size_t(c.module)] : nullptr;
      g_exec_phase = 2;
      fn(&native);
      if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
      g_overlay_flush_pending_cycles = prev;
      for (int k = 0; native.pc != 0 && !g_psx_call_bail; ++k) {
        if (k >= kContinuations || native.pc == ra) break;
        const uint32_t pc = native.pc;
        native.pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(&native, pc, ra);
      }
      g_exec_phase = s.phase;
      s.replay_cand = -1;
      ran = true;
    }
    gte_replay_side_effects_end();
  }
  if (cyc_began) native_end = psx_cycle_replay_end();
  // 7. End the replays.
  if (ic_began) psx_icache_shadow_replay_end();
  uint32_t replay_ops = 0, m_pc = 0, m_addr = 0, m_exp = 0, m_act = 0;
  int m_kind = 0;
  const bool replay_ok = ls_began && ls_shadow_replay_end(&replay_ops, &m_kind, &m_pc, &m_addr, &m_exp, &m_act) != 0;
  psx_icache_shadow_abort();
  g_debug_current_func_addr = func_before;
  irq_switches_restore(irq_before);
  g_psx_call_bail = bail_before;

  // 8. Compare. A return to the starting r31 and a PC of 0 both mean a
  // normal return: the interpreter's dispatch answers the first, compiled
  // code the second.
  CPUState interp_cmp = interp;
  if (interp_cmp.pc == ra) interp_cmp.pc = 0;
  if (native.pc == ra) native.pc = 0;
  const uint64_t native_cycles = native_end - start_cycle;
  int index = -1;
  uint32_t nv = 0, iv = 0;
  int kind = 0;
  if (!ran || !replay_ok) kind = 16;
  else kind = diff_kind(native, interp_cmp, native_cycles, interp_cycles, &index, &nv, &iv);
  if (kind == 0 && s.sched_bail) kind = 18;
  Candidate &c = ls.cands[size_t(ci)];
  if (kind == 0) {
    if (c.clean_passes < kCleanPasses) ++c.clean_passes;
  } else {
    if (kind == 15) {
      nv = uint32_t(native_cycles);
      iv = uint32_t(interp_cycles);
    }
    if (kind == 16 || kind == 18) nv = iv = 0;
    record_divergence(s, c, kind, index, nv, iv, native_cycles, interp_cycles, trace_ops, replay_ops, m_kind, m_pc,
                      m_addr, m_exp, m_act, native, interp);
  }
  restore_switches(s);
  if (segment != 0x80000000u) dispatch_count_segment_native();
  return true;
}

// --- Native-call ring and fingerprints ---

uint32_t native_ring_record(uint32_t address, uint32_t crc) {
  Shadow &s = sh();
  if (s.ring.empty()) s.ring.assign(kRingSlots, RingEntry{});
  const uint32_t pos = uint32_t(s.ring_seq % kRingSlots);
  s.ring[pos] = RingEntry{address, crc, uint32_t(s_frame_count), ++s.ring_seq, 0};
  ++s.calls_total;
  return pos;
}

void native_ring_returned(uint32_t pos) {
  if (s_sh && pos < s_sh->ring.size()) s_sh->ring[pos].returned = 1;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

void overlay_loader_set_diff_mode(int on) { sh().on = on != 0; }
int overlay_loader_get_diff_mode(void) { return s_sh && s_sh->on ? 1 : 0; }
void overlay_loader_set_diff_address(uint32_t address) { sh().address = address & kPhysMask; }

int psx_overlay_shadow_diff_active(void) { return shadow_in_progress() ? 1 : 0; }

int overlay_loader_shadow_native_thread_switch_bail(void) {
  if (!s_sh || s_sh->replay_cand < 0) return 0;
  s_sh->sched_bail = true;
  g_psx_call_bail = 1;
  return 1;
}

static void flush_pending_module_cycles() {
  PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles;
  g_overlay_flush_pending_cycles = nullptr;
  if (flush) flush();
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
  flush_pending_module_cycles();
  if (s_sh && s_sh->in_shadow && s_sh->epoch >= epoch) escape_cleanup(*s_sh);
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
  flush_pending_module_cycles();
  if (s_sh && s_sh->in_shadow) escape_cleanup(*s_sh);
}

void overlay_loader_get_shadow_summary(uint64_t *calls, uint64_t *divergences, uint32_t *first_entry) {
  if (calls) *calls = s_sh ? s_sh->calls : 0;
  if (divergences) *divergences = s_sh ? s_sh->divergences : 0;
  if (first_entry) *first_entry = s_sh ? s_sh->first_entry : 0;
}

int overlay_loader_shadow_records(OverlayShadowDivergence *out, int capacity) {
  if (!s_sh) return 0;
  const int n = int(s_sh->records.size());
  for (int i = 0; out && i < n && i < capacity; ++i) out[i] = s_sh->records[size_t(i)];
  return n;
}

uint64_t overlay_loader_shadow_skipped(void) { return s_sh ? s_sh->skipped : 0; }
uint64_t overlay_loader_shadow_interior_gated(void) { return s_sh ? s_sh->interior : 0; }

int overlay_loader_dump_shadow(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  Shadow &s = sh();
  t.put(
      "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
      "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
      s.on ? 1 : 0, static_cast<unsigned long long>(s.calls), static_cast<unsigned long long>(s.divergences),
      static_cast<unsigned long long>(s.skipped), static_cast<unsigned long long>(s.interior), s.in_shadow ? 1 : 0,
      st().native_exec ? 1 : 0, unsigned(s.escapes), unsigned(s.escapes_native));
  bool first = true;
  for (const OverlayShadowDivergence &r : s.records) {
    if (t.left_total() < 200) break;
    t.put(
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
        "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
        "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
        "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
        "\"trace_actual\":\"0x%08X\"}",
        first ? "" : ",", static_cast<unsigned long long>(r.seq), unsigned(r.entry), r.kind, r.index, r.reg,
        unsigned(r.native_value), unsigned(r.interp_value), r.hi_flag, r.lo_flag, static_cast<long long>(r.ram_off),
        unsigned(r.ram_native), unsigned(r.ram_interp), static_cast<unsigned long long>(r.native_cycles),
        static_cast<unsigned long long>(r.interp_cycles), unsigned(r.trace_ops), unsigned(r.replay_ops), r.replay_kind,
        unsigned(r.mismatch_pc), unsigned(r.mismatch_addr), unsigned(r.expected), unsigned(r.actual));
    first = false;
  }
  t.put("]}");
  return t.full();
}

int overlay_loader_dump_shadow_detail(char *buf, int size) {
  static const char *const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  const Detail &d = sh().detail;
  t.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, unsigned(d.entry));
  bool first = true;
  for (int r = 0; r < 32; ++r) {
    if (d.native_gpr[r] == d.interp_gpr[r]) continue;
    t.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r, kNames[r],
          unsigned(d.native_gpr[r]), unsigned(d.interp_gpr[r]));
    first = false;
  }
  t.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
        unsigned(d.native_hi), unsigned(d.interp_hi), unsigned(d.native_lo), unsigned(d.interp_lo));
  return t.full();
}

int overlay_loader_dump_native_ring(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  Shadow &s = sh();
  t.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
        st().native_exec ? 1 : 0, static_cast<unsigned long long>(s.calls_total),
        static_cast<unsigned long long>(dispatch_would_run_native()), unsigned(overlay_loader_native_inprogress()));
  bool first = true;
  for (uint32_t k = 0; k < kRingSlots && !s.ring.empty(); ++k) {
    const RingEntry &e = s.ring[size_t((s.ring_seq + kRingSlots - 1 - k) % kRingSlots)];
    if (e.seq == 0 || t.left_total() < 140) break;
    t.put("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", first ? "" : ",",
          unsigned(e.address), unsigned(e.crc), unsigned(e.frame), static_cast<unsigned long long>(e.seq), e.returned);
    first = false;
  }
  t.put("]}");
  return t.full();
}

int overlay_fp_enabled(void) {
  if (s_fp_env < 0) {
    s_fp_env = env_flag_set_not_zero("PSX_OVERLAY_FP_LOG") ? 1 : 0;
  }
  return s_fp_env;
}

void overlay_regs_snap(uint32_t snapshot[34], const CPUState *cpu) {
  std::memcpy(snapshot, cpu->gpr, 32 * sizeof(uint32_t));
  snapshot[32] = cpu->hi;
  snapshot[33] = cpu->lo;
}

static uint32_t snap_crc(const uint32_t *snap) { return crc32_compute(snap + 1, 33 * sizeof(uint32_t)); }

uint32_t overlay_regs_crc(const CPUState *cpu) {
  uint32_t snap[34];
  overlay_regs_snap(snap, cpu);
  return snap_crc(snap);
}

void overlay_fp_log(uint32_t address, const uint32_t before[34], const CPUState *after, int native) {
  Shadow &s = sh();
  if (s.fp.empty()) s.fp.assign(kFpSlots, OverlayFingerprint{});
  OverlayFingerprint &f = s.fp[size_t(s.fp_seq & 0xFFFFu)];
  f.seq = ++s.fp_seq;
  f.cycle = psx_get_cycle_count();
  f.address = address & kPhysMask;
  std::memcpy(f.in_regs, before, sizeof f.in_regs);
  overlay_regs_snap(f.out_regs, after);
  f.in_crc = snap_crc(f.in_regs);
  f.out_crc = snap_crc(f.out_regs);
  f.native = native;
}

int overlay_loader_write_fp_file(const char *path) {
  if (!path) return -1;
  FILE *f = std::fopen(path, "w");
  if (!f) return -1;
  Shadow &s = sh();
  const uint64_t n = s.fp_seq < kFpSlots ? s.fp_seq : kFpSlots;
  std::fputc('[', f);
  for (uint64_t k = 0; k < n; ++k) {
    const OverlayFingerprint &r = s.fp[size_t((s.fp_seq - n + k) & 0xFFFFu)];
    std::fprintf(
        f,
        "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
        "\"in_regs\":[",
        k ? ",\n" : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
        unsigned(r.address), unsigned(r.in_crc), unsigned(r.out_crc), r.native);
    for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", unsigned(r.in_regs[i]));
    std::fputs("],\"out_regs\":[", f);
    for (int i = 0; i < 34; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", unsigned(r.out_regs[i]));
    std::fputs("]}", f);
  }
  std::fputs("]\n", f);
  const bool ok = std::fclose(f) == 0;
  return ok ? int(n) : -1;
}

void overlay_shadow_reset_for_tests(void) {
  delete s_sh;
  s_sh = nullptr;
  s_fp_env = -1;
}

}  // extern "C"
