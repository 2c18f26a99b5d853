// Whole-file reads and whole-file replacement.
//
// Reads take regular files only (see core/outside_file.h: a FIFO, a device or
// a folder is refused without blocking) and leave the output untouched unless
// the whole file was read.
//
// Replacement writes the new content to a temporary file in the destination's
// folder, flushes it (and syncs it to the disk when asked), closes it and
// renames it over the destination, so readers see the old file or the
// complete new one. On any failure the temporary file is removed and the old
// destination stays as it was. Files that players own or other programs read
// are written this way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class FileRead {
  ok,
  missing,    // no file at the path
  too_large,  // a regular file larger than the limit
  failed,     // anything else: not a regular file, no permission, short read
};

// The whole file at `path` (at most `max_bytes` bytes; 0 means no limit).
// Anything but ok leaves `out` as it was and, with `why`, says why in a few
// words.
FileRead file_read_whole(const std::string &path, std::vector<uint8_t> &out, uint64_t max_bytes = 0,
                         std::string *why = nullptr);
FileRead file_read_whole(const std::string &path, std::string &out, uint64_t max_bytes = 0, std::string *why = nullptr);

struct FileReplaceOptions {
  // Appended to the destination path to name the temporary file; empty means
  // "." + the process id + ".tmp".
  std::string_view temp_suffix;
  // fsync the temporary file before the rename.
  bool sync = false;
  // 0: the temporary file is created as fopen creates files (0666 less the
  // umask). Otherwise it is created anew (never through an existing file or
  // link) with these permission bits, set again with fchmod before anything
  // is written, so a private file is never readable by others in between.
  unsigned mode = 0;
};

// Replaces `destination` with what `writer` writes to the temporary file's
// stream (false from the writer fails the replacement). False with `error`
// ("destination has no filename", "temporary write failed" or the rename's
// own message) when the destination was not replaced.
bool file_replace_with(const std::filesystem::path &destination, const std::function<bool(std::FILE *)> &writer,
                       std::string *error = nullptr, const FileReplaceOptions &options = {});
// The same for a buffer.
bool file_replace(const std::filesystem::path &destination, std::string_view data, std::string *error = nullptr,
                  const FileReplaceOptions &options = {});
