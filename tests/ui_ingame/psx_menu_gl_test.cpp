// The "tarvic-ui" provider drawing with real OpenGL: a hidden SDL3 window
// with a 3.3 core context on the tests' Xvfb (Mesa's llvmpipe), drawn into
// a framebuffer object and read back; detach frees every OpenGL object and
// the private GUI context, and a second attach draws again.
#include <GL/glcorearb.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/gl_window.h"
#include "ui_ingame/launcher_theme.h"
#include "ui_ingame/psx_menu_provider.h"

namespace {

struct Gl {
  PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
  PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
  PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
  PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
  PFNGLGENTEXTURESPROC GenTextures;
  PFNGLBINDTEXTUREPROC BindTexture;
  PFNGLTEXIMAGE2DPROC TexImage2D;
  PFNGLDELETETEXTURESPROC DeleteTextures;
  PFNGLCLEARCOLORPROC ClearColor;
  PFNGLCLEARPROC Clear;
  PFNGLREADPIXELSPROC ReadPixels;
  PFNGLFINISHPROC Finish;
  PFNGLISTEXTUREPROC IsTexture;
  PFNGLISPROGRAMPROC IsProgram;
  PFNGLISSHADERPROC IsShader;
  PFNGLISBUFFERPROC IsBuffer;
  PFNGLISVERTEXARRAYPROC IsVertexArray;
  PFNGLVIEWPORTPROC Viewport;

  bool load() {
    bool ok = true;
    auto get = [&](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_GL_GetProcAddress(name));
      ok = ok && fn != nullptr;
    };
    get(GenFramebuffers, "glGenFramebuffers");
    get(BindFramebuffer, "glBindFramebuffer");
    get(FramebufferTexture2D, "glFramebufferTexture2D");
    get(CheckFramebufferStatus, "glCheckFramebufferStatus");
    get(DeleteFramebuffers, "glDeleteFramebuffers");
    get(GenTextures, "glGenTextures");
    get(BindTexture, "glBindTexture");
    get(TexImage2D, "glTexImage2D");
    get(DeleteTextures, "glDeleteTextures");
    get(ClearColor, "glClearColor");
    get(Clear, "glClear");
    get(ReadPixels, "glReadPixels");
    get(Finish, "glFinish");
    get(IsTexture, "glIsTexture");
    get(IsProgram, "glIsProgram");
    get(IsShader, "glIsShader");
    get(IsBuffer, "glIsBuffer");
    get(IsVertexArray, "glIsVertexArray");
    get(Viewport, "glViewport");
    return ok;
  }
};

constexpr int kW = 1280, kH = 720;

class PsxMenuGl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(window_.open(&error)) << error;
    ctx_ = SDL_GL_CreateContext(window_.window());
    ASSERT_NE(ctx_, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_GL_MakeCurrent(window_.window(), ctx_)) << SDL_GetError();
    ASSERT_TRUE(gl_.load());
    gl_.GenTextures(1, &colour_);
    gl_.BindTexture(GL_TEXTURE_2D, colour_);
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    gl_.GenFramebuffers(1, &fbo_);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
    ASSERT_EQ(gl_.CheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    host_.version = 1;
  }
  void TearDown() override {
    const PsxMenuProvider *p = tarvic_ui_psx_menu_provider();
    p->detach(p->ctx);
    if (ctx_) {
      gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
      if (fbo_) gl_.DeleteFramebuffers(1, &fbo_);
      if (colour_) gl_.DeleteTextures(1, &colour_);
      SDL_GL_MakeCurrent(window_.window(), nullptr);
      SDL_GL_DestroyContext(ctx_);
    }
    window_.close();
  }

  // Clears to white, draws the open menu and reads the picture back (rows
  // bottom to top, RGBA).
  std::vector<uint8_t> draw() {
    gl_.BindFramebuffer(GL_FRAMEBUFFER, fbo_);
    gl_.Viewport(0, 0, kW, kH);
    gl_.ClearColor(1, 1, 1, 1);
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    const PsxMenuProvider *p = tarvic_ui_psx_menu_provider();
    p->draw(p->ctx, kW, kH);
    gl_.Finish();
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    gl_.ReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
  }
  // A pixel by its top-down position.
  static const uint8_t *at(const std::vector<uint8_t> &px, int x, int y) {
    return &px[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
  }
  // The OpenGL object names in use other than the test's own.
  std::string live_objects() {
    std::string s;
    for (GLuint n = 1; n < 256; ++n) {
      if (gl_.IsTexture(n) && n != colour_) s += " texture " + std::to_string(n);
      if (gl_.IsProgram(n)) s += " program " + std::to_string(n);
      if (gl_.IsShader(n)) s += " shader " + std::to_string(n);
      if (gl_.IsBuffer(n)) s += " buffer " + std::to_string(n);
      if (gl_.IsVertexArray(n)) s += " vertex array " + std::to_string(n);
    }
    return s;
  }
  void attach_and_open() {
    const PsxMenuProvider *p = tarvic_ui_psx_menu_provider();
    ASSERT_EQ(p->attach(p->ctx, window_.window(), ctx_, &host_), 1);
    p->set_open(p->ctx, 1);
    ASSERT_EQ(p->is_open(p->ctx), 1);
  }
  void expect_menu_picture(const std::vector<uint8_t> &px) {
    // Outside the menu window: white under the default dim (alpha 150).
    const uint8_t *corner = at(px, 8, 8);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(corner[c], 105, 2) << "channel " << c;
    // Inside the 1040 x 672 window at (120, 24), within its padding: the psx
    // theme's window colour at 0.98 over the dimmed picture.
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    const uint8_t *panel = at(px, 130, 360);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(panel[c], 0.98 * theme.colors[0][c] * 255 + 0.02 * 105, 3) << "channel " << c;
    // The border of the window lies between them.
    const uint8_t *outside = at(px, 110, 360);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(outside[c], 105, 2);
  }

  kelvantor::test::HiddenGlWindow window_;
  SDL_GLContext ctx_ = nullptr;
  Gl gl_{};
  GLuint fbo_ = 0, colour_ = 0;
  PsxMenuHost host_{};
};

TEST_F(PsxMenuGl, DrawsBackdropAndPanelThenDetachFreesEverything) {
  EXPECT_EQ(live_objects(), "");
  ASSERT_NO_FATAL_FAILURE(attach_and_open());
  std::vector<uint8_t> px = draw();
  expect_menu_picture(px);
  ASSERT_NE(tui_psx::gui_context(), nullptr);
  EXPECT_NEAR(tui_psx::gui_scale(), 1.f, 1e-4);
  EXPECT_NE(live_objects(), "") << "the menu's font texture, shaders and buffers";

  // Closed: nothing is drawn.
  const PsxMenuProvider *p = tarvic_ui_psx_menu_provider();
  p->set_open(p->ctx, 0);
  px = draw();
  EXPECT_EQ(at(px, 8, 8)[0], 255);
  EXPECT_EQ(at(px, 130, 360)[0], 255);
  // Sizes that are not positive draw nothing either.
  p->set_open(p->ctx, 1);
  p->draw(p->ctx, 0, kH);
  p->draw(p->ctx, kW, -1);

  p->detach(p->ctx);
  EXPECT_EQ(tui_psx::gui_context(), nullptr);
  EXPECT_EQ(live_objects(), "") << "detach releases every OpenGL object";
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr) << "the caller's (empty) GUI context is restored";

  // A second attach draws again.
  ASSERT_NO_FATAL_FAILURE(attach_and_open());
  px = draw();
  expect_menu_picture(px);
  p->detach(p->ctx);
  EXPECT_EQ(live_objects(), "");
}

TEST_F(PsxMenuGl, CallersGuiContextSurvivesTheDraw) {
  ImGuiContext *mine = ImGui::CreateContext();
  ASSERT_NO_FATAL_FAILURE(attach_and_open());
  draw();
  EXPECT_EQ(ImGui::GetCurrentContext(), mine);
  EXPECT_NE(tui_psx::gui_context(), mine);
  const PsxMenuProvider *p = tarvic_ui_psx_menu_provider();
  p->detach(p->ctx);
  EXPECT_EQ(ImGui::GetCurrentContext(), mine);
  ImGui::DestroyContext(mine);
}

}  // namespace
