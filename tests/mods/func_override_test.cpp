// The function override table: its add rules and capacity, the hook with
// guard words, hits and misses, cycles charged for handled calls, running
// the overridden function from inside its override, and plugin
// registration. Guest functions are host functions of the test backend
// standing in for a compiled module; a call goes through the hook first,
// as compiled code does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cpu_state.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "mods/func_override.h"
#include "mods/mod_activation.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "support/test_bios.h"

using namespace KelvantorV4;

namespace {

constexpr uint32_t kFunc = 0x80030000u;
constexpr uint32_t kPhys = 0x00030000u;

int g_guest_runs = 0;
int g_override_runs = 0;

void guest_function(CPUState *cpu) {
  ++g_guest_runs;
  cpu->gpr[2] = 5;
  cpu->pc = 0;
}

int32_t handles(CPUState *cpu) {
  ++g_override_runs;
  cpu->gpr[2] = 42;
  return 1;
}
int32_t declines(CPUState *) {
  ++g_override_runs;
  return 0;
}
int32_t calls_original(CPUState *cpu) {
  ++g_override_runs;
  func_override_call_original(cpu);
  cpu->gpr[2] += 100;
  return 1;
}

// A call as compiled code makes it: the override hook first, the guest
// function when the hook does not handle it.
void call(CPUState &cpu, uint32_t address) {
  if (g_psx_func_override_hook && g_psx_func_override_hook(&cpu, address & 0x1FFFFFFFu)) return;
  psx_dispatch_call(&cpu, address, cpu.gpr[31]);
}

class FuncOverride : public ::testing::Test {
 protected:
  void SetUp() override {
    bios_ = std::filesystem::temp_directory_path() / ("kv_fo_bios_" + std::to_string(::getpid()));
    std::ofstream(bios_, std::ios::binary) << std::string(524288, '\0');
    memory_init(bios_.c_str());
    std::filesystem::remove(bios_);
    psx_cycles_reset_for_boot();
    kelvantor::test::test_bios_install();
    kelvantor::test::test_bios_set(kFunc, guest_function);
    func_override_clear_for_tests();
    mod_clear_plugins_for_tests();
    g_guest_runs = g_override_runs = 0;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.gpr[31] = 0x80001000u;
    // The function's first two words, as guards expect them.
    psx_host_write_word(kFunc, 0x27BDFFE8u);
    psx_host_write_word(kFunc + 4, 0xAFBF0010u);
  }
  void TearDown() override {
    func_override_clear_for_tests();
    mod_clear_plugins_for_tests();
  }
  CPUState cpu{};
  std::filesystem::path bios_;
};

}  // namespace

TEST_F(FuncOverride, AddRulesAndCapacity) {
  const uint32_t guard[4] = {1, 2, 3, 4};
  struct Row {
    const char *what;
    int32_t code;
  };
  const Row rows[] = {
      {"null function", func_override_add("x", 0x80040000u, nullptr, 0)},
      {"cycles below -1", func_override_add("x", 0x80040000u, handles, -2)},
      {"address 0 in its low 29 bits", func_override_add("x", 0xA0000000u, handles, 0)},
      {"guarded without guard words", func_override_add_guarded("x", 0x80040000u, handles, nullptr, 1, 0)},
      {"guarded with count 0", func_override_add_guarded("x", 0x80040000u, handles, guard, 0, 0)},
      {"guarded with count 5", func_override_add_guarded("x", 0x80040000u, handles, guard, 5, 0)},
      {"package with count 5", func_override_add_package("x", 0x80040000u, handles, guard, 5, 0)},
      {"package, count 2 without words", func_override_add_package("x", 0x80040000u, handles, nullptr, 2, 0)},
      {"scoped without a wrapper", func_override_add_package_scoped("x", 0x80040000u, handles, nullptr, 0, 0, nullptr,
                                                                    &cpu)},
  };
  for (const Row &r : rows) EXPECT_EQ(r.code, 2) << r.what;
  EXPECT_EQ(func_override_count(), 0);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);

  const std::string long_name(80, 'n');
  ASSERT_EQ(func_override_add(long_name.c_str(), 0x80100000u, handles, 7), 0);
  EXPECT_EQ(func_override_add("alias", 0xA0100000u, handles, 0), 3) << "the KSEG1 alias is the same function";
  EXPECT_EQ(func_override_add("alias", 0x00100000u, handles, 0), 3);
  for (uint32_t i = 1; i < 128; ++i) ASSERT_EQ(func_override_add(nullptr, 0x80100000u + 4 * i, handles, 0), 0) << i;
  EXPECT_EQ(func_override_add("full", 0x80200000u, handles, 0), 1);
  EXPECT_EQ(func_override_count(), 128);
  EXPECT_EQ(g_psx_func_override_hook, nullptr) << "published only by install";
  func_override_install();
  EXPECT_NE(g_psx_func_override_hook, nullptr);

  char name[128];
  uint32_t phys = 0, count = 9;
  uint64_t hits = 9, misses = 9;
  int32_t cycles = 0;
  ASSERT_EQ(func_override_get_ex(0, name, sizeof name, &phys, &hits, &misses, &count, &cycles), 1);
  EXPECT_EQ(std::string(name), std::string(63, 'n'));
  EXPECT_EQ(phys, 0x00100000u);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(misses, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(cycles, 7);
  char small[4];
  ASSERT_EQ(func_override_get(0, small, sizeof small, nullptr, nullptr), 1);
  EXPECT_STREQ(small, "nnn");
  EXPECT_EQ(func_override_get(128, name, sizeof name, &phys, &hits), 0);
  EXPECT_EQ(func_override_get(-1, name, sizeof name, &phys, &hits), 0);
}

TEST_F(FuncOverride, PackageEntriesAreRemovedTogetherAndTheRestKeepTheirOrder) {
  ASSERT_EQ(func_override_add("a", 0x80040000u, handles, 0), 0);
  ASSERT_EQ(func_override_add_package("p1", 0x80041000u, handles, nullptr, 0, 0), 0);
  ASSERT_EQ(func_override_add("b", 0x80042000u, handles, 0), 0);
  ASSERT_EQ(func_override_add_package_scoped("p2", 0x80043000u, handles, nullptr, 0, 0,
                                             [](CPUState *c, PsxFuncOverrideFn f, void *) { return f(c); }, &cpu),
            0);
  func_override_install();
  EXPECT_EQ(func_override_reset_package_armed(), 2);
  ASSERT_EQ(func_override_count(), 2);
  char name[8];
  func_override_get(0, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "a");
  func_override_get(1, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "b");
  EXPECT_NE(g_psx_func_override_hook, nullptr);
  EXPECT_EQ(func_override_reset_package_armed(), 0);
}

// Guarded skip, a changed first word, a declining override, the original
// run once from inside, and the cycles charged for handled calls.
TEST_F(FuncOverride, TheHookChecksGuardsCountsAndRunsTheOriginalOnce) {
  const uint32_t guard[2] = {0x27BDFFE8u, 0xAFBF0010u};
  ASSERT_EQ(func_override_add_guarded("skip", kFunc, handles, guard, 2, 0), 0);
  func_override_install();
  call(cpu, kFunc);
  EXPECT_EQ(cpu.gpr[2], 42u);
  EXPECT_EQ(g_guest_runs, 0) << "the guest function was skipped";
  uint64_t hits = 0, misses = 0;
  func_override_get_ex(0, nullptr, 0, nullptr, &hits, &misses, nullptr, nullptr);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(misses, 0u);

  psx_host_write_word(kFunc, 0x00000000u);  // the first word overwritten
  call(cpu, kFunc);
  EXPECT_EQ(cpu.gpr[2], 5u);
  EXPECT_EQ(g_guest_runs, 1) << "the guest function ran";
  func_override_get_ex(0, nullptr, 0, nullptr, &hits, &misses, nullptr, nullptr);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(misses, 1u);

  func_override_clear_for_tests();
  ASSERT_EQ(func_override_add("decline", kFunc, declines, 40), 0);
  func_override_install();
  const uint64_t before = psx_get_cycle_count();
  call(cpu, kFunc);
  EXPECT_EQ(g_guest_runs, 2) << "a declining override lets the function run";
  EXPECT_EQ(psx_get_cycle_count(), before) << "nothing charged for a declined call";
  func_override_get(0, nullptr, 0, nullptr, &hits);
  EXPECT_EQ(hits, 1u) << "a declined call still counts a hit";

  func_override_clear_for_tests();
  ASSERT_EQ(func_override_add("original", kFunc, calls_original, 0), 0);
  func_override_install();
  g_guest_runs = 0;
  call(cpu, kFunc);
  EXPECT_EQ(g_guest_runs, 1) << "the original ran once from inside";
  EXPECT_EQ(cpu.gpr[2], 105u);
  EXPECT_EQ(cpu.gpr[31], 0x80001000u);
  EXPECT_EQ(func_override_active(), 0);
  call(cpu, kFunc);
  EXPECT_EQ(g_guest_runs, 2);
  func_override_get(0, nullptr, 0, nullptr, &hits);
  EXPECT_EQ(hits, 2u) << "the next entry is overridden again";
  func_override_call_original(&cpu);  // outside an override: nothing
  EXPECT_EQ(g_guest_runs, 2);
}

TEST_F(FuncOverride, HandledCallsChargeTheirCycles) {
  for (const int32_t cycles : {40, 0, -1}) {
    func_override_clear_for_tests();
    ASSERT_EQ(func_override_add("c", kFunc, handles, cycles), 0);
    func_override_install();
    const uint64_t before = psx_get_cycle_count();
    call(cpu, kFunc);
    EXPECT_EQ(psx_get_cycle_count() - before, cycles > 0 ? uint64_t(cycles) : 0u) << cycles;
  }
}

TEST_F(FuncOverride, PluginRegistrationRules) {
  struct Row {
    const char *text;
    uint32_t address;
    uint32_t guards;
    int32_t cycles;
    int32_t result;
  };
  const uint32_t guard[4] = {};
  const Row rows[] = {
      {"kv.a", kFunc, 0, 0, 1},         {"kv.a:name", kFunc, 0, 0, 1}, {"kv.a", kFunc, 0, 0, 0},
      {":name", kFunc, 0, 0, 0},        {"kv.a:", kFunc, 0, 0, 0},     {"", kFunc, 0, 0, 0},
      {"kv.b", 0xA0000000u, 0, 0, 0},   {"kv.b", kFunc + 2, 0, 0, 0}, {"kv.b", kFunc, 5, 0, 0},
      {"kv.b", kFunc, 0, -2, 0},        {"kv.b", kFunc, 4, -1, 1},
  };
  for (const Row &r : rows)
    EXPECT_EQ(psx_mod_register_function_override(r.text, r.address, handles, guard, r.guards, r.cycles), r.result)
        << r.text << " at " << std::hex << r.address;
  EXPECT_EQ(psx_mod_register_function_override("kv.c", kFunc, handles, nullptr, 1, 0), 0);
  ASSERT_EQ(function_override_plugins().size(), 3u);
  EXPECT_EQ(function_override_plugins()[1].plugin_id, "kv.a");
  EXPECT_TRUE(mod_plugin_registered("kv.a")) << "the override marker counts as registered";
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

// Plugins register before the session: after the first activation every
// registration answers 0.
TEST_F(FuncOverride, RegistrationsAfterTheFirstActivationAreRefused) {
  ASSERT_EQ(psx_mod_register_vblank_plugin("kv.early", [] {}), 1);
  mod_runtime_activate_plugins();
  EXPECT_EQ(psx_mod_register_activation_plugin("kv.late", [] {}), 0);
  EXPECT_EQ(psx_mod_register_vblank_plugin("kv.late", [] {}), 0);
  EXPECT_FALSE(mod_register_function_entry_plugin("kv.late", kFunc, [](CPUState *, uint32_t) {}));
  EXPECT_EQ(psx_mod_register_function_override("kv.late", kFunc, handles, nullptr, 0, 0), 0);
  EXPECT_FALSE(mod_plugin_registered("kv.late"));
  EXPECT_TRUE(mod_plugin_registered("kv.early"));
}
