#include "host/dynres_host.h"
#include "host/savestate_hooks.h"
#include "host/replay_host.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/runtime_resolve.h"
#include "cdrom/cdrom.h"
#include "cdrom/disc_identity.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "host/keybinds.h"
#include "framegen/projection_capture.h"
#include "host/load_reset.h"
#include "host/sw_present.h"
#include "host/audio_pump.h"
#include "host/video_restart.h"
#include "netplay/netplay.h"
#include "render_gl/gl_renderer.h"
#include "state/savestate.h"
#include "ui_ingame/host_osd.h"

uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;
std::map<int, std::string> g_session_disc_images;
std::string g_restore_mount_image;
std::string g_restore_mount_serial;

namespace {

uint64_t s_loaded_resets = 0;
uint64_t s_rollback_resets = 0;
std::string s_followed_serial;

uint32_t sdl_tick() { return static_cast<uint32_t>(SDL_GetTicks()); }

// A confirming key (Return, keypad Enter, Space, L, or any key bound to
// player 1's pad) or any gamepad button is held.
bool sdl_input_held() {
  int count = 0;
  const bool *keys = SDL_GetKeyboardState(&count);
  if (keys && count > SDL_SCANCODE_KP_ENTER) {
    if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
      return true;
    uint8_t bytes[512] = {};
    for (int i = 0; i < count && i < 512; ++i) bytes[i] = keys[i] ? 1 : 0;
    if (psx_keybinds_pad_word(bytes, 0) != 0xFFFF) return true;
  }
  if (!SDL_WasInit(SDL_INIT_GAMEPAD)) return false;
  int pads = 0;
  SDL_JoystickID *ids = SDL_GetGamepads(&pads);
  bool held = false;
  for (int i = 0; ids && i < pads && !held; ++i) {
    SDL_Gamepad *pad = SDL_GetGamepadFromID(ids[i]);
    if (!pad) pad = SDL_OpenGamepad(ids[i]);
    for (int b = 0; pad && b < 26 && !held; ++b) held = SDL_GetGamepadButton(pad, SDL_GamepadButton(b));
  }
  SDL_free(ids);
  return held;
}

uint32_t (*s_tick)() = sdl_tick;
bool (*s_input_held)() = sdl_input_held;

void arm_guard() {
  const uint32_t now = s_tick();
  g_savestate_input_guard_min_until = now + 90;
  g_savestate_input_guard_max_until = now + 700;
}

// Renderer copies of VRAM made stale by a restore.
void restage_renderers() { gl_renderer_restage_vram_after_savestate(); }

}  // namespace

extern "C" {

void savestate_input_guard_arm(void) { arm_guard(); }

bool savestate_input_guard_active(void) {
  if (g_savestate_input_guard_max_until == 0) return false;
  const uint32_t now = s_tick();
  if (int32_t(now - g_savestate_input_guard_max_until) >= 0) {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return false;
  }
  if (int32_t(now - g_savestate_input_guard_min_until) < 0) return true;
  if (s_input_held()) return true;
  g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
  return false;
}

void psx_frontend_on_savestate_notify(int op, int slot, int ok) {
  char text[64];
  const bool quick = slot == SAVESTATE_QUICK_SLOT;
  if (op == 0) {
    if (quick) std::snprintf(text, sizeof text, "%s", ok ? "Quick saved" : "Quick save failed");
    else std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d", slot + 1);
  } else {
    if (ok) arm_guard();
    if (quick) std::snprintf(text, sizeof text, "%s", ok ? "Quick loaded" : "Quick load failed");
    else std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d", slot + 1);
  }
  host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char *text) { host_osd_push(text, 3000); }

void psx_frontend_on_savestate_loaded(void) {
  ++s_loaded_resets;
  host_reset_after_load();
  psx_projection_reset_session();  // recorded projections belong to the old timeline
  gpu_depth24_on_savestate_loaded();
  restage_renderers();
  dynres_note_state_load();
  video_restart_note_state_loaded();
}

void psx_frontend_on_rb_snap_loaded(void) {
  ++s_rollback_resets;
  psx_projection_reset_session();
  g_audio_cycle_resync = true;
  const bool movie = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_fmv_stream_pending() ||
                     cdrom_xa_stream_active();
  if (movie) {
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
  }
  restage_renderers();
}

int psx_frontend_savestate_mount_disc(int disc, char *reason, size_t capacity) {
  auto say = [&](const std::string &text) {
    if (reason && capacity) std::snprintf(reason, capacity, "%s", text.c_str());
  };
  say("");
  const int roster = static_cast<int>(g_disc_metadata_roster.size());
  const bool covered = g_program_discs.empty() ||
                       std::find(g_program_discs.begin(), g_program_discs.end(), disc) != g_program_discs.end();
  if (disc < 1 || disc > roster || !covered) {
    say("it is not a disc of this game");
    return 0;
  }
  if (psx_netplay_active()) {
    say("the disc cannot change during netplay");
    return 0;
  }
  const std::string serial =
      size_t(disc) <= g_route_disc_serials.size() ? g_route_disc_serials[size_t(disc) - 1] : std::string();
  std::vector<std::string> candidates;
  if (auto it = g_session_disc_images.find(disc); it != g_session_disc_images.end()) candidates.push_back(it->second);
  candidates.push_back(g_disc_metadata_roster[size_t(disc) - 1]);
  bool tried = false;
  for (const std::string &candidate : candidates) {
    const std::string image = KelvantorV4::resolve_disc_path(candidate).mount_path;
    if (image.empty()) continue;
    const KelvantorV4::DiscIdentity id = KelvantorV4::identify_disc(image, serial);
    if (!id.image_opened) continue;
    if (!serial.empty()) {
      tried = true;
      if (!id.iso_header_found || id.boot_serial != serial) continue;
    }
    tried = true;
    if (cdrom_restore_mount_begin(image.c_str())) {
      g_restore_mount_image = image;
      g_restore_mount_serial = id.boot_serial;
      return 1;
    }
  }
  const std::string inserts = serial.empty() ? std::string() : " (" + serial + ")";
  say(tried ? "the image at its path is not that disc" + inserts : "its image" + inserts + " was not found");
  return 0;
}

void psx_frontend_savestate_mount_result(int disc, int ok) {
  cdrom_restore_mount_end(ok);
  if (!ok) return;
  g_session_disc_images[disc] = g_restore_mount_image;
  replay_identity_follow_disc(g_restore_mount_serial.c_str(), g_restore_mount_image.c_str());
  std::printf("kelvantor: disc %d mounted for a save state (%s)\n", disc, g_restore_mount_image.c_str());
  std::fflush(stdout);
}

// Both identity holders follow the new disc; the serial is remembered here.
void replay_identity_follow_disc(const char *serial, const char *path) {
  s_followed_serial = serial ? serial : "";
  replay_host_follow_disc(serial, path);
}

}  // extern "C"

namespace KelvantorV4::savestate_hooks {
uint64_t loaded_resets() { return s_loaded_resets; }
uint64_t rollback_resets() { return s_rollback_resets; }
void set_tick(uint32_t (*now_ms)()) { s_tick = now_ms ? now_ms : sdl_tick; }
void set_input_held(bool (*held)()) { s_input_held = held ? held : sdl_input_held; }
const std::string &followed_serial() { return s_followed_serial; }
}  // namespace KelvantorV4::savestate_hooks
