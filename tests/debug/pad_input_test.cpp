// Scripted pad input, the command-built route and the save-state status
// commands, driven through the command table as a client would, with the
// accessors read as compiled game code reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "debug/pad_input.h"
#include "debug/server_commands.h"
#include "debug_test_machine.h"
#include "devices/sio.h"
#include "host/host_pause.h"
#include "support/saved_env.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class PadInput : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    debug_pad_reset_for_tests();
    debug_routes_reset_for_tests();
  }
  void TearDown() override {
    debug_pad_reset_for_tests();
    debug_routes_reset_for_tests();
    DebugMachine::TearDown();
  }
  // The reply's first line as JSON (commands whose format ends in a newline
  // leave an empty line after it).
  static json reply(const std::string &line) {
    const std::string r = run(line);
    const size_t nl = r.find('\n');
    EXPECT_NE(nl, std::string::npos) << r;
    return json::parse(r.substr(0, nl));
  }
  static std::string error_of(const std::string &line) {
    const json j = reply(line);
    EXPECT_EQ(j["ok"], false) << line;
    return j.value("error", std::string());
  }
  // Port-1 words over n reads, as compiled code reads them once per frame.
  static std::vector<int> reads(int n, int port = 1) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
      out.push_back(port == 2 ? debug_server_get_input_override_port2() : debug_server_get_input_override());
    return out;
  }
};

TEST_F(PadInput, HoldCountingOfPressAndSetInput) {
  const struct {
    const char *request;
    int port;
    std::vector<int> words;
  } rows[] = {
      {R"({"cmd":"press","id":1,"buttons":"0xFFBF"})", 1, {0xFFBF, 0xFFBF, -1, -1}},
      {R"({"cmd":"press","id":1,"buttons":65471,"frames":3})", 1, {0xFFBF, 0xFFBF, 0xFFBF, -1}},
      {R"({"cmd":"press","id":1,"buttons":"0xFFBF","frames":1})", 1, {0xFFBF, -1, -1}},
      {R"({"cmd":"press","id":1,"buttons":"0xFFBF","frames":0})", 1, {0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF}},
      {R"({"cmd":"press","id":1,"buttons":"0xFFBF","frames":-4})", 1, {0xFFBF, 0xFFBF, 0xFFBF}},
      {R"({"cmd":"set_input","id":1,"buttons":"FFBF"})", 1, {0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF}},
      {R"({"cmd":"press","id":1,"buttons":"0x1FFEF","port":2})", 2, {0xFFEF, 0xFFEF, -1}},
      {R"({"cmd":"set_input","id":1,"buttons":"0x1FFEF","port":2})", 2, {0xFFEF, 0xFFEF, 0xFFEF}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.request);
    debug_pad_reset_for_tests();
    EXPECT_EQ(reply(row.request)["ok"], true);
    EXPECT_EQ(reads(static_cast<int>(row.words.size()), row.port), row.words);
    // The other port is untouched.
    EXPECT_EQ(reads(1, row.port == 1 ? 2 : 1), std::vector<int>{-1});
  }
  // A held word stays until clear_input.
  reply(R"({"cmd":"press","id":1,"buttons":"0xFFBF","frames":0})");
  EXPECT_EQ(reply(R"({"cmd":"clear_input","id":2})")["ok"], true);
  EXPECT_EQ(reads(1), std::vector<int>{-1});
}

TEST_F(PadInput, AxisAndTriggerRules) {
  const struct {
    const char *args;
    std::vector<unsigned> axes;
    int axis_on;
    int trigger_on, lt, rt;
  } rows[] = {
      {"", {128, 128, 128, 128}, 0, 0, 0, 0},
      {R"(,"lx":300)", {255, 128, 128, 128}, 1, 0, 0, 0},
      {R"(,"lx":-5)", {128, 128, 128, 128}, 0, 0, 0, 0},
      {R"(,"lx":0,"ly":17,"rx":255,"ry":"x")", {0, 17, 255, 128}, 1, 0, 0, 0},
      {R"(,"lt":0)", {128, 128, 128, 128}, 0, 1, 0, 0},
      {R"(,"lt":-1,"rt":999)", {128, 128, 128, 128}, 0, 1, 0, 255},
      {R"(,"lt":40,"rt":7)", {128, 128, 128, 128}, 0, 1, 40, 7},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args);
    // Turn both on first, so that a row that turns them off is seen doing it.
    reply(R"({"cmd":"set_input","id":1,"buttons":"FFFF","lx":1,"lt":9})");
    reply(std::string(R"({"cmd":"set_input","id":1,"buttons":"FFFF")") + row.args + "}");
    uint32_t packed = 0;
    EXPECT_EQ(debug_server_get_axis_override(&packed), row.axis_on);
    const json st = reply(R"({"cmd":"pad_status","id":3})");
    EXPECT_EQ(st["override_axes"].get<std::vector<unsigned>>(), row.axes);
    EXPECT_EQ(st["override_axes_valid"], row.axis_on == 1);
    if (row.axis_on) {
      const auto *b = reinterpret_cast<const uint8_t *>(&packed);
      EXPECT_EQ((std::vector<unsigned>{b[0], b[1], b[2], b[3]}), row.axes);
    }
    int lt = -7, rt = -7;
    EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), row.trigger_on);
    if (row.trigger_on) {
      EXPECT_EQ(lt, row.lt);
      EXPECT_EQ(rt, row.rt);
    }
  }
  // press never touches the triggers.
  reply(R"({"cmd":"set_input","id":1,"buttons":"FFFF","lt":5})");
  reply(R"({"cmd":"press","id":1,"buttons":1})");
  int lt = 0, rt = 0;
  EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
  EXPECT_EQ(lt, 5);
}

TEST_F(PadInput, ErrorOrderOfSetInputAndPressChangesNothing) {
  const struct {
    const char *request;
    const char *error;
  } rows[] = {
      {R"({"cmd":"set_input","id":4,"connected":2,"layer":"host"})", "connected must be -1 (automatic), 0, or 1"},
      {R"({"cmd":"set_input","id":4,"connected":-2,"pad_type":9})", "connected must be -1 (automatic), 0, or 1"},
      {R"({"cmd":"set_input","id":4,"pad_type":9})", "missing buttons"},
      {R"({"cmd":"set_input","id":4,"buttons":"FFFF","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
      {R"({"cmd":"set_input","id":4,"buttons":"FFFF","pad_type":-2,"port":2})",
       "pad_type must be -1 (automatic), 0, 1, or 2"},
      {R"({"cmd":"press","id":4,"connected":5})", "connected must be -1 (automatic), 0, or 1"},
      {R"({"cmd":"press","id":4,"pad_type":7})", "missing buttons"},
      {R"({"cmd":"press","id":4,"buttons":-1})", "missing buttons"},
      {R"({"cmd":"press","id":4,"buttons":"0xFFFF","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
      {R"({"cmd":"turbo","id":4,"enabled":-1})", "missing enabled"},
  };
  reply(R"({"cmd":"set_input","id":1,"buttons":"0x1234","pad_type":1,"connected":1,"lx":3})");
  const json before = reply(R"({"cmd":"pad_status","id":1})");
  for (const auto &row : rows) {
    SCOPED_TRACE(row.request);
    const json j = reply(row.request);
    EXPECT_EQ(j["id"], 4);
    EXPECT_EQ(j["error"], row.error);
    EXPECT_EQ(reply(R"({"cmd":"pad_status","id":1})"), before);
  }
  EXPECT_EQ(debug_server_get_pad_type_override(), 1);
  EXPECT_EQ(debug_server_get_pad_connected_override(0), 1);
  EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
}

TEST_F(PadInput, PortSplitPadTypeConnectionAndHostLayer) {
  reply(R"({"cmd":"set_input","id":1,"buttons":"FFFE","port":2,"connected":0,"pad_type":2,"lx":9})");
  EXPECT_EQ(debug_server_get_pad_connected_override(1), 0);
  EXPECT_EQ(debug_server_get_pad_connected_override(0), -1);
  EXPECT_EQ(debug_server_get_pad_type_override(), -1) << "port 2 leaves the pad type alone";
  EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);
  reply(R"({"cmd":"set_input","id":1,"buttons":"FFFF","pad_type":1})");
  EXPECT_EQ(debug_server_get_pad_type_override(), 1);

  uint16_t buttons = 0;
  EXPECT_EQ(debug_server_get_host_pad(&buttons, nullptr, nullptr, nullptr), 0);
  reply(R"({"cmd":"set_input","id":1,"layer":"host","lx":-3,"ly":400,"lt":-1,"rt":300,"pad_type":9})");
  uint32_t axes = 0;
  uint8_t lt = 9, rt = 9;
  ASSERT_EQ(debug_server_get_host_pad(&buttons, &axes, &lt, &rt), 1);
  EXPECT_EQ(buttons, 0xFFFF);
  const auto *a = reinterpret_cast<const uint8_t *>(&axes);
  EXPECT_EQ((std::vector<unsigned>{a[0], a[1], a[2], a[3]}), (std::vector<unsigned>{128, 255, 128, 128}));
  EXPECT_EQ(lt, 0);
  EXPECT_EQ(rt, 255);
  EXPECT_EQ(debug_server_get_pad_type_override(), 1) << "the host layer ignores pad_type";
  EXPECT_EQ(reads(1), std::vector<int>{0xFFFF}) << "and leaves the scripted word";

  const json st = reply(R"({"cmd":"pad_status","id":8})");
  EXPECT_EQ(st["host_layer"], true);
  EXPECT_EQ(st["host_buttons"], "0xFFFF");
  EXPECT_EQ(st["override_p2"], 0xFFFE);
  EXPECT_EQ(st["override_pad_type"], 1);
  ASSERT_TRUE(st.contains("slot0") && st.contains("slot1"));
  EXPECT_EQ(st["slot0"]["buttons"], st["pad"]);
  EXPECT_EQ(st["slot0"]["sticks"].size(), 4u);
  EXPECT_EQ(st["slot0"]["negcon"].size(), 3u);

  // Turbo is kept and reported only.
  EXPECT_EQ(reply(R"({"cmd":"turbo","id":1,"on":3})")["enabled"], 1);
  EXPECT_EQ(debug_server_turbo_enabled(), 1);
  EXPECT_EQ(reply(R"({"cmd":"turbo","id":1,"enabled":0,"on":1})")["enabled"], 0);
  EXPECT_EQ(reply(R"({"cmd":"turbo_state","id":1})")["enabled"], 0);
}

TEST_F(PadInput, ClearInputPorts) {
  const struct {
    const char *args;
    bool p1_cleared, p2_cleared;
  } rows[] = {
      {"", true, true},
      {R"(,"port":0)", true, true},
      {R"(,"port":1)", true, false},
      {R"(,"port":2)", false, true},
      {R"(,"port":"x")", true, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args);
    reply(R"({"cmd":"set_input","id":1,"buttons":"FFBF","pad_type":2,"connected":1,"lx":5,"lt":4})");
    reply(R"({"cmd":"set_input","id":1,"buttons":"FFEF","port":2,"connected":0})");
    reply(R"({"cmd":"set_input","id":1,"layer":"host","buttons":"0"})");
    EXPECT_EQ(reply(std::string(R"({"cmd":"clear_input","id":1)") + row.args + "}")["ok"], true);
    EXPECT_EQ(reads(1, 1), std::vector<int>{row.p1_cleared ? -1 : 0xFFBF});
    EXPECT_EQ(reads(1, 2), std::vector<int>{row.p2_cleared ? -1 : 0xFFEF});
    EXPECT_EQ(debug_server_get_pad_type_override(), row.p1_cleared ? -1 : 2);
    EXPECT_EQ(debug_server_get_axis_override(nullptr), row.p1_cleared ? 0 : 1);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), row.p1_cleared ? -1 : 1);
    EXPECT_EQ(debug_server_get_pad_connected_override(1), row.p2_cleared ? -1 : 0);
    EXPECT_EQ(debug_server_get_host_pad(nullptr, nullptr, nullptr, nullptr), row.p1_cleared ? 0 : 1);
    // The scripted trigger override survives every clear.
    EXPECT_EQ(debug_server_get_trigger_override(nullptr, nullptr), 1);
  }
}

TEST_F(PadInput, InitialPadTypeFromTheEnvironment) {
  kelvantor::test::SavedEnv saved("PSX_DEBUG_INITIAL_PAD_TYPE");
  const struct {
    const char *value;
    int type;  // -1: nothing installed
  } rows[] = {{"1", 1}, {"0x2", 2}, {"0", 0}, {"3", -1}, {"-1", -1}, {"1x", -1}, {"", -1}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.value);
    debug_pad_reset_for_tests();
    setenv("PSX_DEBUG_INITIAL_PAD_TYPE", row.value, 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    debug_pad_start_env();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(debug_server_get_pad_type_override(), row.type);
    if (row.type >= 0) {
      EXPECT_NE(out.find("kelvantor: debug cold-boot pad type=" + std::to_string(row.type)), std::string::npos);
      EXPECT_EQ(reads(2), (std::vector<int>{0xFFFF, 0xFFFF}));
      EXPECT_EQ(debug_server_get_axis_override(nullptr), 1);
    } else if (*row.value) {
      EXPECT_NE(err.find(std::string("invalid PSX_DEBUG_INITIAL_PAD_TYPE='") + row.value + "'"), std::string::npos);
      EXPECT_EQ(reads(1), std::vector<int>{-1});
    }
  }
}

TEST_F(PadInput, HostInjectionWithoutAWindowOrGamepad) {
  // Unknown names are refused; a gamepad button with no gamepad is not sent.
  EXPECT_EQ(reply(R"({"cmd":"host_key","id":1,"name":"NoSuchKey"})")["ok"], false);
  EXPECT_EQ(reply(R"({"cmd":"host_button","id":1,"name":"a"})")["ok"], false);
  EXPECT_EQ(reply(R"({"cmd":"host_button","id":1,"name":"nonsense","down":1})")["ok"], false);
  // The debug toggles are not built into this host.
  for (const char *key : {"0", "9", "110", "112"}) {
    const json j = reply(std::string(R"({"cmd":"debug_key","id":1,"key":)") + key + "}");
    EXPECT_EQ(j["ok"], false) << key;
    EXPECT_EQ(j["state"], "unavailable (debug tools not built)") << key;
  }
  for (const char *key : {"10", "109", "113", "-1"}) {
    const json j = reply(std::string(R"({"cmd":"debug_key","id":1,"key":)") + key + "}");
    EXPECT_EQ(j["ok"], false) << key;
    EXPECT_EQ(j["state"], "") << key;
  }
}

TEST_F(PadInput, HostPauseDepth) {
  while (psx_host_pause_depth() > 0) psx_host_pause_pop();
  EXPECT_EQ(reply(R"({"cmd":"host_pause","id":1,"on":1})"), json::parse(R"({"id":1,"ok":true,"depth":1})"));
  EXPECT_STREQ(psx_host_pause_reason(), "debug");
  EXPECT_EQ(reply(R"({"cmd":"host_pause","id":2,"on":7})")["depth"], 1) << "other values change nothing";
  EXPECT_EQ(reply(R"({"cmd":"host_pause","id":2})")["depth"], 1);
  for (int i = 0; i < 7; ++i) reply(R"({"cmd":"host_pause","id":3,"on":1})");
  EXPECT_EQ(reply(R"({"cmd":"host_pause","id":4,"on":1})"), json::parse(R"({"id":4,"ok":false,"depth":8})"));
  for (int i = 8; i > 0; --i) EXPECT_EQ(reply(R"({"cmd":"host_pause","id":5,"on":0})")["depth"], i - 1);
  EXPECT_EQ(reply(R"({"cmd":"host_pause","id":6,"on":0})"), json::parse(R"({"id":6,"ok":true,"depth":0})"));
}

// --- Command-built routes ---

TEST_F(PadInput, RouteAppendAndStartErrors) {
  const struct {
    const char *request;
    const char *error;
  } starts[] = {
      {R"({"cmd":"input_route_start","id":2})", "input route is empty"},
  };
  for (const auto &row : starts) EXPECT_EQ(error_of(row.request), row.error);

  const struct {
    const char *args;
    const char *error;
  } appends[] = {
      {"", "frames must be positive"},
      {R"(,"frames":0,"buttons":1)", "frames must be positive"},
      {R"(,"frames":1)", "buttons must be a 16-bit pad word"},
      {R"(,"frames":1,"buttons":65536)", "buttons must be a 16-bit pad word"},
      {R"(,"frames":1,"buttons":-1)", "buttons must be a 16-bit pad word"},
  };
  for (const auto &row : appends) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(error_of(std::string(R"({"cmd":"input_route_append","id":1)") + row.args + "}"), row.error);
  }
  EXPECT_EQ(reply(R"({"cmd":"input_route_status","id":1})")["steps"], 0);
  for (int i = 1; i <= 4096; ++i) {
    const json j = reply(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":"0xFFFF"})");
    ASSERT_EQ(j["steps"], i);
  }
  EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":1})"), "input route is full");
  EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":0,"buttons":1})"), "frames must be positive");

  const struct {
    const char *args;
    const char *error;
  } bad_starts[] = {
      {R"(,"port":3)", "port must be 1 or 2"},
      {R"(,"port":0,"after_load":2)", "port must be 1 or 2"},
      {R"(,"after_load":2)", "after_load must be 0 or 1 and cannot combine with at_frame"},
      {R"(,"after_load":1,"at_frame":5)", "after_load must be 0 or 1 and cannot combine with at_frame"},
  };
  for (const auto &row : bad_starts) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(error_of(std::string(R"({"cmd":"input_route_start","id":1)") + row.args + "}"), row.error);
    EXPECT_EQ(reply(R"({"cmd":"input_route_status","id":1})")["active"], false);
  }
  reply(R"({"cmd":"input_route_start","id":1})");
  EXPECT_EQ(error_of(R"({"cmd":"input_route_append","id":1,"frames":0,"buttons":-1})"), "input route is active");
}

TEST_F(PadInput, RouteOfTwoStepsPlaysSixFramesThenFallsThrough) {
  reply(R"({"cmd":"set_input","id":1,"buttons":"0xFFFE","pad_type":2,"lx":1})");
  EXPECT_EQ(reply(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":65471})")["steps"], 1);
  EXPECT_EQ(reply(R"({"cmd":"input_route_append","id":1,"frames":3,"buttons":65471})")["steps"], 2);
  s_frame_count = 40;
  const json start = reply(R"({"cmd":"input_route_start","id":9})");
  EXPECT_EQ(start, json::parse(R"({"id":9,"ok":true,"steps":2,"port":1,"waiting_for_load":false,"start_frame":40})"));
  // Starting on port 1 dropped the scripted port-1 state.
  EXPECT_EQ(debug_server_get_pad_type_override(), -1);
  EXPECT_EQ(debug_server_get_axis_override(nullptr), 0);
  EXPECT_EQ(reads(7), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, 0xFFBF, -1}));
  const json st = reply(R"({"cmd":"input_route_status","id":2})");
  EXPECT_EQ(st, json::parse(R"({"id":2,"ok":true,"active":false,"steps":2,"port":1,"waiting_for_load":false,
                                "index":2,"remaining":0})"));
  // The fall-through reaches the scripted override set after the route.
  reply(R"({"cmd":"press","id":1,"buttons":"0xFFF0","frames":1})");
  EXPECT_EQ(reads(2), (std::vector<int>{0xFFF0, -1}));
}

TEST_F(PadInput, RouteStartFrameAfterLoadAndPorts) {
  reply(R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":1})");
  reply(R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":2})");
  s_frame_count = 10;
  // A start frame at or below the current frame starts at once.
  EXPECT_EQ(reply(R"({"cmd":"input_route_start","id":1,"at_frame":10})")["start_frame"], 10);
  EXPECT_EQ(reads(1), std::vector<int>{1});
  // A later start frame waits for it.
  EXPECT_EQ(reply(R"({"cmd":"input_route_start","id":1,"at_frame":12})")["start_frame"], 12);
  EXPECT_EQ(reads(1), std::vector<int>{-1});
  s_frame_count = 12;
  EXPECT_EQ(reads(4), (std::vector<int>{1, 1, 2, -1}));

  // After a load: reads fall through until compiled code reports the load.
  const json w = reply(R"({"cmd":"input_route_start","id":1,"after_load":1})");
  EXPECT_EQ(w["waiting_for_load"], true);
  EXPECT_EQ(w["start_frame"], 0);
  reply(R"({"cmd":"set_input","id":1,"buttons":"0xAAAA"})");
  EXPECT_EQ(reads(2), (std::vector<int>{0xAAAA, 0xAAAA}));
  debug_server_note_savestate_loaded();
  EXPECT_EQ(reads(4), (std::vector<int>{1, 1, 2, 0xAAAA})) << "then the held word again";

  // Port 2: port 1 keeps its own override; clear_input of the other port
  // keeps the route, of its port stops it.
  reply(R"({"cmd":"set_input","id":1,"buttons":"0xBBBB"})");
  reply(R"({"cmd":"set_input","id":1,"buttons":"0xCCCC","port":2})");
  EXPECT_EQ(reply(R"({"cmd":"input_route_start","id":1,"port":2})")["port"], 2);
  EXPECT_EQ(reads(1, 1), std::vector<int>{0xBBBB});
  reply(R"({"cmd":"clear_input","id":1,"port":1})");
  EXPECT_EQ(reads(1, 2), std::vector<int>{1});
  reply(R"({"cmd":"clear_input","id":1,"port":2})");
  EXPECT_EQ(reads(1, 2), std::vector<int>{-1});
  EXPECT_EQ(reply(R"({"cmd":"input_route_status","id":1})")["active"], false);

  // stop keeps the steps, clear empties them.
  reply(R"({"cmd":"input_route_start","id":1})");
  reply(R"({"cmd":"input_route_stop","id":1})");
  EXPECT_EQ(reply(R"({"cmd":"input_route_status","id":1})")["steps"], 2);
  reply(R"({"cmd":"input_route_clear","id":1})");
  EXPECT_EQ(reply(R"({"cmd":"input_route_status","id":1})")["steps"], 0);
}

// --- Save-state, rewind and snapshot status ---

TEST_F(PadInput, SavestateSlotAndOpErrors) {
  const struct {
    const char *args;
    const char *error;
  } rows[] = {
      {R"(,"op":"save")", "missing slot"},
      {R"(,"slot":-1,"op":"save")", "missing slot"},
      {R"(,"slot":"x","op":"save")", "missing slot"},
      {R"(,"slot":12,"op":"save")", "slot 12 out of range (0..11)"},
      {R"(,"slot":3)", "missing op"},
      {R"(,"slot":3,"op":"Save")", "op must be save|load"},
      {R"(,"slot":3,"op":"saveload")", "op must be save|load"},
      {R"(,"slot":13,"op":"bogus")", "slot 13 out of range (0..11)"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.args);
    const json j = reply(std::string(R"({"cmd":"savestate","id":7)") + row.args + "}");
    EXPECT_EQ(j["id"], 7);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"], row.error);
  }
  // Save states are not configured in this process: the request is refused.
  EXPECT_EQ(error_of(R"({"cmd":"savestate","id":1,"slot":0,"op":"load"})"),
            "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
}

TEST_F(PadInput, StatusCommandsParse) {
  const json ss = reply(R"({"cmd":"savestate_status","id":3})");
  EXPECT_EQ(ss["ok"], true);
  for (const char *k : {"generation", "pending", "last_ok", "last_op", "last_slot", "polls", "wait"})
    EXPECT_TRUE(ss.contains(k)) << k;
  const std::string rewind = run(R"({"cmd":"rewind_status","id":4})");
  EXPECT_EQ(rewind.substr(rewind.size() - 2), "\n\n") << "its format ends in a newline of its own";
  const json rw = json::parse(rewind.substr(0, rewind.find('\n')));
  EXPECT_EQ(rw["enabled"], false);
  EXPECT_EQ(rw["open"], false);
  EXPECT_EQ(rw["snaps"], 0);
  const json sn = reply(R"({"cmd":"snapshot_status","id":5})");
  EXPECT_EQ(sn["ok"], true);
  EXPECT_EQ(sn["callback_active"], false);
  EXPECT_TRUE(sn["pc"].get<std::string>().rfind("0x", 0) == 0);
  EXPECT_TRUE(sn["safe"].is_boolean());
}

TEST_F(PadInput, FingerprintResetRunsOnceOnLoad) {
  EXPECT_EQ(frame_fingerprint_note_load(), 0) << "nothing asked";
  reply(R"({"cmd":"frame_fingerprint","id":1,"reset_on_load":1})");
  debug_server_note_savestate_loaded();
  EXPECT_EQ(frame_fingerprint_note_load(), 0) << "the load above ran the reset";
  reply(R"({"cmd":"frame_fingerprint","id":1,"reset_on_load":1})");
  EXPECT_EQ(frame_fingerprint_note_load(), 1);
  EXPECT_EQ(frame_fingerprint_note_load(), 0);
}

TEST_F(PadInput, CommandsLeftTheUnknownSet) {
  for (const char *name : {"set_input",
                           "press",
                           "clear_input",
                           "pad_status",
                           "turbo",
                           "turbo_state",
                           "debug_key",
                           "host_pause",
                           "host_key",
                           "host_button",
                           "host_mouse",
                           "menu_host",
                           "input_route_clear",
                           "input_route_append",
                           "input_route_start",
                           "input_route_stop",
                           "input_route_status",
                           "savestate",
                           "savestate_status",
                           "rewind_status",
                           "snapshot_status"}) {
    const json j = reply(std::string(R"({"cmd":")") + name + R"(","id":1})");
    EXPECT_NE(j.value("error", std::string()), "unknown command") << name;
  }
}

}  // namespace
