// The save and accessory panels' operations: memory cards and the multitap,
// Transfer Paks, the audio device, the battery save, MSU-1, the solar
// sensor, scaling and HD packs, game passwords, the light gun and a ROM patch
// applied to a verified ROM before launch. Each changes the live settings
// block or a file; an operation that names a game-info member does nothing
// unless that member is set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// --- Memory cards and multitap ---
// The 15-bit used-block mask of an inspected card; 0 for a card that was not
// inspected (the panel never shows invented saves).
int launcher_model_memcard_blocks_used(const LauncherModel *m, int slot);
void launcher_model_set_memcard_path(LauncherModel *m, int slot, const char *path);
// Formats a new card at the path and selects it; a card that cannot be
// created leaves the slot as it was, with the refusal in the model's
// memcard_message.
void launcher_model_new_memcard(LauncherModel *m, int slot, const char *path);
const char *launcher_model_memcard_message(const LauncherModel *m);
void launcher_model_toggle_memcard(LauncherModel *m, int slot);
int launcher_model_multitap_available(const LauncherModel *m);
int launcher_model_multitap_enabled(const LauncherModel *m);
void launcher_model_toggle_multitap(LauncherModel *m);

// --- Transfer Pak ---
void launcher_model_set_tpak_rom(LauncherModel *m, int port, const char *path);
void launcher_model_set_tpak_save(LauncherModel *m, int port, const char *path);
void launcher_model_clear_tpak(LauncherModel *m, int port);
int launcher_model_tpak_enabled(const LauncherModel *m, int port);
void launcher_model_toggle_tpak(LauncherModel *m, int port);

// --- Audio, battery save, MSU-1, solar sensor, scaling ---
void launcher_model_set_audio_device(LauncherModel *m, const char *name);
const char *launcher_model_audio_device_label(const LauncherModel *m);
// The battery save is replaced or cleared only after its ".bak" copy was
// written whole and read back equal; 1 done, 0 refused.
int launcher_model_import_sram(LauncherModel *m, const char *path);
int launcher_model_clear_sram(LauncherModel *m);
// Copies a file through a temporary file beside the target and a rename; 1
// when the copy is complete.
int lm_copy_file(const char *from, const char *to);
void launcher_model_toggle_msu1(LauncherModel *m);
void launcher_model_set_msu1_dir(LauncherModel *m, const char *dir);
void launcher_model_apply_msu1_patch(LauncherModel *m);
int lm_msu1_target_path(const char *rom, char *out, size_t size);
void launcher_model_skip_msu1_patch(LauncherModel *m);
void launcher_model_set_solar_zip(LauncherModel *m, const char *text);
void launcher_model_set_solar_country(LauncherModel *m, const char *text);
void launcher_model_set_solar_source(LauncherModel *m, int v);
void launcher_model_set_solar_manual_step(LauncherModel *m, int n);
void launcher_model_set_solar_full_sun(LauncherModel *m, int w);
void launcher_model_toggle_integer_scale(LauncherModel *m);
void launcher_model_toggle_hdpack(LauncherModel *m);
void launcher_model_set_hdpack_dir(LauncherModel *m, const char *dir);

// --- Passwords and light gun ---
void launcher_model_password_commit(LauncherModel *m, const char *text);
void launcher_model_toggle_zapper_mouse(LauncherModel *m);
void launcher_model_toggle_zapper_crosshair(LauncherModel *m);

// --- ROM patch ---
void launcher_model_set_rom_patch(LauncherModel *m, const char *path);
void launcher_model_clear_rom_patch(LauncherModel *m);
void launcher_model_toggle_rom_patch(LauncherModel *m);
int launcher_model_prepare_rom_patch(LauncherModel *m);
int lm_read_whole_file(const char *path, uint8_t **data, size_t *size);
const char *lm_path_extension(const char *path);

#ifdef __cplusplus
}  // extern "C"
#endif
