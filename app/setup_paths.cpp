// Setup host: text and path helpers, project root, build paths, the running
// executable, the interpreter and the native toolchain. Nothing here writes
// files except the throw-away probe programs, which live in a private
// folder under TMPDIR and are removed whatever the build did.
#include "app/setup_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

// ---------------------------------------------------------------- helpers --

bool setup_copy(char *out, size_t size, const char *text) {
  if (!out || size == 0) return false;
  const size_t n = text ? std::strlen(text) : 0;
  if (n >= size) {
    out[0] = '\0';
    return false;
  }
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
  return true;
}

bool join_path(char *out, size_t size, const char *dir, const char *name) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  const char *d = dir ? dir : "";
  const char *n = name ? name : "";
  const size_t dl = std::strlen(d);
  const bool sep = dl > 0 && d[dl - 1] != '/' && d[dl - 1] != '\\';
  const size_t total = dl + (sep ? 1 : 0) + std::strlen(n);
  if (total == 0 || total >= size) return false;
  std::snprintf(out, size, "%s%s%s", d, sep ? "/" : "", n);
  return true;
}

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Length of path without trailing separators (a lone root keeps nothing).
size_t trimmed_len(const char *path) {
  size_t n = std::strlen(path);
  while (n > 0 && is_sep(path[n - 1])) --n;
  return n;
}

// The last component of path (after trimming trailing separators).
std::string last_component(const char *path) {
  const size_t n = trimmed_len(path);
  size_t s = n;
  while (s > 0 && !is_sep(path[s - 1])) --s;
  return std::string(path + s, n - s);
}

int wait_exit(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1;
}

struct ChildEnv {
  std::vector<std::string> texts;
  std::vector<char *> ptrs;
};

void build_child_env(ChildEnv &env, const char *path_prefix) {
  env.texts.clear();
  env.ptrs.clear();
  const char *tc = setup_child_env("KELVANTOR_TOOLCHAIN_DIR");
  for (char **e = environ; e && *e; ++e) {
    if (!std::strncmp(*e, "KELVANTOR_TOOLCHAIN_DIR=", 24)) continue;
    if (path_prefix && !std::strncmp(*e, "PATH=", 5)) continue;
    env.texts.emplace_back(*e);
  }
  if (tc) env.texts.push_back(std::string("KELVANTOR_TOOLCHAIN_DIR=") + tc);
  if (path_prefix) {
    const char *old = std::getenv("PATH");
    env.texts.push_back(std::string("PATH=") + path_prefix + (old && *old ? std::string(":") + old : std::string()));
  }
  for (std::string &t : env.texts) env.ptrs.push_back(t.data());
  env.ptrs.push_back(nullptr);
}

int spawn_and_wait(const char *const *argv, bool quiet, const char *path_prefix) {
  if (!argv || !argv[0] || !*argv[0]) return -1;
  ChildEnv env;
  build_child_env(env, path_prefix);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), env.ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  return wait_exit(pid);
}

bool runs_with_version(const char *program, const char *path_prefix = nullptr) {
  const char *argv[] = {program, "--version", nullptr};
  return spawn_and_wait(argv, true, path_prefix) == 0;
}

// Builds "int main" with compiler (extra flags before the source) in a
// private folder under TMPDIR; everything it wrote is removed again.
bool build_probe(const char *compiler, const char *flag, const char *path_prefix) {
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvantor-probe-XXXXXX";
  if (!mkdtemp(templ.data())) return false;
  const std::string src = templ + "/probe.c", bin = templ + "/probe";
  bool ok = false;
  if (FILE *f = std::fopen(src.c_str(), "w")) {
    const bool wrote = std::fputs("int main(void){return 0;}\n", f) >= 0;
    if (std::fclose(f) == 0 && wrote) {
      std::vector<const char *> argv{compiler};
      if (flag) argv.push_back(flag);
      argv.insert(argv.end(), {src.c_str(), "-o", bin.c_str(), nullptr});
      ok = spawn_and_wait(argv.data(), true, path_prefix) == 0;
    }
  }
  ::unlink(src.c_str());
  ::unlink(bin.c_str());
  ::rmdir(templ.c_str());
  return ok;
}

}  // namespace

bool setup_parent_dir(char *out, size_t size, const char *path) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  const char *p = path ? path : "";
  size_t n = trimmed_len(p);
  while (n > 0 && !is_sep(p[n - 1])) --n;  // drop the last component
  while (n > 0 && is_sep(p[n - 1])) --n;   // and the separators before it
  if (n == 0) {
    // "/x" keeps its root; anything else without a folder is ".".
    if (is_sep(p[0])) return setup_copy(out, size, "/");
    return setup_copy(out, size, ".");
  }
  if (n >= size) return false;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return true;
}

bool setup_is_regular(const char *path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool setup_is_dir(const char *path) {
  struct stat st;
  return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void setup_trim_right(char *text) {
  if (!text) return;
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
    text[--n] = '\0';
}

bool setup_read_first_line(const char *path, char *out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  FILE *f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  const bool got = std::fgets(out, static_cast<int>(size < INT_MAX ? size : INT_MAX), f) != nullptr;
  std::fclose(f);
  if (!got) out[0] = '\0';
  if (char *nl = std::strchr(out, '\n')) *nl = '\0';
  return true;
}

const char *setup_child_env(const char *name) {
  if (name && !std::strcmp(name, "KELVANTOR_TOOLCHAIN_DIR") && g_cli_toolchain_bin[0]) {
    static thread_local char parent[1400];
    if (setup_parent_dir(parent, sizeof parent, g_cli_toolchain_bin)) return parent;
  }
  return name ? std::getenv(name) : nullptr;
}

int setup_run_quiet(const char *const *argv, const char *path_prefix) {
  return spawn_and_wait(argv, true, path_prefix);
}
int setup_run_wait(const char *const *argv) { return spawn_and_wait(argv, false, nullptr); }

char **setup_child_environ() {
  static ChildEnv env;
  build_child_env(env, nullptr);
  return env.ptrs.data();
}

// ------------------------------------------------------------ project root --

bool resolve_cli_path(const char *root, char *out) {
  char path[1100];
  const char *script = setup_cfg_text(g_cfg ? g_cfg->cli_script : nullptr, "kelvantor/kelvantor_cli.py");
  if (join_path(path, sizeof path, root, script) && setup_is_regular(path)) return setup_copy(out, 1100, path);
  if (join_path(path, sizeof path, root, "kelvantor/kelvantor_cli.py") && setup_is_regular(path))
    return setup_copy(out, 1100, path);
  if (out) out[0] = '\0';
  return false;
}

bool looks_like_project_root(const char *dir) {
  if (!dir || !*dir) return false;
  char marker[1100], scratch[1100];
  const char *name = setup_cfg_text(g_cfg ? g_cfg->root_marker : nullptr, "game.toml");
  return join_path(marker, sizeof marker, dir, name) && setup_is_regular(marker) && resolve_cli_path(dir, scratch);
}

static bool adopt_root(const char *dir) { return setup_copy(g_project_root, sizeof g_project_root, dir); }

bool walk_up_for_project_root(const char *start) {
  char dir[1100], parent[1100];
  if (!setup_copy(dir, sizeof dir, start) || !*dir) return false;
  for (int i = 0; i < 10; ++i) {
    if (looks_like_project_root(dir)) return adopt_root(dir);
    if (!setup_parent_dir(parent, sizeof parent, dir) || !std::strcmp(parent, dir)) return false;
    std::memcpy(dir, parent, sizeof dir);
  }
  return false;
}

bool try_parvane_src_current(const char *start) {
  char d[1100], p[1100], pp[1100], cand[1100];
  if (!setup_copy(d, sizeof d, start) || !*d) return false;
  for (int level = 0; level < 8; ++level) {
    if (!setup_parent_dir(p, sizeof p, d)) return false;
    if (last_component(d) == "releases" && join_path(cand, sizeof cand, p, "src/current") &&
        looks_like_project_root(cand))
      return adopt_root(cand);
    if (last_component(p) == "releases" && setup_parent_dir(pp, sizeof pp, p) &&
        join_path(cand, sizeof cand, pp, "src/current") && looks_like_project_root(cand))
      return adopt_root(cand);
    if (!std::strcmp(p, d)) return false;
    std::memcpy(d, p, sizeof d);
  }
  return false;
}

bool discover_project_root() {
  g_project_root[0] = '\0';
  const char *var = setup_cfg_text(g_cfg ? g_cfg->project_root_env : nullptr, "KELVANTOR_PROJECT_ROOT");
  const char *env = std::getenv(var);
  if (env && *env && looks_like_project_root(env) && adopt_root(env)) return true;
  char cwd[1100];
  if (::getcwd(cwd, sizeof cwd)) {
    if (walk_up_for_project_root(cwd) || try_parvane_src_current(cwd)) return true;
  }
  char exe_dir[1024];
  if (resolve_host_exe_dir(exe_dir)) {
    if (walk_up_for_project_root(exe_dir) || try_parvane_src_current(exe_dir)) return true;
  }
  g_project_root[0] = '\0';
  return false;
}

// ------------------------------------------------------------- build paths --

bool resolve_build_paths() {
  g_build_dir[0] = g_exe_path[0] = '\0';
  const char *var = setup_cfg_text(g_cfg ? g_cfg->build_dir_env : nullptr, "KELVANTOR_BUILD_DIR");
  const char *env = std::getenv(var);
  if (env && *env) {
    if (!setup_copy(g_build_dir, sizeof g_build_dir, env)) return false;
  } else {
    if (!g_project_root[0]) return false;
    const char *configured = g_cfg && g_cfg->build_dir_name ? g_cfg->build_dir_name : "";
    const char *names[] = {*configured ? configured : "build", "build-release", "build", "build-ci"};
    char cand[1100];
    bool found = false;
    for (const char *n : names) {
      if (join_path(cand, sizeof cand, g_project_root, n) && setup_is_dir(cand)) {
        found = setup_copy(g_build_dir, sizeof g_build_dir, cand);
        break;
      }
    }
    if (!found &&
        !join_path(g_build_dir, sizeof g_build_dir, g_project_root, *configured ? configured : "build-release"))
      return false;
  }
  char name[257];
  setup_copy(name, sizeof name, g_exe_basename);
  char file_name[400], file[1100], line[257];
  std::snprintf(file_name, sizeof file_name, "kelvantor_exe_name-%s.txt", g_cmake_target);
  if (join_path(file, sizeof file, g_build_dir, file_name) && setup_read_first_line(file, line, sizeof line)) {
    setup_trim_right(line);
    if (*line) setup_copy(name, sizeof name, line);
  }
  if (!*name || !join_path(g_exe_path, sizeof g_exe_path, g_build_dir, name)) {
    g_exe_path[0] = '\0';
    return false;
  }
  return true;
}

// ------------------------------------------------------ running executable --

bool host_self_exe_path(char *out) {
  if (!out) return false;
  out[0] = '\0';
  const char *appimage = std::getenv("APPIMAGE");
  if (appimage && setup_is_regular(appimage)) return setup_copy(out, 1100, appimage);
  char link[1100];
  const ssize_t n = ::readlink("/proc/self/exe", link, sizeof link - 1);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link - 1) return false;
  link[n] = '\0';
  char real[PATH_MAX];
  if (!::realpath(link, real)) return false;
  return setup_copy(out, 1100, real);
}

bool resolve_host_exe_dir(char *out) {
  char exe[1100];
  if (!host_self_exe_path(exe)) return false;
  return setup_parent_dir(out, 1024, exe);
}

bool host_paths_same_file(const char *a, const char *b) {
  if (!a || !b || !*a || !*b) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (!::realpath(a, ra) || !::realpath(b, rb)) return false;
  return !std::strcmp(ra, rb);
}

// ------------------------------------------------- interpreter and toolchain --

bool find_on_path(const char *name, char *out, size_t size) {
  if (!name || !*name) return false;
  const char *path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    char cand[1100];
    if (join_path(cand, sizeof cand, dir.empty() ? "." : dir.c_str(), name) && setup_is_regular(cand) &&
        ::access(cand, X_OK) == 0)
      return setup_copy(out, size, name);
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool find_python(char *out, size_t size) {
  if (out && size) out[0] = '\0';
  for (const char *var : {"PARVANE_PYTHON", "PYTHON"}) {
    const char *v = std::getenv(var);
    if (v && setup_is_regular(v)) return setup_copy(out, size, v);
  }
  for (const char *name : {"python3", "python"})
    if (find_on_path(name, out, size)) return true;
  return false;
}

namespace {

bool bin_holds_cmake(const char *bin) {
  char cmake[1500];
  return setup_is_dir(bin) && join_path(cmake, sizeof cmake, bin, "cmake") && setup_is_regular(cmake);
}

bool adopt_bin(const char *bin) { return setup_copy(g_toolchain_bin, sizeof g_toolchain_bin, bin); }

}  // namespace

bool resolve_toolchain_bin_under(const char *dir) {
  if (!setup_is_dir(dir)) return false;
  char bin[1400];
  if (join_path(bin, sizeof bin, dir, "bin") && bin_holds_cmake(bin)) return adopt_bin(bin);
  DIR *d = ::opendir(dir);
  if (!d) return false;
  bool found = false;
  while (struct dirent *e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char entry[1400];
    if (!join_path(entry, sizeof entry, dir, e->d_name) || !setup_is_dir(entry)) continue;
    if (join_path(bin, sizeof bin, entry, "bin") && bin_holds_cmake(bin)) {
      found = adopt_bin(bin);
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool resolve_toolchain_bin() {
  g_toolchain_bin[0] = '\0';
  if (g_cli_toolchain_bin[0] && bin_holds_cmake(g_cli_toolchain_bin)) return adopt_bin(g_cli_toolchain_bin);
  for (const char *var : {"PARVANE_TOOLCHAIN_DIR", "KELVANTOR_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QVD_TOOLCHAIN_DIR"}) {
    const char *v = setup_child_env(var);
    if (v && *v && resolve_toolchain_bin_under(v)) return true;
  }
  if (g_project_root[0]) {
    char marker[1100], line[1401], dir[1100];
    if (join_path(marker, sizeof marker, g_project_root, "toolchain/.kelvantor-bin") && setup_is_regular(marker) &&
        setup_read_first_line(marker, line, sizeof line)) {
      setup_trim_right(line);
      if (*line && bin_holds_cmake(line)) return adopt_bin(line);
    }
    if (join_path(dir, sizeof dir, g_project_root, "toolchain") && resolve_toolchain_bin_under(dir)) return true;
  }
  std::vector<std::string> caches;
  auto add = [&](const char *base, const char *rel) {
    if (!base || !*base) return;
    char p[1400];
    if (rel ? !join_path(p, sizeof p, base, rel) : !setup_copy(p, sizeof p, base)) return;
    for (const std::string &c : caches)
      if (c == p) return;
    caches.emplace_back(p);
  };
  add(std::getenv("PARVANE_TOOLCHAIN_CACHE"), nullptr);
  add(std::getenv("PARVANE_DATA_HOME"), "toolchains/cmake-clang-v1");
  add(std::getenv("XDG_DATA_HOME"), "parvane/toolchains/cmake-clang-v1");
  add(std::getenv("XDG_DATA_HOME"), "kelvantor/toolchains/cmake-clang-v1");
  add(std::getenv("HOME"), ".local/share/parvane/toolchains/cmake-clang-v1");
  add(std::getenv("HOME"), ".local/share/kelvantor/toolchains/cmake-clang-v1");
  for (const std::string &c : caches) {
    char p[1400];
    if (join_path(p, sizeof p, c.c_str(), "latest") && resolve_toolchain_bin_under(p)) return true;
    if (join_path(p, sizeof p, c.c_str(), "offline") && resolve_toolchain_bin_under(p)) return true;
    if (resolve_toolchain_bin_under(c.c_str())) return true;
  }
  return false;
}

bool setup_version_at_least(const char *installed, const char *minimum) {
  const char *i = installed ? installed : "";
  const char *m = minimum ? minimum : "";
  auto skip_v = [](const char *&s) {
    if ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) ++s;
  };
  skip_v(i);
  skip_v(m);
  auto run = [](const char *&s) {
    unsigned long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
      if (v < 100000000000ull) v = v * 10 + static_cast<unsigned>(*s - '0');
      ++s;
    }
    return v;
  };
  for (;;) {
    const bool ih = std::isdigit(static_cast<unsigned char>(*i)) != 0;
    const bool mh = std::isdigit(static_cast<unsigned char>(*m)) != 0;
    if (!ih && !mh) return true;
    if (!ih) return false;
    const unsigned long long a = run(i), b = run(m);
    if (a != b) return a > b;
    if (*i == '.') ++i;
    if (*m == '.') ++m;
  }
}

bool host_portable_cmake_ready() {
  const char *env_cmake = std::getenv("CMAKE");
  if (env_cmake && setup_is_regular(env_cmake)) {
    setup_copy(g_cmake, sizeof g_cmake, env_cmake);
  } else if (!find_on_path("cmake", g_cmake, sizeof g_cmake)) {
    return false;
  }
  if (!runs_with_version(g_cmake)) return false;
  if (!resolve_toolchain_bin()) return false;
  char root[1400];
  if (!setup_parent_dir(root, sizeof root, g_toolchain_bin)) return false;
  const char *min = std::getenv("PARVANE_TOOLCHAIN_MIN_VERSION");
  if (!min || !*min) min = "1.0.14";
  if (std::strcmp(min, "0") && strcasecmp(min, "off") && strcasecmp(min, "none")) {
    char json_path[1500], text[4096];
    if (!join_path(json_path, sizeof json_path, root, "parvane-toolchain.json")) return false;
    FILE *f = std::fopen(json_path, "rb");
    if (!f) return false;
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char *key = std::strstr(text, "\"version\"");
    if (!key) return false;
    const char *open = std::strchr(key + 9, '"');
    if (!open) return false;
    const char *close = std::strchr(open + 1, '"');
    if (!close || close == open + 1 || close - open - 1 > 63) return false;
    const std::string installed(open + 1, close);
    if (!setup_version_at_least(installed.c_str(), min)) return false;
  }
  char cmake[1500], clang[1500], lld[1500];
  if (!join_path(cmake, sizeof cmake, g_toolchain_bin, "cmake") || !setup_is_regular(cmake) ||
      !runs_with_version(cmake))
    return false;
  if (!join_path(clang, sizeof clang, g_toolchain_bin, "clang") || !setup_is_regular(clang)) return true;
  if (!join_path(lld, sizeof lld, g_toolchain_bin, "ld.lld") || !setup_is_regular(lld)) return false;
  if (!runs_with_version(clang)) return false;
  return build_probe(clang, "-fuse-ld=lld", g_toolchain_bin);
}

bool host_system_compiler_ready() {
  char cc[64];
  bool found = false;
  for (const char *name : {"cc", "gcc", "clang"})
    if ((found = find_on_path(name, cc, sizeof cc))) break;
  if (found && build_probe(cc, nullptr, nullptr)) return true;
  setup_copy(g_tc_repair_note, sizeof g_tc_repair_note,
             "A C compiler is required to build the game. Install your distribution's build tools (for example "
             "the build-essential package), then reopen this app.");
  return false;
}

bool host_system_toolchain_ready() {
  char name[64];
  if (!find_on_path("cmake", name, sizeof name) || !runs_with_version("cmake")) return false;
  setup_copy(g_cmake, sizeof g_cmake, "cmake");
  auto first_that_runs = [&](std::initializer_list<const char *> names) {
    for (const char *n : names)
      if (find_on_path(n, name, sizeof name)) return runs_with_version(n);
    return false;
  };
  return first_that_runs({"python3", "python"}) && first_that_runs({"ninja"}) &&
         first_that_runs({"cc", "gcc", "clang"}) && first_that_runs({"c++", "g++", "clang++"});
}
