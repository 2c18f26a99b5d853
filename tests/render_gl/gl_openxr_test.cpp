// The colour copy of the OpenXR bridge into a plain texture: orientation by
// the flip flag, the present gamma and the sRGB-to-linear conversion at
// sampled values, and the state it borrows given back.
#include <cmath>
#include <cstdint>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_openxr.h"

namespace kelvantor::test::gl_openxr_test {
namespace {

constexpr int kW = 4, kH = 2;
// Source rows (GL order, row 0 first): grey levels per column.
constexpr uint8_t kRow0[kW] = {0, 10, 128, 255};
constexpr uint8_t kRow1[kW] = {64, 200, 3, 90};

double srgb_to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

class GlOpenXr : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), 1);
    std::vector<uint8_t> px;
    for (const uint8_t *row : {kRow0, kRow1})
      for (int x = 0; x < kW; ++x) px.insert(px.end(), {row[x], row[x], row[x], 255});
    glGenTextures(1, &src_);
    glBindTexture(GL_TEXTURE_2D, src_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glGenTextures(1, &dst_);
    glBindTexture(GL_TEXTURE_2D, dst_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst_, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  }
  void TearDown() override {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteTextures(1, &src_);
    glDeleteTextures(1, &dst_);
    shut_down();
    GlTest::TearDown();
  }

  // Red channel of the target, row 0 first.
  std::vector<int> draw(int flip, int to_linear, float gamma) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    EXPECT_EQ(openxr_color_draw(src_, kW, kH, flip, to_linear, gamma), 1);
    std::vector<uint8_t> px(kW * kH * 4);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    std::vector<int> red;
    for (int i = 0; i < kW * kH; ++i) red.push_back(px[size_t(i) * 4]);
    return red;
  }

  std::vector<uint16_t> vram_;
  GLuint src_ = 0, dst_ = 0, fbo_ = 0;
};

TEST_F(GlOpenXr, ColorDrawAppliesGammaAndLinearConversionAtSampledValues) {
  struct Case {
    int flip, to_linear;
    float gamma;
  } cases[] = {{1, 0, 1.0f}, {0, 0, 1.0f}, {1, 0, 2.2f}, {1, 1, 1.0f}, {1, 1, 1.8f}};
  for (const Case &c : cases) {
    const std::vector<int> got = draw(c.flip, c.to_linear, c.gamma);
    for (int y = 0; y < kH; ++y) {
      // Unflipped, the picture is turned upside down.
      const uint8_t *row = (y == 0) == (c.flip != 0) ? kRow0 : kRow1;
      for (int x = 0; x < kW; ++x) {
        double v = row[x] / 255.0;
        if (c.gamma != 1.0f) v = std::pow(v, 1.0 / c.gamma);
        if (c.to_linear) v = srgb_to_linear(v);
        EXPECT_NEAR(got[size_t(y * kW + x)], v * 255.0, 1.0)
            << "flip " << c.flip << " linear " << c.to_linear << " gamma " << c.gamma << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(GlOpenXr, ColorDrawGivesTheBorrowedStateBack) {
  glViewport(1, 1, 2, 1);
  glEnable(GL_BLEND);
  glActiveTexture(GL_TEXTURE3);
  draw(1, 0, 1.0f);
  GLint viewport[4] = {}, blend = 0, active = 0, prog = -1;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_BLEND, &blend);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
  EXPECT_EQ(viewport[0], 1);
  EXPECT_EQ(viewport[2], 2);
  EXPECT_EQ(blend, 1);
  EXPECT_EQ(active, GL_TEXTURE3);
  EXPECT_EQ(prog, 0);
  glDisable(GL_BLEND);
  glActiveTexture(GL_TEXTURE0);
}

}  // namespace
}  // namespace kelvantor::test::gl_openxr_test
