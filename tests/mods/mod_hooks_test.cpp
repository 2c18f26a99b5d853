// Guest hook dispatch on guest code in RAM: function-entry hooks and
// filters (reached by the interpreter's dispatch and, as compiled code
// reaches them, from a stand-in compiled function), the game's own netplay
// hooks and PSX_GAME_FILTER_OFFLINE_PROBE, guest functions in host code,
// instruction and memory-address hooks, and the fatal halt for a hook that
// moves the PC.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/interp_dispatch.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "mod_hooks_fixture.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_runtime.h"
#include "support/guest_runner.h"
#include "support/test_bios.h"

using namespace KelvantorV4;
using namespace kelvantor::modtest;
using kelvantor::test::GuestRunMode;
using kelvantor::test::place_guest_code;
using kelvantor::test::run_guest;

namespace {

// main: a0 = 0x80020000; call f; v1 = 7; store v1 at a0 + 4; park.
// f:    t1 = 0x80020000; store 0x55 there; return.
constexpr uint32_t kMain = 0x80010000u;
constexpr uint32_t kF = 0x80010100u;
constexpr uint32_t kData = 0x80020000u;
void place_call_program() {
  place_guest_code(kMain, {0x3C048002u, 0x0C004040u, 0x00000000u, 0x24030007u, 0xAC830004u, 0x1000FFFFu, 0});
  place_guest_code(kF, {0x3C098002u, 0x24080055u, 0xAD280000u, 0x03E00008u, 0x00000000u});
}

void game_entry(CPUState *, uint32_t) { g_log.push_back("game entry"); }
int game_filter(CPUState *, uint32_t) {
  g_log.push_back("game filter");
  return 1;
}

// A stand-in compiled f: compiled code asks the entry hooks first, as the
// code generator emits it.
constexpr uint32_t kCompiledF = 0x80030000u;
void compiled_f(CPUState *cpu) {
  if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, kCompiledF)) return;
  psx_host_write_word(kData, 0x55);
  cpu->pc = 0;
}

class ModHooks : public HookMachine {};

// How f is reached (Reach): the interpreter's dispatch of the program, or a
// call of the stand-in compiled function.
void run_program(CPUState &cpu, Reach how) {
  if (how == Reach::interpreted) {
    cpu.pc = kMain;
    const auto r = run_guest(cpu, 10000, GuestRunMode::Dispatch);
    ASSERT_TRUE(r.parked) << r.error << " at " << std::hex << r.pc;
    return;
  }
  cpu.gpr[31] = 0x80001000u;
  cpu.gpr[4] = kData;
  psx_dispatch_call(&cpu, kCompiledF, cpu.gpr[31]);
  psx_host_write_word(kData + 4, 7);  // the caller's code after the call
}

TEST_F(ModHooks, FiltersAndFinishRequestsSkipTheFunctionAndExecutionContinues) {
  place_call_program();
  kelvantor::test::test_bios_set(kCompiledF, compiled_f);
  for (Reach how : {Reach::interpreted, Reach::compiled}) {
    for (const EntryCase &c : entry_cases()) {
      const uint32_t target = how == Reach::interpreted ? kF : kCompiledF;
      ASSERT_EQ(psx_mod_register_function_entry_plugin("kv.first", target, entry_first), 1);
      ASSERT_EQ(psx_mod_register_function_filter_plugin("kv.first", target, filter_first), 0)
          << "one entry hook per id and address; filters share the rule";
      ASSERT_EQ(psx_mod_register_function_filter_plugin("kv.filter", target | 0xA0000000u, filter_first), 1);
      ASSERT_EQ(psx_mod_register_function_entry_plugin("kv.second", target, entry_second), 1);
      // Plan order: first, filter, second (records at one address keep it).
      activate({{"kv.first", false}, {"kv.filter", false}, {"kv.second", false}});
      g_log.clear();
      g_filter_answer = c.filter_answer;
      g_finish = c.finish;
      psx_host_write_word(kData, 0);
      psx_host_write_word(kData + 4, 0);
      run_program(cpu, how);
      const std::string what = std::string(c.what) + (how == Reach::interpreted ? " (interpreted)" : " (compiled)");
      EXPECT_EQ(g_log, c.log) << what;
      EXPECT_EQ(psx_read_word(kData), c.skipped ? 0u : 0x55u) << what;
      EXPECT_EQ(psx_read_word(kData + 4), 7u) << what << ": execution continues after the call";
      EXPECT_EQ(psx_mod_function_entry_active(), 0) << what;
      reset_plugins();
    }
  }
}

TEST_F(ModHooks, FinishIsRefusedOutsideAPluginCallAndForAnotherCpu) {
  EXPECT_EQ(psx_mod_finish_function(&cpu), 0);
  EXPECT_EQ(psx_mod_finish_function(nullptr), 0);
  EXPECT_FALSE(mod_runtime_state().callback_finish_requested);
  CPUState other{};
  {
    ModCallScope scope(nullptr, &cpu);
    EXPECT_EQ(psx_mod_finish_function(&other), 0) << "no plugin call runs";
  }
  EXPECT_EQ(psx_mod_function_entry(nullptr, kF), 0);
}

TEST_F(ModHooks, GameNetplayHooksRunOfflineOnlyWithTheProbeSetToExactlyOne) {
  struct Case {
    const char *value;  // null: unset
    bool runs;
  } cases[] = {{"1", true}, {"1x", false}, {"01", false}, {"", false}, {nullptr, false}};
  for (const Case &c : cases) {
    mod_game_netplay_hooks_reset_for_tests();
    if (c.value) ::setenv("PSX_GAME_FILTER_OFFLINE_PROBE", c.value, 1);
    else ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    ASSERT_EQ(psx_game_register_netplay_function_entry(kF, game_entry), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(kF, game_filter), 1);
    ASSERT_EQ(psx_game_register_netplay_function_filter(kF, game_filter), 1) << "the same hook again";
    EXPECT_EQ(psx_game_register_netplay_function_filter(0, game_filter), 0);
    EXPECT_EQ(psx_game_register_netplay_function_entry(kF, nullptr), 0);
    EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
    g_log.clear();
    cpu.gpr[31] = 0x80001234u;
    cpu.pc = kF;
    const int handled = psx_mod_function_entry(&cpu, kF);
    const std::string what = c.value ? c.value : "unset";
    EXPECT_EQ(handled, c.runs ? 1 : 0) << what;
    const std::vector<std::string> ran = {"game entry", "game filter"};
    EXPECT_EQ(g_log, c.runs ? ran : std::vector<std::string>()) << what;
    EXPECT_EQ(cpu.pc, c.runs ? 0x80001234u : kF) << what;
  }
}

// --- Guest functions in host code ---

void host_guest_function(CPUState *cpu, uint32_t) {
  cpu->gpr[2] = 0x600D;
  g_log.push_back(mod_runtime_state().callback_cpu == cpu ? "guest function with cpu" : "guest function");
}

TEST_F(ModHooks, GuestFunctionsRunInHostCodeAndReturnToTheCaller) {
  ASSERT_EQ(psx_mod_register_guest_function_plugin("kv.gf", 0x80000100u, host_guest_function), 0)
      << "outside 0x0F000000..0x0FFFFFFF";
  ASSERT_EQ(psx_mod_register_guest_function_plugin("kv.gf", 0x0F000100u, host_guest_function), 1);
  activate({{"kv.gf", false}});
  EXPECT_NE(g_psx_mod_guest_functions, 0);
  cpu.gpr[31] = 0x80001000u;
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000100u), 1);
  EXPECT_EQ(cpu.gpr[2], 0x600Du);
  EXPECT_EQ(cpu.pc, 0x80001000u);
  EXPECT_EQ(g_log, std::vector<std::string>{"guest function with cpu"});
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000104u), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0xCF000100u), 0);
  // Own-features mode outside a local-view pass: nothing runs.
  mod_runtime_set_own_features_plan_for_tests(true);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x0F000100u), 0);
}

// --- Instruction and memory-address hooks ---

// t1 = 10; a0 = 0x80020000; loop: LW t2, 0(a0); t1 -= 1; bne t1, loop; park.
constexpr uint32_t kLoop = 0x80010000u;
constexpr uint32_t kLw = 0x80010008u;
constexpr uint32_t kLwWord = 0x8C8A0000u;
void place_loop_program() {
  place_guest_code(kLoop, {0x2409000Au, 0x3C048002u, kLwWord, 0x2529FFFFu, 0x1520FFFDu, 0, 0x1000FFFFu, 0});
}


TEST_F(ModHooks, InstructionHooksRunWhileTheirWordIsStillInMemory) {
  place_loop_program();
  ASSERT_EQ(psx_mod_register_instruction_plugin("kv.insn", kLw, kLwWord, count_instruction), 1);
  activate({{"kv.insn", false}});
  g_instruction_calls = 0;
  cpu.pc = kLoop;
  auto r = run_guest(cpu, 1000);
  ASSERT_TRUE(r.parked) << r.error;
  EXPECT_EQ(g_instruction_calls, 10);
  EXPECT_EQ(cpu.gpr[0], 0u);

  // The test overwrites the hooked word (as an overlay would): no more calls.
  place_guest_code(kLw, {0x8C8A0004u});
  g_instruction_calls = 0;
  cpu.pc = kLoop;
  r = run_guest(cpu, 1000);
  ASSERT_TRUE(r.parked) << r.error;
  EXPECT_EQ(g_instruction_calls, 0);
  // Even when the caller still names the old word, memory decides.
  psx_mod_instruction(&cpu, kLw, kLwWord);
  EXPECT_EQ(g_instruction_calls, 0);
}

TEST_F(ModHooks, AHookThatMovesThePcStopsTheRunThroughTheFatalHalt) {
  place_loop_program();
  ASSERT_EQ(psx_mod_register_instruction_plugin("kv.bad-hook", kLw, kLwWord, move_pc), 1);
  activate({{"kv.bad-hook", false}});
  const PsxFatalHaltHook old = psx_fatal_halt_set_hook(throw_on_halt);
  std::string message;
  cpu.pc = kLoop;
  try {
    run_guest(cpu, 1000);
  } catch (const std::runtime_error &e) {
    message = e.what();
  }
  psx_fatal_halt_set_hook(old);
  EXPECT_NE(message.find("kv.bad-hook"), std::string::npos) << message;
  EXPECT_NE(message.find("0x80010008"), std::string::npos) << message;
  ModCallContext after{};
  mod_runtime_function_entry_context_save(&after);
  EXPECT_EQ(after.callback_plugin, nullptr) << "the context was restored before the halt";
}

// LW t2, 0(a0) at kLw; the hook moves it to a0 + 8, or to a misaligned place.
uint32_t g_redirect = 8;
uint32_t redirect(const CPUState *, uint32_t, uint32_t, uint32_t address) { return address + g_redirect; }

TEST_F(ModHooks, MemoryAddressHooksMoveLoadsAndIgnoreMisalignedAnswers) {
  place_guest_code(kLoop, {0x3C048002u, 0x00000000u, kLwWord, 0x00000000u, 0x1000FFFFu, 0});
  psx_host_write_word(kData, 0x11111111u);
  psx_host_write_word(kData + 8, 0x22222222u);
  EXPECT_EQ(psx_mod_register_memory_address_plugin("kv.addr", kLw, 0x24090001u, redirect), 0)
      << "not a load or store";
  ASSERT_EQ(psx_mod_register_memory_address_plugin("kv.addr", kLw, kLwWord, redirect), 1);
  activate({{"kv.addr", false}});
  for (uint32_t move : {8u, 2u}) {
    mod_counters_reset_for_tests();
    g_redirect = move;
    cpu.gpr[10] = 0;
    cpu.pc = kLoop;
    const auto r = run_guest(cpu, 100);
    ASSERT_TRUE(r.parked) << r.error;
    dirty_ram_ld_delay_flush(&cpu);  // the load's delay slot is the park loop
    EXPECT_EQ(cpu.gpr[10], move == 8 ? 0x22222222u : 0x11111111u) << move;
    EXPECT_EQ(mod_counter_value("mod.memory_address.bad_alignment"), move == 8 ? 0 : 1) << move;
  }
}

}  // namespace
