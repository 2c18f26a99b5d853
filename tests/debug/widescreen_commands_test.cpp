// Widescreen diagnostics commands in process: the live settings they tune,
// the refusals that change nothing, the aspect-cone counters of a configured
// site, the tag statistics, the backdrop ring, the UI groups and the census
// CSV written from planted census records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "core/gte_projection.h"
#include "debug_test_machine.h"
#include "gpu/gpu_diag.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "gpu/ws_tags.h"
#include "gpu/ws_view.h"

namespace widescreen_commands_test {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using json = nlohmann::ordered_json;

class WidescreenCommands : public DebugMachine {
 protected:
  void TearDown() override {
    gpu_ws_set_margin_override(-1);
    g_dbg_mode = 0;
    DebugMachine::TearDown();
  }
  static json ask(const std::string &line) {
    const std::string r = run(line);
    EXPECT_FALSE(r.empty()) << line;
    EXPECT_EQ(r.back(), '\n') << line;
    return json::parse(r, nullptr, false);
  }
  static std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
  }
};

TEST_F(WidescreenCommands, MarginAndHudModeSetOrRefuseWithoutChange) {
  EXPECT_EQ(ws_margin_override, -1);
  const std::string forced = run("{\"cmd\":\"ws_margin\",\"id\":1,\"value\":12}");
  EXPECT_EQ(forced, "{\"id\":1,\"ok\":true,\"override\":12,\"x_margin\":12,\"activation_margin\":" +
                        std::to_string(psx_ws_activation_margin()) + ",\"active\":0}\n");
  EXPECT_EQ(ws_margin_override, 12);
  EXPECT_GE(psx_ws_activation_margin(), 12);
  // Refusals leave the override where it was.
  for (const char *bad : {"", ",\"value\":-2", ",\"value\":\"abc\"", ",\"value\":null"}) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"ws_margin\",\"id\":2") + bad + "}"),
              err(2, "missing value (>=0 to force, -1 to clear)"))
        << bad;
    EXPECT_EQ(ws_margin_override, 12) << bad;
  }
  // -1 clears it: the computed margin of a 4:3 title is 0.
  const json cleared = ask("{\"cmd\":\"ws_margin\",\"id\":3,\"value\":-1}");
  EXPECT_EQ(cleared["override"], -1);
  EXPECT_EQ(cleared["x_margin"], psx_ws_x_margin());
  EXPECT_EQ(cleared["activation_margin"], 0);
  EXPECT_EQ(ws_margin_override, -1);

  const struct {
    const char *args;
    const char *reply;
    int stored;
  } hud[] = {
      {",\"tag_rects\":5", "{\"id\":4,\"ok\":true,\"tag_rects\":1}\n", 1},
      {",\"tag_rects\":0", "{\"id\":4,\"ok\":true,\"tag_rects\":0}\n", 0},
      {",\"tag_rects\":\"1\"", "{\"id\":4,\"ok\":true,\"tag_rects\":1}\n", 1},
      {",\"tag_rects\":-1", "{\"id\":4,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n", 1},
      {"", "{\"id\":4,\"ok\":false,\"error\":\"missing tag_rects (0|1)\"}\n", 1},
  };
  for (const auto &c : hud) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"ws_hud_mode\",\"id\":4") + c.args + "}"), c.reply) << c.args;
    EXPECT_EQ(ws_nw_hud_tag_rects, c.stored) << c.args;
  }
}

TEST_F(WidescreenCommands, BackdropMarginStretchAndDebugGate) {
  const struct {
    const char *args;
    int margin;
    const char *mode;
  } margins[] = {
      {"", 0, "off"},
      {",\"m\":-5", -5, "whole-row"},
      {",\"m\":-123456789", -5, "whole-row"},  // counts as absent
      {",\"m\":-2", -2, "adaptive"},
      {",\"m\":7", 7, "widen-cols"},
      {",\"m\":0", 0, "off"},
  };
  for (const auto &c : margins) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"ws_backdrop_margin\",\"id\":5") + c.args + "}"),
              "{\"id\":5,\"ok\":true,\"margin\":" + std::to_string(c.margin) + ",\"mode\":\"" + c.mode + "\"}\n")
        << c.args;
    EXPECT_EQ(g_ws_bd_margin, c.margin);
  }

  // Defaults, then only the values given (negative keeps).
  json s = ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":6}");
  EXPECT_EQ(s["on"], 1);
  EXPECT_EQ(s["pct"], 0);
  EXPECT_EQ(s["thresh"], 24);
  EXPECT_EQ(s["mode"], 1);
  ASSERT_TRUE(s["dbg"].is_object());
  const char *dbg_keys[] = {"applied", "prims", "wide_cur", "base",   "wide_w",
                            "off",     "bd_lo", "bd_hi",    "src_lo", "src_hi"};
  size_t k = 0;
  for (auto it = s["dbg"].begin(); it != s["dbg"].end() && k < 10; ++it, ++k) EXPECT_EQ(it.key(), dbg_keys[k]);
  EXPECT_EQ(s["dbg"].size(), 10u);
  s = ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":6,\"on\":-1,\"pct\":130,\"thresh\":8,\"mode\":0}");
  EXPECT_EQ(s["on"], 1);
  EXPECT_EQ(s["pct"], 130);
  EXPECT_EQ(s["thresh"], 8);
  EXPECT_EQ(s["mode"], 0);
  EXPECT_EQ(g_ws_bd_stretch_pct, 130);
  ask("{\"cmd\":\"ws_backdrop_stretch\",\"id\":6,\"on\":0}");
  EXPECT_EQ(g_ws_bd_stretch_on, 0);

  // Mode 0 turns the gate off yet switches stretching on with phase mode 1.
  EXPECT_EQ(run("{\"cmd\":\"ws_dbg_stretch\",\"id\":7,\"mode\":0}"),
            "{\"id\":7,\"ok\":true,\"mode\":0,\"on\":1,\"pct\":130,\"lo\":\"00000000\",\"hi\":\"00000000\","
            "\"clut\":\"0000\",\"matched\":0,\"matched_tagged\":0,\"applied\":0}\n");
  EXPECT_EQ(g_ws_bd_stretch_on, 1);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
  // Addresses are kept to 29 bits and the CLUT to 16.
  const json gate =
      ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":8,\"mode\":1,\"pct\":-1,\"lo\":\"0x80010000\",\"hi\":\"A0020000\","
          "\"clut\":\"0x12345\"}");
  EXPECT_EQ(gate["mode"], 1);
  EXPECT_EQ(gate["pct"], 130);
  EXPECT_EQ(gate["lo"], "00010000");
  EXPECT_EQ(gate["hi"], "00020000");
  EXPECT_EQ(gate["clut"], "2345");
  EXPECT_EQ(g_dbg_mode, 1);
  EXPECT_EQ(g_dbg_lo, 0x00010000u);
  EXPECT_EQ(g_dbg_clut, 0x2345u);
  g_dbg_mode = 0;
}

TEST_F(WidescreenCommands, FarThresholdDomeAndProbe) {
  EXPECT_EQ(run("{\"cmd\":\"ws_far_threshold\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"threshold\":900,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  EXPECT_EQ(run("{\"cmd\":\"ws_far_threshold\",\"id\":1,\"t\":-123456789}"),
            "{\"id\":1,\"ok\":true,\"threshold\":900,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  EXPECT_EQ(run("{\"cmd\":\"ws_far_threshold\",\"id\":2,\"t\":1200}"),
            "{\"id\":2,\"ok\":true,\"threshold\":1200,\"sz_min\":0,\"sz_max\":0,\"sz_n\":0,\"sz_far\":0}\n");
  EXPECT_EQ(gte_ws_get_far_threshold(), 1200);

  const struct {
    const char *args;
    const char *reply;
    int on, num, den;
  } domes[] = {
      {"", "{\"id\":3,\"ok\":true,\"on\":1,\"num\":16,\"den\":9}\n", 1, 48, 36},
      {",\"num\":4,\"den\":3", "{\"id\":3,\"ok\":true,\"on\":1,\"num\":4,\"den\":3}\n", 1, 1, 1},
      {",\"num\":21,\"den\":9,\"on\":0", "{\"id\":3,\"ok\":true,\"on\":0,\"num\":21,\"den\":9}\n", 0, 63, 36},
      {",\"num\":-16,\"den\":9", "{\"id\":3,\"ok\":true,\"on\":1,\"num\":-16,\"den\":9}\n", 1, 1, 1},
  };
  for (const auto &c : domes) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"ws_dome\",\"id\":3") + c.args + "}"), c.reply) << c.args;
    int32_t num = 0, den = 0;
    EXPECT_EQ(gte_ws_get_dome(&num, &den), c.on) << c.args;
    EXPECT_EQ(num, c.num) << c.args;
    EXPECT_EQ(den, c.den) << c.args;
  }

  // "thr" alone changes nothing; "on" 1 with it clears and sets the threshold.
  EXPECT_EQ(run("{\"cmd\":\"ws_dome_probe\",\"id\":4,\"thr\":10}"), "{\"id\":4,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
  EXPECT_EQ(run("{\"cmd\":\"ws_dome_probe\",\"id\":4,\"on\":1,\"thr\":500}"),
            "{\"id\":4,\"ok\":true,\"n\":0,\"funcs\":[]}\n");
}

TEST_F(WidescreenCommands, FreshFixReportsWithoutValidationAndWithNoLayers) {
  EXPECT_EQ(run("{\"cmd\":\"zelk_freshfix\",\"id\":1}"),
            "{\"id\":1,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
  EXPECT_EQ(run("{\"cmd\":\"zelk_freshfix\",\"id\":2,\"on\":0,\"validate\":1}"),
            "{\"id\":2,\"ok\":true,\"freshfix\":0,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":0}\n");
  EXPECT_EQ(gpu_ws_zelk_freshfix_get(), 0);
  EXPECT_EQ(run("{\"cmd\":\"zelk_freshfix\",\"id\":3,\"on\":9}"),
            "{\"id\":3,\"ok\":true,\"freshfix\":1,\"last_refill_cols\":0,\"validate_total\":0,\"validate_bad\":-1}\n");
}

TEST_F(WidescreenCommands, AspectConeSiteCountsCallsAndOutcomes) {
  const uint32_t pcs[2] = {0x80012340u, 0x80012380u}, insns[2] = {0x0, 0x0};
  const int32_t cos[2] = {800, 800};
  const uint8_t regs[2] = {4, 4}, xr[2] = {5, 5}, zr[2] = {6, 6}, yr[2] = {7, 7}, guards[2] = {0, 0};
  const uint32_t fwd[3] = {0, 0, 0}, qaddr[3] = {0, 0, 0}, qcap[3] = {0, 0, 0}, qmask[3] = {0, 0, 0};
  gpu_ws_set_aspect_cone(pcs, insns, cos, regs, xr, zr, yr, guards, 2, 0, fwd, 0, 8, 0, qaddr, qcap, qmask);

  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"id\":1}"), err(1, "missing address"));
  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"id\":1,\"address\":\"80012344\"}"),
            err(1, "aspect-cone site not configured"));
  const std::string zero =
      "\"calls\":0,\"identity_43\":0,\"vanilla_keep\":0,\"visible_keep\":0,\"guard_keep\":0,\"hysteresis_keep\":0,"
      "\"outside_reject\":0,\"queue_reject\":0}\n";
  // The compare is on 29 bits; the answer carries bit 31.
  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"id\":2,\"address\":\"0x00012380\"}"),
            "{\"id\":2,\"ok\":true,\"address\":\"0x80012380\"," + zero);

  // 4:3: the game's result passes and counts as identity.
  run("{\"cmd\":\"ws_margin\",\"id\":3,\"value\":0}");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_ws_aspect_cone_result(pcs[0], 1, 0x80100000u, 0, 100, 0), 1u);
  // Widened: the game keeps the object itself.
  run("{\"cmd\":\"ws_margin\",\"id\":3,\"value\":40}");
  EXPECT_EQ(psx_ws_aspect_cone_result(pcs[0], 0, 0x80100000u, 0, 100, 0), 0u);
  const json site = ask("{\"cmd\":\"ws_aspect_cone_site\",\"id\":4,\"address\":\"80012340\"}");
  EXPECT_EQ(site["address"], "0x80012340");
  EXPECT_EQ(site["calls"], 4);
  EXPECT_EQ(site["identity_43"], 3);
  EXPECT_EQ(site["vanilla_keep"], 1);
  uint64_t outcomes = 0;
  for (const char *key : {"identity_43", "vanilla_keep", "visible_keep", "guard_keep", "hysteresis_keep",
                          "outside_reject", "queue_reject"})
    outcomes += site[key].get<uint64_t>();
  EXPECT_EQ(outcomes, 4u);
  // The other site saw nothing.
  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"id\":2,\"address\":\"80012380\"}"),
            "{\"id\":2,\"ok\":true,\"address\":\"0x80012380\"," + zero);
}

TEST_F(WidescreenCommands, TagStatsBackdropRingAndUiGroups) {
  // A tag call on a 4:3 title is rejected and counted.
  gpu_ws_tag_hud_prim(0x80100000u, 0);
  gpu_ws_tag_background_prim(0x80100000u);
  const json tags = ask("{\"cmd\":\"ws_tag_stats\",\"id\":1}");
  ASSERT_TRUE(tags.is_object());
  EXPECT_EQ(tags["frame"], s_frame_count);
  const char *keys[] = {"tag_calls",      "tag_rejected",   "hit",           "stale",
                        "guard_mismatch", "last_tag_frame", "last_hit_frame"};
  for (const char *record : {"hud", "background", "hud_roles", "world_roles"}) {
    ASSERT_TRUE(tags[record].is_object()) << record;
    size_t k = 0;
    for (auto it = tags[record].begin(); it != tags[record].end(); ++it, ++k) EXPECT_EQ(it.key(), keys[k]) << record;
    EXPECT_EQ(k, 7u) << record;
  }
  EXPECT_EQ(tags["hud"]["tag_calls"], 1);
  EXPECT_EQ(tags["hud"]["tag_rejected"], 1);
  EXPECT_EQ(tags["background"]["tag_calls"], 1);
  EXPECT_EQ(tags["background"]["tag_rejected"], 1);
  for (const char *record : {"hud_roles", "world_roles"})
    for (const char *key : keys) EXPECT_EQ(tags[record][key], 0) << record << key;

  EXPECT_EQ(run("{\"cmd\":\"ws_backdrop_ring\",\"id\":2}"), "{\"id\":2,\"ok\":true,\"seq\":0,\"n\":0,\"ents\":[]}\n");
  for (int i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(0x80020000u + 4u * i, 1, i, -3, 5, 6, 7, 8, 0x80030000u, 9);
  const json ring = ask("{\"cmd\":\"ws_backdrop_ring\",\"id\":3}");
  ASSERT_TRUE(ring.is_object());
  EXPECT_EQ(ring["seq"], 600);
  EXPECT_EQ(ring["n"], 512);
  ASSERT_TRUE(ring["ents"].is_array());
  ASSERT_GT(ring["ents"].size(), 0u);
  EXPECT_LE(ring["ents"].size(), 512u);
  // Oldest first, the newest last; whole records only.
  EXPECT_EQ(ring["ents"].back()["pc"], "8002095c");
  EXPECT_EQ(ring["ents"].back()["o"], -3);
  EXPECT_EQ(ring["ents"].back()["wc"], 599);
  EXPECT_EQ(ring["ents"][0]["wc"], 600 - 512);
  EXPECT_LE(run("{\"cmd\":\"ws_backdrop_ring\",\"id\":3}").size(), 65536u);

  const json ui = ask("{\"cmd\":\"ws_ui_groups\",\"id\":4}");
  ASSERT_TRUE(ui.is_object());
  EXPECT_EQ(ui["id"], 4);
  EXPECT_EQ(ui["ok"], true);
  EXPECT_EQ(ui["join_gap"], 24);
  EXPECT_TRUE(ui["items"].is_array());
  EXPECT_TRUE(ui["rejected"].is_object());
}

class WidescreenCensus : public WidescreenCommands {
 protected:
  // Debug clients name files under the screenshot folder.
  kelvantor::debugtest::ClientFolder folder{"ws_census"};
  void TearDown() override {
    gpu_ws_census_set(0);
    WidescreenCommands::TearDown();
  }
  static std::vector<std::string> lines(const fs::path &p) {
    std::ifstream f(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  }
};

TEST_F(WidescreenCensus, SwitchesAndWritesTheFramesAsked) {
  const std::string name = folder.name("census.csv");
  const std::string csv = folder.path("census.csv");
  // Nothing recorded yet: no file, no rows.
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":10,\"out\":\"" + name + "\"}"),
            "{\"id\":1,\"ok\":true,\"rows\":0,\"path\":\"" + name + "\",\"seq\":0}\n");
  EXPECT_FALSE(fs::exists(csv));
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":2,\"action\":\"on\"}"), "{\"id\":2,\"ok\":true,\"on\":1,\"seq\":0}\n");
  EXPECT_EQ(gpu_ws_census_enabled(), 1);
  for (uint32_t f = 0; f < 20; ++f) {
    WsCensusRecord r{f, 0x80100000u + 16 * f, -1, 2, 3, 4, -5, 6, 7, static_cast<uint8_t>(f % 2 ? 0x64 : 0x2C), 1};
    gpu_ws_census_append(&r);
  }
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":3,\"action\":\"off\"}"), "{\"id\":3,\"ok\":true,\"on\":0,\"seq\":20}\n");
  WsCensusRecord late{5, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0};
  gpu_ws_census_append(&late);
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":3,\"action\":\"off\"}"), "{\"id\":3,\"ok\":true,\"on\":0,\"seq\":20}\n");

  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":4,\"start\":3,\"end\":5,\"out\":\"" + name + "\"}"),
            "{\"id\":4,\"ok\":true,\"rows\":3,\"path\":\"" + name + "\",\"seq\":20}\n");
  const std::vector<std::string> rows = lines(csv);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
  EXPECT_EQ(rows[1], "3,0x80100030,-1,2,3,4,-5,6,7,0x64,1");
  EXPECT_EQ(rows[3], "5,0x80100050,-1,2,3,4,-5,6,7,0x64,1");
  EXPECT_FALSE(fs::exists(csv + ".part"));

  // A range that matches nothing: the header alone.
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":5,\"start\":100,\"end\":200,\"out\":\"" + name + "\"}"),
            "{\"id\":5,\"ok\":true,\"rows\":0,\"path\":\"" + name + "\",\"seq\":20}\n");
  EXPECT_EQ(lines(csv).size(), 1u);

  // Upper-case action is no switch; without end it is the range error.
  const struct {
    const char *args;
  } bad[] = {{",\"action\":\"ON\""},
             {",\"start\":1"},
             {",\"start\":-1,\"end\":3"},
             {",\"start\":1,\"end\":-3"},
             {",\"end\":\"x\""}};
  for (const auto &c : bad) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"ws_census\",\"id\":6") + c.args + "}"),
              err(6, "missing start/end (or action on|off)"))
        << c.args;
  }
  EXPECT_EQ(gpu_ws_census_enabled(), 0);
  // A folder that does not exist: refused, and nothing left behind.
  const std::string missing = folder.name("no/c.csv");
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"id\":7,\"start\":0,\"end\":5,\"out\":\"" + missing + "\"}"),
            err(7, "census dump: cannot open file"));
  EXPECT_EQ(lines(csv).size(), 1u) << "the earlier file is untouched";
}

}  // namespace widescreen_commands_test
