// Post-processing shader presets: the GLSL files under the launcher's
// "assets/shaders" folder, named from their paths, and the shader row of the
// display settings (a preset, any GLSL file from disk, or none). The folder
// is rescanned every frame the row is drawn. Launcher thread only.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "ui_ingame/launcher_theme.h"

struct ShaderPresetEntry {
  std::string name;
  std::string path;
};

// The presets of the last rescan, sorted by name (byte order).
extern std::vector<ShaderPresetEntry> g_shader_presets;

// The shader root: asset("assets/shaders"), worked out on first use.
const std::string &shader_presets_root();
// Puts another root in place (tests and the benchmark); empty restores the
// default.
void shader_presets_set_root(const std::string &root);

// Rebuilds g_shader_presets from the shader root.
void refresh_shader_presets();
// The presets under a root: regular files (links to files count) ending in
// ".glsl" or ".glslp" in any case; files under a component beginning with
// "." or "_" are skipped; links to folders are not followed; a walk error
// ends the walk with what was found. An unreadable or missing root gives
// none.
std::vector<ShaderPresetEntry> scan_shader_presets(const std::string &root);
// The display name of a path relative to the root: extension dropped, "-",
// "_" and "/" as spaces, each word's first character upper-cased.
std::string shader_preset_name(const std::string &relative);
// True when the preset's path and the stored path name the same file (the
// stored path taken as it is, else as an asset path).
bool shader_path_matches(const char *preset_path, const char *stored_path);
// The text stored for a chosen preset: relative to the working folder, or
// "assets/shaders/..." for the "SUPER NINTENDO" console; the full path when
// no relative path can be worked out.
std::string shader_preset_stored_path(const LauncherModel *model, const std::string &preset_path);
// The "Folder" button: creates the shader root and, when the platform layer
// has an open-in-file-browser hook, asks it to open the folder.
void shader_presets_open_folder();

// The shader row of the display settings (drawn when the title offers
// custom shaders).
void draw_shader_row(LauncherModel *model, const LauncherTheme &theme);
