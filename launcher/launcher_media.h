// The launcher model's medium and setup operations: the chosen file and its
// identification, disc slots and their filling, the port's disc check, the
// START FROM rows, the sidecar files, the BIOS status and change protocol,
// the setup wizard's gates, the launch state and the preparation jobs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// A path that names a file (not a folder) which opens for reading.
int lm_file_readable(const char *path);

// --- Chosen file and identification ---
void launcher_model_set_rom(LauncherModel *m, const char *path);
const char *launcher_model_rom_path(const LauncherModel *m);
const char *launcher_model_effective_rom_path(const LauncherModel *m);
int launcher_model_rom_verified(const LauncherModel *m);
int launcher_model_rom_has_fingerprint(const LauncherModel *m);
int launcher_model_rom_headline(const LauncherModel *m, char *buffer, size_t size);
int launcher_model_rom_report(const LauncherModel *m, char *buffer, size_t size);
void lm_identify_rom(LauncherModel *m, const uint8_t *data, size_t size);
void lm_rom_requirement(const LauncherModel *m, char out[640]);
void lm_appendf(char *text, size_t size, const char *format, ...);

// --- Discs ---
int launcher_model_disc_count(const LauncherModel *m);
int launcher_model_disc_selected(const LauncherModel *m);
int launcher_model_disc_number(const LauncherModel *m, int i);
const char *launcher_model_disc_label(LauncherModel *m, int i);
const char *launcher_model_disc_path(const LauncherModel *m, int i);
const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i);
int launcher_model_disc_ready(const LauncherModel *m, int i);
int launcher_model_discs_ready_count(const LauncherModel *m);
void launcher_model_select_disc(LauncherModel *m, int i);
void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path);
int launcher_model_autofill_sibling_discs(LauncherModel *m);
void lm_bind_disc_selection(LauncherModel *m);
void run_verify(LauncherModel *m);
int launcher_model_disc_serial_ok(const LauncherModel *m);
int launcher_model_disc_serial_refused(const LauncherModel *m);
const char *launcher_model_disc_note(const LauncherModel *m, char *buffer, size_t size, int *serial_note);
int launcher_model_disc_note_reveal(LauncherModel *m);

// --- START FROM ---
int launcher_model_start_from_available(const LauncherModel *m);
// Copies at most 48 rows, selects the fresh boot and stores the scan's four
// summary values (zeros when summary is null).
void launcher_model_set_start_entries(LauncherModel *m, const LauncherStartEntry *rows, int count,
                                      const int32_t *summary);
int launcher_model_start_count(const LauncherModel *m);
const LauncherStartEntry *launcher_model_start_entry(const LauncherModel *m, int i);
int launcher_model_start_selected(const LauncherModel *m);
void launcher_model_select_start(LauncherModel *m, int i);
void launcher_model_toggle_record_replay(LauncherModel *m);
int launcher_model_start_handover(const LauncherModel *m, int *slot_out, const char **path_out);

// --- Sidecars ---
// The folder the launcher treats as the executable's: set by the process
// entry (exe_dir_from_argv of its argv0); empty falls back to /proc/self/exe.
void launcher_set_exe_dir(const char *dir);
const char *launcher_exe_dir(void);
int lm_load_cached_rom_path(const TarvicLauncherCGameInfo *info, const char *initial_path, char out[1024]);
int lm_try_cached_rom_name(const char *name, char out[1024]);
int lm_cache_candidate_path(const char *folder, const char *name, char *out, size_t size);
void lm_write_sidecar_in_dir(const char *folder, const char *name, const char *value);
// First line of a sidecar (at most 1023 characters, trailing CR/LF removed);
// 0 when missing, empty or longer.
int lm_read_sidecar_line(const char *path, char out[1024]);

// --- BIOS status ---
int launcher_model_bios_applies(const LauncherModel *m);
int launcher_model_bundled_bios_offered(const LauncherModel *m);
int launcher_model_setup_bios_blocks_generate(const LauncherModel *m);
int launcher_model_bios_missing(const LauncherModel *m);
void launcher_model_set_bios_path(LauncherModel *m, const char *path);
void launcher_model_request_bios_path(LauncherModel *m, const char *path);
void launcher_model_bios_confirm_accept(LauncherModel *m);
void launcher_model_bios_confirm_cancel(LauncherModel *m);
int launcher_model_bios_blocks_play(const LauncherModel *m);
void launcher_model_bios_play_prompt(LauncherModel *m);
void launcher_model_bios_play_cancel(LauncherModel *m);
void launcher_model_bios_play_use_openbios(LauncherModel *m);
void launcher_model_bios_play_generate(LauncherModel *m);
int launcher_model_bios_prepare_available(const LauncherModel *m);
const char *launcher_model_bios_prepare_title(const LauncherModel *m);
const char *launcher_model_bios_prepare_note(const LauncherModel *m);
const char *launcher_model_bios_prepare_button(const LauncherModel *m);

// --- Setup wizard ---
int launcher_model_setup_media_confirm_only(const LauncherModel *m);
int launcher_model_setup_needs_bios_regen(const LauncherModel *m);
const char *launcher_model_setup_bios_regen_blocker(const LauncherModel *m);
int launcher_model_can_start_bios_regen(const LauncherModel *m);
void launcher_model_setup_start_bios_regen(LauncherModel *m);
int launcher_model_can_finish_setup(const LauncherModel *m);
void launcher_model_finish_setup(LauncherModel *m);
int launcher_model_can_advance_toolchain(const LauncherModel *m);
void launcher_model_skip_toolchain_update(LauncherModel *m);
int launcher_model_disc_refused_by_setup(const LauncherModel *m);

// --- Gates and launch ---
int launcher_model_can_open_mods(const LauncherModel *m);
int launcher_model_can_launch(const LauncherModel *m);
int launcher_model_netplay_disc_ok(const LauncherModel *m);
void launcher_model_launch_request(LauncherModel *m);
int launcher_model_launch_announced(const LauncherModel *m);
int launcher_model_launch_due(LauncherModel *m);
void launcher_model_launch_finish(LauncherModel *m, int ok);

// --- Jobs ---
void launcher_model_start_prepare_disc(LauncherModel *m, const char *path);
void launcher_model_begin_bios_prepare(LauncherModel *m);
void launcher_model_start_rebuild(LauncherModel *m);
void launcher_model_request_pgo_optimize(LauncherModel *m);
void launcher_model_pgo_confirm_cancel(LauncherModel *m);
void launcher_model_pgo_confirm_accept(LauncherModel *m);
void launcher_model_request_fmv_timing_optimize(LauncherModel *m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel *m);
void launcher_model_start_ensure_toolchain(LauncherModel *m);
void launcher_model_poll_prepare_disc(LauncherModel *m);
// Waits for a running job's worker to end (the launcher window calls it
// before it returns); returns at once when none runs.
void launcher_model_job_join(void);
void lm_persist_setup_sidecars(LauncherModel *m);
void lm_bios_revert_uncommitted(LauncherModel *m);

#ifdef __cplusplus
}  // extern "C"
#endif
