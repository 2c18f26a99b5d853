#include "launcher/launcher_cover.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/jpeg_guard.h"
#include "core/le_bytes.h"
#include "core/outside_file.h"
#include "launcher/launcher_util.h"

extern char **environ;

#ifndef KELVANTOR_COVER_URL_TEMPLATE
#define KELVANTOR_COVER_URL_TEMPLATE "https://raw.githubusercontent.com/xlenore/psx-covers/main/covers/default/%s.jpg"
#endif

namespace {

constexpr size_t kUrlMax = 160;        // including the NUL
constexpr size_t kTargetMax = 1024;    // characters
constexpr size_t kPartPathMax = 1039;  // characters

char g_template[kUrlMax] = KELVANTOR_COVER_URL_TEMPLATE;
std::mutex g_template_lock;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool url_char(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '/' || c == '_'; }

void remove_file(const char *path) { ::unlink(path); }

struct CoverJob {
  char serials[4][16];
  int count = 0;
  char target[kTargetMax + 1];
  LauncherCoverFetcher fetcher = nullptr;
  void *context = nullptr;
  char result_serial[16];
  int result_state = 0;
  int run_state = 0;  // 0 idle, 1 running, 2 done
  int finished = 0;
};

std::mutex g_cover_lock;
CoverJob g_cover_job;

// Width and height from the frame header of a JPEG; false when the walk ends
// without one or a segment runs past the file.
bool cover_jpeg_size(const uint8_t *d, size_t size, int *width, int *height) {
  size_t pos = 2;
  for (int markers = 0; markers < 4096; ++markers) {
    if (pos + 2 > size || d[pos] != 0xFF) return false;
    const uint8_t m = d[pos + 1];
    if (m == 0xFF) {
      pos += 1;
      continue;
    }
    pos += 2;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    if ((m >= 0xD8 && m <= 0xDA) || m == 0x00) return false;
    if (pos + 2 > size) return false;
    const size_t len = le_bytes::be_get16(d + pos);
    if (len < 2 || pos + len > size) return false;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (len < 8) return false;
      const int count = d[pos + 7];
      if (count < 1 || count > 4 || len != 8u + 3u * static_cast<unsigned>(count)) return false;
      *height = static_cast<int>(le_bytes::be_get16(d + pos + 3));
      *width = static_cast<int>(le_bytes::be_get16(d + pos + 5));
      return true;
    }
    if (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return false;
    pos += len;
  }
  return false;
}

void cover_thread_main() {
  CoverJob job;
  {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    job = g_cover_job;
  }
  const char *list[4];
  for (int i = 0; i < job.count; ++i) list[i] = job.serials[i];
  char result[16] = {0};
  const int state = launcher_cover_fetch_sync(list, job.count, job.target, job.fetcher, job.context, result);
  std::lock_guard<std::mutex> lock(g_cover_lock);
  g_cover_job.result_state = state;
  std::memcpy(g_cover_job.result_serial, result, sizeof result);
  g_cover_job.run_state = 2;
  g_cover_job.finished = 1;
}

off_t file_size_or_zero(const char *path) {
  struct stat st;
  return ::stat(path, &st) == 0 ? st.st_size : 0;
}

}  // namespace

extern "C" {

int launcher_cover_serial(const char *text, char *out) {
  if (!text) return 0;
  char letters[4];
  for (int i = 0; i < 4; ++i) {
    if (!is_letter(text[i])) return 0;
    letters[i] = static_cast<char>(text[i] >= 'a' ? text[i] - 'a' + 'A' : text[i]);
  }
  const char *p = text + 4;
  if (*p == '_' || *p == '-') ++p;
  char digits[5];
  int n = 0;
  while (n < 5) {
    if (!is_digit(*p)) return 0;
    digits[n++] = *p++;
    if (n == 3 && *p == '.') ++p;
  }
  if (*p) return 0;
  if (!out) return 1;
  std::memcpy(out, letters, 4);
  out[4] = '-';
  std::memcpy(out + 5, digits, 5);
  out[10] = '\0';
  return 1;
}

int launcher_cover_url_allowed(const char *url) {
  if (!url || std::strncmp(url, "https://", 8) != 0) return 0;
  const size_t len = std::strlen(url);
  if (len < 9 || len > kUrlMax - 1) return 0;
  for (size_t i = 8; i < len; ++i)
    if (!url_char(url[i])) return 0;
  return 1;
}

int launcher_cover_set_url_template(const char *url_template) {
  if (!url_template) return 0;
  const char *s = std::strstr(url_template, "%s");
  const size_t len = std::strlen(url_template);
  if (!s || std::strstr(s + 2, "%") || len < 6 || std::strcmp(url_template + len - 4, ".jpg") != 0) return 0;
  // The template must give an allowed URL once a serial is in place, and
  // carries no other '%'.
  if (std::memchr(url_template, '%', static_cast<size_t>(s - url_template))) return 0;
  char probe[kUrlMax + 16];
  const int n = std::snprintf(probe, sizeof probe, url_template, "ABCD-12345");
  if (n < 0 || static_cast<size_t>(n) >= sizeof probe || !launcher_cover_url_allowed(probe)) return 0;
  std::lock_guard<std::mutex> lock(g_template_lock);
  std::snprintf(g_template, sizeof g_template, "%s", url_template);
  return 1;
}

const char *launcher_cover_url_template(void) { return g_template; }

int launcher_cover_url(const char *serial_text, char *buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  char serial[11];
  if (!launcher_cover_serial(serial_text, serial)) return 0;
  char tmpl[kUrlMax];
  {
    std::lock_guard<std::mutex> lock(g_template_lock);
    std::memcpy(tmpl, g_template, sizeof tmpl);
  }
  const int n = std::snprintf(buf, size, tmpl, serial);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

int launcher_cover_check_file(const char *path, int *width, int *height) {
  int w = 0, h = 0;
  if (width) *width = 0;
  if (height) *height = 0;
  if (!path || !*path) return 0;
  std::vector<uint8_t> data;
  if (!KelvantorV4::read_outside_file(path, LAUNCHER_COVER_MAX_BYTES, data, nullptr)) return 0;
  if (data.size() < 1024) return 0;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(data.data(), kPng, 8) == 0) {
    if (be32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return 0;
    const uint32_t pw = be32(data.data() + 16), ph = be32(data.data() + 20);
    if (pw > 4096 || ph > 4096) return 0;
    w = static_cast<int>(pw);
    h = static_cast<int>(ph);
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    if (!cover_jpeg_size(data.data(), data.size(), &w, &h)) return 0;
    // A JPEG the launcher's decoder would refuse is no picture either.
    if (!KelvantorV4::jpeg_huffman_tables_sound(data.data(), data.size())) return 0;
  } else {
    return 0;
  }
  if (w < 64 || w > 4096 || h < 64 || h > 4096) return 0;
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int launcher_cover_tool_available(void) {
  struct stat st;
  return ::stat(LAUNCHER_COVER_TOOL, &st) == 0 && S_ISREG(st.st_mode) && ::access(LAUNCHER_COVER_TOOL, X_OK) == 0 ? 1
                                                                                                                  : 0;
}

int launcher_cover_fetch_tool(const char *tool, const char *url, const char *part_path, int limit_ms) {
  struct stat st;
  if (!tool || ::stat(tool, &st) != 0 || !S_ISREG(st.st_mode) || ::access(tool, X_OK) != 0)
    return LAUNCHER_FETCH_NO_TOOL;
  if (!launcher_cover_url_allowed(url)) return LAUNCHER_FETCH_FAILED;
  if (!part_path || !*part_path || std::strlen(part_path) > kPartPathMax) return LAUNCHER_FETCH_FAILED;
  char code_path[kPartPathMax + 8];
  std::snprintf(code_path, sizeof code_path, "%s.code", part_path);
  remove_file(part_path);

  const int code_fd = ::open(code_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (code_fd < 0) return LAUNCHER_FETCH_FAILED;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, code_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char *argv[] = {"curl",
                        "-s",
                        "-S",
                        "-L",
                        "--max-time",
                        "20",
                        "--max-filesize",
                        "8388608",
                        "--proto",
                        "=https",
                        "--proto-redir",
                        "=https",
                        "-o",
                        part_path,
                        "-w",
                        "%{http_code}",
                        url,
                        nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, tool, &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(code_fd);

  bool exited_ok = false;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms > 0 ? limit_ms : 0);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        exited_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        break;
      }
      if (r < 0) break;
      // A body past the size limit (curl lets a chunked one through) or the
      // time limit ends the child; it is reaped either way.
      if (std::chrono::steady_clock::now() >= deadline || file_size_or_zero(part_path) > LAUNCHER_COVER_MAX_BYTES) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int http = -1;
  if (int fd = ::open(code_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
    char code[8];
    const ssize_t n = ::read(fd, code, sizeof code);
    ::close(fd);
    if (n >= 3 && is_digit(code[0]) && is_digit(code[1]) && is_digit(code[2]) && (n == 3 || !is_digit(code[3])))
      http = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  }
  remove_file(code_path);
  if (exited_ok && http == 200) return LAUNCHER_FETCH_OK;
  remove_file(part_path);
  return exited_ok && http == 404 ? LAUNCHER_FETCH_404 : LAUNCHER_FETCH_FAILED;
}

int launcher_cover_fetch_curl(void *, const char *url, const char *part_path) {
  return launcher_cover_fetch_tool(LAUNCHER_COVER_TOOL, url, part_path, LAUNCHER_COVER_TIME_LIMIT_MS);
}

int launcher_cover_fetch_sync(const char *const *serials, int count, const char *target, LauncherCoverFetcher fetcher,
                              void *context, char *result_serial) {
  if (result_serial) result_serial[0] = '\0';
  if (!target || !*target || std::strlen(target) > kTargetMax) return LAUNCHER_COVER_SAVE_FAILED;
  char part[kTargetMax + 8];
  std::snprintf(part, sizeof part, "%s.part", target);
  if (!serials || count < 1) return LAUNCHER_COVER_NO_SERIAL;
  if (!fetcher) fetcher = launcher_cover_fetch_curl;
  int attempts = 0;
  bool arrived = false, failed = false, no_tool = false;
  std::vector<std::string> seen;
  for (int i = 0; i < count; ++i) {
    char serial[11];
    if (!launcher_cover_serial(serials[i], serial)) continue;
    bool repeat = false;
    for (const std::string &s : seen) repeat = repeat || s == serial;
    seen.emplace_back(serial);
    if (repeat) continue;
    char url[kUrlMax];
    if (!launcher_cover_url(serial, url, sizeof url)) continue;
    remove_file(part);
    const int r = fetcher(context, url, part);
    ++attempts;
    if (r == LAUNCHER_FETCH_NO_TOOL) {
      no_tool = true;
      remove_file(part);
      break;
    }
    if (r == LAUNCHER_FETCH_OK) {
      arrived = true;
      if (launcher_cover_check_file(part, nullptr, nullptr)) {
        if (std::rename(part, target) != 0) {
          remove_file(target);
          if (std::rename(part, target) != 0) {
            remove_file(part);
            return LAUNCHER_COVER_SAVE_FAILED;
          }
        }
        if (result_serial) std::memcpy(result_serial, serial, sizeof serial);
        return LAUNCHER_COVER_SAVED;
      }
    } else if (r != LAUNCHER_FETCH_404) {
      failed = true;
    }
    remove_file(part);
  }
  if (attempts == 0) return LAUNCHER_COVER_NO_SERIAL;
  if (arrived) return LAUNCHER_COVER_NOT_PICTURE;
  if (failed) return LAUNCHER_COVER_FETCH_FAILED;
  if (no_tool) return LAUNCHER_COVER_NO_TOOL;
  return LAUNCHER_COVER_NOT_FOUND;
}

int launcher_cover_job_start(const char *const *serials, int count, const char *target, LauncherCoverFetcher fetcher,
                             void *context) {
  if (!target || !*target || std::strlen(target) > kTargetMax) return 0;
  {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    if (g_cover_job.run_state == 1) return 0;
    CoverJob &job = g_cover_job;
    job.count = 0;
    for (int i = 0; serials && i < count && job.count < 4; ++i) {
      char serial[11];
      if (!launcher_cover_serial(serials[i], serial)) continue;
      bool repeat = false;
      for (int k = 0; k < job.count; ++k) repeat = repeat || std::strcmp(job.serials[k], serial) == 0;
      if (repeat) continue;
      std::memcpy(job.serials[job.count++], serial, sizeof serial);
    }
    std::snprintf(job.target, sizeof job.target, "%s", target);
    job.fetcher = fetcher ? fetcher : launcher_cover_fetch_curl;
    job.context = context;
    job.result_serial[0] = '\0';
    job.result_state = LAUNCHER_COVER_FETCH_FAILED;
    job.run_state = 1;
    job.finished = 0;
  }
  try {
    std::thread(cover_thread_main).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(g_cover_lock);
    g_cover_job.run_state = 0;
    return 0;
  }
  return 1;
}

int launcher_cover_job_poll(char *result) {
  if (result) result[0] = '\0';
  std::lock_guard<std::mutex> lock(g_cover_lock);
  if (g_cover_job.run_state == 1) return LAUNCHER_COVER_RUNNING;
  if (g_cover_job.run_state == 2) {
    if (result) std::memcpy(result, g_cover_job.result_serial, sizeof g_cover_job.result_serial);
    return g_cover_job.result_state;
  }
  return LAUNCHER_COVER_IDLE;
}

int launcher_cover_job_take_finished(void) {
  std::lock_guard<std::mutex> lock(g_cover_lock);
  const int f = g_cover_job.finished;
  g_cover_job.finished = 0;
  return f;
}

const char *launcher_cover_state_text(int state) {
  switch (state) {
    case 1: return "Fetching the cover...";
    case 2: return "Cover saved.";
    case 3: return "No cover for this disc at the source.";
    case 4: return "The cover could not be fetched (no network?).";
    case 5: return "The file that came back is not a picture.";
    case 6: return "This disc has no serial to look up.";
    case 7: return "This system has no curl to fetch the cover with.";
    case 8: return "The cover could not be saved in the game folder.";
    default: return "";
  }
}

}  // extern "C"

#undef KELVANTOR_COVER_URL_TEMPLATE
