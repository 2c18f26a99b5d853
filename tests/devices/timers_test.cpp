// Root counters: registers, clock sources, target and overflow events,
// pulse and toggle interrupts, the deadline, and counting under the device
// service.
#include <cstdlib>
#include <random>

#include "dma_fixture.h"

namespace dma_test {
namespace {

constexpr uint32_t value_reg(int n) { return 0x1F801100u + 0x10u * n; }
constexpr uint32_t mode_reg(int n) { return 0x1F801104u + 0x10u * n; }
constexpr uint32_t target_reg(int n) { return 0x1F801108u + 0x10u * n; }

class TimersTest : public DmaTest {};

TEST_F(TimersTest, ModeWriteRestartsTheCounter) {
  timers_write(target_reg(2), 0x1234);
  timers_write(mode_reg(2), 0x0200);
  timers_advance(21);
  EXPECT_EQ(timers_read(value_reg(2)), 2u);
  timers_write(mode_reg(2), 0xFFFF0258u);
  EXPECT_EQ(timers_read(value_reg(2)), 0u);
  EXPECT_EQ(timers_read(mode_reg(2)), 0x0658u) << "bit 10 set, upper bits dropped";
  timers_advance(7);
  EXPECT_EQ(timers_read(value_reg(2)), 0u) << "the prescaler restarted";
  timers_advance(1);
  EXPECT_EQ(timers_read(value_reg(2)), 1u);
  EXPECT_EQ(timers_read(target_reg(2)), 0x1234u);
  EXPECT_EQ(timers_read(0x1F80110Cu), 0u);
  EXPECT_EQ(timers_read(0x1F801130u), 0u);
  timers_write(0x1F801130u, 5);  // outside the window: ignored
  timers_write(value_reg(0), 0xABCDEF);
  EXPECT_EQ(timers_read(value_reg(0)), 0xCDEFu);
}

TEST_F(TimersTest, ClockSources) {
  struct Case {
    int counter;
    uint32_t mode;
    uint32_t cycles;
    uint32_t value;
  } cases[] = {
      // Counter 0's dot clock at 256 pixels: 341 dots per 2146-cycle NTSC line.
      {0, 0x000, 1000, 1000}, {0, 0x100, 1000, 1000 * 341 / 2146},  {0, 0x200, 1000, 1000},
      {1, 0x000, 5000, 5000}, {1, 0x100, 2146 * 3 + 5, 3}, {2, 0x000, 1000, 1000},
      {2, 0x200, 1000, 125},  {2, 0x100, 1000, 1000},
      // Counter 2 with sync on: sync modes 0 and 3 stop it, 1 and 2 run free.
      {2, 0x001, 1000, 0},    {2, 0x207, 1000, 0},     {2, 0x003, 1000, 1000}, {2, 0x205, 1000, 125},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.counter * 0x1000 + c.mode);
    boot_machine();
    timers_write(mode_reg(c.counter), c.mode);
    // Split the cycles unevenly: the prescalers carry their remainders.
    timers_advance(c.cycles / 3);
    timers_advance(c.cycles - c.cycles / 3);
    EXPECT_EQ(timers_read(value_reg(c.counter)), c.value);
  }
}

TEST_F(TimersTest, TargetAndOverflowEvents) {
  struct Case {
    const char *name;
    uint32_t mode, target, start, ticks;
    uint32_t value, flags;
  } cases[] = {
      {"reset at target", 0x008, 100, 0, 100, 0, 0x800},
      {"no reset: counts past the target", 0x000, 100, 0, 150, 150, 0x800},
      {"target 0 with reset wraps with both flags", 0x008, 0, 0, 0x10000, 0, 0x1800},
      {"target 0 with reset, one tick short", 0x008, 0, 0, 0xFFFF, 0xFFFF, 0},
      {"target equal to the value is a whole lap away", 0x008, 50, 50, 0xFFFF, 49, 0x1000},
      {"target equal to the value, full lap", 0x008, 50, 50, 0x10000, 0, 0x1800},
      {"plain wrap", 0x000, 0xFFFF, 0xFFFE, 3, 1, 0x1800},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    timers_write(target_reg(0), c.target);
    timers_write(mode_reg(0), c.mode);
    timers_write(value_reg(0), c.start);
    timers_advance(c.ticks);
    EXPECT_EQ(timers_read(value_reg(0)), c.value);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x1800u, c.flags);
    EXPECT_EQ(timers_read(mode_reg(0)) & 0x1800u, 0u) << "reading the mode clears the flags";
  }
}

TEST_F(TimersTest, PulseToggleRepeatAndOneShot) {
  struct Case {
    const char *name;
    uint32_t mode;
    int events;
    std::vector<int> raised;  // events (1-based) that raise the line
    uint32_t mode_after;
  } cases[] = {
      {"pulse, repeat", 0x058, 4, {1, 2, 3, 4}, 0x458},
      {"toggle, repeat", 0x0D8, 5, {1, 3, 5}, 0x0D8},
      {"pulse, one-shot", 0x018, 3, {1}, 0x408},
      {"toggle, one-shot", 0x098, 3, {1}, 0x088},
      {"overflow only", 0x060, 2, {1, 2}, 0x460},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot_machine();
    timers_write(target_reg(1), 10);
    timers_write(mode_reg(1), c.mode);
    const uint32_t lap = (c.mode & 0x10) ? 10 : 0x10000;
    std::vector<int> raised;
    for (int e = 1; e <= c.events; ++e) {
      i_stat = 0;
      timers_advance(lap);
      if (i_stat & 0x20u) raised.push_back(e);
      EXPECT_EQ(i_stat & ~0x20u, 0u) << "only line 5";
    }
    EXPECT_EQ(raised, c.raised);
    EXPECT_EQ(timers_read(mode_reg(1)) & 0x7FFu, c.mode_after & 0x7FFu);
  }
}

TEST_F(TimersTest, DeadlineMatchesSteppedCounting) {
  std::mt19937 rng(1234);
  const uint32_t modes[] = {0x010, 0x018, 0x020, 0x030, 0x118, 0x158, 0x258, 0x2D8, 0x038};
  for (int trial = 0; trial < 200; ++trial) {
    boot_machine();
    const int n = static_cast<int>(rng() % 3);
    const uint32_t mode = modes[rng() % (sizeof modes / sizeof modes[0])];
    const uint32_t target = rng() % 3 == 0 ? 0 : rng() % 300;
    timers_write(target_reg(n), target);
    timers_write(mode_reg(n), mode);
    timers_write(value_reg(n), rng() % 300);
    timers_advance(rng() % 11);  // leave a prescaler remainder
    SCOPED_TRACE(::testing::Message() << "counter " << n << " mode " << std::hex << mode << " target " << target);
    uint64_t fired = 0, now = 0;
    timers_get_debug(static_cast<uint32_t>(n), nullptr, nullptr, nullptr, &fired);
    const uint32_t predicted = timers_cycles_to_irq(0x70);
    if (fired && !(mode & 0x40)) continue;  // a one-shot counter that already went off
    ASSERT_NE(predicted, 0xFFFFFFFFu);
    EXPECT_EQ(timers_cycles_to_irq(0x70 & ~(0x10u << n)), 0xFFFFFFFFu);
    // Far deadlines are approached in one step, the last stretch cycle by
    // cycle.
    uint32_t observed = predicted > 4096 ? predicted - 4096 : 0;
    timers_advance(observed);
    timers_get_debug(static_cast<uint32_t>(n), nullptr, nullptr, nullptr, &now);
    ASSERT_EQ(now, fired) << "an event came before the deadline";
    while (now == fired && observed <= predicted + 8) {
      timers_advance(1);
      ++observed;
      timers_get_debug(static_cast<uint32_t>(n), nullptr, nullptr, nullptr, &now);
    }
    ASSERT_EQ(observed, predicted);
  }
  EXPECT_EQ(timers_cycles_to_irq(0), 0xFFFFFFFFu);
}

TEST_F(TimersTest, NoInterruptModeHasNoDeadline) {
  timers_write(mode_reg(0), 0x008);
  timers_write(mode_reg(1), 0x100);
  EXPECT_EQ(timers_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(TimersTest, Counter2InterruptEvery32768CyclesUnderTheDeviceService) {
  i_mask = 0x40;
  timers_write(target_reg(2), 0x1000);
  timers_write(mode_reg(2), 0x0258);  // system clock / 8, reset at target, IRQ on target, repeat
  std::vector<uint64_t> edges;
  for (int i = 0; i < 5 * 32768; ++i) {
    psx_advance_cycles(1);
    if (i_stat & 0x40u) {
      edges.push_back(psx_cycle_count);
      i_stat = 0;
    }
  }
  ASSERT_EQ(edges.size(), 5u);
  for (size_t i = 0; i < edges.size(); ++i) EXPECT_EQ(edges[i], 32768u * (i + 1));
}

TEST_F(TimersTest, Counter1InHblankModeCountsTheLinesOfAFrame) {
  timers_write(mode_reg(1), 0x100);
  psx_advance_cycles(g_psx_vblank_cycles);
  EXPECT_EQ(timers_read(value_reg(1)), g_psx_lines_per_frame);
  EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

TEST_F(TimersTest, SnapshotArraysRoundTrip) {
  timers_write(target_reg(0), 77);
  timers_write(mode_reg(0), 0x1D8);
  timers_advance(403);
  timers_write(mode_reg(2), 0x200);
  timers_advance(13);
  uint16_t v[3], t[3];
  uint32_t m[3], ph[3], r[3];
  timers_get_snapshot(v, m, t, ph, r);
  EXPECT_EQ(r[0], 416u * 341u % 2146u) << "dot remainder: cycles times dots per line, below a line";
  timers_advance(1000);
  uint16_t v2[3], t2[3];
  uint32_t m2[3], ph2[3], r2[3];
  timers_get_snapshot(v2, m2, t2, ph2, r2);
  timers_set_snapshot(v, m, t, ph, r);
  timers_advance(1000);
  uint16_t v3[3], t3[3];
  uint32_t m3[3], ph3[3], r3[3];
  timers_get_snapshot(v3, m3, t3, ph3, r3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(v3[i], v2[i]);
    EXPECT_EQ(m3[i], m2[i]);
    EXPECT_EQ(ph3[i], ph2[i]);
    EXPECT_EQ(r3[i], r2[i]);
  }
}

TEST_F(TimersTest, ProfileSectionIsSixtyBytesAndRefusesOtherLengths) {
  EXPECT_EQ(timers_source_active(), 0);
  std::vector<uint8_t> a(60), b(60);
  EXPECT_EQ(timers_source_wire_write(a.data()), 60u);
  EXPECT_EQ(timers_source_perturb("timer2_counter"), 1);
  EXPECT_EQ(timers_source_perturb("timer1_counter"), 0);
  timers_source_wire_write(b.data());
  EXPECT_EQ(b[28] ^ a[28], 1) << "counter-2 value bit 0 flipped";
  EXPECT_EQ(timers_source_wire_read(a.data(), 59), 0);
  EXPECT_EQ(timers_source_wire_read(nullptr, 60), 0);
  EXPECT_EQ(timers_source_wire_read(a.data(), 60), 1);
  timers_source_wire_write(b.data());
  EXPECT_EQ(a, b);
}

// --- Comparison profiles ---

// Brings the counters up with the counter-1 profile and, when asked, the
// counter-2 profile; the variables are removed again at once.
void init_profiles(bool counter2) {
  setenv("PSX_TIMER1_MODEL", "octoshock-2.2.2", 1);
  setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", 1);
  setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
  if (counter2) setenv("PSX_TIMER2_MODEL", "octoshock-2.2.2", 1);
  timers_init();
  for (const char *v : {"PSX_TIMER1_MODEL", "PSX_INPUT_ROUTE_FIELD_MODEL", "PSX_INPUT_ROUTE_FILE", "PSX_TIMER2_MODEL"})
    unsetenv(v);
}

TEST(TimersProfilesDeathTest, UnusableConfigurationsStopWithStatusFour) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    const char *message;
  } cases[] = {
      {"unknown counter-1 model", {{"PSX_TIMER1_MODEL", "octoshock-2.3"}}, "requires named model, file route"},
      {"counter 1 without the raster clock",
       {{"PSX_TIMER1_MODEL", "octoshock-2.2.2"}, {"PSX_INPUT_ROUTE_FILE", "r"}},
       "requires named model, file route"},
      {"counter 2 alone", {{"PSX_TIMER2_MODEL", "octoshock-2.2.2"}}, "requires named model and source timer1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          for (const auto &kv : c.env) setenv(kv.first, kv.second, 1);
          timers_init();
        },
        ::testing::ExitedWithCode(4), c.message);
  }
}

TEST_F(TimersTest, Counter1ProfileFollowsTheRasterClock) {
  init_profiles(false);
  EXPECT_EQ(timers_source_active(), 1);
  EXPECT_EQ(timers_source_raster_enabled(), 1);
  // Free running: the value follows the elapsed cycles.
  timers_write(mode_reg(1), 0x0000);
  timers_source_raster_finish(100);
  EXPECT_EQ(timers_read(value_reg(1)), 100u);
  timers_advance(5000);  // the standard clock does not move it
  EXPECT_EQ(timers_read(value_reg(1)), 100u);
  // HBlank clock: one tick per line event, spans ignored.
  timers_write(mode_reg(1), 0x0100);
  EXPECT_EQ(timers_source_hblank_counter_read(0x1F801110u), 1);
  timers_source_raster_event(nullptr, 200, 1, 0);
  timers_source_raster_event(nullptr, 2346, 1, 0);
  timers_source_raster_finish(3000);
  EXPECT_EQ(timers_read(value_reg(1)), 2u);
  // Synchronisation mode 1: reset when vertical blanking ends.
  timers_write(mode_reg(1), 0x0003);
  timers_source_raster_finish(3100);
  EXPECT_EQ(timers_read(value_reg(1)), 100u);
  timers_source_raster_event(nullptr, 3200, 2, 1);
  timers_source_raster_event(nullptr, 3300, 2, 0);
  EXPECT_EQ(timers_read(value_reg(1)), 0u);
  timers_source_raster_finish(3310);
  EXPECT_EQ(timers_read(value_reg(1)), 10u);
  // Synchronisation mode 3: held until the first blanking has come and gone.
  timers_write(mode_reg(1), 0x0007);
  timers_source_raster_finish(4000);
  EXPECT_EQ(timers_read(value_reg(1)), 0u);
  timers_source_raster_event(nullptr, 4100, 2, 1);
  timers_source_raster_finish(4200);
  EXPECT_EQ(timers_read(value_reg(1)), 0u);
  timers_source_raster_event(nullptr, 4300, 2, 0);
  timers_source_raster_finish(4350);
  EXPECT_EQ(timers_read(value_reg(1)), 50u);
  // Target with reset: the value wraps at the target and flags it.
  timers_write(target_reg(1), 40);
  timers_write(mode_reg(1), 0x0008);
  timers_source_raster_finish(4450);
  EXPECT_EQ(timers_read(value_reg(1)), 100u % 40);
  EXPECT_EQ(timers_read(mode_reg(1)) & 0x800u, 0x800u);
  uint16_t v[3], t[3];
  uint32_t m[3], ph[3], r[3];
  timers_get_snapshot(v, m, t, ph, r);
  EXPECT_EQ(v[1], 20u);
  EXPECT_EQ(t[1], 40u);
}

TEST_F(TimersTest, Counter1ProfileStopsOnWhatItCannotModel) {
  init_profiles(false);
  EXPECT_EXIT(timers_write(mode_reg(1), 0x0010), ::testing::ExitedWithCode(4), "IRQ-enabled mode 0x0010 unsupported");
  EXPECT_EXIT(
      {
        timers_source_raster_finish(1000);
        timers_source_raster_finish(999);
      },
      ::testing::ExitedWithCode(4), "invalid ordered clock interval");
}

TEST_F(TimersTest, Counter2ProfileInterruptsOnTheSameCyclesAsTheStandardCounter) {
  for (bool profile : {false, true}) {
    SCOPED_TRACE(profile);
    boot_machine();
    if (profile) init_profiles(true);
    i_mask = 0x40;
    timers_write(target_reg(2), 0x1000);
    timers_write(mode_reg(2), 0x0258);
    std::vector<uint64_t> edges;
    for (int i = 0; i < 3 * 32768; ++i) {
      psx_advance_cycles(1);
      if (i_stat & 0x40u) {
        edges.push_back(psx_cycle_count);
        i_stat = 0;
      }
    }
    EXPECT_EQ(edges, (std::vector<uint64_t>{32768, 65536, 98304}));
    EXPECT_EQ(timers_source_active(), profile ? 1 : 0);
  }
}

TEST_F(TimersTest, Counter2ProfileSnapshotLooksAheadWithoutMoving) {
  init_profiles(true);
  timers_write(mode_reg(2), 0x0200);
  timers_advance(100);
  uint16_t v[3], t[3];
  uint32_t m[3], ph[3], r[3];
  timers_get_snapshot(v, m, t, ph, r);
  EXPECT_EQ(v[2], 12u);
  EXPECT_EQ(r[2], 4u);
  std::vector<uint8_t> section(60);
  timers_source_wire_write(section.data());
  EXPECT_EQ(section[52], 100u) << "the elapsed cycles are still pending";
  EXPECT_EQ(timers_read(value_reg(2)), 12u);
  timers_source_wire_write(section.data());
  EXPECT_EQ(section[52], 0u);
}

TEST_F(TimersTest, Counter2ProfileStopsOnWhatItCannotModel) {
  init_profiles(true);
  timers_write(mode_reg(2), 0x0000);
  EXPECT_EXIT(timers_advance(5000), ::testing::ExitedWithCode(4), "scheduler crossed timer deadline");
  EXPECT_EXIT(timers_write(mode_reg(0), 0x0020), ::testing::ExitedWithCode(4), "timer0 IRQ modes unsupported");
}

}  // namespace
}  // namespace dma_test
