// The interrupt controller: I_STAT/I_MASK with CAUSE.IP2, VBlank edges from
// guest time on NTSC and PAL, SIO deferral, SPU sample events and the field
// clock of the comparison profile.
#include <cstdlib>
#include <random>

#include "core_fixture.h"

using namespace core_test;

namespace {

class Irq : public CoreTest {
 protected:
  bool ip2() const { return (cpu.cop0[13] & 0x400u) != 0; }
  void charge(uint64_t n) {
    while (n) {
      uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(n, 1000));
      psx_cyc_charge(step);
      n -= step;
    }
    psx_cyc_batch_flush();
  }
};

int g_pumps = 0;

TEST_F(Irq, OneNtscFrameRaisesOneVBlank) {
  charge(564479);
  EXPECT_EQ(i_stat & 1, 0u);
  EXPECT_EQ(fakes().vblank_ticks, 0u);
  charge(1);
  EXPECT_EQ(i_stat & 1, 1u);
  EXPECT_EQ(fakes().vblank_ticks, 1u);
  EXPECT_EQ(fakes().vblank_tick_cycle, 564480u);
  EXPECT_EQ(g_vblank_raise_count, 1u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  charge(564480);
  EXPECT_EQ(fakes().vblank_ticks, 2u);
}

TEST_F(Irq, OnePalFrameRaisesOneVBlank) {
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 677376u);
  EXPECT_EQ(g_psx_lines_per_frame, 314u);
  charge(564480);
  EXPECT_EQ(fakes().vblank_ticks, 0u);
  charge(677376 - 564480);
  EXPECT_EQ(fakes().vblank_ticks, 1u);
  EXPECT_EQ(fakes().vblank_tick_cycle, 677376u);
  EXPECT_EQ(i_stat & 1, 1u);
}

TEST_F(Irq, VideoStandardSwitchCountsChanges) {
  uint32_t gen = psx_video_timing_generation();
  EXPECT_EQ(psx_video_timing_set_pal(1), 1);
  EXPECT_EQ(psx_video_timing_set_pal(1), 0);
  EXPECT_EQ(psx_video_timing_is_pal(), 1);
  EXPECT_EQ(psx_video_timing_generation(), gen + 1);
  EXPECT_EQ(psx_video_timing_set_pal(0), 1);
  EXPECT_EQ(g_psx_vblank_cycles, 564480u);
  EXPECT_EQ(g_psx_hblank_cycles, 2146u);
}

TEST_F(Irq, Ip2FollowsStatusAndMaskAfterEveryWrite) {
  std::mt19937 rng(77);
  cpu.cop0[13] = 0x8000007Cu;  // other CAUSE bits stay as they are
  for (int i = 0; i < 2000; ++i) {
    uint32_t addr = (rng() & 1) ? 0x1F801070u : 0x1F801074u;
    uint32_t v = rng();
    switch (rng() % 5) {
      case 0: mmio_write32(addr, v); break;
      case 1: mmio_write16(addr + (rng() & 2), v & 0xFFFF); break;
      case 2: mmio_write8(addr + (rng() & 3), v & 0xFF); break;
      default: psx_irq_raise(rng() % 11, 0); break;
    }
    ASSERT_EQ(ip2(), (i_stat & i_mask & 0x7FFu) != 0) << "step " << i;
    ASSERT_EQ(cpu.cop0[13] & ~0x400u, 0x8000007Cu);
  }
}

TEST_F(Irq, MaskedLineSetsStatusButNotIp2UntilUnmasked) {
  psx_irq_raise(PSX_IRQ_CDROM, 1);
  EXPECT_EQ(i_stat, 1u << 2);
  EXPECT_FALSE(ip2());
  mmio_write32(0x1F801074u, 1u << 2);
  EXPECT_TRUE(ip2());
  mmio_write32(0x1F801070u, ~(1u << 2));
  EXPECT_FALSE(ip2());
  psx_irq_raise(34, 0);  // taken modulo 32
  EXPECT_EQ(i_stat, 1u << 2);
  psx_irq_set_cause_ptr(nullptr);
  cpu.cop0[13] = 0;
  psx_irq_raise(2, 0);
  EXPECT_FALSE(ip2());
  EXPECT_EQ(psx_irq_refresh_cause_ip2(), nullptr);
  psx_irq_set_cause_ptr(&cpu.cop0[13]);
  EXPECT_TRUE(ip2());
}

TEST_F(Irq, TwoOverduePeriodsFireTwoEdgesInOneService) {
  g_pumps = 0;
  psx_set_midframe_audio_pump([] { ++g_pumps; });
  interrupts_set_cycles_since_vblank(2 * 564480 + 5);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
  interrupts_service_scheduled_events();
  EXPECT_EQ(fakes().vblank_ticks, 2u);
  EXPECT_EQ(g_pumps, 2);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
  EXPECT_EQ(interrupts_cycles_to_vblank(), 564475u);
  psx_set_midframe_audio_pump(nullptr);
}

TEST_F(Irq, CardExchangeWithRecentProgressHoldsTheVBlankBack) {
  fakes().card_active = 1;
  charge(564480);
  EXPECT_EQ(fakes().vblank_ticks, 0u);  // the exchange started at boot
  for (int i = 0; i < 12; ++i) {
    ++fakes().sio_seq;  // the SIO keeps making progress
    charge(564480);
  }
  EXPECT_EQ(fakes().vblank_ticks, 0u);
  EXPECT_EQ(i_stat & 1, 0u);
  fakes().card_active = 0;  // the exchange ends: every overdue edge fires
  charge(1);
  EXPECT_EQ(fakes().vblank_ticks, 13u);

  // Progress noticed at cycle T and none after: the edge waits until T + 10 periods.
  fakes().card_active = 1;
  psx_devices_mmio_sync();
  const uint64_t t = psx_cycle_count;
  ++fakes().sio_seq;
  charge(1);
  psx_devices_mmio_sync();
  uint32_t ticks = fakes().vblank_ticks;
  charge(10ull * 564480 - 3);
  EXPECT_EQ(psx_get_cycle_count(), t + 10ull * 564480 - 2);
  EXPECT_EQ(fakes().vblank_ticks, ticks);
  charge(2);
  EXPECT_EQ(fakes().vblank_ticks, ticks + 10);
}

TEST_F(Irq, NextEventOnlyCountsEnabledSources) {
  EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
  i_mask = 1;
  EXPECT_EQ(cycles_to_next_event(), 564480u);
  fakes().timers.events = {100};
  EXPECT_EQ(cycles_to_next_event(), 100u);
  i_mask = 0;
  fakes().timers.events.clear();
  EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), 564480u);
}

TEST_F(Irq, SpuSampleEventsEvery768Cycles) {
  interrupts_reset_env_cache_for_tests();
  g_pumps = 0;
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // no pump
  psx_set_midframe_audio_pump([] { ++g_pumps; });
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // SPU irq disabled
  fakes().spu_ctrl = 0x40;
  charge(1536);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u);
  charge(1);
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 767u);
  int before = g_pumps;
  charge(767);
  EXPECT_EQ(g_pumps, before + 1);  // the boundary at 2304 was a service step
  setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
  interrupts_reset_env_cache_for_tests();
  EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
  setenv("PSX_SPU_SAMPLE_EVENTS", "00", 1);  // only exactly "0" switches off
  interrupts_reset_env_cache_for_tests();
  EXPECT_NE(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
  unsetenv("PSX_SPU_SAMPLE_EVENTS");
  interrupts_reset_env_cache_for_tests();
  psx_set_midframe_audio_pump(nullptr);
}

TEST_F(Irq, CosimHashCoversTheRasterPosition) {
  uint64_t h0 = interrupts_cosim_hash(0xCBF29CE484222325ull);
  charge(10);
  uint64_t h1 = interrupts_cosim_hash(0xCBF29CE484222325ull);
  EXPECT_NE(h0, h1);
  uint32_t cycles = 0, exc = 9;
  interrupts_cosim_dump(&cycles, &exc);
  EXPECT_EQ(cycles, 10u);
  EXPECT_EQ(exc, 0u);
  uint32_t field[3];
  interrupts_observer_field_state(field);
  EXPECT_EQ(field[0], 10u);
  EXPECT_EQ(field[1], 564480u);
  EXPECT_EQ(field[2], 0xFFFFFFFFu);
}

using IrqProfile = Irq;

TEST_F(IrqProfile, InvalidComparisonModelEndsTheProgram) {
  EXPECT_EXIT(
      {
        setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-fields", 1);
        unsetenv("PSX_INPUT_ROUTE_FILE");
        interrupts_init();
      },
      ::testing::ExitedWithCode(4), "invalid model or missing input route");
  EXPECT_EXIT(
      {
        setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "something-else", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
        interrupts_init();
      },
      ::testing::ExitedWithCode(4), "invalid model or missing input route");
}

TEST_F(IrqProfile, FieldClockAlternatesFieldLengths) {
  EXPECT_EXIT(
      {
        setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-fields", 1);
        setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
        interrupts_init();
        uint32_t seen[4];
        for (int i = 0; i < 4; ++i) {
          seen[i] = interrupts_cycles_to_vblank();
          interrupts_advance_cycles(seen[i]);
        }
        std::fprintf(stderr, "fields=%u,%u,%u,%u ticks=%u since=%u\n", seen[0], seen[1], seen[2],
                     seen[3], fakes().vblank_ticks, interrupts_get_cycles_since_vblank());
        // A restore without the raster record cannot keep the field clock.
        interrupts_set_cycles_since_vblank(0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(4),
      "fields=566122,566121,566121,566122 ticks=4 since=0\n.*comparison profile restore without "
      "BS_SEC_RASTER");
}

}  // namespace

namespace {

class Raster : public Irq {
 protected:
  void SetUp() override {
    Irq::SetUp();
    setenv("PSX_INPUT_ROUTE_FIELD_MODEL", "octoshock-2.2.2-ntsc-raster", 1);
    setenv("PSX_INPUT_ROUTE_FILE", "route.bin", 1);
  }
  void TearDown() override {
    unsetenv("PSX_INPUT_ROUTE_FIELD_MODEL");
    unsetenv("PSX_INPUT_ROUTE_FILE");
    unsetenv("PSX_GPU_STATUS_MODEL");
    Irq::TearDown();
  }
  void start() {
    ::testing::internal::CaptureStderr();
    interrupts_init();
    banner = ::testing::internal::GetCapturedStderr();
  }
  std::string banner;
};

TEST_F(Raster, FirstRiseIsAtLine256OfTheFirstField) {
  start();
  // 3412 video cycles to the end of line 0, then lines 1-255 of 3412 and
  // 3413 cycles in turn: 873599 video cycles, 551053 guest cycles.
  EXPECT_NE(banner.find("first=551053;"), std::string::npos) << banner;
  EXPECT_EQ(interrupts_cycles_to_vblank(), 551053u);
  charge(551052);
  EXPECT_EQ(fakes().vblank_ticks, 0u);
  charge(1);
  EXPECT_EQ(fakes().vblank_ticks, 1u);
  EXPECT_EQ(fakes().vblank_tick_cycle, 551053u);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
  uint32_t field[3];
  interrupts_observer_field_state(field);
  EXPECT_EQ(field[2], 0u);
  // A non-interlaced field is 263 lines: 897488 video cycles after the rise.
  EXPECT_EQ(field[1], (897488ull * 65536 + 103895) / 103896);
}

TEST_F(Raster, InterlacedFieldsAlternateBetween263And262Lines) {
  start();
  psx_devices_mmio_sync();
  interrupts_raster_gp1(0x08000020u);  // interlace on
  std::vector<uint32_t> lengths, fields;
  for (int i = 0; i < 5; ++i) {
    charge(interrupts_cycles_to_vblank());
    uint32_t st[3];
    interrupts_observer_field_state(st);
    lengths.push_back(st[1]);
    fields.push_back(st[2]);
  }
  EXPECT_EQ(fakes().vblank_ticks, 5u);
  for (int i = 1; i < 5; ++i) {
    EXPECT_NE(fields[i], fields[i - 1]);
    int64_t diff = int64_t(lengths[i]) - int64_t(lengths[i - 1]);
    // One line is 3412.5 video cycles on average: about 2152.6 guest cycles.
    EXPECT_GE(std::llabs(diff), 2151) << i;
    EXPECT_LE(std::llabs(diff), 2154) << i;
  }
}

TEST_F(Raster, GpuStatusModelNeedsTheRasterClock) {
  setenv("PSX_GPU_STATUS_MODEL", "octoshock-2.2.2-raster", 1);
  start();
  EXPECT_NE(banner.find("[input-raster-status] experimental"), std::string::npos);
  psx_devices_mmio_sync();
  uint32_t stat = 0x1C000000u;
  EXPECT_EQ(interrupts_raster_gpu_status(&stat), 1);
  EXPECT_EQ(stat, 0x1C002000u);  // field 0: bit 13 set; scan-out line 0: bit 31 clear
  unsetenv("PSX_INPUT_ROUTE_FIELD_MODEL");
  EXPECT_EXIT(interrupts_init(), ::testing::ExitedWithCode(4),
              "invalid model or missing NTSC raster clock");
}

TEST_F(Raster, UnsynchronisedOrPalWritesEndTheProgram) {
  start();
  EXPECT_EXIT(
      {
        psx_cycle_count += 5;  // committed time ahead of the raster
        interrupts_raster_gp1(0x07000000u);
      },
      ::testing::ExitedWithCode(4), "unsynchronized GP1 or unsupported PAL mode");
  EXPECT_EXIT(
      {
        psx_devices_mmio_sync();
        interrupts_raster_gp1(0x08000008u);
      },
      ::testing::ExitedWithCode(4), "unsynchronized GP1 or unsupported PAL mode");
}

TEST_F(Raster, SecondUndeliveredRiseEndsTheProgram) {
  start();
  EXPECT_EXIT(
      {
        fakes().card_active = 1;  // an exchange with steady progress holds the edge back
        for (int i = 0; i < 4; ++i) {
          ++fakes().sio_seq;
          charge(300000);
        }
      },
      ::testing::ExitedWithCode(4), "more than one undelivered VBlank");
}

}  // namespace
