// The background compile script's modules in the real loader: a guest
// program copies a function into overlay RAM and calls it; its capture is
// compiled by compile_overlays.py into the cache, and after a rescan the same
// calls load the translated module and run natively with the same results.
#include <cstring>

#include <nlohmann/json.hpp>

#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/icache.h"
#include "core/interp_dispatch.h"
#include "debug/fntrace.h"
#include "debug/server_commands.h"
#include "module_fixture.h"
#include "modules/overlay_shadow.h"
#include "support/mailbox.h"
#include "support/saved_env.h"
#include "tests/debug/debug_test_machine.h"
#include "tests/modules/codegen_harness.h"

using namespace modtest;

namespace {

// The page of RAM at `page` and its guard word, entered at `seeds`.
std::string capture_of_page(uint32_t page, const std::vector<uint32_t> &seeds) {
  const uint8_t *ram = memory_get_ram_ptr() + (page & 0x1FFFFFu);
  return codegen_test::capture_json(page, std::vector<uint8_t>(ram, ram + 4096 + 4), 4, seeds);
}

// Compiles the capture of kF1's page into the loader's cache with the
// background compile script and the stand-in translator; its output.
codegen_test::Spawned compile_f1_page(const std::string &root) {
  const std::string captures = root + "/captures.json";
  write_file(captures, capture_of_page(kF1, {kF1}));
  return codegen_test::spawn_capture(
      {"python3", codegen_test::source_dir() + "/tools/codegen/compile_overlays.py", "--captures", captures,
       "--recompiler", codegen_test::translator(), "--runtime-include", codegen_test::source_dir(), "--out-dir",
       root, "--compiler", "gcc", "--game-id", "game"});
}

TEST_F(ModuleTest, CompiledCaptureRunsNativelyInTheLoader) {
  const uint32_t config_hash = KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{});
  init_loader(config_hash);
  auto run = [&] { return run_overlay_call(); };
  const std::vector<uint32_t> interpreted = run();
  ASSERT_EQ(interpreted.size(), 2u);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);

  const codegen_test::Spawned r = compile_f1_page(root);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n");

  overlay_loader_rescan();
  const std::vector<uint32_t> native = run();
  EXPECT_EQ(native, interpreted);
  EXPECT_EQ(overlay_loader_module_count(), 1) << overlay_loader_last_msg();
  EXPECT_EQ(overlay_loader_native_dispatches(), 2u) << overlay_loader_last_msg();
}

// The instruction-log freeze at a compiled function: with the fingerprint
// log on, each dispatch of the stand-in's compiled kF1 counts a hit of the
// freeze address and the third freezes the log. The function-entry trace,
// recording every target (PSX_FNTRACE_ALL), then stands still until
// insn_freeze_target unfreezes it.
TEST_F(ModuleTest, InsnFreezeAtACompiledFunctionStopsTheFunctionTraceUntilTheTarget) {
  init_loader(KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{}));
  const codegen_test::Spawned r = compile_f1_page(root);
  ASSERT_EQ(r.status, 0) << r.output;
  overlay_loader_rescan();

  kelvantor::test::SavedEnv fp_log("PSX_OVERLAY_FP_LOG"), all("PSX_FNTRACE_ALL");
  setenv("PSX_OVERLAY_FP_LOG", "1", 1);
  setenv("PSX_FNTRACE_ALL", "1", 1);
  overlay_shadow_reset_for_tests();
  fntrace_forget_env_for_tests();
  fntrace_clear();
  auto ask = [](const std::string &line) {
    return nlohmann::json::parse(kelvantor::debugtest::join_lines(debug_server_run_line(line)));
  };
  const nlohmann::json armed = ask("{\"cmd\":\"insn_freeze\",\"id\":1,\"addr\":\"800A0000\",\"nth\":3}");
  EXPECT_EQ(armed["freeze_addr"], "0x000A0000");
  EXPECT_EQ(armed["nth"], 3);

  // A call made by compiled code passes the function-entry hook, then the
  // dispatch runs kF1's module natively.
  const uint64_t native_before = overlay_loader_native_dispatches();
  auto call = [&](uint32_t a0) {
    cpu.gpr[4] = a0;
    fntrace_record(&cpu, kF1);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kF1, 0x80001000u), 1);
    return cpu.gpr[2];
  };
  const struct {
    int frozen;
    uint64_t trace_total;
  } after[] = {{0, 1}, {0, 2}, {1, 3}, {1, 3}, {1, 3}};
  for (uint32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(call(i), i + 0x1234u);
    const nlohmann::json st = ask("{\"cmd\":\"insn_freeze_status\",\"id\":2}");
    EXPECT_EQ(st["count"], i + 1);
    EXPECT_EQ(st["frozen"], after[i].frozen);
    EXPECT_EQ(g_fntrace_seq, after[i].trace_total);
  }
  EXPECT_EQ(overlay_loader_native_dispatches() - native_before, 5u) << "every call ran compiled code";

  // The target command unfreezes: the trace moves again, and later hits of
  // the address do not freeze it a second time.
  EXPECT_EQ(ask("{\"cmd\":\"insn_freeze_target\",\"id\":3}")["ok"], true);
  EXPECT_EQ(call(9), 9u + 0x1234u);
  const nlohmann::json st = ask("{\"cmd\":\"insn_freeze_status\",\"id\":4}");
  EXPECT_EQ(st["frozen"], 0);
  EXPECT_EQ(st["count"], 6);
  EXPECT_EQ(g_fntrace_seq, 4u);

  unsetenv("PSX_FNTRACE_ALL");
  unsetenv("PSX_OVERLAY_FP_LOG");
  fntrace_forget_env_for_tests();
  overlay_shadow_reset_for_tests();
  fntrace_clear();
  g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
}

}  // namespace
