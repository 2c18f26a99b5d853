// Launcher model initialisation: the copy of the game information with its
// clamps, the normalisation of the stored settings, and the record layout as
// C and C++ see it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher_fixture.h"

extern "C" void launcher_layout_c_sizes(size_t out[7]);

namespace {

using namespace launcher_test;

TEST(LauncherLayout, CAndCppAgreeOnEveryRecord) {
  size_t c[7];
  launcher_layout_c_sizes(c);
  EXPECT_EQ(c[0], sizeof(TarvicLauncherCGameInfo));
  EXPECT_EQ(c[1], sizeof(TarvicLauncherCSettings));
  EXPECT_EQ(c[2], sizeof(TarvicLauncherCDiscVerify));
  EXPECT_EQ(c[3], sizeof(TarvicLauncherCBiosVerify));
  EXPECT_EQ(c[4], sizeof(TarvicLauncherCMemcard));
  EXPECT_EQ(c[5], 248u);
  EXPECT_EQ(c[6], 35 * sizeof(void *));
}

TEST(LauncherLayout, EarlierNamesShareTheirMembers) {
  // The setup host fills members under its earlier names.
  TarvicLauncherCGameInfo g{};
  g.setup_host_present = 1;
  g.generate_title = "Generate";
  g.persist_setup_context = &g;
  g.toolchain_supported = 1;
  g.rebuild_enabled = 1;
  g.setup_wizard_required = 1;
  EXPECT_EQ(g.offer_setup_flow, 1);
  EXPECT_STREQ(g.generate_label, "Generate");
  EXPECT_EQ(g.persist_setup_ctx, &g);
  EXPECT_EQ(g.offer_toolchain, 1);
  EXPECT_EQ(g.relaunch_after_build, 1);
  EXPECT_EQ(g.setup_needs_generate, 1);
  TarvicLauncherCDisc d{3, nullptr, "a.cue"};
  EXPECT_EQ(d.number, 3);
}

TEST(LauncherText, CopyStrCutsAndTerminates) {
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  copy_str(buf, sizeof buf, "abcdefgh");
  EXPECT_STREQ(buf, "abcd");
  copy_str(buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "");
  copy_str(nullptr, 4, "abc");  // nothing happens
  EXPECT_TRUE(lps_streq_ci("PlayStation", "PLAYSTATION"));
  EXPECT_FALSE(lps_streq_ci("PlayStation", "PLAYSTATIONX"));
  EXPECT_FALSE(lps_streq_ci(nullptr, nullptr));
}

const char *const kDiscPaths[] = {"d1.cue", "d2.cue", "", "d4.cue"};

struct InitCase {
  const char *name;
  std::function<void(TarvicLauncherCGameInfo &)> edit;
  std::function<void(const LauncherModel &)> check;
};

int succeeding_job(const char *, char *, size_t, char *, size_t, TarvicLauncherProgressFn, void *) { return 1; }
int fake_prepare(const char *, char *, size_t, char *, size_t) { return 1; }
TarvicLauncherCNetplayCallbacks g_plain_table{};

TEST(LauncherModelInit, GameInformationCopyFollowsItsRules) {
  static TarvicLauncherCDisc discs[4];
  for (int i = 0; i < 4; ++i) discs[i] = TarvicLauncherCDisc{0, nullptr, kDiscPaths[i]};
  const std::string dir511 = std::string(510, 'd') + "/";
  const std::string dir512 = std::string(511, 'd') + "/";
  static std::string ini511, ini512;
  ini511 = dir511 + "config.ini";
  ini512 = dir512 + "config.ini";

  const InitCase cases[] = {
      {"max_players -1 gives 1", [](auto &g) { g.max_players = -1; }, [](auto &m) { EXPECT_EQ(m.max_players, 1); }},
      {"max_players 0 gives 2", [](auto &g) { g.max_players = 0; }, [](auto &m) { EXPECT_EQ(m.max_players, 2); }},
      {"max_players 9 gives 8", [](auto &g) { g.max_players = 9; }, [](auto &m) { EXPECT_EQ(m.max_players, 8); }},
      {"host shortcuts 12 read as 8",
       [](auto &g) { g.host_shortcut_count = 12; },
       [](auto &m) { EXPECT_EQ(m.host_shortcut_count, 8); }},
      {"direct shortcut inside the count",
       [](auto &g) { g.direct_shortcut = 3; },
       [](auto &m) { EXPECT_EQ(m.direct_shortcut_index, 2); }},
      {"direct shortcut past the count",
       [](auto &g) { g.direct_shortcut = 5; },
       [](auto &m) { EXPECT_EQ(m.direct_shortcut_index, -1); }},
      {"fast-forward bounds",
       [](auto &g) {
         g.fast_forward_min = 0;
         g.fast_forward_max = 1;
         g.fast_forward_fixed = 2000;
       },
       [](auto &m) {
         EXPECT_EQ(m.fast_forward_min, 2);
         EXPECT_EQ(m.fast_forward_max, 2);
         EXPECT_EQ(m.fast_forward_fixed, 1);
       }},
      {"fixed speed 0 reads as 1", [](auto &g) { g.fast_forward_fixed = 0; },
       [](auto &m) { EXPECT_EQ(m.fast_forward_fixed, 1); }},
      {"pak ports clamped", [](auto &g) { g.pak_port_count = 9; }, [](auto &m) { EXPECT_EQ(m.pak_port_count, 4); }},
      {"forced pad mode clamped", [](auto &g) { g.forced_pad_mode = 7; },
       [](auto &m) { EXPECT_EQ(m.forced_pad_mode, 2); }},
      {"a disc list whose third row is empty keeps two",
       [](auto &g) {
         g.discs = discs;
         g.disc_count = 4;
       },
       [](auto &m) {
         EXPECT_EQ(m.disc_count, 2);
         EXPECT_EQ(m.disc_selected, 0);
       }},
      {"a disc count of 1 keeps one",
       [](auto &g) {
         g.discs = discs;
         g.disc_count = 1;
       },
       [](auto &m) { EXPECT_EQ(m.disc_count, 1); }},
      {"a non-positive disc count leaves no discs",
       [](auto &g) {
         g.discs = discs;
         g.disc_count = 0;
       },
       [](auto &m) {
         EXPECT_EQ(m.discs, nullptr);
         EXPECT_EQ(m.disc_selected, -1);
       }},
      {"a language list with count 0 is absent",
       [](auto &g) {
         g.language_labels = kLanguages;
         g.language_count = 0;
       },
       [](auto &m) {
         EXPECT_EQ(m.language_labels, nullptr);
         EXPECT_EQ(m.language_count, 0);
       }},
      {"texture filter labels need their values",
       [](auto &g) {
         g.texture_filter_labels = kLanguages;
         g.texture_filter_count = 3;
       },
       [](auto &m) { EXPECT_EQ(m.texture_filter_labels, nullptr); }},
      {"netplay views only with netplay offered",
       [](auto &g) {
         g.netplay_view_labels = kLanguages;
         g.netplay_view_count = 20;
       },
       [](auto &m) {
         EXPECT_FALSE(m.netplay_offered);
         EXPECT_EQ(m.netplay_view_count, 0);
       }},
      {"netplay views clamped to 16 when offered",
       [](auto &g) {
         g.offer_netplay = 1;
         g.netplay = &g_plain_table;
         g.netplay_view_labels = kLanguages;
         g.netplay_view_count = 20;
       },
       [](auto &m) {
         EXPECT_TRUE(m.netplay_offered);
         EXPECT_EQ(m.netplay_view_count, 16);
       }},
      {"offer without a table is no netplay", [](auto &g) { g.offer_netplay = 1; },
       [](auto &m) { EXPECT_FALSE(m.netplay_offered); }},
      {"console name playstation picks psx", [](auto &g) { g.console_name = "playstation"; },
       [](auto &m) { EXPECT_STREQ(m.system_profile->id, "psx"); }},
      {"Sega Genesis picks genesis", [](auto &g) { g.console_name = "Sega Genesis"; },
       [](auto &m) { EXPECT_STREQ(m.system_profile->id, "genesis"); }},
      {"Famicom picks nes", [](auto &g) { g.console_name = "famicom"; },
       [](auto &m) { EXPECT_STREQ(m.system_profile->id, "nes"); }},
      {"an unlisted name with a renderer choice picks psx", [](auto &g) { g.console_name = "ATARI"; },
       [](auto &m) { EXPECT_STREQ(m.system_profile->id, "psx"); }},
      {"an unlisted name without the five flags picks snes",
       [](auto &g) {
         g.console_name = "ATARI";
         g.offer_pad_modes = g.offer_window_width = g.offer_renderer = g.offer_bios = 0;
         g.offer_internal_resolution = 0;
       },
       [](auto &m) { EXPECT_STREQ(m.system_profile->id, "snes"); }},
      {"setup flow members stay zero without the flow",
       [](auto &g) {
         g.prepare_generate = succeeding_job;
         g.rebuild_game = succeeding_job;
         g.prepare_disc = fake_prepare;
         g.generate_label = "Generate";
         g.offer_toolchain = 1;
       },
       [](auto &m) {
         EXPECT_EQ(m.prepare_generate, nullptr);
         EXPECT_EQ(m.rebuild_game, nullptr);
         EXPECT_EQ(m.prepare_disc, nullptr);
         EXPECT_EQ(m.generate_label, nullptr);
         EXPECT_FALSE(m.offer_toolchain);
       }},
      {"setup flow members copied with the flow",
       [](auto &g) {
         g.offer_setup_flow = 1;
         g.prepare_generate = succeeding_job;
         g.rebuild_game = succeeding_job;
         g.prepare_disc = fake_prepare;
         g.generate_label = "Generate";
         g.relaunch_after_build = 1;
       },
       [](auto &m) {
         EXPECT_EQ(m.prepare_generate, &succeeding_job);
         EXPECT_EQ(m.rebuild_game, &succeeding_job);
         EXPECT_EQ(m.prepare_disc, &fake_prepare);
         EXPECT_STREQ(m.generate_label, "Generate");
         EXPECT_TRUE(m.relaunch_after_build);
       }},
      {"user folder of 511 characters", [](auto &g) { g.config_ini_path = ini511.c_str(); },
       [dir511](auto &m) { EXPECT_EQ(std::string(m.user_dir), dir511); }},
      {"user folder of 512 characters stays empty", [](auto &g) { g.config_ini_path = ini512.c_str(); },
       [](auto &m) { EXPECT_STREQ(m.user_dir, ""); }},
      {"backslash folders count", [](auto &g) { g.config_ini_path = "C:\\games\\config.ini"; },
       [](auto &m) { EXPECT_STREQ(launcher_model_user_dir(&m), "C:\\games\\"); }},
      {"a bare file name has no folder", [](auto &g) { g.config_ini_path = "config.ini"; },
       [](auto &m) { EXPECT_STREQ(m.user_dir, ""); }},
      {"media noun null reads ROM", [](auto &g) { g.media_noun = nullptr; },
       [](auto &m) { EXPECT_STREQ(m.media_noun, "ROM"); }},
      {"title null reads Unknown Game", [](auto &g) { g.title = nullptr; },
       [](auto &m) {
         EXPECT_STREQ(m.title, "Unknown Game");
         EXPECT_STREQ(m.region_label, "");
       }},
  };
  const TarvicLauncherCSettings s = psx_settings();
  for (const InitCase &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = psx_info();
    c.edit(g);
    Model m = init_model(&s, &g);
    c.check(*m);
  }
}

TEST(LauncherModelInit, NoGameInformationGivesTheNeutralLauncher) {
  const TarvicLauncherCSettings s = psx_settings();
  for (const TarvicLauncherCGameInfo *g : {static_cast<const TarvicLauncherCGameInfo *>(nullptr)}) {
    Model m = init_model(&s, g);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->region_label, "");
    EXPECT_EQ(m->max_players, 2);
    EXPECT_STREQ(m->media_noun, "ROM");
    EXPECT_EQ(m->direct_shortcut_index, -1);
    EXPECT_STREQ(m->system_profile->id, "snes");
    EXPECT_EQ(m->disc_verify, nullptr);
    EXPECT_TRUE(m->bios_ok);  // no BIOS offered
    EXPECT_EQ(m->view, 0);
  }
  // An all-zero record reads the same.
  TarvicLauncherCGameInfo zero{};
  Model z = init_model(nullptr, &zero);
  EXPECT_STREQ(z->title, "Unknown Game");
  EXPECT_EQ(z->max_players, 2);
  EXPECT_STREQ(z->system_profile->id, "snes");
  EXPECT_FALSE(z->sram_offered);
}

struct NormCase {
  const char *name;
  std::function<void(TarvicLauncherCGameInfo &, TarvicLauncherCSettings &)> edit;
  std::function<void(const TarvicLauncherCSettings &)> check;
};

TarvicLauncherCNetplayCallbacks named_table() {
  TarvicLauncherCNetplayCallbacks t{};
  t.player_name = [](void *) -> const char * { return "Nadia the very long name that goes past sixty-three characters!!"; };
  return t;
}

TEST(LauncherModelInit, StoredSettingsAreNormalised) {
  static const int32_t key_defaults[8] = {41, 42, 43, 44, 45, 46, 47, 48};
  static const int32_t pad_defaults[8] = {1001, 2, 3, 4, 5, 6, 7, 8};
  static const int32_t res_values[3] = {1, 2, 4};
  static const int32_t filter_values[2] = {3, 5};
  static const char *const aspect_names[2] = {"Original", "Stretched"};
  static TarvicLauncherCNetplayCallbacks table = named_table();
  const NormCase cases[] = {
      {"netplay view outside the views", [](auto &, auto &s) { s.netplay_view = 3; },
       [](auto &s) { EXPECT_EQ(s.netplay_view, 0); }},
      {"rewind depth 75 becomes 50", [](auto &, auto &s) { s.rewind_depth = 75; },
       [](auto &s) { EXPECT_EQ(s.rewind_depth, 50); }},
      {"rewind interval 30 is kept", [](auto &, auto &s) { s.rewind_interval = 30; },
       [](auto &s) { EXPECT_EQ(s.rewind_interval, 30); }},
      {"rewind interval 12 is kept", [](auto &, auto &s) { s.rewind_interval = 12; },
       [](auto &s) { EXPECT_EQ(s.rewind_interval, 12); }},
      {"rewind interval 7 becomes 15", [](auto &, auto &s) { s.rewind_interval = 7; },
       [](auto &s) { EXPECT_EQ(s.rewind_interval, 15); }},
      {"ROM patch cleared without the offer",
       [](auto &, auto &s) {
         s.rom_patch_enabled = 1;
         copy_str(s.rom_patch_path, sizeof s.rom_patch_path, "fix.ips");
         copy_str(s.rom_patch_sha1, sizeof s.rom_patch_sha1, "abc");
       },
       [](auto &s) {
         EXPECT_EQ(s.rom_patch_enabled, 0);
         EXPECT_STREQ(s.rom_patch_path, "");
         EXPECT_STREQ(s.rom_patch_sha1, "");
       }},
      {"ROM patch on needs a path",
       [](auto &g, auto &s) {
         g.offer_rom_patch = 1;
         s.rom_patch_enabled = 1;
         copy_str(s.rom_patch_source, sizeof s.rom_patch_source, "old.rom");
         copy_str(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "12345678");
       },
       [](auto &s) {
         EXPECT_EQ(s.rom_patch_enabled, 0);
         EXPECT_STREQ(s.rom_patch_source, "");
         EXPECT_STREQ(s.rom_patch_crc32, "");
       }},
      {"ROM patch with a path stays on",
       [](auto &g, auto &s) {
         g.offer_rom_patch = 1;
         s.rom_patch_enabled = 1;
         copy_str(s.rom_patch_path, sizeof s.rom_patch_path, "fix.bps");
       },
       [](auto &s) { EXPECT_EQ(s.rom_patch_enabled, 1); }},
      {"fast-forward speed 0 takes the minimum",
       [](auto &, auto &s) {
         s.ff_speed_x10 = 0;
         s.ff_toggle_mode = 5;
       },
       [](auto &s) {
         EXPECT_EQ(s.ff_speed_x10, 10);
         EXPECT_EQ(s.ff_toggle_mode, 1);
       }},
      {"fast-forward speed 70 becomes 50", [](auto &, auto &s) { s.ff_speed_x10 = 70; },
       [](auto &s) { EXPECT_EQ(s.ff_speed_x10, 50); }},
      {"assist defaults fill only empty bindings below the shortcut count",
       [](auto &g, auto &s) {
         g.assist_key_defaults = key_defaults;
         g.assist_pad_defaults = pad_defaults;
         g.host_shortcut_count = 2;
         s.assist_key_binds[1] = 9;
         s.assist_pad_binds[0] = 77;
       },
       [](auto &s) {
         EXPECT_EQ(s.assist_key_binds[0], 41);
         EXPECT_EQ(s.assist_key_binds[1], 9);
         EXPECT_EQ(s.assist_key_binds[2], 0);
         EXPECT_EQ(s.assist_pad_binds[0], 77);
         EXPECT_EQ(s.assist_pad_binds[1], 2);
         EXPECT_EQ(s.assist_pad_binds[2], 0);
       }},
      {"one default list alone fills nothing",
       [](auto &g, auto &s) { g.assist_key_defaults = key_defaults; },
       [](auto &s) { EXPECT_EQ(s.assist_key_binds[0], 0); }},
      {"sharp fractional only while linear filtering is off",
       [](auto &g, auto &s) {
         g.offer_sharp_fractional = 1;
         s.linear_filtering = 4;
         s.sharp_fractional = 1;
       },
       [](auto &s) {
         EXPECT_EQ(s.linear_filtering, 1);
         EXPECT_EQ(s.sharp_fractional, 0);
       }},
      {"frame blend and run-ahead",
       [](auto &g, auto &s) {
         g.offer_frame_blend = g.offer_run_ahead = 1;
         s.frame_blend = 7;
         s.run_ahead = 9;
       },
       [](auto &s) {
         EXPECT_EQ(s.frame_blend, 1);
         EXPECT_EQ(s.run_ahead, 4);
       }},
      {"record replay positive with the offer", [](auto &, auto &s) { s.record_replay = 3; },
       [](auto &s) { EXPECT_EQ(s.record_replay, 1); }},
      {"record replay without the offer",
       [](auto &g, auto &s) {
         g.offer_record_replay = 0;
         s.record_replay = 1;
       },
       [](auto &s) { EXPECT_EQ(s.record_replay, 0); }},
      {"netplay launch zeroed, empty name from the table",
       [](auto &g, auto &s) {
         g.netplay = &table;
         s.netplay_launch.valid = 1;
         s.netplay_launch.session_id = 99;
       },
       [](auto &s) {
         EXPECT_EQ(s.netplay_launch.valid, 0);
         EXPECT_EQ(s.netplay_launch.session_id, 0u);
         EXPECT_STREQ(s.netplay_name, "Nadia the very long name that goes past sixty-three characters!");
       }},
      {"a stored name is kept",
       [](auto &g, auto &s) {
         g.netplay = &table;
         copy_str(s.netplay_name, sizeof s.netplay_name, "Ona");
       },
       [](auto &s) { EXPECT_STREQ(s.netplay_name, "Ona"); }},
      {"adaptive view off without the offer and cards normalised",
       [](auto &, auto &s) {
         s.adaptive_view = 1;
         s.memcard_enabled[0] = -1;
         s.memcard_enabled[1] = 0;
       },
       [](auto &s) {
         EXPECT_EQ(s.adaptive_view, 0);
         EXPECT_EQ(s.memcard_enabled[0], 0);
         EXPECT_EQ(s.memcard_enabled[1], 1);
       }},
      {"aspect bits 5: 16:9 moves down to 4:3",
       [](auto &g, auto &s) {
         g.aspect_mask = 5;
         s.display_aspect = 1;
       },
       [](auto &s) { EXPECT_EQ(s.display_aspect, 0); }},
      {"aspect bits 5: 7 counts as 21:9",
       [](auto &g, auto &s) {
         g.aspect_mask = 5;
         s.display_aspect = 7;
       },
       [](auto &s) { EXPECT_EQ(s.display_aspect, 2); }},
      {"negative aspect becomes 4:3", [](auto &, auto &s) { s.display_aspect = -3; },
       [](auto &s) { EXPECT_EQ(s.display_aspect, 0); }},
      {"an aspect list clamps the index",
       [](auto &g, auto &s) {
         g.aspect_labels = aspect_names;
         g.aspect_count = 2;
         s.display_aspect = 5;
       },
       [](auto &s) { EXPECT_EQ(s.display_aspect, 1); }},
      {"no layouts gives layout 0", [](auto &, auto &s) { s.display_layout = 4; },
       [](auto &s) { EXPECT_EQ(s.display_layout, 0); }},
      {"window width 1024 becomes 960", [](auto &, auto &s) { s.window_width = 1024; },
       [](auto &s) { EXPECT_EQ(s.window_width, 960); }},
      {"window width kept without the offer",
       [](auto &g, auto &s) {
         g.offer_window_width = 0;
         s.window_width = 1024;
       },
       [](auto &s) { EXPECT_EQ(s.window_width, 1024); }},
      {"internal resolution and supersampling",
       [](auto &g, auto &s) {
         g.offer_internal_resolution = 1;
         g.internal_resolution_labels = kLanguages;
         g.internal_resolution_values = res_values;
         g.internal_resolution_count = 3;
         s.internal_resolution = 3;
         s.supersampling = 0;
       },
       [](auto &s) {
         EXPECT_EQ(s.internal_resolution, 1);
         EXPECT_EQ(s.supersampling, 1);
       }},
      {"screen kind clamped below the built-in count",
       [](auto &g, auto &s) {
         g.offer_screen_kind = 1;
         s.screen_kind = 9;
       },
       [](auto &s) { EXPECT_EQ(s.screen_kind, 3); }},
      {"texture filter not in the list takes the first value",
       [](auto &g, auto &s) {
         g.offer_texture_filter = 1;
         g.texture_filter_labels = kLanguages;
         g.texture_filter_values = filter_values;
         g.texture_filter_count = 2;
         s.texture_filter = 4;
       },
       [](auto &s) { EXPECT_EQ(s.texture_filter, 3); }},
      {"texture filter without a list is 0 or 1",
       [](auto &g, auto &s) {
         g.offer_texture_filter = 1;
         s.texture_filter = 6;
       },
       [](auto &s) { EXPECT_EQ(s.texture_filter, 1); }},
      {"movie filter outside 1..4 becomes 4",
       [](auto &g, auto &s) {
         g.offer_fmv_filter = 1;
         s.fmv_filter = 0;
       },
       [](auto &s) { EXPECT_EQ(s.fmv_filter, 4); }},
      {"interpolation 100 becomes 0", [](auto &, auto &s) { s.interp_fps = 100; },
       [](auto &s) { EXPECT_EQ(s.interp_fps, 0); }},
      {"interpolation 165 and 144 stay", [](auto &, auto &s) { s.interp_fps = 165; },
       [](auto &s) { EXPECT_EQ(s.interp_fps, 165); }},
      {"vsync outside 1..4 becomes 1", [](auto &, auto &s) { s.vsync = 7; },
       [](auto &s) { EXPECT_EQ(s.vsync, 1); }},
      {"vsync 4 stays", [](auto &, auto &s) { s.vsync = 4; }, [](auto &s) { EXPECT_EQ(s.vsync, 4); }},
      {"language clamped into the list",
       [](auto &g, auto &s) {
         g.language_labels = kLanguages;
         g.language_count = 3;
         s.language = 8;
       },
       [](auto &s) { EXPECT_EQ(s.language, 2); }},
      {"deadzones 23 and 80 become 20 and 20",
       [](auto &, auto &s) {
         s.deadzone_pct[0] = 23;
         s.deadzone_pct[1] = 80;
       },
       [](auto &s) {
         EXPECT_EQ(s.deadzone_pct[0], 20);
         EXPECT_EQ(s.deadzone_pct[1], 20);
       }},
      {"deadzone 37 becomes 35", [](auto &, auto &s) { s.deadzone_pct[0] = 37; },
       [](auto &s) { EXPECT_EQ(s.deadzone_pct[1], 35); }},
      {"deadzone 80 becomes 50", [](auto &, auto &s) { s.deadzone_pct[0] = 80; },
       [](auto &s) { EXPECT_EQ(s.deadzone_pct[0], 50); }},
      {"negative deadzone becomes 0", [](auto &, auto &s) { s.deadzone_pct[0] = -5; },
       [](auto &s) { EXPECT_EQ(s.deadzone_pct[0], 0); }},
      {"mouse sensitivity 0 installs the mouse defaults",
       [](auto &g, auto &s) {
         g.offer_mouse = 1;
         s.source[0] = 2;
         s.mouse_bind[2] = 5;
       },
       [](auto &s) {
         EXPECT_EQ(s.source[0], 1);
         EXPECT_EQ(s.keyboard_mouse, 1);
         EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.06f);
         EXPECT_EQ(s.mouse_invert_x, 0);
         EXPECT_EQ(s.mouse_invert_y, 1);
         EXPECT_EQ(s.mouse_bind[0], 0);
         EXPECT_EQ(s.mouse_bind[1], 2);
         EXPECT_EQ(s.mouse_bind[2], -1);
       }},
      {"mouse sensitivity 0.9 becomes 0.5",
       [](auto &g, auto &s) {
         g.offer_mouse = 1;
         s.mouse_sensitivity = 0.9f;
       },
       [](auto &s) { EXPECT_FLOAT_EQ(s.mouse_sensitivity, 0.5f); }},
      {"gyro 0 becomes 1, 9 becomes 4",
       [](auto &g, auto &s) {
         g.offer_gyro = 1;
         s.gyro_sensitivity = 9.0f;
       },
       [](auto &s) { EXPECT_FLOAT_EQ(s.gyro_sensitivity, 4.0f); }},
      {"gyro 0 becomes 1",
       [](auto &g, auto &) { g.offer_gyro = 1; },
       [](auto &s) { EXPECT_FLOAT_EQ(s.gyro_sensitivity, 1.0f); }},
      {"widescreen cells on the Genesis: 0 becomes 8",
       [](auto &g, auto &s) {
         g.console_name = "GENESIS";
         s.ws_cells = 0;
       },
       [](auto &s) { EXPECT_EQ(s.ws_cells, 8); }},
      {"widescreen cells on the Genesis: 40 becomes 16",
       [](auto &g, auto &s) {
         g.console_name = "GENESIS";
         s.ws_cells = 40;
       },
       [](auto &s) { EXPECT_EQ(s.ws_cells, 16); }},
      {"widescreen cells untouched on the PS1", [](auto &, auto &s) { s.ws_cells = 40; },
       [](auto &s) { EXPECT_EQ(s.ws_cells, 40); }},
      {"PS1 pad modes: 0 and 2 become 1, 3 kept",
       [](auto &, auto &s) {
         s.pad_mode[0] = 0;
         s.pad_mode[1] = 2;
         s.pad_mode[2] = 3;
         s.pad_mode[7] = -4;
       },
       [](auto &s) {
         EXPECT_EQ(s.pad_mode[0], 1);
         EXPECT_EQ(s.pad_mode[1], 1);
         EXPECT_EQ(s.pad_mode[2], 3);
         EXPECT_EQ(s.pad_mode[7], 1);
       }},
      {"without the choice every pad takes the forced mode",
       [](auto &g, auto &s) {
         g.offer_pad_mode_choice = 0;
         g.forced_pad_mode = 2;
         s.pad_mode[0] = 3;
       },
       [](auto &s) {
         for (int i = 0; i < 8; ++i) EXPECT_EQ(s.pad_mode[i], 2);
       }},
      {"a console without a mode list: 3 becomes 1, a keyboard player gets 2",
       [](auto &g, auto &s) {
         g.console_name = "SUPER NINTENDO";
         s.pad_mode[0] = 3;
         s.source[0] = 2;
         s.pad_mode[1] = 0;
         s.source[1] = 1;
       },
       [](auto &s) {
         EXPECT_EQ(s.pad_mode[0], 1);
         EXPECT_EQ(s.pad_mode[1], 2);
       }},
  };
  for (const NormCase &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = psx_info();
    TarvicLauncherCSettings s = psx_settings();
    c.edit(g, s);
    Model m = init_model(&s, &g);
    c.check(m->settings);
    TarvicLauncherCSettings out{};
    launcher_model_commit(m.get(), &out);
    EXPECT_EQ(std::memcmp(&out, &m->settings, sizeof out), 0) << "commit copies the live block unchanged";
  }
}

TEST(LauncherModelInit, RendererSettingsFollowTheTitleLists) {
  static const char *const ids[] = {"soft", "gl", "vk"};
  struct Case {
    const char *name;
    bool with_ids;
    const char *stored_id;
    int stored_index;
    int want_index;
    const char *want_id;
  };
  const Case cases[] = {
      {"known id selects its index", true, "vk", 0, 2, "vk"},
      {"unknown id gives index 0", true, "metal", 2, 0, "soft"},
      {"labels keep an index inside", false, "", 1, 1, ""},
      {"labels: an index outside picks the first OpenGL label", false, "", 7, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = psx_info();
    g.renderer_count = 3;
    if (c.with_ids) g.renderer_ids = ids;
    TarvicLauncherCSettings s = psx_settings();
    copy_str(s.renderer_id, sizeof s.renderer_id, c.stored_id);
    s.renderer_index = c.stored_index;
    Model m = init_model(&s, &g);
    EXPECT_EQ(m->settings.renderer_index, c.want_index);
    EXPECT_STREQ(m->settings.renderer_id, c.want_id);
  }
  // Neither ids nor labels: the index becomes 0 or 1.
  TarvicLauncherCGameInfo g = psx_info();
  g.renderer_labels = nullptr;
  g.renderer_count = 0;
  TarvicLauncherCSettings s = psx_settings();
  s.renderer_index = 5;
  Model m = init_model(&s, &g);
  EXPECT_EQ(m->settings.renderer_index, 1);
}

TEST(LauncherModelInit, LobbyDefaultsAndNames) {
  static TarvicLauncherCNetplayCallbacks table{};
  table.default_url = [](void *) -> const char * { return "lobby.example.net"; };
  TarvicLauncherCGameInfo g = psx_info();
  g.netplay = &table;
  TarvicLauncherCSettings s = psx_settings();
  copy_str(s.netplay_name, sizeof s.netplay_name, "Ona");
  Model m = init_model(&s, &g);
  EXPECT_STREQ(m->lobby_player_name, "Ona");
  EXPECT_STREQ(m->lobby_server, "lobby.example.net");
  EXPECT_STREQ(m->lobby_name, "Ona's Lobby");
  EXPECT_STREQ(m->lobby_port_text, "7777");
  EXPECT_STREQ(m->lobby_status_text, "Detecting...");
  EXPECT_STREQ(m->lobby_direct_address, "127.0.0.1");
  EXPECT_STREQ(m->lobby_direct_port, "7777");
  EXPECT_EQ(m->lobby_room_size, 6);
  EXPECT_EQ(m->lobby_selected, -1);
  // An empty name leaves the lobby name empty.
  s.netplay_name[0] = '\0';
  Model n = init_model(&s, &g);
  EXPECT_STREQ(n->lobby_name, "");
}

TEST(LauncherModelInit, InitialPathIsKeptUnjudged) {
  Scratch dir;
  const std::string disc = dir.file("game.cue", std::string(3 * 1048576, 'x'));
  TarvicLauncherCGameInfo g = psx_info();
  const TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g, disc.c_str());
  EXPECT_TRUE(m->rom_present);
  EXPECT_EQ(std::string(m->rom_path), disc);
  EXPECT_STREQ(m->file_name, "game.cue");
  EXPECT_STREQ(m->size_text, "3.00 MB (24 Mbit)");
  EXPECT_EQ(m->rom_verdict, 0);

  Model none = init_model(&s, &g, nullptr);
  EXPECT_FALSE(none->rom_present);
  EXPECT_STREQ(none->file_name, "(none)");
  EXPECT_STREQ(none->size_text, "--");

  // A path that does not fit is not cut into another file's name.
  const std::string long_path = "/" + std::string(520, 'p');
  Model too_long = init_model(&s, &g, long_path.c_str());
  EXPECT_FALSE(too_long->rom_present);
  EXPECT_STREQ(too_long->rom_path, "");
  EXPECT_STREQ(too_long->rom_message, "That path is too long.");
}

}  // namespace
