// Applying the per-title configuration at start: the choice of the file and
// the one function that turns the loaded record into the running program's
// globals and setters, step by step in a fixed order, with the values
// start-up keeps for the player settings, the launcher and session boot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "modules/overlay_setup.h"

// Title direct shortcut: which pad hotkey (0 rewind, 1 save-state menu,
// 2 fast forward, 3 fast-forward toggle) and which SDL gamepad button; -1
// when the title names none.
extern int32_t g_title_direct_shortcut;
extern int32_t g_title_direct_button;
// Both players are held to the digital mode by the title's lock.
extern int32_t g_force_digital_pads;
// Whether netplay content is negotiated between peers.
extern bool g_netplay_content_negotiation;
// The roster discs' serials, keyed by the upper-cased file stem.
extern std::vector<std::pair<std::string, std::string>> g_disc_serials;
// The path of the per-title configuration in use (empty when none).
extern std::string g_active_config_path;

// What start-up keeps of the per-title configuration.
struct TitleState {
  bool active = false;  // a per-title configuration file was loaded
  std::string config_path;
  std::string name;
  std::string expected_serial;
  std::string region;  // the title's region label
  int32_t players = 1;
  std::vector<std::string> roster;
  std::vector<int32_t> program_discs;
  std::vector<std::string> build_discs;  // the discs this build boots, in order
  std::string configured_disc;
  std::string memcard_dir;
  std::string window_title = "Halcyra";  // the game window's title
  std::string language = "en";
  std::vector<std::string> languages;  // the title's language codes
  bool content_negotiation = false;
  bool has_crc = false;
  uint32_t expected_crc = 0;
  bool wants_worker = false;
  KelvantorV4::OverlaySetupInputs worker_inputs;
  std::string program_file;  // the game's executable image
  uint32_t load_address = 0;
  uint32_t entry_point = 0;
  // Controllers: devices, modes (1 analog, 2 digital) and deadzones.
  std::string device[2] = {"keyboard", "none"};
  int32_t pad_mode[2] = {1, 1};
  int32_t deadzone[2] = {3277, 3277};
  bool mode_locked = false;
  bool multitap_analog = true;
  bool select_shortcuts = true;
  bool offer_vulkan = false;
  bool fast_boot = false;
  bool bios_hle = true;
  bool jogcon_ffb = false;
};

struct StartupArgs;

// The per-title file: --game (absolute as given, relative found from the
// executable folder or kept), "game.toml" beside a regional backend,
// "<exe>.game.toml" beside the executable, else game.toml found from the
// executable folder (`out` empty when nothing is found, after printing
// kBareDiscLine: the disc then runs without the title). `regional` is true
// when the regional catalogue is active: a backend without its own game.toml
// prints "Missing regional backend game.toml" and answers false (exit 1).
// Step 21: PSX_GL_FORCE_CPU_PRESENT set, not empty and not starting with "0"
// switches OpenGL to the CPU present path.
void title_apply_cpu_present_env();
extern const char *const kBareDiscLine;
bool choose_title_config(const StartupArgs &args, const char *argv0, bool regional, std::string &out);

// Loads `path` and applies it. Returns -1 when start-up goes on, else the
// exit status (1 unreadable configuration, 2 rejected disc relocation).
int load_and_apply_title(const std::string &path, const StartupArgs &args, TitleState &title);

// --- The steps that are functions of their inputs (tested as tables) ---

struct TitlePadHotkeys {
  int32_t rewind = 1272;
  int32_t save_state_menu = 2040;
  int32_t fast_forward = 1528;
  int32_t fast_forward_toggle = 0;
  int32_t select_shortcuts = 1;
  int32_t direct_shortcut = -1;
  int32_t direct_button = -1;
};
// Step 19: select shortcuts off clears the three hotkeys; a recognised direct
// shortcut sets its hotkey to 1000 + 2^button. An unrecognised one prints its
// message and changes nothing; an empty one is skipped silently.
TitlePadHotkeys title_pad_hotkeys(bool select_shortcuts, const std::string &shortcut, const std::string &button);

struct OverlayRegion {
  uint32_t floor = 0x98000;
  uint32_t text_lo = 0x10000;
};
// Step 23: the overlay region from the program's text, an explicit floor and
// PSX_OVERLAY_REGION_FLOOR's text (null when unset).
OverlayRegion title_overlay_region(OverlayRegion current, uint32_t text_start, uint32_t text_size, bool has_floor,
                                   uint32_t floor, const char *env);

// Step 11's lines for the idle-skip switches in force.
std::string title_idle_skip_lines(bool enabled, bool ext, int configure_result, size_t listed_sites, bool env_set,
                                  bool ext_env_set);

// Step 15: the scale in force from the file's scale and
// PSX_GUEST_CYCLE_SCALE's text (null when unset): a value of 1 or more wins.
uint32_t title_guest_cycle_scale(int32_t file_scale, const char *env);

// Step 15: whether scaled cycle charges are batched: PSX_GCS_BATCH's text
// (null when unset) decides when set (on when it starts with "1"), else the
// file's flag.
bool title_guest_cycle_scale_batch(bool file_flag, const char *env);
