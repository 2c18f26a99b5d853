// Lockstep verification: one bounded trace of guest accesses, recorded while
// compiled code runs and replayed through the interpreter, which answers its
// loads from the trace and compares its stores with it. Emulation thread only;
// nothing allocates.
#include "core/lockstep.h"

#include <cstring>

#include "core/bounded_text.h"
#include "core/cpu_state.h"
#include "core/frame_counter.h"
#include "core/interpreter.h"
#include "core/irq_delivery.h"
#include "core/memory.h"
#include "core/trace_hooks.h"

namespace {

constexpr uint32_t kTraceCap = 65536;
constexpr int kDivTrace = 48;
constexpr int kBlockSteps = 512;
constexpr uint32_t kFuncSteps = 250000;
constexpr uint32_t kLow29 = 0x1FFFFFFFu;

LsTraceEntry s_ls_trace[kTraceCap];
uint32_t s_ls_trace_n = 0;
uint32_t s_ls_trace_idx = 0;
bool s_ls_overflow = false;
bool s_ls_unreplayable = false;
bool s_ls_replay_done = false;
bool s_ls_mismatch = false;
int s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;

int s_ls_shadow_owner = 0;  // 0 none, 1 recording, 2 replaying
bool s_ls_shadow_saw_exception = false;

// Block lockstep.
uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
bool s_ls_record_only = false;
uint32_t s_ls_block = 0;
bool s_ls_prev_valid = false;
CPUState s_ls_R0;
struct BlockDivergence {
  int found;
  int kind;
  uint32_t frame, block, pc, addr, expected, actual;
} s_ls_div = {};
uint64_t s_ls_blocks_checked = 0;
LsTraceEntry s_ls_div_trace[kDivTrace];
int s_ls_div_trace_n = 0;
int s_ls_div_idx = 0;

// Function lockstep.
uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
bool s_lsf_record_only = false;
bool s_lsf_active = false;
bool s_lsf_recording = false;
bool s_lsf_saw_irq = false;
uint32_t s_lsf_dispatch_entry = 0;
uint32_t s_lsf_entry = 0;
uint32_t s_lsf_frame = 0;
CPUState s_lsf_R0;
struct FuncDivergence {
  int found;
  int kind;
  uint32_t frame, entry, pc, addr, expected, actual;
  int reg;
  uint32_t trace_ops, replay_ops, steps;
  LsTraceEntry trace[kDivTrace];
  int trace_n;
  int idx;
} s_lsf_div = {};
uint64_t s_lsf_segments = 0, s_lsf_skip_irq = 0, s_lsf_skip_overflow = 0, s_lsf_skip_unhandled = 0,
         s_lsf_skip_conflict = 0, s_lsf_skip_disabled = 0;

const char *const kBlockKinds[] = {
    "none",    "reg", "hi", "lo", "write-val", "read-addr", "write-addr", "trace-exhausted", "compiled-extra-ops",
    "path-cap"};
const char *const kFuncKinds[] = {
    "none",           "gpr",      "hi",         "lo", "pc", "write-val", "read-addr", "write-addr", "trace-exhausted",
    "trace-leftover", "path-cap", "unsupported"};

uint32_t current_frame() { return static_cast<uint32_t>(s_frame_count); }

void clear_trace() {
  s_ls_trace_n = 0;
  s_ls_trace_idx = 0;
  s_ls_overflow = false;
  s_ls_unreplayable = false;
  s_ls_replay_done = false;
  s_ls_mismatch = false;
  s_ls_m_kind = 0;
}

void rewind_for_replay() {
  s_ls_trace_idx = 0;
  s_ls_mismatch = false;
  s_ls_replay_done = false;
  s_ls_m_kind = 0;
}

void append(uint8_t kind, uint32_t address, uint32_t size, uint32_t value) {
  if (s_ls_trace_n >= kTraceCap) {
    s_ls_overflow = true;
    return;
  }
  s_ls_trace[s_ls_trace_n++] = LsTraceEntry{kind, static_cast<uint8_t>(size), address, value};
}

void first_mismatch(int kind, uint32_t address, uint32_t expected, uint32_t actual) {
  if (s_ls_mismatch) return;
  s_ls_mismatch = true;
  s_ls_m_kind = kind;
  s_ls_m_pc = s_ls_cur_pc;
  s_ls_m_addr = address;
  s_ls_m_exp = expected;
  s_ls_m_act = actual;
}

struct UnsupportedRecord {
  uint8_t seen;
  uint32_t pc, insn;
  const char *reason;
  void save() {
    seen = g_unsupported_seen;
    pc = g_unsupported_pc;
    insn = g_unsupported_insn;
    reason = g_unsupported_reason;
  }
  void restore() const {
    g_unsupported_seen = seen;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
  }
};

bool in_window(uint32_t frame, uint32_t lo, uint32_t hi) { return hi != 0 && frame >= lo && frame <= hi; }

void copy_div_trace(LsTraceEntry *out, int *n) {
  const int k = s_ls_trace_n < uint32_t(kDivTrace) ? int(s_ls_trace_n) : kDivTrace;
  std::memcpy(out, s_ls_trace, sizeof(LsTraceEntry) * size_t(k));
  *n = k;
}

// Replays the pending block from its register copy.
void replay_block(uint32_t current_block) {
  CPUState scratch = s_ls_R0;
  uint32_t pc = s_ls_block | 0x80000000u;
  rewind_for_replay();
  UnsupportedRecord saved;
  saved.save();
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  for (int steps = 0; steps < kBlockSteps && (pc & kLow29) != (current_block & kLow29); ++steps) {
    if (s_ls_mismatch || s_ls_replay_done) break;
    s_ls_cur_pc = pc;
    uint32_t next = 0;
    if (exec_one(&scratch, pc, &next) != 0) break;
    pc = next;
  }
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  saved.restore();
  ++s_ls_blocks_checked;
  if (!s_ls_mismatch && !s_ls_replay_done) return;
  s_ls_div.found = 1;
  s_ls_div.kind = !s_ls_mismatch ? 7 : s_ls_m_kind == 1 ? 5 : s_ls_m_kind == 2 ? 6 : s_ls_m_kind == 3 ? 4 : 7;
  s_ls_div.frame = current_frame();
  s_ls_div.block = s_ls_block;
  s_ls_div.pc = s_ls_mismatch ? s_ls_m_pc : s_ls_cur_pc;
  s_ls_div.addr = s_ls_mismatch ? s_ls_m_addr : 0;
  s_ls_div.expected = s_ls_mismatch ? s_ls_m_exp : 0;
  s_ls_div.actual = s_ls_mismatch ? s_ls_m_act : 0;
  copy_div_trace(s_ls_div_trace, &s_ls_div_trace_n);
  s_ls_div_idx = int(s_ls_trace_idx);
}

void func_divergence(int kind, uint32_t frame, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, int reg,
                     uint32_t steps) {
  FuncDivergence &d = s_lsf_div;
  d.found = 1;
  d.kind = kind;
  d.frame = frame;
  d.entry = s_lsf_dispatch_entry;
  d.pc = pc;
  d.addr = addr;
  d.expected = expected;
  d.actual = actual;
  d.reg = reg;
  d.trace_ops = s_ls_trace_n;
  d.replay_ops = s_ls_trace_idx;
  d.steps = steps;
  copy_div_trace(d.trace, &d.trace_n);
  d.idx = int(s_ls_trace_idx);
}

void lsf_replay_and_compare(const CPUState *after, uint32_t frame, uint32_t start) {
  CPUState scratch = s_lsf_R0;
  const uint32_t final_pc = after->pc;
  // A normal return (final PC 0) ends where the function returns to.
  const uint32_t stop_pc = final_pc ? final_pc : s_lsf_R0.gpr[31];
  rewind_for_replay();
  UnsupportedRecord saved;
  saved.save();
  const uint32_t saved_store_pc = g_debug_last_store_pc;
  const uint32_t saved_func = g_debug_current_func_addr;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  uint32_t pc = start;
  uint32_t steps = 0;
  bool refused = false;
  uint32_t refused_pc = 0, refused_word = 0;
  // Calls minus returns stepped so far: below 0 once the function itself
  // returned. Reaching the final PC that way ends the replay even with trace
  // entries left (the compiled run made accesses the interpreter did not);
  // stepping on would compare the caller's code with them.
  int depth = 0;
  for (; steps < kFuncSteps; ++steps) {
    if ((pc & kLow29) == (stop_pc & kLow29) && (!final_pc || depth < 0 || s_ls_trace_idx == s_ls_trace_n)) break;
    if (s_ls_mismatch || s_ls_replay_done) break;
    s_ls_cur_pc = pc;
    g_unsupported_seen = 0;
    const uint32_t word = psx_peek_word_untraced(pc);
    if (word >> 26 == 3 || (word >> 26 == 0 && (word & 63) == 9)) ++depth;
    if (word >> 26 == 0 && (word & 63) == 8 && ((word >> 21) & 31) == 31) --depth;
    uint32_t next = 0;
    const int r = exec_one(&scratch, pc, &next);
    if (g_unsupported_seen) {
      refused = true;
      refused_pc = g_unsupported_pc;
      refused_word = g_unsupported_insn;
      break;
    }
    pc = r ? scratch.pc : next;
  }
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  saved.restore();
  g_debug_last_store_pc = saved_store_pc;
  g_debug_current_func_addr = saved_func;
  ++s_lsf_segments;

  if (refused) {
    func_divergence(11, frame, refused_pc, 0, 0, refused_word, -1, steps);
  } else if (s_ls_mismatch) {
    const int kind = s_ls_m_kind == 1 ? 6 : s_ls_m_kind == 2 ? 7 : s_ls_m_kind == 3 ? 5 : 8;
    func_divergence(kind, frame, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, -1, steps);
  } else if (s_ls_replay_done) {
    func_divergence(8, frame, s_ls_cur_pc, 0, s_ls_trace_n, s_ls_trace_idx, -1, steps);
  } else if (steps >= kFuncSteps) {
    func_divergence(10, frame, pc, 0, 0, 0, -1, steps);
  } else if (s_ls_trace_idx != s_ls_trace_n) {
    func_divergence(9, frame, pc, 0, s_ls_trace_n, s_ls_trace_idx, -1, steps);
  } else if (final_pc && (pc & kLow29) != (final_pc & kLow29)) {
    func_divergence(4, frame, pc, 0, pc, final_pc, -1, steps);
  } else {
    for (int r = 0; r < 32; ++r)
      if (scratch.gpr[r] != after->gpr[r]) {
        func_divergence(1, frame, pc, 0, scratch.gpr[r], after->gpr[r], r, steps);
        return;
      }
    if (scratch.hi != after->hi) func_divergence(2, frame, pc, 0, scratch.hi, after->hi, -1, steps);
    else if (scratch.lo != after->lo) func_divergence(3, frame, pc, 0, scratch.lo, after->lo, -1, steps);
  }
}

void put_trace(BoundedText &t, const LsTraceEntry *entries, int n) {
  for (int i = 0; i < n && t.left_total() >= 48; ++i) {
    const LsTraceEntry &e = entries[i];
    t.put("%s\"%c%d:%08X=%08X\"", i ? "," : "", e.kind ? 'W' : 'R', int(e.size), unsigned(e.address),
          unsigned(e.value));
  }
  t.put("]}");
}

}  // namespace

extern "C" {

int32_t g_ls_mode = 0;
int32_t g_ls_suppress_record = 0;
int32_t g_ls_replay_active = 0;
int32_t g_ls_dirty_observe = 0;

uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(0, address, size, value);
    return value;
  }
  if (g_ls_mode == 2) {
    if (s_ls_trace_idx >= s_ls_trace_n) {
      s_ls_replay_done = true;
      return 0;
    }
    const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
    if (e.kind == 0 && e.size == size && e.address == address) {
      ++s_ls_trace_idx;
      return e.value;
    }
    first_mismatch(1, address, address, e.address);
    return 0;
  }
  return value;
}

void ls_write_hook(uint32_t address, uint32_t size, uint32_t value) {
  if (g_ls_mode == 1) {
    append(1, address, size, value);
    return;
  }
  if (g_ls_mode != 2) return;
  if (s_ls_trace_idx >= s_ls_trace_n) {
    s_ls_replay_done = true;
    return;
  }
  const LsTraceEntry &e = s_ls_trace[s_ls_trace_idx];
  if (e.kind == 1 && e.size == size && e.address == address) {
    ++s_ls_trace_idx;
    if (e.value != value) first_mismatch(3, address, value, e.value);
    return;
  }
  first_mismatch(2, address, address, e.address);
}

void ls_shadow_record_unreplayable(void) {
  if (s_ls_shadow_owner == 1 && g_ls_mode == 1) s_ls_unreplayable = true;
}

void ls_note_exception_entry(void) {
  if (s_lsf_active) s_lsf_saw_irq = true;
  if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = true;
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
  if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

int32_t g_ls_hooks = 0;

void ls_set_window(uint32_t lo, uint32_t hi) {
  s_ls_frame_lo = lo;
  s_ls_frame_hi = hi;
  // Closing the window ends the block recorder's recording: left on, every
  // access would go on being traced and function lockstep and the shadow
  // comparison would be refused for good.
  if (hi == 0 && g_ls_mode == 1 && s_ls_shadow_owner == 0 && !s_lsf_active) {
    g_ls_mode = 0;
    s_ls_prev_valid = false;
  }
  g_ls_hooks = s_ls_frame_hi != 0 || s_lsf_frame_hi != 0;
}
void ls_set_record_only(int flag) { s_ls_record_only = flag != 0; }
void ls_func_set_window(uint32_t lo, uint32_t hi) {
  s_lsf_frame_lo = lo;
  s_lsf_frame_hi = hi;
  g_ls_hooks = s_ls_frame_hi != 0 || s_lsf_frame_hi != 0;
}
void ls_func_set_record_only(int flag) { s_lsf_record_only = flag != 0; }

int ls_get_diverge_json(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  const BlockDivergence &d = s_ls_div;
  const int k = d.kind >= 0 && d.kind < int(sizeof kBlockKinds / sizeof *kBlockKinds) ? d.kind : 0;
  t.put(
      "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
      "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
      "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
      d.found, kBlockKinds[k], unsigned(d.frame), unsigned(d.block), unsigned(d.pc), unsigned(d.addr),
      unsigned(d.expected), unsigned(d.actual), 0, static_cast<unsigned long long>(s_ls_blocks_checked),
      unsigned(s_ls_frame_lo), unsigned(s_ls_frame_hi), s_ls_div_idx);
  put_trace(t, s_ls_div_trace, s_ls_div_trace_n);
  return t.full();
}

int ls_get_func_json(char *buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  BoundedText t{buf, size};
  const FuncDivergence &d = s_lsf_div;
  const int k = d.kind >= 0 && d.kind < int(sizeof kFuncKinds / sizeof *kFuncKinds) ? d.kind : 0;
  t.put(
      "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
      "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
      "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
      "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
      "\"div_idx\":%d,\"trace\":[",
      d.found, kFuncKinds[k], unsigned(d.frame), unsigned(d.entry), unsigned(d.pc), unsigned(d.addr),
      unsigned(d.expected), unsigned(d.actual), d.reg, static_cast<unsigned long long>(s_lsf_segments),
      static_cast<unsigned long long>(s_lsf_skip_irq), static_cast<unsigned long long>(s_lsf_skip_overflow),
      static_cast<unsigned long long>(s_lsf_skip_unhandled), static_cast<unsigned long long>(s_lsf_skip_conflict),
      static_cast<unsigned long long>(s_lsf_skip_disabled), unsigned(s_lsf_frame_lo), unsigned(s_lsf_frame_hi),
      unsigned(d.trace_ops), unsigned(d.replay_ops), unsigned(d.steps), d.idx);
  put_trace(t, d.trace, d.trace_n);
  return t.full();
}

void ls_at_leader(uint32_t block_pc, CPUState *cpu) {
  if (s_lsf_active) {
    if (!cpu || s_lsf_recording || s_lsf_div.found || g_ls_mode != 0) return;
    s_lsf_R0 = *cpu;
    s_lsf_entry = block_pc | 0x80000000u;
    clear_trace();
    s_lsf_recording = true;
    g_ls_mode = 1;
    return;
  }
  if (!cpu || s_ls_frame_hi == 0 || g_ls_mode == 2 || s_ls_div.found) return;
  const uint32_t frame = current_frame();
  if (!in_window(frame, s_ls_frame_lo, s_ls_frame_hi)) {
    g_ls_mode = 0;
    s_ls_prev_valid = false;
    return;
  }
  if (g_ls_mode == 1 && s_ls_prev_valid) {
    g_ls_mode = 0;
    s_ls_prev_valid = false;
    if (s_ls_record_only) {
      ++s_ls_blocks_checked;
    } else {
      replay_block(block_pc);
      if (s_ls_div.found) return;
    }
  }
  const uint32_t phys = block_pc & kLow29;
  if (phys >= 0x10000u && phys < g_psx_ram_size && g_ls_dirty_observe == 0) {
    s_ls_R0 = *cpu;
    s_ls_block = block_pc;
    clear_trace();
    s_ls_prev_valid = true;
  }
  g_ls_mode = 1;
}

void ls_func_enter(uint32_t pc, int enable) {
  if (!enable || s_lsf_frame_hi == 0 || s_lsf_div.found) return;
  if (g_ls_replay_active || g_ls_mode != 0 || s_lsf_active) {
    ++s_lsf_skip_conflict;
    return;
  }
  if (psx_get_in_exception()) {
    ++s_lsf_skip_irq;
    return;
  }
  const uint32_t frame = current_frame();
  if (!in_window(frame, s_lsf_frame_lo, s_lsf_frame_hi)) {
    ++s_lsf_skip_disabled;
    return;
  }
  const uint32_t phys = pc & kLow29;
  if (phys <= 0xFFFFu || phys >= g_psx_ram_size) return;
  s_lsf_dispatch_entry = pc;
  s_lsf_frame = frame;
  s_lsf_saw_irq = false;
  s_lsf_recording = false;
  s_lsf_active = true;
}

void ls_func_exit(uint32_t pc, CPUState *cpu, int flag) {
  if (!s_lsf_active) return;
  g_ls_mode = 0;
  s_lsf_active = false;
  const bool recorded = s_lsf_recording;
  s_lsf_recording = false;
  if (pc != s_lsf_dispatch_entry) {
    ++s_lsf_skip_conflict;
  } else if (!recorded || !flag || !cpu) {
    ++s_lsf_skip_unhandled;
  } else if (s_lsf_saw_irq) {
    ++s_lsf_skip_irq;
  } else if (s_ls_overflow) {
    ++s_lsf_skip_overflow;
  } else if (s_lsf_record_only) {
    ++s_lsf_segments;
  } else {
    lsf_replay_and_compare(cpu, s_lsf_frame, s_lsf_entry);
  }
}

int ls_shadow_record_begin(void) {
  if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid) return 0;
  clear_trace();
  s_ls_shadow_saw_exception = false;
  s_ls_shadow_owner = 1;
  g_ls_mode = 1;
  return 1;
}

int ls_shadow_record_end(uint32_t *entries, int *saw_exception) {
  if (s_ls_shadow_owner != 1) return 0;
  g_ls_mode = 0;
  s_ls_shadow_owner = 0;
  if (entries) *entries = s_ls_trace_n;
  if (saw_exception) *saw_exception = s_ls_shadow_saw_exception ? 1 : 0;
  return (s_ls_overflow || s_ls_unreplayable) ? 0 : 1;
}

int ls_shadow_replay_begin(void) {
  if (s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_ls_overflow || s_ls_unreplayable) return 0;
  rewind_for_replay();
  s_ls_shadow_owner = 2;
  g_ls_replay_active = 1;
  g_ls_mode = 2;
  return 1;
}

int ls_shadow_replay_end(uint32_t *index, int *kind, uint32_t *pc, uint32_t *address, uint32_t *expected,
                         uint32_t *actual) {
  if (s_ls_shadow_owner != 2) return 0;
  if (index) *index = s_ls_trace_idx;
  if (kind) *kind = s_ls_mismatch ? s_ls_m_kind : 0;
  if (pc) *pc = s_ls_mismatch ? s_ls_m_pc : 0;
  if (address) *address = s_ls_mismatch ? s_ls_m_addr : 0;
  if (expected) *expected = s_ls_mismatch ? s_ls_m_exp : 0;
  if (actual) *actual = s_ls_mismatch ? s_ls_m_act : 0;
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  return (s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch) ? 1 : 0;
}

void ls_shadow_abort(void) {
  g_ls_mode = 0;
  g_ls_replay_active = 0;
  s_ls_shadow_owner = 0;
  s_ls_shadow_saw_exception = false;
}

uint32_t ls_trace_count(void) { return s_ls_trace_n; }
const LsTraceEntry *ls_trace_entries(void) { return s_ls_trace; }
int ls_trace_overflowed(void) { return s_ls_overflow ? 1 : 0; }

void ls_reset_for_tests(void) {
  clear_trace();
  g_ls_mode = 0;
  g_ls_suppress_record = 0;
  g_ls_replay_active = 0;
  g_ls_dirty_observe = 0;
  s_ls_cur_pc = 0;
  s_ls_shadow_owner = 0;
  s_ls_shadow_saw_exception = false;
  s_ls_frame_lo = s_ls_frame_hi = 0;
  s_ls_record_only = false;
  s_ls_block = 0;
  s_ls_prev_valid = false;
  s_ls_div = {};
  s_ls_blocks_checked = 0;
  s_ls_div_trace_n = 0;
  s_ls_div_idx = 0;
  s_lsf_frame_lo = s_lsf_frame_hi = 0;
  s_lsf_record_only = false;
  s_lsf_active = s_lsf_recording = s_lsf_saw_irq = false;
  s_lsf_dispatch_entry = s_lsf_entry = s_lsf_frame = 0;
  s_lsf_div = {};
  s_lsf_segments = s_lsf_skip_irq = s_lsf_skip_overflow = s_lsf_skip_unhandled = s_lsf_skip_conflict =
      s_lsf_skip_disabled = 0;
  g_ls_hooks = 0;
}

}  // extern "C"
