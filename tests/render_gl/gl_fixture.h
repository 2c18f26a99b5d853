// Shared set-up of the OpenGL renderer tests: the program's own Xvfb, a
// hidden window, and the renderer brought up on a caller-owned VRAM image.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
  // With KELVANTOR_TEST_GL_RENDER_THREAD=1 (the "gl_rt" runs) the render
  // thread is started too, with the OpenGL table active.
  void bring_up(uint16_t* vram, int scale);
  void shut_down();
  // The table the GPU core would call now (GL_BACKEND, or GL_RT_BACKEND while
  // the render thread runs), with uploads and pixel writes also stored in
  // the image given to bring_up, as the GPU core keeps its own copy.
  GrBackend table() const;
  bool up_ = false;
};

// Resizes the hidden window to w x h pixels, lets the GL drawable take the
// size (a few blank presents) and sets the 4:3 display aspect.
void size_test_window(int w, int h);

// A windowed session's OpenGL host for the machine of the test: the OpenGL
// table on the GPU core's VRAM, the host frame windowed, and a hidden
// 640-wide game window. False with the window's refusal. close_gl_host puts
// the software table and a headless host frame back.
bool open_gl_host(std::string* refusal);
void close_gl_host();

// True when the "gl_rt" runs force the render thread on.
bool gl_render_thread_forced();

// A DuckStation-layout pack made from its own dump: the one 64 x 64 PNG in
// `pack`/dumps, colours inverted and scaled 4x, written under the same name
// into `pack`/replacements. Empty on success, else what went wrong.
std::string replace_dump_inverted_4x(const std::filesystem::path& pack);

// Pixels of two pictures `w` wide that differ (a size mismatch fails the
// test); the first five are reported.
int differing(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int w);

}  // namespace kelvantor::test
