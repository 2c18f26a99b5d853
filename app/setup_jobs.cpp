// Setup host: the launcher's setup jobs. Generate and rebuild start the code
// generator as a child (an argument vector, never shell text), turn its
// JSON-lines progress into progress callbacks and, on failure, into one
// message for the player. The generate stamp stops the setup from looping
// when a generate did not produce what the launcher needs.
#include "app/setup_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/text.h"

namespace {

constexpr const char *kToolsMissing =
    "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package manager, "
    "then check tools again.";
constexpr const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set PARVANE_PYTHON.";
constexpr const char *kNoRoot = "Project root is not available.";
constexpr const char *kStampName = ".kelvantor_last_generate";

void report(TarvicLauncherProgressFn progress, void *user, const char *text, float fraction) {
  if (progress) progress(user, text, fraction);
}

void set_err(char *err, size_t size, const char *fmt, const char *a = nullptr) {
  if (err && size) std::snprintf(err, size, fmt, a);
}

// Removes an incomplete UTF-8 sequence at the end of text.
void drop_partial_utf8(char *text) {
  size_t n = std::strlen(text);
  size_t i = n;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && n - i < 3) --i;
  if (i == 0) return;
  const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  size_t want = 1;
  if ((lead & 0xE0) == 0xC0) want = 2;
  else if ((lead & 0xF0) == 0xE0) want = 3;
  else if ((lead & 0xF8) == 0xF0) want = 4;
  else if (lead & 0x80) want = 0;  // a stray continuation run: cut it
  if (lead < 0x80) return;
  if (want == 0 || n - (i - 1) < want) text[i - 1] = '\0';
}

void copy_trunc_utf8(char *dst, size_t size, const char *src) {
  const size_t n = std::strlen(src);
  const size_t kept = n < size ? n : size - 1;
  std::memcpy(dst, src, kept);
  dst[kept] = '\0';
  if (kept < n) drop_partial_utf8(dst);
}

bool has_error_word(const char *text) {
  for (const char *w : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
    if (std::strstr(text, w)) return true;
  return false;
}

double json_get_number(const char *line, const char *key) {
  const std::string quoted = std::string("\"") + key + "\":";
  const char *p = std::strstr(line, quoted.c_str());
  if (!p) return -1.0;
  p += quoted.size();
  while (*p == ' ' || *p == '\t') ++p;
  char *end = nullptr;
  const double v = std::strtod(p, &end);
  return end == p ? -1.0 : v;
}

int hex4(const char *p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// What one generator command left behind.
struct CliLines {
  char last[480] = "";
  char error[480] = "";
};

void handle_line(char *line, CliLines &lines, TarvicLauncherProgressFn progress, void *user) {
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (line[0] == '{') {
    char event[64] = "";
    json_get_string(line, "event", event, sizeof event);
    if (!std::strcmp(event, "phase")) {
      char message[240] = "", phase[64] = "";
      json_get_string(line, "message", message, sizeof message);
      json_get_string(line, "phase", phase, sizeof phase);
      const char *text = message[0] ? message : phase[0] ? phase : nullptr;
      report(progress, user, text, static_cast<float>(json_get_number(line, "pct")));
    } else if (!std::strcmp(event, "log") || !std::strcmp(event, "error")) {
      char message[240] = "";
      const bool has = json_get_string(line, "message", message, sizeof message);
      report(progress, user, has ? message : nullptr, -1.0f);
    } else if (!std::strcmp(event, "result")) {
      char bin[1400] = "";
      if (json_get_string(line, "toolchain_bin", bin, sizeof bin) && setup_is_dir(bin))
        setup_copy(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, bin);
    }
    const bool error_event = std::strstr(line, "\"event\":\"error\"") != nullptr;
    if (error_event && std::strstr(line, "\"refused_given_disc\":true")) g_cli_refused_given_disc = true;
    char message[480] = "";
    if (json_get_string(line, "message", message, sizeof message) && message[0]) {
      copy_trunc_utf8(lines.last, sizeof lines.last, message);
      if (error_event || has_error_word(message)) copy_trunc_utf8(lines.error, sizeof lines.error, message);
    }
    return;
  }
  if (!line[0]) return;
  copy_trunc_utf8(lines.last, sizeof lines.last, line);
  if (has_error_word(line)) copy_trunc_utf8(lines.error, sizeof lines.error, line);
}

// Writes the generate stamp with the current time.
void write_stamp() {
  char path[1100], text[32];
  if (!join_path(path, sizeof path, g_project_root, kStampName)) return;
  std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::time(nullptr)));
  write_line_file(path, text);
}

// The interpreter, else the tools check and a second search (step 3 of
// generate and rebuild). False with err set.
bool ensure_python(char *err, size_t err_size, TarvicLauncherProgressFn progress, void *user) {
  if (find_python(g_python, sizeof g_python)) return true;
  if (!g_project_root[0]) {
    set_err(err, err_size, "%s", kNoRoot);
    return false;
  }
  report(progress, user, "Checking native build tools…", 0.02f);
  if (!host_system_toolchain_ready()) {
    set_err(err, err_size, "%s", kToolsMissing);
    return false;
  }
  if (find_python(g_python, sizeof g_python)) return true;
  set_err(err, err_size, "%s", kNoPython);
  return false;
}

}  // namespace

bool json_get_string(const char *line, const char *key, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!line || !key) return false;
  const std::string quoted = std::string("\"") + key + "\":\"";
  const char *p = std::strstr(line, quoted.c_str());
  if (!p) return false;
  p += quoted.size();
  size_t len = 0;
  auto put = [&](const char *bytes, size_t n) {
    if (len + n + 1 > size) return false;
    std::memcpy(out + len, bytes, n);
    len += n;
    out[len] = '\0';
    return true;
  };
  while (*p && *p != '"' && *p != '\n' && *p != '\r') {
    char buf[4];
    size_t n = 1;
    if (*p != '\\') {
      buf[0] = *p++;
    } else if (!p[1]) {
      break;
    } else if (p[1] == 'u') {
      const int hi = hex4(p + 2);
      if (hi < 0) {
        buf[0] = 'u';  // an escaped 'u' without digits stands for itself
        p += 2;
      } else {
        p += 6;
        unsigned cp = static_cast<unsigned>(hi);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const int lo = (p[0] == '\\' && p[1] == 'u') ? hex4(p + 2) : -1;
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(lo) - 0xDC00);
            p += 6;
          } else {
            cp = '?';
          }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          cp = '?';
        }
        if (cp < 32) cp = ' ';
        n = text_utf8_encode(static_cast<char32_t>(cp), buf);
      }
    } else {
      const char c = p[1];
      p += 2;
      buf[0] = (c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't' || static_cast<unsigned char>(c) < 32)
                   ? ' '
                   : c;
    }
    if (!put(buf, n)) break;
  }
  return len > 0;
}

int run_cli_posix(const char *const *argv, TarvicLauncherProgressFn progress, void *user, char *err, size_t err_size,
                  const char *label) {
  g_cli_last_exit_code = -1;
  g_cli_refused_given_disc = false;
  if (err && err_size) err[0] = '\0';
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    set_err(err, err_size, "pipe() failed: %s", std::strerror(errno));
    return 0;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv),
                              setup_child_environ());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    if (err && err_size) std::snprintf(err, err_size, "Failed to spawn %s: %s", label, std::strerror(rc));
    return 0;
  }
  FILE *in = ::fdopen(fds[0], "r");
  if (!in) {
    ::close(fds[0]);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    set_err(err, err_size, "%s", "fdopen failed.");
    return 0;
  }
  CliLines lines;
  std::vector<char> buf(16384);
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), in)) handle_line(buf.data(), lines, progress, user);
  std::fclose(in);
  int status = 0;
  pid_t w;
  do w = ::waitpid(pid, &status, 0);
  while (w < 0 && errno == EINTR);
  if (w != pid) {
    set_err(err, err_size, "waitpid failed: %s", std::strerror(errno));
    return 0;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  g_cli_last_exit_code = code;
  if (code == 0) return 1;
  if (err && err_size) {
    const char *detail = lines.error[0] ? lines.error : lines.last;
    if (code == 3) {
      if (*detail) std::snprintf(err, err_size, "Disc verification failed: %s", detail);
      else std::snprintf(err, err_size, "Disc verification failed (wrong dump).");
    } else if (*detail) {
      std::snprintf(err, err_size, "%s failed (exit %ld): %s", label, static_cast<long>(code), detail);
    } else {
      std::snprintf(err, err_size, "%s failed (exit %ld).", label, static_cast<long>(code));
    }
    drop_partial_utf8(err);
  }
  return 0;
}

void psx_setup_refusal_after_prepare(const char *disc, int exit_code, bool refused) {
  if (exit_code == 0) {
    g_refused_disc[0] = '\0';
  } else if (exit_code == 3 && refused && disc && *disc) {
    std::snprintf(g_refused_disc, sizeof g_refused_disc, "%s", disc);
  }
}

int host_prepare_generate(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                          TarvicLauncherProgressFn progress, void *user) {
  if (err && err_size) err[0] = '\0';
  if (!g_ready) {
    set_err(err, err_size, "%s", "Local codegen tools are not available.");
    return 0;
  }
  if (!disc || !*disc) {
    set_err(err, err_size, "%s", "No disc selected.");
    return 0;
  }
  char probe[1100];
  if (!join_path(probe, sizeof probe, g_project_root, ".kelvantor_write_probe")) {
    set_err(err, err_size,
            "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
            "folder) or fix its permissions, then retry.",
            g_project_root);
    return 0;
  }
  const int fd = ::open(probe, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    set_err(err, err_size,
            "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
            "folder) or fix its permissions, then retry.",
            g_project_root);
    return 0;
  }
  ::close(fd);
  ::unlink(probe);
  if (!ensure_python(err, err_size, progress, user)) return 0;

  report(progress, user, "Starting kelvantor generate…", 0.02f);
  host_update_disc_set(progress, user);

  char bios[1100] = "";
  if (g_wizard_bios[0]) {
    if (!absolutize_existing_file(bios, g_wizard_bios)) {
      set_err(err, err_size, "Staged BIOS not found: %s", g_wizard_bios);
      return 0;
    }
  } else if (!g_wizard_bios_explicit && resolve_bios_arg(bios)) {
    setup_copy(g_wizard_bios, sizeof g_wizard_bios, bios);
  }
  setup_write_sidecar_everywhere("disc.cfg", disc);
  setup_write_sidecar_everywhere("bios.cfg", bios);
  std::fprintf(stderr, "kelvantor-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(OpenBIOS)");

  std::vector<const char *> argv{g_python, g_cli_path, "generate", "--project-root", g_project_root,
                                 "--config", g_game_toml, "--disc", disc};
  std::string stem;
  if (bios[0]) {
    argv.push_back("--bios");
    argv.push_back(bios);
    const std::string stems = kSetupExpectedBiosStems;
    size_t start = 0;
    while (start <= stems.size() && stem.empty()) {
      size_t bar = stems.find('|', start);
      if (bar == std::string::npos) bar = stems.size();
      const std::string s = stems.substr(start, bar - start);
      if (!s.empty() && s.size() <= 511 && s != "OpenBIOS") stem = s;
      start = bar + 1;
    }
    if (!stem.empty()) {
      argv.push_back("--bios-stem");
      argv.push_back(stem.c_str());
    }
  }
  const char *dispatch = setup_cfg_text(g_cfg ? g_cfg->game_dispatch : nullptr, "generated/SLUS_905.31_dispatch.c");
  const char *marker = dispatch;
  for (const char *p = dispatch; *p; ++p)
    if (*p == '/' || *p == '\\') marker = p + 1;
  argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress", nullptr});
  if (!run_cli_posix(argv.data(), progress, user, err, err_size, "kelvantor generate")) {
    psx_setup_refusal_after_prepare(disc, g_cli_last_exit_code, g_cli_refused_given_disc);
    return 0;
  }
  g_refused_disc[0] = '\0';
  write_stamp();
  if (out && out_size) std::snprintf(out, out_size, "%s", disc);
  report(progress, user, "Generate complete", 1.0f);
  return 1;
}

int host_rebuild_game_ex(const char *disc, bool pgo, bool diagnostic, char *out, size_t out_size, char *err,
                         size_t err_size, TarvicLauncherProgressFn progress, void *user) {
  if (err && err_size) err[0] = '\0';
  if (!g_ready || (!g_build_dir[0] && !resolve_build_paths())) {
    set_err(err, err_size, "%s", "CMake build environment is not available.");
    return 0;
  }
  if (pgo && !diagnostic) {
    if (kelvantor_codegen_host_sources_missing(g_cfg)) {
      set_err(err, err_size, "%s", "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
      return 0;
    }
    if (!disc || !*disc || !setup_is_regular(disc)) {
      set_err(err, err_size, "%s", "Select a playable disc image before optimizing FMV.");
      return 0;
    }
  }
  if (!g_project_root[0]) {
    set_err(err, err_size, "%s", kNoRoot);
    return 0;
  }
  report(progress, user, "Checking native build tools…", 0.02f);
  if (!host_system_toolchain_ready()) {
    set_err(err, err_size, "%s", kToolsMissing);
    return 0;
  }
  if (!find_python(g_python, sizeof g_python)) {
    set_err(err, err_size, "%s", kNoPython);
    return 0;
  }
  const bool use_pgo = pgo && !diagnostic;
  report(progress, user, use_pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…", 0.05f);
  std::vector<const char *> argv{g_python,        g_cli_path,  "rebuild",         "--project-root",
                                 g_project_root,  "--config",  g_game_toml,       "--build-dir",
                                 g_build_dir,     "--target",  g_cmake_target,    "--exe-basename",
                                 g_exe_basename};
  if (disc && *disc) argv.insert(argv.end(), {"--disc", disc});
  char diag_dir[1100];
  if (diagnostic) {
    if (!join_path(diag_dir, sizeof diag_dir, g_project_root, kSetupDiagnosticDir)) {
      set_err(err, err_size, "%s", "Failed to form the diagnostic build path.");
      return 0;
    }
    argv.insert(argv.end(), {"--diagnostic-only", "--diagnostic-dir", diag_dir});
  } else if (use_pgo) {
    argv.insert(argv.end(), {"--force-pgo", "--pgo-video"});
  } else {
    argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
  }
  argv.insert(argv.end(), {"--json-progress", nullptr});
  if (!run_cli_posix(argv.data(), progress, user, err, err_size,
                     use_pgo ? "kelvantor PGO optimize" : "kelvantor rebuild"))
    return 0;
  if (diagnostic) {
    // A diagnostic build makes the diagnostic product only; the normal one
    // need not exist, and the caller checks the diagnostic one.
    char diag_exe[1100];
    if (out && out_size) std::snprintf(out, out_size, "%s", resolve_diagnostic_exe_path(diag_exe) ? diag_exe : "");
    report(progress, user, "Build complete", 1.0f);
    return 1;
  }
  if (!setup_is_regular(g_exe_path)) {
    set_err(err, err_size, "Build succeeded but binary missing: %s", g_exe_path);
    return 0;
  }
  if (out && out_size) std::snprintf(out, out_size, "%s", g_exe_path);
  report(progress, user, use_pgo ? "FMV optimize complete" : "Build complete", 1.0f);
  return 1;
}

int host_rebuild_game(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                      TarvicLauncherProgressFn progress, void *user) {
  return host_rebuild_game_ex(disc, false, false, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *err, size_t err_size,
                      TarvicLauncherProgressFn progress, void *user) {
  return host_rebuild_game_ex(disc, true, false, out, out_size, err, err_size, progress, user);
}

int host_toolchain_is_ready() {
  if (!g_project_root[0]) return 0;
  g_tc_repair_note[0] = '\0';
  return host_system_toolchain_ready() ? 1 : 0;
}

int host_ensure_toolchain_with_progress(int mode, const char *archive, char *err, size_t err_size,
                                        TarvicLauncherProgressFn progress, void *user) {
  (void)mode;
  (void)archive;
  if (err && err_size) err[0] = '\0';
  if (!g_project_root[0]) {
    set_err(err, err_size, "%s", kNoRoot);
    return 0;
  }
  report(progress, user, "Checking native build tools…", 0.02f);
  if (host_system_toolchain_ready()) return 1;
  set_err(err, err_size, "%s", kToolsMissing);
  return 0;
}

int host_toolchain_update_available(char *text1, size_t size1, char *text2, size_t size2) {
  if (text1 && size1) text1[0] = '\0';
  if (text2 && size2) text2[0] = '\0';
  return 0;
}

const char *host_toolchain_repair_note() { return g_tc_repair_note[0] ? g_tc_repair_note : nullptr; }

void host_clear_generate_stamp() {
  char path[1100];
  if (g_project_root[0] && join_path(path, sizeof path, g_project_root, kStampName)) ::unlink(path);
}

const char *host_loop_breaker_note() {
  char path[1100], line[64];
  if (!g_project_root[0] || !join_path(path, sizeof path, g_project_root, kStampName) ||
      !setup_read_first_line(path, line, sizeof line))
    return nullptr;
  setup_trim_right(line);
  char *end = nullptr;
  errno = 0;
  const long long stamp = std::strtoll(line, &end, 10);
  if (end == line || *end || errno || stamp <= 0) return nullptr;
  const long long now = static_cast<long long>(std::time(nullptr));
  if (stamp > now || now - stamp > 21600) return nullptr;

  char dispatch_path[1100];
  const char *dispatch = setup_cfg_text(g_cfg ? g_cfg->game_dispatch : nullptr, "generated/SLUS_905.31_dispatch.c");
  const bool dispatch_missing =
      !join_path(dispatch_path, sizeof dispatch_path, g_project_root, dispatch) || !setup_is_regular(dispatch_path);
  const bool backends_missing = bios_backends_missing() != 0;
  if (!dispatch_missing && !backends_missing) return nullptr;

  std::string list;
  char gen[1100];
  if (join_path(gen, sizeof gen, g_project_root, "generated")) {
    if (DIR *d = ::opendir(gen)) {
      while (struct dirent *e = ::readdir(d)) {
        const size_t n = std::strlen(e->d_name);
        if (n < 12 || std::strcmp(e->d_name + n - 11, "_dispatch.c")) continue;
        const std::string piece = (list.empty() ? "" : ", ") + std::string(e->d_name);
        if (list.size() + piece.size() > 511) break;
        list += piece;
      }
      ::closedir(d);
    }
  }
  if (list.empty()) list = "no *_dispatch.c at all";
  std::snprintf(g_loop_breaker_note, sizeof g_loop_breaker_note,
                "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                "%s. Running Generate again will very likely loop — %s.",
                dispatch_missing ? dispatch : "", dispatch_missing && backends_missing ? " and" : "",
                backends_missing ? " the BIOS backends under kelvantor/generated/" + (dispatch_missing ? 0 : 1) : "",
                list.c_str(),
                dispatch_missing
                    ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                    : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                      "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the README; "
                      "it must be exactly 512 KB) in the launcher, then run Generate again");
  std::fprintf(stderr, "kelvantor-codegen: %s\n", g_loop_breaker_note);
  return g_loop_breaker_note;
}
