// The stand-in code generator and the title's widescreen tables: a function
// holding a configured cull site (or, with automatic hooks, an instruction
// the recognisers may widen) is left to the interpreter and runs as it
// does there; a sprite_tag_funcs function tags the packet in a0 through
// callback slot 14 on entry, before its body runs.
#include "tests/modules/codegen_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace codegen_test {
namespace {

std::string write_toml(const std::string &dir, const std::string &tables) {
  const std::string path = dir + "/game.toml";
  std::ofstream(path) << "[game]\nname = \"Kernels\"\nexe = \"k.exe\"\nload_address = \"0x80010000\"\n"
                         "text_size = \"0x1000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                      << tables;
  return path;
}

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The log line of `entry`, or "".
std::string line_of(const std::string &log, uint32_t entry) {
  const std::string prefix = "FUNC " + hex8(entry) + " ";
  for (const std::string &rest : lines_with(log, prefix)) return prefix + rest;
  return "";
}

class CodegenWidescreen : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_ = kernel_symbols();
    ASSERT_TRUE(symbols_.count("k_alu") && symbols_.count("k_memory") && symbols_.count("k_branches"));
    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
  }
  std::map<std::string, uint32_t> symbols_;
  Machine machine_;
};

TEST_F(CodegenWidescreen, AFunctionHoldingASiteStaysInterpretedAndRunsTheSame) {
  const std::string dir = fresh_dir("ws_sites");
  const uint32_t alu = symbols_["k_alu"];
  // The site written in its KSEG1 form: aliases are one site.
  const std::string toml =
      write_toml(dir, "[widescreen.cull]\nslti_sites = [\"" + hex8(((alu + 8) & 0x1FFFFFFFu) | 0xA0000000u) + "\"]\n");
  std::string log;
  const std::string path = build_kernels(dir + "/cache", {"--game-toml", toml}, &log);
  ASSERT_FALSE(path.empty()) << log;
  EXPECT_EQ(line_of(log, alu), "FUNC " + hex8(alu) + " fail [widescreen] holds the configured widescreen site " +
                                   hex8(alu + 8))
      << log;
  const std::vector<uint32_t> entries = manifest_entries(path);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), alu), 0);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), symbols_["k_memory"]), 1);

  Module module;
  std::string why;
  ASSERT_TRUE(open_module(path, module, &why)) << why;
  for (const char *name : {"k_alu", "k_calls", "k_memory"}) {
    for (const std::string &d : compare(machine_, module, symbols_[name], 0x12345678u, 0xFFFF8001u, 200))
      ADD_FAILURE() << name << ": " << d;
  }

  // Without the table the same function is translated.
  std::string plain_log;
  const std::string plain = build_kernels(dir + "/plain", {"--game-toml", write_toml(dir, "")}, &plain_log);
  EXPECT_NE(line_of(plain_log, alu).find(" ok "), std::string::npos) << plain_log;
}

TEST_F(CodegenWidescreen, AutomaticHooksLeaveEveryWidenableFunctionToTheInterpreter) {
  const std::string dir = fresh_dir("ws_auto");
  std::string log;
  const std::string path =
      build_kernels(dir + "/cache", {"--game-toml", write_toml(dir, "[widescreen.cull]\nauto_screen_x = true\n")}, &log);
  ASSERT_FALSE(path.empty()) << log;
  std::set<uint32_t> refused;
  for (const std::string &l : lines_with(log, "FUNC ")) {
    const size_t at = l.find("fail [widescreen] automatic widescreen hooks may widen 0x");
    if (at == std::string::npos) continue;
    refused.insert(static_cast<uint32_t>(std::stoul(l.substr(0, 10), nullptr, 16)));
    // The word named is one the recognisers act on.
    const uint32_t w = static_cast<uint32_t>(std::stoul(l.substr(at + 57, 8), nullptr, 16));
    const uint32_t op = w >> 26;
    const bool widenable = op == 0x0A || op == 0x0B || (op == 0x01 && ((w >> 16) & 31) == 0) ||
                           (op == 0 && (w & 63) == 0x18);
    EXPECT_TRUE(widenable) << l;
  }
  EXPECT_FALSE(refused.empty()) << log;
  for (uint32_t entry : manifest_entries(path)) EXPECT_EQ(refused.count(entry), 0u);
  // The same kernels compile when the hooks are off.
  std::string off_log;
  build_kernels(dir + "/off", {"--game-toml", write_toml(dir, "[widescreen.cull]\nauto_screen_x = false\n")}, &off_log);
  for (uint32_t entry : refused) EXPECT_NE(line_of(off_log, entry).find(" ok "), std::string::npos) << off_log;
}

struct TagRecord {
  int calls = 0;
  uint32_t a0 = 0;
  uint32_t pc = 0;
  uint32_t v0 = 0;
};
TagRecord g_tag;

void record_tag(CPUState *cpu) {
  ++g_tag.calls;
  g_tag.a0 = cpu->gpr[4];
  g_tag.v0 = cpu->gpr[2];
}

TEST_F(CodegenWidescreen, SpriteTagFunctionsTagThePacketInA0OnEntry) {
  const std::string dir = fresh_dir("ws_tags");
  const uint32_t memory = symbols_["k_memory"];
  const std::string toml = write_toml(dir, "[widescreen]\nsprite_anchor_addr = \"0x800F0000\"\nsprite_tag_funcs = [\"" +
                                               hex8(memory & 0x1FFFFFFFu) + "\"]\n");
  std::string log;
  const std::string path = build_kernels(dir + "/cache", {"--game-toml", toml}, &log);
  ASSERT_FALSE(path.empty()) << log;
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(path, module, &why)) << why;
  auto *table = const_cast<PSXOverlayCallbacks *>(harness_callbacks());
  table->ws_sprite_tag = reinterpret_cast<void *>(record_tag);

  g_tag = {};
  EXPECT_TRUE(compare(machine_, module, memory, 1, 2, 3).empty());
  EXPECT_EQ(g_tag.calls, 1) << "once, by the compiled run (the interpreter has no slot call)";
  EXPECT_EQ(g_tag.a0, kBuffer);
  g_tag = {};
  EXPECT_TRUE(compare(machine_, module, memory, 1, 2, 3, kBuffer + 64).empty());
  EXPECT_EQ(g_tag.calls, 1);
  EXPECT_EQ(g_tag.a0, kBuffer + 64) << "the packet the call was given";

  // A function not listed makes no slot call.
  g_tag = {};
  EXPECT_TRUE(compare(machine_, module, symbols_["k_alu"], 1, 2, 3).empty());
  EXPECT_EQ(g_tag.calls, 0);
}

}  // namespace
}  // namespace codegen_test
