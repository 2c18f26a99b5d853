// Post-processing at presentation on the test program's hidden window: the
// bloom preset over an additive and an opaque primitive, FXAA along a hard
// edge, a history input, a pass that does not compile, the size floor, the
// generated-frame rule and the bloom, anti-aliasing and gamma settings. The
// window is read back at the swap, through the swap seam.
#include <unistd.h>

#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render_gl/gl_api.h"
#include "render_gl/gl_pfx.h"
#include "render_gl/gl_renderer.h"
#include "support/saved_env.h"
#include "ui_ingame/host_osd.h"

namespace kelvantor::test::gl_postfx_test {
namespace {

namespace fs = std::filesystem;

constexpr int kW = 320, kH = 240;

// The window as the last swap showed it, top row first, 0xRRGGBB.
std::vector<uint32_t> g_shown;
int g_swaps = 0;

int reading_swap(double* took) {
  *took = 0.0;
  std::vector<uint8_t> px(size_t(kW) * kH * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  g_shown.assign(size_t(kW) * kH, 0);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &px[(size_t(kH - 1 - y) * kW + x) * 4];
      g_shown[size_t(y) * kW + x] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  ++g_swaps;
  return 1;
}

uint32_t red_of(uint32_t c) { return c >> 16 & 255; }

struct Counters {
  uint64_t bloom, aa, reused, builds;
};
Counters counters() {
  uint64_t c[4];
  gl_renderer_postfx_counters(c);
  return {c[0], c[1], c[2], c[3]};
}

class GlPostfx : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    unsetenv("PSX_BLOOM");
    unsetenv("PSX_POST_SHADER");
    KelvantorV4::host_osd::reset_for_tests();
    gl_renderer_test_reset_swap_state();
    gl_renderer_test_swap_seam(reading_swap);
    glr::pfx_reset_for_test();
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_scanlines(false, 0.5f);
    dir_ = fs::temp_directory_path() / ("gl_postfx_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    glr::pfx_reset_for_test();
    GlTest::TearDown();
    gl_renderer_test_swap_seam(nullptr);
    gl_renderer_test_reset_swap_state();
    KelvantorV4::host_osd::reset_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void up() {
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), 1);
    size_test_window(kW, kH);
  }
  // Presents the 320 x 240 display area at VRAM (0, 0); the picture shown.
  std::vector<uint32_t> present() {
    gl_renderer_invalidate_present();
    g_shown.clear();
    gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
    EXPECT_EQ(g_shown.size(), size_t(kW) * kH) << "the present reached the swap";
    return g_shown;
  }
  std::string write_chain(const std::string& chain, const std::string& shader_name, const std::string& shader) {
    std::ofstream(dir_ / shader_name) << shader;
    const fs::path p = dir_ / "chain.pfx";
    std::ofstream(p) << chain;
    return p.string();
  }
  std::vector<uint16_t> vram_;
  fs::path dir_;
  SavedEnv bloom_env_{"PSX_BLOOM"};
  SavedEnv shader_env_{"PSX_POST_SHADER"};
};

constexpr uint16_t kGrey = 22 | 22 << 5 | 22 << 10;  // 181 per channel on screen (22 widened)
constexpr uint32_t kGreyShown = 181;
constexpr uint16_t kWhite = 0x7FFF;

TEST_F(GlPostfx, BloomLightsOnlyTheAdditivePrimitive) {
  up();
  gl_renderer_set_bloom(2.0f);
  const GrBackend t = table();
  t.fill_rect(0, 0, 1024, 512, 0);
  t.set_semi_transparency(0, 0);
  t.draw_flat_rect(40, 80, 60, 80, kGrey);  // opaque
  t.set_semi_transparency(1, 1);
  t.draw_flat_rect(200, 80, 60, 80, kGrey);  // additive (B + F) over black
  t.set_semi_transparency(0, 0);
  const Counters before = counters();
  const std::vector<uint32_t> pic = present();
  ASSERT_EQ(pic.size(), size_t(kW) * kH);
  EXPECT_EQ(counters().bloom, before.bloom + 1);
  auto at = [&](int x, int y) { return red_of(pic[size_t(y) * kW + x]); };
  EXPECT_EQ(at(70, 120), kGreyShown) << "the opaque rectangle is not a bloom source";
  EXPECT_EQ(at(45, 85), kGreyShown);
  EXPECT_GT(at(230, 120), kGreyShown + 8) << "the additive rectangle glows";
  EXPECT_EQ(at(190, 120), 0u) << "bloom lights only the source's own pixels";
  EXPECT_EQ(at(160, 20), 0u);
  // Without bloom the two rectangles look the same.
  gl_renderer_set_bloom(0.0f);
  const std::vector<uint32_t> plain = present();
  EXPECT_EQ(red_of(plain[size_t(120) * kW + 230]), kGreyShown);
  EXPECT_EQ(counters().bloom, before.bloom + 1) << "bloom 0 runs nothing";
}

TEST_F(GlPostfx, FxaaChangesPixelsOnlyAlongTheHardEdge) {
  up();
  const GrBackend t = table();
  t.fill_rect(0, 0, 1024, 512, 0);
  t.fill_rect(100, 60, 120, 120, kWhite);
  const std::vector<uint32_t> plain = present();
  for (int mode : {1, 2}) {
    EXPECT_EQ(gl_renderer_set_post_aa(mode), 1);
    const Counters before = counters();
    const std::vector<uint32_t> aa = present();
    ASSERT_EQ(aa.size(), plain.size());
    EXPECT_EQ(counters().aa, before.aa + 1);
    int changed = 0, far = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (aa[size_t(y) * kW + x] == plain[size_t(y) * kW + x]) continue;
        ++changed;
        const bool near_x = (x >= 98 && x <= 101) || (x >= 218 && x <= 221);
        const bool near_y = (y >= 58 && y <= 61) || (y >= 178 && y <= 181);
        const bool on_border = (near_x && y >= 58 && y <= 181) || (near_y && x >= 98 && x <= 221);
        far += on_border ? 0 : 1;
      }
    EXPECT_GT(changed, 200) << "mode " << mode;
    EXPECT_EQ(far, 0) << "mode " << mode;
  }
}

TEST_F(GlPostfx, AHistoryInputReadsZerosOnItsFirstFrame) {
  up();
  table().fill_rect(0, 0, 1024, 512, kWhite);
  const std::string chain = write_chain("pfx 1\npass h\nshader h.glsl\ninput u_tex source\ninput u_h history\n",
                                        "h.glsl",
                                        "void main() { o = vec4(0.5 * texture(u_tex, v_uv).rgb + 0.5 * "
                                        "texture(u_h, v_uv).rgb, 1.0); }\n");
  gl_renderer_set_post_shader(chain.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  const uint32_t first = red_of(present()[size_t(120) * kW + 160]);
  const uint32_t second = red_of(present()[size_t(120) * kW + 160]);
  const uint32_t third = red_of(present()[size_t(120) * kW + 160]);
  // White shows as 255 (31 widened).
  EXPECT_NEAR(double(first), 127.5, 1.5) << "half the source, half a zero history";
  EXPECT_NEAR(double(second), 191.25, 1.5) << "the history holds the first frame's output";
  EXPECT_NEAR(double(third), 223.1, 1.5);
}

TEST_F(GlPostfx, APassThatDoesNotCompileLogsOnceAndItsStageStaysOff) {
  up();
  table().fill_rect(0, 0, 1024, 512, kGrey);
  std::ofstream(dir_ / "a.glsl") << "void main() { o = texture(u_tex, v_uv) * 0.25; }\n";
  const std::string chain =
      write_chain("pfx 1\npass a\nshader a.glsl\ninput u_tex source\npass b\nshader b.glsl\ninput u_t previous\n",
                  "b.glsl", "void main() { o = no_such_thing; }\n");
  gl_renderer_set_post_shader(chain.c_str());
  ASSERT_EQ(gl_renderer_post_shader_loaded(), 1);
  testing::internal::CaptureStdout();
  std::vector<uint32_t> pics[3];
  for (auto& p : pics) p = present();
  const std::string log = testing::internal::GetCapturedStdout();
  // The chain's name is its path cut to 31 characters.
  const std::string line =
      "kelvantor: post effect '" + chain.substr(0, 31) + "' pass 'b' did not compile; effect off\n";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << log;
  for (const auto& p : pics) {
    ASSERT_EQ(p.size(), size_t(kW) * kH);
    EXPECT_EQ(red_of(p[size_t(120) * kW + 160]), kGreyShown) << "presented without the chain";
  }
  EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
  char buf[2048];
  ASSERT_GT(gl_renderer_post_shader_debug(buf, sizeof buf), 0);
  EXPECT_NE(std::string(buf).find("\"status\":\"pass 'b' did not compile\""), std::string::npos) << buf;
}

TEST_F(GlPostfx, ARectangleSevenPixelsWideOrHighRunsNothing) {
  up();
  gl_renderer_set_post_aa(1);
  present();
  struct Case {
    int x, y, w, h;
    bool runs;
  } cases[] = {
      {0, 0, 7, 100, false},    {0, 0, 100, 7, false},   {-5, 0, 12, 100, false},
      {313, 0, 100, 100, false}, {0, 233, 100, 50, false}, {0, 0, 8, 8, true},
      {-5, 0, 13, 100, true},
  };
  for (const auto& c : cases) {
    const Counters before = counters();
    postfx_present(1, 1, c.x, c.y, c.w, c.h);
    EXPECT_EQ(counters().aa, before.aa + (c.runs ? 1 : 0)) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

TEST_F(GlPostfx, AGeneratedFrameRunsOnlyBloomsCompositeAndNoFxaa) {
  up();
  gl_renderer_set_bloom(1.0f);
  gl_renderer_set_post_aa(1);
  const Counters start = counters();
  present();
  const Counters real = counters();
  EXPECT_EQ(real.bloom, start.bloom + 1);
  EXPECT_EQ(real.aa, start.aa + 1);
  EXPECT_EQ(real.reused, start.reused);
  postfx_present(0, 0, 0, 0, kW, kH);
  const Counters gen = counters();
  EXPECT_EQ(gen.bloom, real.bloom + 1);
  EXPECT_EQ(gen.reused, real.reused + 7) << "the seven passes before the composite keep their result";
  EXPECT_EQ(gen.aa, real.aa) << "no FXAA on generated frames";
  EXPECT_EQ(gen.builds, real.builds);
  // A generated frame at another size has nothing to reuse.
  postfx_present(0, 0, 0, 0, kW / 2, kH / 2);
  EXPECT_EQ(counters().reused, gen.reused);
}

TEST_F(GlPostfx, SettingsClampAndGammaNearOneInvalidatesNothing) {
  struct BloomCase {
    const char* env;  // null: unset
    float arg, want;
  } blooms[] = {{"5", 0.3f, 2.0f}, {"-1", 0.3f, 0.0f}, {"", 0.3f, 0.3f}, {nullptr, 0.3f, 0.3f},
                {nullptr, 7.0f, 2.0f}, {nullptr, -2.0f, 0.0f}, {"0.75", 0.0f, 0.75f}};
  for (const auto& c : blooms) {
    if (c.env)
      setenv("PSX_BLOOM", c.env, 1);
    else
      unsetenv("PSX_BLOOM");
    gl_renderer_set_bloom(c.arg);
    EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), c.want) << (c.env ? c.env : "unset") << " " << c.arg;
  }
  unsetenv("PSX_BLOOM");
  gl_renderer_set_bloom(std::nanf(""));
  EXPECT_FLOAT_EQ(gl_renderer_get_bloom(), 0.0f);
  for (auto [mode, want] : {std::pair{3, 0}, {2, 2}, {-1, 0}, {1, 1}, {0, 0}}) {
    EXPECT_EQ(gl_renderer_set_post_aa(mode), 1);
    EXPECT_EQ(gl_renderer_post_aa(), want) << mode;
  }
  for (auto [g, want] : {std::pair{0.2f, 0.5f}, {5.0f, 3.0f}, {std::nanf(""), 1.0f}, {0.996f, 1.0f}, {1.2f, 1.2f}}) {
    gl_renderer_set_post_gamma(g);
    EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), want) << g;
  }
  gl_renderer_set_post_gamma(1.0f);

  up();
  auto probe = [] {
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    return std::pair{skips, swaps};
  };
  gl_renderer_invalidate_present();
  for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, kW, kH, 0, 1);  // use up the forced presents
  probe();
  gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
  EXPECT_EQ(probe(), (std::pair<uint64_t, uint64_t>{1, 0})) << "an unchanged rectangle is skipped";
  gl_renderer_set_post_gamma(1.004f);
  EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), 1.0f);
  gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
  EXPECT_EQ(probe(), (std::pair<uint64_t, uint64_t>{1, 0})) << "gamma 1.004 is 1.0: nothing to redraw";
  gl_renderer_set_post_gamma(1.5f);
  gl_renderer_present_vram(0, 0, kW, kH, 0, 1);
  EXPECT_EQ(probe(), (std::pair<uint64_t, uint64_t>{0, 1})) << "a new gamma redraws";
  gl_renderer_set_post_gamma(1.0f);
}

}  // namespace
}  // namespace kelvantor::test::gl_postfx_test
