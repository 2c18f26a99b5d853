// Snapshot files are put in place by one rename in their own folder, then
// the folder is synced so that the new name survives a crash.
#include "debug/boot_state_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {
int s_fail_next = 0;
}

extern "C" {

void boot_state_replace_fail_next_for_tests(int count) { s_fail_next = count > 0 ? count : 0; }

int boot_state_replace_file(const char *temp_path, const char *target_path) {
  if (!temp_path || !target_path || !*temp_path || !*target_path) return 0;
  if (s_fail_next > 0) {
    --s_fail_next;
    errno = EACCES;
    return 0;
  }
  if (std::rename(temp_path, target_path) != 0) return 0;
  std::string folder(target_path);
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return 1;
}

}  // extern "C"
