// Things that are not regular files, put where a reader expects a file the
// player supplies: a FIFO nobody writes to, a character device that never
// ends (/dev/zero, through a link), a folder and a link that points at
// itself. A reader that opens one of them plainly waits forever or reads
// without end; the test command's time limit then ends the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kelvantor::test {

enum class SpecialFile { fifo, endless_device, folder, link_loop };

struct SpecialFileRow {
  SpecialFile kind;
  const char *name;
};

inline constexpr SpecialFileRow kSpecialFiles[] = {
    {SpecialFile::fifo, "a FIFO"},
    {SpecialFile::endless_device, "/dev/zero"},
    {SpecialFile::folder, "a folder"},
    {SpecialFile::link_loop, "a link loop"},
};

// Puts `kind` at `path` (nothing may be there yet); false when the system
// refused.
inline bool make_special_file(SpecialFile kind, const std::filesystem::path &path) {
  std::error_code ec;
  switch (kind) {
    case SpecialFile::fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case SpecialFile::endless_device: std::filesystem::create_symlink("/dev/zero", path, ec); return !ec;
    case SpecialFile::folder: return std::filesystem::create_directory(path, ec) && !ec;
    case SpecialFile::link_loop: std::filesystem::create_symlink(path.filename(), path, ec); return !ec;
  }
  return false;
}

// The special file at `path` is still what make_special_file put there (a
// refusing reader never replaces it).
inline bool special_file_unchanged(SpecialFile kind, const std::filesystem::path &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case SpecialFile::fifo: return S_ISFIFO(st.st_mode);
    case SpecialFile::folder: return S_ISDIR(st.st_mode) && std::filesystem::is_empty(path);
    case SpecialFile::endless_device:
    case SpecialFile::link_loop: {
      const std::string target = kind == SpecialFile::endless_device ? "/dev/zero" : path.filename().string();
      std::error_code ec;
      return S_ISLNK(st.st_mode) && std::filesystem::read_symlink(path, ec) == target && !ec;
    }
  }
  return false;
}

}  // namespace kelvantor::test
