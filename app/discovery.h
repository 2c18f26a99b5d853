// BIOS and disc discovery: the executable folder every relative lookup starts
// from, the sidecar files "bios.cfg" and "disc.cfg", BIOS name resolution,
// retail BIOS discovery near the executable and the multi-disc roster choice.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// The folder of APPIMAGE when set and not empty, else of argv[0]; "." when
// that yields nothing.
fs::path exe_dir_from_argv(const char *argv0);
// argv0 made absolute; empty for an empty argument.
fs::path exe_file_from_argv(const char *argv0);
// The first of start (or its parent when start is not a folder) and its
// parents that holds `rel`; empty when none does.
fs::path find_upward(const fs::path &start, const fs::path &rel);
// An existing runtime file (game.toml, a relative --game file), absolute;
// empty when none.
fs::path resolve_existing_runtime_path(const std::string &name, const char *argv0);
// `path` itself when absolute, else its absolute form (error reported).
fs::path host_absolute(const fs::path &path, std::error_code &ec);
// Empty stays empty; otherwise the path resolved on the executable folder.
fs::path anchor_on_exe_dir(const char *argv0, const fs::path &path);
// Empty or absolute unchanged; relative: lexically normal, on the executable
// folder.
fs::path anchor_card_path(const char *argv0, const fs::path &path);
// The path relative to `folder` when it lies inside it, else absolute.
fs::path path_relative_to_folder(const fs::path &path, const fs::path &folder);

fs::path sidecar_cfg_path(const char *argv0, const char *file_name);
// The sidecar's path, absolute; empty when missing, unreadable or empty.
fs::path read_cached_path(const char *argv0, const char *file_name);
// Writes the sidecar (relative when inside the executable folder); failures
// are silent.
void write_cached_path(const char *argv0, const char *file_name, const fs::path &path);

// A BIOS name resolved to a file (see the rules in the source); empty for an
// empty name.
fs::path resolve_bios_path(const std::string &name, const char *argv0);
// The first retail BIOS image near the executable that this build can run.
fs::path discover_retail_bios_near(const char *argv0);
// The folder for which BIOS modules may be built, set by session boot.
void discovery_set_bios_folder(const fs::path &folder);

// The BIOS the launcher starts with: the player's BIOS (command line or
// settings), else bios.cfg; without either and without a bios.cfg file, a
// retail image found near the executable, adopted into bios.cfg. Empty when
// the build offers no BIOS choice or nothing was found.
std::string launcher_preselect_bios(const std::string &player_bios, const char *argv0);

// The path to mount for a chosen disc (a cue sheet over its track file).
std::string normalize_disc_path_for_launch(const std::string &path);
// The disc of a multi-disc roster chosen by a 1-based index.
std::string resolve_selected_disc(const std::vector<std::string> &roster, int index, const std::string &disc);
// 0-based roster position of the disc by file stem (any case), or -1.
int roster_index_for_disc(const std::vector<std::string> &roster, const std::string &disc);

// Known BIOS folders and retail file names, in search order.
extern const char *const kBiosFolders[6];
extern const char *const kRetailBiosNames[4];
