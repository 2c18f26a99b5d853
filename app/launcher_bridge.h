// The PS1 port's half of the launcher interface: the game-information filler,
// the callbacks the launcher calls through it (disc check, BIOS check,
// memory-card inspection, dump conversion, BIOS preparation) and the small
// functions the process entry uses around a launcher run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "launcher/launcher.h"

extern "C" {
void ae_fill_psx_launcher_game_info(TarvicLauncherCGameInfo *info, const char *title, const char *region_label,
                                    int players, int third_renderer, int lock_pad_modes, int player_tabs,
                                    int forced_pad_mode, const char *const *languages, int language_count,
                                    int into_lan);
void ae_tui_set_sidecar_paths(const char *argv0);
int ae_bios_verify(const char *path, TarvicLauncherCBiosVerify *out);
int ae_memcard_inspect(const char *path, TarvicLauncherCMemcard *out);
int ae_prepare_disc(const char *source, char *out, size_t out_size, char *error, size_t error_size);
int ae_bios_prepare(const char *bios_path, char *error, size_t error_size, TarvicLauncherBiosProgressFn progress,
                    void *progress_ctx);
void ae_bios_prepare_progress(void *handler, float fraction, const char *text);
int ae_netplay_view_changed(int open);
}

// What the process entry adds to the filled record: the disc roster, the dump
// conversion when its tool is found, the setup flow, the widened BIOS offer
// and the BIOS preparation texts. `setup_required` is the process entry's
// judgement (no usable BIOS or no valid disc).
void ae_complete_psx_launcher_game_info(TarvicLauncherCGameInfo *info, const char *argv0, bool setup_required);

// The title switches the process entry sets from the title's configuration.
struct LauncherTitleSwitches {
  bool offer_frame_interpolation = true;
  bool offer_render_pipeline = true;
  bool select_shortcuts = true;
  int direct_shortcut = -1;
  int direct_button = 255;
  bool quick_controls = false;
  bool allow_open_bios = true;
  bool can_regenerate = false;
};
extern LauncherTitleSwitches g_lnch_switches;
// The CRC-32 of the retail BIOS image this build was made for.
extern uint32_t g_lnch_expected_bios_crc;
extern std::string g_tui_keybinds_path;
extern std::string g_tui_config_ini_path;
// The shortcut defaults of the last fill.
extern int32_t g_lnch_assist_pad_defaults[8];
extern int32_t g_lnch_assist_key_defaults[8];

namespace KelvantorV4 {
int launcher_source_from_device(const std::string &device, bool mouse_ok, bool guncon_ok);
std::string launcher_device_from_source(int source, const std::string &current, bool mouse_ok, bool guncon_ok);
std::string trim_launcher_device(const std::string &text);
bool launcher_device_is_mouse(const std::string &text);
bool launcher_device_is_guncon(const std::string &text);
// The title's netplay requirements for a disc: a copy of the title's
// expectation; when the title lists per-disc netplay fingerprints and the
// disc file's upper-cased stem names a roster disc, that disc's fingerprint
// is the expected one.
NetplayDiscExpect netplay_expect_for_disc(const std::string &path);
// Sets the title's expectation and its per-disc fingerprints: `fps[i]` is
// the fingerprint of roster disc i (entries past the roster and empty ones
// are not used).
void netplay_disc_expect_configure(const NetplayDiscExpect &expect, const std::vector<std::string> &roster,
                                   const std::vector<std::string> &fps);
// The serial to judge a disc by: its boot serial, else the roster's serial
// for it, else one found by the route's disc serials.
std::string serial_for_list_judgement(const std::string &path, const DiscIdentity &identity);
}  // namespace KelvantorV4

std::string region_label_from_serial(const std::string &serial);

// The netplay facts of the last disc check (shared with the netplay half).
std::string launcher_netplay_disc_fp();
bool launcher_netplay_disc_ok();
