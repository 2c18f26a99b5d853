// Root counters. Each counter counts system cycles or a prescaled clock,
// flags target and overflow events in its mode word and raises its
// interrupt in pulse or toggle form, once or repeatedly.
#include "devices/timers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/trace_hooks.h"
#include "devices/devices_util.h"
#include "gpu/gpu.h"

extern "C" {

uint64_t g_timer_irq_fired[3] = {};

}  // extern "C"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kUnlimited = 0xFFFFFFFFu;
constexpr uint32_t kIrqLine[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct Counter {
  uint16_t value;
  uint32_t mode;
  uint16_t target;
  uint32_t phase;
};

Counter s_timers[3];
uint32_t s_frac[3];

// Comparison profiles of counters 1 and 2 (another core's counting rules,
// for replaying recorded input routes cycle for cycle); saved in their own
// section.
struct SourceTimer1 {
  uint32_t mode, value, target;
  int32_t gate;
  uint32_t blanking;
  uint64_t cycle;
};
struct SourceTimer2 {
  uint32_t value, mode, target, remainder, latch, running;
  uint32_t elapsed, deadline;
};
SourceTimer1 s_src1;
SourceTimer2 s_src2;
bool s_src1_on = false;
bool s_src2_on = false;

uint32_t hblank_unit() { return g_psx_hblank_cycles ? g_psx_hblank_cycles : 1; }

void fire_irq(int i) {
  Counter &t = s_timers[i];
  ++g_timer_irq_fired[i];
  if (t.mode & 0x80u) {
    const uint32_t was = t.phase;
    t.phase ^= 1u;
    if (was) {
      t.mode |= 0x400u;
    } else {
      t.mode &= ~0x400u;
      psx_irq_raise(kIrqLine[i], static_cast<uint32_t>(i));
    }
  } else {
    t.mode &= ~(0x80u | 0x400u);
    psx_irq_raise(kIrqLine[i], static_cast<uint32_t>(i));
    t.mode |= 0x400u;
  }
  if (!(t.mode & 0x40u)) t.mode &= ~(0x10u | 0x20u | 0x40u);
  event_ring_record_aux(10, 0x18u + static_cast<uint32_t>(i), t.value);
}

// Moves counter t on by `ticks` of its clock, event by event; fire() runs
// where it raises its interrupt. Returns the number of target and overflow
// reaches, stopping once it passes `reach_limit`.
template <class Fire>
uint32_t count_ticks(Counter &t, uint64_t ticks, Fire &&fire, uint32_t reach_limit = kUnlimited) {
  uint32_t reaches = 0;
  while (ticks && reaches <= reach_limit) {
    const uint32_t v = t.value;
    uint32_t distance = (uint32_t(t.target) - v) & 0xFFFFu;
    if (distance == 0) distance = 0x10000u;
    uint64_t step = ticks;
    if (distance < step) step = distance;
    if (0x10000u - v < step) step = 0x10000u - v;
    const uint32_t next = v + static_cast<uint32_t>(step);
    t.value = static_cast<uint16_t>(next);
    if (step == distance) {
      ++reaches;
      t.mode |= 0x800u;
      if (t.mode & 0x10u) fire();
      if (t.mode & 0x08u) t.value = 0;
    }
    if (next >= 0x10000u) {
      ++reaches;
      t.mode |= 0x1000u;
      if (t.mode & 0x20u) fire();
    }
    ticks -= step;
  }
  return reaches;
}

void step_counter(int i, uint64_t ticks) {
  count_ticks(s_timers[i], ticks, [i] { fire_irq(i); });
}

// Dots of one scanline on the dot clock, by the display's video clocks per
// dot (10, 8, 7, 5, 4: 256, 320, 368, 512, 640 pixels wide), NTSC and PAL.
uint32_t dots_per_line() {
  const int divider = gpu_display_dot_divider();
  const bool pal = psx_video_timing_is_pal() != 0;
  switch (divider) {
    case 10: return pal ? 340 : 341;
    case 8: return 426;
    case 7: return pal ? 486 : 487;
    case 5: return pal ? 681 : 682;
    default: return pal ? 851 : 853;
  }
}

// A counter's clock: `per` ticks every `cycles` system cycles; none (per 0)
// while counter 2 is stopped by sync modes 0 and 3.
struct Clock {
  uint32_t per, cycles;
};

Clock clock_of(int i) {
  const uint32_t mode = s_timers[i].mode;
  if (i == 0 && (mode & 0x100u)) return {dots_per_line(), hblank_unit()};
  if (i == 1 && (mode & 0x100u)) return {1, hblank_unit()};
  if (i == 2 && (mode & 1u) && ((mode >> 1) & 3u) % 3u == 0) return {0, 1};
  if (i == 2 && (mode & 0x200u)) return {1, 8};
  return {1, 1};
}

// Ticks of `cycles` system cycles on a clock, from the remainder `frac` (in
// cycles times ticks-per-span, kept below the span).
uint64_t clock_ticks(Clock c, uint32_t frac, uint64_t cycles, uint32_t *frac_out) {
  if (c.per == c.cycles) {
    *frac_out = frac;
    return cycles;
  }
  if (c.per == 0) {
    *frac_out = frac;
    return 0;
  }
  const uint64_t total = uint64_t(frac % c.cycles) + cycles * c.per;
  *frac_out = static_cast<uint32_t>(total % c.cycles);
  return total / c.cycles;
}

// Ticks of counter i for `cycles` system cycles (the prescalers keep their
// remainders).
uint64_t ticks_for(int i, uint32_t cycles) { return clock_ticks(clock_of(i), s_frac[i], cycles, &s_frac[i]); }

// Counter 0 in sync mode 1 returns to 0 at every horizontal blank, taken at
// each scanline's start.
bool resets_at_hblank(int i) { return i == 0 && (s_timers[0].mode & 7u) == 3u; }

void advance_counter(int i, uint32_t cycles) {
  if (resets_at_hblank(i)) {
    const uint32_t line = hblank_unit();
    uint32_t to_blank = line - interrupts_get_cycles_since_vblank() % line;
    while (cycles >= to_blank) {
      step_counter(i, ticks_for(i, to_blank));
      s_timers[i].value = 0;
      cycles -= to_blank;
      to_blank = line;
    }
  }
  step_counter(i, ticks_for(i, cycles));
}

// A read `lag` cycles ahead of where the counters were last advanced, with no
// counter interrupt in between: the value read then, and the read's own
// effect (the mode read clears the reached flags) made where the counters
// are, when that gives the same as advancing first. False when it cannot:
// a comparison profile counts, or the mode read would clear a flag set
// within the lag, or the lag holds more reaches than are worth replaying.
bool read_ahead(uint32_t address, uint32_t lag, uint32_t *out) {
  if (s_src1_on || s_src2_on) return false;
  const int i = static_cast<int>((address - kBase) >> 4);
  if (resets_at_hblank(i)) return false;
  Counter &t = s_timers[i];
  uint32_t frac_ahead = 0;
  const uint64_t ticks = clock_ticks(clock_of(i), s_frac[i], lag, &frac_ahead);
  Counter ahead = t;
  bool fired = false;
  const uint32_t reaches = count_ticks(
      ahead, ticks, [&fired] { fired = true; }, 2);
  if (fired || reaches > 2) return false;
  switch (address & 0xFu) {
    case 0x0: *out = ahead.value; return true;
    case 0x4:
      if (reaches) return false;
      *out = t.mode;
      t.mode &= ~(0x800u | 0x1000u);
      return true;
    case 0x8: *out = t.target; return true;
    default: *out = 0; return true;
  }
}

[[noreturn]] void stop_profile(const char *message) {
  std::fputs(message, stderr);
  std::exit(4);
}

// Distance to the target in the profiles' counting: a whole lap when the
// value is at or past it.
uint32_t profile_distance(uint32_t value, uint32_t target) {
  return value < target ? target - value : target - value + 0x10000u;
}

// Counter-1 profile: the value moves on by n ticks.
void src1_count(uint64_t n) {
  SourceTimer1 &t = s_src1;
  const uint32_t distance = profile_distance(t.value, t.target);
  const bool at_target_reset = t.value == t.target && (t.mode & 0x08u);
  const bool reached = n >= distance && !at_target_reset;
  uint64_t next = uint64_t(t.value) + n;
  if ((t.mode & 0x08u) && (t.value == t.target || reached)) next = t.target ? next % t.target : 0;
  if (reached) t.mode |= 0x800u;
  if (next > 0xFFFFu) t.mode |= 0x1000u;
  t.value = static_cast<uint32_t>(next & 0xFFFFu);
}

void src1_finish(uint64_t cycle) {
  SourceTimer1 &t = s_src1;
  if (cycle < t.cycle || cycle - t.cycle >= (1ull << 32))
    stop_profile("[timer1-source-clock] invalid ordered clock interval\n");
  const uint64_t span = cycle - t.cycle;
  if (!(t.mode & 0x100u) && t.gate > 0 && span) src1_count(span);
  t.cycle = cycle;
}

void src1_write(uint32_t reg, uint32_t value) {
  SourceTimer1 &t = s_src1;
  char msg[96];
  if (reg == 0x4 && (value & 0x30u)) {
    std::snprintf(msg, sizeof msg, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n", value & 0xFFFFu);
    stop_profile(msg);
  }
  switch (reg) {
    case 0x0: t.value = value & 0xFFFFu; break;
    case 0x4: {
      t.mode = (value & 0x3CFu) | (t.mode & 0x1800u);
      t.value = 0;
      if (t.mode & 1u) {
        static const int32_t kGate[4] = {0, 1, 0, -1};
        const uint32_t sync = (t.mode >> 1) & 3u;
        t.gate = sync == 0   ? static_cast<int32_t>(1 - t.blanking)
                 : sync == 2 ? static_cast<int32_t>(t.blanking)
                             : kGate[sync];
      } else {
        t.gate = 1;
      }
      break;
    }
    case 0x8: t.target = value & 0xFFFFu; break;
    default:
      std::snprintf(msg, sizeof msg, "[timer1-source-clock] IRQ-enabled mode 0x%04X unsupported\n", value & 0xFFFFu);
      stop_profile(msg);
  }
  if (t.value == t.target) {
    t.mode |= 0x800u;
    if (t.mode & 0x08u) t.value = 0;
  }
}

// Reads of a profile counter: reading the mode clears the flags, but the
// target flag stays while the value sits on the target.
uint32_t profile_read(uint32_t reg, uint32_t *value, uint32_t *mode, uint32_t *target) {
  switch (reg) {
    case 0x0: return *value;
    case 0x4: {
      const uint32_t m = *mode;
      *mode &= ~(0x800u | 0x1000u);
      if (*value == *target) *mode |= 0x800u;
      return m;
    }
    case 0x8: return *target;
    default: return 0;
  }
}

// Counter-2 profile clock step for n elapsed cycles; true when an interrupt
// is due.
bool src2_step(SourceTimer2 &t, uint32_t n) {
  if ((t.mode & 0x100u) || !t.running) return false;
  const uint64_t sum = uint64_t(t.remainder) + n;
  t.remainder = static_cast<uint32_t>(sum & 7u);
  const uint64_t ticks = (t.mode & 0x200u) ? sum >> 3 : n;
  if (t.mode & 1u) return false;
  const bool repeat = (t.mode & 0x40u) != 0;
  const bool parked = (t.mode & 0x08u) && t.value == t.target;
  if (repeat && ticks > 0 && !parked) t.latch = 0;
  const uint32_t distance = profile_distance(t.value, t.target);
  bool target_event = false, overflow_event = false;
  if (ticks < distance) {
    if (parked) {
      t.value = t.target ? static_cast<uint32_t>((t.value + ticks) % t.target) : 0;
    } else {
      const uint64_t next = t.value + ticks;
      overflow_event = next > 0xFFFFu;
      t.value = static_cast<uint32_t>(next & 0xFFFFu);
    }
  } else {
    uint64_t next = t.value + ticks;
    if (t.mode & 0x08u) next = t.target ? next % t.target : 0;
    t.value = static_cast<uint32_t>(next & 0xFFFFu);
    if (!parked) {
      target_event = true;
      overflow_event = next > 0xFFFFu;
    }
  }
  if (target_event) t.mode |= 0x800u;
  if (overflow_event) t.mode |= 0x1000u;
  bool due = false;
  if (target_event && overflow_event) due = (t.mode & 0x30u) != 0;
  else if (target_event) due = (t.mode & 0x10u) != 0;
  else if (overflow_event) due = (t.mode & 0x20u) != 0;
  due = due && (!t.latch || repeat);
  if (due) t.latch = 1;
  if (repeat && ((target_event && overflow_event) || (overflow_event && !target_event && !(t.mode & 0x20u))))
    t.latch = 0;
  return due;
}

void src2_raise() {
  ++g_timer_irq_fired[2];
  psx_irq_raise(PSX_IRQ_TIMER2, 2);
  event_ring_record_aux(10, 26, s_src2.value);
}

void src2_recompute_deadline() {
  SourceTimer2 &t = s_src2;
  if ((t.mode & 0x38u) == 0x28u && t.value == t.target) {
    t.deadline = 1;
    return;
  }
  uint32_t deadline = 1024;
  if (t.running && !(t.mode & 1u) && (t.mode & 0x30u)) {
    const bool to_target = ((t.mode & 0x10u) || (t.mode & 0x28u) == 0x28u) && t.value < t.target;
    const uint32_t end = to_target ? t.target : 0x10000u;
    const uint64_t cycles = (t.mode & 0x200u) ? uint64_t(end - t.value) * 8 - t.remainder : end - t.value;
    if (cycles < deadline) deadline = static_cast<uint32_t>(cycles);
  }
  t.deadline = deadline;
}

void src2_flush() {
  if (!s_src2_on) return;
  if (src2_step(s_src2, s_src2.elapsed)) src2_raise();
  s_src2.elapsed = 0;
  src2_recompute_deadline();
}

void src2_write(uint32_t reg, uint32_t value) {
  SourceTimer2 &t = s_src2;
  switch (reg) {
    case 0x0:
      t.value = value & 0xFFFFu;
      t.latch = 0;
      break;
    case 0x4:
      t.mode = (value & 0x3FFu) | (t.mode & 0x1800u);
      t.value = 0;
      t.latch = 0;
      t.running = 1;
      break;
    case 0x8: t.target = value & 0xFFFFu; break;
    default: return;
  }
  if (t.value == t.target) {
    t.mode |= 0x800u;
    if (t.mode & 0x08u) t.value = 0;
    if ((t.mode & 0x10u) && !t.latch) {
      t.latch = 1;
      src2_raise();
    }
  }
  src2_recompute_deadline();
}

}  // namespace

extern "C" {

void timers_init(void) {
  s_src1_on = s_src2_on = false;
  if (env_flag_nonempty("PSX_TIMER1_MODEL")) {
    if (!env_is("PSX_TIMER1_MODEL", "octoshock-2.2.2") ||
        !env_is("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster") ||
        !env_flag_nonempty("PSX_INPUT_ROUTE_FILE"))
      stop_profile("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
    s_src1_on = true;
    std::fputs(
        "[timer1-source-clock] experimental source-profile timer1; IRQ-enabled modes and restore "
        "unsupported; timer2 has a separate option\n",
        stderr);
  }
  if (env_flag_nonempty("PSX_TIMER2_MODEL")) {
    if (!env_is("PSX_TIMER2_MODEL", "octoshock-2.2.2") || !s_src1_on)
      stop_profile("[timer2-source-clock] requires named model and source timer1 profile\n");
    s_src2_on = true;
    std::fputs("[timer2-source-clock] experimental source-profile timer2; timer0 IRQ modes and restore unsupported\n",
               stderr);
  }
  std::memset(s_timers, 0, sizeof s_timers);
  std::memset(s_frac, 0, sizeof s_frac);
  s_src1 = SourceTimer1{0, 0, 0, 0, 1, 0};
  s_src2 = SourceTimer2{0, 0, 0, 0, 0, 0, 0, 1024};
}

uint32_t timers_read(uint32_t address) {
  if (address < kBase || address > 0x1F80112Fu) return 0;
  if (const uint32_t lag = psx_devices_read_lag()) {
    uint32_t value = 0;
    if (read_ahead(address, lag, &value)) return value;
    psx_devices_read_catch_up();
  }
  src2_flush();
  const uint32_t n = (address - kBase) >> 4;
  if (n == 1 && s_src1_on) return profile_read(address & 0xFu, &s_src1.value, &s_src1.mode, &s_src1.target);
  if (n == 2 && s_src2_on) return profile_read(address & 0xFu, &s_src2.value, &s_src2.mode, &s_src2.target);
  Counter &t = s_timers[n];
  switch (address & 0xFu) {
    case 0x0: return t.value;
    case 0x4: {
      const uint32_t mode = t.mode;
      t.mode &= ~(0x800u | 0x1000u);
      return mode;
    }
    case 0x8: return t.target;
    default: return 0;
  }
}

void timers_write(uint32_t address, uint32_t value) {
  if (address < kBase || address > 0x1F80112Fu) return;
  src2_flush();
  const int i = static_cast<int>((address - kBase) >> 4);
  const uint32_t reg = address & 0xFu;
  if (s_src2_on) {
    psx_next_service_cycle = 0;
    g_psx_cycle_fast_limit = 0;
    if (i == 0 && reg == 0x4 && (value & 0x30u))
      stop_profile("[timer2-source-clock] timer0 IRQ modes unsupported in combined source profile\n");
  }
  if (i == 1 && s_src1_on) {
    src1_write(reg, value);
    return;
  }
  if (i == 2 && s_src2_on) {
    src2_write(reg, value);
    return;
  }
  Counter &t = s_timers[i];
  switch (address & 0xFu) {
    case 0x0: t.value = static_cast<uint16_t>(value); return;
    case 0x4:
      t.mode = (value & 0x3FFu) | 0x400u;
      t.value = 0;
      t.phase = 0;
      s_frac[i] = 0;
      event_ring_record_aux(9, 0x18u + static_cast<uint32_t>(i), t.target);
      return;
    case 0x8: t.target = static_cast<uint16_t>(value); return;
    default: return;
  }
}

void timers_advance(uint32_t cycles) {
  if (cycles == 0) return;
  advance_counter(0, cycles);
  if (!s_src1_on) advance_counter(1, cycles);
  if (!s_src2_on) {
    advance_counter(2, cycles);
    return;
  }
  if (s_src2.deadline - s_src2.elapsed < cycles)
    stop_profile("[timer2-source-clock] scheduler crossed timer deadline\n");
  s_src2.elapsed += cycles;
  if (s_src2.elapsed == s_src2.deadline) src2_flush();
}

uint32_t timers_cycles_to_irq(uint32_t i_mask) {
  uint64_t best = kUnlimited;
  for (int i = 0; i < 3; ++i) {
    const Counter &t = s_timers[i];
    if (!(i_mask & (0x10u << i)) || !(t.mode & 0x30u)) continue;
    if ((i == 1 && s_src1_on) || (i == 2 && s_src2_on)) continue;
    uint32_t distance = 0x10000u;
    if (t.mode & 0x10u) {
      distance = (uint32_t(t.target) - t.value) & 0xFFFFu;
      if (distance == 0) distance = 0x10000u;
    }
    if ((t.mode & 0x20u) && 0x10000u - t.value < distance) distance = 0x10000u - t.value;
    const Clock c = clock_of(i);
    if (c.per == 0) continue;  // stopped
    // Resets at horizontal blanks only put the event later than this.
    const uint64_t whole = uint64_t(distance) * c.cycles;
    const uint64_t cycles = whole > s_frac[i] ? (whole - s_frac[i] + c.per - 1) / c.per : 0;
    if (cycles < best) best = cycles;
  }
  if (s_src2_on && s_src2.deadline - s_src2.elapsed < best) best = s_src2.deadline - s_src2.elapsed;
  return static_cast<uint32_t>(best);
}

uint32_t timers_cycles_to_irq_from(uint32_t i_mask, uint64_t) { return timers_cycles_to_irq(i_mask); }

void timers_tick(uint32_t cycles) {
  if (s_timers[1].mode & 0x100u) step_counter(1, g_psx_lines_per_frame);
  if (!(s_timers[0].mode & 0x100u)) step_counter(0, cycles);
  if (!(s_timers[1].mode & 0x100u)) step_counter(1, cycles);
  if (clock_of(2).per) step_counter(2, (s_timers[2].mode & 0x200u) ? cycles / 8 : cycles);
}

void timers_get_snapshot(uint16_t values[3], uint32_t modes[3], uint16_t targets[3], uint32_t phases[3],
                         uint32_t remainders[3]) {
  for (int i = 0; i < 3; ++i) {
    if (values) values[i] = s_timers[i].value;
    if (modes) modes[i] = s_timers[i].mode;
    if (targets) targets[i] = s_timers[i].target;
    if (phases) phases[i] = s_timers[i].phase;
    if (remainders) remainders[i] = s_frac[i];
  }
  if (s_src1_on) {
    if (values) values[1] = static_cast<uint16_t>(s_src1.value);
    if (modes) modes[1] = s_src1.mode;
    if (targets) targets[1] = static_cast<uint16_t>(s_src1.target);
    if (phases) phases[1] = 0;
    if (remainders) remainders[1] = 0;
  }
  if (s_src2_on) {
    SourceTimer2 copy = s_src2;
    src2_step(copy, copy.elapsed);
    if (values) values[2] = static_cast<uint16_t>(copy.value);
    if (modes) modes[2] = copy.mode;
    if (targets) targets[2] = static_cast<uint16_t>(copy.target);
    if (phases) phases[2] = 0;
    if (remainders) remainders[2] = copy.remainder;
  }
}

void timers_set_snapshot(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t phases[3], const uint32_t remainders[3]) {
  if (!values || !modes || !targets || !phases || !remainders) return;
  for (int i = 0; i < 3; ++i) {
    s_timers[i] = Counter{values[i], modes[i] & 0x1FFFu, targets[i], phases[i] & 1u};
    // A remainder stays below its prescaler's span.
    const Clock c = clock_of(i);
    s_frac[i] = c.cycles > 1 ? remainders[i] % c.cycles : remainders[i];
  }
}

void timers_get_debug(uint32_t counter, uint32_t *value, uint32_t *target, uint32_t *mode, uint64_t *fired) {
  if (counter > 2) return;
  if (value) *value = s_timers[counter].value;
  if (target) *target = s_timers[counter].target;
  if (mode) *mode = s_timers[counter].mode;
  if (fired) *fired = g_timer_irq_fired[counter];
}

int timers_source_active(void) { return (s_src1_on || s_src2_on) ? 1 : 0; }
uint32_t timers_source_wire_bytes(void) { return 60; }

uint32_t timers_source_wire_write(uint8_t *buffer) {
  if (!buffer) return 0;
  uint8_t *p = buffer;
  auto put32 = [&p](uint32_t v) {
    for (int k = 0; k < 4; ++k) *p++ = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(s_src1.mode);
  put32(s_src1.value);
  put32(s_src1.target);
  put32(static_cast<uint32_t>(s_src1.gate));
  put32(s_src1.blanking);
  put32(static_cast<uint32_t>(s_src1.cycle));
  put32(static_cast<uint32_t>(s_src1.cycle >> 32));
  for (uint32_t v : {s_src2.value, s_src2.mode, s_src2.target, s_src2.remainder, s_src2.latch, s_src2.running,
                     s_src2.elapsed, s_src2.deadline})
    put32(v);
  return 60;
}

int timers_source_wire_read(const uint8_t *buffer, uint32_t length) {
  if (!buffer || length != 60) return 0;
  uint32_t w[15];
  for (int i = 0; i < 15; ++i)
    w[i] = uint32_t(buffer[4 * i]) | uint32_t(buffer[4 * i + 1]) << 8 | uint32_t(buffer[4 * i + 2]) << 16 |
           uint32_t(buffer[4 * i + 3]) << 24;
  s_src1 = SourceTimer1{w[0], w[1], w[2], static_cast<int32_t>(w[3]), w[4], uint64_t(w[5]) | uint64_t(w[6]) << 32};
  s_src2 = SourceTimer2{w[7], w[8], w[9], w[10], w[11], w[12], w[13], w[14]};
  return 1;
}

int timers_source_raster_enabled(void) { return s_src1_on ? 1 : 0; }

void timers_source_raster_event(void *, uint64_t cycle, int kind, uint32_t level) {
  if (!s_src1_on) return;
  src1_finish(cycle);
  SourceTimer1 &t = s_src1;
  if (kind == 1) {
    if ((t.mode & 0x100u) && t.gate > 0) src1_count(1);
    return;
  }
  if (kind != 2) return;
  const uint32_t was = t.blanking;
  t.blanking = level ? 1 : 0;
  if (!(t.mode & 1u)) return;
  const bool blank_ends = was == 1 && t.blanking == 0;
  switch ((t.mode >> 1) & 3u) {
    case 0: t.gate = t.blanking ? 0 : 1; break;
    case 1:
    case 2:
      if (blank_ends) {
        t.value = 0;
        if (t.target == 0) t.mode |= 0x800u;
      }
      t.gate = ((t.mode >> 1) & 3u) == 1 ? 1 : static_cast<int32_t>(t.blanking);
      break;
    default:
      if (t.gate == -1 && was == 0 && t.blanking == 1) t.gate = 0;
      else if (t.gate == 0 && blank_ends) t.gate = 1;
      break;
  }
}

void timers_source_raster_finish(uint64_t cycle) {
  if (s_src1_on) src1_finish(cycle);
}

int timers_source_hblank_counter_read(uint32_t address) {
  return (address >= 0x1F801110u && address <= 0x1F801113u && s_src1_on && (s_src1.mode & 0x100u)) ? 1 : 0;
}

int timers_source_perturb(const char *name) {
  if (!name || std::strcmp(name, "timer2_counter") != 0) return 0;
  s_src2.value ^= 1u;
  return 1;
}

}  // extern "C"
