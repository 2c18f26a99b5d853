#include "host/menu_loops.h"
#include "host/local_mouse.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/audio_device.h"
#include "host/audio_pump.h"
#include "host/frame_steps.h"
#include "host/host_frame.h"
#include "host/host_pause.h"
#include "host/host_util.h"
#include "host/host_window.h"
#include "host/hotkeys.h"
#include "host/player_devices.h"
#include "host/savestate_hooks.h"
#include "debug/freeze_dump.h"
#include "mods/mod_netplay_profile.h"
#include "netplay/netplay.h"
#include "state/replay_session.h"
#include "state/rewind.h"
#include "state/savestate.h"
#include "ui_ingame/game_menu.h"
#include "ui_ingame/host_keymap.h"
#include "ui_ingame/host_osd.h"
#include "ui_ingame/savestate_menu.h"

uint8_t savestate_menu_open = 0;
int32_t savestate_menu_slot = 0;
int32_t savestate_menu_replays = 0;
uint8_t savestate_menu_renaming = 0;
char savestate_menu_name[100] = {};
int32_t savestate_menu_delete_confirm = -1;
int32_t savestate_menu_open_key = 0;
uint8_t savestate_menu_ignore_toggle_release = 0;
int32_t savestate_menu_key_direction = 0;
uint8_t runtime_menu_chord_was = 0;

namespace {

constexpr size_t kMaxName = 96;
constexpr uint32_t kStepMs = 160;
constexpr int32_t kStickLeft = -16000, kStickRight = 16001;
constexpr uint32_t kBit = 1u;
constexpr uint32_t kEast = kBit << SDL_GAMEPAD_BUTTON_EAST, kSouth = kBit << SDL_GAMEPAD_BUTTON_SOUTH,
                   kUp = kBit << SDL_GAMEPAD_BUTTON_DPAD_UP, kDown = kBit << SDL_GAMEPAD_BUTTON_DPAD_DOWN,
                   kLeft = kBit << SDL_GAMEPAD_BUTTON_DPAD_LEFT, kRight = kBit << SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
                   kBack = kBit << SDL_GAMEPAD_BUTTON_BACK, kLeftStick = kBit << SDL_GAMEPAD_BUTTON_LEFT_STICK;
// PS1 pad word bits (active low).
constexpr uint16_t kPadUp = 0x0010, kPadRight = 0x0020, kPadDown = 0x0040, kPadLeft = 0x0080, kPadL1 = 0x0400,
                   kPadR1 = 0x0800, kPadTriangle = 0x1000, kPadCircle = 0x2000, kPadCross = 0x4000,
                   kPadSquare = 0x8000;

// Edge memory of the save-state menu's pad step.
struct PadEdges {
  bool load = false, save = false, cancel = false, shortcut = false, del = false, page = false;
  int held_direction = 0;
  uint32_t last_step_ms = 0;
};
PadEdges s_edges;

uint32_t (*s_buttons_source)() = nullptr;

uint32_t p1_buttons() { return s_buttons_source ? s_buttons_source() : player1_gamepad_buttons(); }
bool p1_has_pad() { return s_buttons_source || g_players[0].gamepad; }

bool key_held(SDL_Scancode a, SDL_Scancode b) {
  int count = 0;
  const bool *keys = SDL_GetKeyboardState(&count);
  return keys && count > static_cast<int>(a) && count > static_cast<int>(b) && (keys[a] || keys[b]);
}

void stop_text_input() {
  if (SDL_Window *window = host_window()) SDL_StopTextInput(window);
}

bool slot_has_replay() { return replay_session_slot_exists(savestate_menu_slot) != 0; }

void close_menu(bool toast) {
  stop_text_input();
  savestate_menu_renaming = 0;
  savestate_menu_delete_confirm = -1;
  savestate_menu_open = 0;
  savestate_menu_key_direction = 0;
  savestate_menu_sync_overlay();
  if (toast) host_osd_push("Save states closed", 800);
}

// The rows of the shown tab: the save-state tab ends with the quick slot.
int tab_rows() { return savestate_menu_replays ? SAVESTATE_MENU_ROWS : SAVESTATE_MENU_STATE_ROWS; }

void toggle_replays_tab() {
  savestate_menu_replays = savestate_menu_replays ? 0 : 1;
  if (savestate_menu_slot >= tab_rows()) savestate_menu_slot = tab_rows() - 1;
  savestate_menu_delete_confirm = -1;
  savestate_menu_renaming = 0;
  stop_text_input();
  psx_savestate_menu_set_notice(nullptr);
  savestate_menu_sync_overlay();
}

// The two-press delete of a replay: the first press arms the row, a second
// press on the same row deletes.
void delete_press() {
  if (savestate_menu_delete_confirm != savestate_menu_slot) {
    savestate_menu_delete_confirm = savestate_menu_slot;
    psx_savestate_menu_set_notice("Press Delete / Triangle again to delete this replay");
    return;
  }
  const int ok = replay_session_delete_slot(savestate_menu_slot);
  savestate_menu_delete_confirm = -1;
  psx_savestate_menu_note_slots_changed();
  psx_savestate_menu_set_notice(ok ? "Replay deleted" : "Could not delete replay");
}

void export_replay() {
  char path[1024];
  const int ok = replay_session_export_slot(savestate_menu_slot, path, sizeof path);
  psx_savestate_menu_set_notice(ok ? "Replay exported to the saves/replays folder" : "Could not export replay");
}

void select_row(int row) {
  savestate_menu_slot = row;
  savestate_menu_sync_overlay();
}

void renaming_key(const SDL_KeyboardEvent &k) {
  if (k.key == SDLK_BACKSPACE) {
    size_t n = std::strlen(savestate_menu_name);
    while (n > 0 && (static_cast<unsigned char>(savestate_menu_name[n - 1]) & 0xC0) == 0x80) --n;
    if (n > 0) --n;
    savestate_menu_name[n] = '\0';
    psx_savestate_menu_set_notice(savestate_menu_name);
  } else if (k.key == SDLK_RETURN) {
    const int ok = replay_session_rename_slot(savestate_menu_slot, savestate_menu_name);
    savestate_menu_renaming = 0;
    stop_text_input();
    psx_savestate_menu_note_slots_changed();
    psx_savestate_menu_set_notice(ok ? "Replay renamed" : "Could not rename replay");
  } else if (k.key == SDLK_ESCAPE) {
    savestate_menu_renaming = 0;
    stop_text_input();
    psx_savestate_menu_set_notice(nullptr);
  }
}

void menu_key(const SDL_KeyboardEvent &k) {
  if (savestate_menu_renaming) {
    renaming_key(k);
    return;
  }
  const bool replays = savestate_menu_replays != 0;
  if (k.key == SDLK_TAB) {
    toggle_replays_tab();
    return;
  }
  if (replays && k.key == SDLK_DELETE) {
    if (slot_has_replay()) delete_press();
    return;
  }
  if (replays && k.key == SDLK_E) {
    export_replay();
    return;
  }
  if (replays && k.key == SDLK_F2) {
    if (slot_has_replay()) {
      savestate_menu_name[0] = '\0';
      char name[97] = {};
      if (replay_session_slot_info(savestate_menu_slot, name, sizeof name, nullptr))
        std::snprintf(savestate_menu_name, sizeof savestate_menu_name, "%s", name);
      savestate_menu_renaming = 1;
      if (SDL_Window *window = host_window()) SDL_StartTextInput(window);
      psx_savestate_menu_set_notice(savestate_menu_name);
    }
    return;
  }
  savestate_menu_delete_confirm = -1;
  if (savestate_menu_open_key != 0 && static_cast<int32_t>(k.key) == savestate_menu_open_key) return;
  if (k.key >= SDLK_1 && k.key <= SDLK_9) return select_row(static_cast<int>(k.key - SDLK_1));
  if (k.key == SDLK_0) return select_row(9);
  if (k.key == SDLK_MINUS) return select_row(10);
  if (k.key == SDLK_EQUALS) return select_row(11);
  if (host_keymap_match_event(HOST_KEY_SAVE_STATE_MENU, k.key, k.scancode, k.mod) || k.key == SDLK_ESCAPE ||
      k.key == SDLK_BACKSPACE)
    return close_menu(true);
  if (k.key == SDLK_LEFT || k.key == SDLK_UP) {
    savestate_menu_key_direction = -1;
  } else if (k.key == SDLK_RIGHT || k.key == SDLK_DOWN) {
    savestate_menu_key_direction = 1;
  } else if (k.key == SDLK_RETURN || k.key == SDLK_SPACE) {
    savestate_menu_submit((k.mod & SDL_KMOD_SHIFT) ? 1 : 0);
  } else if (k.key == SDLK_L) {
    savestate_menu_submit(0);
  } else if (k.key == SDLK_S) {
    savestate_menu_submit(1);
  }
}

void loop_event(const SDL_Event &e) {
  switch (e.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      host_loop_window_closed();
    case SDL_EVENT_GAMEPAD_ADDED:
      refresh_player_devices();
      break;
    case SDL_EVENT_GAMEPAD_REMOVED:
      close_player(g_players[0]);
      close_player(g_players[1]);
      refresh_player_devices();
      break;
    default:
      break;
  }
}

void savestate_menu_event(const SDL_Event &e) {
  if (e.type == SDL_EVENT_TEXT_INPUT) {
    if (savestate_menu_renaming && e.text.text) {
      const size_t have = std::strlen(savestate_menu_name), add = std::strlen(e.text.text);
      if (have + add <= kMaxName) std::memcpy(savestate_menu_name + have, e.text.text, add + 1);
      psx_savestate_menu_set_notice(savestate_menu_name);
    }
  } else if (e.type == SDL_EVENT_KEY_UP) {
    if (savestate_menu_open_key != 0 && static_cast<int32_t>(e.key.key) == savestate_menu_open_key)
      savestate_menu_open_key = 0;
  } else if (e.type == SDL_EVENT_KEY_DOWN) {
    if (!e.key.repeat) menu_key(e.key);
  } else {
    loop_event(e);
  }
}

void savestate_menu_pad_step() {
  const HostNavPad pad = host_nav_pad();
  const auto pressed = [&](uint16_t bit) { return (pad.word & bit) == 0; };
  const bool renaming = savestate_menu_renaming != 0;
  const bool page = pressed(kPadL1) || pressed(kPadR1);
  if (page && !s_edges.page && !renaming) toggle_replays_tab();
  s_edges.page = page;
  const bool del = pressed(kPadTriangle);
  if (del && !s_edges.del && !renaming && savestate_menu_replays && slot_has_replay()) delete_press();
  s_edges.del = del;
  if (renaming) return;

  int direction = 0;
  const bool focus = window_has_focus();
  const int keys = savestate_menu_key_direction;
  const bool plus = (focus && (keys > 0 || key_held(SDL_SCANCODE_RIGHT, SDL_SCANCODE_DOWN))) || pressed(kPadRight) ||
                    pressed(kPadDown) || pad.stick_x >= kStickRight;
  const bool minus = (focus && (keys < 0 || key_held(SDL_SCANCODE_LEFT, SDL_SCANCODE_UP))) || pressed(kPadUp) ||
                     pressed(kPadLeft) || pad.stick_x < kStickLeft;
  direction = plus ? 1 : minus ? -1 : 0;
  savestate_menu_key_direction = 0;

  bool shortcut = false;
  if (p1_has_pad()) {
    const int16_t axes[6] = {};
    shortcut = hotkey_shortcut_held(1, g_hotkey_pad_save_state_menu, p1_buttons(), axes);
  }
  bool shortcut_counts = shortcut;
  if (savestate_menu_ignore_toggle_release) {
    if (!shortcut) savestate_menu_ignore_toggle_release = 0;
    shortcut_counts = false;
  }
  const bool cancel = pressed(kPadCircle) || (shortcut_counts && !s_edges.shortcut);
  s_edges.shortcut = shortcut;

  const bool load = pressed(kPadCross), save = pressed(kPadSquare);
  const bool load_edge = load && !s_edges.load, save_edge = save && !s_edges.save;
  const bool cancel_edge = cancel && !s_edges.cancel;
  s_edges.load = load;
  s_edges.save = save;
  s_edges.cancel = cancel;
  if (load_edge) savestate_menu_submit(0);
  if (save_edge && savestate_menu_open) {
    if (savestate_menu_replays)
      export_replay();
    else if (savestate_submit_slot(savestate_menu_slot, 1) && savestate_menu_open)
      close_menu(false);
  }
  if (cancel_edge && savestate_menu_open) close_menu(true);
  if (!savestate_menu_open) return;

  const uint32_t now = host_loop_now_ms();
  if (direction == 0) {
    s_edges.held_direction = 0;
  } else if (direction != s_edges.held_direction || now - s_edges.last_step_ms >= kStepMs) {
    const int rows = tab_rows();
    savestate_menu_slot = ((savestate_menu_slot + direction) % rows + rows) % rows;
    savestate_menu_sync_overlay();
    s_edges.held_direction = direction;
    s_edges.last_step_ms = now;
  }
}

}  // namespace

bool savestate_menu_is_open() { return savestate_menu_open != 0; }

void savestate_menu_sync_overlay() {
  const char *unavailable = nullptr;
  if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported())
    unavailable = "SAVE STATES ARE UNAVAILABLE IN THIS GAME MODE";
  else if (psx_netplay_active())
    unavailable = "ONLY THE NETPLAY HOST CAN SAVE OR LOAD";
  psx_savestate_menu_set_unavailable(unavailable);
  psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot);
  psx_savestate_menu_set_replays(savestate_menu_replays);
}

void savestate_menu_toggle(int open_key) {
  if (replay_session_state() != 0) {
    host_osd_push("Save states are off while a replay records or plays", 1500);
    return;
  }
  if (psx_rewind_is_open()) return;
  if (savestate_menu_open) {
    close_menu(true);
    return;
  }
  savestate_menu_open = 1;
  savestate_menu_ignore_toggle_release = 1;
  savestate_menu_open_key = open_key;
  savestate_menu_sync_overlay();
}

// Netplay's save-state requests belong to the netplay session, which this
// build does not have: during netplay every request is refused as from a
// guest.
int savestate_submit_slot(int slot, int save) {
  if (savestate_title_blocked() || !psx_mod_netplay_savestates_supported()) {
    host_osd_push("Save states are unavailable in this game mode", 1800);
    return 0;
  }
  const bool netplay = psx_netplay_active() != 0;
  if (slot == SAVESTATE_QUICK_SLOT && netplay) {
    host_osd_push("Use the Save states menu during netplay", 1800);
    return 0;
  }
  if (save) {
    if (netplay) {
      host_osd_push("Save states are host-only in netplay", 1500);
      return 0;
    }
    return savestate_request_save(slot);
  }
  if (!savestate_slot_exists(slot)) {
    char text[32];
    if (slot == SAVESTATE_QUICK_SLOT)
      std::snprintf(text, sizeof text, "No quick save exists");
    else
      std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
    host_osd_push(text, 1200);
    return 0;
  }
  if (netplay) {
    host_osd_push("Save states are host-only in netplay", 1500);
    return 0;
  }
  savestate_input_guard_arm();
  return savestate_request_load(slot);
}

void savestate_menu_submit(int save) {
  if (savestate_menu_replays) {
    if (save) {
      export_replay();
    } else if (!replay_session_play_slot(savestate_menu_slot)) {
      psx_savestate_menu_set_notice("Replay could not start; see its reported error");
    } else {
      close_menu(true);
    }
    return;
  }
  if (savestate_submit_slot(savestate_menu_slot, save) && savestate_menu_open) {
    savestate_menu_open = 0;
    savestate_menu_sync_overlay();
  }
}

void savestate_menu_host_pause_loop() {
  host_loop_stop_force_feedback();
  freeze_heartbeat_set_paused(1);
  while (savestate_menu_open) {
    // The mouse a mod steers is free while the game is frozen.
    psx_local_mouse_begin(host_window(), false);
    psx_local_mouse_reset();
    SDL_Event e;
    while (SDL_PollEvent(&e)) savestate_menu_event(e);
    if (savestate_menu_open) savestate_menu_pad_step();
    rewind_pause_present();
    host_loop_iteration_end();
  }
  freeze_heartbeat_set_paused(0);
  host_loop_arm_input_guard();
}

void runtime_menu_chord_step(uint32_t buttons) {
  const bool chord = p1_has_pad() && (buttons & kBack) && (buttons & kLeftStick);
  if (chord && !runtime_menu_chord_was) {
    SDL_Window *window = host_window();
    const bool unfocused = window && !(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
    if (!unfocused && !savestate_menu_open && !psx_rewind_is_open()) psx_runtime_menu_open();
  }
  runtime_menu_chord_was = chord ? 1 : 0;
}

void runtime_menu_host_loop() {
  if (!psx_runtime_menu_is_open()) return;
  const bool headless = host_frame_headless();
  freeze_heartbeat_set_paused(1);
  psx_sdl_audio_set_paused(sdl_audio_device, 1);
  const auto chord_of = [](uint32_t b) { return (b & kBack) && (b & kLeftStick); };
  uint32_t prev = p1_has_pad() ? p1_buttons() : 0;
  bool chord_prev = chord_of(prev);
  while (psx_runtime_menu_is_open()) {
    if (!headless) {
      // The mouse a mod steers is free while the game is frozen.
      psx_local_mouse_begin(host_window(), false);
      psx_local_mouse_reset();
      SDL_Event e;
      while (SDL_PollEvent(&e)) {
        if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) {
          psx_runtime_menu_close();
          host_loop_window_closed();
        }
        if (e.type == SDL_EVENT_KEY_DOWN) {
          const SDL_KeyboardEvent &k = e.key;
          if (!k.repeat && (host_keymap_match_event(HOST_KEY_OPEN_LAUNCHER, k.key, k.scancode, k.mod) ||
                            host_keymap_match_event(HOST_KEY_RUNTIME_MENU, k.key, k.scancode, k.mod))) {
            psx_runtime_menu_close();
            continue;
          }
          int input = 0;
          switch (k.key) {
            case SDLK_BACKSPACE: case SDLK_ESCAPE: input = 1; break;
            case SDLK_RETURN: case SDLK_SPACE: input = 6; break;
            case SDLK_UP: input = 2; break;
            case SDLK_DOWN: input = 3; break;
            case SDLK_LEFT: input = 4; break;
            case SDLK_RIGHT: input = 5; break;
            default: break;
          }
          if (input) psx_runtime_menu_input(input, k.repeat ? 1 : 0);
        } else {
          loop_event(e);
        }
      }
    }
    const uint32_t now = p1_has_pad() ? p1_buttons() : 0;
    const bool chord = chord_of(now);
    if (chord && !chord_prev) psx_runtime_menu_close();
    chord_prev = chord;
    const auto rose = [&](uint32_t bit) { return (now & bit) && !(prev & bit); };
    if (psx_runtime_menu_is_open()) {
      if (rose(kEast)) psx_runtime_menu_input(1, 0);
      if (rose(kUp)) psx_runtime_menu_input(2, 0);
      if (rose(kDown)) psx_runtime_menu_input(3, 0);
      if (rose(kLeft)) psx_runtime_menu_input(4, 0);
      if (rose(kRight)) psx_runtime_menu_input(5, 0);
      if (rose(kSouth)) psx_runtime_menu_input(6, 0);
    }
    prev = now;
    if (!headless) rewind_pause_present();
    host_loop_iteration_end();
  }
  runtime_menu_chord_was = chord_prev ? 1 : 0;
  psx_sdl_audio_set_paused(sdl_audio_device, 0);
  freeze_heartbeat_set_paused(0);
  host_pause_resume_reset();
  host_loop_arm_input_guard();
}

namespace KelvantorV4::menu_loops_test {
void set_buttons(uint32_t (*source)()) { s_buttons_source = source; }
void reset() {
  savestate_menu_open = 0;
  savestate_menu_slot = 0;
  savestate_menu_replays = 0;
  savestate_menu_renaming = 0;
  savestate_menu_name[0] = '\0';
  savestate_menu_delete_confirm = -1;
  savestate_menu_open_key = 0;
  savestate_menu_ignore_toggle_release = 0;
  savestate_menu_key_direction = 0;
  runtime_menu_chord_was = 0;
  s_edges = PadEdges{};
  s_buttons_source = nullptr;
}
}  // namespace KelvantorV4::menu_loops_test
