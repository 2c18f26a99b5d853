// Frame generation's control surface while the render thread does not run
// generation: everything answers "off".
#include <gtest/gtest.h>

#include <string>

#include "framegen/frame_gen.h"

namespace {

TEST(FrameGenControl, OffAnswersAndDiagnostics) {
  EXPECT_EQ(gl_renderer_frame_generation(), 0);
  gl_renderer_frame_gen_hold(0, 1.0);
  uint64_t generated = 9, real = 9, measured = 9, cost = 9;
  gl_renderer_frame_gen_counts(&generated, &real);
  EXPECT_EQ(generated, 0u);
  EXPECT_EQ(real, 0u);
  EXPECT_EQ(gl_renderer_frame_gen_costs(&generated, &measured, &cost), 0u);
  EXPECT_EQ(measured, 0u);
  EXPECT_DOUBLE_EQ(gl_renderer_frame_gen_real_share(), 1.0);

  gl_renderer_frame_gen_configure(143.96, 59.94);
  char buf[2048];
  const int n = gl_renderer_frame_gen_json(buf, sizeof buf);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, int(sizeof buf));
  const std::string body(buf);
  EXPECT_EQ(body.rfind("\"enabled\":0,\"active\":0,\"forced\":0,\"generated\":0,", 0), 0u) << body;
  EXPECT_NE(body.find("\"refresh_hz\":144.0,"), std::string::npos) << body;
  EXPECT_NE(body.find("\"noplan_why\":\"\","), std::string::npos) << body;
  gl_renderer_frame_gen_configure(0, 0);
}

}  // namespace
