// The console settings file: the SNES port's "config.ini" read into the
// settings record key by key, and only changed keys written back; every other
// console leaves the file alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bindings_fixture.h"
#include "launcher/launcher_settings_file.h"

namespace {

using namespace launcher_test;

const char *const kAspects[] = {"4:3", "8:7", "1:1"};

TarvicLauncherCGameInfo snes_info(const std::string &config) {
  TarvicLauncherCGameInfo g{};
  g.title = "Brindle Quest";
  g.console_name = "Super Nintendo";
  g.config_ini_path = config.c_str();
  return g;
}

TarvicLauncherCSettings snes_settings() {
  TarvicLauncherCSettings s{};
  s.window_scale = 3;
  s.audio_freq = 32000;
  s.volume = 60;
  s.vsync = 1;
  s.source[0] = 1;
  s.source[1] = 0;
  s.deadzone_pct[0] = s.deadzone_pct[1] = 10;
  return s;
}

TEST(SettingsFile, OnlyTheSnesIsSupported) {
  TarvicLauncherCGameInfo g{};
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  EXPECT_EQ(launcher_settings_supported(&g), 0);
  for (const char *name : {"SUPER NINTENDO", "super nintendo", "Super Nintendo"}) {
    g.console_name = name;
    EXPECT_EQ(launcher_settings_supported(&g), 1) << name;
  }
  for (const char *name : {"PLAYSTATION", "SUPER NINTENDO ", "NINTENDO 64", ""}) {
    g.console_name = name;
    EXPECT_EQ(launcher_settings_supported(&g), 0) << name;
  }
}

TEST(SettingsFile, OtherConsolesNeitherReadNorWrite) {
  Scratch s;
  const std::string path = s.file("config.ini", "[Sound]\nVolume = 20\n");
  const long long before = mtime_ns(path);
  TarvicLauncherCGameInfo g = psx_info();
  g.config_ini_path = path.c_str();
  TarvicLauncherCSettings now = psx_settings(), snap = psx_settings();
  launcher_settings_load(&now, &g);
  EXPECT_EQ(now.volume, 80);
  now.volume = 30;
  now.source[0] = 2;
  launcher_settings_save(&now, &snap, &g);
  EXPECT_EQ(slurp(path), "[Sound]\nVolume = 20\n");
  EXPECT_EQ(mtime_ns(path), before);
  // A supported console with a missing record writes nothing either.
  TarvicLauncherCGameInfo snes = snes_info(path);
  launcher_settings_save(&now, nullptr, &snes);
  launcher_settings_save(nullptr, &snap, &snes);
  launcher_settings_load(nullptr, &snes);
  EXPECT_EQ(mtime_ns(path), before);
}

TEST(SettingsFile, ReadingTakesOnlyValidValuesOfOfferedKeys) {
  Scratch s;
  const std::string long_line = "Volume = " + std::string(3000, '1');
  const std::string path = s.file("config.ini",
                                  "WindowScale = 5\n"  // outside any section
                                  "[graphics]\n"
                                  "vsync = Adaptive  # note\n"
                                  "WindowScale = 9\n"
                                  "Fullscreen = 0x1\n"
                                  "OutputMethod = sdl-software ; inline\n"
                                  "Shader = C:\\shaders\\crt;night.glsl\n"
                                  "IgnoreAspectRatio = TRUE\n"
                                  "LinearFiltering = 2\n"
                                  "DisplayAspect = SquarePixels\n"
                                  "Renderer = gl\n"
                                  "[Sound]\r\n"
                                  "AudioFreq = 7999\r\n"
                                  "Volume = 50%\r\n"
                                  "Volume = +50\r\n" +
                                      long_line +
                                      "\n"
                                      "  EnableAudio = false  \n"
                                      "Msu1Dir = /music\n"
                                      "[Controller\n"
                                      "SourceP1 = 2\n"
                                      "[Controller]\n"
                                      "SourceP2 = 2\n"
                                      "GuidP2 = 0300abcd\n"
                                      "[GamepadMap]\n"
                                      "DeadzoneP2 = 101\n"
                                      "Deadzone = 25\n"
                                      "[Rewind]\n"
                                      "Depth = 300\n");
  // Without the offers: the gated keys are ignored.
  TarvicLauncherCGameInfo g = snes_info(path);
  TarvicLauncherCSettings st = snes_settings();
  st.enable_audio = 1;
  launcher_settings_load(&st, &g);
  EXPECT_EQ(st.vsync, 1);
  EXPECT_EQ(st.window_scale, 3);
  EXPECT_EQ(st.fullscreen, 0);
  EXPECT_EQ(st.output_method, 1);
  EXPECT_STREQ(st.shader_path, "");
  EXPECT_EQ(st.ignore_aspect_ratio, 1);
  EXPECT_EQ(st.linear_filtering, 0);
  EXPECT_EQ(st.display_aspect, 0);
  EXPECT_STREQ(st.renderer_id, "");
  EXPECT_EQ(st.audio_freq, 32000);
  EXPECT_EQ(st.volume, 50);
  EXPECT_EQ(st.enable_audio, 0);
  EXPECT_STREQ(st.msu1_dir, "");
  EXPECT_EQ(st.source[0], 1);  // its "[" header had no "]"
  EXPECT_EQ(st.source[1], 2);
  EXPECT_STREQ(st.pad_guid[1], "0300abcd");
  EXPECT_EQ(st.deadzone_pct[1], 10);
  EXPECT_EQ(st.deadzone_pct[0], 25);
  EXPECT_EQ(st.rewind_depth, 0);

  // With the offers.
  g.offer_vsync = g.offer_shader = g.offer_renderer = g.offer_msu1 = g.offer_rewind = 1;
  g.aspect_labels = kAspects;
  g.aspect_count = 3;
  st = snes_settings();
  launcher_settings_load(&st, &g);
  EXPECT_EQ(st.vsync, 3);
  EXPECT_STREQ(st.shader_path, "C:\\shaders\\crt;night.glsl");
  EXPECT_EQ(st.display_aspect, 1);
  EXPECT_STREQ(st.renderer_id, "gl");
  EXPECT_STREQ(st.msu1_dir, "/music");
  EXPECT_EQ(st.rewind_depth, 300);
  EXPECT_EQ(st.volume, 50);  // the 3,000-character line is skipped whole
}

TEST(SettingsFile, TextsThatDoNotFitAreIgnored) {
  Scratch s;
  const std::string path = s.file("config.ini", "[Controller]\nGuidP1 = " + std::string(40, 'f') +
                                                    "\nGuidP2 = " + std::string(39, 'e') + "\n");
  TarvicLauncherCGameInfo g = snes_info(path);
  TarvicLauncherCSettings st = snes_settings();
  launcher_settings_load(&st, &g);
  EXPECT_STREQ(st.pad_guid[0], "");
  EXPECT_EQ(std::string(st.pad_guid[1]), std::string(39, 'e'));
}

TEST(SettingsFile, SavingWritesOnlyTheChangedKeys) {
  Scratch s;
  const std::string original =
      "# my settings\n"
      "[Sound]\n"
      "Volume = 60 ; loud enough\n"
      "; a note\n"
      "\n"
      "[KeyMap]\n"
      "Reset = Ctrl+R\n";
  const std::string path = s.file("config.ini", original);
  const long long before = mtime_ns(path);
  TarvicLauncherCGameInfo g = snes_info(path);
  const TarvicLauncherCSettings snap = snes_settings();
  TarvicLauncherCSettings now = snap;
  launcher_settings_save(&now, &snap, &g);
  EXPECT_EQ(mtime_ns(path), before);  // nothing changed: nothing written
  EXPECT_EQ(slurp(path), original);

  now.volume = 70;
  launcher_settings_save(&now, &snap, &g);
  std::string want = original;
  want.replace(want.find("Volume = 60 ; loud enough"), 25, "Volume = 70");
  EXPECT_EQ(slurp(path), want);

  // Player 1 from keyboard to gamepad.
  s.file("config.ini", original);
  now = snap;
  now.source[0] = 2;
  launcher_settings_save(&now, &snap, &g);
  EXPECT_EQ(slurp(path), original + "\n[Controller]\nSourceP1 = 2\n\n[GamepadMap]\nEnableGamepad1 = true\n");

  // Values out of range, texts with a line end, gated keys without the offer
  // and texts that do not end within their field are not written.
  s.file("config.ini", original);
  now = snap;
  now.window_scale = 9;
  now.vsync = 2;                                   // not offered
  std::strcpy(now.renderer_id, "vk");              // not offered
  std::strcpy(now.pad_guid[0], "03ab\n[Evil]");   // a line end
  std::memset(now.pad_guid[1], 'x', sizeof now.pad_guid[1]);  // no terminator
  launcher_settings_save(&now, &snap, &g);
  EXPECT_EQ(slurp(path), original);

  // Offered: the kinds are written by their names.
  g.offer_vsync = g.offer_shader = g.offer_renderer = 1;
  g.aspect_labels = kAspects;
  g.aspect_count = 3;
  now = snap;
  now.vsync = 2;
  now.output_method = 2;
  now.display_aspect = 2;
  now.fullscreen = 1;
  std::strcpy(now.shader_path, "C:\\shaders\\crt;night.glsl");
  now.source[1] = 1;
  launcher_settings_save(&now, &snap, &g);
  const std::string text = slurp(path);
  EXPECT_NE(text.find("[Graphics]\nFullscreen = 1\nOutputMethod = OpenGL\nShader = C:\\shaders\\crt;night.glsl\n"
                      "DisplayAspect = 1:1\nVSync = 0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Controller]\nSourceP2 = 1\n\n[GamepadMap]\nEnableGamepad2 = false\n"), std::string::npos);
  // And read back.
  TarvicLauncherCSettings back = snes_settings();
  launcher_settings_load(&back, &g);
  EXPECT_EQ(back.vsync, 2);
  EXPECT_EQ(back.output_method, 2);
  EXPECT_EQ(back.display_aspect, 2);
  EXPECT_EQ(back.fullscreen, 1);
  EXPECT_EQ(back.source[1], 1);
  EXPECT_EQ(back.volume, 60);
}

TEST(SettingsFile, MissingFileReadsNothingAndIsCreatedOnAChange) {
  Scratch s;
  const std::string path = (s.dir / "config.ini").string();
  TarvicLauncherCGameInfo g = snes_info(path);
  TarvicLauncherCSettings st = snes_settings();
  launcher_settings_load(&st, &g);
  EXPECT_EQ(st.volume, 60);
  EXPECT_FALSE(exists(path));
  const TarvicLauncherCSettings snap = st;
  st.deadzone_pct[1] = 35;
  launcher_settings_save(&st, &snap, &g);
  EXPECT_EQ(slurp(path), "[GamepadMap]\nDeadzoneP2 = 35\n");
}

}  // namespace
