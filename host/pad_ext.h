// Mod input on the pad ports: controller sources that replace a port's local
// device, the per-frame controller presentation policy, and pad transforms
// that rewrite a port's finished frame just before the SIO. One resolver,
// pad_ext_resolve, combines them with the local capture through a table of
// host callbacks. Every record a mod hands back is checked; invalid content
// becomes neutral input and never reaches the SIO. Main thread only.
#pragma once

#include <cstdint>

#include "netplay/netplay_pad.h"

struct PlayerInput;

extern "C" {

// Filled by a mod controller source (28 bytes).
struct PSXModControllerState {
  uint32_t struct_size;  // 28
  uint32_t buttons;      // active low, at most 0xFFFF
  uint32_t lx, ly, rx, ry;
  uint32_t analog;  // 0 digital, 1 analog
};

// Handed to a controller presentation policy (48 bytes).
struct PSXModControllerPolicyState {
  uint32_t struct_size;  // 48
  uint32_t player;       // 1 or 2
  uint32_t port;
  uint32_t configured_mode, current_mode;  // 1 analog, 2 digital
  uint32_t stick_active, dpad_active;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
};

// The input of a pad transform (44 bytes).
struct PSXModPadFrame {
  uint32_t struct_size;  // 44
  uint32_t port;
  uint32_t buttons;
  uint32_t lx, ly, rx, ry;
  uint32_t type;
  uint32_t host_flags;  // bit 0 open gamepad, 1 left trigger, 2 right trigger, 3 mod-driven
  uint32_t left_trigger, right_trigger;
};

// The output of a pad transform (40 bytes).
struct PSXModPadOutput {
  uint32_t struct_size;  // 40
  uint32_t buttons;
  uint32_t type;
  uint32_t lx, ly, rx, ry;
  uint32_t negcon_i, negcon_ii, negcon_l;
};

typedef int (*PSXModControllerSourceFn)(PSXModControllerState *state);
typedef int (*PSXModControllerPolicyFn)(PSXModControllerPolicyState *state);
typedef int (*PSXModPadTransformFn)(const PSXModPadFrame *frame, PSXModPadOutput *out);

// A pad transform descriptor (24 bytes).
struct PSXModPadTransformDesc {
  uint32_t struct_size;    // 24
  uint32_t allowed_types;  // bits over pad types 0..3, 1..15
  uint32_t initial_type;   // 0..3, its bit set in allowed_types
  uint32_t reserved;
  PSXModPadTransformFn callback;
};

// The host callbacks pad_ext_resolve works through; user_data comes first in
// every call. Any may be null.
struct PadExtOps {
  void *user_data;
  int (*guard_active)(void *user);
  int (*capture_local)(void *user, int port, PsxNetPad *out, int blank);
  int (*source_sample)(void *user, int port, PSXModControllerState *state, int *released);
  int (*source_release)(void *user, int port, PsxNetPad *out);
  void (*source_resolve)(void *user, int port, const PSXModControllerState *state, int guard, PsxNetPad *out);
  void (*mouse_reset)(void *user);
  void (*mouse_fold)(void *user, int connected, int analog, uint16_t buttons, uint8_t *rx, uint8_t *ry);
  void (*host_extras)(void *user, int port, uint32_t *flags, uint32_t *lt, uint32_t *rt);
  int (*pad_transform)(void *user, int port, const PSXModPadFrame *frame, const PSXModPadOutput *base,
                       PSXModPadOutput *out);
  int (*host_pad)(void *user, int port, uint16_t *buttons, uint8_t sticks[4]);
};

// Conditions under which local input is live; all zero means live.
struct PadExtConditions {
  uint32_t override_word, headless, netplay_active, netplay_resimulating, selfcheck_locked,
      selfcheck_resimulating, render_pass_active, savestate_menu_open, rewind_browser_open, savestate_guard,
      host_ui_capture;
};

int psx_mod_set_controller_source(uint32_t port, PSXModControllerSourceFn fn);
int psx_mod_set_controller_source_connected(uint32_t port, uint32_t connected);
int psx_mod_set_pad_transform(uint32_t port, const PSXModPadTransformDesc *desc);

// Resolves one port into out; 1 when the port has a frame to present.
int pad_ext_resolve(const PadExtOps *ops, int port, PsxNetPad *out);
int pad_ext_live(const PadExtConditions *conditions);
}

struct PadSources {
  bool device = false;
  bool keyboard = false;
  bool any_device = false;
};

int mod_controller_source_connected(int port);
int mod_controller_source_present(int port);
void mod_controller_source_reset();
void mod_controller_source_begin_frame();
int mod_controller_source_sample(int port, PSXModControllerState *state, int *released);

// The mode (1 analog, 2 digital) a registered policy answers for the port;
// mode itself when none is registered or its answer is invalid.
int controller_policy_resolve_mode(int port, int number, int mode, const PadSources &sources,
                                   const PlayerInput &player, uint16_t buttons, const uint8_t sticks[4]);
// The pad mode a port is configured in: the mod's controller-mode override
// when one is set for the port, else pad_mode.
int mod_controller_configured_mode(int port, int pad_mode);
// Whether a mod has taken the port's presentation over (a presentation
// policy, a controller-mode override or a controller source): the game then
// no longer owns the pad's analog mode.
bool mod_controller_presentation_owned(int port);

void mod_pad_transform_reset();
int mod_pad_transform_initial_type(int port);
// Whether the port has a transform to run (active, or its release frame).
bool mod_pad_transform_wanted(int port);
int mod_pad_transform_run(int port, const PSXModPadFrame *frame, const PSXModPadOutput *base, PSXModPadOutput *out);
// A netplay seat's finished sample through the port's transform (active, or
// its release frame), the frame carrying the host's extra pad words (open
// gamepad, triggers) when `with_host_extras`; 1 when a transform rewrote it.
int mod_pad_transform_netpad(int port, PsxNetPad *pad, bool with_host_extras);

// The host's own table (pad sampling, the SIO, the local mouse policy).
const PadExtOps &pad_ext_host_ops();

// Whether local mouse input is live now (the host's conditions through
// pad_ext_live).
bool local_mouse_live();
