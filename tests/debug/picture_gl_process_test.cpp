// The picture commands with the OpenGL renderer at internal scale 2, in a
// hidden window on the tests' shared Xvfb: the high-resolution screenshot is
// twice the native one and agrees with it on flat areas, and a present-path
// shot of the still picture is written by the next present.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "debug_test_util.h"
#include "disc_process_fixture.h"
#include "picture_client.h"

namespace kelvantor::debugtest {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class PictureGlProcess : public DiscProcess {};

TEST_F(PictureGlProcess, HighResolutionAndPresentShotsOfAStillPicture) {
  const int port = start_disc_windowed("picture_static", "opengl", {{"PSX_INTERNAL_RESOLUTION", "480"}});
  ASSERT_GT(port, 0) << run_->out() << run_->err();
  LiveProcess &run = *run_;
  ASSERT_NE(run.out().find("internal scale 2x"), std::string::npos) << run.out();
  ASSERT_EQ(wait_vram(port, 22, 315, "7cfe03ff"), "7cfe03ff") << "the still picture drawn";

  // Both land under "screenshots/" beside the program.
  const std::string native = (root() / "screenshots" / "native.png").string(),
                    hires = (root() / "screenshots" / "hires.png").string();
  json j = ask(port, "{\"cmd\":\"screenshot_file\",\"id\":3,\"path\":\"native.png\"}");
  ASSERT_EQ(j["width"], 320) << j.dump();
  j = ask(port, "{\"cmd\":\"screenshot_hires\",\"id\":4,\"path\":\"hires.png\"}");
  EXPECT_EQ(j["scale"], 2) << j.dump();
  EXPECT_EQ(j["width"], 640);
  EXPECT_EQ(j["height"], 480);
  Picture n, h;
  ASSERT_TRUE(n.load(native));
  ASSERT_TRUE(h.load(hires));
  ASSERT_EQ(h.w, 2 * n.w);
  ASSERT_EQ(h.h, 2 * n.h);
  // Flat areas: the backdrop outside the triangle's box and the uploaded
  // block's texels; each native pixel covers a 2 x 2 block of the high-
  // resolution picture, in the same colour: both show a 5-bit channel c
  // widened to (c << 3) | (c >> 2), the high-resolution picture from the
  // OpenGL surface as the display decoder does for the native one.
  int compared = 0, wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool backdrop = y < 16 || y > 224 || x < 16 || x > 304;
      const bool block = x >= 200 && x < 232 && y >= 150 && y < 182;
      if (!backdrop && !block) continue;
      for (int k = 0; k < 4; ++k) {
        ++compared;
        const uint8_t *hp = h.at(2 * x + (k & 1), 2 * y + (k >> 1)), *np = n.at(x, y);
        wrong += hp[0] != np[0] || hp[1] != np[1] || hp[2] != np[2];
      }
    }
  EXPECT_GT(compared, 40000);
  EXPECT_EQ(wrong, 0);

  // The present-path shot lands under "screenshots/" beside the program.
  const std::string name = "kv_picture_gl_" + std::to_string(::getpid()) + ".png";
  const fs::path shot = root() / "screenshots" / name;
  j = ask(port, "{\"cmd\":\"present_shot\",\"id\":5,\"path\":\"" + name + "\"}");
  ASSERT_EQ(j["staged"], true) << j.dump();
  const int staged = j["seq"];
  for (int i = 0; i < 200000; ++i) {
    j = ask(port, "{\"cmd\":\"present_shot_seq\",\"id\":6}");
    if (j.value("seq", 0) > staged) break;
  }
  EXPECT_GT(j["seq"].get<int>(), staged);
  EXPECT_EQ(j["wrote"], 1);
  Picture p;
  ASSERT_TRUE(p.load(shot.string()));
  std::error_code ec;
  fs::remove(shot, ec);
  fs::remove(shot.parent_path(), ec);  // only when no other shot is there
  // The hidden window on the 1280 x 1024 server is 4:3 at 2 x 240 lines.
  EXPECT_EQ(p.w, 640);
  EXPECT_EQ(p.h, 480);
  debug_send(port, "{\"cmd\":\"quit\",\"id\":9}\n");
  EXPECT_EQ(run.wait_exit(kWait), 0);
}

}  // namespace
}  // namespace kelvantor::debugtest
