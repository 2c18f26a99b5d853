// Root counters. Each counter counts system cycles or a prescaled clock,
// flags target and overflow events in its mode word and raises its
// interrupt in pulse or toggle form, once or repeatedly.
#include "devices/timers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/interrupts.h"
#include "debug/debug_server.h"

extern "C" {

uint64_t g_timer_irq_fired[3] = {};

}  // extern "C"

namespace {

constexpr uint32_t kBase = 0x1F801100u;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kIrqLine[3] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct Counter {
  uint16_t value;
  uint32_t mode;
  uint16_t target;
  uint32_t phase;
};

Counter s_timers[3];
uint32_t s_frac[3];

// State of the comparison profiles; saved in their own section. The
// profiles themselves are refused at start-up in this runtime, so this state
// stays at its reset values unless a section is restored into it.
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

// Moves counter i on by `ticks` of its clock, event by event.
void step_counter(int i, uint64_t ticks) {
  Counter &t = s_timers[i];
  while (ticks) {
    const uint32_t v = t.value;
    uint32_t distance = (uint32_t(t.target) - v) & 0xFFFFu;
    if (distance == 0) distance = 0x10000u;
    uint64_t step = ticks;
    if (distance < step) step = distance;
    if (0x10000u - v < step) step = 0x10000u - v;
    const uint32_t next = v + static_cast<uint32_t>(step);
    t.value = static_cast<uint16_t>(next);
    if (step == distance) {
      t.mode |= 0x800u;
      if (t.mode & 0x10u) fire_irq(i);
      if (t.mode & 0x08u) t.value = 0;
    }
    if (next >= 0x10000u) {
      t.mode |= 0x1000u;
      if (t.mode & 0x20u) fire_irq(i);
    }
    ticks -= step;
  }
}

// Ticks of counter i for `cycles` system cycles (the prescalers keep their
// remainders).
uint64_t ticks_for(int i, uint32_t cycles) {
  const uint32_t mode = s_timers[i].mode;
  uint32_t unit = 1;
  if (i == 0 && (mode & 0x100u)) unit = 5;
  if (i == 1 && (mode & 0x100u)) unit = hblank_unit();
  if (i == 2 && (mode & 0x200u)) unit = 8;
  if (unit == 1) return cycles;
  const uint64_t total = uint64_t(s_frac[i]) + cycles;
  s_frac[i] = static_cast<uint32_t>(total % unit);
  return total / unit;
}

uint32_t clock_unit(int i) {
  const uint32_t mode = s_timers[i].mode;
  if (i == 0 && (mode & 0x100u)) return 5;
  if (i == 1 && (mode & 0x100u)) return hblank_unit();
  if (i == 2 && (mode & 0x200u)) return 8;
  return 1;
}

[[noreturn]] void stop_profile(const char *message) {
  std::fputs(message, stderr);
  std::exit(4);
}

bool env_set(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0];
}

}  // namespace

extern "C" {

void timers_init(void) {
  // The counter-1 and counter-2 comparison profiles are not part of this
  // runtime: a request for them stops like an unusable configuration.
  if (env_set("PSX_TIMER1_MODEL"))
    stop_profile("[timer1-source-clock] requires named model, file route and NTSC raster clock\n");
  if (env_set("PSX_TIMER2_MODEL")) stop_profile("[timer2-source-clock] requires named model and source timer1 profile\n");
  std::memset(s_timers, 0, sizeof s_timers);
  std::memset(s_frac, 0, sizeof s_frac);
  s_src1 = SourceTimer1{0, 0, 0, 0, 1, 0};
  s_src2 = SourceTimer2{0, 0, 0, 0, 0, 0, 0, 1024};
}

uint32_t timers_read(uint32_t address) {
  if (address < kBase || address > 0x1F80112Fu) return 0;
  Counter &t = s_timers[(address - kBase) >> 4];
  switch (address & 0xFu) {
    case 0x0:
      return t.value;
    case 0x4: {
      const uint32_t mode = t.mode;
      t.mode &= ~(0x800u | 0x1000u);
      return mode;
    }
    case 0x8:
      return t.target;
    default:
      return 0;
  }
}

void timers_write(uint32_t address, uint32_t value) {
  if (address < kBase || address > 0x1F80112Fu) return;
  const int i = static_cast<int>((address - kBase) >> 4);
  Counter &t = s_timers[i];
  switch (address & 0xFu) {
    case 0x0:
      t.value = static_cast<uint16_t>(value);
      return;
    case 0x4:
      t.mode = (value & 0x3FFu) | 0x400u;
      t.value = 0;
      t.phase = 0;
      s_frac[i] = 0;
      event_ring_record_aux(9, 0x18u + static_cast<uint32_t>(i), t.target);
      return;
    case 0x8:
      t.target = static_cast<uint16_t>(value);
      return;
    default:
      return;
  }
}

void timers_advance(uint32_t cycles) {
  if (cycles == 0) return;
  for (int i = 0; i < 3; ++i) step_counter(i, ticks_for(i, cycles));
}

uint32_t timers_cycles_to_irq(uint32_t i_mask) {
  uint64_t best = kNone;
  for (int i = 0; i < 3; ++i) {
    const Counter &t = s_timers[i];
    if (!(i_mask & (0x10u << i)) || !(t.mode & 0x30u)) continue;
    uint32_t distance = 0x10000u;
    if (t.mode & 0x10u) {
      distance = (uint32_t(t.target) - t.value) & 0xFFFFu;
      if (distance == 0) distance = 0x10000u;
    }
    if ((t.mode & 0x20u) && 0x10000u - t.value < distance) distance = 0x10000u - t.value;
    const uint64_t whole = uint64_t(distance) * clock_unit(i);
    const uint64_t cycles = whole > s_frac[i] ? whole - s_frac[i] : 0;
    if (cycles < best) best = cycles;
  }
  return static_cast<uint32_t>(best);
}

void timers_tick(uint32_t cycles) {
  if (s_timers[1].mode & 0x100u) step_counter(1, g_psx_lines_per_frame);
  if (!(s_timers[0].mode & 0x100u)) step_counter(0, cycles);
  if (!(s_timers[1].mode & 0x100u)) step_counter(1, cycles);
  step_counter(2, (s_timers[2].mode & 0x200u) ? cycles / 8 : cycles);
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
}

void timers_set_snapshot(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t phases[3], const uint32_t remainders[3]) {
  if (!values || !modes || !targets || !phases || !remainders) return;
  for (int i = 0; i < 3; ++i) {
    s_timers[i] = Counter{values[i], modes[i] & 0x1FFFu, targets[i], phases[i] & 1u};
    // A remainder stays below its prescaler's unit.
    const uint32_t unit = clock_unit(i);
    s_frac[i] = unit > 1 ? remainders[i] % unit : remainders[i];
  }
}

void timers_get_debug(uint32_t counter, uint32_t *value, uint32_t *target, uint32_t *mode, uint64_t *fired) {
  if (counter > 2) return;
  if (value) *value = s_timers[counter].value;
  if (target) *target = s_timers[counter].target;
  if (mode) *mode = s_timers[counter].mode;
  if (fired) *fired = g_timer_irq_fired[counter];
}

int timers_source_active(void) { return 0; }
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

int timers_source_raster_enabled(void) { return 0; }
void timers_source_raster_event(void *, uint64_t, int, uint32_t) {}
void timers_source_raster_finish(uint64_t) {}
int timers_source_hblank_counter_read(uint32_t) { return 0; }

int timers_source_perturb(const char *name) {
  if (!name || std::strcmp(name, "timer2_counter") != 0) return 0;
  s_src2.value ^= 1u;
  return 1;
}

}  // extern "C"
