// The background compile script's modules in the real loader: a guest
// program copies a function into overlay RAM and calls it; its capture is
// compiled by compile_overlays.py into the cache, and after a rescan the same
// calls load the translated module and run natively with the same results.
#include <cstring>

#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/icache.h"
#include "module_fixture.h"
#include "support/mailbox.h"
#include "tests/modules/codegen_harness.h"

using namespace modtest;

namespace {

// The page of RAM at `page` and its guard word, entered at `seeds`.
std::string capture_of_page(uint32_t page, const std::vector<uint32_t> &seeds) {
  const uint8_t *ram = memory_get_ram_ptr() + (page & 0x1FFFFFu);
  return codegen_test::capture_json(page, std::vector<uint8_t>(ram, ram + 4096 + 4), 4, seeds);
}

TEST_F(ModuleTest, CompiledCaptureRunsNativelyInTheLoader) {
  const uint32_t config_hash = KelvantorV4::overlay_codegen_config_hash(KelvantorV4::GameConfig{});
  init_loader(config_hash);
  auto run = [&] { return run_overlay_call(); };
  const std::vector<uint32_t> interpreted = run();
  ASSERT_EQ(interpreted.size(), 2u);
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);

  const std::string captures = root + "/captures.json";
  write_file(captures, capture_of_page(kF1, {kF1}));
  const codegen_test::Spawned r = codegen_test::spawn_capture(
      {"python3", codegen_test::source_dir() + "/tools/codegen/compile_overlays.py", "--captures", captures,
       "--recompiler", codegen_test::translator(), "--runtime-include", codegen_test::source_dir(), "--out-dir",
       root, "--compiler", "gcc", "--game-id", "game"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "PSX_SHARD_RESULT ok=1 failed=0 skipped=0\n");

  overlay_loader_rescan();
  const std::vector<uint32_t> native = run();
  EXPECT_EQ(native, interpreted);
  EXPECT_EQ(overlay_loader_module_count(), 1) << overlay_loader_last_msg();
  EXPECT_EQ(overlay_loader_native_dispatches(), 2u) << overlay_loader_last_msg();
}

}  // namespace
