// CD-ROM diagnostics: the event trace ring, command history, timing records
// and their statistics JSON, read bursts and silent reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom_harness.h"

namespace {

TEST(CdromDiag, TraceWrapsAfterItsSlots) {
  cdrom_debug_clear_trace();
  for (uint32_t i = 0; i <= kCdromTraceSlots; ++i) cdrom_internal::trace('W', 0x1F801800, i, 1);
  const CdromTraceRecord *ring = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&ring), uint64_t(kCdromTraceSlots) + 1);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring[0].seq, uint64_t(kCdromTraceSlots));
  EXPECT_EQ(ring[0].value, kCdromTraceSlots);
  EXPECT_EQ(ring[1].seq, 1u);
  EXPECT_EQ(ring[0].kind, 'W');
  cdrom_debug_clear_trace();
  EXPECT_EQ(cdrom_debug_get_trace(&ring), 0u);
  EXPECT_EQ(ring[0].seq, 0u);
  EXPECT_EQ(ring[0].value, 0u);
}

TEST(CdromDiag, CommandHistoryKeepsParametersAndClampsTheCount) {
  cdrom_init("");
  cdrom_debug_clear_command_history();
  const uint8_t params[20] = {0x00, 0x02, 0x16, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0x77, 0x88};
  cdrom_internal::record_command_history(81, 0x02, params, 3);
  cdrom_internal::record_command_history(67, 0x19, params, 20);
  const CdromCommandRecord *ring = nullptr;
  ASSERT_EQ(cdrom_debug_get_command_history(&ring), 2u);
  EXPECT_EQ(ring[0].kind, 81);
  EXPECT_EQ(ring[0].cmd, 0x02);
  EXPECT_EQ(ring[0].param_count, 3);
  EXPECT_EQ(ring[0].params[2], 0x16);
  EXPECT_EQ(ring[0].params[3], 0);  // zero-filled beyond the count
  EXPECT_EQ(ring[1].param_count, 16);
  EXPECT_EQ(ring[1].params[15], 9);
  EXPECT_EQ(ring[1].status, 0x10);  // no disc
}

TEST(CdromDiag, TimingRecordTooFarBehindReadsAsZero) {
  cdrom_init("");
  const uint64_t base = cdrom_timing_total();
  for (uint32_t i = 0; i < kCdromTimingSlots + 1; ++i) cdrom_timing_open(1000 + i, 1000 + i, int32_t(i), 0x01);
  const uint64_t total = cdrom_timing_total();
  EXPECT_EQ(total, base + kCdromTimingSlots + 1);
  CdromTimingRecord r{};
  EXPECT_EQ(cdrom_timing_record(total - kCdromTimingSlots - 1, &r), 0);
  ASSERT_EQ(cdrom_timing_record(total - kCdromTimingSlots, &r), 1);
  EXPECT_EQ(r.seq, total - kCdromTimingSlots);
  EXPECT_EQ(cdrom_timing_record(total, &r), 0);
  EXPECT_EQ(cdrom_timing_record(total - 1, nullptr), 0);
}

TEST(CdromDiag, StatsJsonParsesWithMembersInOrder) {
  cdrom_init("");
  cdrom_timing_reset();
  const uint64_t a = cdrom_timing_open(1000, 1000, 1, 0x01);  // exact
  const uint64_t b = cdrom_timing_open(2000, 2050, 2, 0x01);  // 50 late
  cdrom_timing_open(3000, 2990, 3, 0x01);                     // early
  cdrom_timing_open(4000, 10000, 4, 0x01 | 0x04);             // 6000 late, held
  cdrom_timing_open(5000, 5000, 5, 0);                        // not delivered
  cdrom_timing_mark(a, 0x10, 1100);
  cdrom_timing_mark(b, 0x20, 2050 + 500000);
  cdrom_timing_probe(0, 700);
  cdrom_timing_probe(4, 300);
  char buf[4096];
  cdrom_timing_stats_json(buf, sizeof buf);
  const auto j = nlohmann::ordered_json::parse("{" + std::string(buf) + "}");
  const std::vector<std::string> order = {
      "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early", "schedule_late",
      "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg", "arm_delay_max",
      "intc_exposed", "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost",
      "dma_refills", "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles", "pause_count",
      "pause_cycles", "seek_count", "seek_cycles", "motor_count", "motor_cycles", "stop_count", "stop_cycles",
      "latency_upper_cycles"};
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, order);
  EXPECT_EQ(j["records"], 5);
  EXPECT_EQ(j["data_sectors"], 4);
  EXPECT_EQ(j["schedule_exact"], 1);
  EXPECT_EQ(j["schedule_early"], 1);
  EXPECT_EQ(j["schedule_late"], 2);
  EXPECT_EQ(j["late_cycles_max"], 6000);
  EXPECT_EQ(j["late_bins"], nlohmann::json({1, 1, 0, 0, 1}));
  EXPECT_EQ(j["irq_armed"], 1);
  EXPECT_EQ(j["arm_delay_max"], 100);
  EXPECT_EQ(j["intc_exposed"], 1);
  EXPECT_EQ(j["exposure_over_1x_sector"], 1);
  EXPECT_EQ(j["pended"], 1);
  EXPECT_EQ(j["data_span_cycles"], 9000);
  EXPECT_EQ(j["latency_upper_cycles"], 1000);
  char tiny[1] = {'x'};
  cdrom_timing_stats_json(tiny, 0);
  EXPECT_EQ(tiny[0], 'x');
}

TEST(CdromDiag, BurstsFromFrames) {
  cdrom_init("");
  cdrom_burst_note_sector(10, 100, 32, 1);
  cdrom_burst_note_sector(20, 200, 32, 1);
  cdrom_burst_note_sector(55, 300, 32, 4);
  EXPECT_EQ(cdrom_get_burst_total(), 2u);
  CdromBurst out[4];
  ASSERT_EQ(cdrom_get_bursts(out, 4), 2);
  EXPECT_EQ(out[0].first_frame, 55u);  // newest first
  EXPECT_EQ(out[0].divisor, 4);
  EXPECT_EQ(out[1].first_frame, 10u);
  EXPECT_EQ(out[1].last_frame, 20u);
  EXPECT_EQ(out[1].sectors, 2u);
  EXPECT_EQ(cdrom_get_bursts(out, 1), 1);
  EXPECT_EQ(cdrom_get_bursts(nullptr, 4), 0);
}

TEST(CdromDiag, SilentReadRuns) {
  cdrom_init("");
  cdrom_stream_opened();
  cdrom_stream_closed();
  cdrom_stream_opened();
  cdrom_stream_closed();
  uint32_t starts = 0, silent = 0, run = 0;
  cdrom_silent_read_stats(&starts, &silent, &run);
  EXPECT_EQ(starts, 2u);
  EXPECT_EQ(silent, 2u);
  EXPECT_EQ(run, 2u);
  cdrom_stream_opened();
  cdrom_timing_open(1, 1, 0, 0x01);
  cdrom_stream_closed();
  cdrom_stream_opened();
  cdrom_stream_closed();
  cdrom_silent_read_stats(nullptr, &silent, &run);
  EXPECT_EQ(silent, 3u);
  EXPECT_EQ(run, 2u);  // the stream with a record reset the run
  cdrom_stream_closed();  // closing twice counts nothing
  cdrom_silent_read_stats(nullptr, &silent, nullptr);
  EXPECT_EQ(silent, 3u);
}

}  // namespace

namespace {

using namespace cdrom_test;

class CdromSectorDiag : public CdromHarness {};

// A data read fills the sector history with the sector's first bytes, opens
// one timing record per sector and is no silent read.
TEST_F(CdromSectorDiag, ReadFillsSectorHistoryAndLastSector) {
  mount("cd_rawbin");
  cdrom_debug_clear_sector_history();
  const uint64_t timing0 = cdrom_timing_total();
  auto_ack = true;
  setloc(16);
  command(0x06);
  for (int i = 0; i < 4 && (raises.empty() || raises.back().flag != 1); ++i) ASSERT_TRUE(run_to_raise());
  ASSERT_EQ(raises.back().flag, 1);
  command(0x09);
  run(2000000);
  const CdromSectorRecord *ring = nullptr;
  const uint64_t n = cdrom_debug_get_sector_history(&ring);
  ASSERT_GE(n, 1u);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring[0].lba, 16);
  EXPECT_EQ(ring[0].delivered_as_data, 1);
  EXPECT_EQ(ring[0].copied, 128);
  EXPECT_EQ(ring[0].length, 2048);
  const Bytes disc = raw_disc_bytes(16, 1, 24, 128);
  ASSERT_EQ(disc.size(), 128u);
  EXPECT_EQ(Bytes(ring[0].head, ring[0].head + 128), disc);
  EXPECT_EQ(cdrom_timing_total() - timing0, n);
  uint32_t silent = 99;
  cdrom_silent_read_stats(nullptr, &silent, nullptr);
  EXPECT_EQ(silent, 0u);

  uint8_t buf[64];
  CdromLastSectorInfo info{};
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 64, buf, &info), 64);
  EXPECT_EQ(info.last_size, 2048);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 64, buf, nullptr), 8);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 64, buf, nullptr), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 64, nullptr, nullptr), 0);
}

// A read whose guest acknowledges late: timing records mark the INT1s set,
// raised and held (one held INT1 lost to a newer sector); the probe
// counters see the read start and the pause; the controller snapshot shows
// the same counters.
TEST_F(CdromSectorDiag, TimingMarksProbesAndControllerSnapshot) {
  mount("cd_rawbin");
  auto_ack = true;
  setloc(16);
  cdrom_timing_reset();
  const uint64_t first = cdrom_timing_total();
  command(0x06);
  ASSERT_TRUE(run_to_raise());  // INT3
  ASSERT_TRUE(run_to_raise());  // the first INT1
  ASSERT_EQ(raises.back().flag, 1);
  const uint64_t first_int1 = psx_cycle_count;
  auto_ack = false;
  ASSERT_TRUE(run_to_raise());  // the second INT1, left unacknowledged
  run(2 * 451584);              // two more sectors come while it stands
  auto_ack = true;
  ack();
  run(600);
  command(0x09);
  run(4000000);

  CdromTimingRecord r{};
  ASSERT_EQ(cdrom_timing_record(first, &r), 1);
  EXPECT_EQ(r.lba, 16);
  EXPECT_EQ(r.flags & 0x31, 0x31) << "delivered, INT1 set and raised";
  EXPECT_EQ(r.int1_set, first_int1);
  EXPECT_EQ(r.int1_raised, first_int1);
  ASSERT_EQ(cdrom_timing_record(first + 2, &r), 1);
  EXPECT_EQ(r.flags & 0x0C, 0x0C) << "held, then lost to the next sector";
  ASSERT_EQ(cdrom_timing_record(first + 3, &r), 1);
  EXPECT_EQ(r.flags & 0x34, 0x34) << "held, then set and raised after the acknowledge";

  char buf[2048];
  cdrom_timing_stats_json(buf, sizeof buf);
  const auto j = nlohmann::json::parse("{" + std::string(buf) + "}");
  EXPECT_GE(j["irq_armed"].get<uint64_t>(), 3u);
  EXPECT_GE(j["intc_exposed"].get<uint64_t>(), 3u);
  EXPECT_EQ(j["lost"].get<uint64_t>(), 1u);
  EXPECT_GE(j["pended"].get<uint64_t>(), 2u);
  EXPECT_EQ(j["read_start_count"].get<uint64_t>(), 1u);
  EXPECT_EQ(j["pause_count"].get<uint64_t>(), 1u);
  EXPECT_GT(j["pause_cycles"].get<uint64_t>(), 1000000u);

  CdromDebugSnapshot snap;
  cdrom_debug_snapshot(&snap);
  const CdromTraceRecord *ring = nullptr;
  EXPECT_EQ(snap.trace_seq, cdrom_debug_get_trace(&ring));
  EXPECT_EQ(snap.disc_present, 1);
  EXPECT_EQ(snap.reading, 0);
  EXPECT_EQ(snap.int1_lost, 1u);
  EXPECT_GE(snap.int1_held, 2u);
  EXPECT_EQ(snap.setloc_f, 16 + 0);  // 00:02:16 is LBA 16
  EXPECT_EQ(snap.last_size, 2048);
  cdrom_debug_snapshot(nullptr);
}

}  // namespace
