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
  // Why a sheet that was read cannot describe a disc, in a few words ("the
  // cue sheet has no tracks", "TRACK 02 comes after TRACK 05", ...); why it
  // could not be read when parsed is false; empty when nothing is wrong.
  std::string problem;

  // Parsed, at least one FILE, every FILE binary and present, no problem.
  bool usable() const;
  // Some FILE is not of type BINARY.
  bool has_non_binary_file() const;
  // File index of the first data track whose index names a FILE; 0 when none.
  uint64_t data_file_index() const;
};

// Largest cue sheet read; a real one is a few kilobytes.
inline constexpr uintmax_t kCueSheetMaxBytes = 4u * 1024u * 1024u;
// A disc holds at most 99 tracks, and so a sheet at most 99 TRACK and 99
// FILE lines; reading stops at the first line past either bound.
inline constexpr size_t kCueMaxTracks = 99;
inline constexpr size_t kCueMaxFiles = 99;

// Reads a cue sheet. Never throws for content; a file that cannot be opened
// (or is not a regular file, or is implausibly large) gives parsed = false.
// The sheet is refused (`problem` says why, the files and tracks hold what
// was read) when it has more TRACK or FILE lines than a disc allows, has
// FILE entries but no track, numbers its tracks out of 1..99 or not
// ascending, ends inside a track (a TRACK without its INDEX 01, or a FILE
// line without its closing quote), or has a FILE name holding a NUL byte or
// leading out of the cue's folder (through "..", an absolute path or a
// symlink). Such a FILE entry is never present.
CueSheet parse_cue_sheet(const std::string& cue_path);

// Resolves a FILE name against the cue's folder: backslashes become slashes,
// relative names are taken from the folder, and a name that does not exist
// as written is looked up again with letter case ignored.
std::string resolve_cue_relative_file(const std::string& cue_folder, const std::string& name);

// The path's extension (with its dot) equals ext ignoring letter case; an
// empty ext matches only a path without extension.
bool path_has_extension_ci(const std::string& path, const std::string& ext);

}  // namespace KelvantorV4
