// Which jump tables the translator follows: small raw images holding one
// switch in gcc's shape and variations of it, translated from their first
// word; the translator's FUNC and TABLE lines say what it made of them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/modules/codegen_harness.h"

namespace codegen_test {
namespace {

constexpr uint32_t kBase = 0x80100000u;
constexpr uint32_t kTable = kBase + 0x60;

// switch (a0) { case 0: return 1; case 1: return 2; case 2: return 3; }
// with the default returning 0, as gcc -march=r3000 lays it out.
std::vector<uint32_t> gcc_switch() {
  std::vector<uint32_t> w(0x6C / 4, 0);
  const uint32_t code[] = {
      0x2C830003u,               // sltiu v1, a0, 3
      0x1060000Eu,               // beqz v1, default (0x40)
      0x3C028010u,               // lui v0, 0x8010
      0x00042080u,               // sll a0, a0, 2
      0x24420060u,               // addiu v0, v0, 0x60
      0x00441021u,               // addu v0, v0, a0
      0x8C420000u,               // lw v0, 0(v0)
      0x00000000u,               // nop
      0x00400008u,               // jr v0
      0x00000000u,               // nop
      0x03E00008u, 0x24020001u,  // case 0: jr ra; li v0, 1
      0x03E00008u, 0x24020002u,  // case 1: jr ra; li v0, 2
      0x03E00008u, 0x24020003u,  // case 2: jr ra; li v0, 3
      0x03E00008u, 0x00001025u,  // default: jr ra; move v0, zero
      0x44000000u,               // a coprocessor 1 word: not translatable
  };
  std::copy(std::begin(code), std::end(code), w.begin());
  w[0x60 / 4] = kBase + 0x28;
  w[0x64 / 4] = kBase + 0x30;
  w[0x68 / 4] = kBase + 0x38;
  return w;
}

struct Case {
  const char *name;
  uint32_t word_offset;  // 0xFFFFFFFF: the image as gcc lays it out
  uint32_t word;
  bool function_ok;
  int table_targets;  // -1: no table followed
};

TEST(CodegenJumpTable, TheTranslatorFollowsBoundedTablesOnly) {
  const Case cases[] = {
      {"gcc's layout", 0xFFFFFFFFu, 0, true, 3},
      {"addu with its operands swapped", 0x14, 0x00821021u, true, 3},  // addu v0, a0, v0
      {"no bound on the index", 0x00, 0x00000000u, true, -1},
      {"a bound on another register", 0x00, 0x2CA30003u, true, -1},  // sltiu v1, a1, 3
      {"the index scaled by 8", 0x0C, 0x000420C0u, true, -1},        // sll a0, a0, 3
      {"a target outside the image", 0x64, 0x80200000u, true, 2},
      {"a target on an untranslatable word", 0x68, kBase + 0x48, true, -1},
  };
  const std::string dir = fresh_dir("jump_table");
  for (const Case &c : cases) {
    std::vector<uint32_t> words = gcc_switch();
    if (c.word_offset != 0xFFFFFFFFu) words[c.word_offset / 4] = c.word;
    const std::string image = dir + "/image.bin";
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    const Spawned r = spawn_capture({"python3", translator(), "translate", "--ram", image, "--base", "0x80100000",
                                     "--seed", "0x80100000", "--c", dir + "/out.c", "--manifest", dir + "/out.ranges"});
    const std::vector<std::string> funcs = lines_with(r.output, "FUNC 0x80100000 ");
    ASSERT_EQ(funcs.size(), 1u) << c.name << "\n" << r.output;
    EXPECT_EQ(funcs[0].rfind("ok ", 0) == 0, c.function_ok) << c.name << "\n" << r.output;
    const std::vector<std::string> tables = lines_with(r.output, "TABLE ");
    if (c.table_targets < 0) {
      EXPECT_TRUE(tables.empty()) << c.name << "\n" << r.output;
      continue;
    }
    ASSERT_EQ(tables.size(), 1u) << c.name << "\n" << r.output;
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%08X at 0x%08X targets=%d", kBase + 0x20, kTable, c.table_targets);
    EXPECT_EQ(tables[0], expected) << c.name;
    // The targets are labels of the translated function, reached by a
    // switch on the loaded address.
    const std::string source = read_file(dir + "/out.c");
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t target = words[(kTable - kBase) / 4 + i];
      char label[48];
      std::snprintf(label, sizeof label, "case 0x%08Xu: goto L_%08X;", target, target);
      // A target outside the image is no label: the default leaves to the runtime.
      EXPECT_EQ(source.find(label) != std::string::npos, target < kBase + 0x6C) << c.name << ": " << label;
    }
  }
}

TEST(CodegenJumpTable, EntryClosureNeedsAnExe) {
  const std::string dir = fresh_dir("closure_ram");
  const std::vector<uint32_t> words = gcc_switch();
  std::ofstream(dir + "/image.bin", std::ios::binary)
      .write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  const Spawned r =
      spawn_capture({"python3", translator(), "translate", "--ram", dir + "/image.bin", "--base", "0x80100000",
                     "--entry-closure", "--c", dir + "/out.c", "--manifest", dir + "/out.ranges"});
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("--entry-closure needs --exe"), std::string::npos) << r.output;
}

// A PS-X EXE at kBase whose entry calls f1, and f1 leaves to f2 with a `j`
// below its own entry (a tail call gcc makes of `return f2();`): nothing
// but that jump reaches f2.
std::string tail_call_exe(const std::string &dir, uint32_t f2_first_word) {
  const uint32_t code[] = {
      0x0C040008u,    // entry: jal f1 (0x20)
      0x00000000u,    // nop
      0x08040002u,    // park: j park
      0x00000000u,    // nop
      f2_first_word,  // f2 (0x10)
      0x24020007u,    // li v0, 7 (in the jr's delay slot)
      0x00000000u,   0x00000000u,
      0x08040004u,  // f1 (0x20): j f2
      0x00000000u,  // nop
  };
  std::vector<uint8_t> blob(0x800 + sizeof code, 0);
  std::memcpy(blob.data(), "PS-X EXE", 8);
  const uint32_t header[] = {kBase, 0, kBase, static_cast<uint32_t>(sizeof code)};  // pc0, gp0, t_addr, t_size
  std::memcpy(blob.data() + 0x10, header, sizeof header);
  std::memcpy(blob.data() + 0x800, code, sizeof code);
  const std::string path = dir + "/tail.exe";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(blob.data()), static_cast<std::streamsize>(blob.size()));
  return path;
}

TEST(CodegenJumpTable, EntryClosureFollowsTailCallsOutOfAFunction) {
  struct TailCase {
    const char *name;
    uint32_t f2_first_word;
    bool f2_built;
  } const cases[] = {
      {"a translatable callee", 0x03E00008u, true},  // jr ra
      {"an untranslatable callee is left out quietly", 0x44000000u, false},
  };
  const std::string dir = fresh_dir("closure_tail");
  for (const TailCase &c : cases) {
    const Spawned r = spawn_capture({"python3", translator(), "translate", "--exe", tail_call_exe(dir, c.f2_first_word),
                                     "--entry-closure", "--c", dir + "/out.c", "--manifest", dir + "/out.ranges"});
    EXPECT_EQ(r.status, 0) << c.name << "\n" << r.output;
    EXPECT_EQ(lines_with(r.output, "FUNC 0x80100020 ok").size(), 1u) << c.name << "\n" << r.output;
    EXPECT_EQ(lines_with(r.output, "FUNC 0x80100010 ok").size(), c.f2_built ? 1u : 0u) << c.name << "\n" << r.output;
    EXPECT_TRUE(lines_with(r.output, "FUNC 0x80100010 fail").empty()) << c.name << "\n" << r.output;
  }
}

}  // namespace
}  // namespace codegen_test
