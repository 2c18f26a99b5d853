// The launcher interface's plain records that a console port and the
// launcher exchange: the settings record (filled by the port before the
// window opens and committed back by the launcher) with its embedded netplay
// launch record (declared by the lobby). Fixed-size texts are NUL-terminated; numbers are 32-bit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "lobby/launcher_netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarvicLauncherCSettings {
  int32_t output_method;
  int32_t window_scale;
  int32_t fullscreen;
  int32_t ignore_aspect_ratio;
  int32_t linear_filtering;
  int32_t widescreen;
  int32_t widescreen_hint;
  int32_t enable_audio;
  int32_t audio_freq;
  int32_t volume;
  int32_t source[8];
  int32_t deadzone_pct[8];
  int32_t skip_launcher;
  int32_t msu1_enabled;
  char msu1_dir[512];
  int32_t pad_mode[8];
  int32_t display_aspect;
  int32_t window_width;
  int32_t renderer_index;
  int32_t supersampling;
  int32_t antialiasing;
  int32_t texture_filter;
  int32_t screen_kind;
  int32_t frame_interp;
  int32_t interp_fps;
  int32_t spu_hq;
  int32_t skip_fmv;
  int32_t turbo_loads;
  int32_t language;
  char bios_path[512];
  char memcard_path[2][512];
  int32_t memcard_enabled[2];
  char audio_device[128];
  char tpak_rom[4][512];
  char tpak_save[4][512];
  int32_t tpak_enabled[4];
  int32_t keyboard_mouse;
  float mouse_sensitivity;
  int32_t mouse_invert_x;
  int32_t mouse_invert_y;
  int32_t mouse_bind[3];
  int32_t integer_scale;
  int32_t hdpack_enabled;
  char hdpack_dir[512];
  int32_t ws_cells;
  int32_t adaptive_view;
  char netplay_name[64];
  TarvicLauncherCNetplayLaunch netplay_launch;
  char pad_guid[8][40];
  float gyro_sensitivity;
  int32_t sharp_fractional;
  int32_t affine_filter;
  char solar_zip[16];
  char solar_country[8];
  int32_t solar_source;
  int32_t solar_manual_step;
  int32_t solar_full_sun;
  int32_t display_layout;
  int32_t reserved[2];
  int32_t multitap;
  int32_t multitap_analog;
  int32_t assist_enabled;
  int32_t key_binds[8][24];
  int32_t pad_binds[8][24];
  int32_t ff_speed_x10;
  int32_t assist_key_binds[8];
  int32_t assist_pad_binds[8];
  int32_t rewind_depth;
  int32_t rewind_interval;
  char identity_name[64];
  char shader_path[512];
  int32_t fmv_filter;
  int32_t vsync;
  int32_t rom_patch_enabled;
  char rom_patch_path[512];
  char rom_patch_source[512];
  char rom_patch_sha1[41];
  char rom_patch_crc32[9];
  int32_t rewind_enabled;
  int32_t disc_number;
  int32_t virtual_stylus;
  int32_t frame_blend;
  int32_t run_ahead;
  char renderer_id[64];
  int32_t pad_instance[8];
  int32_t scanlines;
  int32_t scanline_strength_pct;
  int32_t netplay_view;
  int32_t internal_resolution;
  int32_t zapper_mouse;
  int32_t zapper_crosshair;
  int32_t render_thread;
  int32_t present_thread;
  int32_t frame_generation;
  int32_t ff_toggle_mode;
  int32_t record_replay;
} TarvicLauncherCSettings;

#ifdef __cplusplus
}  // extern "C"

// Copies `text` into a fixed-size field: cut at size - 1, always terminated.
void launcher_copy_text(char *field, size_t size, const char *text);
template <size_t N>
inline void launcher_copy_text(char (&field)[N], const char *text) {
  launcher_copy_text(field, N, text);
}
#endif
