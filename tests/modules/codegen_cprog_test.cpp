// A C program shaped like game code (tests/guest/codegen_cprog.c), translated
// and run from main to its return: the module's run equals the interpreter's,
// the bodies behind its jump tables run compiled, and a jump table changed at
// run time still leaves compiled code where the new target is not one of its
// translated labels.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/program_share.h"
#include "core/ps1_exe.h"
#include "tests/modules/codegen_harness.h"

namespace codegen_test {
namespace {

std::string cprog(const char *ext) { return binary_dir() + "/guest/codegen_cprog" + ext; }

struct Table {
  uint32_t jr = 0;
  uint32_t address = 0;
  uint32_t targets = 0;
};

// The "TABLE <jr> at <address> targets=<n>" lines of a translator log.
std::vector<Table> tables_of(const std::string &log) {
  std::vector<Table> out;
  for (const std::string &rest : lines_with(log, "TABLE ")) {
    Table t;
    unsigned jr = 0, at = 0, n = 0;
    if (std::sscanf(rest.c_str(), "0x%x at 0x%x targets=%u", &jr, &at, &n) == 3) {
      t.jr = jr;
      t.address = at;
      t.targets = n;
      out.push_back(t);
    }
  }
  return out;
}

struct ProgramRun {
  Outcome outcome;
  uint64_t interpreted = 0;  // interpreter steps inside the program's text
};

class CodegenCProg : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(machine_.boot(&why, cprog(".exe"))) << why;
    std::string err;
    auto exe = Kelvantor::PS1ExeParser::parse_file(cprog(".exe"), err);
    ASSERT_TRUE(exe) << err;
    text_lo_ = exe->header.load_address;
    text_size_ = static_cast<uint32_t>(exe->program.size());
    symbols_ = elf_symbols(cprog(".elf"));
    ASSERT_TRUE(symbols_.count("main") && symbols_.count("dense_op") && symbols_.count("sparse_op"));
  }

  // main from a fresh start state, with `patches` written over the loaded
  // program first, through `module` (nullptr: the interpreter alone).
  ProgramRun run_main(Module *module, const std::vector<std::pair<uint32_t, uint32_t>> &patches = {}) {
    current_module() = module;
    CPUState cpu = machine_.start(symbols_.at("main"), 0, 0, 0, 0);
    for (const auto &[address, word] : patches) psx_host_write_word(address, word);
    text_count() = TextCount{text_lo_, text_size_, 0};
    const bool ok = run_until(&cpu, kSentinel);
    ProgramRun r;
    r.outcome = capture(ok, cpu);
    r.interpreted = text_count().interpreted;
    text_count() = TextCount{};
    current_module() = nullptr;
    return r;
  }

  Machine machine_;
  uint32_t text_lo_ = 0;
  uint32_t text_size_ = 0;
  std::map<std::string, uint32_t> symbols_;
};

TEST_F(CodegenCProg, MainRunsCompiledAndEqualsTheInterpreter) {
  std::string log;
  const std::string path = build_kernels(fresh_dir("cprog"), {}, &log, "codegen_cprog");
  ASSERT_FALSE(path.empty()) << log;
  // dense_op's switch and main's state machine are jump tables.
  const std::vector<Table> tables = tables_of(log);
  bool dense = false, state = false;
  for (const Table &t : tables) {
    dense |= t.jr > symbols_.at("dense_op") && t.jr < symbols_.at("sparse_op") && t.targets >= 8;
    state |= t.jr > symbols_.at("main") && t.targets >= 4;
  }
  EXPECT_TRUE(dense && state) << log;
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(path, module, &why)) << why;

  // The runtime's own counts: the interpreter's inside the program's text,
  // and the blocks' counts of compiled code, which add up to the same run.
  psx_program_text_set(text_lo_, text_size_);
  const ProgramRun interp = run_main(nullptr);
  ASSERT_TRUE(interp.outcome.finished);
  ASSERT_GT(interp.interpreted, 200000u) << "main is meant to run a few hundred thousand instructions";
  // Delay slots are instructions of their own; a harness step takes one
  // with its branch.
  const uint64_t total = g_psx_interpreted_program_insns;
  EXPECT_GT(total, interp.interpreted);
  EXPECT_EQ(g_psx_compiled_insns[1], 0u);
  psx_program_text_set(text_lo_, text_size_);
  const ProgramRun native = run_main(&module);
  const uint64_t compiled = g_psx_compiled_insns[1], interpreted = g_psx_interpreted_program_insns;
  psx_program_text_set(0, 0);
  EXPECT_EQ(compiled + interpreted, total);
  EXPECT_LE(interpreted * 100, total);
  EXPECT_EQ(g_psx_compiled_insns[0], 0u) << "every function lies in the program's text";
  for (const std::string &d : differences(interp.outcome, native.outcome)) ADD_FAILURE() << d;
  // The harness enters compiled code at function entries only: what is left
  // to the interpreter is what the module does not reach from there.
  EXPECT_LE(native.interpreted * 100, interp.interpreted)
      << native.interpreted << " of " << interp.interpreted << " instructions were interpreted";
}

TEST_F(CodegenCProg, ChangedTableWordsLeaveToTheRuntime) {
  std::string log;
  const std::string path = build_kernels(fresh_dir("cprog_patch"), {}, &log, "codegen_cprog");
  ASSERT_FALSE(path.empty()) << log;
  Table dense;
  for (const Table &t : tables_of(log))
    if (t.jr > symbols_.at("dense_op") && t.jr < symbols_.at("sparse_op")) dense = t;
  ASSERT_NE(dense.address, 0u) << log;
  Module module;
  std::string why;
  ASSERT_TRUE(open_module(path, module, &why)) << why;

  auto table_word = [&](uint32_t i) {
    return reinterpret_cast<const uint32_t *>(memory_get_ram_ptr())[(dense.address & 0x1FFFFC) / 4 + i];
  };
  run_main(nullptr);  // leaves the loaded program in RAM
  const uint32_t case1 = table_word(1), case4 = table_word(4);
  // Case 0 takes another translated label, case 2 a function entry outside
  // dense_op, case 3 a word inside case 4's body that is no label.
  const std::vector<std::pair<uint32_t, uint32_t>> patches = {
      {dense.address, case1}, {dense.address + 8, symbols_.at("f_mul")}, {dense.address + 12, case4 + 4}};
  const ProgramRun plain = run_main(nullptr);
  const ProgramRun interp = run_main(nullptr, patches);
  ASSERT_TRUE(interp.outcome.finished);
  EXPECT_NE(interp.outcome.cpu.gpr[2], plain.outcome.cpu.gpr[2]) << "the changed table must change the result";
  const ProgramRun native = run_main(&module, patches);
  for (const std::string &d : differences(interp.outcome, native.outcome)) ADD_FAILURE() << d;
}

// The interpreter's record of indirect-transfer targets, written as the
// runtime writes it with PSX_SEED_CAPTURE set.
TEST_F(CodegenCProg, SeedCaptureListsTheTargetsOfIndirectCallsAndJumps) {
  psx_program_text_set(text_lo_, text_size_);
  g_psx_seed_capture = 1;
  const ProgramRun interp = run_main(nullptr);
  g_psx_seed_capture = 0;
  ASSERT_TRUE(interp.outcome.finished);
  const std::string file = fresh_dir("cprog_seeds") + "/seeds.txt";
  std::string why;
  ASSERT_TRUE(psx_seed_capture_write(file, &why)) << why;
  psx_program_text_set(0, 0);

  std::istringstream in(read_file(file));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.rfind("#", 0), 0u) << line;
  std::vector<uint32_t> targets;
  while (std::getline(in, line)) {
    unsigned v = 0;
    char rest = 0;
    ASSERT_EQ(line.size(), 10u) << line;
    ASSERT_EQ(std::sscanf(line.c_str(), "0x%8X%c", &v, &rest), 1) << line;
    targets.push_back(v);
  }
  EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
  EXPECT_EQ(std::adjacent_find(targets.begin(), targets.end()), targets.end());
  // Called through pointers (jalr) and through the tail jump (jr t9); the
  // comparison callbacks of the sort.
  for (const char *name : {"f_add", "f_mul", "f_rot", "f_neg", "cmp_up", "cmp_low_byte"})
    EXPECT_TRUE(std::binary_search(targets.begin(), targets.end(), symbols_.at(name))) << name;
  // Returns through ra are not seeds: no target is the word after a call
  // of main's (each such word follows a jal and its delay slot).
  for (uint32_t t : targets) {
    EXPECT_GE(t & 0x1FFFFFFFu, text_lo_ & 0x1FFFFFFFu);
    EXPECT_LT((t & 0x1FFFFFFFu) - (text_lo_ & 0x1FFFFFFFu), text_size_);
    const uint32_t before = reinterpret_cast<const uint32_t *>(memory_get_ram_ptr())[((t - 8) & 0x1FFFFC) / 4];
    EXPECT_NE(before >> 26, 3u) << std::hex << t << " follows a jal";
  }
}

// The program built without symbols: from the EXE's entry, its calls and
// code pointers, and the targets a capture run recorded.
TEST_F(CodegenCProg, EntryClosureWithCapturedSeedsRunsAtLeast99PercentCompiled) {
  psx_program_text_set(text_lo_, text_size_);
  g_psx_seed_capture = 1;
  const ProgramRun interp = run_main(nullptr);
  g_psx_seed_capture = 0;
  const std::string dir = fresh_dir("cprog_closure");
  std::string why;
  ASSERT_TRUE(psx_seed_capture_write(dir + "/seeds.txt", &why)) << why;
  psx_program_text_set(0, 0);

  const Spawned r = spawn_capture({"python3", translator(), "build", "--exe", cprog(".exe"), "--entry-closure",
                                   "--seeds-file", dir + "/seeds.txt", "--cache-dir", dir + "/cache", "--game-id",
                                   "SLUS_000.01", "--config-hash", "0", "--include", source_dir()});
  const std::vector<std::string> modules = lines_with(r.output, "MODULE ");
  ASSERT_EQ(modules.size(), 1u) << r.output;
  Module module;
  ASSERT_TRUE(open_module(modules[0], module, &why)) << why;
  for (const auto &[name, address] : symbols_)
    EXPECT_TRUE(module.funcs.count(address)) << name << " is not a module entry\n" << r.output;

  const ProgramRun native = run_main(&module);
  for (const std::string &d : differences(interp.outcome, native.outcome)) ADD_FAILURE() << d;
  EXPECT_LE(native.interpreted * 100, interp.interpreted)
      << native.interpreted << " of " << interp.interpreted << " instructions were interpreted";
}

}  // namespace
}  // namespace codegen_test
