// The session's interpreter loop with the game-shaped C program's module in
// the cache: main runs compiled, its calls go through the interpreted BIOS
// backend into compiled callees, and a function that leaves through a jump
// to another entry (tail_apply's jump through its pointer table) hands over
// to that entry natively. Outside the start-up code nothing of the program
// is interpreted, and the run ends as the interpreted run does.
#include <gtest/gtest.h>

#include "app/session_backend.h"
#include "core/program_share.h"
#include "core/ps1_exe.h"
#include "module_fixture.h"
#include "support/guest_runner.h"
#include "support/mailbox.h"
#include "tests/modules/codegen_harness.h"

namespace modtest {
namespace {

struct SessionRun {
  std::vector<uint32_t> results;
  uint64_t compiled = 0;
  uint64_t interpreted = 0;
};

class SessionReentry : public ModuleTest {
 protected:
  // The program from its entry to its park loop in the session's loop; the
  // counts cover the program's text after the start-up code.
  SessionRun run() {
    SessionRun out;
    const std::string exe = kelvantor::test::guest_exe_path("codegen_cprog");
    std::string error;
    auto parsed = Kelvantor::PS1ExeParser::parse_file(exe, error);
    EXPECT_TRUE(parsed) << error;
    if (!parsed) return out;
    const uint32_t after_start =
        codegen_test::elf_symbols(codegen_test::binary_dir() + "/guest/codegen_cprog.elf").at("f_add");
    const uint32_t end = parsed->header.load_address + static_cast<uint32_t>(parsed->program.size());
    psx_icache_reset();
    kelvantor::test::prepare_guest_cpu(cpu);
    EXPECT_TRUE(kelvantor::test::load_guest_exe(cpu, exe, &error)) << error;
    EXPECT_TRUE(session_interpreted_backend_activate("session reentry test", 0, 0));
    psx_program_text_set(after_start, end - after_start);
    uint64_t budget = 20'000'000;
    interpret_guest_until(&cpu, 0, &budget,
                          [](const CPUState *, uint32_t pc) { return kelvantor::test::is_park_loop(pc); });
    EXPECT_NE(budget, 0u) << "the program did not reach its park loop";
    out.compiled = g_psx_compiled_insns[1];
    out.interpreted = g_psx_interpreted_program_insns;
    psx_program_text_set(0, 0);
    auto box = kelvantor::test::read_mailbox(memory_get_ram_ptr(), memory_get_ram_bytes());
    if (box) out.results = box->results;
    return out;
  }
};

TEST_F(SessionReentry, CompiledFunctionsHandOverToTheEntriesTheyJumpTo) {
  g_overlay_region_floor = 0x10000;  // the program's text is offered to the loader
  const SessionRun interpreted = run();
  ASSERT_EQ(interpreted.results.size(), 2u);
  EXPECT_EQ(interpreted.compiled, 0u);
  ASSERT_GT(interpreted.interpreted, 200000u);
  TearDown();
  SetUp();

  std::string log;
  ASSERT_FALSE(codegen_test::build_kernels(root, {}, &log, "codegen_cprog").empty()) << log;
  g_overlay_region_floor = 0x10000;
  overlay_loader_init(root.c_str(), "SLUS_000.01", 0);
  const SessionRun compiled = run();
  EXPECT_EQ(compiled.results, interpreted.results);
  EXPECT_EQ(compiled.interpreted, 0u);
  EXPECT_EQ(compiled.compiled, interpreted.interpreted);
}

}  // namespace
}  // namespace modtest
