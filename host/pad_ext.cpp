#include "host/pad_ext.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>

#include "devices/sio.h"
#include "host/controller_read.h"
#include "host/host_frame.h"
#include "host/host_hud.h"
#include "host/input_config.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_presentation.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/savestate_hooks.h"
#include "netplay/netplay.h"

namespace {

constexpr uint32_t kStateSize = 28, kPolicySize = 48, kFrameSize = 44, kOutputSize = 40, kDescSize = 24;

struct SourcePort {
  PSXModControllerSourceFn fn = nullptr;
  bool connected = false;
  bool release_pending = false;
  PSXModControllerState cache{};
  bool cache_released = false;
  bool cache_valid = false;
  uint32_t invalid = 0;
};
SourcePort s_sources[2];

struct TransformPort {
  PSXModPadTransformDesc desc{};
  bool active = false;
  bool release_pending = false;
  uint32_t invalid = 0;
};
TransformPort s_transforms[2];

constexpr PSXModControllerState neutral_state() { return {kStateSize, 0xFFFF, 0x80, 0x80, 0x80, 0x80, 1}; }

PSXModPadOutput neutral_output(uint32_t type) { return {kOutputSize, 0xFFFF, type, 0x80, 0x80, 0x80, 0x80, 0, 0, 0}; }

// First and every 600th occurrence.
bool counted_line(uint32_t count) { return count % 600 == 1; }

bool state_valid(const PSXModControllerState &s) {
  return s.struct_size == kStateSize && s.buttons <= 0xFFFF && s.lx <= 255 && s.ly <= 255 && s.rx <= 255 &&
         s.ry <= 255 && s.analog <= 1;
}

}  // namespace

extern "C" int psx_mod_set_controller_source(uint32_t port, PSXModControllerSourceFn fn) {
  if (port > 1) return 0;
  SourcePort &p = s_sources[port];
  if (!fn && p.fn) p.release_pending = true;
  if (fn) p.release_pending = false;
  p.fn = fn;
  p.connected = fn != nullptr;
  p.cache_valid = false;
  p.invalid = 0;
  return 1;
}

extern "C" int psx_mod_set_controller_source_connected(uint32_t port, uint32_t connected) {
  if (port > 1 || connected > 1 || !s_sources[port].fn) return 0;
  s_sources[port].connected = connected != 0;
  return 1;
}

int mod_controller_source_connected(int port) {
  return port >= 0 && port <= 1 && s_sources[port].fn && s_sources[port].connected ? 1 : 0;
}

int mod_controller_source_present(int port) { return port >= 0 && port <= 1 && s_sources[port].fn ? 1 : 0; }

void mod_controller_source_reset() {
  for (SourcePort &p : s_sources) {
    p.connected = false;
    if (p.fn) p.release_pending = true;
    p.fn = nullptr;
    p.cache_valid = false;
    p.invalid = 0;
  }
}

void mod_controller_source_begin_frame() {
  for (SourcePort &p : s_sources) p.cache_valid = false;
}

int mod_controller_source_sample(int port, PSXModControllerState *state, int *released) {
  if (released) *released = 0;
  if (port < 0 || port > 1 || !state) return 0;
  SourcePort &p = s_sources[port];
  if (!p.fn && !p.release_pending && !p.cache_valid) return 0;
  if (p.cache_valid) {
    *state = p.cache;
    if (released) *released = p.cache_released ? 1 : 0;
    return 1;
  }
  *state = neutral_state();
  bool was_released = false;
  if (p.release_pending) {
    p.release_pending = false;
    was_released = true;
  } else if (p.fn) {
    PSXModControllerState got = neutral_state();
    if (p.fn(&got)) {
      if (!state_valid(got)) {
        ++p.invalid;
        if (counted_line(p.invalid))
          std::fprintf(stderr,
                       "kelvantor: mod controller source (player %u) returned an invalid state (struct_size %u, "
                       "expected %u; buttons 0x%x lx %u ly %u rx %u ry %u analog %u); delivering neutral (%u so "
                       "far)\n",
                       static_cast<unsigned>(port), got.struct_size, kStateSize, got.buttons, got.lx, got.ly, got.rx,
                       got.ry, got.analog, p.invalid);
      } else {
        if (!got.analog) got.lx = got.ly = got.rx = got.ry = 0x80;
        *state = got;
      }
    }
  }
  if (released) *released = was_released ? 1 : 0;
  p.cache = *state;
  p.cache_released = was_released;
  p.cache_valid = true;
  return 1;
}

namespace {

bool left_stick_outside(SDL_Gamepad *pad, int32_t deadzone) {
  if (!pad) return false;
  const double x = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX);
  const double y = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY);
  return std::sqrt(x * x + y * y) > static_cast<double>(deadzone);
}

const ControllerMap &map_for(SDL_JoystickID id) {
  char guid[64] = {};
  SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), guid, sizeof(guid));
  const auto found = controller_maps_by_guid.find(guid);
  return found == controller_maps_by_guid.end() ? controller_map : found->second;
}

bool dpad_held(const ControllerMap &map, SDL_Gamepad *pad, int32_t deadzone) {
  return pad && (controller_pad_buttons(map, pad, false, deadzone, 0) & 0x00F0) != 0x00F0;
}

// Each connected gamepad, opened when needed, until fn answers true.
template <typename Fn> bool any_gamepad(Fn fn) {
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  bool hit = false;
  for (int i = 0; ids && i < count && !hit; ++i) {
    if (!SDL_IsGamepad(ids[i])) continue;
    SDL_Gamepad *pad = SDL_GetGamepadFromID(ids[i]);
    if (!pad) pad = SDL_OpenGamepad(ids[i]);
    if (pad) hit = fn(ids[i], pad);
  }
  SDL_free(ids);
  return hit;
}

bool keyboard_focus_ok() {
  SDL_Window *focus = SDL_GetKeyboardFocus();
  return focus != nullptr;
}

}  // namespace

int controller_policy_resolve_mode(int port, int number, int mode, const PadSources &sources,
                                   const PlayerInput &player, uint16_t buttons, const uint8_t sticks[4]) {
  if (port < 0 || port > 1 || !g_mod_controller_policy[port].policy) return mode;
  const auto fn = reinterpret_cast<PSXModControllerPolicyFn>(const_cast<void *>(g_mod_controller_policy[port].policy));
  const bool on_pad = player.source == PlayerInput::Gamepad && player.gamepad;
  bool stick = false, dpad = false;
  if (sources.device && on_pad) {
    stick = left_stick_outside(player.gamepad, player.deadzone);
    const ControllerMap &map = map_for(static_cast<SDL_JoystickID>(player.instance_id));
    dpad = dpad_held(map, player.gamepad, player.deadzone);
  } else if (sources.any_device) {
    stick = any_gamepad([](SDL_JoystickID, SDL_Gamepad *pad) { return left_stick_outside(pad, controller_deadzone); });
    dpad = any_gamepad(
        [](SDL_JoystickID id, SDL_Gamepad *pad) { return dpad_held(map_for(id), pad, controller_deadzone); });
  } else if (sources.keyboard && keyboard_focus_ok()) {
    dpad = psx_keybinds_dpad_active(reinterpret_cast<const uint8_t *>(SDL_GetKeyboardState(nullptr)), number) != 0;
  }
  const uint32_t incoming = mode == 2 ? 2u : 1u;
  PSXModControllerPolicyState q{kPolicySize, static_cast<uint32_t>(number), static_cast<uint32_t>(port),
                                incoming, incoming, stick ? 1u : 0u, dpad ? 1u : 0u, buttons,
                                sticks[0], sticks[1], sticks[2], sticks[3]};
  const int result = fn(&q);
  if (result == 1 || result == 2) return result;
  std::fprintf(stderr, "kelvantor: mod controller policy returned invalid mode %u (player %u)\n",
               static_cast<unsigned>(result), static_cast<unsigned>(number));
  return mode;
}

int mod_controller_configured_mode(int port, int pad_mode) {
  if (port < 0 || port > 1) return pad_mode;
  const int32_t forced = g_mod_controller_mode_override[port];
  return forced == 1 || forced == 2 ? forced : pad_mode;
}

bool mod_controller_presentation_owned(int port) {
  if (port < 0 || port > 1) return false;
  return g_mod_controller_policy[port].policy || g_mod_controller_mode_override[port] == 1 ||
         g_mod_controller_mode_override[port] == 2 || mod_controller_source_present(port);
}

extern "C" int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransformDesc *desc) {
  if (port > 1) return 0;
  TransformPort &t = s_transforms[port];
  if (!desc) {
    if (t.active) t.release_pending = true;
    t.active = false;
    t.desc = PSXModPadTransformDesc{};
    return 1;
  }
  const bool ok = desc->struct_size == kDescSize && desc->callback && desc->allowed_types >= 1 &&
                  desc->allowed_types <= 15 && desc->initial_type <= 3 &&
                  (desc->allowed_types & (1u << desc->initial_type));
  if (!ok) {
    std::fprintf(stderr,
                 "kelvantor: mod pad transform (player %u) rejected: struct_size %u (expected %u), callback %s, "
                 "allowed_types 0x%x, initial_type %u\n",
                 port, desc->struct_size, kDescSize, desc->callback ? "set" : "NULL", desc->allowed_types,
                 desc->initial_type);
    return 0;
  }
  t.desc = *desc;
  t.active = true;
  t.release_pending = false;
  t.invalid = 0;
  return 1;
}

void mod_pad_transform_reset() {
  for (TransformPort &t : s_transforms) {
    if (t.active) t.release_pending = true;
    t.active = false;
    t.desc = PSXModPadTransformDesc{};
  }
}

int mod_pad_transform_initial_type(int port) {
  if (port < 0 || port > 1 || !s_transforms[port].active) return -1;
  return static_cast<int>(s_transforms[port].desc.initial_type);
}

bool mod_pad_transform_wanted(int port) {
  return port >= 0 && port <= 1 && (s_transforms[port].active || s_transforms[port].release_pending);
}

int mod_pad_transform_run(int port, const PSXModPadFrame *frame, const PSXModPadOutput *base, PSXModPadOutput *out) {
  if (port < 0 || port > 1 || !frame || !out) return 0;
  TransformPort &t = s_transforms[port];
  if (!t.active && !t.release_pending) return 0;
  if (!t.active) {
    t.release_pending = false;
    *out = neutral_output(frame->type);
    return 1;
  }
  PSXModPadOutput work = base ? *base
                              : PSXModPadOutput{kOutputSize, frame->buttons, frame->type, frame->lx, frame->ly,
                                                frame->rx, frame->ry, 0, 0, 0};
  const PSXModPadOutput before = work;
  if (!t.desc.callback(frame, &work)) {
    *out = before;
    return 1;
  }
  const bool ok = work.struct_size == kOutputSize && work.buttons < 0x10000 && work.type <= 3 &&
                  (t.desc.allowed_types & (1u << work.type)) && work.lx < 256 && work.ly < 256 && work.rx < 256 &&
                  work.ry < 256 && work.negcon_i <= 255 && work.negcon_ii <= 255 && work.negcon_l <= 255;
  if (ok) {
    *out = work;
    return 1;
  }
  ++t.invalid;
  if (counted_line(t.invalid))
    std::fprintf(stderr,
                 "kelvantor: mod pad transform (player %u) returned an invalid frame (struct_size %u, type %u, "
                 "buttons 0x%x); delivering neutral (%u so far)\n",
                 static_cast<unsigned>(port), work.struct_size, work.type, work.buttons, t.invalid);
  *out = neutral_output(frame->type);
  return 1;
}

namespace {

// A transform's result as the port's pad: its buttons and type; a digital
// pad's sticks rest, a NeGcon carries its twist and analog buttons.
void transform_output_to_pad(const PSXModPadOutput &result, PsxNetPad *out) {
  out->buttons = static_cast<uint16_t>(result.buttons);
  out->type = static_cast<uint8_t>(result.type);
  if (result.type == 0) {
    out->sticks[0] = out->sticks[1] = out->sticks[2] = out->sticks[3] = 0x80;
  } else if (result.type == 3) {
    out->sticks[0] = static_cast<uint8_t>(result.lx);
    out->sticks[1] = static_cast<uint8_t>(result.negcon_l);
    out->sticks[2] = static_cast<uint8_t>(result.negcon_i);
    out->sticks[3] = static_cast<uint8_t>(result.negcon_ii);
  } else {
    out->sticks[0] = static_cast<uint8_t>(result.lx);
    out->sticks[1] = static_cast<uint8_t>(result.ly);
    out->sticks[2] = static_cast<uint8_t>(result.rx);
    out->sticks[3] = static_cast<uint8_t>(result.ry);
  }
}

}  // namespace

extern "C" int pad_ext_resolve(const PadExtOps *ops, int port, PsxNetPad *out) {
  if (!ops || !out || port < 0 || port > 1) return 0;
  void *user = ops->user_data;
  const bool guard = ops->guard_active && ops->guard_active(user);
  bool mod_driven = false;
  PSXModControllerState state{};
  int released = 0;
  if (ops->source_sample && ops->source_sample(user, port, &state, &released)) {
    if (released) {
      if (ops->source_release) ops->source_release(user, port, out);
      if (port == 0 && ops->mouse_reset) ops->mouse_reset(user);
      return 1;
    }
    PsxNetPad scratch;
    const bool local = ops->capture_local && ops->capture_local(user, port, &scratch, guard ? 1 : 0);
    out->buttons = static_cast<uint16_t>(state.buttons);
    if (local) out->buttons &= scratch.buttons;
    if (ops->source_resolve) ops->source_resolve(user, port, &state, guard ? 1 : 0, out);
    mod_driven = true;
  } else if (!ops->capture_local || !ops->capture_local(user, port, out, guard ? 1 : 0)) {
    if (port == 0 && ops->mouse_reset) ops->mouse_reset(user);
    return 0;
  }
  if (ops->pad_transform) {
    PSXModPadFrame frame{kFrameSize, static_cast<uint32_t>(port), out->buttons, out->sticks[0], out->sticks[1],
                         out->sticks[2], out->sticks[3], out->type, 0, 0, 0};
    const PSXModPadOutput base{kOutputSize, out->buttons, out->type, out->sticks[0], out->sticks[1],
                               out->sticks[2], out->sticks[3], 0, 0, 0};
    uint16_t host_buttons = 0xFFFF;
    uint8_t host_sticks[4] = {0x80, 0x80, 0x80, 0x80};
    if (!mod_driven && !guard && out->type == 0 && ops->host_pad &&
        ops->host_pad(user, port, &host_buttons, host_sticks)) {
      frame.buttons = host_buttons;
      frame.lx = host_sticks[0];
      frame.ly = host_sticks[1];
      frame.rx = host_sticks[2];
      frame.ry = host_sticks[3];
    }
    if (ops->host_extras) ops->host_extras(user, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
    if (mod_driven) frame.host_flags |= 8u;
    if (guard) frame.left_trigger = frame.right_trigger = 0;
    PSXModPadOutput result{};
    if (ops->pad_transform(user, port, &frame, &base, &result)) {
      if (guard) {
        result.buttons = 0xFFFF;
        result.lx = result.ly = result.rx = result.ry = 0x80;
        result.negcon_i = result.negcon_ii = result.negcon_l = 0;
      }
      transform_output_to_pad(result, out);
    }
  }
  if (port == 0) {
    if (!guard && out->type != 3) {
      if (ops->mouse_fold)
        ops->mouse_fold(user, out->connected, out->type != 0, out->buttons, &out->sticks[2], &out->sticks[3]);
    } else if (ops->mouse_reset) {
      ops->mouse_reset(user);
    }
  }
  return 1;
}

extern "C" int pad_ext_live(const PadExtConditions *c) {
  if (!c) return 0;
  return !(c->override_word | c->headless | c->netplay_active | c->netplay_resimulating | c->selfcheck_locked |
           c->selfcheck_resimulating | c->render_pass_active | c->savestate_menu_open | c->rewind_browser_open |
           c->savestate_guard | c->host_ui_capture)
             ? 1
             : 0;
}

// ---- The host's table ----

namespace {

int host_guard_active(void *) { return savestate_input_guard_active() ? 1 : 0; }

int host_capture_local(void *, int port, PsxNetPad *out, int blank) {
  return capture_pad_slot_view(port, out, blank != 0, false);
}

int host_source_sample(void *, int port, PSXModControllerState *state, int *released) {
  return mod_controller_source_sample(port, state, released);
}

int host_source_release(void *, int port, PsxNetPad *out) {
  const int mode = assert_sio_pad_profile(port, port == 0 && dev_any_input_enabled());
  *out = PsxNetPad{};
  out->type = mode == 1 ? 1 : 0;
  out->connected = 1;
  return mode;
}

void host_source_resolve(void *, int port, const PSXModControllerState *state, int guard, PsxNetPad *out) {
  const PlayerInput &player = g_players[port];
  if (mod_controller_source_connected(port)) {
    out->sticks[0] = static_cast<uint8_t>(state->lx);
    out->sticks[1] = static_cast<uint8_t>(state->ly);
    out->sticks[2] = static_cast<uint8_t>(state->rx);
    out->sticks[3] = static_cast<uint8_t>(state->ry);
    out->connected = 1;
    const int mode = mod_controller_configured_mode(port, static_cast<int>(player.pad_mode));
    const int requested = state->analog ? mode : 2;
    PadSources sources;
    sources.device = player.source != PlayerInput::None;
    sources.keyboard = true;
    sources.any_device = dev_any_input_enabled() && port == 0;
    const int resolved =
        controller_policy_resolve_mode(port, port + 1, requested, sources, player, out->buttons, out->sticks);
    const bool analog = state->analog && resolved == 1;
    out->type = analog ? 1 : 0;
    if (!analog) out->sticks[0] = out->sticks[1] = out->sticks[2] = out->sticks[3] = 0x80;
    if (guard) {
      out->buttons = 0xFFFF;
      out->sticks[0] = out->sticks[1] = out->sticks[2] = out->sticks[3] = 0x80;
    }
    sio_set_pad_connected(port, 1);
    sio_set_pad_config_capable(port, g_mod_controller_policy[port].policy ? g_mod_controller_policy[port].flag != 0
                                                                          : requested != 2);
  } else {
    out->sticks[0] = static_cast<uint8_t>(state->lx);
    out->sticks[1] = static_cast<uint8_t>(state->ly);
    out->sticks[2] = static_cast<uint8_t>(state->rx);
    out->sticks[3] = static_cast<uint8_t>(state->ry);
    out->type = state->analog ? 1 : 0;
    out->connected = 0;
    sio_set_pad_connected(port, 0);
  }
}

void host_mouse_reset(void *) { psx_local_mouse_reset(); }

void host_mouse_fold(void *, int connected, int analog, uint16_t buttons, uint8_t *rx, uint8_t *ry) {
  psx_local_mouse_pad(connected != 0, analog != 0, buttons, rx, ry);
}

void host_extras(void *, int port, uint32_t *flags, uint32_t *lt, uint32_t *rt) {
  *flags = *lt = *rt = 0;
  if (port < 0 || port > 1 || !g_players[port].gamepad) return;
  SDL_Gamepad *pad = g_players[port].gamepad;
  *flags = 1;
  if (SDL_GamepadHasAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER)) {
    *flags |= 2;
    *lt = trigger_byte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER));
  }
  if (SDL_GamepadHasAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER)) {
    *flags |= 4;
    *rt = trigger_byte(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER));
  }
}

int host_transform(void *, int port, const PSXModPadFrame *frame, const PSXModPadOutput *base, PSXModPadOutput *out) {
  return mod_pad_transform_run(port, frame, base, out);
}

int host_pad(void *, int port, uint16_t *buttons, uint8_t sticks[4]) {
  if (port < 0 || port > 1) return 0;
  PsxNetPad pad;
  if (!capture_pad_slot_view(port, &pad, false, true)) return 0;
  *buttons = pad.buttons;
  for (int i = 0; i < 4; ++i) sticks[i] = pad.sticks[i];
  return 1;
}

const PadExtOps kHostOps{nullptr,          host_guard_active, host_capture_local, host_source_sample,
                         host_source_release, host_source_resolve, host_mouse_reset, host_mouse_fold,
                         host_extras,       host_transform,    host_pad};

}  // namespace

const PadExtOps &pad_ext_host_ops() { return kHostOps; }

int mod_pad_transform_netpad(int port, PsxNetPad *pad, bool with_host_extras) {
  if (!pad || !mod_pad_transform_wanted(port)) return 0;
  PSXModPadFrame frame{kFrameSize, static_cast<uint32_t>(port), pad->buttons, pad->sticks[0], pad->sticks[1],
                       pad->sticks[2], pad->sticks[3], pad->type, 0, 0, 0};
  const PSXModPadOutput base{kOutputSize, pad->buttons, pad->type, pad->sticks[0], pad->sticks[1],
                             pad->sticks[2], pad->sticks[3], 0, 0, 0};
  if (with_host_extras) host_extras(nullptr, port, &frame.host_flags, &frame.left_trigger, &frame.right_trigger);
  PSXModPadOutput result{};
  if (!mod_pad_transform_run(port, &frame, &base, &result)) return 0;
  transform_output_to_pad(result, pad);
  return 1;
}

bool local_mouse_live() {
  PadExtConditions c{};
  c.headless = host_frame_headless() ? 1 : 0;
  c.netplay_active = psx_netplay_active() ? 1 : 0;
  c.netplay_resimulating = psx_netplay_is_resimulating() ? 1 : 0;
  c.savestate_guard = savestate_input_guard_active() ? 1 : 0;
  c.host_ui_capture = psx_host_ui_capture_active() ? 1 : 0;
  return pad_ext_live(&c) != 0;
}
