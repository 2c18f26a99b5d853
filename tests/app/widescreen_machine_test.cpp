// A title's widescreen end to end on the whole machine: the widescreen scene
// disc (13 GTE-projected objects across screen x -100..420, culled by the
// program's own BLTZ and SLTI, two HUD rectangles in the top corners) runs
// with a game.toml written from the program's symbol map, loaded and applied
// as start-up does, the session's aspect step and its headless host frame on
// every blank, and the game-start latch set once the program is up.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/title_ws_cull.h"
#include "app_fixture.h"
#include "config/game_config.h"
#include "core/gte.h"
#include "core/gte_projection.h"
#include "debug/debug_server.h"
#include "devices/timers_vblank.h"
#include "gpu/gpu.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/sw_renderer.h"
#include "gpu/ws_config.h"
#include "gpu/ws_cull.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/live_settings.h"
#include "host/mod_presentation.h"
#include "host/video_settings.h"
#include "support/argb_golden.h"
#include "support/gpu_vram_golden.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/mailbox.h"
#include "support/widescreen_title_reset.h"
#include "support/ws_wide_scene.h"

namespace {

using kelvantor::apptest::TempTree;
using kelvantor::test::MachineHarness;
namespace fs = std::filesystem;

constexpr uint32_t kObjects = 13;

using SceneSymbols = kelvantor::test::WsSceneSymbols;
using kelvantor::test::ws_scene_symbols;

std::string scene_toml(const SceneSymbols &s, const std::string &aspect, const std::string &widescreen_lines) {
  return kelvantor::test::ws_scene_toml(s, aspect, widescreen_lines);
}

struct WidescreenRun {
  uint32_t frames = 0, kept = 0;
  std::vector<uint16_t> vram;
  int wide_w = 0;               // the native-wide surface's width, 0 without one
  std::vector<uint32_t> wide;   // its 240 rows
  std::string tty;
  int32_t mode = -1;            // the layer's mode after the run
};

class WidescreenMachine : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    symbols_ = ws_scene_symbols();
    ASSERT_NE(symbols_.bltz, 0u);
    ASSERT_EQ(symbols_.slti, symbols_.bltz + 8) << "the routine's layout";
    ASSERT_NE(symbols_.entry, 0u);
    ASSERT_NE(symbols_.hud, 0u);
    kelvantor::test::widescreen_engage_reset();
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    kelvantor::test::widescreen_title_reset();
    sw_wide_configure(0, 0);
    TempTree::TearDown();
  }

  // Boots the scene disc; with a title file, loads and applies it and runs
  // the session's aspect step first. The game starts once the program is
  // set up; then it draws `frames` frames.
  WidescreenRun run(const std::string &toml, uint64_t frames = 6) {
    MachineHarness m(kelvantor::test::test_disc_image("machine_widescreen"));
    if (!toml.empty()) {
      const KelvantorV4::GameConfig cfg = KelvantorV4::load_game_config(write("game.toml", toml));
      KelvantorV4::apply_title_widescreen(cfg);
      g_video_aspect_num = cfg.runtime.aspect_width;
      g_video_aspect_den = cfg.runtime.aspect_height;
      if (3 * g_video_aspect_num != 4 * g_video_aspect_den) refresh_widescreen_projection();
    }
    gpu_set_vblank_callback(sdl_vblank_present);
    m.run_until([](const MachineHarness &h) { return h.mailbox().has_value(); }, 200 * 564480ull);
    EXPECT_TRUE(m.mailbox()) << "the program never finished its setup\n" << m.tty();
    fntrace_mark_game_started();
    const auto drawn = m.run_frames(frames);
    m.run_cycles(200'000);  // the last frame's drawing
    gpu_set_vblank_callback(nullptr);
    EXPECT_FALSE(drawn.ended) << m.tty();
    WidescreenRun out;
    if (const auto box = m.mailbox(); box && box->results.size() == 2) {
      out.frames = box->results[0];
      out.kept = box->results[1];
    }
    out.vram.assign(m.vram(), m.vram() + kVramWidth * 512);
    out.tty = m.tty();
    out.mode = ws_mode;
    out.wide_w = sw_wide_width();
    if (out.wide_w > 0) {
      out.wide.assign(size_t(out.wide_w) * 240, 0);
      if (sw_render_wide_display(out.wide.data(), out.wide_w * 4, 0, 0, 240) != out.wide_w * 240) out.wide.clear();
    }
    return out;
  }
  SceneSymbols symbols_;
};

uint32_t argb_at(const WidescreenRun &r, int x, int y) { return r.wide[size_t(y) * size_t(r.wide_w) + size_t(x)]; }

// The HUD rectangles' colours as the wide surface shows them.
constexpr uint32_t kHudLeft = 0x00F8F800u, kHudRight = 0x0000F8F8u;

TEST_F(WidescreenMachine, NativeWideKeepsTheRevealedObjectsAndMovesTheHudOut) {
  const WidescreenRun r = run(scene_toml(symbols_, "16:9", "native_wide = true\nnw_hud_corners = true\n"));
  EXPECT_GE(r.frames, 5u);
  EXPECT_EQ(r.kept, 9u) << "every object inside -53..372: " << r.tty;
  EXPECT_NE(r.tty.find("kept 9 of 13 objects\n"), std::string::npos) << r.tty;
  EXPECT_EQ(r.mode, 2);
  ASSERT_EQ(r.wide_w, 426);
  ASSERT_EQ(r.wide.size(), size_t(426) * 240);
  // The 4:3 picture sits 53 pixels in; the HUD corners moved 53 further out:
  // the left one from x 4 to -49 (surface 4), the right one from 292 to 345
  // (surface 398).
  EXPECT_EQ(argb_at(r, 4, 4) & 0x00F8F8F8u, kHudLeft);
  EXPECT_EQ(argb_at(r, 4 + 23, 4 + 15) & 0x00F8F8F8u, kHudLeft);
  EXPECT_NE(argb_at(r, 57, 4) & 0x00F8F8F8u, kHudLeft) << "nothing left at the 4:3 place";
  EXPECT_EQ(argb_at(r, 398, 4) & 0x00F8F8F8u, kHudRight);
  EXPECT_EQ(argb_at(r, 398 + 23, 4 + 15) & 0x00F8F8F8u, kHudRight);
  EXPECT_NE(argb_at(r, 345, 4) & 0x00F8F8F8u, kHudRight) << "nothing left at the 4:3 place";
  // The objects at x -53 (row 2: apex y 30 + 2 * 15 - 6) and 372 (row 10)
  // are drawn in the margins, at surface x 0 and 425; the clear reaches
  // both margins.
  const uint32_t clear = argb_at(r, 213, 236) & 0x00F8F8F8u;
  EXPECT_EQ(argb_at(r, 1, 236) & 0x00F8F8F8u, clear);
  EXPECT_EQ(argb_at(r, 424, 236) & 0x00F8F8F8u, clear);
  EXPECT_NE(argb_at(r, 1, 62) & 0x00F8F8F8u, clear) << "no object in the left margin";
  EXPECT_NE(argb_at(r, 424, 182) & 0x00F8F8F8u, clear) << "no object in the right margin";
  // Checked by eye once: the dark blue clear across all 426 columns, nine
  // triangles on their diagonal, the HUD in the surface's corners.
  EXPECT_TRUE(kelvantor::test::argb_matches_golden("ws_native_wide_composite", r.wide.data(), r.wide_w, 240,
                                                   r.wide_w * 4, 0x852835416DE0D5E2ull));
}


// Stretch: the GTE squeezes x by 3:4 about the centre, so every object (at
// -35..355) passes the widened cull; the HUD is squashed toward its corners
// by the automatic UI pass. The picture is VRAM's 320 x 240.
TEST_F(WidescreenMachine, StretchSqueezesTheSceneAndSquashesTheHud) {
  const WidescreenRun r = run(scene_toml(symbols_, "16:9", "native_wide = false\nauto_ui_squash = true\n"));
  EXPECT_EQ(r.mode, 1);
  EXPECT_EQ(r.kept, kObjects) << r.tty;
  EXPECT_NE(r.tty.find("kept 13 of 13 objects\n"), std::string::npos) << r.tty;
  EXPECT_EQ(r.wide_w, 0) << "no native-wide surface";
  const auto at = [&](int x, int y) { return r.vram[size_t(y) * kVramWidth + size_t(x)]; };
  const uint16_t yellow = 0x03FF, cyan = 0x7FE0, background = at(160, 236);
  // The HUD rectangles, 24 wide at x 4 and 292, squashed to 18 toward the
  // picture's edges: x 3..20 and 299..316.
  EXPECT_EQ(at(3, 4), yellow);
  EXPECT_EQ(at(20, 19), yellow);
  EXPECT_EQ(at(21, 4), background);
  EXPECT_EQ(at(298, 4), background);
  EXPECT_EQ(at(299, 4), cyan);
  EXPECT_EQ(at(316, 19), cyan);
  // The object at x 250 (row 7, base at y 141) is drawn about x 227.
  EXPECT_NE(at(227, 139), background);
  EXPECT_EQ(at(250, 139), background);
  EXPECT_TRUE(kelvantor::test::vram_matches_golden("ws_stretch_scene", r.vram.data(), 0, 0, 320, 240, 0x3DA1D3CA0C789DC4ull));
}

// 4:3 with the same tables gives what the program gives without any title
// file: the vanilla cull (x 0..319: 5 objects) and the same VRAM.
TEST_F(WidescreenMachine, FourThreeEqualsTheRunWithoutATitleFile) {
  const WidescreenRun plain = run("");
  EXPECT_EQ(plain.kept, 5u) << plain.tty;
  EXPECT_NE(plain.tty.find("kept 5 of 13 objects\n"), std::string::npos) << plain.tty;
  EXPECT_EQ(plain.mode, 0);
  TearDown();
  SetUp();
  const WidescreenRun four_three = run(scene_toml(symbols_, "4:3", "native_wide = true\nnw_hud_corners = true\n"));
  EXPECT_EQ(four_three.kept, 5u) << four_three.tty;
  EXPECT_EQ(four_three.mode, 0);
  EXPECT_EQ(four_three.wide_w, 0);
  EXPECT_TRUE(four_three.vram == plain.vram) << "VRAM differs from the run without game.toml";
  EXPECT_TRUE(kelvantor::test::vram_matches_golden("ws_four_three_scene", plain.vram.data(), 0, 0, 320, 240,
                                                   0x9FF0F696E30AB558ull));
}

// The real program, headless, on the same disc with the title file beside
// it: the game starts at the program's entry, the widescreen engages then,
// and the program's TTY shows the widened count with 16:9, the vanilla one
// with 4:3.
class WidescreenProgram : public TempTree {
 protected:
  kelvantor::apptest::RunResult run(const std::string &toml) {
    const fs::path build = KELVANTOR_BINARY_DIR;
    const fs::path game = write("game.toml", toml);
    // The program believes it runs from the test's folder, with the build's
    // own BIOS beside it: the player settings it reads and writes there are
    // the test's own, never another test's choice of aspect.
    fs::create_directories(root() / "bios");
    fs::copy_file(build / "bios/openbios.bin", root() / "bios/openbios.bin", fs::copy_options::overwrite_existing);
    return kelvantor::apptest::run_kelvantor(
        exe(),
        {"--headless", "--bios", "bios/openbios.bin", "--disc",
         (build / "discs/machine_widescreen/machine_widescreen.cue").string(), "--memcard-dir",
         (root() / "cards").string(), "--game", game.string()},
        root(), {{"PSX_EXIT_AFTER_MS", "4000"}});
  }
  // The program's last "kept" line, "" when it printed none.
  static std::string last_kept(const std::string &err) {
    const size_t at = err.rfind("tty: kept ");
    if (at == std::string::npos) return "";
    return err.substr(at, err.find('\n', at) - at);
  }
};

TEST_F(WidescreenProgram, TheTtyShowsTheWidenedCountWithSixteenNineAndTheVanillaOneWithFourThree) {
  const SceneSymbols s = ws_scene_symbols();
  ASSERT_NE(s.entry, 0u);
  const std::string lines = "native_wide = true\nnw_hud_corners = true\n";
  auto r = run(scene_toml(s, "16:9", lines));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("kelvantor: widescreen 16:9 (native-wide, present 1:1 + sprite tags; engages at game entry)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(last_kept(r.err), "tty: kept 9 of 13 objects") << r.err;

  r = run(scene_toml(s, "4:3", lines));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("kelvantor: widescreen "), std::string::npos) << r.out;
  EXPECT_EQ(last_kept(r.err), "tty: kept 5 of 13 objects") << r.err;
  EXPECT_EQ(r.err.find("tty: kept 9"), std::string::npos) << r.err;
}

}  // namespace
