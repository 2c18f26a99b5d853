// The mod, plugin and function-override commands and the session adapters
// in process: plugin commands registered through the mod runtime's table,
// the override table's listing, the counters, and the session replies built
// from the real owners (netplay without a session, the serial pacing record,
// the turbo-loads switch, the load-transition ring, the launch-timing ring).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "app/launch_timing.h"
#include "core/frame_counter.h"
#include "debug/debug_server.h"
#include "debug_test_machine.h"
#include "devices/sio.h"
#include "host/frame_steps.h"
#include "mods/func_override.h"
#include "mods/mod_commands.h"
#include "mods/mod_runtime.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using kelvantor::debugtest::join_lines;
using nlohmann::json;

int32_t echo(const char *args, char *reply, uint32_t size) {
  std::snprintf(reply, size, "said \"%s\"\nend\t!", args);
  return static_cast<int32_t>(std::strlen(args));
}
int32_t refuses(const char *, char *, uint32_t) { return -1; }
int32_t floods(const char *, char *reply, uint32_t size) {
  std::memset(reply, '"', size);  // no terminator: the caller forces one
  return 7;
}
int32_t overridden(CPUState *) { return 1; }

class ModSessionCommands : public DebugMachine {
 protected:
  void SetUp() override {
    DebugMachine::SetUp();
    KelvantorV4::mod_commands_clear_for_tests();
    KelvantorV4::mod_counters_reset_for_tests();
    KelvantorV4::func_override_clear_for_tests();
  }
  void TearDown() override {
    KelvantorV4::mod_commands_clear_for_tests();
    KelvantorV4::mod_counters_reset_for_tests();
    KelvantorV4::func_override_clear_for_tests();
    DebugMachine::TearDown();
  }
  static std::string cmd(const std::string &name, const std::string &args = "") {
    return run("{\"cmd\":\"" + name + "\",\"id\":8" + args + "}");
  }
  static json ask(const std::string &name, const std::string &args = "") {
    return json::parse(join_lines(cmd(name, args)));
  }
};

TEST_F(ModSessionCommands, ModCmdRunsRegisteredPluginCommandsWithEscapedReplies) {
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"echo\""), "{\"id\":8,\"ok\":false,\"error\":\"unknown mod command\"}\n");
  ASSERT_EQ(psx_mod_register_command("echo", echo), 1);
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"echo\",\"args\":\"a b\""),
            "{\"id\":8,\"ok\":true,\"result\":3,\"reply\":\"said \\\"a b\\\"\\nend!\"}\n\n");
  // Without args the handler gets an empty text.
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"echo\""),
            "{\"id\":8,\"ok\":true,\"result\":0,\"reply\":\"said \\\"\\\"\\nend!\"}\n\n");
  EXPECT_EQ(cmd("mod_cmd", ",\"args\":\"x\""), "{\"id\":8,\"ok\":false,\"error\":\"name required\"}\n");
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"other\""), "{\"id\":8,\"ok\":false,\"error\":\"unknown mod command\"}\n");
  // A handler answering -1 is an unknown command too; registering a name
  // again replaces its handler.
  ASSERT_EQ(psx_mod_register_command("echo", refuses), 1);
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"echo\""), "{\"id\":8,\"ok\":false,\"error\":\"unknown mod command\"}\n");
  // A reply filling the whole buffer is cut at the escaped limit.
  ASSERT_EQ(psx_mod_register_command("flood", floods), 1);
  const json j = ask("mod_cmd", ",\"name\":\"flood\"");
  EXPECT_EQ(j["result"], 7);
  EXPECT_EQ(j["reply"].get<std::string>(), std::string(1023, '"').substr(0, 1023));

  // The table holds 16 names of at most 63 characters.
  EXPECT_EQ(psx_mod_register_command("", echo), 0);
  EXPECT_EQ(psx_mod_register_command(std::string(64, 'n').c_str(), echo), 0);
  EXPECT_EQ(psx_mod_register_command("x", nullptr), 0);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(psx_mod_register_command(("c" + std::to_string(i)).c_str(), echo), 1);
  EXPECT_EQ(psx_mod_register_command("c16", echo), 0);
  EXPECT_EQ(cmd("mod_cmd", ",\"name\":\"c16\""), "{\"id\":8,\"ok\":false,\"error\":\"unknown mod command\"}\n");
  EXPECT_EQ(ask("mod_cmd", ",\"name\":\"c15\",\"args\":\"zz\"")["result"], 2);
}

TEST_F(ModSessionCommands, CountersOverridesAndSynthRecurse) {
  s_frame_count = 12;
  EXPECT_EQ(cmd("mod_counters"), "{\"id\":8,\"ok\":true,\"frame\":12,\"counters\":[],\"overflow\":0}\n");
  psx_mod_counter_add("hits", 2);
  psx_mod_counter_add("we\"ird\\\nname", 1);
  psx_mod_counter_add("hits", 3);
  json j = ask("mod_counters");
  ASSERT_EQ(j["counters"].size(), 2u);
  EXPECT_EQ(j["counters"][0]["name"], "hits");
  EXPECT_EQ(j["counters"][0]["count"], 5);
  EXPECT_EQ(j["counters"][1]["name"], "weirdname");
  for (int i = 0; i < 130; ++i) psx_mod_counter_add(("n" + std::to_string(i)).c_str(), 1);
  j = ask("mod_counters");
  EXPECT_EQ(j["counters"].size(), 128u);
  EXPECT_EQ(j["overflow"], 4);

  EXPECT_EQ(cmd("func_override"), "{\"id\":8,\"ok\":true,\"count\":0,\"overrides\":[]}\n");
  const uint32_t guard[2] = {0x27BDFFE8, 0xAFBF0010};
  ASSERT_EQ(func_override_add("speed", 0x80030000, overridden, -1), 0);
  ASSERT_EQ(func_override_add_guarded("draw", 0xA0040000, overridden, guard, 2, 25), 0);
  EXPECT_EQ(
      cmd("func_override"),
      "{\"id\":8,\"ok\":true,\"count\":2,\"overrides\":[{\"id\":\"speed\",\"addr\":\"0x00030000\",\"calls\":0,"
      "\"guard_misses\":0,\"guarded\":0,\"credit\":\"self\"},{\"id\":\"draw\",\"addr\":\"0x00040000\",\"calls\":0,"
      "\"guard_misses\":0,\"guarded\":2,\"credit\":25}]}\n");

  // synth_recurse appends nothing: the client gets the empty reply.
  EXPECT_EQ(cmd("synth_recurse"), "");
}

TEST_F(ModSessionCommands, SessionAdaptersAnswerTheirOffAndEmptyForms) {
  EXPECT_EQ(cmd("netplay_status"),
            "{\"id\":8,\"ok\":true,\"active\":0,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
            "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"inactive\",\"remote_lead\":0,\"desync\":0,"
            "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n");
  EXPECT_EQ(cmd("frame_perf"),
            "{\"id\":8,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
            "yet)\"}\n");
  EXPECT_EQ(cmd("vk_perf", ",\"count\":5"), "{\"id\":8,\"ok\":true,\"vk_perf\":[]}\n");
  for (const char *count : {"0", "-3"})
    EXPECT_EQ(cmd("resident_events", std::string(",\"count\":") + count),
              "{\"id\":8,\"ok\":false,\"error\":\"count must be positive\"}\n");
  json j = ask("resident_events", ",\"count\":\"x\"");
  EXPECT_EQ(j["ok"], true);
  EXPECT_TRUE(j.contains("total"));
  EXPECT_TRUE(j["entries"].is_array());
  EXPECT_TRUE(ask("resident_status")["packs"].is_array());
  EXPECT_TRUE(ask("xlate")["xlate"].is_object());

  uint64_t pace[16];
  sio_get_pace_state(pace);
  std::string expected = "{\"id\":8,\"ok\":true,\"sio_model\":\"";
  expected += pace[0] ? "cycle_paced" : "access_legacy";
  expected +=
      "\",\"sio_quantum_cycles\":" + std::to_string(pace[1]) + ",\"timing_active\":" + std::to_string(pace[0] ? 1 : 0) +
      ",\"shift_active\":" + std::to_string(pace[2]) + ",\"shift_remaining\":" + std::to_string(pace[3]) +
      ",\"tx_buffered\":" + std::to_string(pace[4]) + ",\"ack_active\":" + std::to_string(pace[5]) +
      ",\"ack_remaining\":" + std::to_string(pace[6]) + ",\"bus_owner\":\"" +
      (pace[7] == 0   ? "none"
       : pace[7] == 1 ? "card"
                      : "pad") +
      "\",\"bus_byte_index\":" + std::to_string(pace[8]) + ",\"tx_writes_buffered\":" + std::to_string(pace[9]) +
      ",\"tx_writes_dropped_busy\":" + std::to_string(pace[10]) +
      ",\"tx_writes_dropped_cross_device\":" + std::to_string(pace[11]) +
      ",\"tx_buffer_promoted\":" + std::to_string(pace[12]) +
      ",\"tx_buffer_promoted_during_card\":" + std::to_string(pace[13]) +
      ",\"pad_byte_processed_in_card_data\":" + std::to_string(pace[14]) +
      ",\"cross_device_pad_during_card\":" + std::to_string(pace[15]) + "}\n\n";
  EXPECT_EQ(cmd("pace_state"), expected);
}

TEST_F(ModSessionCommands, TurboLoadsSwitchAndTheLoadTransitionRing) {
  const int32_t saved = g_turbo_loads_enabled;
  g_turbo_loads_enabled = 0;
  json j = ask("turbo_loads", ",\"n\":2");
  EXPECT_EQ(j["enabled"], 0);
  EXPECT_EQ(cmd("turbo_loads", ",\"n\":1"), "{\"id\":8,\"ok\":true,\"enabled\":1,\"load_active\":0,\"game_started\":" +
                                                std::to_string(fntrace_is_game_started() ? 1 : 0) +
                                                ",\"turbo_frames\":" + std::to_string(g_turbo_loads_frames) + "}\n\n");
  EXPECT_EQ(g_turbo_loads_enabled, 1);
  EXPECT_EQ(ask("turbo_loads", ",\"n\":-1")["enabled"], 1);
  EXPECT_EQ(ask("turbo_loads", ",\"n\":0")["enabled"], 0);
  g_turbo_loads_enabled = saved;

  // 1,000 transitions; at most 512 are listed, oldest first.
  const uint64_t before = load_transition_total();
  for (uint32_t f = 0; f < 1000; ++f) load_transition_note(f & 1, false, false, 70000, f, f * 16);
  const uint64_t total = load_transition_total();
  ASSERT_GE(total - before, 999u);
  const std::string text = cmd("load_transitions", ",\"count\":1000");
  EXPECT_EQ(text.substr(text.size() - 4), "]}\n\n");
  j = json::parse(join_lines(text));
  EXPECT_EQ(j["total"], total);
  ASSERT_EQ(j["edges"].size(), 512u);
  EXPECT_EQ(j["edges"][0]["seq"], total - 512);
  EXPECT_EQ(j["edges"][511]["seq"], total - 1);
  EXPECT_EQ(j["edges"][511]["frame"], 999);
  EXPECT_EQ(j["edges"][511]["load_run"], 65535);
  EXPECT_EQ(ask("load_transitions", ",\"count\":0")["edges"].size(), 1u);
  EXPECT_EQ(ask("load_transitions")["edges"].size(), 128u);
}

TEST_F(ModSessionCommands, LaunchTimingsEscapeTheirLabels) {
  {
    KelvantorV4::HostLaunchTimingScope scope(KelvantorV4::HostLaunchStage::disc_hash, "pack\"a\\b", "feat\x01ure");
    scope.set_success(true);
  }
  json j = ask("host_launch_timings", ",\"count\":0");
  EXPECT_EQ(j["capacity"], 256);
  EXPECT_EQ(j["clock"], "steady_us");
  ASSERT_EQ(j["entries"].size(), 1u);
  const json &e = j["entries"][0];
  EXPECT_EQ(e["stage"], "disc_hash");
  EXPECT_EQ(e["ok"], 1);
  EXPECT_EQ(e["package"], "pack\"a\\b");
  EXPECT_EQ(e["feature"], "feat\x01ure");
  const std::string raw = cmd("host_launch_timings", ",\"count\":1");
  EXPECT_NE(raw.find("\"package\":\"pack\\\"a\\\\b\""), std::string::npos) << raw;
  EXPECT_NE(raw.find("\"feature\":\"feat\\u0001ure\""), std::string::npos) << raw;
  const uint64_t total = j["total"];
  EXPECT_EQ(j["overwritten"], total > 256 ? total - 256 : 0);
}

}  // namespace
