// The real program with OpenGL in a hidden window on the widescreen scene
// disc, its title file asking for 16:9 native-wide drawing: the present-
// path screenshot is a 16:9 picture whose left margin shows the object
// drawn left of the 4:3 picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"
#include "picture_client.h"
#include "support/ws_wide_scene.h"

namespace kelvantor::debugtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PictureGlWideProcess : public DiscProcess {};

TEST_F(PictureGlWideProcess, SixteenNineScreenshotShowsTheMarginObject) {
  const kelvantor::test::WsSceneSymbols symbols = kelvantor::test::ws_scene_symbols();
  ASSERT_NE(symbols.entry, 0u);
  const fs::path game = write(
      "game.toml", kelvantor::test::ws_scene_toml(symbols, "16:9", "native_wide = true\nnw_hud_corners = true\n"));
  // The program runs from its own copy in the test's folder: the player
  // settings it reads and writes there are the test's own, never another
  // run's choice of aspect.
  const int port = start_disc_windowed("machine_widescreen", "opengl", {}, {"--game", game.string()});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  LiveProcess& run = *run_;
  // The game started and drew the widened scene.
  ASSERT_TRUE(run.wait_err("tty: kept 9 of 13 objects", kWait)) << run.out() << run.err();
  EXPECT_NE(run.out().find("kelvantor: widescreen 16:9 (native-wide"), std::string::npos) << run.out();

  // One present-path shot (written by the next present under "screenshots/"
  // beside the program).
  auto take_shot = [&](int n, Picture* p) {
    const std::string name = "kv_picture_gl_wide_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".png";
    const fs::path shot = root() / "screenshots" / name;
    json j = ask(port, "{\"cmd\":\"present_shot\",\"id\":5,\"path\":\"" + name + "\"}");
    if (j["staged"] != true) return false;
    const int staged = j["seq"];
    for (int i = 0; i < 200000; ++i) {
      j = ask(port, "{\"cmd\":\"present_shot_seq\",\"id\":6}");
      if (j.value("seq", 0) > staged) break;
    }
    const bool ok = j.value("seq", 0) > staged && j.value("wrote", 0) == 1 && p->load(shot.string());
    std::error_code ec;
    fs::remove(shot, ec);
    fs::remove(shot.parent_path(), ec);  // only when no other shot is there
    return ok;
  };
  // The wide surface (426 x 240) fills a wide picture.
  Picture p;
  auto wide_at = [&](int x, int y) { return p.at(x * p.w / 426 + p.w / 852, y * p.h / 240 + p.h / 480); };
  auto same = [](const uint8_t* a, const uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
  // The first frames after the game starts are still shown 4:3 (pillars at
  // the sides) while the scene is recognised; shots are taken until the
  // picture reaches the window's left edge.
  bool wide = false;
  for (int n = 0; n < 200 && !wide; ++n) {
    ASSERT_TRUE(take_shot(n, &p)) << "shot " << n;
    ASSERT_GT(p.w, 0);
    const uint8_t* edge = wide_at(1, 236);
    wide = edge[0] | edge[1] | edge[2];
  }
  ASSERT_TRUE(wide) << "the picture stayed 4:3";
  debug_send(port, "{\"cmd\":\"quit\",\"id\":9}\n");
  EXPECT_EQ(run.wait_exit(kWait), 0);

  // The window took the title's aspect: 16:9 within a pixel of rounding.
  EXPECT_NEAR(double(p.w) / p.h, 16.0 / 9.0, 0.01) << p.w << "x" << p.h;
  // Column 1 near row 62 is the object drawn at x = -53, on the clear
  // colour of row 236; the HUD moved into the corners.
  const uint8_t* clear = wide_at(213, 236);
  EXPECT_TRUE(same(wide_at(1, 236), clear)) << "the clear reaches the left margin";
  EXPECT_FALSE(same(wide_at(1, 62), clear)) << "no object in the left margin";
  EXPECT_FALSE(same(wide_at(424, 182), clear)) << "no object in the right margin";
  const uint8_t* hud = wide_at(8, 8);
  EXPECT_GT(hud[0], 0xF0);
  EXPECT_GT(hud[1], 0xF0);
  EXPECT_LT(hud[2], 0x10) << "the yellow HUD corner at the surface's left edge";
}

}  // namespace
}  // namespace kelvantor::debugtest
