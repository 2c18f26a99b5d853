// The run-time overlay pipeline in dispatch mode, with the real tools: a
// guest program writes a function above the overlay floor and calls it (the
// call's dispatch entry is marked as a compiled caller's call would);
// automatic capture writes the snapshot, the code provider runs the bundled
// compile command (staged toolchain, gcc from PATH), the finished run makes
// the loader rescan, and the same calls then run natively with the same
// results.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/config_hash.h"
#include "config/game_config.h"
#include "core/frame_counter.h"
#include "core/interp_dispatch.h"
#include "module_fixture.h"
#include "modules/autocompile.h"
#include "modules/overlay_autocapture.h"
#include "modules/overlay_capture.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_setup.h"

using namespace modtest;

namespace {

class OverlayPipeline : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    saved_frame = s_frame_count;
    reset();
    psx_interp_evidence_alloc();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, PSX_EVIDENCE_WORDS * 4);
    dirty_ram_dispatch_evidence_clear(0, PSX_EVIDENCE_WORDS);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  }
  void TearDown() override {
    reset();
    s_frame_count = saved_frame;
    ModuleTest::TearDown();
  }
  static void reset() {
    overlay_autocapture_reset_for_tests();
    overlay_capture_reset_for_tests();
    autocompile_reset_for_tests();
  }
  uint64_t saved_frame = 0;
};

TEST_F(OverlayPipeline, CapturedOverlayCompilesAndRunsNatively) {
  const fs::path exe = fs::path(root) / "product";
  const fs::path tc = exe / "overlay_toolchain";
  fs::create_directories(exe);
  const std::string stage = "python3 '" + std::string(KELVANTOR_SOURCE_DIR) + "/tools/codegen/stage_toolchain.py' '" +
                            tc.string() + "' > /dev/null";
  ASSERT_EQ(std::system(stage.c_str()), 0);
  const fs::path toml = exe / "game.toml";
  write_file(toml.string(),
             "[game]\nname = \"Pipeline\"\nid = \"game\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\n"
             "entry_pc = \"0x80010100\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n\n"
             "[recompiler]\nseeds = \"seeds.txt\"\n");
  const uint32_t hash = KelvantorV4::overlay_codegen_config_hash(KelvantorV4::load_game_config(toml));
  overlay_loader_init((exe / "cache").c_str(), "game", hash);

  const fs::path captures = exe / "overlay_captures.json";
  ASSERT_EQ(overlay_capture_set_path(captures.c_str()), 1);
  overlay_capture_set_enabled(1);
  overlay_capture_set_active_for_tests(1);
  const std::string command =
      KelvantorV4::build_overlay_compile_command(tc, exe, captures.string(), toml.string(), "gcc", "");
  autocompile_set_cache_paths((exe / "cache").c_str(), captures.c_str());
  ::testing::internal::CaptureStdout();
  autocompile_configure(command.c_str(), exe.c_str());
  ::testing::internal::GetCapturedStdout();
  overlay_autocapture_set_enabled(1);

  const std::vector<uint32_t> interpreted = run_overlay_call();
  ASSERT_EQ(interpreted, (std::vector<uint32_t>{5u + 0x1234u, 0x100u + 0x1234u}));
  EXPECT_EQ(overlay_loader_native_dispatches(), 0u);

  // The interpreted caller chained into the function; a compiled caller
  // reaches it through dispatch, which marks it as an entry. Stand in for
  // that call, and keep the evidence to the overlay region.
  const uint32_t word = (kF1 & 0x1FFFFFu) >> 2;
  g_dirty_ram_dispatch_pc_bitmap[word >> 5] |= 1u << (word & 31);
  g_dirty_ram_dispatch_seg_bitmap[1][word >> 5] |= 1u << (word & 31);
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, (g_overlay_region_floor >> 7) * 4);
  dirty_ram_dispatch_evidence_clear(0, g_overlay_region_floor >> 7);
  // One sample takes the snapshot; the next frame hands it to the provider.
  g_dirty_window_dispatches += 1000;
  s_frame_count += 1000;
  overlay_autocapture_tick();
  overlay_autocapture_wait_writer_for_tests();
  ++s_frame_count;
  ::testing::internal::CaptureStderr();
  overlay_autocapture_tick();
  int triggers = 0;
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_EQ(triggers, 1);
  EXPECT_NE(read_file(captures.string()).find("\"seeds\": [\"0x800A0000\"]"), std::string::npos)
      << read_file(captures.string());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  while (autocompile_busy() && std::chrono::steady_clock::now() < limit) {
    autocompile_poll_main();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string scan = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(autocompile_busy());
  char report[32768];
  ASSERT_GT(autocompile_report_json(report, sizeof report), 2);
  EXPECT_NE(std::string(report).find("\"runs\":1,"), std::string::npos) << report;
  // The cache now holds one module: the overlay's.
  std::vector<std::string> modules;
  for (const auto &e : fs::recursive_directory_iterator(exe / "cache"))
    if (e.path().extension() == ".so") modules.push_back(e.path().filename().string());
  ASSERT_EQ(modules.size(), 1u) << scan << report;
  EXPECT_EQ(modules[0].substr(0, 9), "000a0000_") << "named by the physical region";

  const std::vector<uint32_t> native = run_overlay_call();
  EXPECT_EQ(native, interpreted);
  EXPECT_GE(overlay_loader_module_count(), 1);
  EXPECT_GE(overlay_loader_native_dispatches(), 2u) << report;
}

}  // namespace
