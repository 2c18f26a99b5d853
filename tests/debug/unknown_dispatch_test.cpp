// Unknown-dispatch recorder: the ring, the distinct-target table and the
// log command's tail and summary forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "debug/debug_server.h"
#include "debug/recorders.h"
#include "debug_test_machine.h"

namespace kelvantor::debugtest {
namespace {

using json = nlohmann::json;

class UnknownDispatch : public DebugMachine {
 protected:
  static json log(int tail) {
    return json::parse(run("{\"cmd\":\"unknown_dispatch_log\",\"id\":3,\"tail\":" + std::to_string(tail) + "}"));
  }
};

// The recorder is process-wide and never cleared, so the test reads totals
// relative to where it starts.
TEST_F(UnknownDispatch, TailSummaryAndRebuild) {
  const uint64_t base = crash_trace_unknown_seq_get();
  for (uint32_t i = 0; i < 5; ++i) psx_unknown_dispatch_record(0x80300000u, 0x00300000u, 0x80010010u + i, i, 7);
  for (uint32_t i = 0; i < 3; ++i) psx_unknown_dispatch_record(0xA0300400u, 0x00300400u, 0, 0, 0);
  psx_unknown_dispatch_record(0x80300800u, 0x00300800u, 0, 0, 0);
  ASSERT_EQ(crash_trace_unknown_seq_get(), base + 9);

  const json t = log(2);
  EXPECT_EQ(t["total"], base + 9);
  EXPECT_EQ(t["tail"], 2);
  ASSERT_EQ(t["entries"].size(), 2u);
  EXPECT_EQ(t["entries"][0]["seq"], base + 7);
  EXPECT_EQ(t["entries"][0]["addr"], "0xA0300400");
  EXPECT_EQ(t["entries"][1]["phys"], "0x00300800");

  // Counts per target in a summary (other tests' records may be there too).
  auto counts = [](const json &summary) {
    std::map<std::string, uint64_t> c;
    for (const json &row : summary["summary"]) c[row["phys"].get<std::string>()] = row["count"].get<uint64_t>();
    return c;
  };
  const json s = log(0);
  auto first = counts(s);
  EXPECT_EQ(first["0x00300000"], 5u);
  EXPECT_EQ(first["0x00300400"], 3u);
  EXPECT_EQ(first["0x00300800"], 1u);
  // Highest count first.
  uint64_t prev = UINT64_MAX;
  for (const json &row : s["summary"]) {
    EXPECT_LE(row["count"].get<uint64_t>(), prev);
    prev = row["count"].get<uint64_t>();
  }

  // The summary zeroed the counts it showed, then rebuilt the table from the
  // ring: a second summary shows the same counts for these targets again.
  auto second = counts(log(0));
  EXPECT_EQ(second["0x00300000"], 5u);
  EXPECT_EQ(second["0x00300400"], 3u);
  EXPECT_EQ(second["0x00300800"], 1u);

  // ping reports the recorder: the total, and as distinct only the targets
  // the summary's rebuild found in the ring.
  const json ping = json::parse(run("ping"));
  EXPECT_EQ(ping["dispatch_miss_total"], base + 9);
  EXPECT_EQ(ping["dispatch_miss_unique"], crash_trace_unknown_unique_count());
  EXPECT_GE(ping["dispatch_miss_unique"].get<int>(), 3);
}

TEST_F(UnknownDispatch, TailIsLimitedToTheRing) {
  const uint64_t base = crash_trace_unknown_seq_get();
  for (uint32_t i = 0; i < 70000; ++i) psx_unknown_dispatch_record(0x80400000u + (i % 8) * 4, 0x00400000u + (i % 8) * 4, 0, i, 0);
  const uint64_t total = base + 70000;
  const json t = log(100);
  EXPECT_EQ(t["total"], total);
  ASSERT_EQ(t["entries"].size(), 100u);
  EXPECT_EQ(t["entries"][0]["seq"], total - 100);
  EXPECT_EQ(t["entries"][99]["seq"], total - 1);
  EXPECT_EQ(t["entries"][99]["a0"], "0x0001116F");

  const json all = log(1000000);
  EXPECT_EQ(all["tail"], 65536);
  EXPECT_EQ(all["entries"][0]["seq"], total - 65536);
}

}  // namespace
}  // namespace kelvantor::debugtest
