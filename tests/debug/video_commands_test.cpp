// The live video settings commands and the renderer and overlay diagnostics
// in process, on the software backend: argument tables with the values the
// setters read back, the errors, the least forms of the OpenGL-only
// commands, the ring listings' bounds and the overlay picture.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/gte_projection.h"
#include "debug_test_machine.h"
#include "host/present_ring.h"
#include "host/video_settings.h"
#include "render_gl/gl_renderer.h"
#include "support/saved_env.h"
#include "state/rewind.h"

namespace {

namespace fs = std::filesystem;
using kelvantor::debugtest::ask_joined;
using kelvantor::debugtest::DebugMachine;

class VideoCommands : public DebugMachine {
 protected:
  static std::string ask(const std::string &name, const std::string &args = "") {
    return run("{\"cmd\":\"" + name + "\",\"id\":3" + args + "}");
  }
  static std::string error(const std::string &text) {
    return "{\"id\":3,\"ok\":false,\"error\":\"" + text + "\"}\n";
  }
};

TEST_F(VideoCommands, SwitchFamilyReadsBackWhatTheSetterStored) {
  const struct {
    const char *cmd, *member, *args;
    int want;
  } rows[] = {
      {"post_aa", "mode", ",\"mode\":2", 2},
      {"post_aa", "mode", ",\"mode\":-1", 2},  // negative: unchanged
      {"post_aa", "mode", "", 2},
      {"post_aa", "mode", ",\"mode\":5", 0},
      {"post_aa", "mode", ",\"mode\":\"1\"", 1},
      {"dithering", "mode", ",\"mode\":2", 2},
      {"dithering", "mode", ",\"mode\":3", 0},
      {"accurate_blending", "on", ",\"on\":7", 1},
      {"accurate_blending", "on", ",\"on\":0", 0},
      {"gl_ws_ablate", "mode", ",\"mode\":3", 3},
      {"gl_ws_ablate", "mode", ",\"mode\":4", 0},
      {"gl_wide_fast", "on", ",\"on\":9", 1},
      {"gl_wide_fast", "on", ",\"on\":0", 0},
      {"gl_texwin_batch", "on", ",\"on\":0", 0},
      {"gl_texwin_batch", "on", ",\"on\":3", 1},
      {"texture_filter", "mode", ",\"mode\":0", 0},
      {"texture_filter", "mode", ",\"mode\":2", 1},  // software: on or off
  };
  for (const auto &r : rows) {
    const auto j = ask_joined(r.cmd, r.args);
    EXPECT_EQ(j["ok"], true) << r.cmd << r.args;
    EXPECT_EQ(j[r.member], r.want) << r.cmd << r.args;
  }
  const auto aa = ask_joined("post_aa");
  EXPECT_EQ(aa["gpu_us"], 0.0);
  EXPECT_TRUE(aa["passes"].is_number_unsigned());
}

TEST_F(VideoCommands, ResolutionArgumentsAreCheckedBeforeAnythingChanges) {
  PsxHostVideoSettings before{};
  psx_video_current(&before);
  const struct {
    const char *args, *err;
  } rows[] = {
      {"", "video_set needs internal_resolution and/or supersample"},
      {",\"supersample\":999", "invalid supersample (1000..4000 thousandths)"},
      {",\"supersample\":4001", "invalid supersample (1000..4000 thousandths)"},
      {",\"internal_resolution\":0", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {",\"internal_resolution\":-3", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {",\"internal_resolution\":8641", "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {",\"internal_resolution\":960,\"supersample\":999", "invalid supersample (1000..4000 thousandths)"},
  };
  for (const auto &r : rows) EXPECT_EQ(ask("video_set", r.args), error(r.err)) << r.args;
  PsxHostVideoSettings after{};
  psx_video_current(&after);
  EXPECT_EQ(after.internal_resolution, before.internal_resolution);
  EXPECT_EQ(after.supersample, before.supersample);
  // A good request answers the values asked for and the applied ones, and
  // leaves an empty line after its reply.
  const std::string text = ask("video_set", ",\"supersample\":1500");
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["supersample"], 1500);
  EXPECT_EQ(j["internal_resolution"], before.internal_resolution);
  EXPECT_TRUE(j.contains("applied_internal_resolution"));
  EXPECT_TRUE(j.contains("restart_pending"));
}

TEST_F(VideoCommands, AspectsSquashAndWindow) {
  int32_t num = 0, den = 0;
  EXPECT_EQ(ask("ws_aspect", ",\"num\":16,\"den\":9"), "{\"id\":3,\"ok\":true,\"num\":16,\"den\":9}\n");
  gte_ws_squash(&num, &den);
  EXPECT_EQ(num, 3);
  EXPECT_EQ(den, 4);
  EXPECT_EQ(ask("ws_aspect", ",\"num\":4,\"den\":3"), "{\"id\":3,\"ok\":true,\"num\":4,\"den\":3}\n");
  gte_ws_squash(&num, &den);
  EXPECT_EQ(num, den);
  for (const char *bad : {",\"num\":0,\"den\":3", ",\"num\":4", ",\"num\":-16,\"den\":9", ""})
    EXPECT_EQ(ask("ws_aspect", bad), error("need num>0 den>0 (4 3 = squash off)")) << bad;

  const std::string refused = error("invalid display aspect (4:3 or wider, terms 1..99)");
  EXPECT_EQ(ask("display_aspect", ",\"num\":16,\"den\":9"),
            "{\"id\":3,\"ok\":true,\"num\":16,\"den\":9,\"adaptive\":0}\n");
  EXPECT_EQ(ask("display_aspect", ",\"num\":5,\"den\":4"), refused);
  EXPECT_EQ(ask("display_aspect", ",\"num\":100,\"den\":9"), refused);
  EXPECT_EQ(ask("display_aspect", ""), refused);
  EXPECT_EQ(ask("display_aspect", ",\"num\":0,\"den\":0,\"adaptive\":1"),
            "{\"id\":3,\"ok\":true,\"num\":0,\"den\":0,\"adaptive\":1}\n");
  EXPECT_EQ(ask("display_aspect", ",\"num\":4,\"den\":3"), "{\"id\":3,\"ok\":true,\"num\":4,\"den\":3,\"adaptive\":0}\n");

  // No window in this process.
  EXPECT_EQ(ask("window_size", ",\"w\":640,\"h\":480"), error("need a window and 64<=w,h<=16384"));
  EXPECT_EQ(ask("window_size", ",\"w\":63,\"h\":480"), error("need a window and 64<=w,h<=16384"));
}

TEST_F(VideoCommands, ScanlinesTextureLodAndBloomKeepWhatIsOutOfRange) {
  EXPECT_EQ(ask("scanline", ",\"on\":1,\"pct\":40"), "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
  EXPECT_EQ(ask("scanline", ",\"pct\":150"), "{\"id\":3,\"ok\":true,\"scanlines\":1,\"strength_pct\":40}\n");
  EXPECT_EQ(ask("scanline", ",\"on\":0,\"pct\":150"), "{\"id\":3,\"ok\":true,\"scanlines\":0,\"strength_pct\":40}\n");
  EXPECT_EQ(ask("scanline", ",\"pct\":0"), "{\"id\":3,\"ok\":true,\"scanlines\":0,\"strength_pct\":0}\n");

  EXPECT_EQ(ask("texture_lod", ",\"mode\":1,\"aniso\":4"), "{\"id\":3,\"ok\":true,\"mode\":1,\"aniso\":4}\n");
  EXPECT_EQ(ask("texture_lod", ",\"aniso\":32"), "{\"id\":3,\"ok\":true,\"mode\":1,\"aniso\":16}\n");
  EXPECT_EQ(ask("texture_lod", ",\"mode\":0"), "{\"id\":3,\"ok\":true,\"mode\":0,\"aniso\":16}\n");
  EXPECT_EQ(ask("texture_lod", ",\"aniso\":0"), "{\"id\":3,\"ok\":true,\"mode\":0,\"aniso\":1}\n");

  auto b = ask_joined("bloom", ",\"strength\":1.5,\"threshold\":0.25");
  EXPECT_DOUBLE_EQ(b["strength"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(b["threshold"].get<double>(), 0.25);
  b = ask_joined("bloom", ",\"strength\":3,\"threshold\":0");
  EXPECT_DOUBLE_EQ(b["strength"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(b["threshold"].get<double>(), 0.25);
  EXPECT_EQ(b["timed"], 0);
  EXPECT_EQ(b["us_mean"], 0.0);
}

TEST_F(VideoCommands, DynamicResolutionAndTexturePackErrors) {
  EXPECT_EQ(ask("dynres_force", ""), error("need scale (0 releases)"));
  EXPECT_EQ(ask("dynres_force", ",\"scale\":-1"), error("need scale (0 releases)"));
  EXPECT_EQ(ask("dynres_force", ",\"scale\":2"), error("dynamic resolution is not on"));
  EXPECT_EQ(ask("dynres_check", ""), error("need seq"));
  EXPECT_EQ(ask("dynres_check", ",\"seq\":\"1,2,1\""), error("runtime scale steps are not available"));
  EXPECT_EQ(ask_joined("dynres")["ok"], true);
  EXPECT_EQ(ask_joined("display_timing")["ok"], true);
  const auto perf = ask_joined("perf");
  EXPECT_EQ(perf["measurement"], "host_api_completion");

  EXPECT_EQ(ask("hd_textures", ",\"dump\":2"), error("replacements and dump must be 0 or 1"));
  EXPECT_EQ(ask("hd_textures", ",\"replacements\":-2"), error("replacements and dump must be 0 or 1"));
  EXPECT_EQ(ask("hd_textures", ",\"dump\":1"),
            error("no texture pack is configured; enable the mod and click Play"));
  const auto hd = ask_joined("hd_textures");
  EXPECT_EQ(hd["backend"], "software");
  EXPECT_EQ(hd["replacement_backend_supported"], false);
  EXPECT_EQ(hd["active"], false);

  const auto info = ask_joined("video_info");
  EXPECT_EQ(info["backend"], "software");
  EXPECT_EQ(info["gl"], 0);
  EXPECT_EQ(info["alloc_scale"], 0);
  EXPECT_EQ(info["dynamic"], 0);
  EXPECT_GE(info["internal_lines"].get<int>(), 1);

  const auto nw = ask_joined("ws_nw", ",\"on\":1");
  EXPECT_EQ(nw["native_wide"], 1);
  EXPECT_EQ(ask_joined("ws_nw", ",\"on\":0")["native_wide"], 0);
}

TEST_F(VideoCommands, GlOnlyDiagnosticsAnswerTheirLeastForms) {
  EXPECT_EQ(ask("gl_fbo_peek", ""), error("GL pipeline inactive or rect out of range"));
  EXPECT_EQ(ask("gl_vram_diff", ""), error("GL pipeline inactive"));
  EXPECT_EQ(ask_joined("render_thread")["active"], 0);
  EXPECT_EQ(ask_joined("frame_gen")["enabled"], 0);
  const auto interp = ask_joined("gl_interp");
  EXPECT_EQ(interp["source"].is_string(), true);
  EXPECT_EQ(ask_joined("hd_uploads", ",\"x\":5,\"y\":5")["count"], 0);
  EXPECT_EQ(ask_joined("fmv_hd")["ok"], true);
  const auto status = ask_joined("overlay_status");
  EXPECT_EQ(status["rewind_open"], false);
  EXPECT_EQ(status["save_menu_open"], false);
}

TEST_F(VideoCommands, RingListingsAreBoundedByCountAndBuffer) {
  present_ring_reset_for_tests();
  EXPECT_EQ(ask("present_ring", ""), "{\"id\":3,\"ok\":true,\"total\":0,\"events\":[]}\n");
  for (int i = 0; i < 5000; ++i) present_ring_commit(uint8_t(i % 5), 320, 240, 320);
  auto all = ask_joined("present_ring", ",\"n\":100000");
  EXPECT_EQ(all["total"], 5000);
  ASSERT_EQ(all["events"].size(), 4096u);
  EXPECT_EQ(all["events"][0][0], 5000 - 4096);
  EXPECT_EQ(all["events"][4095][0], 4999);
  EXPECT_EQ(all["events"][4095][2], "?");  // kind 4
  EXPECT_EQ(all["events"][4094][2], "canonical");
  const auto three = ask_joined("present_ring", ",\"n\":3");
  ASSERT_EQ(three["events"].size(), 3u);
  EXPECT_EQ(three["events"][0][0], 4997);
  // n 0 is clamped to 1; one entry fits the bound of 96 bytes.
  EXPECT_LE(ask_joined("present_ring", ",\"n\":0")["events"].size(), 1u);
  present_ring_reset_for_tests();

  // The renderer's rings with nothing recorded.
  const auto coh = ask_joined("gl_coh_ring", ",\"n\":0");
  EXPECT_TRUE(coh["events"].empty());
  const auto pres = ask_joined("gl_present_ring");
  EXPECT_TRUE(pres["events"].is_array());
  EXPECT_TRUE(pres["now_ms"].is_number_unsigned());
}

class OverlayImage : public VideoCommands {
 protected:
  void TearDown() override {
    // The rewind test turns rewind on; its decision and history are the
    // process's, so they go back to the start-up state here.
    KelvantorV4::rewind_test::reset();
    VideoCommands::TearDown();
  }
  // Debug clients name files under the screenshot folder.
  kelvantor::debugtest::ClientFolder folder_{"overlay_image"};
};

TEST_F(OverlayImage, RewindStripIsWrittenAsItsPixels) {
  const std::string name = folder_.name("rewind.png"), path = folder_.path("rewind.png");
  const std::string args = ",\"panel\":\"rewind\",\"path\":\"" + name + "\"";
  EXPECT_EQ(ask("overlay_image", ",\"panel\":\"rewind\""), error("panel and path required"));
  EXPECT_EQ(ask("overlay_image", ",\"panel\":\"Rewind\",\"path\":\"" + name + "\""),
            error("panel must be save_states or rewind"));
  EXPECT_EQ(ask("overlay_image", args), error("overlay is not open"));
  EXPECT_EQ(ask("overlay_image", ",\"panel\":\"save_states\",\"path\":\"" + name + "\""), error("overlay is not open"));
  EXPECT_FALSE(fs::exists(path));

  kelvantor::test::SavedEnv env("PSX_REWIND");
  ::setenv("PSX_REWIND", "1", 1);
  psx_rewind_configure(1, 0x80010000u);
  ASSERT_TRUE(psx_rewind_toggle());
  psx_rewind_present_tick(0);
  psx_rewind_present_tick(400);
  const uint32_t *px = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_TRUE(psx_rewind_overlay_image(&px, &w, &h));
  EXPECT_EQ(ask_joined("overlay_status")["rewind_open"], true);
  EXPECT_EQ(ask("overlay_image", args),
            "{\"id\":3,\"ok\":true,\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) + "}\n");
  int pw = 0, ph = 0, comp = 0;
  unsigned char *png = stbi_load(path.c_str(), &pw, &ph, &comp, 3);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  size_t differ = 0;
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    differ += png[i * 3] != uint8_t(px[i] >> 16) || png[i * 3 + 1] != uint8_t(px[i] >> 8) ||
              png[i * 3 + 2] != uint8_t(px[i]);
  stbi_image_free(png);
  EXPECT_EQ(differ, 0u);
  // A folder that does not exist: the write fails and nothing is left.
  EXPECT_EQ(ask("overlay_image", ",\"panel\":\"rewind\",\"path\":\"" + folder_.name("no/x.png") + "\""),
            error("overlay PNG write failed"));
  ASSERT_TRUE(psx_rewind_toggle());
  psx_rewind_present_tick(2000);
  psx_rewind_present_tick(4000);
}

}  // namespace
