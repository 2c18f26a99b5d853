// Guest memory on a blank BIOS image with the tests' own BIOS backend, a
// CPU on the hooked bus, and plan plugins set straight on the runtime
// record and activated, so their registered hooks become the session's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "mod_snapshot_fixture.h"
#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_hook_tables.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "support/guest_runner.h"
#include "support/test_bios.h"

namespace kelvantor::modtest {

class HookMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path bios =
        std::filesystem::temp_directory_path() / ("kv_hooks_bios_" + std::to_string(::getpid()));
    std::ofstream(bios, std::ios::binary) << std::string(524288, '\0');
    memory_init(bios.c_str());
    std::filesystem::remove(bios);
    psx_cycles_reset_for_boot();
    kelvantor::test::test_bios_install();
    reset_plugins();
    std::memset(&cpu, 0, sizeof cpu);
    kelvantor::test::prepare_guest_cpu(cpu);
  }
  void TearDown() override {
    reset_plugins();
    KelvantorV4::mod_game_netplay_hooks_reset_for_tests();
    ::unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    KelvantorV4::mod_counters_reset_for_tests();
  }
  // Forgets registrations, hook tables and the plan (the registry opens again).
  void reset_plugins() {
    using namespace KelvantorV4;
    mod_runtime_clear_function_entry_hooks();
    mod_clear_plugins_for_tests();
    func_override_clear_for_tests();
    clear_active_packages();
    plugins_.clear();
  }
  // Installs a plan of these plugins (id, host_output), each in its own
  // package of the same name, and activates it.
  void activate(const std::vector<std::pair<std::string, bool>> &plugins) {
    std::vector<std::string> packages;
    for (const auto &p : plugins) packages.push_back(p.first);
    set_active_packages(packages);
    KelvantorV4::RuntimeMods &s = KelvantorV4::mod_runtime_state();
    s.plan.plugins.clear();
    for (const auto &[id, host_output] : plugins) {
      KelvantorV4::ModResolution::Plugin p;
      p.plugin_id = id;
      p.package_id = id;
      p.feature_id = "main";
      p.host_output = host_output;
      s.plan.plugins.push_back(p);
    }
    mod_runtime_activate_plugins();
  }

  CPUState cpu{};
  std::vector<std::string> plugins_;
};

// Function-entry records of the filter and finish cases: an entry of
// "kv.first" (which may ask to finish), a filter of "kv.filter" and an entry
// of "kv.second" at one function, each writing what ran into g_log.
inline std::vector<std::string> g_log;
inline int g_filter_answer = 0;
inline bool g_finish = false;

inline void entry_first(CPUState *cpu, uint32_t) {
  g_log.push_back("entry first");
  if (g_finish) g_log.push_back(psx_mod_finish_function(cpu) ? "finish accepted" : "finish refused");
}
inline void entry_second(CPUState *, uint32_t) { g_log.push_back("entry second"); }
inline int filter_first(CPUState *, uint32_t) {
  g_log.push_back("filter first");
  return g_filter_answer;
}

// How a hooked function or site is reached: by the interpreter's dispatch, or
// from compiled code.
enum class Reach { interpreted, compiled };

// An instruction hook that counts its calls and writes r0, which the dispatch
// puts back to 0 afterwards.
inline int g_instruction_calls = 0;
inline void count_instruction(CPUState *cpu, uint32_t) {
  ++g_instruction_calls;
  cpu->gpr[0] = 0xDEAD;
}
// An instruction hook that moves the PC: the runtime halts on it.
inline void move_pc(CPUState *cpu, uint32_t) { cpu->pc += 8; }
// A fatal-halt hook that throws the halt's message instead of ending the
// process.
[[noreturn]] inline void throw_on_halt(const char *message) {
  throw std::runtime_error(message ? message : "");
}

struct EntryCase {
  const char *what;
  int filter_answer;
  bool finish;
  bool skipped;  // the function's store is left undone
  std::vector<std::string> log;
};
inline const std::vector<EntryCase> &entry_cases() {
  static const std::vector<EntryCase> cases = {
      {"filter answers 0", 0, false, false, {"entry first", "filter first", "entry second"}},
      {"filter answers 1", 1, false, true, {"entry first", "filter first"}},
      {"entry finishes", 0, true, true, {"entry first", "finish accepted"}},
  };
  return cases;
}

}  // namespace kelvantor::modtest
