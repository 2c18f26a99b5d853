// The always-on recorders in the real program: a headless run on the open
// BIOS with the device trace armed from the environment, read through the
// debug server. Every wait is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"

namespace kelvantor::debugtest::recorders_process_test {

namespace fs = std::filesystem;
using nlohmann::json;

json ask(int port, const std::string &line) {
  const std::string r = debug_send(port, line + "\n");
  return json::parse(r, nullptr, false);
}

std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

uint64_t rss_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

class RecordersProcess : public DiscProcess {};

TEST_F(RecordersProcess, TheRecordersKeepWhatTheRunDid) {
  const int port = start_disc("debug_probe", {{"PSX_DEVTRACE", "1"}});
  LiveProcess &run = *run_;
  ASSERT_TRUE(run.started());
  ASSERT_GT(port, 0) << run.out() << run.err();
  EXPECT_TRUE(run.wait_out("kelvantor: device-event trace ARMED\n", kWait)) << run.out();
  EXPECT_EQ(run.out().find("parity trace ARMED"), std::string::npos);

  // The program is running once its pattern is in RAM.
  std::string pattern;
  for (int i = 0; i < 200000 && pattern.rfind("a5", 0) != 0; ++i)
    pattern = ask(port, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"80180000\",\"len\":1}")["hex"].get<std::string>();
  ASSERT_EQ(pattern, "a5");
  // Some frames in: the program counts vertical blanks.
  uint64_t frame = 0;
  for (int i = 0; i < 200000 && frame < 30; ++i)
    frame = ask(port, "{\"cmd\":\"frame\",\"id\":1}")["frame"].get<uint64_t>();
  ASSERT_GE(frame, 30u);
  // Nothing armed the function-entry trace: its ring was never allocated.
  EXPECT_LT(rss_kb(run.pid()), 150u * 1024u);

  // The printed line is in the guest TTY.
  ASSERT_EQ(ask(port, "{\"cmd\":\"write_ram\",\"id\":2,\"addr\":\"80180020\",\"val\":\"5A\"}")["ok"], true);
  ASSERT_TRUE(run.wait_err("tty: debug flag seen\n", kWait)) << run.err();
  const json tty = ask(port, "{\"cmd\":\"guest_tty_dump\",\"id\":3,\"tail\":65536}");
  ASSERT_EQ(tty["ok"], true);
  EXPECT_NE(unhex(tty["hex"]).find("debug flag seen\n"), std::string::npos) << unhex(tty["hex"]);
  EXPECT_GE(tty["total"].get<uint64_t>(), tty["tail"].get<uint64_t>());

  // Two "vblank" device records per frame.
  const json dev = ask(port, "{\"cmd\":\"devtrace_dump\",\"id\":4,\"src\":0,\"count\":100000}");
  ASSERT_EQ(dev["armed"], 1);
  std::map<uint32_t, int> per_frame;
  for (const json &e : dev["events"]) {
    EXPECT_EQ(e["src"], "vblank");
    ++per_frame[e["frame"].get<uint32_t>()];
  }
  ASSERT_GT(per_frame.size(), 10u);
  int checked = 0;
  for (auto it = std::next(per_frame.begin()); std::next(it) != per_frame.end(); ++it, ++checked)
    EXPECT_EQ(it->second, 2) << "frame " << it->first;
  EXPECT_GT(checked, 5);

  // One wall stamp per host frame, in frame order.
  const json wall = ask(port, "{\"cmd\":\"frame_wall_ring\",\"id\":5,\"n\":100000}");
  ASSERT_EQ(wall["stride"], 6);
  const json &f = wall["f"];
  ASSERT_GE(f.size(), 60u);
  for (size_t i = 6; i < f.size(); i += 6) {
    EXPECT_EQ(f[i].get<uint32_t>(), f[i - 6].get<uint32_t>() + 1) << i;
    EXPECT_GE(f[i + 1].get<uint64_t>(), f[i - 5].get<uint64_t>());
  }

  // The guest cycle profile keeps growing and aggregates by function entry.
  const json g1 = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":6}");
  ASSERT_EQ(g1["period"], 4096);
  const uint64_t t1 = g1["total"].get<uint64_t>();
  EXPECT_GT(t1, 0u);
  uint64_t t2 = t1;
  for (int i = 0; i < 200000 && t2 <= t1; ++i)
    t2 = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":6}")["total"].get<uint64_t>();
  EXPECT_GT(t2, t1);
  const json fn = ask(port, "{\"cmd\":\"gcp_ring\",\"id\":7,\"key\":\"fn\",\"top\":4}");
  EXPECT_EQ(fn["key"], "fn");
  EXPECT_GT(fn["rows"].get<uint64_t>(), 0u);
  EXPECT_GE(fn["top"].size(), 1u);
  uint64_t listed = 0;
  for (const json &e : fn["top"]) listed += e["weight"].get<uint64_t>();
  EXPECT_LE(listed + fn["drops"].get<uint64_t>(), fn["weight"].get<uint64_t>());
  EXPECT_GE(fn["weight"].get<uint64_t>(), fn["rows"].get<uint64_t>());

  EXPECT_EQ(debug_send(port, "{\"cmd\":\"quit\",\"id\":11}\n"), "{\"id\":11,\"ok\":true}\n");
  EXPECT_EQ(run.wait_exit(kWait), 0) << run.err();
}

}  // namespace kelvantor::debugtest::recorders_process_test
