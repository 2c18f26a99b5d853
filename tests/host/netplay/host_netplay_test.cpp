// Hotkeys, host pauses, save-state requests and the audio update while a
// netplay session runs: this program links support/netplay_active_standin.h
// in place of the runtime's netplay, so psx_netplay_active answers 1
// throughout. Every refusal shows its toast and changes nothing.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "../fake_audio_ring.h"
#include "../host_key_event.h"
#include "app/process_hooks.h"
#include "debug/crash_trace.h"
#include "devices/spu_audio_trace.h"
#include "host/audio_pump.h"
#include "host/audio_update.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/hotkeys.h"
#include "host/menu_loops.h"
#include "host/pad_sampling.h"
#include "host/present_cadence.h"
#include "host/resample_ring.h"
#include "support/netplay_active_standin.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/savestate_menu.h"

namespace {

namespace osd = KelvantorV4::host_osd;

SDL_KeyboardEvent key(SDL_Keycode k, SDL_Scancode sc, SDL_Keymod mods = SDL_KMOD_NONE) {
  return host_key_event(k, sc, mods);
}

class NetplayHost : public ::testing::Test {
 protected:
  void SetUp() override {
    app_install_process_hooks();
    ASSERT_EQ(psx_netplay_active(), 1);
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO));
    host_keymap_load(nullptr);
    KelvantorV4::host_loops_test::reset();
    KelvantorV4::hotkeys_test::reset();
    KelvantorV4::menu_loops_test::reset();
    osd::reset_for_tests();
  }
  void TearDown() override {
    KelvantorV4::host_loops_test::reset();
    KelvantorV4::hotkeys_test::reset();
    osd::reset_for_tests();
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  static std::string toast() { return osd::toast_text(); }
};

TEST_F(NetplayHost, TheNetplayProbeRefusesEveryPush) {
  psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
  for (const char *reason : {"overlay", "debug", static_cast<const char *>(nullptr)})
    EXPECT_EQ(psx_host_pause_push(reason), 0) << (reason ? reason : "null");
  EXPECT_EQ(psx_host_pause_depth(), 0);
  EXPECT_EQ(psx_host_pause_reason(), nullptr);
}

TEST_F(NetplayHost, EscapeAndTheWindowCloseAskTheMatchToEndAndStopTheFrame) {
  EXPECT_FALSE(host_hotkey_key_down(key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE)));
  EXPECT_STREQ(KelvantorV4::hotkeys_test::soft_exit_origin(), "netplay_escape");
  SDL_Event e{};
  e.type = SDL_EVENT_QUIT;
  ASSERT_TRUE(SDL_PushEvent(&e));
  EXPECT_FALSE(drain_host_events()) << "the process goes on; the frame stops early";
  EXPECT_STREQ(KelvantorV4::hotkeys_test::soft_exit_origin(), "sdl_window_close");
  EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

TEST_F(NetplayHost, RefusalsShowTheirToastsAndChangeNothing) {
  ASSERT_NE(psx_runtime_menu_init(), nullptr);
  struct Row {
    const char *what;
    SDL_KeyboardEvent event;
    const char *toast;
  };
  const Row rows[] = {
      {"F5 during netplay", key(SDLK_F5, SDL_SCANCODE_F5), "Use the Save states menu during netplay"},
      {"Shift+F5 during netplay", key(SDLK_F5, SDL_SCANCODE_F5, SDL_KMOD_LSHIFT),
       "Use the Save states menu during netplay"},
      {"Ctrl+F6 during netplay", key(SDLK_F6, SDL_SCANCODE_F6, SDL_KMOD_LCTRL),
       "Port swap is unavailable during netplay"},
      {"F1: the fallback menu refuses and the list falls through", key(SDLK_F1, SDL_SCANCODE_F1), ""},
  };
  for (const Row &r : rows) {
    osd::reset_for_tests();
    EXPECT_TRUE(host_hotkey_key_down(r.event)) << r.what;
    EXPECT_EQ(toast(), r.toast) << r.what;
  }
  EXPECT_EQ(g_controller_ports_swapped, 0);
  EXPECT_FALSE(psx_runtime_menu_is_open());
  // A guest's save and load from the menu are the host's to make.
  osd::reset_for_tests();
  EXPECT_EQ(savestate_submit_slot(3, 1), 0);
  EXPECT_EQ(toast(), "Save states are host-only in netplay");
}

TEST_F(NetplayHost, TheCatchUpSinkNeverEngages) {
  namespace au = KelvantorV4::audio_update_test;
  au::reset();
  static uint64_t counter = 0;
  au::set_clock([] { return counter; }, 1000000);
  present_cadence_reset();
  psx_audio_sync_set_enabled(1);
  install_fake_audio_ring(50.0, 200.0);
  s_frame_pacer.deadline = 1000000;
  counter = 5000000;  // four seconds behind
  for (uint64_t underruns : {10, 20, 30}) {
    s_drc.stats.underrun_frames = underruns;
    EXPECT_FALSE(sdl_audio_catchup_sink(false, false));
    EXPECT_FALSE(au::catchup_active());
  }
  remove_fake_audio_ring();
  psx_audio_sync_set_enabled(0);
  s_frame_pacer.deadline = 0;
  au::reset();
}

}  // namespace
