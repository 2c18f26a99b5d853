// The event ring: records and their fields, wrap-around, the three dump
// forms and the commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "core/interrupts.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug_test_machine.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class EventRing : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    event_ring_clear();
  }
  void TearDown() override {
    event_ring_clear();
    DebugMachine::TearDown();
  }
  static std::string stream() {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *f = open_memstream(&text, &size);
    const int n = event_ring_dump_stream(f);
    std::fclose(f);
    std::string out(text, size);
    std::free(text);
    return std::to_string(n) + ":" + out;
  }
};

TEST_F(EventRing, AnEmptyRingDumpsEmpty) {
  EXPECT_EQ(stream(), "0:[]\n");
  char buf[1024];
  const int n = event_ring_dump_json(buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n), "{\"total\":0,\"events\":[]}");
  EXPECT_EQ(event_ring_dump_stream(nullptr), -1);
}

TEST_F(EventRing, ARecordCarriesItsKindModeAndRegisters) {
  i_stat = 0x5;
  i_mask = 0xD;
  event_ring_record_aux(1, 0, 0x80012345u);
  event_ring_record(3, 2);
  i_stat = i_mask = 0;
  const struct {
    uint32_t kind;
    const char *name;
  } kinds[] = {{0, "NONE"}, {2, "IRQ_GATE"}, {4, "ISTAT_CHANGE"}, {5, "DMA_KICK"}, {6, "DMA_DONE"},
               {7, "MODE"}, {8, "DMA_SCHED"}, {9, "ENQ"},         {10, "DEQ"},     {11, "NONE"}};
  for (const auto &k : kinds) event_ring_record(k.kind, 1);
  const json all = json::parse(stream().substr(stream().find(':') + 1));
  ASSERT_EQ(all.size(), 2u + std::size(kinds));
  EXPECT_EQ(all[0]["kind"], "IRQ_DELIVER");
  EXPECT_EQ(all[0]["aux"], "0x80012345");
  EXPECT_EQ(all[0]["istat"], "0x00000005");
  EXPECT_EQ(all[0]["imask"], "0x0000000D");
  EXPECT_EQ(all[0]["mode"], "STATIC");
  EXPECT_EQ(all[0]["seq"], 0);
  EXPECT_EQ(all[1]["kind"], "ISTAT_RAISE");
  EXPECT_EQ(all[1]["detail"], 2);
  EXPECT_EQ(all[1]["aux"], "0x00000000");
  for (size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(all[2 + i]["kind"], kinds[i].name) << kinds[i].kind;
}

TEST_F(EventRing, TheRingKeepsTheNewest65536) {
  for (uint32_t i = 0; i < 70000; ++i) event_ring_record_aux(9, 16, i);
  const std::string s = stream();
  ASSERT_EQ(s.substr(0, 6), "65536:");
  const json all = json::parse(s.substr(6));
  ASSERT_EQ(all.size(), 65536u);
  EXPECT_EQ(all[0]["seq"], 4464);
  EXPECT_EQ(all[65535]["seq"], 69999);
  EXPECT_EQ(all[65535]["aux"], "0x0001116F");
  // Records are separated by a comma and a newline.
  EXPECT_NE(s.find("},\n{\"seq\":4465,"), std::string::npos);
}

TEST_F(EventRing, TailCounts) {
  for (uint32_t i = 0; i < 5000; ++i) event_ring_record(10, 16);
  const struct {
    const char *n;
    size_t want;
  } rows[] = {{"0", 1}, {"-4", 1}, {"3", 3}, {"10000", 4000}};
  for (const auto &row : rows) {
    const std::string r = run(std::string("{\"cmd\":\"event_ring_tail\",\"id\":2,\"n\":") + row.n + "}");
    const json j = json::parse(r);
    EXPECT_EQ(j["id"], 2);
    EXPECT_EQ(j["ring"]["total"], 5000);
    // The buffer keeps a margin of about two records, so the largest tails
    // may stop a record or two short.
    EXPECT_LE(j["ring"]["events"].size(), row.want) << row.n;
    EXPECT_GE(j["ring"]["events"].size() + 3, row.want) << row.n;
    EXPECT_EQ(j["ring"]["events"].back()["seq"], 4999 - (row.want - j["ring"]["events"].size())) << row.n;
  }
  EXPECT_EQ(json::parse(run("{\"cmd\":\"event_ring_tail\"}"))["ring"]["events"].size(), 64u);
}

TEST_F(EventRing, DumpToAFileAndClear) {
  event_ring_record(3, 0);
  event_ring_record(1, 0);
  const kelvantor::debugtest::ClientFolder folder("event_ring");
  const std::string name = folder.name("ring.json"), path = folder.path("ring.json");
  EXPECT_EQ(run("{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"" + name + "\"}"),
            "{\"id\":3,\"ok\":true,\"file\":\"" + name + "\",\"entries\":2}\n\n");
  std::FILE *f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[4096] = {};
  std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_EQ(json::parse(text).size(), 2u);
  EXPECT_EQ(run("{\"cmd\":\"event_ring_dump\",\"id\":4,\"path\":\"" + folder.name("no/x.json") + "\"}"),
            "{\"id\":4,\"ok\":false,\"error\":\"event_ring file open failed\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"event_ring_clear\",\"id\":5}"), "{\"id\":5,\"ok\":true,\"cleared\":true}\n\n");
  EXPECT_EQ(stream(), "0:[]\n");
}

}  // namespace
