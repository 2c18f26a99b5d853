// The START FROM catalogue over files made by the real writers: a slot
// saved with its thumbnail from a running machine by the save-state code,
// and a power-on replay recorded by the replay session. Both are listed with
// their label, thumbnail or length, as made by this build against the
// build's own hash header and by another build against a changed one. A
// format change in either writer fails here first.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "host/replay_host.h"
#include "launcher/launcher_start_from.h"
#include "start_from_files.h"
#include "state/input_route.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/state_machine_support.h"
#include "support/machine_harness.h"
#include "ui_ingame/host_osd.h"

namespace {

namespace fs = std::filesystem;
namespace st = kelvantor::test::state;
namespace sff = launcher_test::start_files;
namespace rht = KelvantorV4::replay_host_test;

std::vector<uint8_t> s_ram(INPUT_ROUTE_RAM_BYTES, 0x5A);
const uint8_t *test_ram() { return s_ram.data(); }

class StartFromWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    KelvantorV4::savestate_test::reset();
    KelvantorV4::host_osd::reset_for_tests();
  }
  void TearDown() override {
    replay_session_shutdown();
    replay_session_set_verdict_path(nullptr);
    rht::set_ram_source(false, nullptr);
    replay_digest_thread_join();
    memory_set_low_ram_view_old(0);
    KelvantorV4::savestate_test::reset();
    KelvantorV4::host_osd::reset_for_tests();
    psx_hle_scheduler_set_default(0);
  }
  st::TempDir dir;
};

TEST_F(StartFromWriters, ASavedSlotAndARecordedReplayAreListedWithTheirBuild) {
  const fs::path game = dir.path, saves = game / "saves";
  fs::create_directories(saves);
  // Slot 3 of a running machine, with its thumbnail.
  {
    psx_hle_scheduler_set_default(1);
    const std::string disc = kelvantor::test::test_disc_image("state_churn");
    ASSERT_FALSE(disc.empty());
    kelvantor::test::MachineHarness m(disc);
    ASSERT_FALSE(m.run_frames(60).ended) << m.tty();
    ASSERT_TRUE(st::run_to_safe_point(m)) << m.tty();
    savestate_configure(saves.c_str(), st::bios_checksum(), st::kEntry, "openbios", 0);
    ASSERT_TRUE(savestate_request_save(3));
    testing::internal::CaptureStderr();
    savestate_poll(&m.cpu(), m.boundary_pc());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(err.find("savestate: SAVED slot 3"), std::string::npos) << err;
    ASSERT_TRUE(savestate_capture_thumb(3));
  }
  // A power-on replay of 200 frames into the replays folder.
  const std::string disc = (game / "game.bin").string(), bios = (game / "openbios.bin").string();
  sff::put(disc, std::string(5000, 'D'));
  sff::put(bios, std::string(4096, 'B'));
  rht::reset_switches();
  rht::set_ram_source(true, test_ram);
  replay_host_session_boot(nullptr, bios.c_str(), "SLUS_000.01", disc.c_str(), "Test Game");
  replay_session_set_verdict_path(nullptr);
  rht::set_vblank(0);
  fs::create_directories(saves / "replays");
  const std::string replay = (saves / "replays" / "demo.psxrpl").string();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(replay_session_record_power_on(replay.c_str()));
  const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
  uint16_t out = 0;
  uint8_t out_sticks[4];
  for (int i = 0; i < 200; ++i) replay_session_boundary(0xFFFF, sticks, &out, out_sticks);
  replay_session_toggle_record();
  replay_session_boundary(0xFFFF, sticks, &out, out_sticks);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fs::exists(replay));

  const std::string slot = (saves / "openbios" / "state_80010000_slot03.pst").string();
  sff::set_time(slot, 2000);
  sff::set_time(replay, 1000);
  fs::copy_file(fs::path(KELVANTOR_SOURCE_DIR) / "modules" / "overlay_codegen_hash.h", game / "overlay_codegen_hash.h");
  std::vector<LauncherStartEntry> rows(8);
  int32_t summary[4] = {};
  ASSERT_EQ(psx_start_scan(saves.c_str(), game.c_str(), rows.data(), 8, summary), 2);
  EXPECT_EQ(summary[0], 1);
  const LauncherStartEntry &s = rows[0];
  EXPECT_EQ(s.kind, 1u);
  EXPECT_EQ(s.slot, 3);
  EXPECT_STREQ(s.label, "Slot 4");
  EXPECT_EQ(std::string(s.path), slot);
  EXPECT_EQ(s.build, 1u);
  EXPECT_EQ(std::string(s.thumb_path), (saves / "openbios" / "state_80010000_slot03.thumb").string());
  EXPECT_EQ(s.thumb_offset, 12u);
  EXPECT_EQ(s.thumb_width, SAVESTATE_THUMB_W);
  EXPECT_EQ(s.thumb_height, SAVESTATE_THUMB_H);
  const LauncherStartEntry &r = rows[1];
  EXPECT_EQ(r.kind, 2u);
  EXPECT_EQ(r.slot, -1);
  EXPECT_EQ(r.frames, 200u);
  EXPECT_EQ(r.from_power_on, 1u);
  EXPECT_EQ(r.build, 1u);
  EXPECT_EQ(std::string(r.label).rfind("Test Game \xC2\xB7 0:03 \xC2\xB7 ", 0), 0u) << r.label;
  EXPECT_EQ(r.time, 1000);

  // Against a changed header both are another build's.
  sff::hash_header(game, "#define PSX_OVERLAY_CODEGEN_HASH 0x00C0FFEEu\n");
  ASSERT_EQ(psx_start_scan(saves.c_str(), game.c_str(), rows.data(), 8, summary), 2);
  EXPECT_EQ(rows[0].build, 2u);
  EXPECT_EQ(rows[1].build, 2u);
}

}  // namespace
