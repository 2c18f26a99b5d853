// The inline common exits of the safe point against the full check: from the
// same machine state both must leave every counter, latch, flag and outcome
// the same, on the exits they take inline and on those they hand over.
#include <cstdint>
#include <random>
#include <sstream>
#include <string>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/irq_delivery.h"
#include "core/irq_fast_exit.h"
#include "core/lockstep.h"
#include "guest_entry_fixture.h"
#include "state/savestate.h"

namespace core_test {
namespace {

// One machine state the check may meet.
struct CheckState {
  uint32_t istat, imask, sr, cause;
  uint8_t in_exc;
  int32_t nest_depth;
  uint32_t defer_pending;
  uint32_t savestate_pending;
  int32_t frozen;
  uint32_t fast_maintenance;
  int32_t suppress;
  int idle_cache;
  uint32_t batch, batch_limit;
  int acc_mode;  // 0 no local accumulator, 1 empty, 2 holding cycles
  uint32_t acc;
  uint32_t compiled_resume, resume;
};

CheckState random_state(std::mt19937 &rng) {
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  CheckState s{};
  s.istat = pick(2) ? 0 : (rng() & 0x7FFu);
  s.imask = pick(4) ? (rng() & 0x7FFu) : 0x7FFu;
  const uint32_t srs[] = {0, 1, 0x400, 0x401, 0x100, 0x301, 0x701, 0x200 | 1};
  s.sr = pick(2) ? srs[pick(8)] : (rng() & 0x70Fu);
  s.cause = pick(2) ? 0 : (rng() & 0x300u);
  s.in_exc = pick(8) == 0;
  s.nest_depth = static_cast<int32_t>(pick(3));
  s.defer_pending = pick(8) == 0;
  s.savestate_pending = pick(8) == 0;
  s.frozen = pick(16) == 0;
  const uint32_t base = PSX_IRQ_POLL_EVERY * (1 + pick(4));
  const uint32_t fms[] = {0, base - 2, base - 1, base, 0xFFFFFFFFu, 0xFFFFFFFEu, static_cast<uint32_t>(rng())};
  s.fast_maintenance = fms[pick(7)];
  const int32_t sups[] = {-1, 0, 1, 7};
  s.suppress = sups[pick(4)];
  const int idles[] = {-1, 0, 0, 1};
  s.idle_cache = idles[pick(4)];
  s.batch = pick(2) ? 0 : pick(40);
  s.batch_limit = pick(4) ? 0 : 1 + pick(100);
  s.acc_mode = static_cast<int>(pick(3));
  s.acc = pick(40);
  s.compiled_resume = pick(2) ? 0 : 0x80010000u + 4 * pick(64);
  s.resume = 0x80020000u + 4 * pick(64);
  return s;
}

std::string describe(const CheckState &s) {
  std::ostringstream o;
  o << std::hex << "istat=" << s.istat << " imask=" << s.imask << " sr=" << s.sr << " cause=" << s.cause
    << std::dec << " in_exc=" << int(s.in_exc) << " depth=" << s.nest_depth << " defer=" << s.defer_pending
    << " savestate=" << s.savestate_pending << " frozen=" << s.frozen << " fast=" << s.fast_maintenance
    << " suppress=" << s.suppress << " idle=" << s.idle_cache << " batch=" << s.batch << "/" << s.batch_limit
    << " acc=" << s.acc_mode << ":" << s.acc;
  return o.str();
}

// Everything a check may change, cycles relative to the start.
struct Observed {
  uint64_t path[6], delivery[6];
  uint64_t polls, total_checks, fast_maintenance, reentry_blocks, delivered, last_check_cycle, cycles;
  uint32_t outcome, last_check_pc, compiled_resume, defer_pending, dispatches, istat, pc, sr, cause, batch,
      batch_limit, acc, savestate_pending;
  int32_t suppress, in_exc, nest_depth;
  int idle_cache;
};

std::string diff(const Observed &a, const Observed &b) {
  std::ostringstream o;
  auto cmp = [&](const char *name, uint64_t x, uint64_t y) {
    if (x != y) o << name << ": full " << x << " inline " << y << "; ";
  };
  const char *path_names[6] = {"entry", "fast_sr", "fast_none", "total", "eval", "delivered"};
  const char *deliv_names[6] = {"need_defer", "need_irq", "skip_none", "skip_sr", "skip_cooldown", "skip_nested"};
  for (int i = 0; i < 6; ++i) cmp(path_names[i], a.path[i], b.path[i]);
  for (int i = 0; i < 6; ++i) cmp(deliv_names[i], a.delivery[i], b.delivery[i]);
  cmp("polls", a.polls, b.polls);
  cmp("total_checks", a.total_checks, b.total_checks);
  cmp("fast_maintenance", a.fast_maintenance, b.fast_maintenance);
  cmp("reentry_blocks", a.reentry_blocks, b.reentry_blocks);
  cmp("delivered", a.delivered, b.delivered);
  cmp("last_check_cycle", a.last_check_cycle, b.last_check_cycle);
  cmp("cycles", a.cycles, b.cycles);
  cmp("outcome", a.outcome, b.outcome);
  cmp("last_check_pc", a.last_check_pc, b.last_check_pc);
  cmp("compiled_resume", a.compiled_resume, b.compiled_resume);
  cmp("defer_pending", a.defer_pending, b.defer_pending);
  cmp("dispatches", a.dispatches, b.dispatches);
  cmp("istat", a.istat, b.istat);
  cmp("pc", a.pc, b.pc);
  cmp("sr", a.sr, b.sr);
  cmp("cause", a.cause, b.cause);
  cmp("batch", a.batch, b.batch);
  cmp("batch_limit", a.batch_limit, b.batch_limit);
  cmp("acc", a.acc, b.acc);
  cmp("savestate_pending", a.savestate_pending, b.savestate_pending);
  cmp("suppress", static_cast<uint64_t>(a.suppress), static_cast<uint64_t>(b.suppress));
  cmp("in_exc", static_cast<uint64_t>(a.in_exc), static_cast<uint64_t>(b.in_exc));
  cmp("nest_depth", static_cast<uint64_t>(a.nest_depth), static_cast<uint64_t>(b.nest_depth));
  cmp("idle_cache", static_cast<uint64_t>(a.idle_cache), static_cast<uint64_t>(b.idle_cache));
  return o.str();
}

enum class Entry { Plain, At };

class IrqFastExitTest : public GuestEntryTest {
 protected:
  uint32_t acc_ = 0;

  // Puts the machine into state s. A far cooldown keeps every path short of
  // a delivery, so each run ends inside the check.
  void apply(const CheckState &s) {
    psx_irq_delivery_reset();
    dispatch_count = 0;
    i_stat = s.istat;
    i_mask = s.imask;
    cpu.cop0[12] = s.sr;
    cpu.cop0[13] = s.cause;
    cpu.pc = s.resume;
    in_exception = s.in_exc;
    exception_nest_depth = s.in_exc ? s.nest_depth : 0;
    s_defer_switch_pending = s.defer_pending;
    g_psx_savestate_pending = s.savestate_pending;
    g_psx_guest_time_frozen = s.frozen;
    s_fast_maintenance = s.fast_maintenance;
    g_ls_suppress_record = s.suppress;
    s_idle_skip_enabled = s.idle_cache;
    g_psx_cyc_batch = s.batch;
    g_psx_cyc_batch_limit = s.batch_limit;
    acc_ = s.acc;
    g_psx_cyc_local_acc = s.acc_mode == 0 ? nullptr : &acc_;
    if (s.acc_mode == 1) acc_ = 0;
    if (s.compiled_resume) psx_irq_arm_compiled_resume_pc(s.compiled_resume);
    post_exception_cooldown_until = psx_get_cycle_count() + 1000000000ull;
  }

  Observed observe(uint64_t start, uint64_t polls_before) {
    Observed o{};
    o.polls = psx_irq_poll_runs_for_tests() - polls_before;
    psx_interrupt_check_path_diag(o.path);
    psx_interrupt_delivery_diag(o.delivery);
    o.total_checks = psx_interrupt_total_checks();
    o.fast_maintenance = psx_interrupt_fast_maintenance();
    o.reentry_blocks = exception_reentry_blocks;
    o.delivered = g_irq_deliver_count;
    const uint64_t last = psx_last_irq_check_cycle();
    o.last_check_cycle = last == ~0ull ? last : last - start;
    o.cycles = psx_get_cycle_count() - start;
    o.outcome = psx_irq_last_outcome();
    o.last_check_pc = psx_last_irq_check_pc();
    o.compiled_resume = psx_compiled_irq_resume_pc();
    o.defer_pending = psx_defer_switch_pending();
    o.dispatches = dispatch_count;
    o.istat = i_stat;
    o.pc = cpu.pc;
    o.sr = cpu.cop0[12];
    o.cause = cpu.cop0[13];
    o.batch = g_psx_cyc_batch;
    o.batch_limit = g_psx_cyc_batch_limit;
    o.acc = acc_;
    o.savestate_pending = g_psx_savestate_pending;
    o.suppress = g_ls_suppress_record;
    o.in_exc = psx_get_in_exception();
    o.nest_depth = psx_exception_nest_depth();
    o.idle_cache = s_idle_skip_enabled;
    return o;
  }

  Observed run(const CheckState &s, Entry entry, bool inline_exit) {
    apply(s);
    const uint64_t start = psx_get_cycle_count();
    const uint64_t polls = psx_irq_poll_runs_for_tests();
    if (entry == Entry::At) {
      if (inline_exit)
        psx_check_interrupts_at_inline(&cpu, s.resume);
      else
        psx_check_interrupts_at(&cpu, s.resume);
    } else {
      if (inline_exit)
        psx_check_interrupts_inline(&cpu);
      else
        psx_check_interrupts(&cpu);
    }
    Observed o = observe(start, polls);
    g_psx_guest_time_frozen = 0;
    g_psx_savestate_pending = 0;
    g_psx_cyc_local_acc = nullptr;
    return o;
  }
};

TEST_F(IrqFastExitTest, InlineExitsMatchTheFullCheckOnRandomStates) {
  std::mt19937 rng(0x6B76u);
  uint64_t fast_sr = 0, fast_none = 0, handed_over = 0, polled = 0;
  for (int i = 0; i < 4000; ++i) {
    const CheckState s = random_state(rng);
    const Entry entry = (i & 1) ? Entry::At : Entry::Plain;
    const Observed full = run(s, entry, false);
    const Observed fast = run(s, entry, true);
    ASSERT_EQ(diff(full, fast), "") << "state " << i << ": " << describe(s);
    fast_sr += full.path[1];
    fast_none += full.path[2];
    handed_over += full.path[4];
    polled += (full.path[1] + full.path[2]) && full.polls;
  }
  // The states reached every kind of exit, including the poll cadence.
  EXPECT_GT(fast_sr, 100u);
  EXPECT_GT(fast_none, 100u);
  EXPECT_GT(handed_over, 100u);
  EXPECT_GT(polled, 10u);
}

// A long run of nothing-pending checks through the inline exit keeps the
// full check's poll cadence and suppression count.
TEST_F(IrqFastExitTest, LongRunKeepsTheCountsOfTheFullCheck) {
  i_stat = 0;
  i_mask = 0x7FFu;
  cpu.cop0[12] = 0x401;
  psx_check_interrupts_at(&cpu, 0x80030000u);  // learns the idle-skip switch
  const uint64_t n = 3 * PSX_IRQ_POLL_EVERY + 5;
  g_ls_suppress_record = 1000;
  const uint64_t polls = psx_irq_poll_runs_for_tests();
  for (uint64_t k = 0; k < n; ++k) psx_check_interrupts_at_inline(&cpu, 0x80030000u);
  uint64_t path[6];
  psx_interrupt_check_path_diag(path);
  EXPECT_EQ(path[0], n + 1);
  EXPECT_EQ(path[2], n + 1);
  EXPECT_EQ(path[3], 0u) << "no full check";
  EXPECT_EQ(psx_interrupt_fast_maintenance(), n + 1);
  EXPECT_EQ(g_ls_suppress_record, 0);
  EXPECT_EQ(psx_irq_poll_runs_for_tests() - polls, 3u) << "one poll every " << PSX_IRQ_POLL_EVERY << " exits";
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u) << "the resume PC is put back";
}

}  // namespace
}  // namespace core_test

namespace core_test {
namespace {

// The "already checked at this cycle" test the dispatch entries use: the
// check's PC (compared in 29 bits) and cycle both have to match.
TEST_F(IrqFastExitTest, CheckedAtCurrentCycleNeedsThePcAndTheCycle) {
  i_stat = 1;
  i_mask = 1;
  cpu.cop0[12] = 0x401;
  post_exception_cooldown_until = psx_get_cycle_count() + 1000000;
  psx_check_interrupts_at(&cpu, 0x80040000u);  // a full check latches PC and cycle
  ASSERT_EQ(psx_last_irq_check_pc(), 0x80040000u);
  struct Case {
    uint32_t pc;
    uint32_t advance;
    int want;
  };
  const Case cases[] = {
      {0x80040000u, 0, 1}, {0xA0040000u, 0, 1}, {0x00040000u, 0, 1},
      {0x80040004u, 0, 0}, {0x80040000u, 1, 0}, {0x00040000u, 1, 0},
  };
  const uint64_t now = psx_get_cycle_count();
  for (const Case &c : cases) {
    g_psx_cyc_batch = c.advance;  // uncommitted cycles count as time passed
    EXPECT_EQ(psx_interrupts_checked_at_current_cycle(c.pc), c.want) << std::hex << c.pc << " +" << c.advance;
    EXPECT_EQ(psx_get_cycle_count(), now + c.advance);
  }
  g_psx_cyc_batch = 0;
  psx_irq_clear_resume_latches();
  EXPECT_EQ(psx_interrupts_checked_at_current_cycle(0), 0) << "cleared latches match no PC";
}

}  // namespace
}  // namespace core_test
