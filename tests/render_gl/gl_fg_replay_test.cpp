// Frame generation's replay on the OpenGL renderer: a frame recorded while
// it was drawn, replayed as recorded, gives the same picture; fills before
// the first drawing are skipped, later ones replayed; placed positions move
// triangles and a NaN position drops one. A widescreen frame replays into a
// stand-in for its target, margins and clears included, and leaves the
// targets of other bases alone.
#include <cmath>
#include <cstring>
#include <vector>

#include "framegen/fg_place.h"
#include "framegen/fg_record.h"
#include "gl_fixture.h"
#include "render_gl/gl_fg_replay.h"
#include "render_gl/gl_rt_internal.h"
#include "render_gl/gl_wide.h"

namespace kelvantor::test::gl_fg_replay_test {
namespace {

constexpr int kW = 320, kH = 240;
constexpr uint16_t kLeading = 0x0010, kBlank = 0x5294, kGreen = 0x03E0, kLater = 0x1234;

class GlFgReplay : public GlTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), GetParam());
    rec_.buf[0][2] = kW, rec_.buf[0][3] = kH;
    rec_.nbuf = 1;
  }
  void TearDown() override {
    fg_recorder_free(&rec_);
    GlTest::TearDown();
  }
  // Records the command as the render thread would, then executes it.
  void run(uint16_t op, const std::vector<int32_t>& words) {
    fg_record(&rec_, glr::fg_live_now(), op, 0, words.data(), uint32_t(words.size() * 4));
    RtCmdHeader h{};
    h.opcode = op;
    h.payload_size = uint32_t(words.size() * 4);
    glr::rth_dispatch(&GL_BACKEND, &h, reinterpret_cast<const uint8_t*>(words.data()));
  }
  // The frame's state, its leading fill and its green triangle.
  void frame_start() {
    run(20, {0, 0, kW - 1, kH - 1});
    run(21, {0, 0});
    run(1, {0, 0});
    run(2, {0, 0});
    run(3, {0});
    run(4, {128, 128, 128, 0});
    run(7, {0, 0, kW, kH, kLeading});
    run(9, {10, 10, 100, 20, 40, 90, kGreen});
  }
  void draw_frame() {
    frame_start();
    run(10, {120, 30, 0x7C00, 200, 40, 0x001F, 150, 120, 0x03FF});
    run(5, {1, int32_t(30.25 * 65536), int32_t(130.5 * 65536), int32_t(90.75 * 65536), int32_t(140.25 * 65536),
            int32_t(60.5 * 65536), int32_t(200.0 * 65536)});
    run(9, {30, 131, 91, 140, 61, 200, 0x7C1F});
    run(13, {220, 150, 40, 30, 0x7FFF});
    run(7, {250, 10, 20, 20, kLater});
    run(16, {200, 200, 300, 230, 0x7FE0});
    const int32_t args[6] = {0, 0, kW, kH, 0, 0};
    ASSERT_EQ(fg_track_present(&rec_, glr::fg_live_now(), 31, args), FgPresentAction::kFlip);
    ASSERT_EQ(list().valid, 1);
    ASSERT_EQ(list().prims.count, 3u);
  }
  const FgFrameList& list() const { return rec_.l[rec_.newer]; }
  std::vector<uint16_t> picture() {
    gl_renderer_sync_cpu();
    std::vector<uint16_t> p(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y) std::memcpy(&p[size_t(y) * kW], &vram_[size_t(y) * 1024], kW * 2);
    return p;
  }
  std::vector<uint16_t> replay(const float* px, const float* py) {
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.fill_rect(0, 0, kW, kH, kBlank);
    glr::fg_replay_list(list(), px, py);
    return picture();
  }
  static uint16_t at(const std::vector<uint16_t>& p, int x, int y) { return p[size_t(y) * kW + x] & 0x7FFF; }
  std::vector<uint16_t> vram_;
  FgRecorder rec_;
};

TEST_P(GlFgReplay, RecordedFrameReplaysBitForBitButItsLeadingFill) {
  draw_frame();
  const std::vector<uint16_t> real = picture();
  ASSERT_EQ(at(real, 50, 40), kGreen);
  ASSERT_EQ(at(real, 255, 15), kLater);
  // Placement at phase 1 gives the recorded positions; both replays agree.
  std::vector<float> px(9), py(9);
  FgCamFit fit{};
  fit.ok = 1;
  std::vector<FgVertFit> verts(9, FgVertFit{0, -1, 0, {}});
  FgPrimList prims = list().prims;
  fg_cam_place(&prims, &fit, verts.data(), px.data(), py.data(), nullptr, 1.0);
  for (const std::vector<uint16_t>& got : {replay(nullptr, nullptr), replay(px.data(), py.data())}) {
    int same = 0, background = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint16_t r = at(real, x, y), g = at(got, x, y);
        if (r == kLeading) {
          ASSERT_EQ(g, kBlank) << "the leading fill is not replayed at " << x << "," << y;
          ++background;
        } else {
          ASSERT_EQ(g, r) << "at " << x << "," << y;
          ++same;
        }
      }
    EXPECT_GT(same, 5000);
    EXPECT_GT(background, 40000);
    EXPECT_EQ(at(got, 255, 15), kLater) << "a fill after the first drawing is replayed";
  }
}

TEST_P(GlFgReplay, PlacedPositionsMoveAndNanDrops) {
  draw_frame();
  const std::vector<uint16_t> real = picture();
  std::vector<float> px(9), py(9);
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) px[3 * i + v] = list().prims.p[i].x[v], py[3 * i + v] = list().prims.p[i].y[v];
  // The green triangle 30 px right.
  for (int v = 0; v < 3; ++v) px[v] += 30;
  std::vector<uint16_t> got = replay(px.data(), py.data());
  EXPECT_EQ(at(got, 80, 40), kGreen);
  EXPECT_EQ(at(got, 20, 14), kBlank) << "its old place is empty";
  EXPECT_EQ(at(real, 20, 14), kGreen);
  px[0] = NAN;
  got = replay(px.data(), py.data());
  EXPECT_EQ(at(got, 80, 40), kBlank) << "a NaN position drops the primitive";
  EXPECT_EQ(at(got, 160, 60), at(real, 160, 60)) << "the others are drawn";
}

// The target of a base read out as the present shows it (the 4:3 band from
// the internal surface): 428 x 240 at the scale, ARGB.
std::vector<uint32_t> read_wide(int base, int scale) {
  std::vector<uint32_t> px(size_t(428) * 240 * scale * scale);
  EXPECT_EQ(GL_BACKEND.render_wide_display(px.data(), 428 * scale * 4, base, 0, 240), int(px.size()));
  return px;
}

TEST_P(GlFgReplay, WideFrameReplaysIntoItsStandInTargetBitForBit) {
  const int S = GetParam();
  constexpr uint16_t kMargin = 0x0C63, kLeft = 0x7C00, kElsewhere = 0x7FE0, kOtherClear = 0x2108;
  GL_BACKEND.wide_configure(428, 54);
  ASSERT_NE(GL_BACKEND.wide_set_target(512), nullptr);
  GL_BACKEND.wide_clear(512, 0, 512, kOtherClear);
  // The frame's target is bound before its first recorded command.
  ASSERT_NE(GL_BACKEND.wide_set_target(0), nullptr);
  frame_start();
  // The margins cleared after the first drawing.
  run(26, {0, 0, 512, kMargin});
  run(9, {-40, 30, -10, 40, -30, 120, kLeft});
  // A stretch drawn into another base's target.
  run(24, {512});
  run(9, {512 - 40, 150, 512 - 10, 160, 512 - 30, 230, kElsewhere});
  run(24, {0});
  run(10, {330, 50, 0x7C00, 370, 60, 0x001F, 340, 150, 0x03FF});
  const int32_t args[4] = {0, 0, kH, 0};
  ASSERT_EQ(fg_track_present(&rec_, glr::fg_live_now(), 32, args), FgPresentAction::kFlip);
  ASSERT_EQ(list().valid, 1);
  ASSERT_EQ(list().wide, 1);
  ASSERT_EQ(list().wide_w, 428);
  ASSERT_EQ(list().disp_w, 320);
  ASSERT_EQ(list().prims.count, 4u);
  const std::vector<uint32_t> real = read_wide(0, S), other = read_wide(512, S);
  const int W = 428 * S;
  auto px_at = [&](const std::vector<uint32_t>& p, int x, int y) { return p[size_t(y) * S * W + size_t(x) * S]; };
  const uint32_t leading = px_at(real, 54 + 5, 5), margin = px_at(real, 10, 200);
  ASSERT_NE(px_at(real, 54 - 25, 60), margin) << "the left triangle is in the margin";
  ASSERT_NE(px_at(real, 54 + 345, 100), margin) << "the right triangle is in the margin";
  ASSERT_NE(px_at(other, 54 - 25, 200), px_at(other, 54 - 25, 20)) << "the stretch in the other target";
  ASSERT_EQ(px_at(real, 54 - 25, 200), margin) << "and not in this one";

  // Replay at phase 1 into a cleared stand-in that answers for base 0.
  std::vector<float> px(12), py(12);
  FgCamFit fit{};
  fit.ok = 1;
  std::vector<FgVertFit> verts(12, FgVertFit{0, -1, 0, {}});
  FgPrimList prims = list().prims;
  fg_cam_place(&prims, &fit, verts.data(), px.data(), py.data(), nullptr, 1.0);
  GL_BACKEND.wide_disable_target();
  GL_BACKEND.set_draw_area(0, 0, 1023, 511);
  GL_BACKEND.fill_rect(0, 0, kW, kH, kBlank);
  GLuint tex = 0, rb = 0, fbo = 0;
  ASSERT_TRUE(glr::wide_alloc_surface(S, &tex, &rb, &fbo));
  const int slot = glr::wide_slot_of_base(0);
  ASSERT_GE(slot, 0);
  const GLuint real_fbo = glr::s_wide_fbo[slot];
  auto swap = [&] {
    std::swap(glr::s_wide_fbo[slot], fbo);
    std::swap(glr::s_wide_tex[slot], tex);
    std::swap(glr::s_wide_rb[slot], rb);
  };
  swap();
  const GLuint stand_in = glr::s_wide_fbo[slot];
  glr::fg_replay_list(list(), px.data(), py.data(), stand_in);
  EXPECT_EQ(glr::g_wide_cur, stand_in) << "the frame ended with its target bound";
  const std::vector<uint32_t> got = read_wide(0, S);
  GL_BACKEND.wide_disable_target();
  swap();
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &tex);
  glDeleteRenderbuffers(1, &rb);
  ASSERT_EQ(glr::s_wide_fbo[slot], real_fbo);

  const uint32_t blank = px_at(got, 54 + 5, 5);
  ASSERT_NE(blank, leading);
  int band = 0, margins = 0;
  for (int y = 0; y < 240 * S; ++y)
    for (int x = 0; x < W; ++x) {
      const uint32_t r = real[size_t(y) * W + x], g = got[size_t(y) * W + x];
      const bool in_band = x >= 54 * S && x < 374 * S;
      if (in_band && r == leading) {
        ASSERT_EQ(g, blank) << "the leading fill is not replayed at " << x << "," << y;
        continue;
      }
      ASSERT_EQ(g, r) << "at " << x << "," << y;
      ++(in_band ? band : margins);
    }
  EXPECT_EQ(margins, 2 * 54 * S * 240 * S) << "every margin pixel compared";
  EXPECT_GT(band, 3000 * S * S) << "the band's triangles compared";
  // The other base's target kept its own picture: the stretch drawn there
  // was replayed into none.
  EXPECT_TRUE(read_wide(512, S) == other);
  GL_BACKEND.wide_configure(0, 0);
}

INSTANTIATE_TEST_SUITE_P(Scales, GlFgReplay, ::testing::Values(1, 2));

}  // namespace
}  // namespace kelvantor::test::gl_fg_replay_test
