// Widescreen scene classification, driven by the host frame counter, GTE
// projection notes, overhanging polygons sent through GP0 and a gameplay
// state word in guest RAM.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu_snapshot.h"
#include "ws_fixture.h"

namespace {

constexpr uint32_t kStateAddr = 0x80010000u;

class WsScene : public WsTest {
 protected:
  void SetUp() override {
    WsTest::SetUp();
    show_display();
    psx_host_write_word(kStateAddr, 7);
  }
  static void frame(int32_t f) { s_frame_count = uint64_t(uint32_t(f)); }
  static void gameplay_gate() {
    static const uint32_t values[2] = {3, 7};
    gpu_ws_set_gameplay_state_gate(kStateAddr, values, 2);
  }
  // Four untagged triangles reaching x = -30: an overhanging frame.
  static void overhangs() {
    for (int i = 0; i < 4; ++i) gp0({0x20000000u, xy(-30, 0), xy(10, 0), xy(0, 10)});
  }
};

// Sustained overhangs widen the frame; when they stop, the hold keeps it
// widened six more frames, then 4:3.
TEST_F(WsScene, EvidenceStopsThenTheHoldEnds) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  frame(1000);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "gameplay without 3D evidence";
  overhangs();
  frame(1001);
  overhangs();
  // Sustained at 1001: widened while the stamp is under 7 frames old, the
  // hold frame following each query.
  struct Step {
    int32_t f;
    int native43;
  };
  const Step steps[] = {{1001, 0}, {1004, 0}, {1007, 0}, {1008, 0}, {1013, 0}, {1014, 1}, {1015, 1}};
  for (const Step& s : steps) {
    frame(s.f);
    EXPECT_EQ(gpu_ws_present_native_43(), s.native43) << "frame " << s.f;
  }
  EXPECT_EQ(psx_ws_x_margin(), 0) << "4:3 frames have no stretch margin";
}

TEST_F(WsScene, OverhangCountsAtMinus25NotMinus24) {
  frame(2000);
  for (int i = 0; i < 5; ++i) gp0({0x20000000u, xy(-24, 0), xy(100, 0), xy(0, 10)});
  EXPECT_EQ(ws_scene.ovh_frame, -1) << "-24 is within the tolerance";
  gp0({0x20000000u, xy(-25, 0), xy(100, 0), xy(0, 10)});
  EXPECT_EQ(ws_scene.ovh_frame, 2000);
  EXPECT_EQ(ws_scene.ovh_count, 1);
  gp0({0x20000000u, xy(0, 0), xy(345, 0), xy(0, 10)});
  EXPECT_EQ(ws_scene.ovh_count, 2) << "beyond W + 24 on the right";
  gp0({0x20000000u, xy(0, 0), xy(344, 0), xy(0, 10)});
  EXPECT_EQ(ws_scene.ovh_count, 2);
  frame(2001);
  gp0({0x20000000u, xy(-25, 0), xy(100, 0), xy(0, 10)});
  EXPECT_EQ(ws_scene.ovh_prev, 2);
}

TEST_F(WsScene, WorldThreeDKeepsTheHold) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  frame(100);
  overhangs();
  frame(101);
  overhangs();
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  // The GTE keeps projecting 48 vertices a frame well after the overhangs.
  for (int32_t f = 102; f <= 130; ++f) {
    frame(f);
    psx_ws_note_gte_project(48);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "frame " << f;
  }
  EXPECT_EQ(ws_scene.sust_world3d_stamp, 130);
  frame(140);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsScene, GteProjectionCounting) {
  gpu_ws_set_gte_game_mode(1);
  frame(50);
  const int32_t before = ws_scene.last_gte_stamp;
  psx_ws_note_gte_project(1);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_scene.last_gte_stamp, before) << "two vertices are not enough";
  psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_scene.last_gte_stamp, 50);
  for (int i = 0; i < 200; ++i) psx_ws_note_gte_project(3);
  EXPECT_EQ(ws_scene.world_scale, 50);
  frame(51);
  psx_ws_note_gte_project(600);
  EXPECT_EQ(ws_scene.gte_prev_verts, 605);
  EXPECT_EQ(ws_scene.sust_world_scale, 51);
  frame(53);
  psx_ws_note_gte_project(1);
  EXPECT_EQ(ws_scene.gte_prev_verts, 0) << "frame 52 projected nothing";
  // GTE game mode: gameplay while a projection is at most 45 frames old.
  gpu_ws_configure(16, 9, 0, 0, 1);
  frame(51 + 45);
  EXPECT_EQ(ws_game_mode(), 1);
  frame(51 + 46);
  EXPECT_EQ(ws_game_mode(), 0) << "frame 53 projected 1 vertex, not 3";
}

TEST_F(WsScene, GameplayGateTable) {
  struct Case {
    const char* name;
    uint32_t addr;
    int count;
    uint32_t word;
    int full_2d;
    int game_mode;
  };
  const Case cases[] = {
      {"matching value", kStateAddr, 2, 7, 0, 1},
      {"other value", kStateAddr, 2, 5, 0, 0},
      {"other value beats force-2D", kStateAddr, 2, 5, 1, 0},
      {"count 0 is not configured", kStateAddr, 0, 5, 0, 0},
      {"count 0 falls to full 2D", kStateAddr, 0, 5, 1, 1},
      {"address outside RAM never matches", 0x1F801810u, 2, 7, 0, 0},
  };
  static const uint32_t values[2] = {3, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    psx_host_write_word(kStateAddr, c.word);
    gpu_ws_set_gameplay_state_gate(c.addr, values, c.count);
    gpu_ws_set_full_2d(c.full_2d);
    EXPECT_EQ(ws_game_mode(), c.game_mode);
  }
  gpu_ws_set_gameplay_state_gate(kStateAddr, nullptr, 2);
  gpu_ws_set_full_2d(0);
  EXPECT_EQ(ws_game_mode(), 0) << "a null list configures no gate";
}

TEST_F(WsScene, ModeZeroAsksNoCallback) {
  static int calls = 0;
  gpu_ws_set_native_scene_predicate([] {
    ++calls;
    return 1;
  });
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  EXPECT_EQ(calls, 0);
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_full_2d(1);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "the callback asks for 4:3";
  EXPECT_EQ(calls, 1);
}

TEST_F(WsScene, TwentyFourBitDisplayForcesFourThree) {
  gpu_ws_set_full_2d(1);
  gpu_ws_configure(16, 9, 0, 0, 2);
  frame(300);
  EXPECT_EQ(gpu_ws_present_native_43(), 0);
  gpu_write_gp1(0x08000011u);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "the movie flag is refreshed once per frame";
  frame(301);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  EXPECT_EQ(ws_nw_extra(), 0);
  EXPECT_EQ(ws_nw_configured_offset(), 53) << "the reveal does not depend on the decision";
}

int g_retained = 0;
int retained_answer() { return g_retained; }

TEST_F(WsScene, RetainedSceneRepeatsTheHeldDecision) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 2);
  psx_mod_set_retained_scene_predicate(retained_answer);
  frame(500);
  overhangs();
  frame(501);
  overhangs();
  g_retained = 1;
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "widened, retained at this display area";
  g_retained = 2;
  frame(600);  // every piece of evidence is long gone
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "r = 2, same area: the held decision";
  gpu_write_gp1(0x05000000u | 320u);
  EXPECT_EQ(gpu_ws_present_native_43(), 1) << "another display area re-decides";
  gpu_write_gp1(0x05000000u);
  g_retained = 0;
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
  psx_mod_set_retained_scene_predicate(nullptr);
}

TEST_F(WsScene, FrameCounterGoingBackEndsTheHold) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  frame(1000);
  overhangs();
  frame(1001);
  overhangs();
  for (int32_t f = 1001; f <= 1010; ++f) {
    frame(f);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
  }
  frame(1009);  // a state load went back two frames
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

TEST_F(WsScene, HudSpriteTagsMakeGameplay) {
  frame(700);
  EXPECT_EQ(ws_game_mode(), 0);
  ws_scene.last_tag_stamp = 700;
  frame(702);
  EXPECT_EQ(ws_game_mode(), 1);
  frame(703);
  EXPECT_EQ(ws_game_mode(), 0);
}

TEST_F(WsScene, PresentationCopyRestoresByteEqual) {
  gpu_ws_configure(16, 9, 0, 0, 2);
  const uint32_t size = gpu_ws_presentation_size();
  std::vector<uint8_t> before(size), saved(size), after(size);
  gpu_ws_presentation_copy(saved.data());
  before = saved;
  frame(900);
  overhangs();
  psx_ws_note_gte_project(700);
  ws_bdx.positives = 9;
  psx_host_write_word(0x80020000u, 0x00000000u);
  psx_host_write_word(0x80020004u, 0x64808080u);
  psx_host_write_word(0x80020008u, xy(0, 0));
  psx_host_write_word(0x8002000Cu, 0u);
  psx_host_write_word(0x80020010u, 0x00100010u);
  gpu_ws_set_full_2d(1);
  gpu_ws_tag_background_prim(0x80020000u);
  gpu_ws_tag_world_primitive(0x80020000u, 1);
  gpu_ws_presentation_copy(after.data());
  EXPECT_NE(after, before);
  gpu_ws_presentation_restore(saved.data());
  gpu_ws_presentation_copy(after.data());
  EXPECT_EQ(after, before);
}

// Force-2D is read once per process, so it is checked in a child.
TEST_F(WsScene, DISABLED_ForceTwoDChild) {
  EXPECT_EQ(ws_game_mode(), 1);
  gpu_ws_configure(16, 9, 0, 0, 1);
  EXPECT_EQ(gpu_ws_present_native_43(), 0) << "widened while no movie plays";
  EXPECT_EQ(psx_ws_x_margin(), 53);
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST_F(WsScene, ForceTwoDVariable) {
  std::fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("PSX_WS_FORCE_2D", "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=WsScene.DISABLED_ForceTwoDChild",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ws_game_mode(), 0) << "this process has no force-2D variable";
}

}  // namespace

namespace {

TEST_F(WsScene, PassCheckpointAndSnapshotLoad) {
  gameplay_gate();
  gpu_ws_configure(16, 9, 0, 0, 1);
  frame(800);
  ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
  std::vector<uint8_t> before(gpu_ws_presentation_size()), after(before.size());
  gpu_ws_presentation_copy(before.data());
  overhangs();
  frame(801);
  overhangs();
  psx_ws_note_gte_project(600);
  gpu_pass_checkpoint_restore();
  gpu_ws_presentation_copy(after.data());
  EXPECT_EQ(after, before) << "the extra pass left no widescreen trace";
  // A snapshot load forgets the scene evidence and the retained cache.
  std::vector<uint8_t> section(gpu_snapshot_bytes());
  gpu_snapshot_write(section.data());
  overhangs();
  frame(802);
  overhangs();
  ws_scene.scene_hold = 1;
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  ASSERT_EQ(gpu_snapshot_read(section.data(), uint32_t(section.size())), 1);
  EXPECT_EQ(ws_scene.sust_ovh_stamp, 802 - 1000);
  EXPECT_EQ(ws_scene.scene_hold, 0);
  EXPECT_EQ(gpu_ws_present_native_43(), 1);
}

}  // namespace
