#include "gl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/sw_renderer.h"
#include "support/xvfb_server.h"

namespace kelvantor::test {

HiddenGlWindow& gl_test_window() {
  // The server first, so that it outlives the window at exit.
  static const bool server = shared_xvfb(nullptr);
  (void)server;
  static HiddenGlWindow window;
  return window;
}

void GlTest::SetUp() {
  std::string error;
  ASSERT_TRUE(gl_test_window().open(&error)) << error;
}

void GlTest::TearDown() { shut_down(); }

void GlTest::bring_up(uint16_t* vram, int scale) {
  GL_BACKEND.set_scale(scale);
  GL_BACKEND.init(vram);
  ASSERT_TRUE(gl_renderer_init_context(gl_test_window().window()));
  up_ = true;
}

void GlTest::shut_down() {
  if (up_) gl_renderer_shutdown();
  up_ = false;
  GL_BACKEND.set_scale(1);
}

}  // namespace kelvantor::test
