// Small helpers many launcher tests share: reading a file back, whether a
// directory entry is there, the desktop dialog and shell opener seams, and a
// look into a drawn log.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace launcher_test {

// The whole file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether an entry is at the path; a link counts as itself, dangling or not.
inline bool lexists(const std::filesystem::path &p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The dialog program's seam as when no dialog program is installed: the
// shell's "not found" status.
inline int dialog_not_found(const char *const *, char *, size_t) { return 127; }

// The dialog program's seam as when it cannot be started at all.
inline int dialog_cannot_start(const char *const *, char *, size_t) { return -1; }

// The shell opener's seam: keeps every address it is handed.
inline std::vector<std::string> g_opened;
inline bool record_open(const char *url) {
  g_opened.push_back(url);
  return true;
}

// Whether the drawn log holds the text.
inline bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

}  // namespace launcher_test
