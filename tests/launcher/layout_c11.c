// The launcher interface records as a C11 translation unit sees them: the
// member order of the game information and of the 96 settings fields, the
// text widths and the record sizes. Everything here is checked when the file
// compiles; launcher_layout_c_sizes hands the C sizes to the C++ tests.
#include <stddef.h>

#include "launcher/launcher.h"

#define MEMBER_SIZE(T, m) sizeof(((T *)0)->m)
// `next` lies after `prev` with at most alignment padding between them.
#define FOLLOWS(T, prev, next)                                                            \
  _Static_assert(offsetof(T, next) >= offsetof(T, prev) + MEMBER_SIZE(T, prev) &&         \
                     offsetof(T, next) < offsetof(T, prev) + MEMBER_SIZE(T, prev) + 8, \
                 #T ": " #next " follows " #prev)
#define WIDTH(T, m, n) _Static_assert(MEMBER_SIZE(T, m) == (n), #T ": " #m " is " #n " bytes")

// The settings record: 96 fields in order, with their sizes.
_Static_assert(offsetof(TarvicLauncherCSettings, output_method) == 0, "settings begin with output_method");
WIDTH(TarvicLauncherCSettings, output_method, 4);  // 1
WIDTH(TarvicLauncherCSettings, window_scale, 4);  // 2
WIDTH(TarvicLauncherCSettings, fullscreen, 4);  // 3
WIDTH(TarvicLauncherCSettings, ignore_aspect_ratio, 4);  // 4
WIDTH(TarvicLauncherCSettings, linear_filtering, 4);  // 5
WIDTH(TarvicLauncherCSettings, widescreen, 4);  // 6
WIDTH(TarvicLauncherCSettings, widescreen_hint, 4);  // 7
WIDTH(TarvicLauncherCSettings, enable_audio, 4);  // 8
WIDTH(TarvicLauncherCSettings, audio_freq, 4);  // 9
WIDTH(TarvicLauncherCSettings, volume, 4);  // 10
WIDTH(TarvicLauncherCSettings, source, 32);  // 11
WIDTH(TarvicLauncherCSettings, deadzone_pct, 32);  // 12
WIDTH(TarvicLauncherCSettings, skip_launcher, 4);  // 13
WIDTH(TarvicLauncherCSettings, msu1_enabled, 4);  // 14
WIDTH(TarvicLauncherCSettings, msu1_dir, 512);  // 15
WIDTH(TarvicLauncherCSettings, pad_mode, 32);  // 16
WIDTH(TarvicLauncherCSettings, display_aspect, 4);  // 17
WIDTH(TarvicLauncherCSettings, window_width, 4);  // 18
WIDTH(TarvicLauncherCSettings, renderer_index, 4);  // 19
WIDTH(TarvicLauncherCSettings, supersampling, 4);  // 20
WIDTH(TarvicLauncherCSettings, antialiasing, 4);  // 21
WIDTH(TarvicLauncherCSettings, texture_filter, 4);  // 22
WIDTH(TarvicLauncherCSettings, screen_kind, 4);  // 23
WIDTH(TarvicLauncherCSettings, frame_interp, 4);  // 24
WIDTH(TarvicLauncherCSettings, interp_fps, 4);  // 25
WIDTH(TarvicLauncherCSettings, spu_hq, 4);  // 26
WIDTH(TarvicLauncherCSettings, skip_fmv, 4);  // 27
WIDTH(TarvicLauncherCSettings, turbo_loads, 4);  // 28
WIDTH(TarvicLauncherCSettings, language, 4);  // 29
WIDTH(TarvicLauncherCSettings, bios_path, 512);  // 30
WIDTH(TarvicLauncherCSettings, memcard_path, 1024);  // 31
WIDTH(TarvicLauncherCSettings, memcard_enabled, 8);  // 32
WIDTH(TarvicLauncherCSettings, audio_device, 128);  // 33
WIDTH(TarvicLauncherCSettings, tpak_rom, 2048);  // 34
WIDTH(TarvicLauncherCSettings, tpak_save, 2048);  // 35
WIDTH(TarvicLauncherCSettings, tpak_enabled, 16);  // 36
WIDTH(TarvicLauncherCSettings, keyboard_mouse, 4);  // 37
WIDTH(TarvicLauncherCSettings, mouse_sensitivity, 4);  // 38
WIDTH(TarvicLauncherCSettings, mouse_invert_x, 4);  // 39
WIDTH(TarvicLauncherCSettings, mouse_invert_y, 4);  // 40
WIDTH(TarvicLauncherCSettings, mouse_bind, 12);  // 41
WIDTH(TarvicLauncherCSettings, integer_scale, 4);  // 42
WIDTH(TarvicLauncherCSettings, hdpack_enabled, 4);  // 43
WIDTH(TarvicLauncherCSettings, hdpack_dir, 512);  // 44
WIDTH(TarvicLauncherCSettings, ws_cells, 4);  // 45
WIDTH(TarvicLauncherCSettings, adaptive_view, 4);  // 46
WIDTH(TarvicLauncherCSettings, netplay_name, 64);  // 47
WIDTH(TarvicLauncherCSettings, netplay_launch, 248);  // 48
WIDTH(TarvicLauncherCSettings, pad_guid, 320);  // 49
WIDTH(TarvicLauncherCSettings, gyro_sensitivity, 4);  // 50
WIDTH(TarvicLauncherCSettings, sharp_fractional, 4);  // 51
WIDTH(TarvicLauncherCSettings, affine_filter, 4);  // 52
WIDTH(TarvicLauncherCSettings, solar_zip, 16);  // 53
WIDTH(TarvicLauncherCSettings, solar_country, 8);  // 54
WIDTH(TarvicLauncherCSettings, solar_source, 4);  // 55
WIDTH(TarvicLauncherCSettings, solar_manual_step, 4);  // 56
WIDTH(TarvicLauncherCSettings, solar_full_sun, 4);  // 57
WIDTH(TarvicLauncherCSettings, display_layout, 4);  // 58
WIDTH(TarvicLauncherCSettings, reserved, 8);  // 59
WIDTH(TarvicLauncherCSettings, multitap, 4);  // 60
WIDTH(TarvicLauncherCSettings, multitap_analog, 4);  // 61
WIDTH(TarvicLauncherCSettings, assist_enabled, 4);  // 62
WIDTH(TarvicLauncherCSettings, key_binds, 768);  // 63
WIDTH(TarvicLauncherCSettings, pad_binds, 768);  // 64
WIDTH(TarvicLauncherCSettings, ff_speed_x10, 4);  // 65
WIDTH(TarvicLauncherCSettings, assist_key_binds, 32);  // 66
WIDTH(TarvicLauncherCSettings, assist_pad_binds, 32);  // 67
WIDTH(TarvicLauncherCSettings, rewind_depth, 4);  // 68
WIDTH(TarvicLauncherCSettings, rewind_interval, 4);  // 69
WIDTH(TarvicLauncherCSettings, identity_name, 64);  // 70
WIDTH(TarvicLauncherCSettings, shader_path, 512);  // 71
WIDTH(TarvicLauncherCSettings, fmv_filter, 4);  // 72
WIDTH(TarvicLauncherCSettings, vsync, 4);  // 73
WIDTH(TarvicLauncherCSettings, rom_patch_enabled, 4);  // 74
WIDTH(TarvicLauncherCSettings, rom_patch_path, 512);  // 75
WIDTH(TarvicLauncherCSettings, rom_patch_source, 512);  // 76
WIDTH(TarvicLauncherCSettings, rom_patch_sha1, 41);  // 77
WIDTH(TarvicLauncherCSettings, rom_patch_crc32, 9);  // 78
WIDTH(TarvicLauncherCSettings, rewind_enabled, 4);  // 79
WIDTH(TarvicLauncherCSettings, disc_number, 4);  // 80
WIDTH(TarvicLauncherCSettings, virtual_stylus, 4);  // 81
WIDTH(TarvicLauncherCSettings, frame_blend, 4);  // 82
WIDTH(TarvicLauncherCSettings, run_ahead, 4);  // 83
WIDTH(TarvicLauncherCSettings, renderer_id, 64);  // 84
WIDTH(TarvicLauncherCSettings, pad_instance, 32);  // 85
WIDTH(TarvicLauncherCSettings, scanlines, 4);  // 86
WIDTH(TarvicLauncherCSettings, scanline_strength_pct, 4);  // 87
WIDTH(TarvicLauncherCSettings, netplay_view, 4);  // 88
WIDTH(TarvicLauncherCSettings, internal_resolution, 4);  // 89
WIDTH(TarvicLauncherCSettings, zapper_mouse, 4);  // 90
WIDTH(TarvicLauncherCSettings, zapper_crosshair, 4);  // 91
WIDTH(TarvicLauncherCSettings, render_thread, 4);  // 92
WIDTH(TarvicLauncherCSettings, present_thread, 4);  // 93
WIDTH(TarvicLauncherCSettings, frame_generation, 4);  // 94
WIDTH(TarvicLauncherCSettings, ff_toggle_mode, 4);  // 95
WIDTH(TarvicLauncherCSettings, record_replay, 4);  // 96
FOLLOWS(TarvicLauncherCSettings, output_method, window_scale);
FOLLOWS(TarvicLauncherCSettings, window_scale, fullscreen);
FOLLOWS(TarvicLauncherCSettings, fullscreen, ignore_aspect_ratio);
FOLLOWS(TarvicLauncherCSettings, ignore_aspect_ratio, linear_filtering);
FOLLOWS(TarvicLauncherCSettings, linear_filtering, widescreen);
FOLLOWS(TarvicLauncherCSettings, widescreen, widescreen_hint);
FOLLOWS(TarvicLauncherCSettings, widescreen_hint, enable_audio);
FOLLOWS(TarvicLauncherCSettings, enable_audio, audio_freq);
FOLLOWS(TarvicLauncherCSettings, audio_freq, volume);
FOLLOWS(TarvicLauncherCSettings, volume, source);
FOLLOWS(TarvicLauncherCSettings, source, deadzone_pct);
FOLLOWS(TarvicLauncherCSettings, deadzone_pct, skip_launcher);
FOLLOWS(TarvicLauncherCSettings, skip_launcher, msu1_enabled);
FOLLOWS(TarvicLauncherCSettings, msu1_enabled, msu1_dir);
FOLLOWS(TarvicLauncherCSettings, msu1_dir, pad_mode);
FOLLOWS(TarvicLauncherCSettings, pad_mode, display_aspect);
FOLLOWS(TarvicLauncherCSettings, display_aspect, window_width);
FOLLOWS(TarvicLauncherCSettings, window_width, renderer_index);
FOLLOWS(TarvicLauncherCSettings, renderer_index, supersampling);
FOLLOWS(TarvicLauncherCSettings, supersampling, antialiasing);
FOLLOWS(TarvicLauncherCSettings, antialiasing, texture_filter);
FOLLOWS(TarvicLauncherCSettings, texture_filter, screen_kind);
FOLLOWS(TarvicLauncherCSettings, screen_kind, frame_interp);
FOLLOWS(TarvicLauncherCSettings, frame_interp, interp_fps);
FOLLOWS(TarvicLauncherCSettings, interp_fps, spu_hq);
FOLLOWS(TarvicLauncherCSettings, spu_hq, skip_fmv);
FOLLOWS(TarvicLauncherCSettings, skip_fmv, turbo_loads);
FOLLOWS(TarvicLauncherCSettings, turbo_loads, language);
FOLLOWS(TarvicLauncherCSettings, language, bios_path);
FOLLOWS(TarvicLauncherCSettings, bios_path, memcard_path);
FOLLOWS(TarvicLauncherCSettings, memcard_path, memcard_enabled);
FOLLOWS(TarvicLauncherCSettings, memcard_enabled, audio_device);
FOLLOWS(TarvicLauncherCSettings, audio_device, tpak_rom);
FOLLOWS(TarvicLauncherCSettings, tpak_rom, tpak_save);
FOLLOWS(TarvicLauncherCSettings, tpak_save, tpak_enabled);
FOLLOWS(TarvicLauncherCSettings, tpak_enabled, keyboard_mouse);
FOLLOWS(TarvicLauncherCSettings, keyboard_mouse, mouse_sensitivity);
FOLLOWS(TarvicLauncherCSettings, mouse_sensitivity, mouse_invert_x);
FOLLOWS(TarvicLauncherCSettings, mouse_invert_x, mouse_invert_y);
FOLLOWS(TarvicLauncherCSettings, mouse_invert_y, mouse_bind);
FOLLOWS(TarvicLauncherCSettings, mouse_bind, integer_scale);
FOLLOWS(TarvicLauncherCSettings, integer_scale, hdpack_enabled);
FOLLOWS(TarvicLauncherCSettings, hdpack_enabled, hdpack_dir);
FOLLOWS(TarvicLauncherCSettings, hdpack_dir, ws_cells);
FOLLOWS(TarvicLauncherCSettings, ws_cells, adaptive_view);
FOLLOWS(TarvicLauncherCSettings, adaptive_view, netplay_name);
FOLLOWS(TarvicLauncherCSettings, netplay_name, netplay_launch);
FOLLOWS(TarvicLauncherCSettings, netplay_launch, pad_guid);
FOLLOWS(TarvicLauncherCSettings, pad_guid, gyro_sensitivity);
FOLLOWS(TarvicLauncherCSettings, gyro_sensitivity, sharp_fractional);
FOLLOWS(TarvicLauncherCSettings, sharp_fractional, affine_filter);
FOLLOWS(TarvicLauncherCSettings, affine_filter, solar_zip);
FOLLOWS(TarvicLauncherCSettings, solar_zip, solar_country);
FOLLOWS(TarvicLauncherCSettings, solar_country, solar_source);
FOLLOWS(TarvicLauncherCSettings, solar_source, solar_manual_step);
FOLLOWS(TarvicLauncherCSettings, solar_manual_step, solar_full_sun);
FOLLOWS(TarvicLauncherCSettings, solar_full_sun, display_layout);
FOLLOWS(TarvicLauncherCSettings, display_layout, reserved);
FOLLOWS(TarvicLauncherCSettings, reserved, multitap);
FOLLOWS(TarvicLauncherCSettings, multitap, multitap_analog);
FOLLOWS(TarvicLauncherCSettings, multitap_analog, assist_enabled);
FOLLOWS(TarvicLauncherCSettings, assist_enabled, key_binds);
FOLLOWS(TarvicLauncherCSettings, key_binds, pad_binds);
FOLLOWS(TarvicLauncherCSettings, pad_binds, ff_speed_x10);
FOLLOWS(TarvicLauncherCSettings, ff_speed_x10, assist_key_binds);
FOLLOWS(TarvicLauncherCSettings, assist_key_binds, assist_pad_binds);
FOLLOWS(TarvicLauncherCSettings, assist_pad_binds, rewind_depth);
FOLLOWS(TarvicLauncherCSettings, rewind_depth, rewind_interval);
FOLLOWS(TarvicLauncherCSettings, rewind_interval, identity_name);
FOLLOWS(TarvicLauncherCSettings, identity_name, shader_path);
FOLLOWS(TarvicLauncherCSettings, shader_path, fmv_filter);
FOLLOWS(TarvicLauncherCSettings, fmv_filter, vsync);
FOLLOWS(TarvicLauncherCSettings, vsync, rom_patch_enabled);
FOLLOWS(TarvicLauncherCSettings, rom_patch_enabled, rom_patch_path);
FOLLOWS(TarvicLauncherCSettings, rom_patch_path, rom_patch_source);
FOLLOWS(TarvicLauncherCSettings, rom_patch_source, rom_patch_sha1);
FOLLOWS(TarvicLauncherCSettings, rom_patch_sha1, rom_patch_crc32);
FOLLOWS(TarvicLauncherCSettings, rom_patch_crc32, rewind_enabled);
FOLLOWS(TarvicLauncherCSettings, rewind_enabled, disc_number);
FOLLOWS(TarvicLauncherCSettings, disc_number, virtual_stylus);
FOLLOWS(TarvicLauncherCSettings, virtual_stylus, frame_blend);
FOLLOWS(TarvicLauncherCSettings, frame_blend, run_ahead);
FOLLOWS(TarvicLauncherCSettings, run_ahead, renderer_id);
FOLLOWS(TarvicLauncherCSettings, renderer_id, pad_instance);
FOLLOWS(TarvicLauncherCSettings, pad_instance, scanlines);
FOLLOWS(TarvicLauncherCSettings, scanlines, scanline_strength_pct);
FOLLOWS(TarvicLauncherCSettings, scanline_strength_pct, netplay_view);
FOLLOWS(TarvicLauncherCSettings, netplay_view, internal_resolution);
FOLLOWS(TarvicLauncherCSettings, internal_resolution, zapper_mouse);
FOLLOWS(TarvicLauncherCSettings, zapper_mouse, zapper_crosshair);
FOLLOWS(TarvicLauncherCSettings, zapper_crosshair, render_thread);
FOLLOWS(TarvicLauncherCSettings, render_thread, present_thread);
FOLLOWS(TarvicLauncherCSettings, present_thread, frame_generation);
FOLLOWS(TarvicLauncherCSettings, frame_generation, ff_toggle_mode);
FOLLOWS(TarvicLauncherCSettings, ff_toggle_mode, record_replay);
_Static_assert(sizeof(TarvicLauncherCSettings) == offsetof(TarvicLauncherCSettings, record_replay) + 4,
               "record_replay is the last field");
_Static_assert(sizeof(TarvicLauncherCNetplayLaunch) == 248, "the netplay launch record is 248 bytes");
_Static_assert(offsetof(TarvicLauncherCNetplayLaunch, valid) == 0 && offsetof(TarvicLauncherCNetplayLaunch, local_slot) == 4 &&
                   offsetof(TarvicLauncherCNetplayLaunch, input_player) == 8 &&
                   offsetof(TarvicLauncherCNetplayLaunch, bind) == 12 && offsetof(TarvicLauncherCNetplayLaunch, peer) == 76 &&
                   offsetof(TarvicLauncherCNetplayLaunch, session_id) == 140,
               "valid, local slot, input player, bind, peer, session id");
_Static_assert(offsetof(TarvicLauncherCNetplayLaunch, seat_map) == 200 &&
                   offsetof(TarvicLauncherCNetplayLaunch, host_relay) == 240,
               "the seat map and the host-relay flag");

// The game information: every member in order.
_Static_assert(offsetof(TarvicLauncherCGameInfo, title) == 0, "the game information begins with title");
FOLLOWS(TarvicLauncherCGameInfo, title, region_label);
FOLLOWS(TarvicLauncherCGameInfo, region_label, rom_crc32);
FOLLOWS(TarvicLauncherCGameInfo, rom_crc32, has_rom_crc32);
FOLLOWS(TarvicLauncherCGameInfo, has_rom_crc32, rom_sha256);
FOLLOWS(TarvicLauncherCGameInfo, rom_sha256, rom_sha256_count);
FOLLOWS(TarvicLauncherCGameInfo, rom_sha256_count, rom_sha1);
FOLLOWS(TarvicLauncherCGameInfo, rom_sha1, rom_sha1_count);
FOLLOWS(TarvicLauncherCGameInfo, rom_sha1_count, offer_widescreen);
FOLLOWS(TarvicLauncherCGameInfo, offer_widescreen, max_players);
FOLLOWS(TarvicLauncherCGameInfo, max_players, offer_msu1);
FOLLOWS(TarvicLauncherCGameInfo, offer_msu1, msu1_help);
FOLLOWS(TarvicLauncherCGameInfo, msu1_help, msu1_patch_path);
FOLLOWS(TarvicLauncherCGameInfo, msu1_patch_path, sram_path);
FOLLOWS(TarvicLauncherCGameInfo, sram_path, console_name);
FOLLOWS(TarvicLauncherCGameInfo, console_name, console_id);
FOLLOWS(TarvicLauncherCGameInfo, console_id, config_ini_path);
FOLLOWS(TarvicLauncherCGameInfo, config_ini_path, keybinds_path);
FOLLOWS(TarvicLauncherCGameInfo, keybinds_path, offer_pad_modes);
FOLLOWS(TarvicLauncherCGameInfo, offer_pad_modes, offer_pad_mode_choice);
FOLLOWS(TarvicLauncherCGameInfo, offer_pad_mode_choice, forced_pad_mode);
FOLLOWS(TarvicLauncherCGameInfo, forced_pad_mode, hide_controller_panel);
FOLLOWS(TarvicLauncherCGameInfo, hide_controller_panel, aspect_mask);
FOLLOWS(TarvicLauncherCGameInfo, aspect_mask, offer_window_width);
FOLLOWS(TarvicLauncherCGameInfo, offer_window_width, offer_renderer);
FOLLOWS(TarvicLauncherCGameInfo, offer_renderer, offer_internal_resolution);
FOLLOWS(TarvicLauncherCGameInfo, offer_internal_resolution, offer_antialiasing);
FOLLOWS(TarvicLauncherCGameInfo, offer_antialiasing, offer_texture_filter);
FOLLOWS(TarvicLauncherCGameInfo, offer_texture_filter, offer_screen_kind);
FOLLOWS(TarvicLauncherCGameInfo, offer_screen_kind, offer_frame_interpolation);
FOLLOWS(TarvicLauncherCGameInfo, offer_frame_interpolation, offer_spu_hq);
FOLLOWS(TarvicLauncherCGameInfo, offer_spu_hq, offer_skip_fmv);
FOLLOWS(TarvicLauncherCGameInfo, offer_skip_fmv, offer_bios);
FOLLOWS(TarvicLauncherCGameInfo, offer_bios, offer_deadzone);
FOLLOWS(TarvicLauncherCGameInfo, offer_deadzone, media_noun);
FOLLOWS(TarvicLauncherCGameInfo, media_noun, language_labels);
FOLLOWS(TarvicLauncherCGameInfo, language_labels, language_count);
FOLLOWS(TarvicLauncherCGameInfo, language_count, disc_verify);
FOLLOWS(TarvicLauncherCGameInfo, disc_verify, memcard_inspect);
FOLLOWS(TarvicLauncherCGameInfo, memcard_inspect, boxart_path);
FOLLOWS(TarvicLauncherCGameInfo, boxart_path, aspect_labels);
FOLLOWS(TarvicLauncherCGameInfo, aspect_labels, aspect_count);
FOLLOWS(TarvicLauncherCGameInfo, aspect_count, aspect_experimental);
FOLLOWS(TarvicLauncherCGameInfo, aspect_experimental, audio_device_names);
FOLLOWS(TarvicLauncherCGameInfo, audio_device_names, audio_device_count);
FOLLOWS(TarvicLauncherCGameInfo, audio_device_count, renderer_labels);
FOLLOWS(TarvicLauncherCGameInfo, renderer_labels, renderer_count);
FOLLOWS(TarvicLauncherCGameInfo, renderer_count, renderer_ids);
FOLLOWS(TarvicLauncherCGameInfo, renderer_ids, renderer_note);
FOLLOWS(TarvicLauncherCGameInfo, renderer_note, pak_port_count);
FOLLOWS(TarvicLauncherCGameInfo, pak_port_count, pak_inspect);
FOLLOWS(TarvicLauncherCGameInfo, pak_inspect, hide_binding_editor);
FOLLOWS(TarvicLauncherCGameInfo, hide_binding_editor, offer_mouse);
FOLLOWS(TarvicLauncherCGameInfo, offer_mouse, offer_integer_scale);
FOLLOWS(TarvicLauncherCGameInfo, offer_integer_scale, offer_hdpack);
FOLLOWS(TarvicLauncherCGameInfo, offer_hdpack, password_text_path);
FOLLOWS(TarvicLauncherCGameInfo, password_text_path, password_text_label);
FOLLOWS(TarvicLauncherCGameInfo, password_text_label, password_save_path);
FOLLOWS(TarvicLauncherCGameInfo, password_save_path, password_save_label);
FOLLOWS(TarvicLauncherCGameInfo, password_save_label, password_save_size);
FOLLOWS(TarvicLauncherCGameInfo, password_save_size, password_save_offset);
FOLLOWS(TarvicLauncherCGameInfo, password_save_offset, offer_zapper);
FOLLOWS(TarvicLauncherCGameInfo, offer_zapper, offer_solar);
FOLLOWS(TarvicLauncherCGameInfo, offer_solar, offer_adaptive_view);
FOLLOWS(TarvicLauncherCGameInfo, offer_adaptive_view, offer_netplay);
FOLLOWS(TarvicLauncherCGameInfo, offer_netplay, netplay);
FOLLOWS(TarvicLauncherCGameInfo, netplay, launch_into_lan);
FOLLOWS(TarvicLauncherCGameInfo, launch_into_lan, lan_endpoint);
FOLLOWS(TarvicLauncherCGameInfo, lan_endpoint, setup_required);
FOLLOWS(TarvicLauncherCGameInfo, setup_required, bios_verify);
FOLLOWS(TarvicLauncherCGameInfo, bios_verify, prepare_disc);
FOLLOWS(TarvicLauncherCGameInfo, prepare_disc, prepare_disc_label);
FOLLOWS(TarvicLauncherCGameInfo, prepare_disc_label, prepare_disc_hint);
FOLLOWS(TarvicLauncherCGameInfo, prepare_disc_hint, rom_sidecar_name);
FOLLOWS(TarvicLauncherCGameInfo, rom_sidecar_name, persist_setup);
FOLLOWS(TarvicLauncherCGameInfo, persist_setup, persist_setup_ctx);
FOLLOWS(TarvicLauncherCGameInfo, persist_setup_ctx, mod_provider);
FOLLOWS(TarvicLauncherCGameInfo, mod_provider, offer_gyro);
FOLLOWS(TarvicLauncherCGameInfo, offer_gyro, offer_sharp_fractional);
FOLLOWS(TarvicLauncherCGameInfo, offer_sharp_fractional, offer_affine_filter);
FOLLOWS(TarvicLauncherCGameInfo, offer_affine_filter, display_layout_labels);
FOLLOWS(TarvicLauncherCGameInfo, display_layout_labels, display_layout_count);
FOLLOWS(TarvicLauncherCGameInfo, display_layout_count, offer_generate);
FOLLOWS(TarvicLauncherCGameInfo, offer_generate, generate_label);
FOLLOWS(TarvicLauncherCGameInfo, generate_label, generate_progress_label);
FOLLOWS(TarvicLauncherCGameInfo, generate_progress_label, generate_done_label);
FOLLOWS(TarvicLauncherCGameInfo, generate_done_label, prepare_generate);
FOLLOWS(TarvicLauncherCGameInfo, prepare_generate, rebuild_game);
FOLLOWS(TarvicLauncherCGameInfo, rebuild_game, rebuild_after_generate);
FOLLOWS(TarvicLauncherCGameInfo, rebuild_after_generate, relaunch_after_build);
FOLLOWS(TarvicLauncherCGameInfo, relaunch_after_build, rebuild_progress_label);
FOLLOWS(TarvicLauncherCGameInfo, rebuild_progress_label, rebuild_done_label);
FOLLOWS(TarvicLauncherCGameInfo, rebuild_done_label, pgo_optimize);
FOLLOWS(TarvicLauncherCGameInfo, pgo_optimize, pgo_progress_label);
FOLLOWS(TarvicLauncherCGameInfo, pgo_progress_label, pgo_done_label);
FOLLOWS(TarvicLauncherCGameInfo, pgo_done_label, fmv_timing_optimize);
FOLLOWS(TarvicLauncherCGameInfo, fmv_timing_optimize, fmv_timing_progress_label);
FOLLOWS(TarvicLauncherCGameInfo, fmv_timing_progress_label, fmv_timing_done_label);
FOLLOWS(TarvicLauncherCGameInfo, fmv_timing_done_label, setup_needs_generate);
FOLLOWS(TarvicLauncherCGameInfo, setup_needs_generate, offer_toolchain);
FOLLOWS(TarvicLauncherCGameInfo, offer_toolchain, toolchain_is_ready);
FOLLOWS(TarvicLauncherCGameInfo, toolchain_is_ready, ensure_toolchain);
FOLLOWS(TarvicLauncherCGameInfo, ensure_toolchain, offer_rewind);
FOLLOWS(TarvicLauncherCGameInfo, offer_rewind, offer_vsync);
FOLLOWS(TarvicLauncherCGameInfo, offer_vsync, offer_setup_flow);
FOLLOWS(TarvicLauncherCGameInfo, offer_setup_flow, toolchain_update_available);
FOLLOWS(TarvicLauncherCGameInfo, toolchain_update_available, toolchain_repair_note);
FOLLOWS(TarvicLauncherCGameInfo, toolchain_repair_note, aspect_row_label);
FOLLOWS(TarvicLauncherCGameInfo, aspect_row_label, aspect_row_tooltip);
FOLLOWS(TarvicLauncherCGameInfo, aspect_row_tooltip, default_settings);
FOLLOWS(TarvicLauncherCGameInfo, default_settings, assist_mode);
FOLLOWS(TarvicLauncherCGameInfo, assist_mode, assist_description);
FOLLOWS(TarvicLauncherCGameInfo, assist_description, credits_text);
FOLLOWS(TarvicLauncherCGameInfo, credits_text, offer_host_shortcuts);
FOLLOWS(TarvicLauncherCGameInfo, offer_host_shortcuts, host_shortcut_labels);
FOLLOWS(TarvicLauncherCGameInfo, host_shortcut_labels, host_shortcut_count);
FOLLOWS(TarvicLauncherCGameInfo, host_shortcut_count, offer_identity);
FOLLOWS(TarvicLauncherCGameInfo, offer_identity, identity_note);
FOLLOWS(TarvicLauncherCGameInfo, identity_note, offer_shader);
FOLLOWS(TarvicLauncherCGameInfo, offer_shader, offer_fmv_filter);
FOLLOWS(TarvicLauncherCGameInfo, offer_fmv_filter, assist_key_defaults);
FOLLOWS(TarvicLauncherCGameInfo, assist_key_defaults, assist_pad_defaults);
FOLLOWS(TarvicLauncherCGameInfo, assist_pad_defaults, fast_forward_min);
FOLLOWS(TarvicLauncherCGameInfo, fast_forward_min, fast_forward_max);
FOLLOWS(TarvicLauncherCGameInfo, fast_forward_max, offer_rom_patch);
FOLLOWS(TarvicLauncherCGameInfo, offer_rom_patch, rom_patch_note);
FOLLOWS(TarvicLauncherCGameInfo, rom_patch_note, rom_patch_cache_dir);
FOLLOWS(TarvicLauncherCGameInfo, rom_patch_cache_dir, rom_patch_expected_sha1);
FOLLOWS(TarvicLauncherCGameInfo, rom_patch_expected_sha1, discs);
FOLLOWS(TarvicLauncherCGameInfo, discs, disc_count);
FOLLOWS(TarvicLauncherCGameInfo, disc_count, window_icon_path);
FOLLOWS(TarvicLauncherCGameInfo, window_icon_path, persist_setup_discs);
FOLLOWS(TarvicLauncherCGameInfo, persist_setup_discs, offer_virtual_stylus);
FOLLOWS(TarvicLauncherCGameInfo, offer_virtual_stylus, offer_frame_blend);
FOLLOWS(TarvicLauncherCGameInfo, offer_frame_blend, offer_run_ahead);
FOLLOWS(TarvicLauncherCGameInfo, offer_run_ahead, in_game);
FOLLOWS(TarvicLauncherCGameInfo, in_game, offer_open_launcher);
FOLLOWS(TarvicLauncherCGameInfo, offer_open_launcher, offer_scanlines);
FOLLOWS(TarvicLauncherCGameInfo, offer_scanlines, netplay_view_labels);
FOLLOWS(TarvicLauncherCGameInfo, netplay_view_labels, netplay_view_count);
FOLLOWS(TarvicLauncherCGameInfo, netplay_view_count, media_patterns);
FOLLOWS(TarvicLauncherCGameInfo, media_patterns, media_pattern_count);
FOLLOWS(TarvicLauncherCGameInfo, media_pattern_count, media_filter_label);
FOLLOWS(TarvicLauncherCGameInfo, media_filter_label, bios_label);
FOLLOWS(TarvicLauncherCGameInfo, bios_label, bios_patterns);
FOLLOWS(TarvicLauncherCGameInfo, bios_patterns, bios_pattern_count);
FOLLOWS(TarvicLauncherCGameInfo, bios_pattern_count, bios_filter_label);
FOLLOWS(TarvicLauncherCGameInfo, bios_filter_label, bios_check);
FOLLOWS(TarvicLauncherCGameInfo, bios_check, bios_check_ctx);
FOLLOWS(TarvicLauncherCGameInfo, bios_check_ctx, host_keeps_sidecars);
FOLLOWS(TarvicLauncherCGameInfo, host_keeps_sidecars, internal_resolution_labels);
FOLLOWS(TarvicLauncherCGameInfo, internal_resolution_labels, internal_resolution_values);
FOLLOWS(TarvicLauncherCGameInfo, internal_resolution_values, internal_resolution_count);
FOLLOWS(TarvicLauncherCGameInfo, internal_resolution_count, internal_resolution_note);
FOLLOWS(TarvicLauncherCGameInfo, internal_resolution_note, offer_render_pipeline);
FOLLOWS(TarvicLauncherCGameInfo, offer_render_pipeline, netplay_view_changed);
FOLLOWS(TarvicLauncherCGameInfo, netplay_view_changed, bios_prepare);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare, bios_prepare_title);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare_title, bios_prepare_note);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare_note, bios_prepare_button);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare_button, bios_prepare_progress_label);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare_progress_label, bios_prepare_done_label);
FOLLOWS(TarvicLauncherCGameInfo, bios_prepare_done_label, direct_shortcut);
FOLLOWS(TarvicLauncherCGameInfo, direct_shortcut, texture_filter_labels);
FOLLOWS(TarvicLauncherCGameInfo, texture_filter_labels, texture_filter_values);
FOLLOWS(TarvicLauncherCGameInfo, texture_filter_values, texture_filter_count);
FOLLOWS(TarvicLauncherCGameInfo, texture_filter_count, rom_candidates);
FOLLOWS(TarvicLauncherCGameInfo, rom_candidates, rom_candidate_count);
FOLLOWS(TarvicLauncherCGameInfo, rom_candidate_count, identify_hint);
FOLLOWS(TarvicLauncherCGameInfo, identify_hint, describe_dump);
FOLLOWS(TarvicLauncherCGameInfo, describe_dump, describe_dump_ctx);
FOLLOWS(TarvicLauncherCGameInfo, describe_dump_ctx, fast_forward_fixed);
FOLLOWS(TarvicLauncherCGameInfo, fast_forward_fixed, disc_selection_locked);
FOLLOWS(TarvicLauncherCGameInfo, disc_selection_locked, artwork_dir);
FOLLOWS(TarvicLauncherCGameInfo, artwork_dir, quick_controls);
FOLLOWS(TarvicLauncherCGameInfo, quick_controls, hide_linear_filter);
FOLLOWS(TarvicLauncherCGameInfo, hide_linear_filter, offer_record_replay);
FOLLOWS(TarvicLauncherCGameInfo, offer_record_replay, action_label);
FOLLOWS(TarvicLauncherCGameInfo, action_label, description);
FOLLOWS(TarvicLauncherCGameInfo, description, save_folder);

// The result records.
WIDTH(TarvicLauncherCDiscVerify, serial, 16);
WIDTH(TarvicLauncherCDiscVerify, region, 8);
WIDTH(TarvicLauncherCDiscVerify, fingerprint, 65);
WIDTH(TarvicLauncherCDiscVerify, note, 160);
WIDTH(TarvicLauncherCDiscVerify, expected_serials, 96);
FOLLOWS(TarvicLauncherCDiscVerify, serial, region);
FOLLOWS(TarvicLauncherCDiscVerify, region, identified);
FOLLOWS(TarvicLauncherCDiscVerify, identified, verdict);
FOLLOWS(TarvicLauncherCDiscVerify, verdict, track_count);
FOLLOWS(TarvicLauncherCDiscVerify, track_count, netplay_ok);
FOLLOWS(TarvicLauncherCDiscVerify, netplay_ok, fingerprint);
FOLLOWS(TarvicLauncherCDiscVerify, fingerprint, note);
FOLLOWS(TarvicLauncherCDiscVerify, note, regional_handoff);
FOLLOWS(TarvicLauncherCDiscVerify, regional_handoff, serial_judgement);
FOLLOWS(TarvicLauncherCDiscVerify, serial_judgement, expected_serials);
FOLLOWS(TarvicLauncherCDiscVerify, expected_serials, layout_strict);
FOLLOWS(TarvicLauncherCDiscVerify, layout_strict, layout_accepted);
_Static_assert(sizeof(TarvicLauncherCDiscVerify) == 380, "disc verify record is 380 bytes");

FOLLOWS(TarvicLauncherCBiosVerify, ok, not_in_build);
FOLLOWS(TarvicLauncherCBiosVerify, not_in_build, message);
FOLLOWS(TarvicLauncherCBiosVerify, message, must_compile);
FOLLOWS(TarvicLauncherCBiosVerify, must_compile, built_in);
WIDTH(TarvicLauncherCBiosVerify, message, 160);
_Static_assert(sizeof(TarvicLauncherCBiosVerify) == 4 * 4 + 160, "BIOS verify record is 176 bytes");

FOLLOWS(TarvicLauncherCMemcard, formatted, blocks_used);
FOLLOWS(TarvicLauncherCMemcard, blocks_used, block_used);
WIDTH(TarvicLauncherCMemcard, block_used, 15);

FOLLOWS(TarvicLauncherCDisc, number, label);
FOLLOWS(TarvicLauncherCDisc, label, path);
_Static_assert(offsetof(TarvicLauncherCDisc, number) == offsetof(TarvicLauncherCDisc, disc_number),
               "the disc number's two names share one member");

FOLLOWS(TarvicLauncherCRomCandidate, name, sha256);
FOLLOWS(TarvicLauncherCRomCandidate, sha256, sha1);
FOLLOWS(TarvicLauncherCRomCandidate, sha1, crc32);
FOLLOWS(TarvicLauncherCRomCandidate, crc32, supported);
FOLLOWS(TarvicLauncherCRomCandidate, supported, note);

// Sizes as C lays the records out: game information, settings, disc verify,
// BIOS verify, memory card, netplay launch, mod provider.
void launcher_layout_c_sizes(size_t out[7]) {
  out[0] = sizeof(TarvicLauncherCGameInfo);
  out[1] = sizeof(TarvicLauncherCSettings);
  out[2] = sizeof(TarvicLauncherCDiscVerify);
  out[3] = sizeof(TarvicLauncherCBiosVerify);
  out[4] = sizeof(TarvicLauncherCMemcard);
  out[5] = sizeof(TarvicLauncherCNetplayLaunch);
  out[6] = sizeof(TarvicLauncherCModProvider);
}

// The launcher's gamepad record and the pad profile texts as C sees them.
#include "launcher/launcher_input.h"
#include "launcher/pad_binds.h"
_Static_assert(sizeof(LauncherPadInfo) == 116, "LauncherPadInfo is 116 bytes");
WIDTH(LauncherPadInfo, name, 64);
WIDTH(LauncherPadInfo, guid, 40);
_Static_assert(offsetof(LauncherPadInfo, gyro) == 112, "the gyroscope value ends the record");
WIDTH(TarvicPadProfile, id, 40);
WIDTH(TarvicPadProfile, name, 64);
WIDTH(TarvicPadBindsStore, path, 1024);
