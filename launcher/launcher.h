// The launcher as process entry sees it: the disc check callback, boot-timing
// marks and the launcher window entry. The launcher window itself is not part
// of this build: the window entry answers as if the player pressed start.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

struct TarvicLauncherCDiscVerify {
  char serial[16];
  char region[8];
  int32_t identified;
  int32_t verdict;  // 1 ok, 2 warning, 3 refused
  int32_t track_count;
  int32_t netplay_ok;
  char fingerprint[65];
  char note[160];
  int32_t regional_handoff;
  int32_t serial_judgement;
  char expected_serials[96];
};

// Progress of a setup job: a message (or null) and a fraction of 1, -1 for
// none. The launcher's job thread copies both under its own lock.
typedef void (*TarvicLauncherProgressFn)(void *user, const char *text, float fraction);
// A setup job (generate, rebuild, FMV optimisation): 1 success with a path in
// out, 0 failure with one text in err; both bounded by their sizes.
typedef int (*TarvicLauncherJobFn)(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                                   TarvicLauncherProgressFn progress, void *user);

// One disc of a multi-disc set.
struct TarvicLauncherCDisc {
  int disc_number;    // from 1
  const char *label;  // may be null
  const char *path;   // disc image path
};

// The setup part of the launcher's game-info record, in the order the setup
// host fills it.
struct TarvicLauncherCGameInfo {
  int setup_host_present;
  int setup_required;  // both setup-required flags are always set together
  int setup_wizard_required;
  int (*persist_setup)(void *context, const char *disc, const char *bios);
  void *persist_setup_context;
  const TarvicLauncherCDisc *discs;
  int disc_count;
  int (*persist_disc_set)(void *context, const TarvicLauncherCDisc *discs, int count, const char *bios);
  int (*disc_verify)(const char *path, TarvicLauncherCDiscVerify *verify);
  TarvicLauncherJobFn generate;
  int generate_available;
  const char *generate_title;
  const char *generate_running_text;
  const char *generate_done_text;
  const char *rebuild_running_text;
  const char *rebuild_done_text;
  TarvicLauncherJobFn rebuild;
  int32_t rebuild_enabled;
  int32_t rebuild_after_generate;
  int toolchain_supported;
  int (*toolchain_ready)(void);
  int (*toolchain_ensure)(int mode, const char *archive, char *err, size_t err_size,
                          TarvicLauncherProgressFn progress, void *user);
  int (*toolchain_update_available)(char *text1, size_t size1, char *text2, size_t size2);
  const char *(*toolchain_repair_note)(void);
  TarvicLauncherJobFn fmv_optimize;
  const char *fmv_running_text;
  const char *fmv_done_text;
  const char *action_label;
  const char *description;
};

// Copies the executable a finished build asked the launcher to relaunch into
// buffer and returns 1; 0 for a null buffer, size 0 or no remembered path.
// This build's launcher has no window, so it never asks for a relaunch.
int tarvic_launcher_relaunch_exe(char *buffer, size_t size);

// Prints "[boot-timing] ..." on standard error when PSX_LAUNCHER_BOOT_TIMING
// (else RIR_BOOT_TIMING) is set and does not begin with "0".
void launcher_boot_timing_mark(const char *label);

// Checks the disc at path and fills the record; 1 when both are given and
// the path is not empty, else 0.
int ae_disc_verify(const char *path, TarvicLauncherCDiscVerify *out);

// Keeps SDL initialised when the launcher window closes.
void tarvic_launcher_set_preserve_sdl(bool preserve);

// 0 start, 1 closed, 3 relaunch, 4 abandon. Without a launcher window the
// answer is "start" with the settings left as they are.
int tarvic_launcher_run_window(const char *window_title, void *settings, void *game_info, const char *exe_dir,
                               const char *disc_path, char *disc_out, size_t disc_out_size);

}  // extern "C"

// What the launcher callbacks check against, published by process entry.
extern std::string g_lnch_expected_serial;
extern uint32_t g_lnch_expected_crc;
extern bool g_lnch_has_crc;
extern std::string g_lnch_argv0;
extern std::string g_launcher_disc_path;
// Whether the last disc handed to ae_disc_verify carries an ISO 9660 file system.
extern bool g_launcher_disc_iso;
