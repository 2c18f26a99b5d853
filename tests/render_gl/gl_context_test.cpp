// The OpenGL context and its surfaces: bring-up lines, scale figures at
// scales 1-3, repeated init and shutdown, allocation retries and refusals.
#include <SDL3/SDL.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/sw_renderer.h"
#include "render_gl/gl_renderer.h"

namespace kelvantor::test {
namespace {

class GlContext : public GlTest {};

TEST_F(GlContext, ScalesOneToThreeComeUpOnLlvmpipe) {
  for (int scale = 1; scale <= 3; ++scale) {
    SCOPED_TRACE(scale);
    std::vector<uint16_t> vram = patterned_vram(1);
    testing::internal::CaptureStdout();
    bring_up(vram.data(), scale);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kelvantor: OpenGL context created ("), std::string::npos) << out;
    EXPECT_NE(out.find("llvmpipe"), std::string::npos) << out;
    EXPECT_NE(out.find("kelvantor: GL GPU pipeline ready (internal scale " + std::to_string(scale) +
                       "x, mask-bit stencil, texture window, GPU copy/upload)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("kelvantor: GL textured batching = HLE"), std::string::npos);
    GlScaleInfo info{};
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.req_scale, scale);
    EXPECT_EQ(info.out_scale, scale);
    EXPECT_EQ(info.hr_scale, scale);
    EXPECT_EQ(info.fbo_w, 1024 * scale);
    EXPECT_EQ(info.fbo_h, 512 * scale);
    EXPECT_EQ(info.gl_alloc_retries, 0);
    EXPECT_EQ(info.pixel_w, 640);
    EXPECT_GT(info.gl_max_dim, 0);
    EXPECT_EQ(GL_BACKEND.scale(), scale);
    shut_down();
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.out_scale, 0);
    EXPECT_EQ(info.fbo_w, 0);
  }
  EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

TEST_F(GlContext, InitShutdownTwiceKeepsTheDrawingInTheCpuCopy) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    bring_up(vram.data(), 2);
    GL_BACKEND.set_draw_area(0, 0, 1023, 511);
    GL_BACKEND.set_semi_transparency(0, 0);
    GL_BACKEND.set_mask_bits(0, 0);
    const uint16_t colour = uint16_t(round ? 0x03E0 : 0x001F);
    GL_BACKEND.draw_flat_triangle(10, 10, 60, 10, 10, 60, colour);
    GL_BACKEND.fill_rect(100 + 16 * round, 20, 16, 8, 0x7C00);
    // Nothing read back yet: the CPU copy lags until something reads it.
    EXPECT_NE(vram[20 * 1024 + 20], colour);
    shut_down();
    EXPECT_EQ(vram[20 * 1024 + 20], colour);
    EXPECT_EQ(vram[20 * 1024 + 100 + 16 * round], 0x7C00);
    EXPECT_EQ(gl_renderer_pipeline_ready(), 0);
  }
}

// Surface allocation that fails at some scales: retries one step lower, or
// the pipeline fails and the software renderer stays.
TEST_F(GlContext, AllocationFailuresRetryOrRefuse) {
  struct Case {
    int request;
    uint64_t fail_bits;
    bool ok;
    int scale;
    int retries;
  };
  const Case cases[] = {
      {4, (1u << 4) | (1u << 3), true, 2, 2},
      {3, 1u << 3, true, 2, 1},
      {1, 1u << 1, false, 0, 0},
      {2, (1u << 2) | (1u << 1), false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<uint16_t> vram = patterned_vram(2);
    GL_BACKEND.set_scale(c.request);
    GL_BACKEND.init(vram.data());
    gl_renderer_test_fail_alloc(c.fail_bits);
    testing::internal::CaptureStdout();
    const bool ok = gl_renderer_init_context(gl_test_window().window());
    const std::string out = testing::internal::GetCapturedStdout();
    gl_renderer_test_fail_alloc(0);
    up_ = ok;
    ASSERT_EQ(ok, c.ok) << out;
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    if (ok) {
      EXPECT_EQ(info.hr_scale, c.scale);
      EXPECT_EQ(info.out_scale, c.scale);
      EXPECT_EQ(info.fbo_w, 1024 * c.scale);
      EXPECT_EQ(info.gl_alloc_retries, c.retries);
      size_t lines = 0;
      for (size_t p = out.find("failed to allocate; retrying at"); p != std::string::npos;
           p = out.find("failed to allocate; retrying at", p + 1))
        ++lines;
      EXPECT_EQ(lines, size_t(c.retries)) << out;
      if (c.request == 4) {
        EXPECT_NE(out.find("kelvantor: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x"),
                  std::string::npos);
      }
    } else {
      EXPECT_NE(out.find("kelvantor: GL pipeline init failed — falling back to software renderer"), std::string::npos)
          << out;
      EXPECT_EQ(gl_renderer_pipeline_ready(), 0);
      // The software renderer still serves the table.
      GL_BACKEND.fill_rect(0, 0, 4, 4, 0x1234);
      EXPECT_EQ(vram[0], 0x1234);
    }
    shut_down();
  }
}

TEST_F(GlContext, AHiddenRequiredEntryPointFailsThePipeline) {
  std::vector<uint16_t> vram = patterned_vram(3);
  GL_BACKEND.init(vram.data());
  gl_renderer_test_hide_entry("glBindFragDataLocationIndexed");
  testing::internal::CaptureStdout();
  const bool ok = gl_renderer_init_context(gl_test_window().window());
  const std::string out = testing::internal::GetCapturedStdout();
  gl_renderer_test_hide_entry(nullptr);
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("glBindFragDataLocationIndexed"), std::string::npos) << out;
  EXPECT_NE(out.find("kelvantor: GL pipeline init failed — falling back to software renderer"), std::string::npos);
  GlScaleInfo info{};
  EXPECT_EQ(gl_renderer_scale_info(&info), 0);
  // The context is gone: the next bring-up works normally.
  bring_up(vram.data(), 1);
  EXPECT_EQ(gl_renderer_pipeline_ready(), 1);
  shut_down();
}

// Run in a child process by the test below: brings the renderer up under
// whatever OpenGL version the environment forces and exits 1 when it came up.
TEST(GlChild, DISABLED_BringUp) {
  HiddenGlWindow window;
  std::string error;
  ASSERT_TRUE(window.open(&error)) << error;
  std::vector<uint16_t> vram(1024 * 512);
  GL_BACKEND.init(vram.data());
  const bool ok = gl_renderer_init_context(window.window());
  if (ok) gl_renderer_shutdown();
  window.close();
  std::fflush(stdout);
  std::exit(ok ? 1 : 0);
}

// A driver that offers only OpenGL 3.0 cannot give the 3.3 core context.
TEST_F(GlContext, AnOldGlVersionRefusesTheContext) {
  std::fflush(stdout);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=GlChild.DISABLED_BringUp", "--gtest_also_run_disabled_tests",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("kelvantor: GL context creation failed ("), std::string::npos) << out;
}

}  // namespace
}  // namespace kelvantor::test
