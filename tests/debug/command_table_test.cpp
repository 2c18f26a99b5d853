// The command table: its rows and names, lookup, aliases, and the families
// not built yet answering "unknown command".
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "debug/server_commands.h"
#include "debug_test_machine.h"

namespace {

using kelvantor::debugtest::DebugMachine;

TEST(DebugCommandTable, HoldsTheNamedRowsOnce) {
  std::set<std::string> names;
  size_t rows = 0;
  for (const PSXDebugCommand *row = s_commands; row->name; ++row, ++rows) {
    const std::string name = row->name;
    EXPECT_TRUE(names.insert(name).second) << "twice: " << name;
    EXPECT_GE(name.size(), 4u) << name;
    EXPECT_LE(name.size(), 32u) << name;
    for (char c : name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_') << name;
    EXPECT_NE(row->handler, nullptr) << name;
  }
  EXPECT_EQ(rows, 376u);
  // The ends and a few rows in between, in table order.
  EXPECT_STREQ(s_commands[0].name, "phase_profile");
  EXPECT_STREQ(s_commands[375].name, "overlay_rescan");
  EXPECT_EQ(s_commands[376].name, nullptr);
  EXPECT_EQ(s_commands[376].handler, nullptr);
  const PSXDebugCommand *ping = debug_command_find("ping");
  ASSERT_NE(ping, nullptr);
  EXPECT_EQ(ping - s_commands, 10);
}

TEST(DebugCommandTable, LookupIsExactAndCaseSensitive) {
  EXPECT_NE(debug_command_find("read_ram"), nullptr);
  EXPECT_EQ(debug_command_find("READ_RAM"), nullptr);
  EXPECT_EQ(debug_command_find("read_ra"), nullptr);
  EXPECT_EQ(debug_command_find("read_ram "), nullptr);
  EXPECT_EQ(debug_command_find(""), nullptr);
  EXPECT_EQ(debug_command_find(nullptr), nullptr);
}

class DebugCommands : public DebugMachine {};

TEST_F(DebugCommands, AliasesAnswerByteForByteAsTheirRow) {
  const struct {
    const char *alias;
    const char *row;
    const char *args;
  } rows[] = {
      {"dump_ram", "read_ram", ",\"addr\":\"80000100\",\"len\":8"},
      {"wtrace_add", "wtrace_arm", ""},
      {"wtrace_del", "wtrace_disarm", ""},
      {"wtrace_clear", "wtrace_reset", ""},
  };
  for (int i = 0; i < 8; ++i) ram()[0x100 + i] = static_cast<uint8_t>(0x30 + i);
  for (const auto &row : rows) {
    EXPECT_EQ(debug_command_find(row.alias)->handler, debug_command_find(row.row)->handler) << row.alias;
    const std::string a = run(std::string("{\"cmd\":\"") + row.alias + "\",\"id\":4" + row.args + "}");
    const std::string b = run(std::string("{\"cmd\":\"") + row.row + "\",\"id\":4" + row.args + "}");
    EXPECT_EQ(a, b) << row.alias;
    EXPECT_FALSE(a.empty());
  }
}

TEST_F(DebugCommands, NamesOfUnbuiltFamiliesAndUnknownNamesAnswerUnknownCommand) {
  const char *names[] = {"hle_dump", "fn_stats", "kernel_bless", "no_such_command", "Frame"};
  for (const char *name : names)
    EXPECT_EQ(run(std::string("{\"cmd\":\"") + name + "\",\"id\":5}"),
              "{\"id\":5,\"ok\":false,\"error\":\"unknown command\"}\n")
        << name;
  // A JSON object with no "cmd" has no name.
  EXPECT_EQ(run("{\"id\":6}"), "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n");
  // A plain name with trailing blanks and a carriage return finds its row.
  EXPECT_EQ(run("frame \r"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
  // A name cut at 63 characters is not found either.
  EXPECT_EQ(run("{\"cmd\":\"frame" + std::string(70, '_') + "\",\"id\":1}"),
            "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST_F(DebugCommands, VideoRendererPassAndTraceFamiliesAnswerForThemselves) {
  const char *names[] = {"render_pass_stats", "openxr_stats", "openxr_views", "openxr_control", "openxr_input",
                         "openxr_hands", "stereo_stats", "stereo_dump", "render_pass_dump", "render_pass_refuse",
                         "frame_trace", "render_thread", "frame_gen", "fmv_hd", "gl_interp", "gl_coh_ring",
                         "gl_present_ring", "present_ring", "gl_fbo_peek", "gl_vram_diff", "hd_uploads",
                         "overlay_status", "overlay_image"};
  for (const char *name : names) {
    const PSXDebugCommand *row = debug_command_find(name);
    ASSERT_NE(row, nullptr) << name;
    EXPECT_NE(row->handler, &handle_not_built) << name;
  }
}

}  // namespace
