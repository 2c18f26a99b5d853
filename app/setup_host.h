// The setup host: the part of the program that drives the outside code
// generator and the native toolchain from the setup flow, and hands over to
// the product once it has been built. Every message it prints to standard
// error begins "kelvantor-codegen: ".
//
// Its state is process-wide and unlocked: the hooks run on the main thread,
// the launcher callbacks on the launcher's job thread, one job at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher.h"
#include "modules/codegen_host.h"

extern "C" {

void kelvantor_codegen_host_forward_if_built(const CodegenHostConfig *cfg, int argc, char **argv);
void kelvantor_codegen_host_apply(TarvicLauncherCGameInfo *info, const CodegenHostConfig *cfg);
[[noreturn]] void kelvantor_codegen_host_relaunch_or_exit(const char *disc);
int kelvantor_codegen_host_sources_missing(const CodegenHostConfig *cfg);

// Points the title module's setup-host table (modules/codegen_host.h) at the
// three calls above; run before main by app/machine_hooks.cpp.
void app_fill_codegen_host_hooks(void);

}  // extern "C"

// --- Fixed names and title constants ---
inline constexpr const char *kSetupDiagnosticDir = "build-diagnostic";
inline constexpr const char *kSetupDiagnosticMarker = "diagnostic-mode.txt";
inline constexpr const char *kSetupExpectedBiosStems = "SCPH5552";
inline constexpr const char *kSetupExpectedBiosModel = "SCPH-5552";
inline constexpr uint32_t kSetupExpectedBiosCrc32 = 0xD786F0B9u;
inline constexpr uint32_t kSetupRetailBiosSize = 524288u;

// --- Setup host state ---
inline constexpr int kSetupMaxDiscs = 8;
extern const CodegenHostConfig *g_cfg;
extern bool g_ready;
extern char g_project_root[1024];
extern char g_display[128];
extern char g_cmake_target[256];
extern char g_exe_basename[256];
extern char g_build_dir[1100];
extern char g_exe_path[1100];
extern char g_cli_path[1100];
extern char g_game_toml[1100];
extern char g_python[512];
extern char g_cmake[512];
extern char g_toolchain_bin[1400];
extern char g_cli_toolchain_bin[1400];
extern char g_tc_repair_note[512];
extern char g_wizard_bios[1100];
extern bool g_wizard_bios_explicit;
extern char g_wizard_discs[kSetupMaxDiscs][1024];
extern int g_wizard_disc_count;
extern char g_disc_paths[kSetupMaxDiscs][1024];
extern int g_num_discs;
extern TarvicLauncherCDisc g_disc_roster[kSetupMaxDiscs];
extern char g_refused_disc[1024];
extern int g_cli_last_exit_code;
extern bool g_cli_refused_given_disc;
extern char g_loop_breaker_note[1024];
extern int (*g_inner_disc_verify)(const char *path, TarvicLauncherCDiscVerify *verify);

// Clears the whole state (tests start from it; the hooks reset what they use).
void setup_host_reset_state();
// Stores cfg and copies the display name, target and base name.
void setup_host_adopt_config(const CodegenHostConfig *cfg);
// The configured value, or its default when null or empty.
const char *setup_cfg_text(const char *value, const char *fallback);

// --- Text and path helpers (setup_paths.cpp) ---
// Copies text into out; false (out emptied) when it does not fit.
bool setup_copy(char *out, size_t size, const char *text);
// dir + "/" + name unless dir is empty or ends in '/' or '\'; false when the
// result is empty or does not fit.
bool join_path(char *out, size_t size, const char *dir, const char *name);
// The parent folder ("." when nothing remains); '/' and '\' both separate.
bool setup_parent_dir(char *out, size_t size, const char *path);
bool setup_is_regular(const char *path);
bool setup_is_dir(const char *path);
// Removes trailing blanks, tabs, carriage returns and line feeds.
void setup_trim_right(char *text);
// First line of a file (without its line end) into out, at most size-1 bytes.
bool setup_read_first_line(const char *path, char *out, size_t size);

// --- Discovery (setup_paths.cpp) ---
bool looks_like_project_root(const char *dir);
bool walk_up_for_project_root(const char *start);
bool try_parvane_src_current(const char *start);
bool discover_project_root();
bool resolve_cli_path(const char *root, char *out);
bool resolve_build_paths();
bool host_self_exe_path(char *out);
bool resolve_host_exe_dir(char *out);
bool host_paths_same_file(const char *a, const char *b);
bool find_on_path(const char *name, char *out, size_t size);
bool find_python(char *out, size_t size);
bool resolve_toolchain_bin();
bool resolve_toolchain_bin_under(const char *dir);
// Version rule of the portable toolchain: true when installed >= minimum.
bool setup_version_at_least(const char *installed, const char *minimum);
bool host_portable_cmake_ready();
bool host_system_compiler_ready();
bool host_system_toolchain_ready();
// Environment value as this host's children see it: the generator's
// reported toolchain folder overrides KELVANTOR_TOOLCHAIN_DIR.
const char *setup_child_env(const char *name);
// Runs argv (searched on PATH) with its output discarded and the host's
// child environment plus an optional PATH prefix; the exit status, 1 for a
// signal, -1 when it could not start.
int setup_run_quiet(const char *const *argv, const char *path_prefix = nullptr);
// Runs argv and waits, output inherited; same result as setup_run_quiet.
int setup_run_wait(const char *const *argv);
// The host's child environment (environ with the reported toolchain folder).
char **setup_child_environ();

// --- Checks of the host (setup_host.cpp) ---
int bios_backends_missing();
bool diagnostic_requested(int argc, char **argv);
bool resolve_diagnostic_exe_path(char *out);
bool diagnostic_build_present();
bool host_build_diagnostic_on_demand(char *out, char *err);
bool handover_adds_launcher(int argc, char **argv);
void host_json_str(const char *text);
// Self-check report; returns the exit status instead of exiting.
int setup_selfcheck_run(const CodegenHostConfig *cfg);
// Diagnostics collection; returns the exit status instead of exiting.
int setup_collect_diagnostics_run(const CodegenHostConfig *cfg);
// Reads the [game] discs array of game.toml into g_disc_paths.
void setup_read_disc_list(const char *game_toml);

// --- Jobs (setup_jobs.cpp) ---
bool json_get_string(const char *line, const char *key, char *out, size_t size);
int run_cli_posix(const char *const *argv, TarvicLauncherProgressFn progress, void *user, char *err, size_t err_size,
                  const char *label);
int host_prepare_generate(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                          TarvicLauncherProgressFn progress, void *user);
int host_rebuild_game(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                      TarvicLauncherProgressFn progress, void *user);
int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                      TarvicLauncherProgressFn progress, void *user);
int host_rebuild_game_ex(const char *disc, bool pgo, bool diagnostic, char *out, size_t out_size, char *err,
                         size_t err_size, TarvicLauncherProgressFn progress, void *user);
int host_toolchain_is_ready();
int host_ensure_toolchain_with_progress(int mode, const char *archive, char *err, size_t err_size,
                                        TarvicLauncherProgressFn progress, void *user);
int host_toolchain_update_available(char *text1, size_t size1, char *text2, size_t size2);
const char *host_toolchain_repair_note();
void psx_setup_refusal_after_prepare(const char *disc, int exit_code, bool refused);
const char *host_loop_breaker_note();
void host_clear_generate_stamp();

// --- Sidecars and BIOS search (setup_sidecars.cpp) ---
void write_line_file(const char *path, const char *text);
void write_sidecar_near_exe(const char *exe, const char *name, const char *text);
// Writes name with text to the project root, the working folder, beside the
// product and beside the default product (each when known).
void setup_write_sidecar_everywhere(const char *name, const char *text);
int absolutize_existing_file(char *out, const char *path);
int host_persist_setup(void *context, const char *disc, const char *bios);
int host_persist_setup_discs(void *context, const TarvicLauncherCDisc *discs, int count, const char *bios);
int host_disc_verify(const char *path, TarvicLauncherCDiscVerify *verify);
void sync_project_disc_cfg_to_product(const char *product);
void sync_project_settings_to_product(const char *product);
void host_update_disc_set(TarvicLauncherProgressFn progress, void *user);
int resolve_bios_arg(char *out);
