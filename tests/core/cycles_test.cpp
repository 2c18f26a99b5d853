// The guest clock: charging, batching, device service at event deadlines,
// scale, freezes, uncharged regions, replay and restore.
#include <random>

#include "cdrom/cdrom.h"
#include "core/lockstep.h"
#include "core_fixture.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/source_gpu_runtime.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "support/machine_boot.h"

using namespace core_test;

namespace {

class Clock : public CoreTest {
 protected:
  // The guest cycle scale and its gates outlive a machine boot: every test
  // starts from the unscaled, ungated clock and leaves it that way.
  void SetUp() override {
    CoreTest::SetUp();
    reset_cycle_scale();
  }
  void TearDown() override {
    reset_cycle_scale();
    CoreTest::TearDown();
  }
  static void reset_cycle_scale() {
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(nullptr);
    psx_guest_cycle_scale_gate_open(0);
    psx_guest_cycle_scale_set_gated(0);
    psx_guest_cycle_scale_set(1);
  }
  // Checks every device and the interrupt timing are exactly at the counter.
  void expect_devices_at(uint64_t cycle) {
    psx_cyc_batch_flush();
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, cycle);
    for (EventDevice *d : {&fakes().sio, &fakes().cdrom, &fakes().dma, &fakes().timers,
                           &fakes().gpu_model, &fakes().gpu_queue})
      EXPECT_EQ(d->time, cycle);
  }
};

void schedule(EventDevice &d, std::initializer_list<uint64_t> at) { d.events.assign(at.begin(), at.end()); }

TEST_F(Clock, AnySplitOfChargesAdvancesEveryDeviceByTheTotalAndHitsEveryEvent) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 6; ++round) {
    boot();
    fakes() = Fakes{};
    schedule(fakes().timers, {7, 1000, 1001, 40000});
    schedule(fakes().sio, {3, 16385, 33000});
    schedule(fakes().cdrom, {2, 5000});
    schedule(fakes().dma, {1, 64, 65});
    schedule(fakes().gpu_queue, {99, 20000});
    schedule(fakes().gpu_model, {12345});
    uint32_t acc = 0;
    if (round % 2) g_psx_cyc_local_acc = &acc;
    const uint64_t total = 50000;
    uint64_t charged = 0;
    while (charged < total) {
      uint32_t n = std::min<uint64_t>(total - charged, rng() % (round < 3 ? 9 : 3000));
      if (rng() % 5 == 0)
        psx_advance_cycles(n);
      else
        psx_cyc_charge(n);
      charged += n;
      ASSERT_EQ(psx_get_cycle_count(), charged);
      if (psx_next_service_cycle != 0 && psx_devices_synced_cycle() == psx_cycle_count) {
        uint64_t ahead = psx_next_service_cycle - psx_cycle_count;
        ASSERT_GE(ahead, 1u) << "round " << round << " at " << psx_cycle_count;
        ASSERT_LE(ahead, 16384u);
      }
    }
    g_psx_cyc_local_acc = nullptr;
    psx_cycle_count += acc;  // what the module would commit on detach
    expect_devices_at(total);
    for (EventDevice *d : {&fakes().sio, &fakes().cdrom, &fakes().dma, &fakes().timers,
                           &fakes().gpu_model, &fakes().gpu_queue}) {
      EXPECT_TRUE(d->events.empty());
      EXPECT_EQ(d->overshoots, 0u);
    }
    EXPECT_EQ(fakes().timers.hits, (std::vector<uint64_t>{7, 1000, 1001, 40000}));
    EXPECT_EQ(fakes().sio.hits, (std::vector<uint64_t>{3, 16385, 33000}));
    EXPECT_EQ(fakes().dma.hits, (std::vector<uint64_t>{1, 64, 65}));
    EXPECT_EQ(fakes().gpu_model.hits, (std::vector<uint64_t>{12345}));
  }
}

TEST_F(Clock, DeadlineIsTheNearestEventCappedAt16384) {
  schedule(fakes().cdrom, {300});
  psx_advance_cycles(100);
  EXPECT_EQ(psx_next_service_cycle, 300u);
  fakes().cdrom.events.clear();
  psx_advance_cycles(250);
  EXPECT_EQ(psx_next_service_cycle, 350u + 16384u);
  EXPECT_EQ(psx_devices_synced_cycle(), 350u);
}

TEST_F(Clock, EventAtTheTargetIsReachedByASingleCycleStep) {
  schedule(fakes().timers, {1000});
  psx_advance_cycles(1);  // first service: the deadline is the event
  EXPECT_EQ(psx_next_service_cycle, 1000u);
  fakes().timers.steps.clear();
  g_psx_cyc_bb_defer = 1;  // keep everything in the batch
  psx_cyc_charge(999);
  g_psx_cyc_bb_defer = 0;
  psx_cyc_batch_flush();
  EXPECT_EQ(fakes().timers.steps, (std::vector<uint32_t>{998, 1}));
  EXPECT_EQ(fakes().timers.hits, (std::vector<uint64_t>{1000}));
}

TEST_F(Clock, BatchingRules) {
  psx_cyc_charge(0);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 0u);
  psx_cyc_charge(3);  // next service is 0: the first charge services at once
  EXPECT_EQ(psx_cycle_count, 3u);
  EXPECT_EQ(fakes().timers.time, 3u);
  psx_cyc_charge(30);
  psx_cyc_charge(30);
  EXPECT_EQ(g_psx_cyc_batch, 60u);
  EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
  EXPECT_EQ(psx_get_cycle_count(), 63u);
  psx_cyc_charge(4);  // reaches the limit: commits batch and charge
  EXPECT_EQ(psx_cycle_count, 67u);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  uint32_t acc = 5;
  g_psx_cyc_local_acc = &acc;
  psx_cyc_charge(2);
  EXPECT_EQ(acc, 7u);
  EXPECT_EQ(psx_get_cycle_count(), 74u);
  acc = 0x0FFFFFF0u;
  uint64_t before = psx_cycle_count;
  psx_cyc_charge(0x20);  // the accumulator would pass its ceiling
  EXPECT_EQ(psx_cycle_count, before + 0x0FFFFFF0u);
  EXPECT_EQ(acc, 0x20u);
  EXPECT_EQ(g_psx_cyc_local_acc, &acc);
  psx_cyc_batch_flush();
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(psx_cycle_count, before + 0x10000010u);
  g_psx_cyc_local_acc = nullptr;
}

TEST_F(Clock, OverflowingBatchCommitsTheBatchFirst) {
  psx_cyc_charge(1);
  g_psx_cyc_bb_defer = 1;
  psx_cyc_charge(0xFFFFFFF0u);
  EXPECT_EQ(g_psx_cyc_batch, 0xFFFFFFF0u);
  psx_cyc_charge(0x20);
  g_psx_cyc_bb_defer = 0;
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycle_count, 1u + 0xFFFFFFF0ull + 0x20u);
  expect_devices_at(1u + 0xFFFFFFF0ull + 0x20u);
}

TEST_F(Clock, ScaleThreeFractionSequence) {
  psx_guest_cycle_scale_set(3);
  EXPECT_EQ(g_psx_gcs_recip_q16, 21845u);
  EXPECT_EQ(psx_guest_cycle_scale(), 3u);
  for (int i = 0; i < 3; ++i) psx_cpu_charge(1);
  EXPECT_EQ(psx_cycle_count, 0u);
  EXPECT_EQ(g_psx_gcs_frac, 65535u);
  psx_cpu_charge(1);
  EXPECT_EQ(psx_cycle_count, 1u);
  EXPECT_EQ(g_psx_gcs_frac, 21844u);
  // Reciprocals of other scales; 0 means 1 and anything above 64 is 64.
  const std::pair<uint32_t, uint32_t> recips[] = {{2, 32768}, {64, 1024}, {100, 1024}, {0, 65536}, {1, 65536}};
  for (auto [scale, recip] : recips) {
    psx_guest_cycle_scale_set(scale);
    EXPECT_EQ(g_psx_gcs_recip_q16, recip) << scale;
  }
}

TEST_F(Clock, GatedScaleAndRamGates) {
  psx_guest_cycle_scale_set(2);
  psx_guest_cycle_scale_set_gated(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_gate_open(1);
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001001u, 2, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x1F800000u, 4, 0xFFFF, 1), 0);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000u, 3, 0xFFFF, 1), 0);
  psx_guest_cycle_scale_set_ram_reader([](uint32_t a, uint32_t w) -> uint32_t {
    return w == 2 ? psx_read_half(a) : w == 1 ? psx_read_byte(a) : psx_read_word(a);
  });
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80001000u, 2, 0x1FFFF, 0x10042), 1);
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);  // closed until evaluated
  psx_host_write_half(0x80001000u, 0x42);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80002000u + 4 * i, 4, 0, 0), 1);
  EXPECT_EQ(psx_guest_cycle_scale_ram_gate_add(0x80003000u, 4, 0, 0), 0);  // a ninth gate
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  psx_host_write_half(0x80001000u, 0x43);
  psx_guest_cycle_scale_vblank();
  EXPECT_EQ(psx_guest_cycle_scale(), 1u);
  psx_guest_cycle_scale_ram_gate_clear();
  EXPECT_EQ(psx_guest_cycle_scale(), 2u);
  psx_guest_cycle_scale_set_gated(0);
  psx_guest_cycle_scale_set(1);
}

TEST_F(Clock, FreezeKeepsDevicesStillAndGivesTheCyclesBack) {
  psx_advance_cycles(100);
  psx_cyc_charge(10);
  PsxCycleSave save{};
  EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
  EXPECT_EQ(g_psx_render_pass_active, 1);
  EXPECT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 0);  // no nesting
  for (int i = 0; i < 1000; ++i) psx_cyc_charge(50);
  psx_devices_mmio_sync();
  EXPECT_EQ(fakes().timers.time, 100u);
  EXPECT_EQ(psx_cycle_count, 100u + 50000u);  // the open batch waits in the record
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(g_psx_render_pass_active, 0);
  EXPECT_EQ(psx_cycle_count, 100u);
  EXPECT_EQ(g_psx_cyc_batch, 10u);
  EXPECT_EQ(psx_get_cycle_count(), 110u);
}

int g_overruns = 0;

TEST_F(Clock, FreezeOverrunCallsTheCallbackOnce) {
  g_overruns = 0;
  PsxCycleSave save{};
  ASSERT_EQ(psx_cycle_freeze_begin(&save, 20000, [] { ++g_overruns; }), 1);
  for (int i = 0; i < 100; ++i) psx_advance_cycles(1000);
  EXPECT_EQ(g_overruns, 1);
  psx_cycle_freeze_end(&save);
  EXPECT_EQ(psx_cycle_count, 0u);
}

TEST_F(Clock, UnchargedRegionGivesCyclesBackUnlessItThaws) {
  psx_advance_cycles(500);
  PsxCycleSave save{};
  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 100000), 1);
  psx_advance_cycles(3000);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 3000u);
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
  EXPECT_EQ(psx_cycle_count, 500u);
  EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);

  ASSERT_EQ(psx_cycle_uncharged_begin(&save, 20000), 1);
  // The limit is checked at the frozen service points, 16384 cycles apart.
  for (int i = 0; i < 40; ++i) psx_advance_cycles(1000);
  EXPECT_EQ(g_psx_guest_time_frozen, 0);  // thawed: time runs again
  EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
  EXPECT_EQ(psx_cycle_count, 40500u);
  expect_devices_at(40500u);
  EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0);
}

TEST_F(Clock, CycleReplayOnlyDuringLockstepReplay) {
  psx_advance_cycles(700);
  EXPECT_EQ(psx_cycle_replay_begin(10), 0);
  g_ls_replay_active = 1;
  ASSERT_EQ(psx_cycle_replay_begin(10), 1);
  EXPECT_EQ(psx_cycle_replay_begin(10), 0);
  psx_cyc_charge(5);
  EXPECT_EQ(psx_cycle_count, 15u);
  EXPECT_EQ(psx_cycle_replay_end(), 15u);
  EXPECT_EQ(psx_cycle_count, 700u);
  psx_cyc_charge(5);  // replay without cycle replay: nothing moves
  EXPECT_EQ(psx_cycle_count, 700u);
  g_ls_replay_active = 0;
}

TEST_F(Clock, ConservativeSteppingWalksOneCycleAtATime) {
  psx_advance_cycles(1);
  g_event_step_conservative = 1;
  fakes().timers.steps.clear();
  schedule(fakes().timers, {40});
  psx_cyc_charge(50);
  g_event_step_conservative = 0;
  EXPECT_EQ(fakes().timers.steps, std::vector<uint32_t>(50, 1));
  EXPECT_EQ(fakes().timers.hits, (std::vector<uint64_t>{40}));
  EXPECT_EQ(psx_next_service_cycle, 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 51u);
}

TEST_F(Clock, PerInstructionStepHonoursTheLoadShadow) {
  psx_advance_cycles(1);
  cpu.pending_load_reg = 5;
  cpu.pending_load_delay = 2;
  psx_cyc_step(&cpu);  // charges one, commits the load
  EXPECT_EQ(psx_get_cycle_count(), 2u);
  EXPECT_EQ(cpu.load_shadow[5], 2);
  EXPECT_EQ(cpu.shadow_reg, 5);
  EXPECT_EQ(cpu.last_load_reg, 5);
  EXPECT_EQ(cpu.pending_load_reg, 32);
  psx_cyc_step(&cpu);  // in the shadow: free
  psx_cyc_step(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), 2u);
  EXPECT_EQ(cpu.load_shadow[5], 0);
  psx_cyc_base(&cpu);
  EXPECT_EQ(psx_get_cycle_count(), 3u);
}

std::vector<std::pair<uint64_t, uint32_t>> g_samples;

TEST_F(Clock, SampleHookFiresEveryPeriod) {
  g_samples.clear();
  psx_cycle_sample_period = 1000;
  psx_cycle_sample_hook = [](uint64_t c, uint32_t k) { g_samples.push_back({c, k}); };
  psx_advance_cycles(10);  // arms the next sample at 1010
  EXPECT_EQ(psx_next_service_cycle, 1010u);
  psx_advance_cycles(1000);
  psx_advance_cycles(2500);
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
  ASSERT_EQ(g_samples.size(), 2u);
  EXPECT_EQ(g_samples[0], (std::pair<uint64_t, uint32_t>{1010, 1}));
  EXPECT_EQ(g_samples[1], (std::pair<uint64_t, uint32_t>{3510, 2}));
}

TEST_F(Clock, RestoreResyncAndBootReset) {
  psx_advance_cycles(100);
  uint32_t acc = 9;
  g_psx_cyc_local_acc = &acc;
  psx_cyc_charge(3);
  g_psx_cyc_bb_defer = 2;
  psx_cycle_count = 5000;  // a restored counter
  psx_cycles_resync_after_restore();
  EXPECT_EQ(acc, 0u);
  EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
  EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  EXPECT_EQ(psx_devices_synced_cycle(), 5000u);
  EXPECT_EQ(psx_next_service_cycle, 0u);
  psx_advance_cycles(1);
  EXPECT_EQ(fakes().timers.time, 101u);  // devices did not jump over the restore
  psx_cycles_reset_for_boot();
  EXPECT_EQ(psx_get_cycle_count(), 0u);
  EXPECT_EQ(psx_devices_synced_cycle(), 0u);
}

// Fake devices that raise their interrupt lines at their events, for the
// interrupt-register reads below.
void raise_on_hits(EventDevice &d, uint32_t s, uint32_t line) {
  const size_t before = d.hits.size();
  d.advance(s);
  for (size_t i = before; i < d.hits.size(); ++i) psx_irq_raise(line, 0);
}

PsxDeviceOps raising_ops() {
  PsxDeviceOps ops = *fake_device_ops();
  ops.sio_advance = [](uint32_t s) { raise_on_hits(fakes().sio, s, 8); };
  ops.cdrom_advance = [](uint32_t s) { raise_on_hits(fakes().cdrom, s, 2); };
  ops.dma_advance = [](uint32_t s) { raise_on_hits(fakes().dma, s, 3); };
  ops.timers_advance = [](uint32_t s) { raise_on_hits(fakes().timers, s, 4); };
  // A command write answered 40 cycles later: the event comes nearer than
  // the deadline, which the write leaves where it was.
  ops.cdrom_write = [](uint32_t, uint32_t) { fakes().cdrom.events.push_front(fakes().cdrom.time + 40); };
  return ops;
}

// What the guest saw reading I_STAT and I_MASK (every width and lane) after
// every charge of a scripted run with device IRQs, acknowledges, mask stores,
// a VBlank and SIO progress; the cycle each device reached its events; the
// guest-cycle samples taken (cycle, weight); and how many services ran.
struct InterruptReadRun {
  std::vector<uint32_t> seen;
  std::vector<uint64_t> hits;
  std::vector<std::pair<uint64_t, uint32_t>> samples;
  uint64_t services = 0;
};

std::vector<std::pair<uint64_t, uint32_t>> &cycle_samples() {
  static std::vector<std::pair<uint64_t, uint32_t>> v;
  return v;
}

InterruptReadRun run_interrupt_reads(bool full_sync, uint32_t sample_period = 0) {
  const int32_t default_sync = g_device_read_full_sync;
  cycle_samples().clear();
  psx_cycle_sample_period = sample_period;
  psx_cycle_sample_hook = nullptr;
  if (sample_period) psx_cycle_sample_hook = [](uint64_t cycle, uint32_t k) { cycle_samples().emplace_back(cycle, k); };
  psx_cycles_reset_for_boot();
  interrupts_init();
  fakes() = Fakes{};
  const PsxDeviceOps ops = raising_ops();
  psx_device_ops_set(&ops);
  schedule(fakes().timers, {300, 301, 2000, 2001, 5003, 9000});
  schedule(fakes().dma, {120, 2000, 4000, 7777});
  schedule(fakes().cdrom, {999, 6100});
  schedule(fakes().sio, {1500, 8200});
  schedule(fakes().gpu_queue, {2500, 2502});
  interrupts_set_cycles_since_vblank(564480 - 6000);  // a VBlank inside the run
  g_device_read_full_sync = full_sync ? 1 : 0;
  g_plp_cycle_diag = 1;
  g_plp_svc_calls = 0;
  InterruptReadRun r;
  for (uint32_t step = 0; psx_get_cycle_count() < 10000; ++step) {
    psx_cyc_charge(1 + step % 3);
    if (step % 97 == 0) psx_advance_cycles(step % 40);  // a longer stretch between reads
    if (step % 5 == 4) continue;  // a charge without reads: the deadline alone decides the service
    r.seen.push_back(mmio_read32(0x1F801070u));
    r.seen.push_back(mmio_read16(0x1F801072u));
    r.seen.push_back(mmio_read8(0x1F801071u));
    r.seen.push_back(mmio_read16(0x1F801074u));
    r.seen.push_back(mmio_read8(0x1F801074u));
    if (step % 211 == 0) mmio_write32(0x1F801070u, ~0x10u);  // acknowledge the timer
    if (step % 503 == 0) mmio_write16(0x1F801070u, 0);        // acknowledge everything
    if (step == 1200) mmio_write32(0x1F801074u, 0x1Du);
    if (step == 1700) mmio_write8(0x1F801801u, 0x01);  // a CD-ROM command
    if (step == 2600) ++fakes().sio_seq;  // SIO progress the service must note
    if (step % 700 == 0) mmio_read32(0x1F801000u);  // memory control, of no family: full sync
  }
  for (EventDevice *d : {&fakes().sio, &fakes().cdrom, &fakes().dma, &fakes().timers, &fakes().gpu_queue})
    r.hits.insert(r.hits.end(), d->hits.begin(), d->hits.end());
  r.hits.push_back(fakes().vblank_tick_cycle);
  r.services = g_plp_svc_calls;
  r.samples = cycle_samples();
  g_plp_cycle_diag = 0;
  g_device_read_full_sync = default_sync;
  psx_cycle_sample_period = 0;
  psx_cycle_sample_hook = nullptr;
  psx_device_ops_set(fake_device_ops());
  return r;
}

// Without the guest-cycle sampler, and with it (samples every 700 cycles,
// taken at the services: the reads must leave them where the full sync has
// them).
TEST_F(Clock, InterruptRegisterReadsSeeTheSameAsWithTheFullSyncAtEveryCycle) {
  for (const uint32_t period : {0u, 700u}) {
    SCOPED_TRACE("sample period " + std::to_string(period));
    const InterruptReadRun full = run_interrupt_reads(true, period);
    const InterruptReadRun own = run_interrupt_reads(false, period);
    ASSERT_EQ(own.seen.size(), full.seen.size());
    for (size_t i = 0; i < full.seen.size(); ++i)
      ASSERT_EQ(own.seen[i], full.seen[i]) << "read " << i % 5 << " of read round " << i / 5;
    EXPECT_EQ(own.hits, full.hits);
    EXPECT_EQ(own.samples, full.samples);
    // The run shows something: IRQs were seen, acknowledged and masked,
    // samples were taken, and the reads left most services out.
    EXPECT_EQ(full.hits.size(), 18u);  // 17 device events and the VBlank
    EXPECT_NE(full.hits.back(), 0u);
    EXPECT_EQ(full.samples.size(), period ? 10000u / period : 0u);
    uint32_t seen_bits = 0;
    for (size_t i = 0; i < full.seen.size(); i += 5) seen_bits |= full.seen[i];
    EXPECT_EQ(seen_bits & 0x11Du, 0x11Du);
    EXPECT_LT(own.services * 4, full.services);
  }
}

TEST_F(Clock, InterruptRegisterReadLeavesTheDevicesWhereTheyAreOnlyWhenNothingIsDue) {
  EXPECT_EQ(g_device_read_full_sync, 0) << "the interrupt-register sync is the default";
  schedule(fakes().timers, {500});
  psx_advance_cycles(10);
  mmio_read32(0x1F801070u);  // the first read after boot services (watchdog due)
  EXPECT_EQ(fakes().timers.time, 10u);
  psx_advance_cycles(100);
  mmio_read32(0x1F801070u);
  EXPECT_EQ(fakes().timers.time, 10u);  // no event due: not advanced
  EXPECT_EQ(psx_next_service_cycle, 500u);
  mmio_read32(0x1F801800u);  // another device's register: all devices to now
  EXPECT_EQ(fakes().timers.time, 110u);
  psx_advance_cycles(389);
  g_device_read_full_sync = 1;
  mmio_read32(0x1F801074u);
  g_device_read_full_sync = 0;
  EXPECT_EQ(fakes().timers.time, 499u);  // the test switch: the full sync
  ++fakes().sio_seq;
  psx_advance_cycles(1);
  EXPECT_EQ(fakes().timers.time, 500u);  // the event's own service
  EXPECT_EQ(fakes().timers.hits.size(), 1u);
  psx_advance_cycles(5);
  ++fakes().sio_seq;
  mmio_read16(0x1F801070u);
  EXPECT_EQ(fakes().timers.time, 505u);  // SIO progress to note: the full sync
}

// A device family's read (here the SPU's): the device's own check, told how
// far the devices are behind, and the settled rule decide besides the
// events; the counts say which reads took the full sync.
struct QuietAsk {
  bool answer = true;
  std::vector<uint64_t> behind;
};
QuietAsk &quiet_ask() {
  static QuietAsk q;
  return q;
}

TEST_F(Clock, DeviceFamilyReadSyncsAllDevicesOnlyWhenItsDeviceOrAWriteAsks) {
  PsxDeviceOps ops = *fake_device_ops();
  ops.spu_read_quiet_for = [](uint32_t address, uint64_t behind) {
    EXPECT_EQ(address, 0x1F801DAEu);
    quiet_ask().behind.push_back(behind);
    return quiet_ask().answer ? 1 : 0;
  };
  psx_device_ops_set(&ops);
  quiet_ask() = QuietAsk{};
  schedule(fakes().timers, {500});
  const auto spustat = [] { mmio_read16(0x1F801DAEu); };
  psx_advance_cycles(10);
  spustat();  // the first read after boot services (watchdog due)
  EXPECT_EQ(fakes().timers.time, 10u);
  psx_advance_cycles(100);
  spustat();
  EXPECT_EQ(fakes().timers.time, 10u);  // nothing due and the SPU vouches: not advanced
  EXPECT_EQ(quiet_ask().behind.back(), 100u);
  quiet_ask().answer = false;
  psx_advance_cycles(5);
  spustat();
  EXPECT_EQ(fakes().timers.time, 115u);  // the SPU does not: all devices to now
  quiet_ask().answer = true;
  psx_advance_cycles(5);
  mmio_write16(0x1F801D80u, 0x1234);  // a register write
  psx_advance_cycles(5);
  spustat();
  EXPECT_EQ(fakes().timers.time, 125u);  // no device step since the write: the full sync
  psx_advance_cycles(5);
  spustat();
  EXPECT_EQ(fakes().timers.time, 125u);  // settled again
  mmio_read32(0x1F801000u);  // memory control, of no family: the full sync
  EXPECT_EQ(fakes().timers.time, 130u);
  psx_advance_cycles(370);  // the timer's event: its own service
  EXPECT_EQ(fakes().timers.hits, (std::vector<uint64_t>{500}));
  EXPECT_EQ(g_device_reads[PSX_READ_SYNC_SPU], 5u);
  EXPECT_EQ(g_device_read_full_syncs[PSX_READ_SYNC_SPU], 3u);
  EXPECT_EQ(g_device_reads[PSX_READ_SYNC_ALL], 1u);
  EXPECT_EQ(g_device_read_full_syncs[PSX_READ_SYNC_ALL], 1u);
  // The fake devices give no checks: their families' reads take the full sync.
  psx_device_ops_set(fake_device_ops());
  psx_advance_cycles(5);
  spustat();
  EXPECT_EQ(fakes().timers.time, 505u);
  EXPECT_EQ(quiet_ask().behind.size(), 3u);  // the first read and the one after the write did not ask
  psx_cycles_reset_for_boot();
  EXPECT_EQ(g_device_reads[PSX_READ_SYNC_SPU], 0u);
}

// Every distance the clock asks the real devices for, from device time
// `base` with the counter run ahead, is what the device answers with the
// counter at `base`; the query leaves the counter where it is. The CD-ROM's
// answer, the GPU's drawing timer and the SPU sample points fall at absolute
// cycles, so their distances shrink as the base moves on.
TEST_F(Clock, DistanceQueriesBehindTheCounterAnswerAsTheCounterAtTheBaseWould) {
  psx_device_ops_set(nullptr);  // the real devices
  const PsxDeviceOps *d = g_psx_devices;
  kelvantor::test::init_devices_in_session_order();
  cdrom_init("");
  interrupts_reset_env_cache_for_tests();
  psx_set_midframe_audio_pump([] {});
  const int timing = gpu_draw_timing();
  gpu_set_draw_timing(1);
  psx_advance_cycles(1000);
  psx_devices_mmio_sync();
  d->spu_write(0x1F801DAAu, 0x8040u);  // SPU on, its interrupt enabled: sample points count
  d->cdrom_write(0x1F801800u, 1);
  d->cdrom_write(0x1F801802u, 0x1F);  // every CD-ROM interrupt enabled
  d->cdrom_write(0x1F801800u, 0);
  d->cdrom_write(0x1F801801u, 0x01);  // GetStat: its interrupt falls due later
  // Large flat quads: the drawing timer holds the next DMA block back once
  // the first one's time is owed.
  for (int i = 0; i < 3; ++i)
    for (uint32_t w : {0x28FFFFFFu, 0x00000000u, 0x000003FFu, 0x01FF0000u, 0x01FF03FFu}) d->gpu_write_gp0(w);
  const uint64_t synced = psx_devices_synced_cycle();
  ASSERT_EQ(synced, psx_cycle_count);
  psx_cycle_count += 3000;  // the counter runs ahead; the devices stay
  const uint64_t counter = psx_cycle_count;

  struct Answers {
    uint32_t timers, cdrom, gpu_model, gpu_queue, dma_internal, dma_deliverable, dma_irq, sio, spu;
    bool operator==(const Answers &) const = default;
  };
  auto moved = [&](uint64_t base) {  // the counter moved to the base, as the clock once did
    psx_cycle_count = base;
    const Answers a{timers_cycles_to_irq(~0u),
                    cdrom_cycles_to_irq(~0u),
                    source_gpu_runtime_cycles_to_event(),
                    gpu_queue_cycles_to_event(),
                    dma_cycles_to_internal_event(),
                    dma_cycles_to_deliverable_irq(~0u),
                    dma_cycles_to_irq(~0u),
                    sio_cycles_to_irq(~0u),
                    psx_spu_sample_event_cycles_to_next()};
    psx_cycle_count = counter;
    return a;
  };
  auto from = [&](uint64_t base) {
    return Answers{d->timers_cycles_to_irq_from(~0u, base),
                   d->cdrom_cycles_to_irq_from(~0u, base),
                   d->source_gpu_runtime_cycles_to_event_from(base),
                   d->gpu_queue_cycles_to_event_from(base),
                   d->dma_cycles_to_internal_event_from(base),
                   d->dma_cycles_to_deliverable_irq_from(~0u, base),
                   d->dma_cycles_to_irq_from(~0u, base),
                   d->sio_cycles_to_irq_from(~0u, base),
                   psx_spu_sample_event_cycles_to_next_from(base)};
  };
  for (uint64_t behind : {3000u, 2999u, 1700u, 1u, 0u}) {
    const uint64_t base = counter - behind;
    const Answers want = moved(base), got = from(base);
    EXPECT_EQ(got.timers, want.timers) << behind;
    EXPECT_EQ(got.cdrom, want.cdrom) << behind;
    EXPECT_EQ(got.gpu_model, want.gpu_model) << behind;
    EXPECT_EQ(got.gpu_queue, want.gpu_queue) << behind;
    EXPECT_EQ(got.dma_internal, want.dma_internal) << behind;
    EXPECT_EQ(got.dma_deliverable, want.dma_deliverable) << behind;
    EXPECT_EQ(got.dma_irq, want.dma_irq) << behind;
    EXPECT_EQ(got.sio, want.sio) << behind;
    EXPECT_EQ(got.spu, want.spu) << behind;
    EXPECT_EQ(psx_cycle_count, counter) << "a query moved the counter";
  }
  // The absolute dues are really there: each distance shrinks with the base.
  const Answers at_sync = from(synced), later = from(synced + 700);
  ASSERT_NE(at_sync.cdrom, 0xFFFFFFFFu);
  ASSERT_GT(at_sync.cdrom, 700u);
  EXPECT_EQ(later.cdrom, at_sync.cdrom - 700);
  ASSERT_NE(at_sync.gpu_queue, 0xFFFFFFFFu);
  ASSERT_GT(at_sync.gpu_queue, 700u);
  EXPECT_EQ(later.gpu_queue, at_sync.gpu_queue - 700);
  EXPECT_EQ(at_sync.spu, 768 - synced % 768);
  EXPECT_EQ(later.spu, 768 - (synced + 700) % 768);
  // The read and write paths ask from where the devices stand: the
  // deadline a register write pulls in lies at the CD-ROM's answer, not
  // 3000 cycles beyond it.
  psx_next_service_cycle = counter + 16384;
  psx_devices_note_register_write(1);
  uint32_t nearest = interrupts_cycles_to_vblank();
  for (uint32_t v : {at_sync.timers, at_sync.cdrom, at_sync.gpu_model, at_sync.gpu_queue, at_sync.dma_internal,
                     at_sync.sio, at_sync.spu})
    nearest = v < nearest ? v : nearest;
  EXPECT_EQ(psx_next_service_cycle, synced + nearest);
  psx_devices_mmio_sync();
  gpu_set_draw_timing(timing);
  psx_set_midframe_audio_pump(nullptr);
  cdrom_init("");
}

TEST_F(Clock, ConservativeSwitchComesFromTheEnvironment) {
  setenv("PSX_EVENT_STEP_CONSERVATIVE", "1yes", 1);
  psx_event_step_conservative_env_init();
  EXPECT_EQ(g_event_step_conservative, 1);
  setenv("PSX_EVENT_STEP_CONSERVATIVE", "0", 1);
  psx_event_step_conservative_env_init();
  EXPECT_EQ(g_event_step_conservative, 0);
  unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
}

}  // namespace
