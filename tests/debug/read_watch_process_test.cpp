// The read watch in the real program: a headless run on the open BIOS of a
// program that loads a byte, a half-word and a word at 0x80010004 once per
// frame, with the watch armed from the environment. The armed frame holds
// exactly those three loads; the write-trace range switch is read at start.
// Every wait is bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"

namespace kelvantor::debugtest::read_watch_process_test {

namespace fs = std::filesystem;
using nlohmann::json;

json ask(int port, const std::string &line) {
  std::string joined;
  for (char c : debug_send(port, line + "\n"))
    if (c != '\n') joined += c;
  return json::parse(joined, nullptr, false);
}

uint32_t ram_word(int port, const char *addr) {
  const std::string hex =
      ask(port, std::string("{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"") + addr + "\",\"len\":4}")["hex"];
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return v;
}

uint64_t frame_now(int port) { return ask(port, "{\"cmd\":\"frame\",\"id\":1}")["frame"].get<uint64_t>(); }

class ReadWatchProcess : public DiscProcess {};

TEST_F(ReadWatchProcess, TheArmedFrameHoldsEveryLoadOfTheWindow) {
  const int port = start_disc("read_watch_loads", {{"PSX_READ_WATCH", "0x10000,0x10010"},
                                                   {"PSX_RECORD_FRAME", "5"},
                                                   {"PSX_WTRACE_BOOT_RANGES", "1-2, 80010000 - 80010100"},
                                                   {"PSX_CYC_WATCH", "0x80010000"}});
  LiveProcess &run = *run_;
  ASSERT_TRUE(run.started());
  ASSERT_GT(port, 0) << run.out() << run.err();
  EXPECT_TRUE(run.wait_out("kelvantor: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=16\n", kWait))
      << run.out();

  // The program runs once its loads have summed something.
  uint32_t sum = 0;
  for (int i = 0; i < 200000 && sum == 0; ++i) sum = ram_word(port, "80180014");
  ASSERT_NE(sum, 0u);

  // Frame 5 was armed from the environment: whatever it holds are reads of
  // the window.
  while (frame_now(port) < 7) {}
  json j = ask(port, "{\"cmd\":\"record_frame_dump\",\"id\":2}");
  EXPECT_EQ(j["frame"], 5);
  EXPECT_EQ(j["overflow"], 0);
  for (const json &e : j["entries"]) {
    EXPECT_EQ(e["kind"], "ramr");
    const uint32_t a = static_cast<uint32_t>(std::stoul(e["addr"].get<std::string>(), nullptr, 16));
    EXPECT_GE(a, 0x10000u);
    EXPECT_LT(a, 0x10010u);
  }

  // A frame armed while the program runs: one record per load, and the
  // values as loaded.
  const uint64_t target = frame_now(port) + 10;
  ask(port, "{\"cmd\":\"record_frame\",\"id\":3,\"frame\":" + std::to_string(target) + "}");
  for (int i = 0; i < 200000 && frame_now(port) <= target + 1; ++i) {}
  j = ask(port, "{\"cmd\":\"record_frame_dump\",\"id\":4}");
  EXPECT_EQ(j["frame"], target);
  EXPECT_EQ(j["overflow"], 0);
  const uint32_t word = ram_word(port, "80010004");
  ASSERT_EQ(j["total"], 3) << j.dump();
  char hex[16];
  const uint32_t values[] = {word & 0xFF, word & 0xFFFF, word};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(j["entries"][i]["kind"], "ramr");
    EXPECT_EQ(j["entries"][i]["addr"], "0x00010004");
    std::snprintf(hex, sizeof hex, "0x%08X", values[i]);
    EXPECT_EQ(j["entries"][i]["val"], hex) << i;
  }
  EXPECT_LT(j["entries"][0]["cyc"].get<uint64_t>(), j["entries"][2]["cyc"].get<uint64_t>());
  EXPECT_EQ(sum, (word & 0xFF) + (word & 0xFFFF) + word);

  // The boot write-ring ranges from the environment.
  j = ask(port, "{\"cmd\":\"wtrace_boot_stats\",\"id\":5}");
  EXPECT_EQ(j["env_ranges"], 2);
  EXPECT_EQ(j["ranges"], 3);
  EXPECT_EQ(j["env_error"], "");
  EXPECT_EQ(ask(port, "{\"cmd\":\"wtrace_ranges\",\"id\":6}")["count"], 22);

  EXPECT_EQ(ask(port, "{\"cmd\":\"quit\",\"id\":9}")["ok"], true);
  EXPECT_EQ(run.wait_exit(kWait), 0);
}

}  // namespace kelvantor::debugtest::read_watch_process_test
