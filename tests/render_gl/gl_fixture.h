// Shared set-up of the OpenGL renderer tests: the program's own Xvfb, a
// hidden window, and the renderer brought up on a caller-owned VRAM image.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_gl/gl_renderer.h"
#include "support/backend_compare.h"
#include "support/gl_window.h"

namespace kelvantor::test {

// The one hidden window of the test program (made on first use).
HiddenGlWindow& gl_test_window();

class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Brings the renderer up at `scale` on `vram` (GL_BACKEND initialised on it
  // first); fails the test when it cannot. Shutdown reads VRAM back into
  // `vram`, so a test shuts down before its image goes away.
  void bring_up(uint16_t* vram, int scale);
  void shut_down();
  bool up_ = false;
};

}  // namespace kelvantor::test
