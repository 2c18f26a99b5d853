// The player's settings.toml laid over the per-title values at start, the
// environment overrides of video timing, the --memcard-dir folder and the
// arming of the persistent game options.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/title_apply.h"
#include "config/user_settings.h"

struct StartupArgs;

// What the settings leave for the launcher hand-off and session boot.
struct PlayerStart {
  KelvantorV4::UserSettings settings;  // as read (defaults after a broken file)
  std::filesystem::path settings_path;
  std::string bios_path;
  bool bios_selected = false;
  std::string disc;
  int32_t disc_selected = 1;
  bool has_disc_selected = false;
  std::string card_path[2];
  bool card_enabled[2] = {true, true};
  bool jogcon_ffb = false;
  bool multitap_analog = true;
  std::string language = "en";
  std::string device[2] = {"keyboard", "none"};
  int32_t pad_mode[2] = {1, 1};
  int32_t deadzone[2] = {3277, 3277};
  std::string player_name;
  bool fast_boot = false;
  bool bios_hle = true;
  // The two extra settings without a live value, as settings.toml gave them.
  bool keep_bios_intro = false;
  int audio_buffer_ms = 180;
  bool skip_launcher = false;
  int armed_game_options = 0;
};

extern std::filesystem::path g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
extern int32_t g_video_win_w;
extern bool g_lnch_multitap_analog;

// Applies settings.toml (beside the executable) and what follows it, in
// order. Returns -1 when start-up goes on, else the exit status (1 when the
// --memcard-dir folder cannot be created). `memcard_dir` is the title's
// folder on entry and the session's on return.
int apply_player_settings_at_start(const StartupArgs &args, const char *argv0, const TitleState &title,
                                   std::string &memcard_dir, PlayerStart &out);

// --- Steps that are functions of their inputs ---

// A pad hotkey code: 0, 1..26, 100..111 or above 1000.
bool pad_hotkey_code_valid(int32_t code);
// The fast-forward speed: not finite 4, else clamped to 1..5 in steps of 0.1.
double fast_forward_speed_clamp(double speed);

// Moves a settings file that could not be read to `file` + ".bad" with one
// rename (an older ".bad" is replaced) and warns the player. Returns the path
// the broken file is now at.
std::filesystem::path set_broken_settings_aside(const std::filesystem::path &file);

// PSX_GTE_FOV_SCALE over `scale`; a bad value prints its message.
double fov_scale_with_env(double scale);
// The renderer settings.toml chooses: software, with a line naming it, for a
// name that is none of the three; the current one when the file names none;
// OpenGL, with a line, for Vulkan where the game does not offer it.
int32_t settings_renderer(const KelvantorV4::UserSettings &s, bool offer_vulkan, int32_t current);

// The environment rows of video timing: PSX_LOW_LATENCY_INPUT, PSX_VSYNC,
// PSX_SMOOTH_60FPS, PSX_FRAME_INTERPOLATION, PSX_FRAME_INTERPOLATION_FPS.
void apply_video_timing_env();

struct PadModeLock {
  int32_t mode[2];
  bool force_digital;
  bool multitap_analog;
};
// The title's pad-mode lock over the player's modes.
PadModeLock pad_mode_lock(bool locked, const int32_t title_mode[2], const int32_t player_mode[2],
                          bool multitap_analog);

// The stored disc index for a list of `count` discs: below 2 gives 1, above
// the count gives the count.
int32_t clamp_disc_index(int32_t stored, size_t count);

// Arms the persistent game options of the title: game_options.toml beside
// the per-title file, saved as <memcard folder>/<serial or "game">.options.
// Returns the number of armed options.
int arm_game_options(const TitleState &title, const std::string &memcard_dir);
