// Geometry precision commands in process: the PGXP and correction switches
// with their counters, the triangle, store and miss recorders, shadow slots,
// the precise NCLIP tables, the batch-break sites, the GTE register file and
// the GTE recorders that answer fixed empty lists.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/gte.h"
#include "core/gte_projection.h"
#include "core/interpreter.h"
#include "core/pgxp.h"
#include "debug_test_machine.h"
#include "gpu/gpu_diag.h"
#include "gpu/ws_config.h"

namespace geometry_commands_test {

using kelvantor::debugtest::DebugMachine;
using json = nlohmann::ordered_json;

class GeometryCommands : public DebugMachine {
 protected:
  static json ask(const std::string &line) {
    const std::string r = run(line);
    EXPECT_FALSE(r.empty()) << line;
    return json::parse(r, nullptr, false);
  }
  static uint32_t word(int x, int y) { return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu); }
  static PgxpTriangleRecord tri(uint32_t frame, uint32_t packet, int x) {
    PgxpTriangleRecord r{};
    r.frame = frame;
    r.packet = packet;
    r.command = 0x24;
    for (int i = 0; i < 3; ++i) {
      r.v[i].x = static_cast<int16_t>(x + i);
      r.v[i].y = static_cast<int16_t>(10 * i);
      r.v[i].word = word(x + i, 10 * i);
      r.v[i].x16 = (x + i) << 16;
      r.v[i].y16 = (10 * i) << 16;
      r.v[i].depth = static_cast<uint16_t>(100 + i);
      r.v[i].word_index = static_cast<uint8_t>(1 + 2 * i);
      r.v[i].found = 2;
    }
    return r;
  }
};

TEST_F(GeometryCommands, GteStateListsTheRegisterFileOrRefusesWithoutACpu) {
  for (int i = 0; i < 32; ++i) {
    cpu.cp2_ctrl[i] = 0xC0000000u + static_cast<uint32_t>(i);
    cpu.cp2_data[i] = 0xD0000000u + static_cast<uint32_t>(i) * 3;
  }
  const json r = ask("{\"cmd\":\"gte_state\",\"id\":3}");
  EXPECT_EQ(r["gte_exec"], 0);
  ASSERT_EQ(r["gte_ctrl"].size(), 32u);
  ASSERT_EQ(r["gte_data"].size(), 32u);
  char hex[16];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(hex, sizeof hex, "0x%08X", cpu.cp2_ctrl[i]);
    EXPECT_EQ(r["gte_ctrl"][i], hex) << i;
    std::snprintf(hex, sizeof hex, "0x%08X", cpu.cp2_data[i]);
    EXPECT_EQ(r["gte_data"][i], hex) << i;
  }
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(run("{\"cmd\":\"gte_state\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"no cpu\"}\n");
}

TEST_F(GeometryCommands, GteRecordersAnswerFixedEmptyLists) {
  const struct {
    const char *request;
    const char *reply;
  } goldens[] = {
      {"{\"cmd\":\"gte_ring_dump\",\"id\":1}", "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"gte_ring_dump\",\"id\":1,\"count\":99999,\"newest\":0,\"frame\":5,\"render\":1}",
       "{\"id\":1,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"gte_intpl_dump\",\"id\":2,\"offset\":-5}",
       "{\"id\":2,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
      {"{\"cmd\":\"gte_intpl_dump\",\"id\":2,\"offset\":7}",
       "{\"id\":2,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":7,\"entries\":[]}\n"},
      {"{\"cmd\":\"gte_frame_stats\",\"id\":3,\"frames\":0}", "{\"id\":3,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
      {"{\"cmd\":\"gte_latch_dump\",\"id\":4}", "{\"id\":4,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
  };
  for (const auto &g : goldens) EXPECT_EQ(run(g.request), g.reply) << g.request;
}

TEST_F(GeometryCommands, PgxpSwitchesReportAndGeometryResetsItsCounters) {
  // No arguments: the state as it is.
  const json before = ask("{\"cmd\":\"pgxp\",\"id\":1}");
  EXPECT_EQ(before["enabled"], pgxp_enabled());
  EXPECT_EQ(before["cpu_mode"], pgxp_cpu_mode());
  const char *keys[] = {"id", "ok", "enabled", "cpu_mode", "tolerance", "position_fallback", "preserve_projection",
                        "culling", "suppress", "active", "depth_buffer", "depth_tris", "depth_clears", "seam_tris",
                        "depth_clear_reasons"};
  size_t k = 0;
  for (auto it = before.begin(); it != before.end(); ++it, ++k) EXPECT_EQ(it.key(), keys[k]);
  EXPECT_EQ(k, 15u);
  EXPECT_EQ(gte_geometry_correction_enabled(), 0);

  // Geometry correction on: lookups count until it is switched again.
  json r = ask("{\"cmd\":\"pgxp\",\"id\":2,\"geometry\":1,\"cpu_mode\":1,\"culling\":0,\"tolerance\":\" 0.75\"}");
  EXPECT_EQ(gte_geometry_correction_enabled(), 1);
  EXPECT_EQ(r["enabled"], 1) << "tracking follows geometry correction";
  EXPECT_EQ(r["cpu_mode"], 1);
  EXPECT_EQ(r["culling"], 0);
  EXPECT_DOUBLE_EQ(r["tolerance"].get<double>(), 0.75);
  int32_t x = 0, y = 0;
  for (int i = 0; i < 3; ++i) gte_geometry_correction_lookup(word(5, 5), &x, &y);
  json g = ask("{\"cmd\":\"geom_correction\",\"id\":3}");
  EXPECT_EQ(g["geometry_correction"], 1);
  EXPECT_EQ(g["lookups"], 3);
  EXPECT_EQ(g["miss_unrecorded"], 3);
  ASSERT_TRUE(g["pgxp"].is_object());
  EXPECT_EQ(g["pgxp"].size(), 6u + 21u + 1u);
  EXPECT_EQ(g["pgxp"]["word"].size(), 6u);
  EXPECT_TRUE(g["pgxp"]["word"].contains("no_z"));
  EXPECT_TRUE(g["texcorr"].contains("no_depth"));
  ask("{\"cmd\":\"pgxp\",\"id\":4,\"geometry\":1}");
  g = ask("{\"cmd\":\"geom_correction\",\"id\":3}");
  EXPECT_EQ(g["lookups"], 0) << "switching again resets the counters";
  EXPECT_EQ(g["miss_unrecorded"], 0);

  // Tolerance in its accepted spellings; other texts keep it.
  const struct {
    const char *value;
    double expected;
  } tolerances[] = {{"\"1.5\"", 1.5}, {"2.25", 2.25}, {"\":.5\"", 0.5}, {"\"abc\"", 0.5}, {"\"-1\"", -1.0}};
  for (const auto &t : tolerances) {
    r = ask(std::string("{\"cmd\":\"pgxp\",\"id\":5,\"tolerance\":") + t.value + "}");
    EXPECT_NEAR(r["tolerance"].get<double>(), pgxp_tolerance(), 0.0005) << t.value;
    if (t.expected >= 0) EXPECT_NEAR(pgxp_tolerance(), t.expected, 0.0005) << t.value;
  }
  ask("{\"cmd\":\"pgxp\",\"id\":6,\"geometry\":0,\"texture\":0}");
  EXPECT_EQ(gte_geometry_correction_enabled(), 0);
  EXPECT_EQ(gpu_texture_correction_enabled(), 0);
}

TEST_F(GeometryCommands, StoreRingIsRefusedBeforeTrackingWasEverOn) {
  pgxp_test_release_store_ring();  // an earlier test of this process may have armed it
  EXPECT_EQ(run("{\"cmd\":\"pgxp_store_ring\",\"id\":1}"),
            "{\"id\":1,\"ok\":false,\"error\":\"pgxp store ring not allocated (engine never armed)\"}\n");
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  // A tracked word store: SW $2, 0x40($0) with a shadow in $2.
  cpu.gpr[2] = word(7, 9);
  psx_pgxp_store(&cpu, 0xAC020040u, 0x00000040u, word(7, 9));
  psx_pgxp_store(&cpu, 0xAC020044u, 0x00000044u, word(7, 9));
  json r = ask("{\"cmd\":\"pgxp_store_ring\",\"id\":2}");
  ASSERT_TRUE(r["stores"].is_array()) << r.dump();
  const uint64_t total = r["total"].get<uint64_t>();
  EXPECT_EQ(r["count"].get<uint64_t>(), total);
  EXPECT_EQ(run("{\"cmd\":\"pgxp_store_ring\",\"id\":3,\"addr_lo\":\"0x40\",\"addr_hi\":\"40\"}"),
            "{\"id\":3,\"ok\":true,\"total\":" + std::to_string(total) + ",\"count\":0,\"stores\":[]}\n");
  if (total >= 2) {
    r = ask("{\"cmd\":\"pgxp_store_ring\",\"id\":4,\"addr_lo\":\"44\",\"addr_hi\":\"0x48\"}");
    ASSERT_EQ(r["count"], 1);
    EXPECT_EQ(r["stores"][0]["a"], "0x00000044");
    EXPECT_EQ(r["stores"][0]["op"], "0x2B");
  }
}

TEST_F(GeometryCommands, TriangleRingFiltersAndListsOldestFirst) {
  EXPECT_EQ(run("{\"cmd\":\"pgxp_tri_ring\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"total\":0,\"count\":0,\"tris\":[]}\n");
  for (uint32_t i = 0; i < 6; ++i) {
    const PgxpTriangleRecord r = tri(i < 3 ? 7 : 8, 0x80100000u + 0x20 * i, static_cast<int>(100 * i));
    pgxp_note_triangle_detail(&r);
  }
  json r = ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":2,\"frame\":8}");
  ASSERT_EQ(r["count"], 3);
  EXPECT_EQ(r["total"], 6);
  EXPECT_EQ(r["tris"][0]["seq"], 3);
  EXPECT_EQ(r["tris"][2]["seq"], 5);
  EXPECT_EQ(r["tris"][0]["a"], "0x80100060");
  EXPECT_EQ(r["tris"][0]["op"], "0x24");
  ASSERT_EQ(r["tris"][0]["v"].size(), 3u);
  EXPECT_EQ(r["tris"][0]["v"][1], json::parse("[3,\"0x000A012D\",301,10,19726336,655360,2,101]"));
  // x1 alone is no box; x0 makes one.
  EXPECT_EQ(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":3,\"x1\":50}")["count"], 6);
  r = ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":4,\"x0\":150,\"x1\":250,\"y0\":0,\"y1\":0}");
  ASSERT_EQ(r["count"], 1);
  EXPECT_EQ(r["tris"][0]["seq"], 2);
  // count keeps the newest.
  r = ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":5,\"count\":2,\"pass\":0}");
  ASSERT_EQ(r["count"], 2);
  EXPECT_EQ(r["tris"][0]["seq"], 4);
  EXPECT_EQ(ask("{\"cmd\":\"pgxp_tri_ring\",\"id\":6,\"pass\":1}")["count"], 0);
}

TEST_F(GeometryCommands, ShadowSlotsOfRegistersAndMemory) {
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  pgxp_test_seed_gte_sxy(2, word(3, 4), 3 << 16, 4 << 16, 50, 1);
  json r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":1,\"space\":\"gte\",\"index\":31,\"count\":5}");
  ASSERT_EQ(r["slots"].size(), 1u);
  EXPECT_EQ(r["slots"][0]["key"], "0x0000001F");
  r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":2,\"space\":\"gte\",\"index\":14}");
  ASSERT_EQ(r["slots"].size(), 1u);
  EXPECT_EQ(r["slots"][0]["value"], "0x00040003");
  EXPECT_EQ(r["slots"][0]["x16"], 3 << 16);
  EXPECT_EQ(r["slots"][0]["live"], 1);
  r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":3,\"space\":\"gpr\",\"index\":32,\"count\":4}");
  ASSERT_EQ(r["slots"].size(), 2u) << "HI and LO, then the end of the file";
  EXPECT_EQ(r["slots"][1]["key"], "0x00000021");
  r = ask("{\"cmd\":\"pgxp_shadow\",\"id\":4,\"count\":3}");
  ASSERT_EQ(r["slots"].size(), 3u);
  EXPECT_EQ(r["slots"][0]["key"], "0x00000000");
  EXPECT_EQ(r["slots"][2]["key"], "0x00000008");
  EXPECT_EQ(run("{\"cmd\":\"pgxp_shadow\",\"id\":5,\"addr\":\"1F801070\"}"), "{\"id\":5,\"ok\":true,\"slots\":[]}\n");
  // 256 slots at most.
  EXPECT_EQ(ask("{\"cmd\":\"pgxp_shadow\",\"id\":6,\"addr\":\"80000000\",\"count\":9999}")["slots"].size(), 256u);
}

TEST_F(GeometryCommands, MissRingListsTheNewest) {
  EXPECT_EQ(run("{\"cmd\":\"pgxp_miss_ring\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"total\":0,\"entries\":[]}\n");
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  int32_t x, y;
  uint16_t z;
  for (uint32_t a = 0; a < 3; ++a) pgxp_load_precise_word(0x100u + 4 * a, 0x12345678u, &x, &y, &z);
  json r = ask("{\"cmd\":\"pgxp_miss_ring\",\"id\":2,\"count\":2}");
  ASSERT_EQ(r["total"], 3);
  ASSERT_EQ(r["entries"].size(), 2u);
  EXPECT_EQ(r["entries"][0]["seq"], 1);
  EXPECT_EQ(r["entries"][1]["addr"], "0x00000108");
  EXPECT_EQ(r["entries"][1]["packet"], "0x12345678");
  EXPECT_EQ(r["entries"][1]["reason"], "untracked");
  EXPECT_EQ(ask("{\"cmd\":\"pgxp_miss_ring\",\"id\":3,\"count\":0}")["entries"].size(), 0u);
  EXPECT_EQ(ask("{\"cmd\":\"pgxp_miss_ring\",\"id\":3,\"count\":-4}")["entries"].size(), 0u);
}

TEST_F(GeometryCommands, NclipStatsAnswerBeforeTheReset) {
  ASSERT_EQ(pgxp_set_enabled(1), 1);
  ws_precise_nclip_cfg = 1;
  ws_margin_override = 16;
  gte_nclip_exact_set_enabled(1);
  gte_write_ctrl(&cpu, 26, 100);
  for (int r = 17; r <= 19; ++r) gte_write_data(&cpu, r, 200);
  const uint32_t words[3] = {word(0, 0), word(10, 0), word(0, 10)};
  for (uint32_t key = 1; key <= 2; ++key) {
    g_debug_last_store_pc = 0x80010000u + key * 4;
    for (int i = 0; i < 3; ++i) gte_write_data(&cpu, 12 + i, words[i]);
    const int32_t xs[3] = {0, 10 << 16, 0}, ys[3] = {0, 0, 10 << 16};
    for (int i = 0; i < 3; ++i) pgxp_test_seed_gte_sxy(i, words[i], xs[i], ys[i], 200, 1);
    gte_execute(&cpu, 0x4A000006u);
  }
  g_debug_last_store_pc = 0;
  const json r = ask("{\"cmd\":\"nclip_stats\",\"id\":1,\"reset\":1,\"exact\":0}");
  EXPECT_EQ(r["enabled"], 1);
  EXPECT_EQ(r["exact"], 1) << "the reply shows the state before the changes";
  EXPECT_EQ(r["hits"], 2);
  ASSERT_EQ(r["funcs"].size(), 2u);
  EXPECT_EQ(r["funcs"][0][1], 1);
  EXPECT_EQ(gte_nclip_exact_enabled(), 0);
  const std::string after = run("{\"cmd\":\"nclip_stats\",\"id\":2}");
  EXPECT_NE(after.find("\"funcs\":[],\"sites\":[]}"), std::string::npos) << after;
  ws_precise_nclip_cfg = 0;
  ws_margin_override = -1;
}

TEST_F(GeometryCommands, BatchSitesWithoutARendererAreEmpty) {
  EXPECT_EQ(run("{\"cmd\":\"batch_sites\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"tex\":[],\"flat\":[]}\n");
}

}  // namespace geometry_commands_test
