// Cue sheets: one lenient parser for the disc reader and for path resolution.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvantorV4 {

// One FILE entry of a cue sheet.
struct CueFileRef {
  std::string name;           // as written, without quotes
  std::string resolved_path;  // resolve_cue_relative_file(cue folder, name)
  bool binary = false;        // the type word is BINARY (any case)
  bool present = false;       // the resolved path exists and is not a directory
};

// One track (a TRACK line that reached its INDEX 01). Positions are frames
// from the start of the track's file; gaps are frame counts.
struct CueTrackRef {
  int32_t number = 0;
  bool audio = false;
  uint64_t file_index = 0;  // the FILE entry before its INDEX 01
  int32_t index01 = 0;
  int32_t index00 = 0;
  bool has_index00 = false;
  int32_t pregap = 0;
  int32_t postgap = 0;
  uint32_t sector_size = 0;  // 2048, 2336 or 2352; 0 when the mode gives none
};

struct CueSheet {
  bool parsed = false;  // the cue file could be opened and read
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;

  // Parsed, at least one FILE, and every FILE binary and present.
  bool usable() const;
  // Some FILE is not of type BINARY.
  bool has_non_binary_file() const;
  // File index of the first data track whose index names a FILE; 0 when none.
  uint64_t data_file_index() const;
};

// Largest cue sheet read; a real one is a few kilobytes.
inline constexpr uintmax_t kCueSheetMaxBytes = 4u * 1024u * 1024u;

// Reads a cue sheet. Never throws for content; a file that cannot be opened
// (or is not a regular file, or is implausibly large) gives parsed = false.
CueSheet parse_cue_sheet(const std::string& cue_path);

// Resolves a FILE name against the cue's folder: backslashes become slashes,
// relative names are taken from the folder, and a name that does not exist
// as written is looked up again with letter case ignored.
std::string resolve_cue_relative_file(const std::string& cue_folder, const std::string& name);

// The path's extension (with its dot) equals ext ignoring letter case; an
// empty ext matches only a path without extension.
bool path_has_extension_ci(const std::string& path, const std::string& ext);

}  // namespace KelvantorV4
