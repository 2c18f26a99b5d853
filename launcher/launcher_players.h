// Players, input sources, pad modes, mouse pairing and binding capture: the
// model operations behind the launcher's controller cards. The front end's
// frame loop feeds captured keys and pad inputs into the capture; this layer
// only stores what it is given. Launcher (main) thread only.
#pragma once

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  LAUNCHER_SOURCE_NONE = 0,
  LAUNCHER_SOURCE_KEYBOARD = 1,
  LAUNCHER_SOURCE_GAMEPAD = 2,
  LAUNCHER_SOURCE_MOUSE = 3,
  LAUNCHER_SOURCE_GUNCON = 4,
};

// The PS1 map-all order: the slot captured at each of the 24 steps.
extern const int kPsxGamepadBindOrder[24];

// Players and tabs.
int launcher_model_visible_player_count(const LauncherModel *m);
int launcher_model_player_tabs(const LauncherModel *m);
int launcher_model_player_tab(const LauncherModel *m);
void launcher_model_set_player_tab(LauncherModel *m, int i);
int launcher_model_dashboard_tabbed(const LauncherModel *m);
int launcher_model_card_tabs(const LauncherModel *m);
int launcher_model_card_tab(const LauncherModel *m);
void launcher_model_set_card_tab(LauncherModel *m, int i);
int launcher_model_multitap_analog_available(const LauncherModel *m);
int launcher_model_multitap_analog_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap_analog(LauncherModel *m);
int launcher_model_virtual_stylus_available(const LauncherModel *m);
int launcher_model_virtual_stylus_enabled(const LauncherModel *m);
void launcher_model_toggle_virtual_stylus(LauncherModel *m);

// Sources and pad modes.
int launcher_model_mouse_source_available(const LauncherModel *m);
int launcher_model_guncon_source_available(const LauncherModel *m);
int launcher_model_source_is_pointer(int kind);
void launcher_model_cycle_player_src(LauncherModel *m, int i);
void launcher_model_set_source(LauncherModel *m, int i, int kind, int device, const char *name, const char *guid);
void apply_default_pad_mode_for_source(LauncherModel *m, int i);
void launcher_model_set_pad_mode(LauncherModel *m, int player, int mode);
const char *launcher_model_analog_note(const LauncherModel *m);
int launcher_model_active_button_count(const LauncherModel *m, int player);
void launcher_model_deadzone_delta(LauncherModel *m, int i, int d);
void launcher_model_set_deadzone(LauncherModel *m, int i, int v);

// Mouse pairing (one-player PS1 titles).
int launcher_model_mouse_pair_available(const LauncherModel *m);
int launcher_model_mouse_pair_port(const LauncherModel *m);
int launcher_model_mouse_pair_pad_seat(const LauncherModel *m);
void launcher_model_set_mouse_pair_port(LauncherModel *m, int port);
void launcher_model_set_primary_source(LauncherModel *m, int kind, int device, const char *name, const char *guid);
void launcher_model_set_mouse_source(LauncherModel *m, int on);
const char *launcher_model_player_src_label(const LauncherModel *m, int i);
void launcher_model_set_mouse_sensitivity(LauncherModel *m, float s);
void launcher_model_toggle_mouse_invert_x(LauncherModel *m);
void launcher_model_toggle_mouse_invert_y(LauncherModel *m);
void launcher_model_set_mouse_bind(LauncherModel *m, int button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel *m, float s);
void launcher_model_request_skip_toggle(LauncherModel *m);
void launcher_model_skip_confirm(LauncherModel *m);
void launcher_model_skip_cancel(LauncherModel *m);

// Capture.
void launcher_model_begin_capture(LauncherModel *m, int slot);
void launcher_model_begin_capture_slot(LauncherModel *m, int slot, int which);
void launcher_model_begin_pad_capture(LauncherModel *m, int slot);
void launcher_model_begin_assist_capture(LauncherModel *m, int action, int pad);
void launcher_model_set_captured_key(LauncherModel *m, int key);
void launcher_model_set_captured_pad(LauncherModel *m, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel *m, int action, int button);
void launcher_model_reset_player_bindings(LauncherModel *m, int i);
void launcher_model_reset_assist_bindings(LauncherModel *m);
void launcher_model_cancel_capture(LauncherModel *m);
void launcher_model_begin_hk_capture(LauncherModel *m, int h);
void launcher_model_cancel_hk_capture(LauncherModel *m);
void launcher_model_begin_camera_capture(LauncherModel *m, int a);
void launcher_model_cancel_camera_capture(LauncherModel *m);
void launcher_model_begin_map_all(LauncherModel *m);
void launcher_model_map_all_advance(LauncherModel *m);

#ifdef __cplusplus
}  // extern "C"
#endif
