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
