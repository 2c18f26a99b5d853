// Commands of the compiled-code loader, shadow comparison, data shards,
// lockstep, dispatch statistics and timing shortcuts, run in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/dirty_ram.h"
#include "core/frame_counter.h"
#include "core/hash.h"
#include "core/idle_skip.h"
#include "core/lockstep.h"
#include "core/site_tables.h"
#include "debug_test_machine.h"
#include "modules/data_shards.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_shadow.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class LoaderCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    overlay_loader_reset_for_tests();
    ls_reset_for_tests();
    ds_reset_for_tests();
    dir = ::testing::TempDir() + "kv_loader_cmd_" + std::to_string(::getpid());
    fs::remove_all(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    overlay_loader_reset_for_tests();
    ls_reset_for_tests();
    ds_reset_for_tests();
    psx_segment_miss_reset();
    s_frame_count = 0;
    DebugMachine::TearDown();
  }
  static std::string cmd(const std::string &name, const std::string &args = "") {
    return run("{\"cmd\":\"" + name + "\",\"id\":7" + args + "}");
  }
  std::string dir;
};

TEST_F(LoaderCommands, EdgeCases) {
  struct Row {
    const char *name;
    const char *args;
    const char *expect;  // exact reply
  };
  const Row rows[] = {
      {"overlay_irq_ratelimit", ",\"n\":0", "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":1}\n"},
      {"overlay_irq_ratelimit", ",\"n\":5", "{\"id\":7,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":5}\n"},
      {"overlay_irq_suppress_on", "", "{\"id\":7,\"ok\":true,\"irq_suppress\":1}\n"},
      {"overlay_irq_suppress_off", "", "{\"id\":7,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":0}\n"},
      {"overlay_native_event_granularity", ",\"mode\":\"Conservative\"",
       "{\"id\":7,\"ok\":true,\"event_granularity\":\"normal\"}\n"},
      {"overlay_native_event_granularity", ",\"mode\":\"conservative\"",
       "{\"id\":7,\"ok\":true,\"event_granularity\":\"conservative\"}\n"},
      {"overlay_native_event_granularity", ",\"mode\":\"normal\"",
       "{\"id\":7,\"ok\":true,\"event_granularity\":\"normal\"}\n"},
      {"overlay_native_event_granularity", "",
       "{\"id\":7,\"ok\":false,\"error\":\"missing mode (conservative|normal)\"}\n"},
      {"overlay_static_entries", "",
       "{\"id\":7,\"ok\":false,\"error\":\"no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)\"}\n"},
      {"dispatch_check", ",\"addr\":\"0\"",
       "{\"id\":7,\"ok\":true,\"addr\":\"0x00000000\",\"found\":true,\"total\":0}\n"},
      {"dispatch_check", ",\"addr\":\"0x80010000\"",
       "{\"id\":7,\"ok\":true,\"addr\":\"0x80010000\",\"found\":false,\"total\":0}\n"},
      {"dispatch_tail", ",\"count\":\"9\"", "{\"id\":7,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n"},
      {"overlay_diff_on", "", "{\"id\":7,\"ok\":true,\"diff_mode\":1}\n"},
      {"overlay_diff_off", "", "{\"id\":7,\"ok\":true,\"diff_mode\":0}\n"},
      {"overlay_native_off", "", "{\"id\":7,\"ok\":true,\"native_exec\":0}\n"},
      {"overlay_native_on", "", "{\"id\":7,\"ok\":true,\"native_exec\":1}\n"},
  };
  for (const Row &r : rows) EXPECT_EQ(cmd(r.name, r.args), r.expect) << r.name << r.args;
}

TEST_F(LoaderCommands, NativeOnReportsTheSwitchAfterAHold) {
  overlay_loader_set_native_exec(0);
  ASSERT_TRUE(overlay_loader_tier_hold(0));
  EXPECT_EQ(cmd("overlay_native_on"), "{\"id\":7,\"ok\":true,\"native_exec\":0}\n");
  overlay_loader_tier_release(0);
  EXPECT_EQ(cmd("overlay_native_on"), "{\"id\":7,\"ok\":true,\"native_exec\":1}\n");
}

TEST_F(LoaderCommands, SwitchesOutsideZeroAndOneChangeNothing) {
  const int32_t before = g_idle_skip_enabled;
  for (const char *args : {"", ",\"enable\":2", ",\"enable\":-3"}) {
    const std::string r = cmd("idle_skip", args);
    EXPECT_NE(r.find("\"enabled\":" + std::to_string(before) + ","), std::string::npos) << r;
    EXPECT_EQ(g_idle_skip_enabled, before);
  }
  EXPECT_NE(cmd("idle_skip", ",\"enable\":0").find("\"enabled\":0,"), std::string::npos);
  g_idle_skip_enabled = before;

  EXPECT_NE(cmd("data_shards", ",\"enable\":1").find("{\"id\":7,\"ok\":true,\"enabled\":1,\"enters\":0,"),
            std::string::npos);
  EXPECT_NE(cmd("data_shards", ",\"enable\":2").find("\"enabled\":1,"), std::string::npos);
  EXPECT_NE(cmd("data_shards", ",\"enable\":0").find("\"enabled\":0,"), std::string::npos);
}

TEST_F(LoaderCommands, LockstepWindowArguments) {
  struct Row {
    const char *args;
    const char *window;
  };
  const Row rows[] = {
      {",\"lo\":5", "\"window\":[0,0]"},
      {",\"lo\":2147483648,\"hi\":9", "\"window\":[0,0]"},
      {",\"lo\":3,\"hi\":9", "\"window\":[3,9]"},
      {",\"lo\":1", "\"window\":[3,9]"},
  };
  for (const char *name : {"lockstep", "lockstep_func"}) {
    ls_reset_for_tests();
    for (const Row &r : rows) {
      const std::string reply = cmd(name, r.args);
      EXPECT_NE(reply.find(r.window), std::string::npos) << name << r.args << reply;
      EXPECT_EQ(reply.rfind(std::string("{\"id\":7,\"ok\":true,\"") + name + "\":{\"found\":0", 0), 0u) << reply;
    }
  }
}

TEST_F(LoaderCommands, LockstepReportsAWrongStore) {
  // Block: sw a1,0(a0); j +0x100; nop. The "compiled" run stores a1 + 1.
  const uint32_t code = 0x80100000u, data = 0x80120000u;
  const uint32_t words[] = {0xAC850000u, 0x08000000u | ((code + 0x100) >> 2 & 0x3FFFFFFu), 0};
  for (int i = 0; i < 3; ++i) psx_host_write_word(code + 4 * uint32_t(i), words[i]);
  s_frame_count = 50;
  EXPECT_NE(cmd("lockstep", ",\"lo\":0,\"hi\":100000").find("\"window\":[0,100000]"), std::string::npos);
  cpu.gpr[4] = data;
  cpu.gpr[5] = 0x10;
  ls_at_leader(code, &cpu);
  psx_write_word(data, 0x11);
  ls_at_leader(code + 0x100, &cpu);
  const std::string r = cmd("lockstep");
  EXPECT_NE(r.find("\"found\":1,\"kind\":\"write-val\",\"frame\":50,\"block\":\"0x80100000\",\"pc\":\"0x80100000\","
                   "\"addr\":\"0x80120000\",\"interp_expected\":\"0x00000010\",\"compiled_actual\":\"0x00000011\""),
            std::string::npos)
      << r;
}

TEST_F(LoaderCommands, NativeBlockListKeepsDistinctAddressesUpTo64) {
  EXPECT_EQ(cmd("overlay_native_block", ",\"addr\":\"0x800A0000\""),
            "{\"id\":7,\"ok\":true,\"count\":1,\"hits\":0,\"blocked\":[\"0x000A0000\"]}\n");
  EXPECT_NE(cmd("overlay_native_block", ",\"addr\":\"800A0000\"").find("\"count\":1,"), std::string::npos);
  for (uint32_t i = 1; i < 70; ++i) {
    char a[16];
    std::snprintf(a, sizeof a, "%X", 0xA0000u + 4 * i);
    cmd("overlay_native_block", std::string(",\"addr\":\"") + a + "\"");
  }
  const std::string r = cmd("overlay_native_block");
  EXPECT_NE(r.find("\"count\":64,"), std::string::npos);
  EXPECT_EQ(r.find("0x000A0100"), std::string::npos) << "the 65th address is not added";
  EXPECT_EQ(cmd("overlay_native_block", ",\"clear\":1"),
            "{\"id\":7,\"ok\":true,\"count\":0,\"hits\":0,\"blocked\":[]}\n");
}

TEST_F(LoaderCommands, OverlayDumpWritesDirtyRegionsNamedByTheirCrc) {
  // Nothing dirty: an empty list and no file; a segment address as "lo" lies
  // beyond the end of RAM.
  const kelvantor::debugtest::ClientFolder folder("loader_cmd");
  EXPECT_EQ(cmd("overlay_dump", ",\"dir\":\"" + folder.name("a/b") + "\""), "{\"id\":7,\"ok\":true,\"regions\":[]}\n");
  EXPECT_TRUE(fs::is_directory(folder.path("a/b")));
  EXPECT_TRUE(fs::is_empty(folder.path("a/b")));

  for (uint32_t i = 0; i < 0x2000; ++i) ram()[0xA0000 + i] = uint8_t(i * 7);
  uint32_t words[16] = {};
  words[0xA0 >> 5] |= 3u << (0xA0 & 31);  // pages 0xA0 and 0xA1
  dirty_ram_set_bitmap_words(words, 16);
  const uint32_t crc = crc32_compute(ram() + 0xA0000, 0x2000);
  char name[16];
  std::snprintf(name, sizeof name, "%08X.bin", crc);
  const std::string r = cmd("overlay_dump", ",\"dir\":\"" + folder.leaf + "\"");
  char expect[200];
  std::snprintf(expect, sizeof expect,
                "{\"id\":7,\"ok\":true,\"regions\":[{\"addr\":\"0x000A0000\",\"size\":8192,\"crc32\":\"0x%08X\","
                "\"file\":\"%s\"}]}\n",
                crc, name);
  EXPECT_EQ(r, expect);
  std::ifstream f(folder.path(name), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), std::string(reinterpret_cast<const char *>(ram() + 0xA0000), 0x2000));
  EXPECT_EQ(cmd("overlay_dump", ",\"lo\":\"0x80100000\",\"dir\":\"" + folder.leaf + "\""),
            "{\"id\":7,\"ok\":true,\"regions\":[]}\n");
}

TEST_F(LoaderCommands, SegmentMissTailIsClamped) {
  for (uint32_t i = 0; i < 5000; ++i) psx_segment_miss_record(0x00100000u + 4 * (i % 50), 0x80100000u, 1, 2, 3);
  const std::string r = cmd("segment_misses", ",\"tail\":10000");
  EXPECT_NE(r.find("\"total\":5000,"), std::string::npos) << r.substr(0, 200);
  EXPECT_NE(r.find("\"tail\":4096,\"entries\":["), std::string::npos);
  EXPECT_NE(r.find("\"seq\":904,"), std::string::npos);
  EXPECT_EQ(r.find("\"seq\":903,"), std::string::npos);
  const std::string s = cmd("segment_misses");
  EXPECT_NE(s.find("\"summary\":[{\"pc\":"), std::string::npos) << s.substr(0, 200);
}

TEST_F(LoaderCommands, ShadowRingAndFingerprintReplies) {
  EXPECT_EQ(
      cmd("overlay_shadow_dump").rfind("{\"id\":7,\"ok\":true,\"shadow\":{\"diff_mode\":0,\"shadow_calls\":0,", 0), 0u);
  EXPECT_EQ(cmd("overlay_shadow_detail").rfind("{\"id\":7,\"ok\":true,\"detail\":{\"captured\":0,", 0), 0u);
  EXPECT_EQ(cmd("overlay_native_ring").rfind("{\"id\":7,\"ok\":true,\"ring\":{\"native_exec\":1,\"calls_total\":0,", 0),
            0u);
  const kelvantor::debugtest::ClientFolder folder("loader_fp");
  const std::string name = folder.name("fp.json");
  EXPECT_EQ(cmd("overlay_fp_dump", ",\"path\":\"" + name + "\""),
            "{\"id\":7,\"ok\":true,\"file\":\"" + name + "\",\"entries\":0}\n");
  EXPECT_TRUE(fs::exists(folder.path("fp.json")));
}

TEST_F(LoaderCommands, LoaderStatusEscapesItsTexts) {
  const std::string odd = dir + "/q\"b\\s";
  fs::create_directories(odd);
  overlay_loader_init(odd.c_str(), "g\"id", 0);
  const std::string r = cmd("overlay_loader_status");
  ASSERT_EQ(r.back(), '\n');
  const json j = json::parse(r, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r;
  EXPECT_EQ(j["cache_dir"], odd);
  EXPECT_EQ(j["game_id"], "g\"id");
  EXPECT_EQ(j["active"], 1);
  EXPECT_EQ(j["registered"], 0);
  EXPECT_TRUE(j["last_msg"].is_string());
  // Keys in their documented order, first and last.
  EXPECT_EQ(r.rfind("{\"id\":7,\"ok\":true,\"active\":1,\"registered\":0,\"regions_checked\":0,", 0), 0u) << r;
  EXPECT_NE(r.find(",\"image_warm_loaded\":0,\"image_warm_pending\":0}\n"), std::string::npos) << r;
  for (const char *key : {"dispatch_native", "r0_valid", "lazy_manifests", "irq_skip_nested", "ci_enter",
                          "call_unit_depth", "segment_native", "last_write_size"})
    EXPECT_TRUE(j.contains(key)) << key;
}

TEST_F(LoaderCommands, CandidateListsTakeAddressesWithOrWithoutThePrefix) {
  const struct {
    const char *args, *reply;
  } rows[] = {
      {"", "{\"id\":7,\"ok\":true,\"candidates\":[]}\n"},
      {",\"pc\":\"0x800A0000\"", "{\"id\":7,\"ok\":true,\"candidates\":[]}\n"},
      {",\"pc\":\"800A0000\"", "{\"id\":7,\"ok\":true,\"candidates\":[]}\n"},
  };
  for (const auto &r : rows) EXPECT_EQ(cmd("overlay_candidates", r.args), r.reply) << r.args;
  const json a = json::parse(cmd("overlay_candidates", ",\"pc\":\"0x800A0000\",\"lazy\":1"), nullptr, false);
  const json b = json::parse(cmd("overlay_candidates", ",\"pc\":\"800A0000\",\"lazy\":1"), nullptr, false);
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["candidates"]["entries"], json::array());
  EXPECT_TRUE(a["candidates"]["recovered_region"].is_string());
}

TEST_F(LoaderCommands, RuntimeMenuOperations) {
  const struct {
    const char *args;
    bool ok;
  } rows[] = {
      {"", true},
      {",\"op\":\"status\"", true},
      {",\"op\":\"Open\"", false},
      {",\"op\":\"bogus\"", false},
      {",\"op\":\"close\"", true},
      {",\"op\":\"input\",\"button\":99", true},
      {",\"op\":\"input\"", true},
      {",\"op\":\"select\",\"n\":1", false},  // the menu is closed
      {",\"op\":\"insert\"", false},
  };
  for (const auto &r : rows) {
    const json j = json::parse(cmd("runtime_menu", r.args), nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.args;
    EXPECT_EQ(j["ok"], r.ok) << r.args;
    EXPECT_EQ(j["open"], false) << r.args;
    for (const char *key : {"selected", "mounted", "tray_events", "last_result"})
      EXPECT_TRUE(j[key].is_number()) << r.args << " " << key;
  }
}

}  // namespace
