// Opening the sign-in page in the player's browser: "xdg-open" from PATH,
// started detached by argument vector, its exit status reported through a
// pipe (see account_internal.h).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/account_internal.h"

extern char **environ;

namespace {

// The first executable regular file `name` in a directory of PATH.
std::string open_url_find_opener(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) path = "/usr/local/bin:/usr/bin:/bin";
  for (const char *dir = path; *dir;) {
    const char *end = std::strchr(dir, ':');
    const size_t len = end ? static_cast<size_t>(end - dir) : std::strlen(dir);
    if (len > 0) {
      char candidate[4096];
      const int n = std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(len), dir, name);
      struct stat st;
      if (n > 0 && static_cast<size_t>(n) < sizeof candidate && ::stat(candidate, &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate, X_OK) == 0)
        return candidate;
    }
    if (!end) break;
    dir = end + 1;
  }
  return {};
}

int open_url_failed(const char *url) {
  std::fprintf(stderr, "tnet_account: could not launch a browser; visit:\n  %s\n", url);
  return 0;
}

}  // namespace

int tnet_open_url(const char *url) {
  if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
    std::fprintf(stderr, "tnet_account: refusing to open a non-http(s) URL\n");
    return 0;
  }
  const std::string opener = open_url_find_opener("xdg-open");
  if (opener.empty()) return open_url_failed(url);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return open_url_failed(url);
  // Everything the children use is prepared before fork: after it they call
  // only fork, execv, waitpid, write and _exit.
  char *const argv[] = {const_cast<char *>(opener.c_str()), const_cast<char *>(url), nullptr};
  const pid_t first = ::fork();
  if (first == 0) {
    const pid_t second = ::fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    ::close(fds[0]);
    int32_t status = -1;
    const pid_t command = ::fork();
    if (command == 0) {
      ::execve(argv[0], argv, environ);
      _exit(127);
    }
    if (command > 0) {
      int ws = 0;
      pid_t r;
      do r = ::waitpid(command, &ws, 0);
      while (r < 0 && errno == EINTR);
      if (r == command && WIFEXITED(ws)) status = WEXITSTATUS(ws);
    }
    ssize_t w;
    do w = ::write(fds[1], &status, sizeof status);
    while (w < 0 && errno == EINTR);
    _exit(0);
  }
  ::close(fds[1]);
  if (first < 0) {
    ::close(fds[0]);
    return open_url_failed(url);
  }
  int ws = 0;
  pid_t r;
  do r = ::waitpid(first, &ws, 0);
  while (r < 0 && errno == EINTR);
  if (r != first || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
    ::close(fds[0]);
    return open_url_failed(url);
  }
  pollfd p{fds[0], POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, 2000);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    // Still running after 2 s: a browser that stays in the foreground.
    ::close(fds[0]);
    return 1;
  }
  int32_t status = -1;
  ssize_t got;
  do got = ::read(fds[0], &status, sizeof status);
  while (got < 0 && errno == EINTR);
  ::close(fds[0]);
  if (got == static_cast<ssize_t>(sizeof status) && status == 0) return 1;
  return open_url_failed(url);
}
