// Players, sources, pad modes, mouse pairing and capture: the edge cases as a
// table of model operations, and the PS1 map-all sequence through its 24
// steps to the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "launcher/launcher_players.h"
#include "launcher_fixture.h"

namespace {

using namespace launcher_test;

TarvicLauncherCGameInfo snes_players_info() {
  TarvicLauncherCGameInfo g{};
  g.title = "Plainfield";
  g.console_name = "SUPER NINTENDO";
  g.console_id = "snes";
  g.max_players = 4;
  g.offer_pad_modes = 1;
  g.offer_pad_mode_choice = 1;
  g.offer_host_shortcuts = 1;
  g.host_shortcut_count = 4;
  return g;
}

struct PlayerCase {
  const char *name;
  bool psx;
  int players;
  std::function<void(TarvicLauncherCSettings &)> settings;
  std::function<void(LauncherModel *)> act;
  std::function<void(LauncherModel *)> check;
};

const PlayerCase kPlayerCases[] = {
    {"four PS1 players without the multitap show two", true, 4, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *) {},
     [](LauncherModel *m) {
       EXPECT_EQ(launcher_model_visible_player_count(m), 2);
       EXPECT_EQ(launcher_model_player_tabs(m), 2);
       EXPECT_EQ(launcher_model_multitap_analog_available(m), 1);
     }},
    {"four PS1 players with the multitap show four", true, 4, [](TarvicLauncherCSettings &s) { s.multitap = 1; },
     [](LauncherModel *m) { launcher_model_set_player_tab(m, 9); },
     [](LauncherModel *m) {
       EXPECT_EQ(launcher_model_visible_player_count(m), 4);
       EXPECT_EQ(launcher_model_player_tab(m), 3);
       EXPECT_EQ(launcher_model_card_tabs(m), 2);
     }},
    {"cycling player 3 on a non-PS1 console", false, 4, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       int seen[4];
       for (int k = 0; k < 4; ++k) {
         seen[k] = m->settings.source[2];
         launcher_model_cycle_player_src(m, 2);
       }
       EXPECT_EQ(seen[0], 0);
       EXPECT_EQ(seen[1], 1);
       EXPECT_EQ(seen[2], 2);
       EXPECT_EQ(seen[3], 0);
     },
     [](LauncherModel *m) { EXPECT_EQ(launcher_model_mouse_source_available(m), 0); }},
    {"cycling on the PS1 reaches the mouse and the GunCon", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       m->settings.source[1] = 2;
       launcher_model_cycle_player_src(m, 1);
       EXPECT_STREQ(launcher_model_player_src_label(m, 1), "PS1 Mouse");
       launcher_model_cycle_player_src(m, 1);
       EXPECT_STREQ(launcher_model_player_src_label(m, 1), "GunCon");
       launcher_model_cycle_player_src(m, 1);
     },
     [](LauncherModel *m) { EXPECT_EQ(m->settings.source[1], 0); }},
    {"mouse for player 1 moves the gamepad to player 2", true, 1, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_set_source(m, 0, 2, 7, "Pad Seven", "03000000aaaa");
       launcher_model_set_source(m, 1, 0, 0, nullptr, nullptr);
       launcher_model_set_primary_source(m, 3, 0, nullptr, nullptr);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.source[0], 3);
       EXPECT_EQ(m->settings.source[1], 2);
       EXPECT_STREQ(m->settings.pad_guid[1], "03000000aaaa");
       EXPECT_EQ(m->pad_instance_ids[1], 7);
       EXPECT_STREQ(m->pad_names[1], "Pad Seven");
       EXPECT_EQ(m->settings.pad_guid[0][0], '\0');
       EXPECT_EQ(launcher_model_mouse_pair_port(m), 1);
       EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m), 1);
     }},
    {"mouse pairing swaps the players, claims stay", true, 1, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_set_source(m, 1, 2, 4, "Pad", "03000000bbbb");
       launcher_model_set_source(m, 0, 3, 0, nullptr, nullptr);
       m->settings.deadzone_pct[1] = 33;
       launcher_model_set_mouse_pair_port(m, 1);  // already there: nothing
       launcher_model_set_mouse_pair_port(m, 2);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(launcher_model_mouse_pair_port(m), 2);
       EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m), 0);
       EXPECT_STREQ(m->settings.pad_guid[0], "03000000bbbb");
       EXPECT_EQ(m->settings.deadzone_pct[0], 33);
       EXPECT_EQ(m->settings.pad_instance[1], 5);  // the claim stays where it was
     }},
    {"non-PS1 mouse and GunCon kinds become none", false, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) { launcher_model_set_source(m, 0, 3, 0, nullptr, nullptr); },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.source[0], 0);
       EXPECT_EQ(launcher_model_mouse_pair_port(m), 0);
       EXPECT_EQ(launcher_model_mouse_pair_pad_seat(m), -1);
     }},
    {"a keyboard player without a mode list keeps its mode", false, 2,
     [](TarvicLauncherCSettings &s) { s.source[0] = 1; },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.pad_mode[0], 2);
       launcher_model_set_pad_mode(m, 0, 1);
       launcher_model_set_pad_mode(m, 1, 3);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.pad_mode[0], 2);
       EXPECT_NE(m->settings.pad_mode[1], 3);
     }},
    {"the PS1 refuses pad mode 2", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_set_pad_mode(m, 1, 3);
       launcher_model_set_pad_mode(m, 0, 2);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.pad_mode[0], 1);
       EXPECT_EQ(m->settings.pad_mode[1], 3);
       EXPECT_EQ(launcher_model_active_button_count(m, 1), 24);
     }},
    {"mouse sensitivity clamps", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) { launcher_model_set_mouse_sensitivity(m, 0.001f); },
     [](LauncherModel *m) {
       EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.01f);
       launcher_model_set_mouse_sensitivity(m, 2.0f);
       EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, 0.5f);
     }},
    {"capturing slot 12 of a 12-button profile is refused", false, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_begin_capture(m, 12);
       EXPECT_EQ(m->capture_active, 0);
       launcher_model_begin_capture_slot(m, 11, 1);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->capture_active, 1);
       EXPECT_EQ(m->capture_slot, 11);
       EXPECT_EQ(m->capture_secondary, 1);
       EXPECT_EQ(m->capture_armed, 1);
       launcher_model_begin_pad_capture(m, 40);  // invalid slot still switches to pad input
       EXPECT_EQ(m->capture_pad, 1);
       EXPECT_EQ(m->capture_slot, 11);
     }},
    {"assist pad binding codes", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) { m->direct_shortcut_index = 2; },
     [](LauncherModel *m) {
       EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m, 2, 3), 1008);
       EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m, 1, 3), 4);
       EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m, 2, 32), 0);
     }},
    {"captured keys and pads land in their slot", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       m->config_player = 1;
       launcher_model_begin_capture(m, 6);
       launcher_model_set_captured_pad(m, 99);  // not a pad capture
       launcher_model_set_captured_key(m, 27);
       launcher_model_begin_pad_capture(m, 7);
       launcher_model_set_captured_key(m, 5);  // not a key capture
       launcher_model_set_captured_pad(m, 1003);
       launcher_model_begin_assist_capture(m, 3, 0);
       launcher_model_set_captured_key(m, 44);
       launcher_model_begin_assist_capture(m, 4, 0);  // beyond the four actions
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.key_binds[1][6], 27);
       EXPECT_EQ(m->settings.pad_binds[1][7], 1003);
       EXPECT_EQ(m->settings.key_binds[1][7], 0);
       EXPECT_EQ(m->settings.assist_key_binds[3], 44);
       EXPECT_EQ(m->capture_slot, 3);
       EXPECT_EQ(m->assist_capture, 1);
     }},
    {"hotkey and camera captures end the key capture", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_begin_capture(m, 3);
       launcher_model_begin_hk_capture(m, 26);
       EXPECT_EQ(m->capture_active, 0);
       EXPECT_EQ(m->hotkey_capture_index, 26);
       launcher_model_begin_camera_capture(m, 11);
       launcher_model_begin_hk_capture(m, 27);  // outside: nothing
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->hotkey_capture_active, 0);
       EXPECT_EQ(m->camera_capture_active, 1);
       EXPECT_EQ(m->camera_capture_index, 11);
     }},
    {"source labels", true, 2, [](TarvicLauncherCSettings &s) { s.source[1] = 7; },
     [](LauncherModel *m) {
       launcher_model_set_source(m, 0, 2, 1, "Gamepad", "0300guid");
       EXPECT_STREQ(launcher_model_player_src_label(m, 0), "0300guid");
       launcher_model_set_source(m, 0, 2, 1, "", "");
       EXPECT_STREQ(launcher_model_player_src_label(m, 0), "Gamepad");
     },
     [](LauncherModel *m) {
       EXPECT_STREQ(launcher_model_player_src_label(m, 1), "GunCon");
       EXPECT_STREQ(launcher_model_player_src_label(m, 2), "None");
     }},
    {"skip confirmation", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_request_skip_toggle(m);
       EXPECT_EQ(m->skip_confirm_pending, 1);
       launcher_model_skip_confirm(m);
       EXPECT_EQ(m->settings.skip_launcher, 1);
       launcher_model_request_skip_toggle(m);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.skip_launcher, 0);
       EXPECT_EQ(m->skip_confirm_pending, 0);
     }},
    {"deadzones clamp", true, 2, [](TarvicLauncherCSettings &) {},
     [](LauncherModel *m) {
       launcher_model_set_deadzone(m, 12, 150);
       launcher_model_deadzone_delta(m, -3, -200);
     },
     [](LauncherModel *m) {
       EXPECT_EQ(m->settings.deadzone_pct[7], 100);
       EXPECT_EQ(m->settings.deadzone_pct[0], 0);
     }},
};

TEST(LauncherPlayers, EdgeCasesAsTable) {
  for (const PlayerCase &c : kPlayerCases) {
    SCOPED_TRACE(c.name);
    TarvicLauncherCGameInfo g = c.psx ? psx_info() : snes_players_info();
    g.max_players = c.players;
    TarvicLauncherCSettings s = psx_settings();
    c.settings(s);
    Model m = init_model(&s, &g);
    c.act(m.get());
    c.check(m.get());
  }
}

TEST(LauncherPlayers, NullModelAnswers) {
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  EXPECT_EQ(launcher_model_player_tabs(nullptr), 0);
  EXPECT_STREQ(launcher_model_player_src_label(nullptr, 0), "None");
  launcher_model_begin_map_all(nullptr);
  launcher_model_set_source(nullptr, 0, 2, 0, "x", "y");
}

// Runs map-all for one player; returns the slots captured, one per input.
std::vector<int> run_map_all(LauncherModel *m, bool pad_expected) {
  std::vector<int> slots;
  launcher_model_begin_map_all(m);
  for (int step = 0; step < 30 && m->map_all_active; ++step) {
    EXPECT_EQ(m->capture_active, 1);
    EXPECT_EQ(m->capture_pad, pad_expected ? 1 : 0);
    slots.push_back(m->capture_slot);
    if (pad_expected) launcher_model_set_captured_pad(m, 100 + step);
    else launcher_model_set_captured_key(m, 100 + step);
    launcher_model_map_all_advance(m);
  }
  return slots;
}

TEST(LauncherPlayers, MapAllWalksTheOrderToTheEnd) {
  TarvicLauncherCGameInfo g = psx_info();
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  m->config_player = 0;
  const std::vector<int> slots = run_map_all(m.get(), false);
  ASSERT_EQ(slots.size(), 24u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(slots[i], kPsxGamepadBindOrder[i]);
    EXPECT_EQ(m->settings.key_binds[0][kPsxGamepadBindOrder[i]], 100 + i);
  }
  EXPECT_EQ(m->map_all_active, 0);
  EXPECT_EQ(m->map_all_step, 0);
  EXPECT_EQ(m->capture_active, 0);

  // A gamepad player with a pad kind is mapped with pad inputs.
  launcher_model_set_source(m.get(), 1, 2, 3, "Pad", "0300cafe");
  m->config_player = 1;
  const std::vector<int> pad_slots = run_map_all(m.get(), true);
  ASSERT_EQ(pad_slots.size(), 24u);
  EXPECT_EQ(m->settings.pad_binds[1][13], 123);
  EXPECT_EQ(m->map_all_pad, 0);

  // Not on other consoles.
  TarvicLauncherCGameInfo other = snes_players_info();
  Model n = init_model(&s, &other);
  launcher_model_begin_map_all(n.get());
  EXPECT_EQ(n->map_all_active, 0);
  EXPECT_EQ(n->capture_active, 0);
}

TEST(LauncherPlayers, CancelEndsEveryCapture) {
  TarvicLauncherCGameInfo g = psx_info();
  TarvicLauncherCSettings s = psx_settings();
  Model m = init_model(&s, &g);
  launcher_model_begin_map_all(m.get());
  launcher_model_map_all_advance(m.get());
  launcher_model_cancel_capture(m.get());
  EXPECT_EQ(m->map_all_active, 0);
  EXPECT_EQ(m->map_all_step, 0);
  EXPECT_EQ(m->capture_active, 0);
  launcher_model_map_all_advance(m.get());  // not running: nothing
  EXPECT_EQ(m->capture_active, 0);
}

}  // namespace
