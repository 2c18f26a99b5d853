#include "host/frame_steps.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>

#include "app/session_hooks.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_turbo.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/trace_hooks.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "host/controller_read.h"
#include "host/host_window.h"
#include "host/mod_presentation.h"
#include "host/player_devices.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "netplay/netplay.h"
#include "ui_ingame/host_osd.h"

int32_t g_hotkey_pad_rewind = 1272;
int32_t g_hotkey_pad_save_state_menu = 2040;
int32_t g_hotkey_pad_fast_forward = 1528;
int32_t g_hotkey_pad_fast_forward_toggle = 0;
uint32_t g_direct_shortcut_allowed = 0;
uint32_t g_p1_claim_latched = 0;
int32_t g_manual_turbo_latched = 0;
int32_t g_turbo_loads_enabled = 0;
int32_t g_turbo_load_release_frames = 6;
int32_t g_turbo_load_wall_multiplier = 0;
uint64_t g_turbo_loads_frames = 0;
int32_t g_video_aspect_num = 4, g_video_aspect_den = 3;
int32_t g_ws_adaptive_view = 0;
int32_t g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int32_t g_fmv_skip_no_xa = 0;
int32_t g_fmv_skip_no_xa_hold = 4;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint32_t g_fmv_skip_end_total = 3;

namespace {

constexpr int kPolledGamepadButtons = 26;
constexpr uint64_t kRetryMs = 500;
constexpr int kThinModulus = 30;  // turbo loads and FMV skips present one frame in 30
constexpr int32_t kToastMs = 900;

uint64_t s_last_retry_ms = 0;

std::unique_ptr<LoadTransition[]> s_load_transitions;
uint64_t s_load_transition_total = 0;
int s_prev_read = -1, s_prev_load = -1, s_prev_turbo = -1;
TurboLoadsGate s_turbo_gate{};

uint32_t turbo_skip = 0;
uint32_t s_turbo_present_skip = 0;
uint32_t s_fmv_skip_present_skip = 0;
uint32_t s_fmv_skip_last_mdec = 0;
int32_t s_fmv_skip_hold = 0;
bool turbo_was_down = false;
bool s_ff_primary_was = false, s_ff_toggle_was = false;

uint32_t chord_mask(int32_t code) { return code > 1000 ? static_cast<uint32_t>(code - 1000) : 0u; }

void multiplier_toast(double m, const char *suffix) {
  char text[40];
  if (m < 0) std::snprintf(text, sizeof text, "Fast forward: max%s", suffix);
  else std::snprintf(text, sizeof text, "Fast forward: %.1fx%s", m, suffix);
  host_osd_push(text, kToastMs);
}

}  // namespace

uint32_t hotkey_claim_bit(int32_t code) {
  const uint32_t m = chord_mask(code);
  return m != 0 && (m & (m - 1)) == 0 ? m : 0u;
}

bool hotkey_pad_chord_down(int32_t code, uint32_t held) {
  const uint32_t m = chord_mask(code);
  return m != 0 && (held & m) == m;
}

void update_claimed_buttons(uint32_t held, bool rewind_direct) {
  uint32_t claims = 0;
  if (rewind_direct && (g_direct_shortcut_allowed & 1u)) claims |= hotkey_claim_bit(g_hotkey_pad_rewind);
  if (g_direct_shortcut_allowed & 2u) claims |= hotkey_claim_bit(g_hotkey_pad_save_state_menu);
  if (g_direct_shortcut_allowed & 4u) claims |= hotkey_claim_bit(g_hotkey_pad_fast_forward);
  if (g_direct_shortcut_allowed & 8u) claims |= hotkey_claim_bit(g_hotkey_pad_fast_forward_toggle);
  g_p1_claim_latched = held & (claims | g_p1_claim_latched);
  g_player1_claimed_buttons = g_p1_claim_latched | claims;
}

uint32_t player1_gamepad_buttons() {
  SDL_Gamepad *pad = g_players[0].gamepad;
  if (!pad) return 0;
  uint32_t held = 0;
  for (int b = 0; b < kPolledGamepadButtons; ++b)
    if (SDL_GetGamepadButton(pad, static_cast<SDL_GamepadButton>(b))) held |= 1u << b;
  return held;
}

void recover_disconnected_controllers(uint64_t now_ms) {
  for (int i = 0; i < 2; ++i) {
    PlayerInput &p = g_players[i];
    if (p.source != PlayerInput::Gamepad) continue;
    if (p.gamepad && !SDL_GamepadConnected(p.gamepad)) {
      std::fprintf(stderr, "kelvantor input: detached controller slot=%d instance=%d; recovering\n", i + 1,
                   p.instance_id);
      s_last_retry_ms = now_ms;
      refresh_player_devices();
      return;
    }
    if (!p.gamepad && now_ms - s_last_retry_ms >= kRetryMs) {
      s_last_retry_ms = now_ms;
      refresh_player_devices();
      return;
    }
  }
}

void load_transition_note(bool read_active, bool load, bool turbo, int window_reads, uint32_t frame, uint32_t ms) {
  if (read_active == s_prev_read && load == s_prev_load && turbo == s_prev_turbo) return;
  if (!s_load_transitions) s_load_transitions = std::make_unique<LoadTransition[]>(kLoadTransitionRing);
  LoadTransition &e = s_load_transitions[s_load_transition_total % kLoadTransitionRing];
  e = LoadTransition{};
  e.frame = frame;
  e.host_ms = ms;
  e.window_reads = static_cast<uint16_t>(std::clamp(window_reads, 0, 65535));
  e.read_active = read_active;
  e.load = load;
  e.turbo = turbo;
  ++s_load_transition_total;
  s_prev_read = read_active;
  s_prev_load = load;
  s_prev_turbo = turbo;
}

bool turbo_loads_tick(uint32_t frame, uint32_t ms) {
  const bool started = fntrace_is_game_started() != 0;
  const bool load = started && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
  bool engaged = false;
  int window_reads = 0;
  if (turbo_loads_gate_allowed(g_turbo_loads_enabled, psx_netplay_active(), 0, 0)) {
    if (started && cdrom_savestate_cd_wait_active()) {
      engaged = true;
    } else {
      GpuDisplayInfo d{};
      gpu_get_display_info(&d);
      const bool usable = started && !d.depth24;
      const bool reading = usable && cdrom_data_load_read_now();
      const bool plain_load = usable && cdrom_load_in_progress() && !cdrom_xa_mode_enabled();
      engaged = turbo_loads_gate_step(&s_turbo_gate, reading, plain_load, g_turbo_load_release_frames) != 0;
    }
    window_reads = turbo_loads_gate_window_reads(&s_turbo_gate);
  } else {
    turbo_loads_gate_reset(&s_turbo_gate);
  }
  if (psx_bios_hle_boot_turbo_active()) engaged = true;
  load_transition_note(cdrom_data_read_active() != 0, load, engaged, window_reads, frame, ms);
  return engaged;
}

bool fmv_auto_skip_tick(bool resimulating) {
  if (!g_auto_skip_fmv || psx_netplay_active() || resimulating) return false;
  const uint32_t n = mdec_get_decode_count();
  const bool new_decode = n != s_fmv_skip_last_mdec;
  s_fmv_skip_last_mdec = n;
  const bool xa = cdrom_xa_stream_active() != 0;
  bool act = false;
  if (new_decode && (xa || g_fmv_skip_no_xa)) {
    // A movie without XA is admitted by the option alone, for its own hold.
    s_fmv_skip_hold = xa ? 4 : g_fmv_skip_no_xa_hold;
    act = s_fmv_skip_hold > 0;
  } else if (s_fmv_skip_hold > 0) {
    --s_fmv_skip_hold;
    act = s_fmv_skip_hold > 0;
  }
  if (!act || !(xa || g_fmv_skip_no_xa)) return false;
  if (g_fmv_skip_total_table) {
    // The game's movie player sees its end frame.
    const uint32_t index = psx_read_byte(g_fmv_skip_movie_id) & 0xFFu;
    psx_host_write_half(g_fmv_skip_total_table + 2u * index, g_fmv_skip_end_total & 0xFFFFu);
  } else {
    sio_set_pad_state_slot(0, 0xFFF7);  // START for the next poll
  }
  return true;
}

bool adaptive_aspect_for_window(int w, int h, int max_num, int max_den, int *num, int *den) {
  if (w <= 0 || h <= 0) return false;
  if (4LL * h < 3LL * (w - 1)) {
    if (max_num > 0 && max_den > 0 && static_cast<long long>(w) * max_den >= static_cast<long long>(h) * max_num) {
      *num = max_num;
      *den = max_den;
    } else {
      int g = std::gcd(w, h);
      if (g < 2) g = 1;
      *num = w / g;
      *den = h / g;
    }
  } else {
    *num = 4;
    *den = 3;
  }
  return true;
}

bool widescreen_aspect_refresh() {
  SDL_Window *window = host_window();
  bool changed = false;
  int w = 0, h = 0, num = 4, den = 3;
  if (g_ws_adaptive_view && window) SDL_GetWindowSize(window, &w, &h);
  if (g_ws_adaptive_view && window &&
      adaptive_aspect_for_window(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den) &&
      (num != g_video_aspect_num || den != g_video_aspect_den)) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    present_display_aspect(num, den);
    refresh_widescreen_projection();
    changed = true;
  }
  // The projection follows every frame once the game has started; before
  // that it is held at 4:3.
  if (!g_ws_engaged) {
    refresh_widescreen_projection();
  } else if (fntrace_is_game_started()) {
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
  }
  return changed;
}

void fast_forward_toggle_flip() {
  g_manual_turbo_latched = !g_manual_turbo_latched;
  if (!g_manual_turbo_latched) host_osd_push("Fast forward: off", kToastMs);
  else multiplier_toast(manual_fast_forward_multiplier(), " (locked)");
}

bool fast_forward_inputs(bool key_down, bool pad_down, bool toggle_down) {
  const bool primary = key_down || pad_down;
  if (g_fast_forward_toggle_mode && primary && !s_ff_primary_was && !toggle_down) fast_forward_toggle_flip();
  else if (toggle_down && !s_ff_toggle_was) fast_forward_toggle_flip();
  s_ff_primary_was = primary;
  s_ff_toggle_was = toggle_down;
  return g_manual_turbo_latched || (!g_fast_forward_toggle_mode && primary);
}

FrameSpeedResult frame_speed_step(const FrameSpeedInputs &in) {
  FrameSpeedResult r{false, false};
  if (in.manual) {
    const double m = manual_fast_forward_multiplier();
    const uint32_t modulus = m < 0 ? 4u : static_cast<uint32_t>(std::ceil(m));
    s_presentation_fast_forward = 1;
    if (!turbo_was_down && !g_manual_turbo_latched) multiplier_toast(m, "");
    turbo_was_down = true;
    if (m >= 1.0 && g_frame_period_ms > 0.0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / m);
      r.paced = true;
    }
    turbo_skip = (turbo_skip + 1) % modulus;
    if (turbo_skip != 0) r.skip_present = true;
  } else {
    turbo_skip = 0;
    turbo_was_down = false;
  }
  if (in.turbo_loads) {
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier >= 2 && g_frame_period_ms > 0.0) {
      frame_pacer_wait(&s_frame_pacer, g_frame_period_ms / g_turbo_load_wall_multiplier);
      r.paced = true;
    }
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kThinModulus;
    if (s_turbo_present_skip != 0) r.skip_present = true;
  }
  if (in.fmv_skipping) {
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kThinModulus;
    if (s_fmv_skip_present_skip != 0) r.skip_present = true;
  }
  return r;
}

extern "C" {

uint64_t load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(uint64_t k, LoadTransition *out) {
  if (!out || !s_load_transitions || k >= s_load_transition_total || s_load_transition_total - k > kLoadTransitionRing)
    return 0;
  *out = s_load_transitions[k % kLoadTransitionRing];
  return 1;
}

}  // extern "C"

void frame_steps_resume_reset() {
  s_turbo_present_skip = s_fmv_skip_present_skip = 0;
  s_fmv_skip_last_mdec = 0;
  s_fmv_skip_hold = 0;
}

void frame_steps_reset_for_tests() {
  g_p1_claim_latched = 0;
  g_player1_claimed_buttons = 0;
  g_manual_turbo_latched = 0;
  g_direct_shortcut_allowed = 0;
  g_turbo_loads_frames = 0;
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  s_last_retry_ms = 0;
  s_load_transitions.reset();
  s_load_transition_total = 0;
  s_prev_read = s_prev_load = s_prev_turbo = -1;
  turbo_loads_gate_reset(&s_turbo_gate);
  turbo_skip = s_turbo_present_skip = s_fmv_skip_present_skip = 0;
  s_fmv_skip_last_mdec = 0;
  s_fmv_skip_hold = 0;
  turbo_was_down = false;
  s_ff_primary_was = s_ff_toggle_was = false;
}
