// The triangle log: nothing without its switch file, one line per batched
// triangle while "<name>.on" exists, the switch looked at once per host
// frame.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_counter.h"
#include "gl_fixture.h"
#include "render_gl/gl_internal.h"
#include "render_gl/gl_renderer.h"
#include "support/temp_path.h"

namespace kelvantor::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class GlTriLog : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    std::string dir_text = kelvantor::test::temp_path("kv_tri_log_XXXXXX");
    char* dir = dir_text.data();
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/tris.log";
    setenv("PSX_PGXP_TRI_LOG", log_.c_str(), 1);
    glr::pgxp_tri_log_reset_for_test();
    vram_.assign(1024 * 512, 0);
    bring_up(vram_.data(), 1);
    base_draw_state(GL_BACKEND);
    GL_BACKEND.set_draw_area(0, 0, 639, 479);
  }
  void TearDown() override {
    GlTest::TearDown();
    unsetenv("PSX_PGXP_TRI_LOG");
    glr::pgxp_tri_log_reset_for_test();
    std::remove((log_ + ".on").c_str());
    std::remove(log_.c_str());
    rmdir(dir_.c_str());
  }
  void set_switch(bool on) {
    if (on) std::fclose(std::fopen((log_ + ".on").c_str(), "w"));
    else std::remove((log_ + ".on").c_str());
  }
  void flat() { GL_BACKEND.draw_flat_triangle(10, 10, 20, 10, 10, 20, 0x1F); }
  std::string dir_, log_;
  std::vector<uint16_t> vram_;
};

TEST_F(GlTriLog, LinesWhileTheSwitchFileExists) {
  flat();  // no switch file: no log at all
  EXPECT_EQ(glr::pgxp_tri_log(), nullptr);
  set_switch(true);
  flat();  // same host frame: the switch is not looked at again
  EXPECT_EQ(glr::pgxp_tri_log(), nullptr);

  ++s_frame_count;
  flat();
  GL_BACKEND.set_semi_transparency(1, 1);
  GL_BACKEND.set_precise_triangle(1, 5 << 16, 6 << 16, (30 << 16) + 32768, 6 << 16, 5 << 16, 40 << 16);
  GL_BACKEND.set_depth_triangle(1, 100.0f, 200.0f, 300.0f);
  GL_BACKEND.draw_textured_triangle(5, 6, 0, 0, 30, 6, 8, 0, 5, 40, 0, 8, 0, 480, 10);
  GL_BACKEND.set_semi_transparency(0, 0);
  GL_BACKEND.fill_rect(0, 0, 4, 4, 0);  // not a triangle

  set_switch(false);
  flat();  // still the same frame: logged
  ++s_frame_count;
  flat();  // the switch is gone: the log is closed, nothing written
  EXPECT_EQ(glr::pgxp_tri_log(), nullptr);

  const std::string g = "G 0 -1 0 10.000 10.000 0.0 20.000 10.000 0.0 10.000 20.000 0.0 area 0 0 639 479\n";
  const std::string first =
      g + "T 0 1 1 5.000 6.000 100.0 30.500 6.000 200.0 5.000 40.000 300.0 area 0 0 639 479\n" + g;
  EXPECT_EQ(read_file(log_), first);

  // Switched on again later: appended.
  set_switch(true);
  ++s_frame_count;
  flat();
  set_switch(false);
  ++s_frame_count;
  flat();
  EXPECT_EQ(read_file(log_), first + g);
}

}  // namespace
}  // namespace kelvantor::test
