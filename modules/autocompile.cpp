// Background compilation: runs the configured compile command as a child
// process group, reads its combined output on a watcher thread, parses the
// result and failure lines, and lets the main thread collect finished runs
// once per frame (loader rescan, retry backoff, degraded reason). The code
// provider table is how the rest of the runtime reaches it.
#include "modules/autocompile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/trace_hooks.h"
#include "modules/overlay_abi.h"
#include "modules/overlay_capture_internal.h"
#include "modules/overlay_loader.h"
#include "modules/overlay_manifest.h"

extern char **environ;

namespace {

constexpr size_t kCommandMax = 8191;
constexpr size_t kConfigPathMax = 511;
constexpr size_t kLineMax = 1023;
constexpr size_t kTailMax = 8192;
constexpr int kClassMax = 8;
constexpr size_t kClassNameMax = 31;
constexpr size_t kTextMax = 239;
constexpr uint32_t kConsecutiveCap = 31;
constexpr uint64_t kBackoffMaxMs = 300000;
constexpr size_t kReasonMax = 599;

uint64_t (*s_autocompile_clock)(void) = overlay_steady_ms;
uint32_t s_kill_delay_ms = 3000;
void (*s_rescan)(void) = overlay_loader_rescan;

struct FailureClass {
  std::string name, first, first_error;
  uint32_t count = 0;
};

struct Totals {
  uint32_t runs = 0, failed_runs = 0, rescans = 0, consecutive = 0, with_result = 0, compiled = 0, units_failed = 0,
           skipped = 0, stopped_at_quit = 0;
};

// Everything the watcher thread shares with the main thread lives under
// s_out_lock.
std::mutex s_out_lock;
struct RunOutput {
  std::string tail;
  std::string line;
  bool overflow = false;
  uint32_t parse_failures = 0;
  uint32_t ok = 0, failed = 0, skipped = 0;
  bool result_seen = false;
  pid_t child = 0;
  std::vector<FailureClass> classes;
  uint32_t fail_lines = 0, unnamed_fail_lines = 0;
  bool unnamed_notice = false;
  std::string pending_error;
  bool in_error_block = false;
} s_out;

std::string s_command;
std::string s_cwd;
std::string s_cache_dir, s_child_capture_path;
std::vector<std::string> s_env;  // "NAME=value" entries the child gets
bool s_configured_once = false;
std::atomic<int> s_run_state{0};  // 0 idle, 1 running, 2 done
std::atomic<int> s_exit_code{-1};
// Never destroyed: a thread still running when the process exits (a start
// refused before shutdown) must not end it through std::terminate.
std::thread &s_watcher = *new std::thread;
Totals s_totals;
uint64_t s_retry_at = 0;
std::string s_degraded;
bool s_warned = false;
int s_toolchain_cache = -1;

void set_degraded(const std::string &reason) {
  if (!s_degraded.empty()) return;
  s_degraded = reason.substr(0, kReasonMax);
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

bool parse_u32(const char *&p, uint32_t *out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
    ++p;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A valid result line becomes the run's result (under s_out_lock).
void take_result_line(const std::string &line) {
  uint32_t ok, failed, skipped;
  if (!autocompile_parse_result_line(line.c_str(), &ok, &failed, &skipped)) return;
  s_out.ok = ok;
  s_out.failed = failed;
  s_out.skipped = skipped;
  s_out.result_seen = true;
}

// One completed line of child output (under s_out_lock).
void handle_line(const std::string &raw) {
  if (s_out.overflow) {
    ++s_out.parse_failures;
    return;
  }
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  const std::string line = raw.substr(i);
  if (starts_with(line, "SHARD FAIL [")) {
    const size_t close = line.find(']', 12);
    if (close != std::string::npos && close > 12) {
      const std::string name = line.substr(12, std::min(close - 12, kClassNameMax));
      ++s_out.fail_lines;
      FailureClass *found = nullptr;
      for (FailureClass &c : s_out.classes)
        if (c.name == name) found = &c;
      if (found) {
        ++found->count;
      } else if (static_cast<int>(s_out.classes.size()) < kClassMax) {
        FailureClass c;
        c.name = name;
        c.count = 1;
        c.first = line.substr(0, kTextMax);
        c.first_error = s_out.pending_error;
        std::fprintf(stderr, "kelvantor: overlay compile: a unit failed and runs interpreted: %s%s%s\n",
                     c.first.c_str(), c.first_error.empty() ? "" : " | ", c.first_error.c_str());
        s_out.classes.push_back(std::move(c));
      } else {
        ++s_out.unnamed_fail_lines;
        if (!s_out.unnamed_notice) {
          s_out.unnamed_notice = true;
          std::fprintf(stderr,
                       "kelvantor: overlay compile: more than %d failure classes; later classes are counted, not "
                       "named\n",
                       kClassMax);
        }
      }
      s_out.pending_error.clear();
      s_out.in_error_block = false;
    }
  } else if (starts_with(line, "COMPILE ERROR") || starts_with(line, "TCC COMPILE ERROR")) {
    s_out.in_error_block = true;
    const size_t colon = line.find(':');
    std::string text;
    if (colon != std::string::npos) {
      size_t k = colon + 1;
      while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
      text = line.substr(k);
    }
    s_out.pending_error = text.substr(0, kTextMax);
  } else if (s_out.in_error_block && !line.empty()) {
    if (s_out.pending_error.empty() ||
        (s_out.pending_error.find("error") == std::string::npos && line.find("error") != std::string::npos))
      s_out.pending_error = line.substr(0, kTextMax);
  }
  take_result_line(line);
}

void watcher_main(int fd, pid_t child) {
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> g(s_out_lock);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == '\r') continue;
      if (c == '\n') {
        handle_line(s_out.line);
        s_out.line.clear();
        s_out.overflow = false;
        continue;
      }
      if (s_out.line.size() < kLineMax) s_out.line += c;
      else s_out.overflow = true;
    }
    s_out.tail.append(buf, static_cast<size_t>(n));
    if (s_out.tail.size() > kTailMax) s_out.tail.erase(0, s_out.tail.size() - kTailMax);
  }
  ::close(fd);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child, &status, 0);
  } while (r < 0 && errno == EINTR);
  int code = -1;
  if (r == child) {
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    if (!s_out.line.empty() || s_out.overflow) ++s_out.parse_failures;
    s_out.line.clear();
    s_out.overflow = false;
    if (s_out.child == child) s_out.child = 0;
  }
  s_exit_code.store(code);
  s_run_state.store(2);
}

void failed_run() {
  ++s_totals.failed_runs;
  if (s_totals.consecutive < kConsecutiveCap) ++s_totals.consecutive;
  const uint32_t n = s_totals.consecutive;
  const uint64_t delay = n >= 20 ? kBackoffMaxMs : std::min<uint64_t>(1000ull << (n - 1), kBackoffMaxMs);
  s_retry_at = s_autocompile_clock() + delay;
  if (n >= 3 && !s_warned) {
    s_warned = true;
    const int last = s_exit_code.load();
    set_degraded(
        overlay_fmt("overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to "
                    "native code, so overlay execution stays in the interpreter. Check [runtime] "
                    "overlay_autocompile_cmd in game.toml: every path in it must resolve from the process working "
                    "directory.",
                    n, last));
    std::string tail;
    {
      std::lock_guard<std::mutex> g(s_out_lock);
      tail = s_out.tail.size() > 8191 ? s_out.tail.substr(s_out.tail.size() - 8191) : s_out.tail;
    }
    if (tail.empty()) tail = "    (no output captured)\n";
    std::printf(
        "kelvantor: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s%s",
        n, last, tail.c_str(), tail.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
  }
}

// Adds the run's seen result to the totals (under s_out_lock).
void add_result_to_totals() {
  if (!s_out.result_seen) return;
  s_totals.compiled += s_out.ok;
  s_totals.units_failed += s_out.failed;
  s_totals.skipped += s_out.skipped;
  ++s_totals.with_result;
}

std::string json_escape(const std::string &src, size_t room) {
  std::string out;
  for (unsigned char c : src) {
    if (room <= out.size() + 9) break;
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') continue;
    else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c > 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string last_bytes(const std::string &s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

const char *state_name(int st) { return st == 1 ? "running" : st == 2 ? "done" : "idle"; }

// Signals the child's group, or the child alone when that fails.
void signal_child(pid_t child, int sig) {
  if (child <= 0) return;
  if (::kill(-child, sig) != 0) ::kill(child, sig);
}

const PSXCodeProvider kGccProvider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                      autocompile_poll_main};

}  // namespace

int autocompile_parse_result_line(const char *line, uint32_t *ok, uint32_t *failed, uint32_t *skipped) {
  if (!line) return 0;
  while (*line == ' ' || *line == '\t') ++line;
  const char *p = line;
  uint32_t a, b, c;
  auto lit = [&p](const char *text) {
    const size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) return false;
    p += n;
    return true;
  };
  if (!lit("PSX_SHARD_RESULT ok=") || !parse_u32(p, &a) || !lit(" failed=") || !parse_u32(p, &b) || !lit(" skipped=") ||
      !parse_u32(p, &c))
    return 0;
  // Further tokens: name=digits, separated by blanks, tabs or carriage returns.
  while (*p) {
    if (!is_sep(*p)) return 0;
    while (is_sep(*p)) ++p;
    if (!*p) break;
    const char *name = p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
    if (p == name || *p != '=') return 0;
    ++p;
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (ok) *ok = a;
  if (failed) *failed = b;
  if (skipped) *skipped = c;
  return 1;
}

int autocompile_child_env_count(void) { return static_cast<int>(s_env.size()); }
const char *autocompile_child_env_entry(int index) {
  return (index >= 0 && static_cast<size_t>(index) < s_env.size()) ? s_env[static_cast<size_t>(index)].c_str()
                                                                   : nullptr;
}

void autocompile_set_clock_for_tests(uint64_t (*now_ms)(void)) {
  s_autocompile_clock = now_ms ? now_ms : overlay_steady_ms;
}
void autocompile_set_kill_delay_ms_for_tests(uint32_t ms) { s_kill_delay_ms = ms; }
void autocompile_set_rescan_for_tests(void (*rescan)(void)) { s_rescan = rescan ? rescan : overlay_loader_rescan; }

void autocompile_reset_for_tests(void) {
  autocompile_shutdown();
  if (s_watcher.joinable()) s_watcher.join();
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    s_out = RunOutput{};
  }
  s_command.clear();
  s_cwd.clear();
  s_cache_dir.clear();
  s_child_capture_path.clear();
  s_env.clear();
  s_configured_once = false;
  s_run_state.store(0);
  s_exit_code.store(-1);
  s_totals = Totals{};
  s_retry_at = 0;
  s_degraded.clear();
  s_warned = false;
  s_toolchain_cache = -1;
}

extern "C" {

int autocompile_check_toolchain_hash(const char *include_dir, uint32_t runtime_hash) {
  if (!include_dir || !*include_dir || runtime_hash == 0) return 1;
  const std::string header = std::string(include_dir) + "/overlay_codegen_hash.h";
  FILE *f = std::fopen(header.c_str(), "rb");
  if (!f) return 1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  const char *at = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
  if (!at) return 1;
  at += std::strlen("PSX_OVERLAY_CODEGEN_HASH");
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(at, &end, 0);
  if (end == at || errno != 0) return 1;
  if (value == runtime_hash) return 1;
  set_degraded(
      overlay_fmt("stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
                  "compiled shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
                  "(kelvantor_cli.py rebuild, or tools/release_stage.py).",
                  header.c_str(), value, runtime_hash));
  return 0;
}

int autocompile_toolchain_available(void) {
  if (s_toolchain_cache >= 0) return s_toolchain_cache;
  int found = 0;
  const char *path = std::getenv("PATH");
  std::string all = path ? path : "";
  size_t start = 0;
  while (!found && start <= all.size()) {
    size_t colon = all.find(':', start);
    if (colon == std::string::npos) colon = all.size();
    const std::string entry = all.substr(start, colon - start);
    start = colon + 1;
    if (entry.empty() || entry.size() > 479) continue;
    for (const char *name : {"gcc", "cc", "clang"}) {
      FILE *f = std::fopen((entry + "/" + name).c_str(), "rb");
      if (f) {
        std::fclose(f);
        found = 1;
        break;
      }
    }
  }
  s_toolchain_cache = found;
  return found;
}

void autocompile_set_cache_paths(const char *cache_dir, const char *capture_path) {
  s_cache_dir = std::string(cache_dir ? cache_dir : "").substr(0, kConfigPathMax);
  s_child_capture_path = std::string(capture_path ? capture_path : "").substr(0, kConfigPathMax);
}

void autocompile_configure(const char *command, const char *cwd) {
  const size_t len = command ? std::strlen(command) : 0;
  s_cwd = std::string(cwd ? cwd : "").substr(0, kConfigPathMax);
  if (len > kCommandMax) {
    std::fprintf(stderr,
                 "kelvantor: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on "
                 "truncation.\n",
                 len, kCommandMax);
    s_command.clear();
    return;
  }
  s_command = command ? command : "";
  s_configured_once = true;
  // The child's environment; applied when the child is made, never to this
  // process (other threads read it).
  s_env.clear();
  if (!s_cache_dir.empty()) s_env.push_back("PSX_OVERLAY_CACHE_DIR=" + s_cache_dir);
  if (!s_child_capture_path.empty()) s_env.push_back("PSX_OVERLAY_CAPTURES=" + s_child_capture_path);
  s_env.push_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
  s_env.push_back("PSX_OVERLAY_FLAVOR=0");
  s_env.push_back("PSX_OVERLAY_ARCH_ABI=linux-x64");
  // The interpreter: the command's first word.
  std::string word;
  const char *p = s_command.c_str();
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (*p && *p != quote && word.size() < kLineMax) word += *p++;
    if (word.empty()) return;
  } else {
    while (*p && *p != ' ' && *p != '\t' && word.size() < kLineMax) word += *p++;
  }
  if (word.empty() || word.find('/') == std::string::npos) return;
  if (::access(word.c_str(), X_OK) != 0) {
    set_degraded(
        overlay_fmt("overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will "
                    "fail and overlay execution will stay in the interpreter.",
                    word.c_str()));
    std::printf(
        "kelvantor: overlay autocompile interpreter '%s' is missing or not executable \xE2\x80\x94 every "
        "compile run will fail.\n",
        word.c_str());
  } else {
    std::printf("kelvantor: overlay autocompile interpreter: %s\n", word.c_str());
  }
  std::fflush(stdout);
}

int autocompile_configured(void) { return s_command.empty() ? 0 : 1; }

int autocompile_busy(void) { return s_run_state.load() != 0 ? 1 : 0; }

int autocompile_request(void) {
  if (!autocompile_configured() || s_run_state.load() != 0) return 0;
  if (s_retry_at && s_autocompile_clock() < s_retry_at) return 0;
  const uint64_t span = host_span_begin();
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    s_out.parse_failures = 0;
    s_out.line.clear();
    s_out.overflow = false;
    s_out.tail.clear();
    s_out.ok = s_out.failed = s_out.skipped = 0;
    s_out.result_seen = false;
    s_out.pending_error.clear();
    s_out.in_error_block = false;
  }
  s_exit_code.store(-1);
  // Everything the child needs is made before fork: between fork and exec
  // the child calls only async-signal-safe functions.
  std::vector<std::string> env_text;
  for (char **e = environ; e && *e; ++e) {
    const char *eq = std::strchr(*e, '=');
    const std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    bool replaced = false;
    for (const std::string &own : s_env)
      if (own.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    if (!replaced) env_text.push_back(*e);
  }
  for (const std::string &own : s_env) env_text.push_back(own);
  std::vector<char *> envp;
  for (std::string &e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "sh", arg1[] = "-c";
  std::string command = s_command;
  char *argv[] = {arg0, arg1, command.data(), nullptr};
  const char *cwd = s_cwd.empty() ? nullptr : s_cwd.c_str();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    failed_run();
    host_span_end(9, span, 0);
    return 0;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    failed_run();
    host_span_end(9, span, 0);
    return 0;
  }
  if (child == 0) {
    ::setpgid(0, 0);
    ::syscall(SYS_setpriority, PRIO_PROCESS, 0, 10);
    if (cwd && ::chdir(cwd) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execve("/bin/sh", argv, envp.data());
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close(fds[1]);
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    s_out.child = child;
  }
  s_run_state.store(1);
  ++s_totals.runs;
  try {
    s_watcher = std::thread(watcher_main, fds[0], child);
  } catch (...) {
    signal_child(child, SIGKILL);
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    ::close(fds[0]);
    {
      std::lock_guard<std::mutex> g(s_out_lock);
      s_out.child = 0;
    }
    s_run_state.store(0);
    failed_run();
    host_span_end(9, span, 0);
    return 0;
  }
  host_span_end(9, span, 0);
  return 1;
}

void autocompile_poll_main(void) {
  if (!s_configured_once || s_run_state.load() != 2) return;
  if (s_watcher.joinable()) s_watcher.join();
  bool success;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    if (!s_out.result_seen) {
      const size_t at = s_out.tail.rfind("PSX_SHARD_RESULT");
      if (at != std::string::npos) {
        std::string line = s_out.tail.substr(at, 255);
        const size_t nl = line.find('\n');
        if (nl != std::string::npos) line.resize(nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        take_result_line(line);
      }
    }
    add_result_to_totals();
    success = s_exit_code.load() == 0 && s_out.result_seen && s_out.failed == 0 && s_out.parse_failures == 0;
  }
  s_run_state.store(0);
  if (s_rescan) s_rescan();
  ++s_totals.rescans;
  if (success) {
    s_totals.consecutive = 0;
    s_retry_at = 0;
  } else {
    failed_run();
  }
}

void autocompile_shutdown(void) {
  if (!s_configured_once) return;
  pid_t child;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    child = s_out.child;
  }
  const bool was_running = s_run_state.load() == 1;
  if (was_running && child > 0) {
    signal_child(child, SIGTERM);
    const uint32_t step = s_kill_delay_ms / 30 ? s_kill_delay_ms / 30 : 1;
    for (int i = 0; i < 30 && s_run_state.load() == 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    if (s_run_state.load() == 1) signal_child(child, SIGKILL);
  }
  if (s_watcher.joinable()) s_watcher.join();
  if (s_run_state.load() != 0) {
    if (was_running) ++s_totals.stopped_at_quit;
    std::lock_guard<std::mutex> g(s_out_lock);
    add_result_to_totals();
  }
  s_run_state.store(0);
}

const char *autocompile_degraded_reason(void) { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

int autocompile_status_json(char *buf, int size) {
  std::string tail;
  uint32_t ok, failed, skipped, fail_total;
  bool seen;
  {
    std::lock_guard<std::mutex> g(s_out_lock);
    tail = json_escape(last_bytes(s_out.tail, 900), 6000);
    ok = s_out.ok;
    failed = s_out.failed;
    skipped = s_out.skipped;
    fail_total = s_out.fail_lines;
    seen = s_out.result_seen;
  }
  const uint64_t now = s_autocompile_clock();
  const unsigned long long retry = s_retry_at > now ? s_retry_at - now : 0;
  const std::string text = overlay_fmt(
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
      "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":0,"
      "\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,\"publish_prepare_fail\":0,"
      "\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,\"publish_prepare_total_us\":0,"
      "\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,\"output_tail\":\"%s\"}",
      s_degraded.empty() ? 0 : 1, json_escape(s_degraded, 720).c_str(), autocompile_configured(),
      state_name(s_run_state.load()), s_totals.runs, s_totals.failed_runs, s_totals.rescans, s_exit_code.load(),
      s_totals.consecutive, retry, ok, failed, skipped, fail_total, seen ? 1 : 0, tail.c_str());
  if (buf && size > 0) std::snprintf(buf, static_cast<size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size());
}

int autocompile_report_json(char *buf, int size) {
  if (!buf || size < 3) return 0;
  std::unique_lock<std::mutex> g(s_out_lock, std::try_to_lock);
  const bool consistent = g.owns_lock();
  Totals t = s_totals;
  if (s_run_state.load() != 0 && s_out.result_seen) {
    t.compiled += s_out.ok;
    t.units_failed += s_out.failed;
    t.skipped += s_out.skipped;
    ++t.with_result;
  }
  std::string classes;
  for (size_t i = 0; i < s_out.classes.size(); ++i) {
    const FailureClass &c = s_out.classes[i];
    if (i) classes += ",";
    classes += overlay_fmt("{\"class\":\"%s\",\"count\":%u,\"first\":\"%s\",\"first_error\":\"%s\"}",
                           json_escape(c.name, 64).c_str(), c.count, json_escape(c.first, 1600).c_str(),
                           json_escape(c.first_error, 1600).c_str());
  }
  const std::string text = overlay_fmt(
      "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,\"runs_with_result\":%u,"
      "\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,\"units_skipped\":%u,\"fail_lines\":%u,"
      "\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,\"failure_text_max\":%d,"
      "\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[%s],\"output_tail_max\":%d,\"output_tail\":\"%s\"}",
      autocompile_configured(), consistent ? 1 : 0, state_name(s_run_state.load()), t.runs, t.failed_runs,
      t.with_result, t.compiled + t.units_failed, t.compiled, t.units_failed, t.skipped, s_out.fail_lines,
      t.stopped_at_quit, kClassMax, static_cast<int>(kTextMax), s_out.unnamed_fail_lines, classes.c_str(), 2000,
      json_escape(last_bytes(s_out.tail, 2000), 14000).c_str());
  if (text.size() + 1 > static_cast<size_t>(size)) {
    std::snprintf(buf, static_cast<size_t>(size), "{}");
    return 2;
  }
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int code_provider_init(const char *backend, int gcc_available) {
  return overlay_backend_resolve(backend, gcc_available);
}

const PSXCodeProvider *code_provider_active(void) { return &kGccProvider; }

}  // extern "C"
