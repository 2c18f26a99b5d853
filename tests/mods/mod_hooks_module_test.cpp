// Guest hooks over a C guest program (tests/guest/mod_hooks.c), run through
// the interpreter's dispatch and as a module that the code generator
// stand-in compiles at test time, its game.toml naming the hooked function
// (mod_function_entry_funcs) and the two hooked loads
// (mod_instruction_sites): filters and finish requests at a function entry,
// an instruction hook on the LW of a 10-pass loop before and after the test
// overwrites that word, a memory-address hook's redirect and misaligned
// answer, and the fatal halt of a hook that moves the PC.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/interp_dispatch.h"
#include "debug/debug_server.h"
#include "mod_hooks_fixture.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_runtime.h"
#include "support/guest_runner.h"
#include "tests/modules/codegen_harness.h"

using namespace KelvantorV4;
using namespace kelvantor::modtest;
using kelvantor::test::GuestRunMode;
using kelvantor::test::place_guest_code;
using kelvantor::test::run_guest;

namespace {

constexpr uint32_t kDataArray = 0x80180100u;   // DATA[] of the program
constexpr uint32_t kPark = 0x80001000u;   // the functions return to a park loop here
constexpr uint32_t kStack = 0x801FFF00u;

std::string guest(const std::string &ext) { return std::string(KELVANTOR_BINARY_DIR) + "/guest/mod_hooks" + ext; }

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

uint32_t data(int i) { return psx_read_word(kDataArray + 4u * static_cast<uint32_t>(i)); }
void set_data(int i, uint32_t v) { psx_host_write_word(kDataArray + 4u * static_cast<uint32_t>(i), v); }

const char *name_of(Reach how) { return how == Reach::interpreted ? "interpreted" : "compiled"; }

class ModHooksModule : public HookMachine {
 protected:
  void SetUp() override {
    HookMachine::SetUp();
    std::string why;
    ASSERT_TRUE(kelvantor::test::load_guest_exe(cpu, guest(".exe"), &why)) << why;
    symbols_ = codegen_test::elf_symbols(guest(".elf"));
    for (const char *name : {"mh_f", "mh_call_f", "mh_loop", "mh_load"}) ASSERT_EQ(symbols_.count(name), 1u) << name;
    loop_lw_ = only_load("mh_loop");
    load_lw_ = only_load("mh_load");
    ASSERT_NE(loop_lw_, 0u);
    ASSERT_NE(load_lw_, 0u);
    place_guest_code(kPark, {0x1000FFFFu, 0});
    build(module_, "mod_hooks", {sym("mh_f")}, {loop_lw_, load_lw_});
  }
  void TearDown() override {
    codegen_test::current_module() = nullptr;
    HookMachine::TearDown();
  }

  uint32_t sym(const char *name) const { return symbols_.at(name); }

  // The one LW of a function (up to its JR RA and delay slot); 0 when there
  // is not exactly one.
  uint32_t only_load(const char *name) const {
    std::vector<uint32_t> loads;
    for (uint32_t pc = sym(name), end = 0; end == 0 || pc <= end; pc += 4) {
      const uint32_t w = psx_read_word(pc);
      if ((w >> 26) == 0x23) loads.push_back(pc);
      if (w == 0x03E00008u) end = pc + 4;
      if (pc - sym(name) > 256) return 0;
    }
    return loads.size() == 1 ? loads[0] : 0;
  }

  // The program's mh_ functions compiled by the stand-in with these hooked
  // entries and instruction sites, and loaded.
  void build(codegen_test::Module &module, const std::string &dir_name, const std::vector<uint32_t> &entries,
             const std::vector<uint32_t> &sites) {
    const std::string dir = codegen_test::fresh_dir(dir_name);
    const std::string toml = dir + "/game.toml";
    auto list = [](const std::vector<uint32_t> &v) {
      std::string s;
      for (uint32_t a : v) s += (s.empty() ? "\"" : ", \"") + hex8(a) + "\"";
      return "[" + s + "]";
    };
    std::ofstream(toml) << "[recompiler]\nmod_function_entry_funcs = " << list(entries)
                        << "\nmod_instruction_sites = " << list(sites) << "\n";
    std::string log, why;
    const std::string so = codegen_test::build_kernels(dir + "/cache", {"--symbol-prefix", "mh_", "--game-toml", toml},
                                                       &log, "mod_hooks");
    ASSERT_FALSE(so.empty()) << log;
    ASSERT_TRUE(codegen_test::open_module(so, module, &why)) << why;
    for (const char *name : {"mh_f", "mh_call_f", "mh_loop", "mh_load"})
      ASSERT_EQ(module.funcs.count(sym(name)), 1u) << name << "\n" << log;
  }

  // Runs a function to its return: block by block through the interpreter's
  // dispatch, or natively through the module (whose guest calls go through
  // the harness's dispatch slot to the module again).
  void run(const char *name, Reach how, codegen_test::Module *module = nullptr) {
    cpu.pc = sym(name);
    cpu.gpr[31] = kPark;
    cpu.gpr[29] = kStack;
    if (how == Reach::interpreted) {
      codegen_test::current_module() = nullptr;
      const auto r = run_guest(cpu, 100000, GuestRunMode::Dispatch);
      ASSERT_TRUE(r.parked) << r.error << " at " << hex8(r.pc);
    } else {
      codegen_test::current_module() = module ? module : &module_;
      codegen_test::steps_left() = 100000;
      const bool returned = codegen_test::run_until(&cpu, kPark);
      codegen_test::current_module() = nullptr;
      ASSERT_TRUE(returned) << "stopped at " << hex8(cpu.pc);
    }
    dirty_ram_ld_delay_flush(&cpu);
  }

  std::map<std::string, uint32_t> symbols_;
  uint32_t loop_lw_ = 0, load_lw_ = 0;
  codegen_test::Module module_;
};

TEST_F(ModHooksModule, FiltersAndFinishRequestsSkipTheFunctionAndTheCallerGoesOn) {
  const uint32_t f = sym("mh_f");
  for (Reach how : {Reach::interpreted, Reach::compiled}) {
    for (const EntryCase &c : entry_cases()) {
      const std::string what = std::string(c.what) + " (" + name_of(how) + ")";
      ASSERT_EQ(psx_mod_register_function_entry_plugin("kv.first", f, entry_first), 1);
      ASSERT_EQ(psx_mod_register_function_filter_plugin("kv.filter", f | 0xA0000000u, filter_first), 1);
      ASSERT_EQ(psx_mod_register_function_entry_plugin("kv.second", f, entry_second), 1);
      activate({{"kv.first", false}, {"kv.filter", false}, {"kv.second", false}});
      g_log.clear();
      g_filter_answer = c.filter_answer;
      g_finish = c.finish;
      set_data(0, 0);
      set_data(1, 0);
      run("mh_call_f", how);
      EXPECT_EQ(g_log, c.log) << what;
      EXPECT_EQ(data(0), c.skipped ? 0u : 0x55u) << what;
      EXPECT_EQ(data(1), 7u) << what << ": the caller goes on after the call";
      EXPECT_EQ(psx_mod_function_entry_active(), 0) << what;
      reset_plugins();
    }
  }
}

TEST_F(ModHooksModule, AnInstructionHookOnALoopLoadRunsEachPassWhileItsWordIsInMemory) {
  const uint32_t word = psx_read_word(loop_lw_);
  ASSERT_EQ(psx_mod_register_instruction_plugin("kv.insn", loop_lw_, word, count_instruction), 1);
  activate({{"kv.insn", false}});
  set_data(2, 3);
  for (Reach how : {Reach::interpreted, Reach::compiled}) {
    SCOPED_TRACE(name_of(how));
    place_guest_code(loop_lw_, {word});
    g_instruction_calls = 0;
    run("mh_loop", how);
    EXPECT_EQ(g_instruction_calls, 10);
    EXPECT_EQ(data(4), 30u) << "the loop ran its ten loads";
    EXPECT_EQ(cpu.gpr[0], 0u);

    // The test overwrites the hooked word (as an overlay would), here with
    // the load of the next word: the hook no longer runs, although the
    // module still holds the old instruction.
    place_guest_code(loop_lw_, {word + 4});
    g_instruction_calls = 0;
    run("mh_loop", how);
    EXPECT_EQ(g_instruction_calls, 0);
  }
  place_guest_code(loop_lw_, {word});

  // A module built without the site runs the loop natively and never asks
  // the hooks: the calls above came from the compiled site.
  codegen_test::Module plain;
  build(plain, "mod_hooks_plain", {}, {});
  g_instruction_calls = 0;
  run("mh_loop", Reach::compiled, &plain);
  EXPECT_EQ(data(4), 30u);
  EXPECT_EQ(g_instruction_calls, 0);
}

// The hook moves the load from DATA[2] by g_move bytes.
uint32_t g_move = 4;
uint32_t move_load(const CPUState *, uint32_t, uint32_t, uint32_t address) { return address + g_move; }

TEST_F(ModHooksModule, AMemoryAddressHookMovesALoadAndAMisalignedAnswerIsCountedAndIgnored) {
  ASSERT_EQ(psx_mod_register_memory_address_plugin("kv.addr", load_lw_, psx_read_word(load_lw_), move_load), 1);
  activate({{"kv.addr", false}});
  set_data(2, 0x11111111u);
  set_data(3, 0x22222222u);
  for (Reach how : {Reach::interpreted, Reach::compiled}) {
    for (uint32_t move : {4u, 2u}) {
      const std::string what = std::string(name_of(how)) + ", moved by " + std::to_string(move);
      mod_counters_reset_for_tests();
      g_move = move;
      set_data(5, 0);
      run("mh_load", how);
      EXPECT_EQ(data(5), move == 4 ? 0x22222222u : 0x11111111u) << what;
      EXPECT_EQ(mod_counter_value("mod.memory_address.bad_alignment"), move == 4 ? 0 : 1) << what;
    }
  }
}


TEST_F(ModHooksModule, AHookThatMovesThePcStopsTheRunThroughTheFatalHalt) {
  ASSERT_EQ(psx_mod_register_instruction_plugin("kv.bad-hook", loop_lw_, psx_read_word(loop_lw_), move_pc), 1);
  activate({{"kv.bad-hook", false}});
  for (Reach how : {Reach::interpreted, Reach::compiled}) {
    SCOPED_TRACE(name_of(how));
    const PsxOverlayFlushFn flush = g_overlay_flush_pending_cycles;
    const int32_t phase = g_exec_phase;
    const PsxFatalHaltHook old = psx_fatal_halt_set_hook(throw_on_halt);
    std::string message;
    try {
      run("mh_loop", how);
    } catch (const std::runtime_error &e) {
      message = e.what();
    }
    psx_fatal_halt_set_hook(old);
    // The halt left the harness's native call midway.
    g_overlay_flush_pending_cycles = flush;
    g_exec_phase = phase;
    codegen_test::current_module() = nullptr;
    EXPECT_NE(message.find("kv.bad-hook"), std::string::npos) << message;
    EXPECT_NE(message.find(hex8(loop_lw_)), std::string::npos) << message;
    ModCallContext after{};
    mod_runtime_function_entry_context_save(&after);
    EXPECT_EQ(after.callback_plugin, nullptr) << "the context was restored before the halt";
  }
}

}  // namespace
