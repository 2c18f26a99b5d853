// Execution control and guest memory commands on the test machine's RAM and
// a registered CPU state.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/frame_counter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/server_commands.h"
#include "debug_test_machine.h"
#include "mods/game_options.h"

namespace {

using kelvantor::debugtest::DebugMachine;
using nlohmann::json;

class MemoryCommands : public DebugMachine {
 protected:
  static json reply(const std::string &line) {
    const std::string r = run(line);
    EXPECT_EQ(r.find('\n'), r.size() - 1) << r;  // one line
    return json::parse(r);
  }
};

TEST_F(MemoryCommands, ReadRamLengthsAndAddresses) {
  for (int i = 0; i < 32; ++i) ram()[0x100 + i] = static_cast<uint8_t>(0xA0 + i);
  ram()[0] = 0x12;
  ram()[1] = 0x34;
  const struct {
    const char *args;
    const char *addr;
    int len;
    const char *hex_prefix;
  } rows[] = {
      {"\"addr\":\"80000100\"", "0x80000100", 1, "a0"},
      {"\"addr\":\"80000100\",\"len\":0", "0x80000100", 1, "a0"},
      {"\"addr\":\"80000100\",\"len\":-5", "0x80000100", 1, "a0"},
      {"\"addr\":\"80000100\",\"len\":4", "0x80000100", 4, "a0a1a2a3"},
      {"\"addr\":\"0x00000101\",\"len\":\"2\"", "0x00000101", 2, "a1a2"},
      {"\"addr\":256,\"len\":2", "0x00000100", 2, "a0a1"},  // bare number: by value
      {"\"addr\":\"FFFFFFFE\",\"len\":4", "0xFFFFFFFE", 4, ""},
  };
  for (const auto &row : rows) {
    const json j = reply(std::string("{\"cmd\":\"read_ram\",\"id\":3,") + row.args + "}");
    EXPECT_EQ(j["id"], 3);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["addr"], row.addr) << row.args;
    EXPECT_EQ(j["len"], row.len) << row.args;
    const std::string hex = j["hex"];
    EXPECT_EQ(hex.size(), 2u * row.len) << row.args;
    EXPECT_EQ(hex.substr(0, std::string(row.hex_prefix).size()), row.hex_prefix) << row.args;
  }
  // Past 0xFFFFFFFF the read goes on at 0x00000000.
  EXPECT_EQ(reply("{\"cmd\":\"read_ram\",\"addr\":\"FFFFFFFE\",\"len\":4}")["hex"].get<std::string>().substr(4),
            "1234");
  // Longer than RAM: exactly the RAM size.
  const json all = reply("{\"cmd\":\"read_ram\",\"addr\":\"80000000\",\"len\":99999999}");
  EXPECT_EQ(all["len"], static_cast<int>(g_psx_ram_size));
  EXPECT_EQ(all["hex"].get<std::string>().size(), 2u * g_psx_ram_size);
  EXPECT_EQ(run("{\"cmd\":\"read_ram\",\"id\":2,\"len\":4}"), "{\"id\":2,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(MemoryCommands, MemWordsCounts) {
  for (int i = 0; i < 1024; ++i) ram()[0x2000 + i] = static_cast<uint8_t>(i);
  const struct {
    const char *count;
    size_t words;
  } rows[] = {{nullptr, 16}, {"1000", 256}, {"0", 1}, {"-2", 1}, {"3", 3}};
  for (const auto &row : rows) {
    std::string line = "{\"cmd\":\"mem_words\",\"id\":1,\"addr\":\"80002000\"";
    if (row.count) line += std::string(",\"count\":") + row.count;
    const json j = reply(line + "}");
    ASSERT_EQ(j["words"].size(), row.words) << line;
    EXPECT_EQ(j["words"][0], "0x03020100");
    const uint32_t k = static_cast<uint32_t>(row.words - 1), b = (4 * k) & 0xFF;
    char last[16];
    std::snprintf(last, sizeof last, "0x%02X%02X%02X%02X", b + 3, b + 2, b + 1, b);
    EXPECT_EQ(j["words"][row.words - 1], last) << line;
  }
  EXPECT_EQ(reply("{\"cmd\":\"mem_words\",\"addr\":\"80002000\",\"count\":2}")["words"][1], "0x07060504");
  EXPECT_EQ(run("{\"cmd\":\"mem_words\",\"id\":9}"), "{\"id\":9,\"ok\":false,\"error\":\"missing addr\"}\n");
}

TEST_F(MemoryCommands, WriteRamWritesTheLowByteAndRefusesWithoutItsArguments) {
  EXPECT_EQ(run("{\"cmd\":\"write_ram\",\"id\":1,\"addr\":\"80003000\",\"val\":\"1FF\"}"), "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(ram()[0x3000], 0xFF);
  EXPECT_EQ(ram()[0x3001], 0x00);
  const struct {
    const char *args;
    const char *error;
  } refusals[] = {
      {"", "missing addr"},
      {",\"val\":\"5\"", "missing addr"},
      {",\"addr\":\"80003000\"", "missing val"},
  };
  for (const auto &row : refusals)
    EXPECT_EQ(run(std::string("{\"cmd\":\"write_ram\",\"id\":2") + row.args + "}"),
              std::string("{\"id\":2,\"ok\":false,\"error\":\"") + row.error + "\"}\n");
  EXPECT_EQ(ram()[0x3000], 0xFF);
}

TEST_F(MemoryCommands, WatchSlotsFillUpAndFreeTheLowestSlot) {
  ram()[0x4000] = 0x77;
  for (int i = 0; i < 8; ++i) {
    const std::string addr = "8000400" + std::to_string(i);
    EXPECT_EQ(run("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"" + addr + "\"}"),
              "{\"id\":1,\"ok\":true,\"slot\":" + std::to_string(i) + ",\"addr\":\"0x" + addr + "\"}\n");
  }
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"id\":1,\"addr\":\"80004009\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"all watchpoint slots full (max 8)\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"unwatch\",\"id\":2,\"addr\":\"80004003\"}"), "{\"id\":2,\"ok\":true}\n");
  EXPECT_EQ(run("{\"cmd\":\"unwatch\",\"id\":2,\"addr\":\"80004003\"}"),
            "{\"id\":2,\"ok\":false,\"error\":\"watchpoint not found\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"id\":3,\"addr\":\"80004000\"}"),
            "{\"id\":3,\"ok\":true,\"slot\":3,\"addr\":\"0x80004000\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"unwatch\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"error\":\"missing addr\"}\n");
  // Start-up clears every slot.
  memory_commands_start();
  EXPECT_EQ(run("{\"cmd\":\"watch\",\"id\":5,\"addr\":\"80004000\"}"),
            "{\"id\":5,\"ok\":true,\"slot\":0,\"addr\":\"0x80004000\"}\n");
  memory_commands_start();
}

TEST_F(MemoryCommands, DirtyBreakCapturesOnceAndKeepsItsCapture) {
  EXPECT_EQ(run("{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"80010000\",\"hi\":\"80010000\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"invalid range\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"dirty_break_range\",\"id\":1,\"hi\":\"80010000\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"missing lo\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"dirty_break_range\",\"id\":1,\"lo\":\"80010000\"}"),
            "{\"id\":1,\"ok\":false,\"error\":\"missing hi\"}\n");
  EXPECT_EQ(run("{\"cmd\":\"dirty_break_range\",\"id\":2,\"lo\":\"80010000\",\"hi\":\"80010100\"}"),
            "{\"id\":2,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n");
  const uint64_t hits = reply("{\"cmd\":\"dirty_break_state\"}")["hits"];
  cpu.gpr[31] = 0x80011234;
  cpu.gpr[4] = 4;
  cpu.gpr[5] = 5;
  cpu.gpr[6] = 6;
  cpu.gpr[7] = 7;
  cpu.gpr[29] = 0x801FFF00;
  s_frame_count = 0x100000007ull;
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8000FFFF, &cpu), 0);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100, &cpu), 0);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080, &cpu), 1);
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010080, &cpu), 0);
  const json j = reply("{\"cmd\":\"dirty_break_state\",\"id\":3}");
  EXPECT_EQ(j["active"], false);
  EXPECT_EQ(j["hits"], hits + 1);
  EXPECT_EQ(j["target"], "0x80010080");
  EXPECT_EQ(j["ra"], "0x80011234");
  EXPECT_EQ(j["a0"], "0x00000004");
  EXPECT_EQ(j["a3"], "0x00000007");
  EXPECT_EQ(j["sp"], "0x801FFF00");
  EXPECT_EQ(j["frame"], 7);
  EXPECT_EQ(j["paused"], false);
  // Clearing keeps the capture; re-arming clears it; a null CPU gives zeros.
  EXPECT_EQ(run("{\"cmd\":\"dirty_break_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(reply("{\"cmd\":\"dirty_break_state\"}")["ra"], "0x80011234");
  run("{\"cmd\":\"dirty_break_range\",\"lo\":\"80010000\",\"hi\":\"80010100\"}");
  EXPECT_EQ(reply("{\"cmd\":\"dirty_break_state\"}")["ra"], "0x00000000");
  EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010000, nullptr), 1);
  const json k = reply("{\"cmd\":\"dirty_break_state\"}");
  EXPECT_EQ(k["target"], "0x80010000");
  EXPECT_EQ(k["ra"], "0x00000000");
  EXPECT_EQ(k["hits"], hits + 2);
  // A refused range leaves the previous break as it was.
  run("{\"cmd\":\"dirty_break_range\",\"lo\":\"80020000\",\"hi\":\"80010000\"}");
  EXPECT_EQ(reply("{\"cmd\":\"dirty_break_state\"}")["lo"], "0x80010000");
}

TEST_F(MemoryCommands, SteppingCommandsAreRefusalsThatChangeNothing) {
  const struct {
    const char *cmd;
    const char *error;
  } rows[] = {
      {"pause",
       "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
       "synthesizing a snapshot"},
      {"continue", "continue is removed (pause is removed; nothing to resume)"},
      {"step",
       "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
       "synchronously"},
      {"run_to_frame",
       "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
  };
  s_frame_count = 5;
  for (const auto &row : rows) {
    EXPECT_EQ(run(std::string("{\"cmd\":\"") + row.cmd + "\",\"id\":8}"),
              std::string("{\"id\":8,\"ok\":false,\"error\":\"") + row.error + "\"}\n");
    EXPECT_EQ(s_frame_count, 5u);
  }
}

TEST_F(MemoryCommands, RegistersOfTheRegisteredCpu) {
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x1000u * i + i;
  cpu.hi = 0xAAAA0001;
  cpu.lo = 0xBBBB0002;
  cpu.cop0[12] = 0x40000401;
  cpu.cop0[13] = 0x400;
  cpu.cop0[14] = 0x80012340;
  cpu.pc = 0x80010020;
  i_stat = 0x5;
  i_mask = 0x9;
  s_frame_count = 99;
  const std::string r = run("{\"cmd\":\"get_registers\",\"id\":6}");
  EXPECT_EQ(r.rfind("{\"id\":6,\"ok\":true,\"frame\":99,\"gpr\":[\"0x00000000\",\"0x00001001\",", 0), 0u) << r;
  const json j = json::parse(r);
  ASSERT_EQ(j["gpr"].size(), 32u);
  EXPECT_EQ(j["gpr"][31], "0x0001F01F");
  const char *keys[] = {"hi", "lo", "cop0_sr", "cop0_cause", "cop0_epc", "i_stat", "i_mask", "pc"};
  const char *want[] = {"0xAAAA0001", "0xBBBB0002", "0x40000401", "0x00000400",
                        "0x80012340", "0x00000005", "0x00000009", "0x80010020"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(j[keys[i]], want[i]) << keys[i];
  // The members come in this order.
  EXPECT_LT(r.find("\"lo\""), r.find("\"cop0_sr\""));
  EXPECT_LT(r.find("\"i_mask\""), r.find("\"pc\""));
  i_stat = i_mask = 0;
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(run("{\"cmd\":\"get_registers\",\"id\":6}"), "{\"id\":6,\"ok\":false,\"error\":\"no cpu\"}\n");
  EXPECT_EQ(debug_guest_ra(), 0u);
}

TEST_F(MemoryCommands, QuietModeFollowsItsSwitch) {
  EXPECT_EQ(debug_server_set_fmv_quiet(1), 1);
  EXPECT_EQ(debug_server_fmv_quiet(), 1);
  EXPECT_EQ(debug_server_check_watchpoints(), 1);
  EXPECT_EQ(debug_server_set_fmv_quiet(0), 0);
  EXPECT_EQ(debug_server_check_watchpoints(), 0);
  debug_server_log_call_entry_fn(0x80012345);
  EXPECT_EQ(g_psx_last_fn_entry, 0x80012345u);
  cpu.gpr[29] = 0x801FFFF0;
  EXPECT_EQ(debug_guest_sp(), 0x801FFFF0u);
}

// The game-options command: the table, its file and each option's value in
// guest RAM now; a table too long for the reply's buffer still closes.
TEST_F(MemoryCommands, GameOptionsReplyWrapsTheOptionTable) {
  const std::string path = ::testing::TempDir() + "debug_go_" + std::to_string(::getpid()) + ".options";
  std::remove(path.c_str());
  const uint32_t addrs[] = {0x80000100, 0x00000202};
  const uint8_t sizes[] = {1, 2};
  const char *const names[] = {"speed", "volume"};
  const int32_t maxs[] = {9, 1000};
  ASSERT_EQ(game_options_configure(path.c_str(), addrs, sizes, names, nullptr, maxs, 2), 2);
  ram()[0x100] = 7;
  ram()[0x202] = 0x34;
  ram()[0x203] = 0x12;
  json r = reply("{\"cmd\":\"game_options\",\"id\":4}");
  EXPECT_EQ(r["id"], 4);
  EXPECT_EQ(r["ok"], true);
  const json &go = r["go"];
  EXPECT_EQ(go["count"], 2);
  EXPECT_EQ(go["have_file"], 0);
  EXPECT_EQ(go["format_version"], 1);
  EXPECT_EQ(go["path"], path);
  ASSERT_EQ(go["fields"].size(), 2u);
  EXPECT_EQ(go["fields"][0]["name"], "speed");
  EXPECT_EQ(go["fields"][0]["addr"], "0x80000100");
  EXPECT_EQ(go["fields"][0]["cur"], 7);
  EXPECT_EQ(go["fields"][0]["max"], 9);
  EXPECT_EQ(go["fields"][1]["name"], "volume");
  EXPECT_EQ(go["fields"][1]["size"], 2);
  EXPECT_EQ(go["fields"][1]["cur"], 0x1234);

  // The longest table: fields stop at the buffer's end and the text closes.
  std::vector<uint32_t> many_addrs;
  std::vector<uint8_t> many_sizes;
  std::vector<std::string> many_names;
  std::vector<const char *> name_ptrs;
  for (int i = 0; i < 32; ++i) {
    many_addrs.push_back(0x80001000u + 2u * static_cast<uint32_t>(i));
    many_sizes.push_back(2);
    many_names.push_back("option_with_a_long_name_" + std::to_string(i));
  }
  for (const std::string &n : many_names) name_ptrs.push_back(n.c_str());
  ASSERT_EQ(game_options_configure(path.c_str(), many_addrs.data(), many_sizes.data(), name_ptrs.data(), nullptr,
                                   nullptr, 32),
            32);
  const int needed = game_options_debug_json(nullptr, 0);
  ASSERT_GT(needed, 3072);
  r = reply("{\"cmd\":\"game_options\",\"id\":5}");
  EXPECT_EQ(r["go"]["count"], 32);
  EXPECT_GT(r["go"]["fields"].size(), 0u);
  EXPECT_LT(r["go"]["fields"].size(), 32u);
  EXPECT_EQ(r["go"]["fields"][0]["name"], "option_with_a_long_name_0");
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  EXPECT_EQ(game_options_debug_json(big.data(), needed + 1), needed);
  EXPECT_EQ(json::parse(big.data())["fields"].size(), 32u);
  game_options_reset_for_tests();
}

// The in-game menu host's status: a JSON reply whose members are those of
// psx_debug_menu_host_json (no provider registered here).
TEST_F(MemoryCommands, MenuHostAnswersTheStatusMembers) {
  const std::string reply = run("{\"cmd\":\"menu_host\",\"id\":7}");
  const json j = json::parse(reply);
  EXPECT_EQ(j["id"], 7);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["provider"], "");
  EXPECT_EQ(j["attached"], 0);
  EXPECT_EQ(j["open"], 0);
  for (const char *member :
       {"default_selection", "paused", "pause_depth", "ui_capture", "netplay", "internal_resolution", "fullscreen",
        "render_thread", "frame_generation", "disc_count", "disc_mounted"})
    EXPECT_TRUE(j.contains(member)) << member << " in " << reply;
}

}  // namespace
