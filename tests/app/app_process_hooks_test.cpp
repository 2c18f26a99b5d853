// The program's process hooks (app/process_hooks.h): once installed, every
// call through the process table reaches the program's own service: the
// player message and the start refusal record, the on-screen message, the
// launch timing ring and the session exit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/launch_timing.h"
#include "app/process_hooks.h"
#include "app/session_shutdown.h"
#include "app/start_status.h"
#include "core/process.h"
#include "ui_ingame/host_osd.h"

namespace app_process_hooks_test {
namespace {

using KelvantorV4::HostLaunchStage;
using KelvantorV4::HostLaunchTimingRecord;

int g_boxes = 0;
void count_box(const std::string &, const std::string &, bool) { ++g_boxes; }
uint32_t fixed_clock() { return 1000; }

class AppProcessHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    start_status_reset_for_tests();
    start_message_box_set_routine(count_box);
    KelvantorV4::host_osd::set_clock(fixed_clock);
    KelvantorV4::host_osd::reset_for_tests();
    g_boxes = 0;
  }
  void TearDown() override {
    start_status_reset_for_tests();
    start_message_box_set_routine(nullptr);
    KelvantorV4::host_osd::reset_for_tests();
    KelvantorV4::host_osd::set_clock(nullptr);
  }
};

TEST_F(AppProcessHooks, EveryEntryIsFilled) {
  const PsxProcessHooks *h = psx_process_hooks();
  ASSERT_NE(h, nullptr);
  const void *const entries[] = {
      reinterpret_cast<const void *>(h->session_exit),
      reinterpret_cast<const void *>(h->netplay_soft_exit),
      reinterpret_cast<const void *>(h->shutdown_runtime),
      reinterpret_cast<const void *>(h->refuse_start),
      reinterpret_cast<const void *>(h->player_message_seq),
      reinterpret_cast<const void *>(h->player_message_post),
      reinterpret_cast<const void *>(h->start_message_box),
      reinterpret_cast<const void *>(h->start_refusal_json),
      reinterpret_cast<const void *>(h->launcher_status_json),
      reinterpret_cast<const void *>(h->osd_push),
      reinterpret_cast<const void *>(h->osd_image),
      reinterpret_cast<const void *>(h->osd_volume_image),
      reinterpret_cast<const void *>(h->osd_rec_image),
      reinterpret_cast<const void *>(h->osd_needs_present),
      reinterpret_cast<const void *>(h->osd_present_done),
      reinterpret_cast<const void *>(h->launch_mark_open),
      reinterpret_cast<const void *>(h->launch_mark_close),
      reinterpret_cast<const void *>(h->launch_timing_snapshot),
      reinterpret_cast<const void *>(h->stop_requested),
  };
  static_assert(sizeof entries / sizeof entries[0] * sizeof(void *) == sizeof(PsxProcessHooks),
                "every entry of the table is checked");
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) EXPECT_NE(entries[i], nullptr) << i;
}

TEST_F(AppProcessHooks, PlayerMessageAndRefusalReachTheStartStatusRecord) {
  const uint32_t before = psx_process_player_message_seq();
  EXPECT_EQ(before, player_message_seq());
  psx_process_player_message_post("Disc Image Not Found", "no such file");
  EXPECT_EQ(player_message_seq(), before + 1);
  EXPECT_EQ(player_message_title(), "Disc Image Not Found");
  EXPECT_EQ(player_message_text(), "no such file");

  // A message posted since `before`: the refusal carries it, with no box.
  psx_process_refuse_start("video_init", "Game window could not be opened", "no display", before);
  ASSERT_NE(psx_start_refusal_kind(), nullptr);
  EXPECT_STREQ(psx_start_refusal_kind(), "video_init");
  char direct[256], through[256];
  EXPECT_EQ(psx_process_start_refusal_json(through, sizeof through), psx_start_refusal_json(direct, sizeof direct));
  EXPECT_STREQ(through, direct);
  EXPECT_NE(std::strstr(through, "no such file"), nullptr) << through;
  EXPECT_EQ(g_boxes, 0);

  psx_process_start_message_box(1, "Preparing your BIOS", "once", 1);
  psx_process_start_message_box(0, "Preparing your BIOS", "hidden", 1);
  EXPECT_EQ(g_boxes, 1);

  psx_start_note_launcher("bios", "SCPH-1001");
  EXPECT_EQ(psx_process_launcher_status_json(through, sizeof through),
            psx_start_launcher_status_json(direct, sizeof direct));
  EXPECT_STREQ(through, direct);
  EXPECT_NE(std::strstr(through, "SCPH-1001"), nullptr) << through;
}

TEST_F(AppProcessHooks, OnScreenMessageReachesTheDisplay) {
  psx_process_osd_push("State saved", 1500);
  EXPECT_STREQ(KelvantorV4::host_osd::toast_text(), "State saved");
  EXPECT_EQ(KelvantorV4::host_osd::toast_expire_ms(), 2500u);
  EXPECT_TRUE(psx_process_osd_needs_present());
  const uint32_t *pixels = nullptr;
  int32_t w = 0, h = 0;
  EXPECT_TRUE(psx_process_osd_image(&pixels, &w, &h));
  EXPECT_NE(pixels, nullptr);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  psx_process_osd_present_done();
  EXPECT_EQ(psx_process_osd_needs_present(), host_osd_needs_present());
}

TEST_F(AppProcessHooks, LaunchTimingMarksLandInTheRing) {
  auto &ring = KelvantorV4::host_launch_timing_ring();
  const uint64_t first = ring.finished();
  {
    KelvantorV4::LaunchTimingMark outer(HostLaunchStage::commit, "pkg", "feat");
    KelvantorV4::LaunchTimingMark inner(HostLaunchStage::resolve);
    inner.set_success(true);
  }
  ASSERT_EQ(ring.finished(), first + 2);
  HostLaunchTimingRecord inner, outer;
  ASSERT_TRUE(ring.record(first, inner));
  ASSERT_TRUE(ring.record(first + 1, outer));
  EXPECT_EQ(inner.stage, uint32_t(HostLaunchStage::resolve));
  EXPECT_TRUE(inner.success);
  EXPECT_EQ(inner.parent_seq, outer.seq);
  EXPECT_EQ(outer.stage, uint32_t(HostLaunchStage::commit));
  EXPECT_STREQ(outer.name, "pkg");
  EXPECT_STREQ(outer.detail, "feat");
  EXPECT_FALSE(outer.success);

  uint64_t total = 0, overwritten = 0;
  HostLaunchTimingSlot last[1];
  EXPECT_EQ(psx_process_launch_timing_snapshot(last, 1, &total, &overwritten), 1u);
  EXPECT_EQ(total, first + 2);
  EXPECT_EQ(last[0].record.seq, outer.seq);
}

[[noreturn]] void reported_exit(int status) {
  std::fprintf(stderr, "program exit %d\n", status);
  std::fflush(stderr);
  std::_Exit(33);
}

TEST_F(AppProcessHooks, SessionExitIsTheProgramsExitPath) {
  EXPECT_EXIT(
      {
        app_install_process_hooks();
        session_exit_set_hook(reported_exit);
        psx_process_session_exit(9, "menu_quit");
      },
      ::testing::ExitedWithCode(33), "program exit 9");
}

}  // namespace
}  // namespace app_process_hooks_test
