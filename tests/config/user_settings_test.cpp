// settings.toml: the fixed layout, the key-by-key reader, stored path forms,
// texts and numbers that survive a round trip, and the atomic write.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <locale>
#include <random>

#include "config/player_settings.h"
#include "config/user_settings.h"
#include "settings_fixture.h"

namespace {

using namespace KelvantorV4;
using kelvantor::test::CommaDecimal;
using kelvantor::test::kSettingsHead;
using kelvantor::test::SettingsFolder;
namespace fs = std::filesystem;

// A record with every section, five players and extra settings of each
// section.
UserSettings full_record(const fs::path& dir) {
  UserSettings s;
  s.has_renderer = true, s.renderer = 2;
  s.has_window_width = true, s.window_width = 1920;
  s.has_fov_scale = true, s.fov_scale = 1.25;
  s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
  s.has_fast_boot = true, s.fast_boot = true;
  s.has_bios_hle = true, s.bios_hle = false;
  s.has_fullscreen = true, s.fullscreen = 2;
  s.has_low_latency_input = true, s.low_latency_input = false;
  s.has_render_thread = true, s.render_thread = true;
  s.has_present_thread = true, s.present_thread = false;
  s.has_frame_generation = true, s.frame_generation = true;
  s.has_vsync = true, s.vsync = -1;
  s.has_frame_interpolation = true, s.frame_interpolation = true;
  s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = 120;
  s.has_aspect_ratio = true, s.aspect_width = 16, s.aspect_height = 9;
  s.has_adaptive_view = true, s.adaptive_view = true;
  s.player_settings = {{"video.antialiasing_mode", "fxaa"},   {"video.bloom", "0.75"},
                       {"video.post_shader", "shaders/crt.pfx"}, {"video.dynamic_resolution_min", "1080p"},
                       {"video.anisotropic_filtering", "8"},  {"video.pgxp_position_fallback", "false"},
                       {"runtime.bios_hle_keep_intro", "true"}, {"runtime.gpu_draw_timing", "false"},
                       {"audio.buffer_ms", "120"},            {"controller.anti_deadzone", "500"},
                       {"controller.select_shortcuts", "false"}};
  s.has_rewind_pad = true, s.rewind_pad = 1272;
  s.has_save_state_menu_pad = true, s.save_state_menu_pad = 2040;
  s.has_fast_forward_speed = true, s.fast_forward_speed = 2.5;
  s.has_fast_forward_mode = true, s.fast_forward_toggle = true;
  s.has_fast_forward_pad = true, s.fast_forward_pad = 1528;
  s.has_fast_forward_toggle_pad = true, s.fast_forward_toggle_pad = 7;
  s.has_skip_launcher = true, s.skip_launcher = true;
  s.has_player_name = true, s.player_name = "Ann";
  s.has_lobby_url = true, s.lobby_url = "https://lobby.example/x";
  s.has_bios_path = true, s.bios_path = dir / "bios/scph.bin";
  s.has_disc_path = true, s.disc_path = "/discs/game.cue";
  s.has_disc_selected = true, s.disc_selected = 2;
  s.has_memcard_dir = true, s.memcard_dir = dir / "cards";
  s.has_card1_path = true, s.card1_path = dir / "cards/a.mcd";
  s.has_card2_path = true, s.card2_path = "/elsewhere/b.mcd";
  s.has_card1_enabled = true, s.card1_enabled = true;
  s.has_card2_enabled = true, s.card2_enabled = false;
  const char* devices[5] = {"keyboard", "gamepad0", "gamepad1", "", "none"};
  const int32_t modes[5] = {1, 2, 3, 2, 0};
  const int32_t deadzones[5] = {3000, 100, -1, -1, -1};
  for (int p = 0; p < 5; ++p) {
    s.has_device[p] = devices[p][0] != '\0', s.device[p] = devices[p][0] ? devices[p] : s.device[p];
    s.has_pad_mode[p] = modes[p] != 0, s.pad_mode[p] = modes[p] ? modes[p] : 1;
    s.has_player_deadzone[p] = deadzones[p] >= 0, s.player_deadzone[p] = deadzones[p] >= 0 ? deadzones[p] : 3277;
  }
  s.has_multitap = true, s.multitap = false;
  s.has_multitap_analog = true, s.multitap_analog = true;
  s.has_jogcon_force_feedback = true, s.jogcon_force_feedback = true;
  s.has_mouse_sensitivity = true, s.mouse_sensitivity = 1.5;
  s.has_mouse_capture = true, s.mouse_capture = false;
  s.has_deadzone = true, s.deadzone = 4000;
  s.has_language = true, s.language = "fr";
  s.has_morvel_mode = true, s.morvel_mode = "medium";
  s.has_morvel_extra_early = true, s.morvel_extra_early = 5;
  s.has_morvel_extra_late = true, s.morvel_extra_late = 10;
  return s;
}

const std::string kFullBody = R"(renderer          = "vulkan"
window_width      = 1920
fov_scale         = 1.25
auto_skip_fmv     = true
fast_boot         = true
bios_hle          = false
fullscreen        = 2
low_latency_input = false
render_thread = true
present_thread = false
frame_generation = true
vsync             = "adaptive"
frame_interpolation = true
frame_interpolation_fps = 120
aspect_ratio      = "16:9"
adaptive_view     = true
antialiasing_mode = "fxaa"
bloom = 0.75
post_shader = "shaders/crt.pfx"
pgxp_position_fallback = false
anisotropic_filtering = 8
dynamic_resolution_min = "1080p"

[runtime]
bios_hle_keep_intro = true
gpu_draw_timing = false

[audio]
buffer_ms = 120

[hotkeys]
rewind_pad = 1272
save_state_menu_pad = 2040
fast_forward_speed = 2.5
fast_forward_mode = "toggle"
fast_forward_pad = 1528
fast_forward_toggle_pad = 7

[launcher]
skip_launcher = true

[netplay]
player_name = "Ann"
lobby_url = "https://lobby.example/x"

[bios]
path = "bios/scph.bin"

[disc]
path = "/discs/game.cue"
selected = 2

[memcard]
dir     = "cards"
card1   = "cards/a.mcd"
card2   = "/elsewhere/b.mcd"
enable1 = true
enable2 = false

[controller]
anti_deadzone = 500
select_shortcuts = false
p1_device = "keyboard"
p1_mode   = "analog"
p1_deadzone = 3000
p2_device = "gamepad0"
p2_mode   = "digital"
p2_deadzone = 100
p3_device = "gamepad1"
p3_mode   = "negcon"
p4_mode   = "digital"
p5_device = "none"
multitap  = false
multitap_analog = true
jogcon_force_feedback = true
mouse_sensitivity = 1.500
mouse_capture = false
deadzone  = 3000

[localization]
language = "fr"

[morvel_timing]
mode = "medium"
extra_early = 5
extra_late = 10
)";

class SettingsFile : public SettingsFolder {
 protected:
  // Loads "settings_format = 2" + `text`, saves the record and returns what
  // follows the fixed head.
  std::string resave(const std::string& text) {
    write("settings_format = 2\n" + text);
    const UserSettings s = load_user_settings(file_);
    EXPECT_FALSE(s.syntax_error) << text;
    const fs::path out = dir_ / "out.toml";
    EXPECT_TRUE(save_user_settings(out, s));
    const std::string saved = read(out);
    EXPECT_EQ(saved.rfind(kSettingsHead, 0), 0u) << saved;
    return saved.substr(std::min(saved.size(), std::string(kSettingsHead).size()));
  }
};

TEST_F(SettingsFile, EmptyRecordGolden) {
  write("settings_format = 2\n");
  const UserSettings s = load_user_settings(file_);
  UserSettings expected;
  expected.settings_format = 2;
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(s.player_settings.empty());
  ASSERT_TRUE(save_user_settings(file_, s));
  EXPECT_EQ(read(file_), kSettingsHead);
  EXPECT_EQ(user_settings_text(file_, UserSettings()), kSettingsHead);
}

TEST_F(SettingsFile, FullRecordGolden) {
  const UserSettings s = full_record(dir_);
  ASSERT_TRUE(save_user_settings(file_, s));
  EXPECT_EQ(read(file_), kSettingsHead + kFullBody);
  // The process locale does not change a byte.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  const std::string under_comma = user_settings_text(file_, s);
  std::locale::global(before);
  EXPECT_EQ(under_comma, kSettingsHead + kFullBody);
}

TEST_F(SettingsFile, FullRecordRoundTrip) {
  ASSERT_TRUE(save_user_settings(file_, full_record(dir_)));
  const UserSettings first = load_user_settings(file_);
  ASSERT_FALSE(first.syntax_error);
  EXPECT_EQ(first.settings_format, 2);
  EXPECT_EQ(first.bios_path, fs::path("bios/scph.bin"));  // kept as written
  EXPECT_EQ(first.player_settings, full_record(dir_).player_settings);
  // `deadzone` filled the players without one; its line holds player 1's.
  EXPECT_EQ(first.deadzone, 3000);
  for (int p : {2, 3, 4}) EXPECT_TRUE(first.has_player_deadzone[p] && first.player_deadzone[p] == 3000) << p;

  ASSERT_TRUE(save_user_settings(file_, first));
  const std::string bytes = read(file_);
  const UserSettings second = load_user_settings(file_);
  EXPECT_EQ(second, first);
  ASSERT_TRUE(save_user_settings(file_, second));
  EXPECT_EQ(read(file_), bytes);
}

TEST_F(SettingsFile, LoadTable) {
  const std::string ctl = "\n[controller]\n";
  const struct {
    std::string file;
    std::string body;  // after the fixed head
  } cases[] = {
      {"[video]\nfullscreen = true\n", "fullscreen        = 1\n"},
      {"[video]\nfullscreen = false\n", "fullscreen        = 0\n"},
      {"[video]\nfullscreen = 7\n", "fullscreen        = 0\n"},
      {"[video]\nfullscreen = \"1\"\n", ""},
      {"[video]\nvsync = \"off\"\n", "vsync             = \"immediate\"\n"},
      {"[video]\nvsync = \"Off\"\n", ""},
      {"[video]\nvsync = \"vsync\"\n", "vsync             = \"on\"\n"},
      {"[video]\nvsync = \"vrr\"\n", "vsync             = \"vrr\"\n"},
      {"[video]\nframe_interpolation_fps = 60\n", ""},
      {"[video]\nframe_interpolation_fps = 0\n", "frame_interpolation_fps = 0\n"},
      {"[video]\nframe_interpolation_fps = 120\n", "frame_interpolation_fps = 120\n"},
      {"[video]\nrenderer = \"OpenGL\"\n", ""},
      {"[video]\nrenderer = \"opengl\"\n", "renderer          = \"opengl\"\n"},
      {"[video]\nwindow_width = 639\n", ""},
      {"[video]\nwindow_width = 7680\n", "window_width      = 7680\n"},
      {"[video]\nfov_scale = 100\n", "fov_scale         = 100\n"},
      {"[video]\nfov_scale = 0.1234567\n", "fov_scale         = 0.123457\n"},
      {"[video]\naspect_ratio = \"21:9\"\n", "aspect_ratio      = \"21:9\"\n"},
      {"[video]\naspect_ratio = \"3:4\"\n", ""},
      {"[video]\nturbo_loads = true\n", ""},
      {"[video]\nlow_latency_input = 1\n", ""},
      {"[hotkeys]\nfast_forward_speed = 2.26\n", "\n[hotkeys]\nfast_forward_speed = 2.3\n"},
      {"[hotkeys]\nfast_forward_speed = 5\n", "\n[hotkeys]\nfast_forward_speed = 5\n"},
      {"[hotkeys]\nfast_forward_speed = 0.5\n", ""},
      {"[hotkeys]\nfast_forward_speed = 6\n", ""},
      {"[hotkeys]\nfast_forward_speed = nan\n", ""},
      {"[hotkeys]\nfast_forward_speed = inf\n", ""},
      {"[hotkeys]\nrewind_pad = 2098151\n", "\n[hotkeys]\nrewind_pad = 2098151\n"},
      {"[hotkeys]\nrewind_pad = 2098152\n", ""},
      {"[hotkeys]\nfast_forward_toggle_pad = -1\n", ""},
      {"[hotkeys]\nfast_forward_mode = \"Hold\"\n", ""},
      {"[hotkeys]\nfast_forward_mode = \"hold\"\n", "\n[hotkeys]\nfast_forward_mode = \"hold\"\n"},
      {"[launcher]\nskip_launcher = true\n", "\n[launcher]\nskip_launcher = true\n"},
      {"[netplay]\nplayer_name = \"\"\nlobby_url = \"x\"\n", "\n[netplay]\nlobby_url = \"x\"\n"},
      {"[bios]\npath = \"\"\n", ""},
      {"[disc]\nselected = 0\n", "\n[disc]\nselected = 1\n"},
      {"[disc]\nselected = -3\n", "\n[disc]\nselected = 1\n"},
      {"[disc]\nselected = 3\n", "\n[disc]\nselected = 3\n"},
      {"[disc]\nselected = 4294967296\n", ""},
      {"[memcard]\nenable1 = false\n", "\n[memcard]\nenable1 = false\n"},
      {"[localization]\nlanguage = \"\"\n", ""},
      {"[morvel_timing]\nmode = \"STOCK\"\n", "\n[morvel_timing]\nmode = \"stock\"\n"},
      {"[morvel_timing]\nmode = \"hard\"\nextra_early = 61\nextra_late = 60\n",
       "\n[morvel_timing]\nextra_late = 60\n"},
      {"[controller]\np1_analog = false\np1_mode = \"negcon\"\n", ctl + "p1_mode   = \"negcon\"\n"},
      {"[controller]\np1_mode = \"Hybrid\"\n", ctl + "p1_mode   = \"analog\"\n"},
      {"[controller]\np3_analog = false\n", ctl + "p3_mode   = \"digital\"\n"},
      {"[controller]\np2_mode = \"dualshock\"\n", ctl + "p2_mode   = \"analog\"\n"},
      {"[controller]\np1_device = \"\"\np6_device = \"pad\"\n", ""},
      {"[controller]\ndeadzone = 5000\np2_deadzone = 100\n",
       ctl + "p1_deadzone = 5000\np2_deadzone = 100\np3_deadzone = 5000\np4_deadzone = 5000\np5_deadzone = 5000\n"
             "deadzone  = 5000\n"},
      {"[controller]\ndeadzone = 32768\n", ""},
      {"[controller]\nmouse_sensitivity = 0.04\n", ""},
      {"[controller]\nmouse_sensitivity = 10\n", ctl + "mouse_sensitivity = 10.000\n"},
      {"[controller]\nmouse_sensitivity = 0.0506\n", ctl + "mouse_sensitivity = 0.051\n"},
      {"[controller]\nselect_shortcuts = \"no\"\n", ""},
      {"[controller]\nanti_deadzone = 5.0\n", ctl + "anti_deadzone = 5\n"},
      // Extra settings: numbers as the file has them, texts quoted.
      {"[video]\nbloom = 1\n", "bloom = 1\n"},
      {"[video]\nbloom = 0.1\n", "bloom = 0.10000000000000001\n"},
      {"[video]\nbloom = \"1\"\n", ""},
      {"[video]\nbloom = 2.5\n", ""},
      {"[video]\ndynamic_resolution_min = 1080\n", "dynamic_resolution_min = \"1080\"\n"},
      {"[video]\ndynamic_resolution_min = \"auto\"\n", ""},
      {"[video]\ndithering = \"fine\"\n", "dithering = \"fine\"\n"},
      {"[audio]\nbuffer_ms = 29\n", ""},
      {"[runtime]\ngpu_draw_timing = true\n", "\n[runtime]\ngpu_draw_timing = true\n"},
      // A section that is not a table reads as absent; the rest loads.
      {"video = 3\n[controller]\nmultitap = false\n", ctl + "multitap  = false\n"},
      {"hotkeys = [1, 2]\n[launcher]\nskip_launcher = false\n", "\n[launcher]\nskip_launcher = false\n"},
      {"[unknown]\nkey = 1\n[video]\nunknown = 2\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resave(c.file), c.body) << c.file;
}

// A renderer text that names none of the three is kept aside for start-up to
// name; the setting stays absent.
TEST_F(SettingsFile, UnknownRendererNamesAreKept) {
  const struct {
    const char* line;
    bool has;
    int32_t renderer;
    const char* unknown;
  } cases[] = {
      {"renderer = \"vulkan\"", true, 2, ""},     {"renderer = \"OpenGL\"", false, 1, "OpenGL"},
      {"renderer = \"direct3d\"", false, 1, "direct3d"}, {"renderer = \"\"", false, 1, ""},
      {"renderer = 0", false, 1, ""},
  };
  for (const auto& c : cases) {
    write(std::string("[video]\n") + c.line + "\n");
    const UserSettings s = load_user_settings(file_);
    EXPECT_EQ(s.has_renderer, c.has) << c.line;
    EXPECT_EQ(s.renderer, c.renderer) << c.line;
    EXPECT_EQ(s.renderer_unknown, c.unknown) << c.line;
  }
}

TEST_F(SettingsFile, LegacyBootKeysAndFormat) {
  const struct {
    std::string head;
    int32_t format;
    bool dropped;
  } cases[] = {
      {"", 0, true},
      {"settings_format = 1\n", 1, true},
      {"settings_format = 0\n", 0, true},
      {"settings_format = 1000\n", 0, true},
      {"settings_format = \"2\"\n", 0, true},
      {"settings_format = 2\n", 2, false},
      {"settings_format = 999\n", 999, false},
  };
  for (const auto& c : cases) {
    write(c.head + "[video]\nfast_boot = true\nbios_hle = true\n");
    const UserSettings s = load_user_settings(file_);
    EXPECT_EQ(s.settings_format, c.format) << c.head;
    EXPECT_EQ(s.legacy_boot_keys_dropped, c.dropped) << c.head;
    EXPECT_EQ(s.has_fast_boot && s.fast_boot && s.has_bios_hle && s.bios_hle, !c.dropped) << c.head;
  }
  // Without either key nothing is dropped.
  write("[video]\nrenderer = \"vulkan\"\n");
  EXPECT_FALSE(load_user_settings(file_).legacy_boot_keys_dropped);

  // turbo_loads is read, then gone after a save.
  write("settings_format = 2\n[video]\nturbo_loads = true\n");
  const UserSettings s = load_user_settings(file_);
  EXPECT_TRUE(s.has_turbo_loads && s.turbo_loads);
  ASSERT_TRUE(save_user_settings(file_, s));
  EXPECT_EQ(read(file_), kSettingsHead);
}

TEST_F(SettingsFile, ExtraNumbersAreWrittenAsTomlNumbers) {
  const struct {
    const char* id;
    const char* value;
    std::string line;  // "" = not written
  } cases[] = {
      {"audio.buffer_ms", "120", "buffer_ms = 120\n"},
      {"audio.buffer_ms", " 30", "buffer_ms = 30\n"},
      {"audio.buffer_ms", "0x1F4", "buffer_ms = 500\n"},
      {"audio.buffer_ms", "030", "buffer_ms = 30\n"},
      {"audio.buffer_ms", "3e1", "buffer_ms = 3e1\n"},
      {"audio.buffer_ms", "abc", ""},
      {"video.bloom", "1.", "bloom = 1\n"},
      {"video.bloom", ".5", "bloom = 0.5\n"},
      {"video.bloom", "+1.5", "bloom = +1.5\n"},
      {"video.bloom", "-0", "bloom = -0\n"},
      {"video.anisotropic_filtering", "4.0", "anisotropic_filtering = 4.0\n"},
  };
  for (const auto& c : cases) {
    UserSettings s;
    s.player_settings[c.id] = c.value;
    ASSERT_TRUE(save_user_settings(file_, s));
    const std::string text = read(file_);
    if (c.line.empty()) {
      EXPECT_EQ(text.find(std::string(player_setting_named(c.id)->key) + " ="), std::string::npos) << c.value;
    } else {
      EXPECT_NE(text.find(c.line), std::string::npos) << c.value << "\n" << text;
    }
    // Whatever was written reads back, with the same value.
    const UserSettings back = load_user_settings(file_);
    ASSERT_FALSE(back.syntax_error) << text;
    if (c.line.empty()) continue;
    ASSERT_EQ(back.player_settings.count(c.id), 1u) << c.value;
    EXPECT_EQ(c_strtod(back.player_settings.at(c.id).c_str(), nullptr), c_strtod(c.value, nullptr)) << c.value;
  }
  // [runtime] and [audio] headers follow the map even when nothing is valid.
  UserSettings s;
  s.player_settings["audio.buffer_ms"] = "9";
  s.player_settings["runtime.gpu_draw_timing"] = "yes";
  EXPECT_EQ(user_settings_text(file_, s), std::string(kSettingsHead) + "\n[runtime]\n\n[audio]\n");
  s.player_settings = {{"controller.anti_deadzone", "-5"}};
  EXPECT_EQ(user_settings_text(file_, s), std::string(kSettingsHead) + "\n[controller]\n");
}

TEST_F(SettingsFile, TextsSurviveARoundTrip) {
  const std::string texts[] = {
      "say \"hi\"", "back\\slash", "tab\there", std::string("one\x01two"), "caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xAE",
      "del\x7F", "line\nfeed\rreturn", std::string("nul\0byte", 8), "\x1F\x1B[0m",
  };
  for (const std::string& text : texts) {
    UserSettings s;
    s.has_player_name = true, s.player_name = text;
    s.has_lobby_url = true, s.lobby_url = text + "/url";
    s.has_language = true, s.language = text;
    s.has_device[1] = true, s.device[1] = text;
    s.has_morvel_mode = false;
    s.player_settings["video.post_shader"] = text;
    ASSERT_TRUE(save_user_settings(file_, s));
    const UserSettings back = load_user_settings(file_);
    ASSERT_FALSE(back.syntax_error) << read(file_);
    EXPECT_EQ(back.player_name, text);
    EXPECT_EQ(back.lobby_url, text + "/url");
    EXPECT_EQ(back.language, text);
    EXPECT_EQ(back.device[1], text);
    // A path value with a line feed is not a valid value and is not written.
    const bool valid = player_setting_valid(*player_setting_named("video.post_shader"), text);
    EXPECT_EQ(back.player_settings.count("video.post_shader"), valid ? 1u : 0u);
    if (valid) {
      EXPECT_EQ(back.player_settings.at("video.post_shader"), text);
    }
  }
  // A quote is written with a backslash before it; control characters as
  // escapes, never raw (TOML readers may refuse them).
  UserSettings s;
  s.has_player_name = true, s.player_name = "a\"b";
  EXPECT_NE(user_settings_text(file_, s).find("player_name = \"a\\\"b\"\n"), std::string::npos);
  s.player_name = std::string("\x01\t\n\r\b\f\x1F\x7F\0|", 10);
  EXPECT_NE(user_settings_text(file_, s).find("player_name = \"\\u0001\\t\\n\\r\\b\\f\\u001F\\u007F\\u0000|\"\n"),
            std::string::npos)
      << user_settings_text(file_, s);
  // Bytes that are not UTF-8 cannot be written as they are; they become
  // U+FFFD and the file stays readable.
  s.player_name = "bad\xFF\xC0\x80 end";
  ASSERT_TRUE(save_user_settings(file_, s));
  const UserSettings back = load_user_settings(file_);
  ASSERT_FALSE(back.syntax_error);
  EXPECT_EQ(back.player_name, "bad\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD end");
}

TEST_F(SettingsFile, StoredPathForms) {
  const fs::path install = dir_ / "install";
  const fs::path settings_dir = install / "settings";
  fs::create_directories(settings_dir / "cards");
  fs::create_directories(install / "cards");
  fs::create_directories(dir_ / "outside");
  const struct {
    fs::path target;
    fs::path folder;
    fs::path root;
    std::string stored;
  } cases[] = {
      {settings_dir / "cards/a.mcd", settings_dir, {}, "cards/a.mcd"},
      {settings_dir / "new/dir/b.mcd", settings_dir, {}, "new/dir/b.mcd"},
      {settings_dir / "x/../cards/a.mcd", settings_dir, {}, "cards/a.mcd"},
      {install / "cards/a.mcd", settings_dir, install, "../cards/a.mcd"},
      {install / "cards/a.mcd", settings_dir, {}, (install / "cards/a.mcd").string()},
      {dir_ / "outside/a.mcd", settings_dir, install, (dir_ / "outside/a.mcd").string()},
      {install / "cards/a.mcd", settings_dir / "cards", install, (install / "cards/a.mcd").string()},
      {"relative/a.mcd", settings_dir, install, "relative/a.mcd"},
      {settings_dir / "a.mcd", {}, install, (settings_dir / "a.mcd").string()},
      {{}, settings_dir, install, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(relative_to_folder(c.target, c.folder, c.root), c.stored) << c.target << " in " << c.folder;
  }

  // Through the writer: cards use the install root, the BIOS does not.
  set_user_settings_install_root(install);
  UserSettings s;
  s.has_card1_path = true, s.card1_path = install / "cards/1.mcd";
  s.has_bios_path = true, s.bios_path = install / "bios.bin";
  s.has_memcard_dir = true, s.memcard_dir = settings_dir / "cards";
  const std::string text = user_settings_text(settings_dir / "settings.toml", s);
  EXPECT_NE(text.find("card1   = \"../cards/1.mcd\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dir     = \"cards\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("path = \"" + (install / "bios.bin").string() + "\"\n"), std::string::npos) << text;
}

// ---- The atomic write.

std::string g_fail_at;
int failing_open(const char* path) {
  if (g_fail_at == "open") return errno = EACCES, -1;
  return user_settings_default_file_ops().open_exclusive(path);
}
long failing_write(int fd, const void* data, std::size_t size) {
  if (g_fail_at == "write") return errno = ENOSPC, -1;
  if (g_fail_at == "short write") {
    // Half the text lands, then the disc is full.
    static bool half_done = false;
    half_done = !half_done;
    if (!half_done) return errno = ENOSPC, -1;
    return user_settings_default_file_ops().write(fd, data, size / 2);
  }
  return user_settings_default_file_ops().write(fd, data, size);
}
int failing_flush(int fd) {
  if (g_fail_at == "flush") return errno = EIO, -1;
  return user_settings_default_file_ops().flush(fd);
}
int failing_close(int fd) {
  const int r = user_settings_default_file_ops().close(fd);
  if (g_fail_at == "close") return errno = EIO, -1;
  return r;
}
int failing_rename(const char* from, const char* to) {
  if (g_fail_at == "rename") return errno = EXDEV, -1;
  return user_settings_default_file_ops().rename(from, to);
}
const UserSettingsFileOps kFailingOps = {failing_open, failing_write, failing_flush, failing_close, failing_rename};

TEST_F(SettingsFile, AFailedWriteLeavesTheOldFile) {
  const std::string old = std::string(kSettingsHead) + "renderer          = \"software\"\n";
  UserSettings changed;
  changed.has_renderer = true, changed.renderer = 2;
  user_settings_set_file_ops(&kFailingOps);
  for (const char* step : {"open", "write", "short write", "flush", "close", "rename"}) {
    write(old);
    g_fail_at = step;
    EXPECT_FALSE(save_user_settings(file_, changed)) << step;
    EXPECT_EQ(read(file_), old) << step;
    EXPECT_EQ(listing(), "settings.toml;") << step;  // no temporary file stays
    EXPECT_FALSE(update_user_settings(file_, [](UserSettings& s) { s.has_vsync = true; })) << step;
    EXPECT_EQ(read(file_), old) << step;
  }
  // With the seam passing everything through, the same save lands.
  g_fail_at.clear();
  EXPECT_TRUE(save_user_settings(file_, changed));
  EXPECT_EQ(read(file_), std::string(kSettingsHead) + "renderer          = \"vulkan\"\n");
  EXPECT_EQ(listing(), "settings.toml;");
}

int kill_self_rename(const char*, const char*) {
  ::kill(::getpid(), SIGKILL);
  return -1;
}

TEST_F(SettingsFile, AProcessKilledBeforeTheRenameLeavesTheOldFile) {
  const std::string old = std::string(kSettingsHead) + "fullscreen        = 1\n";
  write(old);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    UserSettingsFileOps ops = user_settings_default_file_ops();
    ops.rename = kill_self_rename;
    user_settings_set_file_ops(&ops);
    UserSettings s = full_record(dir_);
    save_user_settings(file_, s);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(read(file_), old);
  // The complete temporary file is there, beside the intact old one.
  int temporaries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path() == file_) continue;
    ++temporaries;
    EXPECT_EQ(read(e.path()), kSettingsHead + kFullBody);
  }
  EXPECT_EQ(temporaries, 1);
  const UserSettings s = load_user_settings(file_);
  EXPECT_TRUE(s.has_fullscreen && s.fullscreen == 1);
}

TEST_F(SettingsFile, UnreadableFilesAreNeverWrittenOver) {
  const std::string bad = "[video]\nrenderer = \"vulkan\"\n[hotkeys\nrewind_pad = 1\n";
  const auto untouched = [&](const char* what) {
    const UserSettings s = load_user_settings(file_);
    EXPECT_TRUE(s.syntax_error) << what;
    UserSettings expected;
    expected.syntax_error = true;
    EXPECT_EQ(s, expected) << what;  // nothing from before the error either
    EXPECT_FALSE(save_user_settings(file_, s)) << what;
    EXPECT_FALSE(update_user_settings(file_, [](UserSettings& r) { r.has_fullscreen = true; })) << what;
  };

  write(bad);
  untouched("syntax error");
  EXPECT_EQ(read(file_), bad);
  write("settings_format = 2\nx = \"\xFF\"\n");
  untouched("bad UTF-8");

  fs::remove(file_);
  fs::create_directories(file_ / "inner");
  untouched("folder");
  EXPECT_TRUE(fs::is_directory(file_ / "inner"));

  fs::remove_all(file_);
  fs::create_symlink(dir_ / "loop_b", file_);
  fs::create_symlink(file_, dir_ / "loop_b");
  untouched("link loop");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
  EXPECT_EQ(fs::read_symlink(file_), dir_ / "loop_b");

  // A fresh record is not written over a file that cannot be read either.
  UserSettings fresh;
  EXPECT_FALSE(save_user_settings(file_, fresh));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file_)));
}

TEST_F(SettingsFile, MissingFilesAndLinks) {
  // A missing file: the default record, which may be saved.
  const UserSettings missing = load_user_settings(dir_ / "sub/none.toml");
  EXPECT_EQ(missing, UserSettings());
  EXPECT_EQ(load_user_settings(fs::path()), UserSettings());
  EXPECT_TRUE(update_user_settings(dir_ / "sub/none.toml", [](UserSettings& s) {
    s.has_language = true, s.language = "de";
  }));
  EXPECT_EQ(load_user_settings(dir_ / "sub/none.toml").language, "de");
  EXPECT_FALSE(save_user_settings(fs::path(), UserSettings()));

  // A read-modify-write keeps what others wrote.
  write("settings_format = 2\n[video]\nrenderer = \"software\"\n[netplay]\nplayer_name = \"Bo\"\n");
  ASSERT_TRUE(update_user_settings(file_, [](UserSettings& s) { s.has_vsync = true, s.vsync = 2; }));
  const UserSettings after = load_user_settings(file_);
  EXPECT_EQ(after.renderer, 0);
  EXPECT_EQ(after.player_name, "Bo");
  EXPECT_EQ(after.vsync, 2);

  // A link to the real file: the file is replaced, the link stays.
  const fs::path real = dir_ / "real/settings.toml";
  write_at(real, "settings_format = 2\n");
  const fs::path link = dir_ / "link.toml";
  fs::create_symlink(real, link);
  ASSERT_TRUE(update_user_settings(link, [](UserSettings& s) { s.has_skip_launcher = true, s.skip_launcher = true; }));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_TRUE(load_user_settings(real).skip_launcher);
}

// ---- Random records: everything written reads back with the same values.

std::string random_text(std::mt19937& rng, bool allow_empty) {
  static const std::string pieces[] = {"a", "Z", "9", " ", "\"", "\\", "\t", "\x01", "\x7F", "\n", "\r",
                                       "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE", "=", "[", "#", "'"};
  std::string out;
  const int n = std::uniform_int_distribution<int>(allow_empty ? 0 : 1, 12)(rng);
  for (int i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
  return out;
}

// A valid value of an extra row, in one of the spellings players use.
std::string random_extra(std::mt19937& rng, const PlayerSettingSpec& row) {
  switch (row.kind) {
    case 0:
      return rng() % 2 ? "true" : "false";
    case 3: {
      std::string t = random_text(rng, true);
      for (char& c : t) {
        if (c == '\n' || c == '\r') c = '_';
      }
      return t;
    }
    case 4: {
      std::vector<std::string> choices;
      std::string all = row.choices;
      for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t comma = all.find(',', at);
        choices.push_back(all.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? comma : comma + 1;
      }
      return choices[rng() % choices.size()];
    }
    case 5: {
      static const char* const floors[] = {"1080P", "native", "32x", "2", "0720", "Display", "8640", "4k"};
      return floors[rng() % std::size(floors)];
    }
    default: {
      double v = 0;
      if (std::strcmp(row.key, "match_display_max_lines") == 0 ||
          std::strcmp(row.key, "supersample_disable_at_lines") == 0) {
        v = rng() % 4 == 0 ? 0 : std::uniform_int_distribution<int>(240, 8640)(rng);
      } else {
        const double hi = std::min(row.max, 1e6);
        v = std::uniform_real_distribution<double>(row.min, hi)(rng);
        if (row.kind == 1) v = std::round(v);
      }
      switch (rng() % 5) {
        case 0: return player_setting_text(v);
        case 1: return " " + player_setting_text(v);
        case 2: return row.kind == 1 ? player_setting_text(v) + ".0" : player_setting_text(v);
        case 3: {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.6e", v);
          return player_setting_valid(row, buf) ? buf : player_setting_text(v);
        }
        default: return row.kind == 1 && v > 0 ? "0" + player_setting_text(v) : player_setting_text(v);
      }
    }
  }
}

UserSettings random_record(std::mt19937& rng) {
  UserSettings s;
  const auto coin = [&] { return rng() % 2 == 0; };
  const auto in = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  s.has_renderer = coin(), s.renderer = in(0, 2);
  s.has_window_width = coin(), s.window_width = in(640, 7680);
  s.has_fov_scale = coin(), s.fov_scale = in(1, 8000) / 1000.0;
  s.has_auto_skip_fmv = coin(), s.auto_skip_fmv = coin();
  s.has_fast_boot = coin(), s.fast_boot = coin();
  s.has_bios_hle = coin(), s.bios_hle = coin();
  s.has_fullscreen = coin(), s.fullscreen = in(0, 2);
  s.has_low_latency_input = coin(), s.low_latency_input = coin();
  s.has_render_thread = coin(), s.render_thread = coin();
  s.has_present_thread = coin(), s.present_thread = coin();
  s.has_frame_generation = coin(), s.frame_generation = coin();
  s.has_vsync = coin(), s.vsync = in(-1, 2);
  s.has_frame_interpolation = coin(), s.frame_interpolation = coin();
  s.has_frame_interpolation_fps = coin(), s.frame_interpolation_fps = coin() ? 0 : in(90, 500);
  s.has_player_name = coin(), s.player_name = random_text(rng, false);
  s.has_lobby_url = coin(), s.lobby_url = random_text(rng, false);
  s.has_aspect_ratio = coin(), s.aspect_width = in(4, 10), s.aspect_height = 3;
  s.has_adaptive_view = coin(), s.adaptive_view = coin();
  s.has_rewind_pad = coin(), s.rewind_pad = in(0, 2098151);
  s.has_save_state_menu_pad = coin(), s.save_state_menu_pad = in(0, 2098151);
  s.has_fast_forward_pad = coin(), s.fast_forward_pad = in(0, 2098151);
  s.has_fast_forward_speed = coin(), s.fast_forward_speed = in(10, 50) / 10.0;
  s.has_fast_forward_mode = coin(), s.fast_forward_toggle = coin();
  s.has_fast_forward_toggle_pad = coin(), s.fast_forward_toggle_pad = in(0, 2098151);
  s.has_skip_launcher = coin(), s.skip_launcher = coin();
  s.has_bios_path = coin(), s.bios_path = "bios/" + random_text(rng, false);
  s.has_disc_path = coin(), s.disc_path = random_text(rng, false);
  s.has_disc_selected = coin(), s.disc_selected = in(1, 9);
  s.has_memcard_dir = coin(), s.memcard_dir = random_text(rng, false);
  s.has_card1_path = coin(), s.card1_path = random_text(rng, false);
  s.has_card2_path = coin(), s.card2_path = random_text(rng, false);
  s.has_card1_enabled = coin(), s.card1_enabled = coin();
  s.has_card2_enabled = coin(), s.card2_enabled = coin();
  for (int p = 0; p < 5; ++p) {
    s.has_device[p] = coin(), s.device[p] = s.has_device[p] ? random_text(rng, false) : s.device[p];
    s.has_pad_mode[p] = coin(), s.pad_mode[p] = in(1, 3);
    s.has_player_deadzone[p] = coin(), s.player_deadzone[p] = in(0, 32767);
  }
  s.has_deadzone = coin(), s.deadzone = in(0, 32767);
  s.has_multitap = coin(), s.multitap = coin();
  s.has_multitap_analog = coin(), s.multitap_analog = coin();
  s.has_jogcon_force_feedback = coin(), s.jogcon_force_feedback = coin();
  s.has_mouse_sensitivity = coin(), s.mouse_sensitivity = in(50, 10000) / 1000.0;
  s.has_mouse_capture = coin(), s.mouse_capture = coin();
  s.has_language = coin(), s.language = random_text(rng, false);
  static const char* const modes[] = {"off", "easy", "stock", "medium", "permissive", "custom"};
  s.has_morvel_mode = coin(), s.morvel_mode = modes[rng() % 6];
  s.has_morvel_extra_early = coin(), s.morvel_extra_early = in(0, 60);
  s.has_morvel_extra_late = coin(), s.morvel_extra_late = in(0, 60);
  for (const PlayerSettingSpec& row : kExtraPlayerSettings) {
    if (coin()) s.player_settings[player_setting_id(row)] = random_extra(rng, row);
  }
  return s;
}

// What the reader makes of a saved record: format 2, `deadzone` from player
// 1 and filling players without one, numbers of extra settings by value.
UserSettings as_read_back(UserSettings s) {
  s.settings_format = 2;
  if (s.has_deadzone || s.has_player_deadzone[0]) {
    s.deadzone = s.has_player_deadzone[0] ? s.player_deadzone[0] : s.deadzone;
    s.has_deadzone = true;
    for (int p = 0; p < 5; ++p) {
      if (!s.has_player_deadzone[p]) s.player_deadzone[p] = s.deadzone, s.has_player_deadzone[p] = true;
    }
  }
  for (auto& [id, value] : s.player_settings) {
    const PlayerSettingSpec* row = player_setting_named(id.c_str());
    if (row->kind == 1 || row->kind == 2) value = player_setting_text(c_strtod(value.c_str(), nullptr));
  }
  return s;
}

TEST_F(SettingsFile, RandomRecordsReadBackEqual) {
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    const UserSettings s = random_record(rng);
    for (const auto& [id, value] : s.player_settings) {
      ASSERT_TRUE(player_setting_valid(*player_setting_named(id.c_str()), value)) << id << " '" << value << "'";
    }
    ASSERT_TRUE(save_user_settings(file_, s));
    const UserSettings back = load_user_settings(file_);
    ASSERT_FALSE(back.syntax_error) << read(file_);
    // Every present value shows in the text (numbers with all the digits the
    // generator uses), so equal texts mean equal values.
    ASSERT_EQ(user_settings_text(file_, as_read_back(back)), user_settings_text(file_, as_read_back(s)))
        << "round " << round;
    ASSERT_EQ(as_read_back(back).player_settings, as_read_back(s).player_settings) << "round " << round;
  }
}

}  // namespace
