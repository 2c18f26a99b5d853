// The render-pass, stereo and OpenXR commands in process, without a
// renderer: the statistics in their key order with "last_failure" null until
// a pass fails, the dump and refuse arguments, the OpenXR entry points that
// never start output (enable refused, disable resets, the views' multi-line
// reply), and one frame-trace record per pair attempt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cycles.h"
#include "debug/recorders/frame_trace.h"
#include "debug_test_machine.h"
#include "framegen/render_pass_gl.h"
#include "framegen/render_pass_transaction.h"
#include "framegen/render_stereo.h"
#include "host/sw_present.h"
#include "render_gl/gl_pass.h"
#include "render_gl/gl_stereo.h"
#include "render_gl/gl_stereo_captures.h"
#include "render_pass_keys.h"
#include "support/saved_env.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::DebugMachine;
using kelvantor::debugtest::kOpenXrStatsKeys;
using kelvantor::debugtest::kRenderPassStatsKeys;
using kelvantor::debugtest::kStereoStatsKeys;
using kelvantor::debugtest::reply_keys;
using kelvantor::test::SavedEnv;
using nlohmann::json;

int never_runs(CPUState *, void *, uint32_t) {
  ADD_FAILURE() << "no span runs without a renderer";
  return 0;
}

class RenderPassCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    render_pass_gl_register(nullptr);
    render_pass_reset_session();
  }
  void TearDown() override {
    gl_renderer_pass_force_refuse(0);
    render_pass_reset_session();
    DebugMachine::TearDown();
  }
  static std::string ask(const std::string &name, const std::string &args = "") {
    return run("{\"cmd\":\"" + name + "\",\"id\":3" + args + "}");
  }
  static json ask_json(const std::string &name, const std::string &args = "") {
    return json::parse(ask(name, args), nullptr, false);
  }
  static std::string error(const std::string &text) {
    return "{\"id\":3,\"ok\":false,\"error\":\"" + text + "\"}\n";
  }
  // Member names in reply order (nested objects too).
  static std::vector<std::string> keys_of(const nlohmann::ordered_json &object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
  }
};

TEST_F(RenderPassCommands, RenderPassStatsKeepTheirOrderAndNameTheFirstFailure) {
  const std::string before = ask("render_pass_stats");
  EXPECT_EQ(reply_keys(before), kRenderPassStatsKeys) << before;
  json j = json::parse(before);
  EXPECT_TRUE(j["last_failure"].is_null()) << before;
  EXPECT_EQ(j["last_device_read"], "0x00000000");
  EXPECT_EQ(j["pass_attempts"], 0);
  EXPECT_EQ(j["status"], psx_mod_render_pass_status()) << "the mod interface's code";
  EXPECT_EQ(j["status"], 1) << "no renderer: cannot run";
  EXPECT_EQ(j["local_status"], psx_mod_render_local_view_status());
  const auto ordered = nlohmann::ordered_json::parse(before);
  EXPECT_EQ(keys_of(ordered["dropped"]), (std::vector<std::string>{"spu", "cd", "timer", "dma", "gpu", "other"}));
  EXPECT_EQ(keys_of(ordered["admission"]),
            (std::vector<std::string>{"plans", "frame", "zero_credit_refusals", "idle_ms", "present_ms",
                                      "prior_pass_ms", "present_reserve_ms", "spare_ms", "frame_ms", "cost_ms",
                                      "budget_ms", "wanted", "planned"}));
  EXPECT_EQ(keys_of(ordered["span_fail"]),
            (std::vector<std::string>{"reason", "pc", "start", "stop", "ra", "after", "insns"}));

  // A pass with a phase of 0 is refused for its arguments: the first failure.
  const RenderPassRequest bad{16, 0, 8, 16, 320, 240};
  EXPECT_EQ(psx_mod_render_pass(&cpu, &bad, never_runs, nullptr), 0);
  const auto after = nlohmann::ordered_json::parse(ask("render_pass_stats"));
  EXPECT_EQ(after["pass_attempts"], 1);
  EXPECT_EQ(after["argument_refused"], 1);
  const auto &f = after["last_failure"];
  ASSERT_TRUE(f.is_object()) << after.dump();
  EXPECT_EQ(f["reason"], "arguments");
  EXPECT_EQ(f["attempt"], 1);
  EXPECT_EQ(f["status"], 1);
  EXPECT_EQ(f["struct_size"], 16);
  EXPECT_EQ(f["rect"], nlohmann::ordered_json::parse(R"({"x":8,"y":16,"w":320,"h":240})"));
  EXPECT_EQ(keys_of(f), (std::vector<std::string>{"reason", "attempt", "plan", "guest_cycle", "status", "alpha_q16",
                                                   "struct_size", "rect", "gl"}));
  EXPECT_EQ(keys_of(f["gl"]),
            (std::vector<std::string>{"reason", "resource", "status", "active", "open_gen", "generation", "valid",
                                      "promoted", "hr_scale", "out_scale", "source_path", "wide", "requested_w",
                                      "requested_h", "capture_w", "capture_h", "generation_rect", "fbo_status",
                                      "gl_error_before", "gl_error"}));
  EXPECT_EQ(f["gl"]["reason"], "") << "texts print empty when absent";
}

TEST_F(RenderPassCommands, StereoStatsKeepTheirOrderAndCountRefusedPairs) {
  std::string r = ask("stereo_stats");
  EXPECT_EQ(reply_keys(r), kStereoStatsKeys) << r;
  json j = json::parse(r);
  EXPECT_EQ(j["last_failure"], "");
  EXPECT_EQ(j["last_eye"], -1);
  EXPECT_EQ(j["eye_hashes"], json::parse(R"(["0000000000000000","0000000000000000"])"));
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(r)["published"]), (std::vector<std::string>{"valid", "pair_id", "guest_cycle", "width", "height",
                                                               "staged_mask", "mode", "presents"}));
  EXPECT_TRUE(j["captures"].is_array());

  const RenderPassRequest request{16, 2, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &request, never_runs, nullptr), 0);
  j = ask_json("stereo_stats");
  EXPECT_EQ(j["attempts"], 1);
  EXPECT_EQ(j["refused"], 1);
  EXPECT_EQ(j["pairs"], 0);
  EXPECT_EQ(j["last_failure"], "status");
  EXPECT_EQ(j["status"], psx_mod_render_stereo_status());

  // Capture records are listed oldest first, at most 100.
  gl_renderer_stereo_captures_clear();
  for (uint64_t id = 1; id <= 101; ++id) {
    const StereoCaptureRecord c{id, 1000 + id, 640, 480, {{-6, 0, 1}, {6, 0, 1}}};
    EXPECT_EQ(gl_renderer_stereo_capture_add(&c), id <= 100 ? 1 : 0) << id;
  }
  j = ask_json("stereo_stats");
  ASSERT_EQ(j["captures"].size(), 100u);
  EXPECT_EQ(j["captures"][0], json::parse(R"({"pair_id":1,"guest_cycle":1001,"width":640,"height":480,
      "left_eye":0,"right_eye":1,"view_offset":[[-6,0,1],[6,0,1]]})"));
  EXPECT_EQ(j["captures"][99]["pair_id"], 100);
  gl_renderer_stereo_captures_clear();
}

TEST_F(RenderPassCommands, DumpArgumentsAndFolders) {
  const std::string dir = "kv_rp_cmd_" + std::to_string(::getpid());
  const struct {
    const char *cmd;
    std::string args;
    std::string want;
  } rows[] = {
      {"stereo_dump", "", error("missing path")},
      {"stereo_dump", ",\"path\":\"\"", error("missing path")},
      {"stereo_dump", ",\"path\":\"" + dir + "\",\"count\":0", error("count must be 1..100")},
      {"stereo_dump", ",\"path\":\"" + dir + "\",\"count\":101", error("count must be 1..100")},
      {"stereo_dump", ",\"path\":\"" + dir + "\",\"count\":-1", error("count must be 1..100")},
      {"stereo_dump", ",\"path\":\"../" + dir + "\"",
       error("dump folder refused: a relative folder under the screenshot folder, without ..")},
      {"stereo_dump", ",\"path\":\"/tmp/" + dir + "\"",
       error("dump folder refused: a relative folder under the screenshot folder, without ..")},
      {"stereo_dump", ",\"path\":\"" + dir + "\"", "{\"id\":3,\"ok\":true,\"count\":1}\n"},
      {"stereo_dump", ",\"path\":\"" + dir + "\",\"count\":100", "{\"id\":3,\"ok\":true,\"count\":100}\n"},
      {"render_pass_dump", "", error("missing path")},
      {"render_pass_dump", ",\"path\":\"../" + dir + "\",\"count\":2",
       error("dump folder refused: a relative folder under the screenshot folder, without ..")},
      {"render_pass_dump", ",\"path\":\"" + dir + "\",\"count\":2", "{\"id\":3,\"ok\":true,\"count\":2}\n"},
      // 0 or less disarms and is answered as received.
      {"render_pass_dump", ",\"path\":\"" + dir + "\",\"count\":-4", "{\"id\":3,\"ok\":true,\"count\":-4}\n"},
      {"render_pass_dump", ",\"path\":\"" + dir + "\",\"count\":0", "{\"id\":3,\"ok\":true,\"count\":0}\n"},
  };
  for (const auto &row : rows) EXPECT_EQ(ask(row.cmd, row.args), row.want) << row.cmd << row.args;

  // Arming a stereo dump empties the capture list.
  const StereoCaptureRecord c{7, 8, 1, 1, {}};
  ASSERT_EQ(gl_renderer_stereo_capture_add(&c), 1);
  EXPECT_EQ(ask("stereo_dump", ",\"path\":\"" + dir + "\",\"count\":3"), "{\"id\":3,\"ok\":true,\"count\":3}\n");
  EXPECT_TRUE(ask_json("stereo_stats")["captures"].empty());
  gl_renderer_stereo_dump_arm("", 0);
  std::error_code ec;
  fs::remove_all(fs::path(present_shot_resolve((dir + "/x.png").c_str())).parent_path(), ec);
}

TEST_F(RenderPassCommands, RefuseSwitchIsSetAndReadBack) {
  const struct {
    std::string args;
    int on;
  } rows[] = {{"", 1}, {",\"on\":0", 0}, {",\"on\":7", 1}, {",\"on\":\"0\"", 0}};
  for (const auto &row : rows) {
    const json j = ask_json("render_pass_refuse", row.args);
    EXPECT_EQ(j["on"], row.on) << row.args;
    EXPECT_EQ(gl_renderer_pass_force_refuse(row.on), row.on);
    EXPECT_EQ(j["status"], psx_mod_render_pass_status()) << row.args;
  }
}

TEST_F(RenderPassCommands, OpenXrNeverStartsAndDisablingResets) {
  EXPECT_EQ(ask("openxr_control", ",\"enable\":1"), error("OpenXR enable refused (not compiled or rendering)"));
  const std::string stats = ask("openxr_control", ",\"enable\":0");
  EXPECT_EQ(reply_keys(stats), kOpenXrStatsKeys) << stats;
  const json j = json::parse(stats);
  EXPECT_EQ(j["stage"], "not_compiled");
  EXPECT_EQ(j["runtime"], "");
  EXPECT_EQ(j["last_failure"], "");
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.value().is_number() && it.key() != "id") {
      EXPECT_EQ(it.value(), 0) << it.key();
    }
  }
  EXPECT_EQ(ask("openxr_stats"), stats) << "the control reply is the stats reply";

  // A disable is refused too while a render pass runs.
  g_psx_render_pass_active = 1;
  EXPECT_EQ(ask("openxr_control", ",\"enable\":0"), error("OpenXR enable refused (not compiled or rendering)"));
  g_psx_render_pass_active = 0;

  // Recentring alone answers the stats and starts a new hand snapshot.
  json hands = ask_json("openxr_hands");
  ASSERT_EQ(hands["ok"], true) << hands.dump();
  const uint64_t sequence = hands["sequence"];
  EXPECT_EQ(ask("openxr_control", ",\"recenter\":1"), stats);
  hands = ask_json("openxr_hands");
  EXPECT_EQ(hands["sequence"], sequence + 1);
  EXPECT_EQ(hands["age_ms"], 4294967295u);
  EXPECT_EQ(hands["origin_valid"], 0);
  ASSERT_EQ(hands["pose"].size(), 2u);
  for (const json &hand : hands["pose"]) {
    ASSERT_EQ(hand.size(), 2u);
    for (const json &pose : hand) {
      EXPECT_EQ(pose["active"], 0);
      EXPECT_EQ(pose["position_m"], json::parse("[0,0,0]"));
    }
  }
  EXPECT_NE(ask("openxr_hands").find("\"origin_position_m\":[0.000000000,0.000000000,0.000000000]"),
            std::string::npos);

  const std::string input = ask("openxr_input");
  EXPECT_EQ(reply_keys(input),
            (std::vector<std::string>{"id", "ok", "sequence", "synthetic", "focused", "active", "stick", "trigger",
                                      "squeeze", "trigger_active", "squeeze_active", "buttons", "buttons_active",
                                      "p1_source"}))
      << input;
  EXPECT_EQ(json::parse(input)["stick"], json::parse("[[0,0],[0,0]]"));
  EXPECT_EQ(json::parse(input)["p1_source"], 0);
}

TEST_F(RenderPassCommands, OpenXrViewsAreWrittenInFourPieces) {
  ASSERT_EQ(ask_json("openxr_control", ",\"enable\":0")["ok"], true);
  const std::string eye =
      "\"position_m\":[0.000000,0.000000,0.000000],\"orientation_xyzw\":[0.000000,0.000000,0.000000,0.000000],"
      "\"fov_lrud\":[0.000000,0.000000,0.000000,0.000000],\"rotation_q12\":[0,0,0,0,0,0,0,0,0],"
      "\"translation\":[0,0,0],\"projection_q16\":[0,0,0,0]}\n";
  const std::string golden =
      "{\"id\":3,\"ok\":true,\"predicted_time\":0,\"submitted_pair_id\":0,\"submitted_guest_cycle\":0,"
      "\"submitted_predicted_time\":0,\"eyes\":[\n"
      "{\"eye\":0," + eye +
      ",{\"eye\":1," + eye +
      "]}\n";
  const std::string r = ask("openxr_views");
  EXPECT_EQ(r, golden);
  // The pieces join to one JSON object.
  std::string joined;
  for (char c : r)
    if (c != '\n') joined += c;
  const json j = json::parse(joined, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r;
  EXPECT_EQ(j["eyes"].size(), 2u);
  EXPECT_EQ(j["eyes"][1]["eye"], 1);
}

TEST_F(RenderPassCommands, FrameTraceHoldsOneRecordPerPairAttempt) {
  SavedEnv trace("PSX_FRAME_TRACE");
  ::setenv("PSX_FRAME_TRACE", "1", 1);
  render_pass_reset_session();  // reads the switch and empties the trace
  const RenderPassRequest bad_period{16, 9, 0, 0, 320, 240}, ok{16, 2, 0, 0, 320, 240};
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &bad_period, never_runs, nullptr), 0);
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &ok, never_runs, nullptr), 0);
  EXPECT_EQ(psx_mod_render_local_pair(&cpu, &ok, never_runs, nullptr), 0);
  EXPECT_EQ(psx_mod_render_stereo(nullptr, &ok, never_runs, nullptr), 0);
  StereoPairStats st{};
  render_stereo_get_stats(&st);
  ASSERT_EQ(st.attempts, 4u);

  const json j = ask_json("frame_trace", ",\"max\":0");
  ASSERT_EQ(j["ok"], true) << j.dump();
  EXPECT_EQ(j["count"], 4);
  const json &records = j["trace"]["records"];
  ASSERT_EQ(records.size(), 4u);
  const char *failures[] = {"arguments", "status", "status", "arguments"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i]["attempt"], i + 1);
    EXPECT_EQ(records[i]["failure"], failures[i]) << i;
    // Refused at once: nothing but the time since the previous attempt is
    // timed, so the first record may carry "no_telemetry" as well.
    EXPECT_EQ(records[i]["flags"].get<uint32_t>() & ~kFrameTraceNoTelemetry, kFrameTraceStale | kFrameTraceFailed)
        << i;
    EXPECT_EQ(records[i]["pair_id"], 0);
    EXPECT_EQ(records[i]["eye_failed"], -1);
  }

  // With the trace off no record is kept.
  ::setenv("PSX_FRAME_TRACE", "0", 1);
  render_pass_reset_session();
  EXPECT_EQ(psx_mod_render_stereo(&cpu, &ok, never_runs, nullptr), 0);
  EXPECT_EQ(ask_json("frame_trace")["count"], 0);
  EXPECT_EQ(psx_frame_trace_open(), 0) << "no record was left open";
}

TEST(JsonEscapeUpper, ControlBytesInUpperCaseHexAndNoEscapeCutInTwo) {
  const struct {
    const char *text;
    size_t limit;
    const char *want;
  } rows[] = {
      {"a\x1f\"\\b", 100, "a\\u001F\\\"\\\\b"},
      {"ab\x1b", 7, "ab"},  // the escape needs 6 bytes, only 5 remain
      {"ab\x1b", 8, "ab\\u001B"},
      {"x\"", 2, "x"},
      {nullptr, 10, ""},
  };
  for (const auto &r : rows) EXPECT_EQ(json_escape_upper(r.text, r.limit), r.want) << r.limit;
}

}  // namespace
