// Activation of an installed plan and the callbacks of a running session:
// plugin callbacks in plan order and in their context, the disc-request
// provider, function overrides armed for the plan (and refused for an
// own-features plan), the plan's main-RAM writes at the game's entry point
// and after a save-state load, snapshot participation and the save-state
// scope.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/fntrace.h"
#include "mods/func_override.h"
#include "mods/kelvantor_plugin.h"
#include "mods/mod_activation.h"
#include "mods/mod_install.h"
#include "mods/mod_plugins.h"
#include "devices/spu_test_util.h"
#include "plan_fixture.h"

namespace fs = std::filesystem;
using namespace KelvantorV4;
using kelvantor::modtest::PlanFolder;
using kelvantor::modtest::spit;

namespace {

std::vector<std::string> g_calls;
std::string current_package() {
  const ModResolution::Plugin *p = mod_runtime_state().callback_plugin;
  return p ? p->package_id : "-";
}

void one_activate() { g_calls.push_back("activate one in " + current_package()); }
void two_activate() { g_calls.push_back("activate two in " + current_package()); }
void unplanned_activate() { g_calls.push_back("activate unplanned"); }
void one_vblank() { g_calls.push_back("vblank one"); }
void two_vblank() { g_calls.push_back("vblank two"); }
void one_savestate() { g_calls.push_back("savestate one in " + current_package()); }
void reset_b() { g_calls.push_back("reset b"); }
void reset_a() { g_calls.push_back("reset a"); }

int provider(uintptr_t request) {
  *reinterpret_cast<uint32_t *>(request) = 7;
  g_calls.push_back("provider in " + current_package());
  return 2;
}
int other_provider(uintptr_t) { return 9; }
void activate_with_provider() {
  psx_mod_set_disc_request_provider(provider);
  g_calls.push_back("provider set");
}

int32_t override_fn(CPUState *cpu) {
  const RuntimeMods &s = mod_runtime_state();
  g_calls.push_back("override in " + current_package() + (s.callback_cpu == cpu ? " with cpu" : " without cpu"));
  return 1;
}

ModResolution::Plugin plugin(const std::string &id, const std::string &package) { return {id, package, "main"}; }

std::shared_ptr<const ModPackage> package(const std::string &id, const std::string &compat = "shared") {
  auto p = std::make_shared<ModPackage>();
  p->id = id;
  p->save_compatibility = compat;
  return p;
}

ModResolution::Write main_exe_write(uint32_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
  ModResolution::Write w;
  w.target = ModPatchTarget::main_exe;
  w.address = address;
  w.expected = std::move(expected);
  w.replace = std::move(replace);
  return w;
}

class Activation : public PlanFolder {
 protected:
  void SetUp() override {
    PlanFolder::SetUp();
    if (HasFatalFailure()) return;
    mod_clear_plugins_for_tests();
    func_override_clear_for_tests();
    g_calls.clear();
    // Guest memory on a blank BIOS image.
    spit(base_ / "bios.bin", std::string(524288, '\0'));
    memory_init((base_ / "bios.bin").c_str());
    start();
  }
  void TearDown() override {
    mod_runtime_set_own_features_plan_for_tests(false);
    fntrace_reset_game_started();
    mod_clear_plugins_for_tests();
    func_override_clear_for_tests();
    mod_runtime_clear_function_entry_hooks();
    PlanFolder::TearDown();
  }
  void install(ModResolution plan) {
    plan.ok = true;
    if (plan.fingerprint.empty()) plan.fingerprint = std::string(64, 'f');
    std::string error;
    ASSERT_TRUE(install_plan(std::move(plan), false, false, error)) << error;
  }
  static void poke(uint32_t address, std::vector<uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + uint32_t(i), bytes[i]);
  }
  static std::vector<uint8_t> peek(uint32_t address, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(psx_read_byte(address + uint32_t(i))));
    return out;
  }
};

}  // namespace

TEST_F(Activation, WithoutAPlanOnlyTheSessionResetsRun) {
  ASSERT_TRUE(mod_register_session_reset_plugin("kv.b", reset_b));
  ASSERT_TRUE(mod_register_session_reset_plugin("kv.a", reset_a));
  ASSERT_TRUE(mod_register_activation_plugin("kv.a", unplanned_activate));
  mod_runtime_activate_plugins();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset a", "reset b"}));
  EXPECT_EQ(mod_runtime_activation_error(), nullptr);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 0);
}

TEST_F(Activation, PlanPluginsRunInPlanOrderInTheirOwnContext) {
  ASSERT_TRUE(mod_register_activation_plugin("kv.one", one_activate));
  ASSERT_TRUE(mod_register_activation_plugin("kv.two", two_activate));
  ASSERT_TRUE(mod_register_activation_plugin("kv.unplanned", unplanned_activate));
  ASSERT_TRUE(mod_register_vblank_plugin("kv.one", one_vblank));
  ASSERT_TRUE(mod_register_vblank_plugin("kv.two", two_vblank));
  ASSERT_TRUE(mod_register_function_entry_plugin("kv.one", 0x80040000u, [](CPUState *, uint32_t) {}));
  ASSERT_TRUE(mod_register_function_entry_plugin("kv.two", 0x80030000u, [](CPUState *, uint32_t) {}));
  ModResolution plan;
  plan.plugins = {plugin("kv.two", "kv.p2"), plugin("kv.one", "kv.p1")};
  install(plan);
  mod_runtime_activate_plugins();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"activate two in kv.p2", "activate one in kv.p1"}));
  EXPECT_EQ(mod_runtime_state().callback_plugin, nullptr) << "the context is restored";
  EXPECT_FALSE(mod_runtime_state().activating);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 2);
  g_calls.clear();
  mod_runtime_on_vblank();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"vblank two", "vblank one"}));
  g_calls.clear();
  const uint64_t frames = mod_runtime_vblank_count();
  mod_runtime_set_own_features_plan_for_tests(true);
  mod_runtime_on_vblank();
  EXPECT_TRUE(g_calls.empty()) << "no frame callbacks for an own-features plan";
  EXPECT_EQ(mod_runtime_vblank_count(), frames + 1) << "frames are still counted";
}

TEST_F(Activation, ADiscRequestProviderIsTakenOnlyDuringActivation) {
  ASSERT_TRUE(mod_register_activation_plugin("kv.one", activate_with_provider));
  ModResolution plan;
  plan.plugins = {plugin("kv.one", "kv.p1")};
  install(plan);
  mod_runtime_activate_plugins();
  psx_mod_set_disc_request_provider(other_provider);  // outside activation: refused
  uint32_t value = 99;
  EXPECT_EQ(mod_runtime_disc_request(&value), 0) << "the game has not started";
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(mod_runtime_disc_request(nullptr), 0);
  fntrace_restore_game_started(1);
  EXPECT_EQ(mod_runtime_disc_request(&value), 2);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(g_calls.back(), "provider in kv.p1");
  mod_runtime_set_own_features_plan_for_tests(true);
  EXPECT_EQ(mod_runtime_disc_request(&value), 0);
  EXPECT_EQ(value, 0u);
}

TEST_F(Activation, FunctionOverridesAreArmedForThePlanAndRefusedForAnOwnFeaturesPlan) {
  ASSERT_EQ(psx_mod_register_function_override("kv.one:skip", 0x80030000u, override_fn, nullptr, 0, 0), 1);
  ASSERT_EQ(psx_mod_register_function_override("kv.unplanned", 0x80031000u, override_fn, nullptr, 0, 0), 1);
  ASSERT_TRUE(mod_register_activation_plugin("kv.one", one_activate));
  ModResolution plan;
  plan.plugins = {plugin("kv.one", "kv.p1")};
  install(plan);
  mod_runtime_activate_plugins();
  ASSERT_EQ(mod_runtime_activation_error(), nullptr);
  ASSERT_EQ(func_override_count(), 1) << "only the plan's plugin is armed";
  ASSERT_NE(g_psx_func_override_hook, nullptr);
  EXPECT_TRUE(function_override_plugins()[0].armed);
  EXPECT_FALSE(function_override_plugins()[1].armed);
  CPUState cpu{};
  g_calls.clear();
  EXPECT_EQ(g_psx_func_override_hook(&cpu, 0x00030000u), 1);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"override in kv.p1 with cpu"}));

  // The same plan as an own-features plan: refused with code 2, nothing
  // active and the plan off.
  mod_runtime_set_own_features_plan_for_tests(true);
  g_calls.clear();
  mod_runtime_activate_plugins();
  ASSERT_NE(mod_runtime_activation_error(), nullptr);
  EXPECT_STREQ(mod_runtime_activation_error(), "Cannot arm function override kv.one:skip (registration error 2)");
  EXPECT_EQ(mod_runtime_state().last_error, mod_runtime_activation_error());
  EXPECT_FALSE(mod_runtime_state().plan.ok);
  EXPECT_EQ(func_override_count(), 0);
  EXPECT_EQ(g_psx_func_override_hook, nullptr);
  EXPECT_TRUE(g_calls.empty()) << "no activation callback ran";
  EXPECT_FALSE(function_override_plugins()[0].armed);
}

TEST_F(Activation, AnAddressTakenByAnotherOverrideFailsActivationWithCode3) {
  ASSERT_EQ(func_override_add("game", 0xA0030000u, override_fn, 0), 0);
  ASSERT_EQ(psx_mod_register_function_override("kv.one", 0x80030000u, override_fn, nullptr, 0, 0), 1);
  ModResolution plan;
  plan.plugins = {plugin("kv.one", "kv.p1")};
  install(plan);
  mod_runtime_activate_plugins();
  EXPECT_STREQ(mod_runtime_activation_error(), "Cannot arm function override kv.one (registration error 3)");
  EXPECT_EQ(func_override_count(), 1) << "the game's own entry stays";
}

// The plan's main-RAM writes at the first dispatch to the entry point (also
// through its KSEG1 mirror), behind their guards.
TEST_F(Activation, MainWritesLandAtTheEntryPointBehindTheirGuards) {
  struct Row {
    const char *what;
    std::vector<uint8_t> stock;  // at 0x80012000 before the entry
    bool with_writes = true;
    bool disc_only = false;
    std::vector<uint8_t> after;
    std::string out, err;
  };
  const std::string fp(64, 'f');
  const std::vector<Row> rows = {
      {"guard holds", {0x11, 0x22, 0x33}, true, false, {0xAA, 0x22, 0xBB}, "kelvantor: applied mod plan " + fp + "\n", ""},
      {"one wrong guard byte", {0x11, 0x23, 0x33}, true, false, {0x11, 0x23, 0x33}, "",
       "kelvantor: mod plan " + fp + " rejected at 0x80012001 (expected-byte guard failed; booting unmodified)\n"},
      {"no writes", {0x11, 0x22, 0x33}, false, false, {0x11, 0x22, 0x33}, "", ""},
      {"disc writes only", {0x11, 0x22, 0x33}, true, true, {0x11, 0x22, 0x33}, "kelvantor: applied mod plan " + fp + "\n",
       ""},
  };
  for (const Row &r : rows) {
    poke(0x80012000u, r.stock);
    ModResolution plan;
    if (r.with_writes && !r.disc_only) {
      ModResolution::Write sparse = main_exe_write(0x80012000u, {0x11, 0x22, 0x33}, {});
      sparse.fields = {{0, {0xAA}}, {2, {0xBB}}};
      plan.writes.push_back(sparse);
    }
    if (r.disc_only) {
      ModResolution::Write disc = main_exe_write(4096, {0}, {1});
      disc.target = ModPatchTarget::disc_user;
      plan.writes.push_back(disc);
    }
    install(plan);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_on_dispatch(0x80020000u);  // not the entry point
    EXPECT_FALSE(mod_runtime_state().main_writes_applied) << r.what;
    mod_runtime_on_dispatch(0xA0010000u);
    mod_runtime_on_dispatch(0x80010000u);  // once per boot
    EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err) << r.what;
    EXPECT_TRUE(mod_runtime_state().main_writes_applied) << r.what;
    EXPECT_EQ(peek(0x80012000u, 3), r.after) << r.what;
  }
}

// A state loaded before this boot reached the entry point: bytes the plan
// would write pass the guard; a foreign byte refuses the plan and no
// save-state callback runs.
TEST_F(Activation, SaveStateLoadsReapplyThePlanBehindItsGuards) {
  ASSERT_TRUE(mod_register_savestate_plugin("kv.one", one_savestate));
  struct Row {
    const char *what;
    std::vector<uint8_t> loaded;
    bool applied_before;
    std::vector<uint8_t> after;
    bool callback;
  };
  const std::vector<Row> rows = {
      {"saved after the writes", {0xAA, 0xBB}, false, {0xAA, 0xBB}, true},
      {"saved before the writes", {0x11, 0x22}, false, {0xAA, 0xBB}, true},
      {"a foreign byte", {0xAA, 0x99}, false, {0xAA, 0x99}, false},
      {"writes applied earlier in this boot", {0x55, 0x66}, true, {0xAA, 0xBB}, true},
  };
  const std::string fp(64, 'f');
  for (const Row &r : rows) {
    ModResolution plan;
    plan.plugins = {plugin("kv.one", "kv.p1")};
    plan.writes.push_back(main_exe_write(0x80012000u, {0x11, 0x22}, {0xAA, 0xBB}));
    install(plan);
    mod_runtime_state().main_writes_applied = r.applied_before;
    poke(0x80012000u, r.loaded);
    g_calls.clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(peek(0x80012000u, 2), r.after) << r.what;
    EXPECT_EQ(mod_runtime_state().main_writes_applied, r.callback) << r.what;
    if (r.callback) {
      EXPECT_EQ(g_calls, (std::vector<std::string>{"savestate one in kv.p1"})) << r.what;
      EXPECT_EQ(out, "kelvantor: reapplied mod plan " + fp + " after savestate restore\n") << r.what;
      EXPECT_EQ(err, "") << r.what;
    } else {
      EXPECT_TRUE(g_calls.empty()) << r.what;
      EXPECT_EQ(out, "") << r.what;
      EXPECT_EQ(err, "kelvantor: mod plan " + fp + " rejected after savestate restore at 0x80012001 (expected-byte guard failed)\n")
          << r.what;
    }
  }
  // An own-features plan is left alone.
  mod_runtime_state().main_writes_applied = true;
  poke(0x80012000u, {0x55, 0x66});
  mod_runtime_set_own_features_plan_for_tests(true);
  g_calls.clear();
  mod_runtime_on_savestate_loaded();
  EXPECT_EQ(peek(0x80012000u, 2), (std::vector<uint8_t>{0x55, 0x66}));
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Activation, SnapshotParticipationFollowsThePlansPackages) {
  ModResolution plan;
  plan.packages = {package("kv.p")};
  install(plan);
  EXPECT_EQ(mod_runtime_snapshot_package_active("kv.p"), 1);
  EXPECT_EQ(mod_runtime_snapshot_package_active("kv.q"), 0);
  EXPECT_EQ(mod_runtime_snapshot_package_active(nullptr), 0);
  mod_runtime_set_own_features_plan_for_tests(true);
  EXPECT_EQ(mod_runtime_snapshot_package_active("kv.p"), 0);
}

TEST_F(Activation, TheSaveStateScope) {
  std::string scope, error;
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, error));
  EXPECT_EQ(error, "Save-state content plan has not been committed");
  const std::string fp(64, 'e');
  ModResolution::Resource verified;
  verified.package_id = "kv.iso";
  verified.feature_id = "main";
  verified.resource_id = "r";
  verified.sha256 = std::string(64, '1');
  verified.bytes = std::make_shared<std::vector<uint8_t>>(3, 0);
  ModResolution::Resource unverified = verified;
  unverified.bytes.reset();
  struct Row {
    const char *what;
    std::string compat;
    std::string fingerprint;
    std::vector<ModResolution::Resource> resources;
    bool ok;
    std::string scope;
  };
  const std::vector<Row> rows = {
      {"shared packages", "shared", fp, {unverified}, true, ""},
      {"isolated, verified", "isolated", fp, {verified}, true, fp},
      {"isolated, upper-case digit", "isolated", std::string(63, 'e') + "E", {verified}, false, ""},
      {"isolated, unverified resource", "isolated", fp, {verified, unverified}, false, ""},
  };
  for (const Row &r : rows) {
    ModResolution plan;
    plan.fingerprint = r.fingerprint;
    plan.packages = {package("kv.shared"), package("kv.iso", r.compat)};
    plan.resources = r.resources;
    install(plan);
    const bool ok = mod_runtime_savestate_scope(scope, error);
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_EQ(scope, r.scope) << r.what;
    EXPECT_EQ(error, r.ok ? "" : "Isolated save states require a verified content plan") << r.what;
  }
  // A failed start-up with a mods folder: the catalogue is unavailable.
  std::error_code ec;
  fs::remove(mods() / "state.toml", ec);
  fs::create_directories(mods() / "state.toml");
  ASSERT_FALSE(mod_runtime_initialize(mods(), "SLUS-00001", 0x80010000u, cue_, error));
  EXPECT_FALSE(mod_runtime_savestate_scope(scope, error));
  EXPECT_EQ(error, "Save-state mod catalog is unavailable");
}

namespace {
int g_pcm_blocks = 0;
void two_pcm(int16_t *samples, uint32_t count) {
  if (g_pcm_blocks++ == 0) g_calls.push_back("pcm two in " + current_package());
  for (uint32_t i = 0; i < count * 2; ++i) samples[i] = int16_t(samples[i] * 2 + 3);
}
void one_pcm(int16_t *samples, uint32_t count) {
  if (g_pcm_blocks++ == 1) g_calls.push_back("pcm one in " + current_package());
  for (uint32_t i = 0; i < count * 2; ++i) samples[i] = int16_t(samples[i] + 100);
}
}  // namespace

TEST_F(Activation, TwoPcmPluginsChangeEveryRenderedBlockInPlanOrder) {
  spu_test::reset();
  ASSERT_TRUE(mod_register_pcm_plugin("kv.one", one_pcm));
  ASSERT_TRUE(mod_register_pcm_plugin("kv.two", two_pcm));
  ModResolution plan;
  plan.plugins = {plugin("kv.two", "kv.p2"), plugin("kv.one", "kv.p1")};
  install(plan);
  g_pcm_blocks = 0;
  mod_runtime_activate_plugins();
  spu_test::poke(spu_test::kCtrl, 0x8000);
  spu_test::advance_frames(500);
  const std::vector<uint32_t> out = spu_test::drain();
  ASSERT_FALSE(out.empty());
  for (uint32_t f : out) {
    ASSERT_EQ(spu_test::left(f), 103) << "(0 * 2 + 3) + 100: two, then one";
    ASSERT_EQ(spu_test::right(f), 103);
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pcm two in kv.p2", "pcm one in kv.p1"}));
  EXPECT_EQ(mod_runtime_state().callback_plugin, nullptr) << "the context is restored";
  mod_runtime_clear_function_entry_hooks();
  spu_test::advance_frames(10);
  for (uint32_t f : spu_test::drain()) EXPECT_EQ(spu_test::left(f), 0) << "the mixer is detached";
  spu_test::reset();
}
