// The savestate command in a build whose netplay answers "active": this
// program links support/netplay_active_standin.h in place of the runtime's
// netplay, so both peers' paths are reached.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "debug/server_commands.h"
#include "support/netplay_active_standin.h"

namespace {

using nlohmann::json;

json reply(const std::string &line) {
  const std::string r = debug_server_run_line(line);
  return json::parse(r.substr(0, r.find('\n')));
}

TEST(SavestateNetplay, TheHostAsksTheCoordinatedPathAndAGuestIsRefused) {
  g_netplay_standin_host = 1;
  EXPECT_EQ(reply(R"({"cmd":"savestate","id":1,"slot":4,"op":"save"})"),
            json::parse(R"({"id":1,"ok":true,"op":"save","slot":4})"));
  EXPECT_EQ(g_netplay_standin_save_slot, 4);
  EXPECT_EQ(reply(R"({"cmd":"savestate","id":2,"slot":11,"op":"load"})"),
            json::parse(R"({"id":2,"ok":true,"op":"load","slot":11})"));
  EXPECT_EQ(g_netplay_standin_load_slot, 11);

  g_netplay_standin_host = 0;
  g_netplay_standin_save_slot = g_netplay_standin_load_slot = -1;
  for (const char *op : {"save", "load"}) {
    const json j = reply(std::string(R"({"cmd":"savestate","id":3,"slot":2,"op":")") + op + "\"}");
    EXPECT_EQ(j["ok"], false) << op;
    EXPECT_EQ(j["error"], "savestate refused (netplay guest; host-only)") << op;
  }
  EXPECT_EQ(g_netplay_standin_save_slot, -1);
  EXPECT_EQ(g_netplay_standin_load_slot, -1);
  // Argument errors come before the netplay check.
  EXPECT_EQ(reply(R"({"cmd":"savestate","id":4,"slot":12,"op":"save"})")["error"], "slot 12 out of range (0..11)");
}

}  // namespace
