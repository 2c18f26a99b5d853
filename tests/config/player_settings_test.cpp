// The player-settings rows: look-up, validation, typed access and number
// texts.
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <set>

#include "config/player_settings.h"
#include "settings_fixture.h"

namespace {

using namespace KelvantorV4;
using kelvantor::test::CommaDecimal;

const PlayerSettingSpec& row(const char* id) {
  const PlayerSettingSpec* r = player_setting_named(id);
  if (!r) throw std::runtime_error(std::string("no row ") + id);
  return *r;
}

TEST(PlayerSettingRows, IdsAndLookUp) {
  std::set<std::string> ids;
  for (const auto& r : kExistingPlayerSettings) ids.insert(player_setting_id(r));
  for (const auto& r : kExtraPlayerSettings) ids.insert(player_setting_id(r));
  EXPECT_EQ(ids.size(), 37u);  // unique over both tables
  EXPECT_EQ(player_setting_id(kExistingPlayerSettings[0]), "video.fov_scale");
  EXPECT_EQ(player_setting_id(kExtraPlayerSettings[27]), "controller.experimental_jogcon_force_feedback_invert");
  EXPECT_EQ(player_setting_named("video.bloom"), &kExtraPlayerSettings[1]);
  EXPECT_EQ(player_setting_named("memcard.dir"), &kExistingPlayerSettings[4]);
  EXPECT_EQ(player_setting_named("runtime.gpu_draw_timing"), &kExtraPlayerSettings[29]);
  for (const char* missing : {"bloom", "VIDEO.BLOOM", "video.bloom ", "video.", ".bloom", "", "video.bloomx"}) {
    EXPECT_EQ(player_setting_named(missing), nullptr) << missing;
  }
  EXPECT_EQ(player_setting_named(nullptr), nullptr);
  const PlayerSettingSpec& x5 = row("video.pgxp_tolerance");
  EXPECT_STREQ(x5.label, "PGXP tolerance (-1 disables clamp)");
  EXPECT_EQ(x5.kind, 2u);
  EXPECT_EQ(x5.min, -1.0);
  EXPECT_EQ(x5.max, 1e12);
  EXPECT_STREQ(row("video.dithering").choices, "off,on,fine");
  EXPECT_STREQ(row("runtime.gpu_draw_timing").category, "Advanced");
  EXPECT_STREQ(row("video.fov_scale").choices, "");
}

TEST(PlayerSettingRows, Validation) {
  const std::string path255(255, 'a'), path256(256, 'a');
  const struct {
    const char* id;
    std::string text;
    bool ok;
  } cases[] = {
      {"video.antialiasing_mode", "fxaa_hq", true},
      {"video.antialiasing_mode", "off", true},
      {"video.antialiasing_mode", "FXAA", false},
      {"video.antialiasing_mode", "", false},
      {"video.antialiasing_mode", "off,fxaa", false},
      {"video.antialiasing_mode", "fxaa,fxaa_hq", false},
      {"video.antialiasing_mode", "fxa", false},
      {"video.anisotropic_filtering", "16", true},
      {"video.anisotropic_filtering", "4.0", true},
      {"video.anisotropic_filtering", "4.5", false},
      {"video.anisotropic_filtering", "17", false},
      {"video.anisotropic_filtering", "8x", false},
      {"video.anisotropic_filtering", "0", false},
      {"video.match_display_max_lines", "0", true},
      {"video.match_display_max_lines", "240", true},
      {"video.match_display_max_lines", "8640", true},
      {"video.match_display_max_lines", "100", false},
      {"video.match_display_max_lines", "239", false},
      {"video.match_display_max_lines", "8641", false},
      {"video.supersample_disable_at_lines", "1", false},
      {"video.supersample_disable_at_lines", "240", true},
      {"video.dynamic_resolution_min", "1080P", true},
      {"video.dynamic_resolution_min", "native", true},
      {"video.dynamic_resolution_min", "32x", true},
      {"video.dynamic_resolution_min", "Display", true},
      {"video.dynamic_resolution_min", "2", true},
      {"video.dynamic_resolution_min", "0720", true},
      {"video.dynamic_resolution_min", "8640", true},
      {"video.dynamic_resolution_min", "auto", false},
      {"video.dynamic_resolution_min", "AUTO", false},
      {"video.dynamic_resolution_min", "1", false},
      {"video.dynamic_resolution_min", "8641", false},
      {"video.dynamic_resolution_min", "", false},
      {"video.dynamic_resolution_min", "12a", false},
      {"video.dynamic_resolution_min", "33x", false},
      {"video.pgxp_tolerance", "-1", true},
      {"video.pgxp_tolerance", "1e12", true},
      {"video.pgxp_tolerance", "-2", false},
      {"video.pgxp_tolerance", "inf", false},
      {"video.pgxp_tolerance", "nan", false},
      {"video.pgxp_tolerance", "1e999", false},
      {"audio.buffer_ms", " 30", true},
      {"audio.buffer_ms", "30 ", false},
      {"audio.buffer_ms", "29", false},
      {"audio.buffer_ms", "500", true},
      {"audio.buffer_ms", "0x1F4", true},
      {"audio.buffer_ms", "", false},
      {"audio.buffer_ms", std::string("30\0", 3), false},
      {"video.bloom", "0.5", true},
      {"video.bloom", "2.0000001", false},
      {"video.fov_scale", "0", false},
      {"video.fov_scale", "0.000001", true},
      {"video.fov_scale", "8", true},
      {"video.fast_boot", "true", true},
      {"video.fast_boot", "false", true},
      {"video.fast_boot", "True", false},
      {"video.fast_boot", "1", false},
      {"video.post_shader", "", true},
      {"video.post_shader", path255, true},
      {"video.post_shader", path256, false},
      {"video.post_shader", "a\nb", false},
      {"video.post_shader", "a\rb", false},
      {"video.post_shader", "tab\there \"q\" \\", true},
      {"memcard.dir", "/cards", true},
      {"memcard.dir", "cards\n", false},
      {"video.texture_lod", "mipmap", true},
      {"video.frame_generation_method", "reprojection", true},
      {"video.pgxp_seam", "fine", true},
      {"video.pgxp_seam", "fine ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player_setting_valid(row(c.id), c.text), c.ok) << c.id << " '" << c.text << "'";
  }
}

TEST(PlayerSettingRows, NumberTexts) {
  const auto check = [] {
    EXPECT_EQ(player_setting_text(0.1f), "0.10000000149011612");
    EXPECT_EQ(player_setting_text(1.0), "1");
    EXPECT_EQ(player_setting_text(0.5), "0.5");
    EXPECT_EQ(player_setting_text(1e12), "1000000000000");
    EXPECT_EQ(player_setting_text(1e22), "1e+22");
    EXPECT_EQ(player_setting_text(-2.25), "-2.25");
    EXPECT_EQ(player_setting_text(12345), "12345");
    EXPECT_EQ(player_setting_text(-7), "-7");
    EXPECT_TRUE(player_setting_valid(row("video.bloom"), "1.5"));
    EXPECT_FALSE(player_setting_valid(row("video.bloom"), "1,5"));
  };
  check();
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  check();
  std::locale::global(before);
}

TEST(PlayerSettingRows, TypedAccess) {
  UserSettings s;
  std::string out = "untouched";
  // Existing rows read their members only when present; the map is not
  // consulted for them.
  s.player_settings["video.fov_scale"] = "2";
  EXPECT_FALSE(player_setting_typed_get(s, "video.fov_scale", out));
  EXPECT_EQ(out, "untouched");
  s.has_fov_scale = true;
  s.fov_scale = 0.1;
  ASSERT_TRUE(player_setting_typed_get(s, "video.fov_scale", out));
  EXPECT_EQ(out, "0.10000000000000001");

  player_setting_typed_set(s, "video.fast_boot", "yes");
  EXPECT_TRUE(s.has_fast_boot);
  EXPECT_FALSE(s.fast_boot);
  ASSERT_TRUE(player_setting_typed_get(s, "video.fast_boot", out));
  EXPECT_EQ(out, "false");
  player_setting_typed_set(s, "controller.mouse_capture", "true");
  EXPECT_TRUE(s.has_mouse_capture && s.mouse_capture);
  player_setting_typed_set(s, "video.low_latency_input", "false");
  EXPECT_TRUE(s.has_low_latency_input);
  EXPECT_FALSE(s.low_latency_input);
  player_setting_typed_set(s, "controller.mouse_sensitivity", "2.5");
  EXPECT_TRUE(s.has_mouse_sensitivity);
  EXPECT_EQ(s.mouse_sensitivity, 2.5);
  ASSERT_TRUE(player_setting_typed_get(s, "controller.mouse_sensitivity", out));
  EXPECT_EQ(out, "2.5");
  player_setting_typed_set(s, "memcard.dir", "/home/p/cards");
  EXPECT_TRUE(s.has_memcard_dir);
  EXPECT_EQ(s.memcard_dir, std::filesystem::path("/home/p/cards"));
  ASSERT_TRUE(player_setting_typed_get(s, "memcard.dir", out));
  EXPECT_EQ(out, "/home/p/cards");
  EXPECT_FALSE(player_setting_typed_get(s, "video.bios_hle", out));

  // Extra rows live in the map, unvalidated.
  EXPECT_FALSE(player_setting_typed_get(s, "video.bloom", out));
  player_setting_typed_set(s, "video.bloom", "not a number");
  ASSERT_TRUE(player_setting_typed_get(s, "video.bloom", out));
  EXPECT_EQ(out, "not a number");
  EXPECT_EQ(s.player_settings.at("video.bloom"), "not a number");

  // Under a comma-decimal locale numbers still read and print the same.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  player_setting_typed_set(s, "video.fov_scale", "1.25");
  std::locale::global(before);
  EXPECT_EQ(s.fov_scale, 1.25);
}

}  // namespace
