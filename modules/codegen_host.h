// The setup host as the title's module sees it: the per-title description the
// title hands over, and the table through which the module reaches the setup
// host's body in app/ (app_fill_codegen_host_hooks fills it before main).
#pragma once

extern "C" {

// Per-title description of the host; every field is text, a null or empty
// field takes its default. Without cmake_target or exe_basename the host is off.
struct CodegenHostConfig {
  const char *display_name;
  const char *project_root_env;
  const char *build_dir_env;
  const char *force_setup_env;
  const char *cli_script;
  const char *root_marker;
  const char *game_config;
  const char *game_dispatch;
  const char *build_dir_name;
  const char *cmake_target;
  const char *exe_basename;
  const char *note_rebuild;
  const char *note_helper;
  const char *note_generate_only;
};

struct TarvicLauncherCGameInfo;

// An empty entry behaves as a program without a setup host: nothing is
// forwarded, nothing is installed into the game-info record, and a relaunch
// request finds no path and ends the process with status 1.
struct CodegenHostHooks {
  void (*forward_if_built)(const CodegenHostConfig *cfg, int argc, char **argv);
  void (*apply)(TarvicLauncherCGameInfo *info, const CodegenHostConfig *cfg);
  void (*relaunch_or_exit)(const char *disc);  // does not return
};

extern CodegenHostHooks g_codegen_host_hooks;

}  // extern "C"
