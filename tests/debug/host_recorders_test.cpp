// Host spans and frame stamps, the latency ring, the guest cycle profile and
// the BIOS-call recorder, with their commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>
#include "core/cycles.h"
#include "core/frame_counter.h"
#include "core/mmio.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "debug/host_span.h"
#include "debug/latency_ring.h"
#include "debug/recorders.h"
#include "debug/server_transport.h"
#include "debug_test_machine.h"

namespace kelvantor::debugtest {
namespace {

using json = nlohmann::json;

json cmd(const std::string &line) { return json::parse(debug_server_run_line(line)); }

// Spans are process-wide: each check reads relative to the total it starts at.
TEST(HostSpans, FloorSaturationAndKindNames) {
  const uint64_t base = host_span_total();
  host_span_record(16, 1000, 49, 7);
  EXPECT_EQ(host_span_total(), base);
  host_span_record(16, 1000, 50, 7);
  host_span_record(3, 2000, 0x1FFFFFFFFull, 9);
  ASSERT_EQ(host_span_total(), base + 2);
  HostSpanInfo e{};
  ASSERT_EQ(host_span_get(base, &e), 1);
  EXPECT_EQ(e.duration_us, 50u);
  EXPECT_EQ(e.arg, 7u);
  EXPECT_EQ(e.kind, 16);
  ASSERT_EQ(host_span_get(base + 1, &e), 1);
  EXPECT_EQ(e.duration_us, 0xFFFFFFFFu);
  EXPECT_EQ(host_span_get(base + 2, &e), 0);
  EXPECT_EQ(host_span_get(base, nullptr), 0);
  EXPECT_STREQ(host_span_kind_name(16), "disc_read");
  EXPECT_STREQ(host_span_kind_name(0), "none");
  EXPECT_STREQ(host_span_kind_name(17), "?");
  // A span closed right after it began is below the floor.
  const uint64_t t = host_span_total();
  host_span_end(5, host_span_begin(), 0);
  EXPECT_EQ(host_span_total(), t);
}

TEST(HostSpans, RingWrapsAndTheCommandClampsItsCount) {
  for (uint32_t i = 0; i < kHostSpanSlots + 1; ++i) host_span_record(9, i, 60, i);
  const uint64_t total = host_span_total();
  HostSpanInfo e{};
  EXPECT_EQ(host_span_get(total - kHostSpanSlots - 1, &e), 0);
  EXPECT_EQ(host_span_get(total - kHostSpanSlots, &e), 1);
  json r = cmd("{\"cmd\":\"host_span_ring\",\"id\":4,\"n\":0}");
  EXPECT_EQ(r["oldest"], total - kHostSpanSlots);
  EXPECT_EQ(r["events"].size(), 1u);
  EXPECT_EQ(r["events"][0][1], "ac_request");
  r = cmd("{\"cmd\":\"host_span_ring\",\"id\":4,\"n\":100000}");
  EXPECT_LE(r["events"].size(), kHostSpanSlots);
  EXPECT_GT(r["events"].size(), 60000u);
  r = cmd("{\"cmd\":\"host_span_ring\",\"id\":4,\"from\":" + std::to_string(total - 2) + "}");
  ASSERT_EQ(r["events"].size(), 2u);
  EXPECT_EQ(r["events"][1][0], total - 1);
}

TEST(HostFrameStamps, OneStampPerFrameAndEmuThreadMark) {
  const uint64_t base = host_frame_stamp_total();
  host_frame_stamp(41, 1234, 0);
  host_frame_stamp(42, 5678, 0);
  ASSERT_EQ(host_frame_stamp_total(), base + 2);
  uint32_t frame = 0, a = 0;
  uint64_t t1 = 0, t2 = 0;
  ASSERT_EQ(host_frame_stamp_get(base, &frame, &t1, &a, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(frame, 41u);
  EXPECT_EQ(a, 1234u);
  ASSERT_EQ(host_frame_stamp_get(base + 1, nullptr, &t2, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_GE(t2, t1);
  EXPECT_EQ(host_frame_stamp_get(base + 2, &frame, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // Spans now carry the stamped frame, and whether the stamping thread made them.
  const uint64_t s = host_span_total();
  host_span_record(1, 0, 80, 0);
  std::thread other([] { host_span_record(2, 0, 80, 0); });
  other.join();
  HostSpanInfo e{};
  ASSERT_EQ(host_span_get(s, &e), 1);
  EXPECT_EQ(e.frame, 42u);
  EXPECT_EQ(e.on_emu_thread, 1);
  ASSERT_EQ(host_span_get(s + 1, &e), 1);
  EXPECT_EQ(e.on_emu_thread, 0);

  json r = cmd("{\"cmd\":\"frame_wall_ring\",\"id\":2,\"from\":" + std::to_string(base) + "}");
  EXPECT_EQ(r["stride"], 6);
  ASSERT_GE(r["f"].size(), 12u);
  EXPECT_EQ(r["f"][0], 41);
  EXPECT_EQ(r["f"][6], 42);
  EXPECT_EQ(r["f"][8], 5678);
  const uint64_t above = host_frame_stamp_total() + 10;
  r = cmd("{\"cmd\":\"frame_wall_ring\",\"id\":2,\"from\":" + std::to_string(above) + "}");
  EXPECT_EQ(r["from"], above);
  EXPECT_EQ(r["f"].size(), 0u);
}

TEST(HostProfile, NoBackEndAnswersAnEmptyProfile) {
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"host_profile\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x0\",\"samples\":0,\"unbinned\":0,"
            "\"top\":[],\"modules\":[]}\n");
}

// The latency ring on a hand-driven counter.
uint64_t g_ticks = 0;
uint64_t fake_counter() { return g_ticks; }

TEST(LatencyRing, StatisticsForOneAndTwoSamples) {
  latency_ring_set_clock_for_tests(fake_counter, 1000000);  // 1 tick = 1 us
  // Nothing opened yet in this program.
  json r = cmd("{\"cmd\":\"latency\",\"id\":1,\"raw\":1}");
  EXPECT_EQ(r["summary"]["frames"], 0);
  EXPECT_EQ(r["summary"]["frame_period"]["n"], 0);
  EXPECT_EQ(r["summary"]["input_to_swap"]["mean_us"], 0.0);
  EXPECT_EQ(r["frames"].size(), 0u);
  latency_ring_mark(1);  // nothing to mark yet
  latency_ring_mark(0);
  latency_ring_mark(4);

  latency_ring_set_backend("opengl-with-a-long-name");
  g_ticks = 1000;
  latency_ring_frame_begin();
  g_ticks = 1100;
  latency_ring_mark(2);
  g_ticks = 1150;
  latency_ring_mark(3);
  r = cmd("{\"cmd\":\"latency\",\"id\":1}");
  EXPECT_EQ(r["summary"]["backend"], "opengl-with-a-l");
  const json one = r["summary"]["input_to_swap"];
  EXPECT_EQ(one["n"], 1);
  EXPECT_EQ(one["p50_us"], 100.0);
  EXPECT_EQ(one["p95_us"], 100.0);
  EXPECT_EQ(r["summary"]["swap_block"]["mean_us"], 50.0);
  EXPECT_EQ(r["summary"]["input_to_paced"]["n"], 0);

  g_ticks = 2000;
  latency_ring_frame_begin();
  g_ticks = 2300;
  latency_ring_mark(2);
  latency_ring_mark(1);
  r = cmd("{\"cmd\":\"latency\",\"id\":1,\"window\":-5,\"raw\":1,\"count\":0}");
  const json two = r["summary"]["input_to_swap"];
  EXPECT_EQ(two["n"], 2);
  EXPECT_EQ(two["mean_us"], 200.0);
  EXPECT_EQ(two["min_us"], 100.0);
  EXPECT_EQ(two["p50_us"], 300.0);
  EXPECT_EQ(two["p95_us"], 300.0);
  EXPECT_EQ(r["summary"]["frame_period"]["mean_us"], 1000.0);
  ASSERT_EQ(r["frames"].size(), 2u);
  EXPECT_EQ(r["frames"][0]["input"], 0.0);
  EXPECT_EQ(r["frames"][0]["paced"], -1.0);
  EXPECT_EQ(r["frames"][1]["input"], 1000.0);
  EXPECT_EQ(r["frames"][1]["paced"], 1300.0);
  latency_ring_set_clock_for_tests(nullptr, 0);
}

class GuestCycleProfile : public DebugMachine {
 protected:
  void TearDown() override {
    guest_cycle_profile_reset_for_tests();
    unsetenv("PSX_GCP_PERIOD");
    DebugMachine::TearDown();
  }
  static void install(const char *period) {
    if (period) setenv("PSX_GCP_PERIOD", period, 1);
    else unsetenv("PSX_GCP_PERIOD");
    guest_cycle_profile_reset_for_tests();
    guest_cycle_profile_install();
  }
};

TEST_F(GuestCycleProfile, PeriodParsing) {
  const struct {
    const char *text;
    uint32_t period;
  } rows[] = {{nullptr, 4096}, {"", 4096}, {"0x1000", 4096}, {"010", 8}, {"0", 0}, {"100", 100}};
  for (const auto &row : rows) {
    install(row.text);
    EXPECT_EQ(guest_cycle_profile_period(), row.period) << (row.text ? row.text : "(unset)");
    EXPECT_EQ(psx_cycle_sample_period, row.period);
    EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
  }
}

// Binding the CPU arms nothing: only a server that listens, and so can be
// asked for the profile, has the device service take samples.
TEST_F(GuestCycleProfile, SamplesOnlyOnceTheServerListens) {
  unsetenv("PSX_GCP_PERIOD");
  guest_cycle_profile_reset_for_tests();
  debug_server_set_cpu(&cpu);
  EXPECT_EQ(psx_cycle_sample_period, 0u);
  EXPECT_EQ(psx_cycle_sample_hook, nullptr);
  debug_server_init_on(0);
  EXPECT_EQ(psx_cycle_sample_period, 4096u);
  EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
  debug_server_shutdown();
}

TEST_F(GuestCycleProfile, AggregatesByKeyWithWeights) {
  install("64");
  cpu.gpr[31] = 0x80001111u;
  g_psx_last_fn_entry = 0x80020000u;
  gcp_record(100, 1);
  gcp_record(200, 3);  // a late service: one sample of weight 3
  g_psx_last_fn_entry = 0x80030000u;
  cpu.gpr[31] = 0x80002222u;
  gcp_record(300, 1);
  EXPECT_EQ(guest_cycle_profile_total(), 3u);
  GuestCycleSample s{};
  ASSERT_EQ(guest_cycle_profile_get(1, &s), 1);
  EXPECT_EQ(s.weight, 3u);
  EXPECT_EQ(s.ra, 0x80001111u);
  EXPECT_EQ(guest_cycle_profile_get(3, &s), 0);

  const std::string head = debug_server_run_line("{\"cmd\":\"gcp_ring\",\"id\":1}");
  json h = json::parse(head);
  EXPECT_EQ(h["total"], 3);
  EXPECT_EQ(h["period"], 64);
  EXPECT_EQ(h["newest_cycle"], 300);
  EXPECT_FALSE(h.contains("top"));

  json fn = cmd("{\"cmd\":\"gcp_ring\",\"id\":1,\"key\":\"fn\"}");
  EXPECT_EQ(fn["rows"], 3);
  EXPECT_EQ(fn["weight"], 5);
  ASSERT_EQ(fn["top"].size(), 2u);
  EXPECT_EQ(fn["top"][0]["addr"], "0x80020000");
  EXPECT_EQ(fn["top"][0]["weight"], 4);
  EXPECT_EQ(fn["top"][0]["share"], 0.8);
  for (const char *key : {"ra", "r"}) {
    json ra = cmd(std::string("{\"cmd\":\"gcp_ring\",\"id\":1,\"key\":\"") + key + "\",\"top\":0}");
    ASSERT_EQ(ra["top"].size(), 1u);
    EXPECT_EQ(ra["top"][0]["addr"], "0x80001111");
  }
  json xyz = cmd("{\"cmd\":\"gcp_ring\",\"id\":1,\"key\":\"xyz\"}");
  EXPECT_EQ(xyz["top"][0]["addr"], "0x80020000");

  const kelvantor::debugtest::ClientFolder folder("gcp");
  const std::string csv = folder.path("gcp.csv");
  json w = cmd("{\"cmd\":\"gcp_ring\",\"id\":1,\"path\":\"" + folder.name("gcp.csv") + "\"}");
  EXPECT_EQ(w["rows"], 3);
  EXPECT_EQ(w["weight"], 5);
  std::FILE *f = std::fopen(csv.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  EXPECT_EQ(std::string(line).substr(0, 13), "0,100,0,1,0,0");
  std::fclose(f);
  std::remove(csv.c_str());
  json bad = cmd("{\"cmd\":\"gcp_ring\",\"id\":1,\"path\":\"" + folder.name("no/x.csv") + "\"}");
  EXPECT_EQ(bad["error"], "cannot open path");
  EXPECT_EQ(debug_server_run_line("{\"cmd\":\"starv_ring\",\"id\":9}"),
            "{\"id\":9,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n");
}

class BiosCalls : public DebugMachine {};

TEST_F(BiosCalls, RingAndDistinctCountsWithFilters) {
  const uint64_t base = psx_bioscall_total();
  for (int i = 0; i < 3; ++i) psx_bioscall_record(0xA0, 0x3F, 0x80001000u, i, 0, 0, 0, 0x80010000u);
  psx_bioscall_record(0xB0, 0x17, 0x80002000u, 0, 0, 0, 0, 0);
  json t = cmd("{\"cmd\":\"bioscall_dump\",\"id\":1,\"tail\":4}");
  EXPECT_EQ(t["total"], base + 4);
  ASSERT_EQ(t["entries"].size(), 4u);
  EXPECT_EQ(t["entries"][2]["a0"], "0x00000002");
  EXPECT_EQ(t["entries"][3]["table"], "0x000000B0");
  json b0 = cmd("{\"cmd\":\"bioscall_dump\",\"id\":1,\"tail\":4,\"table\":\"0xB0\",\"index\":23}");
  ASSERT_EQ(b0["entries"].size(), 1u);
  EXPECT_EQ(b0["entries"][0]["index"], 23);
  json counts = cmd("{\"cmd\":\"bioscall_dump\",\"id\":1,\"table\":\"0xA0\",\"index\":63}");
  ASSERT_EQ(counts["counts"].size(), 1u);
  EXPECT_GE(counts["counts"][0]["count"], 3);
}

TEST_F(BiosCalls, TtyDumpAndBiosInfo) {
  psx_guest_tty_reset();
  for (char c : std::string("hi\n")) psx_guest_tty_putchar(c);
  json r = cmd("{\"cmd\":\"guest_tty_dump\",\"id\":1}");
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["hex"], "68690a");
  r = cmd("{\"cmd\":\"guest_tty_dump\",\"id\":1,\"tail\":0}");
  EXPECT_EQ(r["tail"], 0);
  EXPECT_EQ(r["hex"], "");
  EXPECT_EQ(r["total"], 3);
  psx_guest_tty_reset();
  r = cmd("{\"cmd\":\"bios_info\",\"id\":1}");
  EXPECT_TRUE(r["ok"].get<bool>());
  // No image description is active in this machine: the declared sum is 0
  // and the generated BIOS's loaded sum is not.
  EXPECT_EQ(r["match"], 0);
}

}  // namespace
}  // namespace kelvantor::debugtest
