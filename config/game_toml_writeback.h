// The launcher's controller switch written back into the per-title game.toml.
// The file is edited as text, one line at a time, so every other line,
// comment and layout of the hand-kept file stays as it was.
#pragma once

#include <filesystem>
#include <string>

namespace KelvantorV4 {

// `text` with "key = true|false" set in its [controller] table: the first
// line of the table for `key` replaced whole, else the line added after the
// table's last non-blank line (or right after its header), else a new table
// appended. CRLF line ends come out as LF.
std::string game_toml_with_controller_bool(const std::string& text, const char* key, bool value);

// Rewrites `file` with `key` set in its [controller] table. A missing file is
// created. False for a null or empty key, when an existing file cannot be
// read (it is then left alone) or when the write fails (the old file stays
// whole). The write goes through a temporary file and a rename.
bool upsert_game_toml_controller_bool(const std::filesystem::path& file, const char* key, bool value);

}  // namespace KelvantorV4
