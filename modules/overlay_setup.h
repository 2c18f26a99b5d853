// The start-up overlay preparation worker: settles the capture paths, turns
// on capture and its history, initialises the module loader for the title,
// checks the bundled toolchain beside the executable, builds or takes the
// background-compile command and arms automatic capture. Runs on its own
// thread while the launcher comes up; start-up joins it before the session
// boots and rethrows what it threw.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct OverlaySetupInputs {
  std::vector<std::string> args;         // process arguments
  std::string exe_dir;                   // the executable's folder (cache, toolchain, capture)
  std::string project_root;              // the title's project root
  std::string game_id;                   // the title's serial string
  bool capture_history = false;          // [runtime] overlay_capture_history
  std::string capture_persist_dir;       // [runtime] overlay_capture_persist_dir
  uint32_t config_hash = 0;              // code-generation configuration hash
  std::vector<uint32_t> native_block;    // [runtime] overlay_native_block
  std::string backend;                   // [runtime] overlay_backend (empty = none)
  std::string config_path;               // the per-title configuration file (empty = none)
  bool has_autocompile_cmd = false;      // overlay_autocompile_cmd present
  bool has_autocompile_cmd_tcc = false;  // overlay_autocompile_cmd_tcc present
  std::string autocompile_cmd_tcc;
  std::string autocompile_cmd;
};

// What the last worker run settled (diagnostics and tests).
struct OverlaySetupOutcome {
  std::string capture_path;
  std::string compiler;
  int tier = 0;
  bool toolchain_usable = false;
  bool have_command = false;
  std::string command;
  bool autocompile_enabled = false;
};

// Capture settings from the environment or the environment files.
struct OverlayCaptureSettings {
  std::string captures;  // capture file path
  std::string root;      // capture root folder
};

// Runs the whole preparation; throws std::runtime_error on the failures
// start-up refuses ("overlay_cache").
void overlay_setup_worker(const OverlaySetupInputs &inputs);
const OverlaySetupOutcome &overlay_setup_last_outcome();

// A value with a root directory unchanged, anything else below base.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path &base, const std::string &value);
// PSX_OVERLAY_CAPTURES / PSX_OVERLAY_CAPTURE_ROOT, else the environment
// files: root/.kelvantor.env, root/.env, exe/.kelvantor.env, then
// .kelvantor.env in up to 8 parents of the executable's folder.
OverlayCaptureSettings overlay_capture_settings(const std::filesystem::path &project_root,
                                                const std::filesystem::path &exe_dir);
// The compiler named by toolchain/compiler.txt (empty = none); throws for a
// shared compiler store and for a missing bundled compiler.
std::string resolve_overlay_compiler_path(const std::filesystem::path &toolchain);
// The bundled-toolchain compile command for tier "gcc" or "tcc"; every path
// is single-quoted for /bin/sh.
std::string build_overlay_compile_command(const std::filesystem::path &toolchain, const std::filesystem::path &exe_dir,
                                          const std::string &capture_path, const std::string &config_path,
                                          const std::string &tier, const std::string &compiler);
// text as one /bin/sh word: in single quotes, a ' written as '\''.
std::string shell_single_quote(const std::string &text);

}  // namespace KelvantorV4
