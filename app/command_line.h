// The command line and the environment switches that decide between a
// windowed, hidden or headless run, whether the launcher window runs and
// whether the start counts as interactive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "netplay/netplay_config.h"

// Globals written by the scan and read elsewhere.
extern std::string g_replay_cli_path;
extern std::string g_replay_cli_verdict;
extern bool g_replay_cli_fast;
extern bool g_headless;
extern bool g_headless_opengl;
extern bool g_hidden_window;
// The game window starts fullscreen (set by game mode).
extern bool g_fullscreen;
// True when a refusal is to be shown to the player in a message box.
extern bool s_start_interactive;

// The start-up record, owned by process entry for the whole run.
struct StartupArgs {
  std::string bios_path = "bios/SCPH5552.BIN";
  bool bios_selected = false;
  std::optional<std::string> game_path;
  std::optional<std::string> disc_path;
  std::optional<std::string> memcard_dir;
  std::optional<std::string> window_title;
  std::optional<std::string> netplay_query;
  int renderer = -1;    // -1 not given, 0 software, 1 OpenGL, 2 Vulkan
  int debug_port = -1;  // --debug-port: -1 no debug server, 0 any free port
  int game_mode = -1;   // -1 detect, 1 on, 0 off
  bool explicit_launcher = false;
  bool launcher_override = false;
  bool disc_check = false;
  bool no_launcher_env = false;  // PSX_NO_LAUNCHER is set
  PsxNetplayConfig netplay{};
  bool netplay_from_lobby = false;  // the launcher started a lobby match
};

// Answers --help and --version (on `out`) and refuses an option the program
// does not know (on `err`, naming it and the option it most likely meant),
// before anything else is read: -1 to go on, else the exit status (0 after
// --help or --version, 2 for an unknown option). The first of them decides.
int startup_answer_command_line(int argc, char **argv, std::FILE *out, std::FILE *err);

// Scans argv from index 1 into `args` and the globals above; warns on
// standard error about unexpected positional arguments.
void startup_scan_args(int argc, char **argv, StartupArgs &args);
// Applies PSX_HEADLESS, PSX_HIDDEN_WINDOW and PSX_NO_LAUNCHER.
void startup_apply_env(StartupArgs &args);
// The interactive-start rule; `skip_launcher` is the settings file's
// [launcher] skip_launcher once that file has been read (false before).
bool startup_interactive(const StartupArgs &args, bool skip_launcher);
// Whether the launcher window runs.
bool startup_launcher_runs(const StartupArgs &args, bool skip_launcher);

// The manifest paths after "--audit-mod-plugins" (searched anywhere from
// index 1); nullopt when the option is absent.
std::optional<std::vector<std::string>> startup_audit_manifests(int argc, char **argv);

// Game mode (after the per-title configuration): when on and the run is
// visible, a start with a disc skips the launcher and goes fullscreen unless
// the launcher was asked for. `disc` is the current disc. Prints the decision.
void startup_apply_game_mode(StartupArgs &args, const std::string &disc);

// Test support: puts the globals above back to their start values.
void command_line_reset_for_tests();
