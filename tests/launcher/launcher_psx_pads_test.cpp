// PS1 gamepad sources with real SDL virtual pads: players tied to pads by
// GUID and device, names and profiles, deleting a profile, launch
// preparation, and the contract with the runtime's own loaders, which read
// the files the launcher writes (and whose files the launcher leaves alone).
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bindings_fixture.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_players.h"

namespace {

using namespace launcher_test;

class PsxPads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    forget_binding_stores();
    g = psx_info();
    st = psx_settings();
    st.source[0] = st.source[1] = 2;
    m = init_model(&st, &g);
  }
  void TearDown() override {
    launcher_input_shutdown();
    rack_.detach_all();
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    forget_binding_stores();
  }
  void load() {
    launcher_binds_load(m.get(), (s.dir / "config.ini").c_str(), (s.dir / "keybinds.ini").c_str());
  }
  SDL_JoystickID attach(const char *name) { return rack_.attach(name); }
  void detach(SDL_JoystickID id) { rack_.detach(id); }
  // One launcher frame: poll the pads and sync the players.
  int frame() {
    const int n = launcher_input_poll(pads, 8, 0);
    launcher_binds_sync_psx_pad_sources(m.get(), pads, n);
    return n;
  }
  std::string guid_of(SDL_JoystickID id) {
    char text[40];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
  }
  std::string input_ini() const { return (s.dir / "input.ini").string(); }
  Scratch s;
  TarvicLauncherCGameInfo g;
  TarvicLauncherCSettings st;
  Model m;
  LauncherPadInfo pads[8];
  VirtualPadRack rack_;
};

TEST_F(PsxPads, IdenticalPadsStayWithTheirPlayers) {
  load();
  const SDL_JoystickID a = attach("Twin Pad");
  const SDL_JoystickID b = attach("Twin Pad");
  ASSERT_EQ(guid_of(a), guid_of(b));
  ASSERT_EQ(frame(), 2);
  EXPECT_EQ(m->settings.pad_instance[0], static_cast<int>(a) + 1);
  EXPECT_EQ(m->settings.pad_instance[1], static_cast<int>(b) + 1);
  EXPECT_STREQ(m->settings.pad_guid[0], guid_of(a).c_str());
  EXPECT_STREQ(m->pad_names[1], "Twin Pad");
  EXPECT_EQ(psx_instance_claimed_by_other(m.get(), 1, a), 1);
  EXPECT_EQ(psx_instance_claimed_by_other(m.get(), 0, a), 0);

  detach(a);
  ASSERT_EQ(frame(), 1);
  EXPECT_EQ(m->settings.pad_instance[0], 0);
  EXPECT_EQ(m->pad_instance_ids[0], 0);
  EXPECT_STREQ(m->settings.pad_guid[0], guid_of(b).c_str());  // the kind stays
  EXPECT_EQ(m->settings.pad_instance[1], static_cast<int>(b) + 1);

  const SDL_JoystickID again = attach("Twin Pad");
  ASSERT_EQ(frame(), 2);
  EXPECT_EQ(m->settings.pad_instance[0], static_cast<int>(again) + 1);
  EXPECT_EQ(m->settings.pad_instance[1], static_cast<int>(b) + 1);
  // Nothing was named differently: no file I/O beyond the first load.
  EXPECT_EQ(slurp(input_ini()).find("\n[gamepads]\n"), std::string::npos);
}

TEST_F(PsxPads, NoPadsGiveTheFirstFreeProfile) {
  s.file("input.ini",
         "[gamepads]\n03000000aaaa0000 = First\n03000000bbbb0000 = Gamepad\n\n[mapping]\nls_up = lefty-\n");
  std::strcpy(m->settings.pad_guid[1], "03000000aaaa0000");
  load();
  frame();
  EXPECT_STREQ(m->settings.pad_guid[0], "03000000bbbb0000");
  EXPECT_STREQ(m->pad_names[0], "Controller \xE2\x80\xA6" "bbbb0000");
  EXPECT_EQ(m->settings.pad_instance[0], 0);
  // Every profile taken: the player stays without a pad.
  launcher_model_set_source(m.get(), 0, 2, 0, nullptr, nullptr);
  m->settings.pad_guid[0][0] = '\0';
  m->settings.source[2] = 2;
  std::strcpy(m->settings.pad_guid[2], "03000000bbbb0000");
  frame();
  EXPECT_STREQ(m->settings.pad_guid[0], "");
}

TEST_F(PsxPads, GamepadNeverOverwritesANameAndCustomNamesSurvive) {
  m->settings.source[1] = 0;
  load();
  const SDL_JoystickID plain = attach("Gamepad");
  ASSERT_EQ(frame(), 2 - 1);
  EXPECT_STREQ(m->pad_names[0], "Gamepad");
  copy_str(m->pad_names[0], 64, "Shown Name");
  frame();
  EXPECT_STREQ(m->pad_names[0], "Shown Name");
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);  // not recorded
  detach(plain);
  m->settings.source[1] = 2;

  // A custom-named profile keeps its name whatever the device says.
  const SDL_JoystickID named = attach("Device Says This");
  frame();
  ASSERT_STREQ(m->settings.pad_guid[1], guid_of(named).c_str());
  launcher_binds_rename_psx_gamepad(m.get(), 2, "My\tOwn Pad");
  EXPECT_STREQ(m->pad_names[1], "My Own Pad");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(guid_of(named).c_str()), 1);
  copy_str(m->pad_names[1], 64, "Device Says This");
  frame();
  EXPECT_STREQ(m->pad_names[1], "My Own Pad");
  EXPECT_NE(slurp(input_ini()).find(guid_of(named) + " = My Own Pad\n"), std::string::npos);
}

TEST_F(PsxPads, DeviceNameIsRecordedWhenItChanges) {
  load();
  const SDL_JoystickID id = attach("Fresh Pad");
  frame();
  copy_str(m->pad_names[0], 64, "Old Name");
  frame();
  EXPECT_STREQ(m->pad_names[0], "Fresh Pad");
  char name[64];
  tui_psx_pad_binds_name(input_ini().c_str(), guid_of(id).c_str(), name, sizeof name);
  EXPECT_STREQ(name, "Fresh Pad");
  const long long written = mtime_ns(input_ini());
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(mtime_ns(input_ini()), written);
}

TEST_F(PsxPads, DeletingAProfileReturnsBothPlayersToTheKeyboard) {
  load();
  attach("Twin Pad");
  attach("Twin Pad");
  frame();
  launcher_binds_save_psx_gamepad(m.get(), 1);
  ASSERT_EQ(launcher_binds_psx_known_count(), 1);
  launcher_binds_delete_psx_gamepad(m.get(), 2);
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(m->settings.source[p], 1);
    EXPECT_STREQ(m->settings.pad_guid[p], "");
    EXPECT_EQ(m->settings.pad_instance[p], 0);
  }
}

TEST_F(PsxPads, PreparingTheLaunchLeavesAProfileForEveryPad) {
  load();
  const SDL_JoystickID a = attach("Twin Pad");
  const SDL_JoystickID b = attach("Other Pad");
  m->settings.deadzone_pct[0] = 150;
  m->settings.deadzone_pct[1] = 25;
  const int n = frame();
  launcher_binds_set_pad_button(m.get(), 2, 18, 2, SDL_GAMEPAD_AXIS_RIGHTX, -1);
  launcher_input_shutdown();  // the pads close before the launch
  launcher_binds_prepare_psx_launch(m.get(), pads, n);
  const std::string text = slurp(input_ini());
  EXPECT_NE(text.find("[gamepads]\n"), std::string::npos);
  EXPECT_NE(text.find(guid_of(a) + " = Twin Pad\n"), std::string::npos);
  EXPECT_NE(text.find(guid_of(b) + " = Other Pad\n"), std::string::npos);
  EXPECT_NE(text.find("[mapping." + guid_of(a) + "]\ndeadzone  = 100\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[mapping." + guid_of(b) + "]\ndeadzone  = 25\n"), std::string::npos);
  EXPECT_EQ(m->settings.pad_instance[0], static_cast<int>(a) + 1);
  EXPECT_EQ(m->settings.pad_instance[1], static_cast<int>(b) + 1);

  // The runtime's reader applies those profiles to those pads.
  const std::string program = (s.dir / "kelvantor").string();
  load_input_config(program.c_str());
  ASSERT_EQ(controller_maps_by_guid.count(guid_of(b)), 1u);
  const ControllerMap &map = controller_maps_by_guid.at(guid_of(b));
  const auto ls_left = std::find_if(map.begin(), map.end(), [](const PsxButtonMap &e) {
    return std::string(e.name) == "ls_left";
  });
  ASSERT_NE(ls_left, map.end());
  ASSERT_EQ(ls_left->sources.size(), 1u);
  EXPECT_EQ(ls_left->sources[0], (ControllerSource{ControllerSource::AxisNegative, SDL_GAMEPAD_AXIS_RIGHTX}));
  EXPECT_EQ(controller_maps_by_guid.count(guid_of(a)), 1u);
}

// Labels from the loaded stores: players 6..8 have no keyboard keys, a pad
// label follows the player's profile, a pad binding without a GUID does
// nothing, and a reset touches the pad layout or the keys.
TEST_F(PsxPads, LabelsAndResets) {
  m->settings.source[0] = 1;
  load();
  EXPECT_STREQ(m->key_labels[0][6], "X");
  EXPECT_STREQ(m->key_labels_alt[0][6], "(unbound)");
  EXPECT_STREQ(m->key_labels[6][6], "(unbound)");
  EXPECT_STREQ(m->pad_labels[6][6], "a");
  launcher_binds_set_button_slot(m.get(), 2, 6, 1, 515);
  EXPECT_STREQ(m->key_labels_alt[1][6], "Mouse3");
  EXPECT_STREQ(m->key_labels_alt[0][6], "(unbound)");
  launcher_binds_set_button_slot(m.get(), 7, 6, 0, 4);
  EXPECT_STREQ(m->key_labels[6][6], "(unbound)");
  launcher_binds_set_pad_button(m.get(), 1, 6, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
  EXPECT_STREQ(m->pad_labels[0][6], "a");
  EXPECT_EQ(launcher_binds_psx_known_count(), 0);

  attach("Label Pad");
  frame();
  launcher_binds_set_pad_button(m.get(), 2, 6, 1, SDL_GAMEPAD_BUTTON_NORTH, 0);
  EXPECT_STREQ(m->pad_labels[1][6], "y");
  launcher_binds_reset_player(m.get(), 2);  // has a GUID: the pad layout
  EXPECT_STREQ(m->pad_labels[1][6], "a");
  EXPECT_STREQ(m->key_labels_alt[1][6], "Mouse3");
  launcher_binds_reset_player(m.get(), 1);  // no GUID: the keys
  launcher_binds_set_button(m.get(), 1, 4, SDL_SCANCODE_K);
  EXPECT_STREQ(m->key_labels[0][4], "K");
  char out[32];
  scancode_label(518, out, sizeof out);
  EXPECT_STREQ(out, "(unbound)");
  scancode_label(SDL_SCANCODE_RETURN, out, sizeof out);
  EXPECT_STREQ(out, "Return");
}

size_t runtime_index(const char *name) {
  for (int i = 0; i < psx_keybinds_button_count(); ++i)
    if (std::string(psx_keybinds_button_name(i)) == name) return static_cast<size_t>(i);
  ADD_FAILURE() << name;
  return 0;
}

TEST_F(PsxPads, RuntimeReadsTheKeysTheLauncherWrote) {
  load();
  const struct {
    int player, input, slot, code;
    const char *name;
  } kBinds[] = {{1, 6, 0, SDL_SCANCODE_K, "cross"},   {1, 6, 1, 513, "cross"},        {2, 4, 1, 517, "triangle"},
                {3, 14, 0, SDL_SCANCODE_SPACE, "start"}, {5, 23, 1, SDL_SCANCODE_RCTRL, "rs_right"},
                {4, 15, 0, 0, "select"}};
  for (const auto &b : kBinds) launcher_binds_set_button_slot(m.get(), b.player, b.input, b.slot, b.code);
  const std::string program = (s.dir / "kelvantor").string();
  const std::string kb = (s.dir / "keybinds.ini").string();
  psx_keybinds_init(program.c_str());
  for (int p = 0; p < 5; ++p)
    for (const char *name : {"cross", "triangle", "start", "rs_right", "select", "l2", "ls_up"}) {
      int input = -1;
      static const char *const kOrder[] = {"up", "down", "left", "right", "triangle", "circle", "cross", "square",
                                           "l1", "l2", "r1", "r2", "l3", "r3", "start", "select", "ls_up",
                                           "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right"};
      for (int i = 0; i < 24; ++i)
        if (std::string(kOrder[i]) == name) input = i;
      const size_t r = runtime_index(name);
      EXPECT_EQ(psx_keybinds_get_button(p + 1, static_cast<int>(r)), tui_psx_binds_get_slot(kb.c_str(), p, input, 0))
          << p << " " << name;
      EXPECT_EQ(psx_keybinds_get_button_alt(p + 1, static_cast<int>(r)), tui_psx_binds_get_slot(kb.c_str(), p, input, 1))
          << p << " " << name;
    }
  EXPECT_EQ(psx_keybinds_get_button_alt(1, static_cast<int>(runtime_index("cross"))), 513u);
  EXPECT_EQ(psx_keybinds_get_button_alt(5, static_cast<int>(runtime_index("rs_right"))),
            static_cast<uint32_t>(SDL_SCANCODE_RCTRL));
}

TEST_F(PsxPads, FilesTheRuntimeGeneratedLoadUntouched) {
  const std::string program = (s.dir / "kelvantor").string();
  // The runtime writes a missing file from its bindings in memory: start
  // them from its defaults.
  for (int p = 1; p <= 5; ++p) psx_keybinds_reset_player(p);
  load_input_config(program.c_str());  // writes input.ini and keybinds.ini
  const std::string kb = (s.dir / "keybinds.ini").string();
  ASSERT_TRUE(exists(kb));
  ASSERT_TRUE(exists(input_ini()));
  const std::string kb_bytes = slurp(kb), pad_bytes = slurp(input_ini());
  const long long kb_time = mtime_ns(kb), pad_time = mtime_ns(input_ini());
  load();
  EXPECT_EQ(slurp(kb), kb_bytes);
  EXPECT_EQ(slurp(input_ini()), pad_bytes);
  EXPECT_EQ(mtime_ns(kb), kb_time);
  EXPECT_EQ(mtime_ns(input_ini()), pad_time);
  // And the runtime's defaults read the same in the launcher.
  EXPECT_STREQ(m->key_labels[0][6], "X");
  EXPECT_STREQ(m->pad_labels[0][16], "lefty-");
  // A launcher change keeps the runtime's [guncon] section.
  launcher_binds_set_button_slot(m.get(), 1, 6, 0, SDL_SCANCODE_K);
  EXPECT_NE(slurp(kb).find("[guncon]"), std::string::npos);
  EXPECT_NE(slurp(kb).find("trigger"), std::string::npos);
}

}  // namespace
