// The renderer restart's steps in order, with the capture, the switch and
// the restore replaced: the captured bytes are the ones restored, the
// switch comes between them, and every way it can go wrong is reported on
// the terminal and on screen while the game goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/video_restart.h"
#include "ui_ingame/host_osd.h"

namespace video_restart_steps {

namespace vr = KelvantorV4::video_restart_test;

// What each replaced step answers, and what it was given.
struct Script {
  int capture = 1;   // request_capture
  int take = 1;      // take_capture once asked after `take_after` polls
  int take_after = 0;
  bool switch_up = true;
  int restore = 1;   // request_restore
  int result = 1;    // restore_result
  // Seen.
  int takes = 0, switches = 0, restores = 0;
  PsxHostVideoSettings switched{};
  std::vector<uint8_t> restored;
};
Script s;

const uint8_t kState[] = {'P', 'S', 'T', 1, 2, 3, 4, 5};

int capture() { return s.capture; }
int take(uint8_t **data, size_t *size) {
  if (s.takes++ < s.take_after) return 0;
  if (s.take != 1) return s.take;
  *data = static_cast<uint8_t *>(std::malloc(sizeof kState));
  std::memcpy(*data, kState, sizeof kState);
  *size = sizeof kState;
  return 1;
}
bool switch_renderer(const PsxHostVideoSettings &want) {
  ++s.switches;
  s.switched = want;
  return s.switch_up;
}
int restore(const uint8_t *data, size_t size) {
  ++s.restores;
  s.restored.assign(data, data + size);
  return s.restore;
}
int result() { return s.result; }

const vr::Ops kOps = {capture, take, switch_renderer, restore, result};

class VideoRestartSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    s = Script{};
    vr::reset();
    vr::set_ops(&kOps);
    KelvantorV4::host_osd::reset_for_tests();
    want.renderer = 2;
    want.internal_resolution = 480;
    want.render_thread = 1;
  }
  void TearDown() override {
    vr::reset();
    vr::set_ops(nullptr);
    KelvantorV4::host_osd::reset_for_tests();
  }
  // Service calls until the restart ends (bounded); the terminal's lines.
  std::string run_to_end() {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 8 && video_restart_active(); ++i) video_restart_service();
    return testing::internal::GetCapturedStdout();
  }
  bool begin() {
    testing::internal::CaptureStdout();
    const bool ok = video_restart_begin(want);
    began = testing::internal::GetCapturedStdout();
    return ok;
  }
  PsxHostVideoSettings want{};
  std::string began;
};

TEST_F(VideoRestartSteps, TheCapturedStateIsRestoredAfterTheRendererSwitched) {
  s.take_after = 2;  // the safe point comes two frames later
  ASSERT_TRUE(begin());
  EXPECT_NE(began.find("kelvantor: renderer restart: Vulkan, capturing the game state\n"), std::string::npos)
      << began;
  EXPECT_TRUE(video_restart_active());
  testing::internal::CaptureStdout();
  video_restart_service();
  video_restart_service();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.switches, 0) << "nothing switches before the state is in hand";
  // A second restart waits for this one.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(video_restart_begin(want));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("one is already running"), std::string::npos);

  const std::string out = run_to_end();
  EXPECT_FALSE(video_restart_active());
  EXPECT_EQ(s.switches, 1);
  EXPECT_EQ(s.switched.renderer, 2);
  EXPECT_EQ(s.switched.internal_resolution, 480);
  EXPECT_EQ(s.switched.render_thread, 1);
  ASSERT_EQ(s.restores, 1);
  EXPECT_EQ(s.restored, std::vector<uint8_t>(kState, kState + sizeof kState));
  EXPECT_NE(out.find("kelvantor: renderer restart: state restored at frame "), std::string::npos) << out;
  EXPECT_STREQ(KelvantorV4::host_osd::toast_text(), "") << "a restart that worked shows nothing";
  // Idle again: the next restart starts.
  EXPECT_TRUE(begin());
}

// Each way the restart can fail: the line on the terminal, the message on
// screen, and whether the renderer was switched. The game is never ended.
TEST_F(VideoRestartSteps, FailuresAreReportedAndTheGameGoesOn) {
  struct Case {
    const char *name;
    int capture, take, restore, result;
    bool switch_up;
    bool begins;
    int switches;
    const char *line, *toast;
  } cases[] = {
      {"capture refused", 0, 1, 1, 1, true, false, 0,
       "kelvantor: renderer restart not done: the game state cannot be captured here; the change applies at the "
       "next start\n",
       "Video change applies at the next start"},
      {"capture failed", 1, -1, 1, 1, true, true, 0,
       "kelvantor: renderer restart not done: the game state could not be captured; the change applies at the next "
       "start\n",
       "Video change applies at the next start"},
      {"restore refused", 1, 1, 0, 1, true, true, 1,
       "kelvantor: renderer restart: the game state could not be restored (the load was refused); the game goes on "
       "from the state it had\n",
       "Video changed; the game state could not be restored"},
      {"restore failed", 1, 1, 1, -1, true, true, 1,
       "kelvantor: renderer restart: the game state could not be restored; the game goes on from the state it had\n",
       "Video changed; the game state could not be restored"},
      {"renderer did not start", 1, 1, 1, 1, false, true, 1, "kelvantor: renderer restart: state restored at frame ",
       "The new renderer could not start"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s = Script{};
    s.capture = c.capture;
    s.take = c.take;
    s.restore = c.restore;
    s.result = c.result;
    s.switch_up = c.switch_up;
    vr::reset();
    KelvantorV4::host_osd::reset_for_tests();
    const bool began_ok = begin();
    EXPECT_EQ(began_ok, c.begins);
    const std::string out = began + run_to_end();
    EXPECT_FALSE(video_restart_active());
    EXPECT_EQ(s.switches, c.switches);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_STREQ(KelvantorV4::host_osd::toast_text(), c.toast);
  }
}

}  // namespace video_restart_steps
