// Reprojection on synthetic inputs: a textured plane at a known depth as
// the last scene, its recorded triangles as the class source and a fit of
// known motion. Every pixel of the kept picture tells where it came from
// (red = display column, green = display row, blue = which picture), so the
// warped picture can be read back and checked pixel by pixel.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_place.h"
#include "framegen/frame_gen.h"
#include "gl_fixture.h"
#include "render_gl/gl_api.h"
#include "framegen/fg_reproject.h"
#include "render_gl/gl_fg_replay.h"
#include "render_gl/gl_fg_reproject.h"
#include "render_gl/gl_internal.h"
#include "support/fg_list_builder.h"
#include "support/saved_env.h"

namespace kelvantor::test::gl_fg_reproject_test {
namespace {

constexpr int kW = 96, kRows = 64;
constexpr float kH = 100.0f, kCx = kW / 2.0f, kCy = kRows / 2.0f;
constexpr uint8_t kNewer = 200, kOlder = 50;

struct Px {
  int r, g, b;
};

// A vertex of the plane at display (x, y) and depth Z, with its source
// record as the guest would give it.
void put_vertex(FgPrim* p, int v, float x, float y, float Z, uint32_t key) {
  p->x[v] = x, p->y[v] = y;
  p->src_key[v] = key;
  p->src_pos[3 * v] = (x - kCx) * Z / kH;
  p->src_pos[3 * v + 1] = (y - kCy) * Z / kH;
  p->src_pos[3 * v + 2] = Z;
  p->src_scale[v] = kH;
  p->z[v] = Z;
}

// Two triangles covering columns x0..x1 of the display at depth Z.
void plane(FgListBuilder* b, std::vector<FgVertFit>* verts, float x0, float x1, float Z, uint32_t key0) {
  const float xs[2][3] = {{x0, x1, x0}, {x1, x1, x0}}, ys[2][3] = {{-2, -2, kRows + 2}, {-2, kRows + 2, kRows + 2}};
  for (int t = 0; t < 2; ++t) {
    FgPrim p{};
    p.view_key = 0x100;
    for (int v = 0; v < 3; ++v) put_vertex(&p, v, xs[t][v], ys[t][v], Z, key0 + uint32_t(3 * t + v));
    b->triangle(p, 11);
    for (int v = 0; v < 3; ++v) verts->push_back(FgVertFit{1, 0, 1, {}});
  }
}

// A small unsourced triangle (a HUD needle when it moves between frames,
// flat when it stays).
void needle(FgListBuilder* b, std::vector<FgVertFit>* verts, float x, float y, uint32_t key = 77, float size = 12) {
  FgPrim p{};
  p.key = key, p.view_key = 0x900;
  const float xs[3] = {x, x + size, x}, ys[3] = {y, y, y + size};
  for (int v = 0; v < 3; ++v) p.x[v] = xs[v], p.y[v] = ys[v];
  b->triangle(p, 9);
  for (int v = 0; v < 3; ++v) verts->push_back(FgVertFit{0, -1, 0, {}});
}

FgCamFit fit_of(const double q[4], const double t[3]) {
  FgCamFit f{};
  f.ok = 1;
  f.view_count = 1;
  FgCamView& v = f.views[0];
  v.key = 0x100, v.ok = 1;
  const float rect[4] = {0, 0, float(kW), float(kRows)};
  std::memcpy(v.rect, rect, sizeof rect);
  std::memcpy(v.q, q, sizeof v.q);
  std::memcpy(v.t, t, sizeof v.t);
  return f;
}

class GlReproject : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    vram_.assign(1024 * 512, 0);
  }
  void TearDown() override {
    glr::rp_test_spoil_program(0);
    glr::rp_test_fail_class_target(0);
    glr::rp_free();
    free_target();
    GlTest::TearDown();
  }
  void up(int scale) {
    bring_up(vram_.data(), scale);
    S_ = scale;
    ASSERT_TRUE(glr::alloc_colour_depth(kW * S_, kRows * S_, &tex_, &rb_, &fbo_));
  }
  void down() {
    glr::rp_free();
    free_target();
    shut_down();
  }
  void free_target() {
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    if (tex_) glDeleteTextures(1, &tex_);
    if (rb_) glDeleteRenderbuffers(1, &rb_);
    fbo_ = tex_ = rb_ = 0;
  }
  // Paints the internal-resolution surface's display area with the
  // position pattern of `picture` and keeps it as list `index`'s scene.
  void keep_scene(const FgFrameList& l, int index, uint8_t picture) {
    std::vector<uint8_t> px(size_t(kW * S_) * kRows * S_ * 4);
    for (int y = 0; y < kRows * S_; ++y)
      for (int x = 0; x < kW * S_; ++x) {
        uint8_t* o = &px[(size_t(y) * kW * S_ + x) * 4];
        o[0] = uint8_t(x / S_), o[1] = uint8_t(y / S_), o[2] = picture, o[3] = 255;
      }
    glBindTexture(GL_TEXTURE_2D, glr::s_hr_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW * S_, kRows * S_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    glr::rp_capture_last_scene(l, index);
    ASSERT_TRUE(glr::rp_has_last_scene(index));
  }
  // The target's pixels (display-pixel centres at scale S).
  std::vector<uint8_t> read_target() {
    std::vector<uint8_t> px(size_t(kW * S_) * kRows * S_ * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW * S_, kRows * S_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
  }
  Px at(const std::vector<uint8_t>& px, int x, int y) const {
    const uint8_t* p = &px[(size_t(y * S_ + S_ / 2) * kW * S_ + size_t(x * S_ + S_ / 2)) * 4];
    return Px{p[0], p[1], p[2]};
  }
  int reproject(const FgFrameList& base, const FgFrameList* older, const FgCamFit& fit,
                const std::vector<FgVertFit>& verts, double phase, int width = kW, uint64_t flip = 1) {
    glr::RpFrameIn in{};
    in.phase = phase;
    in.base = &base, in.base_index = 1;
    in.older = older, in.older_index = 0;
    in.fit = &fit, in.verts = verts.data();
    in.flips = flip;
    return glr::fg_reproject(in, fbo_, 0, 0, width, kRows, S_);
  }
  // Where the display pixel (x, y) of the newer picture lands at `phase`.
  static void forward(const FgCamFit& fit, double phase, float x, float y, float Z, float* ox, float* oy) {
    float m[9], off[3];
    ASSERT_TRUE(fg_view_affine(&fit, 0, m, off, phase));
    const float P[3] = {(x - kCx) * Z / kH, (y - kCy) * Z / kH, Z};
    float Q[3];
    for (int r = 0; r < 3; ++r) Q[r] = m[3 * r] * P[0] + m[3 * r + 1] * P[1] + m[3 * r + 2] * P[2] + off[r];
    *ox = kH * Q[0] / Q[2] + kCx, *oy = kH * Q[1] / Q[2] + kCy;
  }

  std::vector<uint16_t> vram_;
  int S_ = 1;
  GLuint tex_ = 0, rb_ = 0, fbo_ = 0;
};

TEST_F(GlReproject, TranslationAndYawMoveThePlaneByItsProjection) {
  struct Row {
    const char* what;
    int scale;
    double q[4], t[3];
    double phase;
  };
  const double a = 4.0 * M_PI / 180.0;
  const Row rows[] = {
      {"translation, half way", 1, {1, 0, 0, 0}, {16, 0, 0}, 0.5},
      {"translation, a quarter, scale 2", 2, {1, 0, 0, 0}, {16, 0, 0}, 0.25},
      {"yaw", 1, {std::cos(a / 2), 0, std::sin(a / 2), 0}, {0, 0, 0}, 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    up(row.scale);
    FgListBuilder b;
    std::vector<FgVertFit> verts;
    plane(&b, &verts, -2, kW + 2, 200, 1);
    const FgFrameList& newer = b.done(0, 0, kW, kRows);
    const FgCamFit fit = fit_of(row.q, row.t);
    ASSERT_EQ(glr::rp_resources(), 1);
    keep_scene(newer, 1, kNewer);
    const glr::RpCounters before = glr::rp_counters();
    ASSERT_EQ(reproject(newer, nullptr, fit, verts, row.phase), 1);
    EXPECT_EQ(glr::rp_counters().frames, before.frames + 1);
    EXPECT_EQ(glr::rp_counters().fallback, before.fallback);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> px = read_target();
    if (row.t[0] != 0) {
      // The newer picture is the end of the motion: at phase s the plane is
      // (1 - s) of the way back, H (1 - s) t / Z pixels to the left.
      const int shift = int(std::lround(kH * (1 - row.phase) * row.t[0] / 200.0));
      int checked = 0;
      for (int y = 2; y < kRows - 2; ++y)
        for (int x = 2; x + shift < kW - 2; ++x, ++checked) {
          const Px p = at(px, x, y);
          ASSERT_EQ(p.r, x + shift) << x << "," << y;
          ASSERT_EQ(p.g, y) << x << "," << y;
          ASSERT_EQ(p.b, kNewer);
        }
      EXPECT_GT(checked, 60 * 50);
      // The strip the motion reveals keeps the copied picture.
      for (int x = kW - shift + 1; x < kW; ++x) EXPECT_EQ(at(px, x, kRows / 2).r, x);
    } else {
      int checked = 0;
      for (int sy = 4; sy < kRows - 4; sy += 3)
        for (int sx = 8; sx < kW - 8; sx += 3) {
          float dx, dy;
          forward(fit, row.phase, sx + 0.5f, sy + 0.5f, 200, &dx, &dy);
          const int ix = int(std::floor(dx)), iy = int(std::floor(dy));
          if (ix < 1 || iy < 1 || ix >= kW - 1 || iy >= kRows - 1) continue;
          const Px p = at(px, ix, iy);
          EXPECT_LE(std::abs(p.r - sx), 1) << sx << "," << sy << " -> " << ix << "," << iy;
          EXPECT_LE(std::abs(p.g - sy), 1) << sx << "," << sy << " -> " << ix << "," << iy;
          ++checked;
        }
      EXPECT_GT(checked, 300);
      // The turn moves the centre by about H tan(angle / 2).
      float cx, cy;
      forward(fit, row.phase, kCx, kCy, 200, &cx, &cy);
      EXPECT_NEAR(std::fabs(cx - kCx), kH * std::tan(a / 2), 0.05);
    }
    down();
  }
}

// A turn over a plane with a box standing in front of it: the grid's blocks
// around the box are warped cell by cell, the others as whole quads, and
// the two must meet without a gap. Every plane pixel away from the box
// shows the source pixel that the turn carries there.
TEST_F(GlReproject, WholeBlocksMeetCellBlocksWithoutGaps) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    up(scale);
    FgListBuilder b;
    std::vector<FgVertFit> verts;
    plane(&b, &verts, -2, kW + 2, 200, 1);
    // The box: columns 40 to 56, rows 24 to 40, at depth 100.
    FgPrim box[2]{};
    const float xs[2][3] = {{40, 56, 40}, {56, 56, 40}}, ys[2][3] = {{24, 24, 40}, {24, 40, 40}};
    for (int t = 0; t < 2; ++t) {
      box[t].view_key = 0x100;
      for (int v = 0; v < 3; ++v) put_vertex(&box[t], v, xs[t][v], ys[t][v], 100, 50 + uint32_t(3 * t + v));
      b.triangle(box[t], 11);
      for (int v = 0; v < 3; ++v) verts.push_back(FgVertFit{1, 0, 1, {}});
    }
    const FgFrameList& newer = b.done(0, 0, kW, kRows);
    const double a = 4.0 * M_PI / 180.0;
    const double q[4] = {std::cos(a / 2), 0, std::sin(a / 2), 0}, t[3] = {0, 0, 0};
    const FgCamFit fit = fit_of(q, t);
    ASSERT_EQ(glr::rp_resources(), 1);
    keep_scene(newer, 1, kNewer);
    ASSERT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 1);
    const std::vector<uint8_t> px = read_target();
    int checked = 0;
    for (int y = 2; y < kRows - 2; ++y)
      for (int x = 2; x < kW - 2; ++x) {
        const Px p = at(px, x, y);
        ASSERT_EQ(p.b, kNewer);
        // Away from the box (its picture and the strip it uncovers) and
        // from the strip the turn reveals at the side.
        if (p.r >= 36 && p.r < 60 && p.g >= 20 && p.g < 44) continue;
        if ((x >= 30 && x < 64 && y >= 18 && y < 46) || x >= kW - 7) continue;
        float fx, fy;
        forward(fit, 0.5, p.r + 0.5f, p.g + 0.5f, 200, &fx, &fy);
        ASSERT_LE(std::fabs(fx - (x + 0.5f)), 1.0f) << x << "," << y << " shows " << p.r << "," << p.g;
        ASSERT_LE(std::fabs(fy - (y + 0.5f)), 1.0f) << x << "," << y << " shows " << p.r << "," << p.g;
        ++checked;
      }
    EXPECT_GT(checked, 3000);
    down();
  }
}

TEST_F(GlReproject, SpreadCellsLeaveTheCopiedPicture) {
  // Left half near (Z 100), right half far (Z 400): a sideways motion moves
  // them by 8 and 2 pixels; the cells across the seam spread and stay out,
  // so the gap shows the copied picture.
  up(1);
  FgListBuilder b;
  std::vector<FgVertFit> verts;
  plane(&b, &verts, -2, kW / 2, 100, 1);
  plane(&b, &verts, kW / 2, kW + 2, 400, 101);
  const FgFrameList& newer = b.done(0, 0, kW, kRows);
  const double q[4] = {1, 0, 0, 0}, t[3] = {16, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  ASSERT_EQ(glr::rp_resources(), 1);
  keep_scene(newer, 1, kNewer);
  ASSERT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 1);
  const std::vector<uint8_t> px = read_target();
  const int y = kRows / 2;
  for (int x = 4; x < kW / 2 - 10; ++x) EXPECT_EQ(at(px, x, y).r, x + 8) << x;
  for (int x = kW / 2 - 7; x < kW / 2 - 2; ++x) EXPECT_EQ(at(px, x, y).r, x) << "gap " << x;
  for (int x = kW / 2 + 1; x < kW - 4; ++x) EXPECT_EQ(at(px, x, y).r, x + 2) << x;
}

// The plane alone at depth 200 with a sideways motion of 16.
struct OnePlane {
  FgListBuilder b;
  std::vector<FgVertFit> verts;
  const FgFrameList* list = nullptr;
  FgCamFit fit{};
  OnePlane() {
    plane(&b, &verts, -2, kW + 2, 200, 1);
    list = &b.done(0, 0, kW, kRows);
    const double q[4] = {1, 0, 0, 0}, t[3] = {16, 0, 0};
    fit = fit_of(q, t);
  }
};

// Newer and older frames: the plane in both, a needle that moved 3 pixels;
// with `flat`, a triangle that stays, at odd places across block (8 cells)
// and square (2 cells) edges.
struct TwoFrames {
  FgListBuilder nb, ob;
  std::vector<FgVertFit> nv, ov;
  const FgFrameList* newer = nullptr;
  const FgFrameList* older = nullptr;
  explicit TwoFrames(bool flat = false) {
    plane(&nb, &nv, -2, kW + 2, 200, 1);
    needle(&nb, &nv, 20, 20);
    plane(&ob, &ov, -2, kW + 2, 200, 1);
    needle(&ob, &ov, 23, 20);
    if (flat) {
      needle(&nb, &nv, 45, 27, 88, 15);
      needle(&ob, &ov, 45, 27, 88, 15);
    }
    newer = &nb.done(0, 0, kW, kRows);
    older = &ob.done(0, 0, kW, kRows);
  }
};

TEST_F(GlReproject, OlderFrameFillsAndFeedsTheNeedle) {
  const double q[4] = {1, 0, 0, 0}, t[3] = {16, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  struct Row {
    const char* what;
    const char* noprev;
    const char* debug;
    double phase;
  };
  for (const Row& row : {Row{"phase 0.001: the older picture stands", nullptr, nullptr, 0.001},
                         Row{"... and no warp pass runs", nullptr, "1", 0.001},
                         Row{"phase 0.5: needle from the older picture", nullptr, nullptr, 0.5},
                         Row{"phase 0.5 without the previous picture", "1", nullptr, 0.5},
                         Row{"phase 0.75: warp pattern where the plane is", nullptr, "1", 0.75},
                         Row{"phase 0.25: the older frame goes first", nullptr, nullptr, 0.25}}) {
    SCOPED_TRACE(row.what);
    if (up_) down();
    SavedEnv noprev("PSX_RP_NOPREV"), debug("PSX_RP_DEBUG");
    row.noprev ? setenv("PSX_RP_NOPREV", row.noprev, 1) : unsetenv("PSX_RP_NOPREV");
    row.debug ? setenv("PSX_RP_DEBUG", row.debug, 1) : unsetenv("PSX_RP_DEBUG");
    up(1);
    TwoFrames f;
    ASSERT_EQ(glr::rp_resources(), 1);
    keep_scene(*f.older, 0, kOlder);
    keep_scene(*f.newer, 1, kNewer);
    const glr::RpCounters before = glr::rp_counters();
    ASSERT_EQ(reproject(*f.newer, f.older, fit, f.nv, row.phase), 1);
    EXPECT_EQ(glr::rp_counters().older_frames, before.older_frames + 1);
    const std::vector<uint8_t> px = read_target();
    if (row.phase <= 0.001) {
      // Copied older picture, untouched by any warp; the resolve rewrites
      // its flat pixels from the same picture.
      for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kW; ++x) {
          const Px p = at(px, x, y);
          ASSERT_TRUE(p.r == x && p.g == y && p.b == kOlder) << x << "," << y << ": " << p.r << " " << p.b;
        }
      continue;
    }
    if (row.debug) {
      // The warp's source-position pattern: red and green the source
      // position modulo 32 (the plane moved 2 pixels at phase 0.75), blue
      // one half.
      const Px p = at(px, 60, 40);
      EXPECT_NEAR(p.r, std::fmod(62.5 / 32.0, 1.0) * 255, 2);
      EXPECT_NEAR(p.g, std::fmod(40.5 / 32.0, 1.0) * 255, 2);
      EXPECT_NEAR(p.b, 128, 1);
      continue;
    }
    if (row.phase < 0.5) {
      // The older picture carried a quarter of the way forward: 2 pixels to
      // the right.
      EXPECT_EQ(at(px, 60, 40).r, 58);
      EXPECT_EQ(at(px, 60, 40).b, kOlder);
      // The needle's pixels come from the source, which is the older
      // picture now.
      EXPECT_EQ(at(px, 22, 23).b, kOlder);
      continue;
    }
    // The plane: warped from the newer picture, 4 pixels at phase 0.5
    // (the newer frame goes first at 0.5 and above).
    EXPECT_EQ(at(px, 60, 40).r, 64);
    EXPECT_EQ(at(px, 60, 40).b, kNewer);
    // Inside the newer needle: the older picture unless switched off.
    const Px n = at(px, 22, 23);
    EXPECT_EQ(n.r, 22);
    EXPECT_EQ(n.b, row.noprev ? kNewer : kOlder);
  }
}

TEST_F(GlReproject, ClassColoursOnRequest) {
  SavedEnv debug("PSX_RP_DEBUG");
  setenv("PSX_RP_DEBUG", "2", 1);
  up(1);
  TwoFrames f;
  const double q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  ASSERT_EQ(glr::rp_resources(), 1);
  keep_scene(*f.older, 0, kOlder);
  keep_scene(*f.newer, 1, kNewer);
  ASSERT_EQ(reproject(*f.newer, f.older, fit, f.nv, 0.5), 1);
  const std::vector<uint8_t> px = read_target();
  const Px plane_px = at(px, 60, 40), needle_px = at(px, 22, 23);
  EXPECT_EQ(plane_px.r, 0) << "class 1";
  EXPECT_EQ(plane_px.g, 0);
  EXPECT_EQ(plane_px.b, 0);
  EXPECT_EQ(needle_px.r, 255) << "class 3";
  EXPECT_EQ(needle_px.g, 0);
  EXPECT_EQ(needle_px.b, 255);
}

// The resolve covers only the squares of cells that hold flat or needle
// texels: every output pixel of class 0 or 3 (read from the class colours
// of the same picture) must still be the resolve's, across block and
// square edges, and pass B, which draws without a depth clear of its own,
// must still fill what pass A left open.
TEST_F(GlReproject, ResolveReachesEveryFlatAndNeedlePixel) {
  const double q[4] = {1, 0, 0, 0}, t[3] = {16, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  struct Row {
    const char* what;
    int scale;
    double phase;
    bool needles;  // the class buffer read holds the needle
  };
  for (const Row& row : {Row{"phase 0.5", 1, 0.5, true}, Row{"phase 0.5, scale 2", 2, 0.5, true},
                         Row{"phase 0.25: the older frame's class buffer, no needle", 1, 0.25, false}}) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> cls, px;
    for (const char* debug : {"2", static_cast<const char*>(nullptr)}) {
      if (up_) down();
      SavedEnv dbg("PSX_RP_DEBUG");
      debug ? setenv("PSX_RP_DEBUG", debug, 1) : unsetenv("PSX_RP_DEBUG");
      up(row.scale);
      TwoFrames f(true);
      ASSERT_EQ(glr::rp_resources(), 1);
      keep_scene(*f.older, 0, kOlder);
      keep_scene(*f.newer, 1, kNewer);
      ASSERT_EQ(reproject(*f.newer, f.older, fit, f.nv, row.phase), 1);
      (debug ? cls : px) = read_target();
    }
    const bool early = row.phase < 0.5;
    const int first = early ? kOlder : kNewer, other = early ? kNewer : kOlder;
    const int W = kW * S_, H = kRows * S_;
    int flat = 0, needles = 0, filled = 0;
    for (int Y = 0; Y < H; ++Y)
      for (int X = 0; X < W; ++X) {
        const uint8_t* c = &cls[(size_t(Y) * W + X) * 4];
        const uint8_t* p = &px[(size_t(Y) * W + X) * 4];
        const bool is_flat = c[0] == 255 && c[1] == 0 && c[2] == 128,
                   is_needle = c[0] == 255 && c[1] == 0 && c[2] == 255;
        if (is_flat || is_needle) {
          // Flat pixels from the first source, needles from the older
          // picture, both where they stand.
          ASSERT_EQ(p[0], X / S_) << X << "," << Y;
          ASSERT_EQ(p[1], Y / S_) << X << "," << Y;
          ASSERT_EQ(p[2], is_flat ? first : kOlder) << X << "," << Y;
          ++(is_flat ? flat : needles);
        } else if (c[0] == 0 && c[1] == 0 && c[2] == 0 && p[2] == other) {
          ++filled;
        }
      }
    EXPECT_GT(flat, 40 * S_ * S_);
    EXPECT_EQ(needles > 20 * S_ * S_, row.needles) << needles;
    EXPECT_GT(filled, 0) << "pass B filled nothing";
  }
}

TEST_F(GlReproject, FailuresFallBackAndAreCounted) {
  up(1);
  OnePlane scene;
  const FgFrameList& newer = *scene.list;
  const FgCamFit& fit = scene.fit;
  const std::vector<FgVertFit>& verts = scene.verts;
  ASSERT_EQ(glr::rp_resources(), 1);

  // No last scene of the list yet.
  glr::RpCounters c0 = glr::rp_counters();
  EXPECT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 0);
  EXPECT_EQ(glr::rp_counters().fallback, c0.fallback + 1);
  keep_scene(newer, 1, kNewer);
  // A last scene of another size.
  EXPECT_EQ(reproject(newer, nullptr, fit, verts, 0.5, kW - 8), 0);
  EXPECT_EQ(glr::rp_counters().fallback, c0.fallback + 2);
  // A class target that cannot be made.
  glr::rp_test_fail_class_target(1);
  EXPECT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 0);
  EXPECT_EQ(glr::rp_counters().fallback, c0.fallback + 3);
  glr::rp_test_fail_class_target(0);
  EXPECT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 1);
  EXPECT_EQ(glr::rp_counters().fallback, c0.fallback + 3);
  EXPECT_EQ(glr::rp_counters().frames, c0.frames + 1);
  // Nothing to draw is not a fallback.
  glr::RpFrameIn in{};
  in.base = &newer, in.fit = &fit, in.verts = verts.data();
  EXPECT_EQ(glr::fg_reproject(in, fbo_, 0, 0, 0, kRows, 1), 0);
  EXPECT_EQ(glr::rp_counters().fallback, c0.fallback + 3);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlReproject, ClassPassRunsOncePerFlip) {
  up(1);
  OnePlane scene;
  const FgFrameList& newer = *scene.list;
  const FgCamFit& fit = scene.fit;
  const std::vector<FgVertFit>& verts = scene.verts;
  ASSERT_EQ(glr::rp_resources(), 1);
  keep_scene(newer, 1, kNewer);
  const uint64_t passes = glr::rp_counters().class_passes;
  for (double phase : {0.25, 0.5, 0.75}) ASSERT_EQ(reproject(newer, nullptr, fit, verts, phase, kW, 7), 1);
  EXPECT_EQ(glr::rp_counters().class_passes, passes + 1);
  EXPECT_EQ(glr::rp_counters().zn, 6u);
  ASSERT_EQ(reproject(newer, nullptr, fit, verts, 0.5, kW, 8), 1);
  EXPECT_EQ(glr::rp_counters().class_passes, passes + 2);
}

TEST_F(GlReproject, ProgramFailureTurnsBackToReplayAndMethodSwitchesRelease) {
  up(1);
  gl_renderer_set_frame_generation(1);
  ASSERT_EQ(gl_renderer_set_frame_generation_method(1), 1);
  glr::rp_test_spoil_program(2);
  EXPECT_EQ(glr::rp_resources(), 0);
  EXPECT_EQ(gl_renderer_frame_generation_method(), 0) << "replay from now on";
  EXPECT_EQ(glr::rp_resources(), 0) << "for good";
  EXPECT_EQ(glr::rp_test_object_count(), 0);
  glr::rp_test_spoil_program(0);
  // The host asks for its configured method every frame: the same request
  // keeps replay.
  EXPECT_EQ(gl_renderer_set_frame_generation_method(1), 0);
  EXPECT_EQ(glr::rp_resources(), 0);
  ASSERT_EQ(gl_renderer_set_frame_generation_method(0), 0);

  // Setting the method again builds afresh; switching between the methods
  // releases every object and rebuilds without a GL error.
  OnePlane scene;
  const FgFrameList& newer = *scene.list;
  const FgCamFit& fit = scene.fit;
  const std::vector<FgVertFit>& verts = scene.verts;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(gl_renderer_set_frame_generation_method(1), 1);
    ASSERT_EQ(glr::rp_resources(), 1);
    keep_scene(newer, 1, kNewer);
    ASSERT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 1);
    EXPECT_EQ(glr::rp_test_object_count(), 5 + 3 + 3 + 2 + 2)
        << "programs, arrays, class buffer, block kinds, one scene";
    ASSERT_EQ(gl_renderer_set_frame_generation_method(0), 0);
    EXPECT_EQ(glr::rp_test_object_count(), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  }
  gl_renderer_set_frame_generation(0);
}

}  // namespace
}  // namespace kelvantor::test::gl_fg_reproject_test

namespace kelvantor::test::gl_fg_reproject_test {
namespace {

// Over a reprojected picture only what moves by itself is drawn again: the
// background up to the first camera-following triangle and every fill or
// rectangle are left out, and a small textured triangle that moved against
// the camera is re-projected half-way between its two positions.
TEST_F(GlReproject, ObjectsOnlyReplayDrawsTheMovingTriangleHalfWay) {
  vram_[0] = 0x001F;  // the texel every triangle samples: red, 15-bit page 0
  up(1);
  FgListBuilder b, none;
  std::vector<FgVertFit> verts;
  // Camera-following background triangle over the left half.
  FgPrim bg{};
  const float bx[3] = {0, 80, 0}, by[3] = {0, 0, 120};
  for (int v = 0; v < 3; ++v) put_vertex(&bg, v, bx[v], by[v], 100, 1 + v);
  b.triangle(bg, 11);
  for (int v = 0; v < 3; ++v) verts.push_back(FgVertFit{1, 0, 1, {}});
  b.rect(13, 200, 150, 40, 40);
  // A 16 x 16 car at (120, 100) whose older position lay 20 view units to
  // the right (0.2 H at depth 100: 20 pixels); half-way is 10 pixels right.
  FgPrim car{};
  const float cx[3] = {120, 136, 120}, cy[3] = {100, 100, 116};
  for (int v = 0; v < 3; ++v) put_vertex(&car, v, cx[v], cy[v], 100, 10 + v);
  b.triangle(car, 11);
  for (int v = 0; v < 3; ++v) {
    FgVertFit f{2, 0, 1, {}};
    f.counterpart[0] = car.src_pos[3 * v] + 20, f.counterpart[1] = car.src_pos[3 * v + 1];
    f.counterpart[2] = car.src_pos[3 * v + 2];
    verts.push_back(f);
  }
  // Raw 15-bit texturing: page mode 2, texel (0, 0).
  const uint32_t tpage = 0x100;
  for (uint32_t off : {b.offsets[0], b.offsets[2]}) std::memcpy(b.stream.data() + off + 8 + 56, &tpage, 4);
  FgFrameList& list = const_cast<FgFrameList&>(b.done(0, 0, 320, 240));
  list.snapshot[14] = 1023, list.snapshot[15] = 511;          // draw area
  list.snapshot[8] = list.snapshot[9] = list.snapshot[10] = 128;  // modulation
  list.snapshot[11] = 1;                                       // raw texture colours
  const double q[4] = {1, 0, 0, 0}, t[3] = {0, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  ASSERT_EQ(rp_is_car(&list.prims, 1, &fit, verts.data()), 1);

  auto red_at = [](int x, int y) {
    uint8_t px[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::s_hr_fbo);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px[0] > 200 && px[1] < 60 && px[2] < 60;
  };
  glr::fg_replay_list(list, nullptr, nullptr);
  ASSERT_TRUE(red_at(10, 10)) << "the full replay draws the background";
  ASSERT_TRUE(red_at(122, 104)) << "and the car where it was recorded";

  // A fresh surface for the objects-only pass.
  glBindFramebuffer(GL_FRAMEBUFFER, glr::s_hr_fbo);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glr::fg_replay_objects(list, none.done(0, 0, 320, 240), fit, verts.data(), 0.5);
  glFinish();
  EXPECT_FALSE(red_at(10, 10)) << "background skipped";
  EXPECT_FALSE(red_at(122, 104)) << "not at its recorded place";
  EXPECT_TRUE(red_at(132, 104)) << "half-way: 10 pixels to the right";
  EXPECT_FALSE(red_at(148, 104));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}


// A view whose projection comes out non-finite (a recorded vertex with an
// infinite projection scale) makes every cell of that view bad: the
// picture stays the copied one, pixel for pixel, and the attempt still
// counts as a reprojection, not a fallback.
TEST_F(GlReproject, NonFiniteViewProjectionLeavesTheCopiedPicture) {
  up(1);
  FgListBuilder b;
  std::vector<FgVertFit> verts;
  plane(&b, &verts, -2, kW + 2, 200, 1);
  FgFrameList& newer = const_cast<FgFrameList&>(b.done(0, 0, kW, kRows));
  ASSERT_GE(newer.prims.count, 1u);
  newer.prims.p[0].src_scale[0] = INFINITY;
  const double q[4] = {1, 0, 0, 0}, t[3] = {16, 0, 0};
  const FgCamFit fit = fit_of(q, t);
  RpViewProj proj[4];
  rp_view_projections(&newer.prims, verts.data(), proj);
  ASSERT_FALSE(std::isfinite(proj[0].cx) && std::isfinite(proj[0].h)) << "the fixture's projection";
  ASSERT_EQ(glr::rp_resources(), 1);
  keep_scene(newer, 1, kNewer);
  const glr::RpCounters before = glr::rp_counters();
  ASSERT_EQ(reproject(newer, nullptr, fit, verts, 0.5), 1);
  EXPECT_EQ(glr::rp_counters().frames, before.frames + 1);
  EXPECT_EQ(glr::rp_counters().fallback, before.fallback);
  const std::vector<uint8_t> px = read_target();
  int moved = 0;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kW; ++x) {
      const Px p = at(px, x, y);
      moved += !(p.r == x && p.g == y && p.b == kNewer);
    }
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
}  // namespace kelvantor::test::gl_fg_reproject_test
