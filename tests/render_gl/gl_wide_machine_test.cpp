// Native widescreen end to end with OpenGL: the widescreen scene disc with a
// 16:9 title file asking for native-wide drawing, run on the whole machine
// through the windowed host frame on a hidden OpenGL window. The host
// presents the 426-column target, and its read-out is the software
// renderer's wide surface after the same run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/title_ws_cull.h"
#include "config/game_config.h"
#include "debug/debug_server.h"
#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/mod_presentation.h"
#include "host/present_cadence.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"
#include "render_gl/gl_wide.h"
#include "support/machine_harness.h"
#include "support/mailbox.h"
#include "support/widescreen_title_reset.h"
#include "support/ws_wide_scene.h"

namespace kelvantor::test {
namespace {

namespace fs = std::filesystem;

struct WideRun {
  int wide_w = 0;
  std::vector<uint32_t> wide;  // 240 rows
  PresRecord last{};
  uint64_t presents = 0;
  std::string tty;
};

class GlWideMachine : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    symbols_ = ws_scene_symbols();
    ASSERT_NE(symbols_.entry, 0u);
    ASSERT_NE(symbols_.bltz, 0u);
    widescreen_engage_reset();
    dir_ = fs::temp_directory_path() / ("kv_gl_wide_machine_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    widescreen_title_reset();
    sw_wide_configure(0, 0);
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
    GlTest::TearDown();
  }

  // Boots the disc, applies the title file as start-up does, lets the game
  // start once the program is set up, and draws six frames.
  WideRun run(bool opengl) {
    WideRun out;
    MachineHarness m(test_disc_image("machine_widescreen"));
    std::string refusal;
    if (opengl && !open_gl_host(&refusal)) {
      ADD_FAILURE() << refusal;
      return out;
    }
    ws_scene_run_wide(m, symbols_, dir_.string(), opengl ? unpaced_frame : sdl_vblank_present, 200'000);
    out.tty = m.tty();
    if (opengl) {
      out.wide_w = glr::g_wide_w;
      out.presents = gl_renderer_pres_total();
      if (out.presents > 0) gl_renderer_pres_get(out.presents - 1, &out.last);
      if (out.wide_w > 0) {
        out.wide.assign(size_t(out.wide_w) * 240, 0);
        if (GL_BACKEND.render_wide_display(out.wide.data(), out.wide_w * 4, 0, 0, 240) != out.wide_w * 240)
          out.wide.clear();
      }
      close_gl_host();
    } else {
      out.wide_w = sw_wide_width();
      if (out.wide_w > 0) {
        out.wide.assign(size_t(out.wide_w) * 240, 0);
        if (sw_render_wide_display(out.wide.data(), out.wide_w * 4, 0, 0, 240) != out.wide_w * 240)
          out.wide.clear();
      }
    }
    return out;
  }
  WsSceneSymbols symbols_;
  fs::path dir_;
};

TEST_F(GlWideMachine, SixteenNineSceneIsPresentedWideAndMatchesTheSoftwareSurface) {
  const WideRun sw = run(false);
  ASSERT_EQ(sw.wide_w, 426);
  ASSERT_EQ(sw.wide.size(), size_t(426) * 240);
  widescreen_engage_reset();
  const WideRun gl = run(true);
  EXPECT_NE(gl.tty.find("kept 9 of 13 objects\n"), std::string::npos) << gl.tty;
  ASSERT_EQ(gl.wide_w, 426);
  ASSERT_EQ(gl.wide.size(), size_t(426) * 240);
  // The host showed the wide target, all 426 columns of it.
  ASSERT_GT(gl.presents, 0u);
  EXPECT_EQ(gl.last.kind, 1);
  EXPECT_EQ(gl.last.src_w, 426);
  EXPECT_EQ(gl.last.src_h, 240);
  // Flat-shaded scene at scale 1: the same 15-bit colour in every pixel,
  // the margins' objects and the moved HUD included.
  int differ = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 426; ++x) {
      const uint32_t a = gl.wide[size_t(y) * 426 + x] & 0xF8F8F8u, b = sw.wide[size_t(y) * 426 + x] & 0xF8F8F8u;
      if (a != b && differ++ < 5) ADD_FAILURE() << x << "," << y << " gl " << std::hex << a << " sw " << b;
    }
  EXPECT_EQ(differ, 0);
  const uint32_t clear = gl.wide[size_t(236) * 426 + 213] & 0xF8F8F8u;
  EXPECT_NE(gl.wide[size_t(62) * 426 + 1] & 0xF8F8F8u, clear) << "the object in the left margin";
  EXPECT_NE(gl.wide[size_t(182) * 426 + 424] & 0xF8F8F8u, clear) << "the object in the right margin";
}

}  // namespace
}  // namespace kelvantor::test
