// Host hotkeys, the pause stack and the nested menu, rewind and pause loops
// on SDL's dummy video driver. The loops run on a fake clock; their sleep is
// the test's script, which queues the next events and moves the clock, so
// nothing waits on real time.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/process_hooks.h"
#include "app/session_shutdown.h"
#include "debug/crash_trace.h"
#include "host/audio_device.h"
#include "host/audio_pump.h"
#include "host/frame_diag.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/keybinds.h"
#include "host/live_settings.h"
#include "host/menu_host.h"
#include "host/menu_loops.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/savestate_hooks.h"
#include "host/sw_present.h"
#include "host/video_settings.h"
#include "host_key_event.h"
#include "host_test_util.h"
#include "state/rewind.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/savestate_menu.h"

namespace {

namespace fs = std::filesystem;
namespace loops = KelvantorV4::host_loops_test;
namespace osd = KelvantorV4::host_osd;

// --- Fake clock and the loops' scripted sleep ---
// Sleep i ends iteration i; an event it queues is handled in iteration i + 1,
// which still ends with its own sleep before the loop sees the menu closed.
uint32_t g_now = 100000;
uint32_t fake_now() { return g_now; }
int g_iteration = 0;
std::function<void(int)> g_script;
void scripted_sleep(uint32_t ms) {
  g_now += ms;
  if (g_script) g_script(g_iteration);
  ++g_iteration;
  if (g_iteration > 2000) throw std::runtime_error("loop never ended");
}

HostNavPad g_pad{0xFFFF, 0};
HostNavPad fake_pad() { return g_pad; }
uint32_t g_buttons = 0;
uint32_t fake_buttons() { return g_buttons; }

SDL_KeyboardEvent key_event(SDL_Keycode key, SDL_Scancode scancode, SDL_Keymod mods, bool repeat) {
  return host_key_event(key, scancode, mods, repeat);
}

void push_key(SDL_EventType type, SDL_Keycode key, SDL_Scancode scancode, bool repeat = false,
              SDL_Keymod mods = SDL_KMOD_NONE) {
  SDL_Event e{};
  e.key = key_event(key, scancode, mods, repeat);
  e.type = type;
  e.key.type = type;
  e.key.down = type == SDL_EVENT_KEY_DOWN;
  ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
}

void push_text(const char *text) {
  SDL_Event e{};
  e.type = SDL_EVENT_TEXT_INPUT;
  e.text.text = text;
  ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
}

void push_quit() {
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&e));
}

class HostLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    host_frame_configure(false, false);
    host_keymap_load(nullptr);
    loops::reset();
    loops::set_clock(fake_now);
    loops::set_sleep(scripted_sleep);
    KelvantorV4::hotkeys_test::reset();
    KelvantorV4::hotkeys_test::set_nav_pad(fake_pad);
    KelvantorV4::menu_loops_test::reset();
    KelvantorV4::savestate_menu_test::reset();
    frame_steps_reset_for_tests();
    osd::reset_for_tests();
    osd::set_clock(fake_now);
    KelvantorV4::savestate_hooks::set_tick(fake_now);
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    g_now = 100000;
    g_iteration = 0;
    g_script = nullptr;
    g_pad = HostNavPad{0xFFFF, 0};
    g_buttons = 0;
    for (PlayerInput &p : g_players) {
      close_player(p);
      p = PlayerInput{};
    }
  }
  void TearDown() override {
    psx_runtime_menu_close();
    loops::reset();
    KelvantorV4::hotkeys_test::reset();
    KelvantorV4::menu_loops_test::reset();
    KelvantorV4::savestate_hooks::set_tick(nullptr);
    osd::set_clock(nullptr);
    osd::reset_for_tests();
    frame_steps_reset_for_tests();
    host_frame_configure(true, false);
    g_script = nullptr;
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  }
  static std::string toast() { return osd::toast_text(); }
  static void clear_toast() { osd::reset_for_tests(); }
};

// --- The key-down decision list ---

TEST_F(HostLoops, DecisionListActsInOrderAndHonoursRepeatOnlyWhereItShould) {
  struct Row {
    const char *what;
    SDL_Keycode key;
    SDL_Scancode scancode;
    SDL_Keymod mods;
    bool repeat;
    const char *toast;  // the toast shown afterwards; "" none
  };
  const Row rows[] = {
      {"F9 flips the latch", SDLK_F9, SDL_SCANCODE_F9, SDL_KMOD_NONE, false, "Fast forward: 4.0x (locked)"},
      {"F9's repeat does nothing", SDLK_F9, SDL_SCANCODE_F9, SDL_KMOD_NONE, true, ""},
      {"F9 again unlatches", SDLK_F9, SDL_SCANCODE_F9, SDL_KMOD_NONE, false, "Fast forward: off"},
      {"Ctrl+F10 without a mouse player is silent", SDLK_F10, SDL_SCANCODE_F10, SDL_KMOD_LCTRL, false, ""},
      {"Ctrl+M is a message only", SDLK_M, SDL_SCANCODE_M, SDL_KMOD_RCTRL, false,
       "Capture mark needs a debug-tools build"},
      {"F toggles the FPS readout", SDLK_F, SDL_SCANCODE_F, SDL_KMOD_NONE, false, "FPS readout on"},
      {"F6 toggles scanlines", SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, false, "Scanlines on"},
      {"F6's repeat does nothing", SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_NONE, true, ""},
      {"Shift+F5 before any save", SDLK_F5, SDL_SCANCODE_F5, SDL_KMOD_LSHIFT, false, "No quick save exists"},
      {"Ctrl+C reinserts the disc", SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LCTRL, false, "CD reinsert"},
      {"Ctrl+C repeats the reinsert request", SDLK_C, SDL_SCANCODE_C, SDL_KMOD_LCTRL, true, "CD reinsert"},
      {"Ctrl+F6 swaps the ports", SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_LCTRL, false, "Controller 1 is in console port 2"},
      {"Escape outside netplay is no hotkey", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, SDL_KMOD_NONE, false, ""},
  };
  for (const Row &r : rows) {
    clear_toast();
    const SDL_KeyboardEvent k = key_event(r.key, r.scancode, r.mods, r.repeat);
    EXPECT_TRUE(host_hotkey_key_down(k)) << r.what;
    EXPECT_EQ(toast(), r.toast) << r.what;
  }
  EXPECT_EQ(g_controller_ports_swapped, 1);
  EXPECT_TRUE(g_mouse_capture_wanted) << "Ctrl+F10 without a mouse player changes nothing";
  EXPECT_EQ(g_manual_turbo_latched, 0);
  EXPECT_NE(g_savestate_input_guard_max_until, 0u) << "the port swap arms the input guard";
  controller_port_swap_toggle();
  EXPECT_EQ(toast(), "Controller 1 is in console port 1");
  psx_video_set_scanlines(0, 0.0f);
  fps_telemetry_toggle();
}

// "Open launcher" (F10, Ctrl+L) posts the way back to the launcher (exit
// kind 2, carried out by the frame's menu host service); the runtime-menu key
// opens the fallback menu; neither acts on a repeat.
TEST_F(HostLoops, OpenLauncherPostsTheReturnAndTheMenuKeyOpensTheFallbackMenu) {
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  struct Row {
    const char *what;
    SDL_KeyboardEvent down;
    int exit;   // the exit posted
    bool menu;  // the fallback menu opened
  };
  const Row rows[] = {
      {"F10", key_event(SDLK_F10, SDL_SCANCODE_F10, SDL_KMOD_NONE, false), 2, false},
      {"left Ctrl+L", key_event(SDLK_L, SDL_SCANCODE_L, SDL_KMOD_LCTRL, false), 2, false},
      {"right Ctrl+L", key_event(SDLK_L, SDL_SCANCODE_L, SDL_KMOD_RCTRL, false), 2, false},
      {"F10's repeat", key_event(SDLK_F10, SDL_SCANCODE_F10, SDL_KMOD_NONE, true), 0, false},
      {"L alone", key_event(SDLK_L, SDL_SCANCODE_L, SDL_KMOD_NONE, false), 0, false},
      {"F1", key_event(SDLK_F1, SDL_SCANCODE_F1, SDL_KMOD_NONE, false), 0, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    host_hotkey_key_down(r.down);
    EXPECT_EQ(mh_take_exit(), r.exit);
    EXPECT_EQ(psx_runtime_menu_is_open() != 0, r.menu);
    psx_runtime_menu_close();
  }
}

TEST_F(HostLoops, VolumeKeysActOnEveryRepeat) {
  host_volume_set(50);
  for (const bool repeat : {false, true, true})
    host_hotkey_key_down(key_event(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, SDL_KMOD_NONE, repeat));
  EXPECT_EQ(host_volume_get(), 65);
  host_hotkey_key_down(key_event(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, SDL_KMOD_NONE, true));
  EXPECT_EQ(host_volume_get(), 60);
  host_volume_set(100);
}

TEST_F(HostLoops, FullscreenTogglesWithItsToastAndItsRepeatDoesNothing) {
  HostWindowOptions options;
  std::string refusal;
  ASSERT_TRUE(host_window_open(options, &refusal)) << refusal;
  host_hotkey_key_down(key_event(SDLK_F11, SDL_SCANCODE_F11, SDL_KMOD_NONE, false));
  EXPECT_EQ(toast(), "Fullscreen");
  EXPECT_TRUE(SDL_GetWindowFlags(host_window()) & SDL_WINDOW_FULLSCREEN);
  clear_toast();
  host_hotkey_key_down(key_event(SDLK_F11, SDL_SCANCODE_F11, SDL_KMOD_NONE, true));
  EXPECT_EQ(toast(), "");
  EXPECT_TRUE(SDL_GetWindowFlags(host_window()) & SDL_WINDOW_FULLSCREEN) << "the repeat changes nothing";
  host_hotkey_key_down(key_event(SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, false));
  EXPECT_EQ(toast(), "Windowed");
  EXPECT_FALSE(SDL_GetWindowFlags(host_window()) & SDL_WINDOW_FULLSCREEN);
  host_window_close();
}

TEST_F(HostLoops, AKeyBoundAsMenuAndQuickSaveShowsTheConflictAndDoesNeither) {
  const fs::path dir = fs::temp_directory_path() / ("kv_hotkeys_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "config.ini") << "[KeyMap]\nQuickSave=F4\nRuntimeMenu=F4\n";
  load_host_keymap((dir / "kelvantor").string().c_str());
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  for (int press = 0; press < 2; ++press) {
    clear_toast();
    host_hotkey_key_down(key_event(SDLK_F4, SDL_SCANCODE_F4, SDL_KMOD_NONE, false));
    EXPECT_EQ(toast(), "Hotkey conflict: change the menu or quick-state binding in Settings") << press;
    EXPECT_FALSE(psx_runtime_menu_is_open());
  }
  clear_toast();
  host_hotkey_key_down(key_event(SDLK_F4, SDL_SCANCODE_F4, SDL_KMOD_NONE, true));
  EXPECT_EQ(toast(), "") << "a repeat is swallowed silently";
  fs::remove_all(dir);
  host_keymap_load(nullptr);
  // With the defaults F1 opens the fallback menu.
  host_hotkey_key_down(key_event(SDLK_F1, SDL_SCANCODE_F1, SDL_KMOD_NONE, false));
  EXPECT_TRUE(psx_runtime_menu_is_open());
}

TEST_F(HostLoops, DebugInjectionQueuesKeysTheDrainActsOn) {
  EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_button("nosuchbutton", 1), 0);
  ASSERT_EQ(psx_debug_push_host_key("F7", 1, 0), 1);
  EXPECT_TRUE(drain_host_events());
  EXPECT_TRUE(savestate_menu_is_open());
  EXPECT_EQ(savestate_menu_open_key, static_cast<int32_t>(SDLK_F7));
  EXPECT_EQ(psx_debug_push_host_mouse(0, 10, 20), 1);
  EXPECT_EQ(psx_debug_push_host_mouse(-1, 10, 20), 1);
  SDL_Event e;
  std::vector<uint32_t> types;
  while (SDL_PollEvent(&e))
    if (e.type >= SDL_EVENT_MOUSE_MOTION && e.type <= SDL_EVENT_MOUSE_WHEEL) types.push_back(e.type);
  const std::vector<uint32_t> want = {SDL_EVENT_MOUSE_MOTION, SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_EVENT_MOUSE_BUTTON_UP,
                                      SDL_EVENT_MOUSE_MOTION, SDL_EVENT_MOUSE_WHEEL};
  EXPECT_EQ(types, want);
}

TEST_F(HostLoops, ARemovedPadNoPlayerHoldsChangesNothing) {
  g_players[0].source = PlayerInput::Keyboard;
  g_players[0].instance_id = 7;
  SDL_Event e{};
  e.type = SDL_EVENT_GAMEPAD_REMOVED;
  e.gdevice.which = 99;
  ASSERT_TRUE(SDL_PushEvent(&e));
  EXPECT_TRUE(drain_host_events());
  EXPECT_EQ(g_players[0].instance_id, 7);
}

// --- Pad shortcut codes ---

TEST(PadShortcuts, CodesChordsAndDirectSlots) {
  struct Row {
    int slot;
    int32_t code;
    uint32_t buttons;
    int16_t axis;  // left X
    uint32_t direct;
    bool held;
  };
  constexpr uint32_t kBack = 1u << 4;
  const Row rows[] = {
      {1, 0, 0xFFFFFFu, 0, 0, false},
      {1, 1000, 0xFFFFFFu, 0, 0, false},
      {1, -5, 0xFFFFFFu, 0, 0, false},
      {1, 1, 1u, 0, 0, false},          // South without Back
      {1, 1, 1u | kBack, 0, 0, true},   // Back + South
      {1, 101, kBack, 16001, 0, true},  // left X beyond +16000
      {1, 101, kBack, 16000, 0, false},
      {1, 100, kBack, -16001, 0, true},
      {1, 2040, kBack | (1u << 10), 0, 0, true},  // the save-state menu chord
      {1, 2040, 1u << 10, 0, 0, false},
      {1, 1000 + (1 << 9), 1u << 9, 0, 0, false},  // one button needs Back...
      {1, 1000 + (1 << 9), 1u << 9, 0, 2, true},   // ...unless its slot is direct
      {2, 1000 + (1 << 9), 1u << 9, 0, 2, false},
      {1, 1000 + (1 << 26), 0xFFFFFFFu, 0, 0, false},  // a bit above 25
  };
  for (const Row &r : rows) {
    g_direct_shortcut_allowed = r.direct;
    const int16_t axes[6] = {r.axis, 0, 0, 0, 0, 0};
    EXPECT_EQ(hotkey_shortcut_held(r.slot, r.code, r.buttons, axes), r.held) << r.slot << "/" << r.code;
  }
  g_direct_shortcut_allowed = 0;
}

// --- Pause stack ---

TEST(PauseStack, EightReasonsAndNoMore) {
  loops::reset();
  static const char *const kReasons[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
  psx_host_pause_pop();  // ignored on an empty stack
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_push(nullptr), 1);
  EXPECT_STREQ(psx_host_pause_reason(), "host");
  for (int i = 1; i < 8; ++i) EXPECT_EQ(psx_host_pause_push(kReasons[i]), 1) << i;
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_EQ(psx_host_pause_push("ninth"), 0);
  EXPECT_EQ(psx_host_pause_depth(), 8);
  EXPECT_EQ(psx_host_pause_reason(), kReasons[7]) << "stored by pointer";
  for (int i = 0; i < 8; ++i) psx_host_pause_pop();
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_reason(), nullptr);

  // The probe runs before the depth test and sees the reason.
  static std::vector<std::string> seen;
  psx_host_pause_set_refuse_probe([](const char *reason) {
    seen.push_back(reason ? reason : "(null)");
    return reason && std::strcmp(reason, "debug") == 0 ? 1 : 0;
  });
  EXPECT_EQ(psx_host_pause_push("debug"), 0);
  EXPECT_EQ(psx_host_pause_push("overlay"), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"debug", "overlay"}));
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  EXPECT_EQ(psx_host_pause_push("overlay"), 1) << "outside netplay the netplay probe refuses nothing";
  loops::reset();
}

TEST_F(HostLoops, APushedPauseHoldsTheLoopUntilPoppedThenResetsAndArmsTheGuard) {
  ASSERT_EQ(psx_host_pause_push("debug"), 1);
  s_frame_pacer.deadline = 123456;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  g_script = [](int i) {
    EXPECT_EQ(psx_host_pause_depth(), 1);
    if (i == 4) psx_host_pause_pop();
  };
  host_pause_loop();
  EXPECT_EQ(g_iteration, 5);
  EXPECT_EQ(loops::iterations(), 5u);
  EXPECT_EQ(s_frame_pacer.deadline, 0u) << "no pacing debt survives the pause";
  EXPECT_TRUE(g_audio_cycle_resync);
  EXPECT_EQ(g_savestate_input_guard_min_until, g_now + 90);
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
  g_audio_cycle_resync = false;
}

TEST_F(HostLoops, AWindowCloseInsideEveryLoopEndsTheProcessWithStatusZero) {
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  const std::vector<std::pair<const char *, std::function<void()>>> loops_under_test = {
      {"host pause",
       [] {
         psx_host_pause_push("overlay");
         host_pause_loop();
       }},
      {"save-state menu",
       [] {
         savestate_menu_toggle(0);
         savestate_menu_host_pause_loop();
       }},
      {"runtime menu",
       [] {
         psx_runtime_menu_open();
         runtime_menu_host_loop();
       }},
  };
  const SessionExitFn old = session_exit_set_hook(throwing_exit);
  for (const auto &[what, run] : loops_under_test) {
    g_iteration = 0;
    g_script = [](int i) {
      if (i == 2) push_quit();
    };
    std::string result;
    try {
      run();
    } catch (const std::runtime_error &err) {
      result = err.what();
    }
    EXPECT_EQ(result, "exit 0") << what;
    EXPECT_EQ(g_iteration, 3) << what;
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close") << what;
    loops::reset();
    loops::set_clock(fake_now);
    loops::set_sleep(scripted_sleep);
    KelvantorV4::menu_loops_test::reset();
  }
  session_exit_set_hook(old);
}

// --- Save-state menu loop ---

TEST_F(HostLoops, TheOpeningF7IsIgnoredUntilReleasedAndASecondF7Closes) {
  savestate_menu_toggle(static_cast<int>(SDLK_F7));
  ASSERT_TRUE(savestate_menu_is_open());
  g_script = [](int i) {
    if (i == 0) {
      push_key(SDL_EVENT_KEY_DOWN, SDLK_F7, SDL_SCANCODE_F7, true);
      push_key(SDL_EVENT_KEY_DOWN, SDLK_F7, SDL_SCANCODE_F7, false);  // still held: the open key
    }
    if (i == 1) {
      EXPECT_TRUE(savestate_menu_is_open());
      push_key(SDL_EVENT_KEY_UP, SDLK_F7, SDL_SCANCODE_F7);
    }
    if (i == 2) push_key(SDL_EVENT_KEY_DOWN, SDLK_F7, SDL_SCANCODE_F7);
  };
  savestate_menu_host_pause_loop();
  EXPECT_FALSE(savestate_menu_is_open());
  EXPECT_EQ(g_iteration, 4) << "closed by the F7 queued in the third sleep";
  EXPECT_EQ(toast(), "Save states closed");
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700) << "leaving arms the input guard";
}

// The save-state tab's rows end with the quick slot (row 12); the replays
// tab has the twelve numbered rows only.
TEST_F(HostLoops, PadDownStepsAtOnceThenEvery160MsWrappingAroundTheRows) {
  savestate_menu_toggle(0);
  savestate_menu_slot = 10;
  std::vector<int> rows;
  g_pad.word = 0xFFBF;  // Down held
  g_script = [&rows](int i) {
    rows.push_back(savestate_menu_slot);
    if (i == 60) savestate_menu_open = 0;
  };
  savestate_menu_host_pause_loop();
  // Iterations are 8 ms apart: a step at once, then one every 20 iterations.
  ASSERT_GE(rows.size(), 61u);
  EXPECT_EQ(rows[0], 11);
  EXPECT_EQ(rows[19], 11);
  EXPECT_EQ(rows[20], 12) << "row 11 is followed by the quick slot";
  EXPECT_EQ(rows[39], 12);
  EXPECT_EQ(rows[40], 0) << "wraps from the quick slot to row 0";

  // Up from row 0 wraps to the quick slot; a released direction forgets the
  // held one.
  savestate_menu_open = 1;
  savestate_menu_slot = 0;
  rows.clear();
  g_iteration = 0;
  g_script = [&rows](int i) {
    rows.push_back(savestate_menu_slot);
    g_pad.word = (i == 1) ? 0xFFFF : 0xFFEF;  // Up, released once, Up again
    if (i == 3) savestate_menu_open = 0;
  };
  g_pad.word = 0xFFEF;
  savestate_menu_host_pause_loop();
  EXPECT_EQ(rows, (std::vector<int>{12, 12, 12, 11}));

  // On the replays tab the quick row is not there: Tab from it selects row
  // 11, and a step down from row 11 wraps to row 0.
  savestate_menu_open = 1;
  savestate_menu_slot = 12;
  rows.clear();
  g_iteration = 0;
  g_pad.word = 0xFFFF;
  g_script = [&rows](int i) {
    if (i == 0) push_key(SDL_EVENT_KEY_DOWN, SDLK_TAB, SDL_SCANCODE_TAB);
    if (i == 1) {
      rows.push_back(savestate_menu_replays);
      rows.push_back(savestate_menu_slot);
      g_pad.word = 0xFFBF;  // Down
    }
    if (i == 2) {
      rows.push_back(savestate_menu_slot);
      savestate_menu_open = 0;
    }
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(rows, (std::vector<int>{1, 11, 0}));
  savestate_menu_replays = 0;
}

TEST_F(HostLoops, LoadingAnEmptyRowKeepsTheMenuOpenWithItsNumber) {
  savestate_menu_toggle(0);
  savestate_menu_slot = 4;
  g_pad.word = 0xBFFF;  // Cross
  g_script = [](int i) {
    if (i == 0) EXPECT_EQ(std::string(osd::toast_text()), "Slot 5 is empty");
    if (i == 0) EXPECT_TRUE(savestate_menu_is_open());
    if (i == 1) savestate_menu_open = 0;
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(g_iteration, 2);
}

TEST_F(HostLoops, CircleOrTheShortcutCloseButTheOpeningShortcutMustBeReleasedFirst) {
  KelvantorV4::menu_loops_test::set_buttons(fake_buttons);
  constexpr uint32_t kChord = (1u << 4) | (1u << 10);  // Back + right shoulder
  g_buttons = kChord;
  savestate_menu_toggle(0);
  g_script = [](int i) {
    if (i < 3) EXPECT_TRUE(savestate_menu_is_open()) << i;
    if (i == 2) g_buttons = 0;       // released
    if (i == 4) g_buttons = kChord;  // pressed again: closes
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(g_iteration, 6) << "closed by the second press only";
  EXPECT_EQ(toast(), "Save states closed");

  g_iteration = 0;
  g_buttons = 0;
  savestate_menu_toggle(0);
  g_script = [](int i) {
    if (i == 1) g_pad.word = 0xDFFF;  // Circle
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(g_iteration, 3);
}

TEST_F(HostLoops, RenameStopsAt96CharactersAndBackspaceRemovesAWholeCharacter) {
  savestate_menu_toggle(0);
  savestate_menu_renaming = 1;
  std::memset(savestate_menu_name, 'a', 94);
  savestate_menu_name[94] = '\0';
  g_script = [](int i) {
    if (i == 0) {
      push_text("\xC3\xA9");  // 96 bytes: accepted
      push_text("b");         // 97: refused
    }
    if (i == 1) {
      EXPECT_EQ(std::strlen(savestate_menu_name), 96u);
      EXPECT_STREQ(savestate_menu_name + 94, "\xC3\xA9");
      push_key(SDL_EVENT_KEY_DOWN, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE);
    }
    if (i == 2) {
      EXPECT_EQ(std::strlen(savestate_menu_name), 94u) << "both bytes of the character go";
      push_key(SDL_EVENT_KEY_DOWN, SDLK_DOWN, SDL_SCANCODE_DOWN);  // renaming: no step
    }
    if (i == 3) {
      EXPECT_EQ(savestate_menu_slot, 0);
      push_key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);  // leaves renaming
    }
    if (i == 4) {
      EXPECT_EQ(savestate_menu_renaming, 0);
      EXPECT_TRUE(savestate_menu_is_open());
      push_key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);  // closes
    }
  };
  savestate_menu_host_pause_loop();
  EXPECT_EQ(g_iteration, 6);
}

TEST_F(HostLoops, DigitKeysSelectRowsAndTabSwitchesToReplays) {
  savestate_menu_toggle(0);
  const std::pair<SDL_Keycode, int> keys[] = {
      {SDLK_3, 2}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11}, {SDLK_1, 0}};
  g_script = [&keys](int i) {
    if (i < 5) {
      if (i > 0) EXPECT_EQ(savestate_menu_slot, keys[i - 1].second);
      push_key(SDL_EVENT_KEY_DOWN, keys[i].first, SDL_SCANCODE_UNKNOWN);
    }
    if (i == 5) {
      EXPECT_EQ(savestate_menu_slot, 0);
      push_key(SDL_EVENT_KEY_DOWN, SDLK_TAB, SDL_SCANCODE_TAB);
    }
    if (i == 6) {
      EXPECT_EQ(savestate_menu_replays, 1);
      savestate_menu_open = 0;
    }
  };
  savestate_menu_host_pause_loop();
}

// --- Runtime menu ---

TEST_F(HostLoops, BackPlusLeftStickOpensTheFallbackMenuOncePerPress) {
  KelvantorV4::menu_loops_test::set_buttons(fake_buttons);
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  constexpr uint32_t kChord = (1u << 4) | (1u << 7);
  runtime_menu_chord_step(kChord);
  EXPECT_TRUE(psx_runtime_menu_is_open());
  psx_runtime_menu_close();
  runtime_menu_chord_step(kChord);
  EXPECT_FALSE(psx_runtime_menu_is_open()) << "held: not reopened";
  runtime_menu_chord_step(1u << 4);
  runtime_menu_chord_step(kChord);
  EXPECT_TRUE(psx_runtime_menu_is_open()) << "a new press opens it";

  // Inside the loop the chord, already held when it opened, must be
  // released and pressed again to close it; leaving remembers it held.
  g_buttons = kChord;
  g_script = [](int i) {
    if (i == 1) g_buttons = 1u << 4;
    if (i == 2) g_buttons = kChord;
  };
  runtime_menu_host_loop();
  EXPECT_FALSE(psx_runtime_menu_is_open());
  EXPECT_EQ(g_iteration, 4) << "closed by the second press only";
  EXPECT_EQ(runtime_menu_chord_was, 1);
  runtime_menu_chord_step(kChord);
  EXPECT_FALSE(psx_runtime_menu_is_open()) << "still held after the loop: not reopened";
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
}

TEST_F(HostLoops, TheMenuKeyClosesTheRuntimeMenu) {
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  g_script = [](int i) {
    if (i == 0) push_key(SDL_EVENT_KEY_DOWN, SDLK_F1, SDL_SCANCODE_F1, true);  // a repeat: nothing
    if (i == 1) EXPECT_TRUE(psx_runtime_menu_is_open());
    if (i == 1) push_key(SDL_EVENT_KEY_DOWN, SDLK_F10, SDL_SCANCODE_F10);
  };
  runtime_menu_host_loop();
  EXPECT_EQ(g_iteration, 3);
}

// --- Rewind loop ---

TEST(RewindNav, TheStickCountsBeyond16000AndThePadButtonsMerge) {
  struct Row {
    uint16_t word;
    int32_t stick;
    RewindNav want;
  };
  const Row rows[] = {
      {0xFFFF, -16000, {false, false, false, false}}, {0xFFFF, -16001, {true, false, false, false}},
      {0xFFFF, 16001, {false, true, false, false}},   {0xFFFF, 16000, {false, false, false, false}},
      {0xFF7F, 0, {true, false, false, false}},       {0xFFDF, 0, {false, true, false, false}},
      {0xBFFF, 0, {false, false, true, false}},       {0xFFFE, 0, {false, false, false, true}},
      {0xFFFB, 0, {false, false, false, true}},       {0xDFFF, 0, {false, false, false, true}},
  };
  for (const Row &r : rows) {
    const RewindNav got = rewind_nav_merge_pad(RewindNav{}, HostNavPad{r.word, r.stick});
    EXPECT_EQ(got.left, r.want.left) << r.stick << "/" << std::hex << r.word;
    EXPECT_EQ(got.right, r.want.right) << r.stick << "/" << std::hex << r.word;
    EXPECT_EQ(got.confirm, r.want.confirm) << std::hex << r.word;
    EXPECT_EQ(got.cancel, r.want.cancel) << std::hex << r.word;
  }
  const RewindNav keys = rewind_nav_merge_pad(RewindNav{true, false, false, true}, HostNavPad{0xFFFF, 0});
  EXPECT_TRUE(keys.left && keys.cancel) << "the keyboard's inputs stay";
}

// Rewind enabled as a mod's request would: F8 opens the browser, the loop
// presents while the guest stands still with the sound playing, a repeat of
// F8 does nothing and a fresh F8 closes it.
TEST_F(HostLoops, F8OpensAndClosesTheRewindBrowserWhileTheSoundPlays) {
  KelvantorV4::rewind_test::reset();
  psx_rewind_set_enabled(1);
  psx_rewind_configure(0x1234, 0x80010000u);
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");  // no sound card needed
  host_audio_open(180.0);
  ASSERT_NE(sdl_audio_device, 0u) << "the dummy audio driver opens a device";
  push_key(SDL_EVENT_KEY_DOWN, SDLK_F8, SDL_SCANCODE_F8);
  ASSERT_TRUE(drain_host_events());
  ASSERT_TRUE(psx_rewind_is_open());
  g_script = [](int i) {
    EXPECT_FALSE(SDL_AudioDevicePaused(sdl_audio_device)) << "audio keeps playing";
    if (i == 1) push_key(SDL_EVENT_KEY_DOWN, SDLK_F8, SDL_SCANCODE_F8, true);
    if (i == 2) EXPECT_TRUE(psx_rewind_is_open());
    if (i == 2) push_key(SDL_EVENT_KEY_DOWN, SDLK_F8, SDL_SCANCODE_F8);
  };
  rewind_host_pause_loop();
  EXPECT_FALSE(psx_rewind_is_open());
  EXPECT_EQ(g_iteration, 4) << "closed by the fresh F8, not its repeat";
  EXPECT_EQ(g_savestate_input_guard_max_until, g_now + 700);
  host_audio_close();
  psx_rewind_shutdown();
  KelvantorV4::rewind_test::reset();
}

uint64_t frames_pulled() {
  psx_sdl_audio_lock(sdl_audio_device);
  const uint64_t n = s_drc.stats.frames_pulled;
  psx_sdl_audio_unlock(sdl_audio_device);
  return n;
}

// A pushed pause pauses the audio device: the ring stops being pulled until
// the pop, after which it is pulled again.
TEST_F(HostLoops, AHostPausePausesTheAudioDeviceUntilThePop) {
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");  // no sound card needed
  host_audio_open(180.0);
  ASSERT_NE(sdl_audio_device, 0u);
  ASSERT_TRUE(s_drc_ready);
  const uint64_t start = frames_pulled();
  for (int i = 0; i < 400 && frames_pulled() == start; ++i) SDL_Delay(5);
  ASSERT_GT(frames_pulled(), start) << "the device pulls before the pause";
  ASSERT_EQ(psx_host_pause_push("debug"), 1);
  static uint64_t held = 0;
  g_script = [](int i) {
    EXPECT_TRUE(SDL_AudioDevicePaused(sdl_audio_device));
    if (i == 0) held = frames_pulled();
    if (i > 0 && i < 4) SDL_Delay(30);
    if (i == 4) {
      EXPECT_EQ(frames_pulled(), held) << "nothing pulled while paused";
      psx_host_pause_pop();
    }
  };
  host_pause_loop();
  EXPECT_FALSE(SDL_AudioDevicePaused(sdl_audio_device));
  for (int i = 0; i < 400 && frames_pulled() == held; ++i) SDL_Delay(5);
  EXPECT_GT(frames_pulled(), held) << "pulled again after the pop";
  host_audio_close();
}

}  // namespace
