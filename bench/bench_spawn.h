// Runs a program from an argument vector, for benchmarks that prepare or
// compare against outside tools or run the program itself.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char **environ;

// True when the program ran and ended with status 0.
inline bool bench_run_quiet(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the program from an argument vector in `cwd` with the environment
// plus `env` (a value of nullptr removes the variable), its standard output
// and error in the files `out` and `err`. The exit status, or -1 when the
// program did not start or did not end by itself; `cpu_seconds`, when given,
// receives the user and system time the program used.
inline int bench_run_logged(const std::vector<std::string> &args, const std::string &cwd,
                            const std::vector<std::pair<std::string, const char *>> &env, const std::string &out,
                            const std::string &err, double *cpu_seconds = nullptr) {
  std::vector<std::string> vars;
  for (char **e = environ; *e; ++e) {
    const std::string var = *e;
    bool replaced = false;
    for (const auto &[name, value] : env) replaced = replaced || var.rfind(name + "=", 0) == 0;
    if (!replaced) vars.push_back(var);
  }
  for (const auto &[name, value] : env)
    if (value) vars.push_back(name + "=" + value);
  std::vector<char *> argv, envp;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  for (auto &v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  if (rc != 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)) return -1;
  if (cpu_seconds)
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WEXITSTATUS(status);
}

// Links `program` into `folder` (a copy where a link cannot be made), with
// the files and folders named in `beside` that sit next to it (e.g. the
// bundled "bios"), and returns the new program path: a run started from it
// keeps what the program writes beside itself (mods state, screenshots,
// reports) in `folder`.
inline std::string bench_program_in(const std::filesystem::path &program, const std::filesystem::path &folder,
                                    const std::vector<std::string> &beside = {}) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path linked = folder / program.filename();
  fs::create_hard_link(program, linked, ec);
  if (ec) fs::copy_file(program, linked, ec);
  for (const std::string &name : beside) {
    const fs::path from = program.parent_path() / name;
    fs::copy(from, folder / name, fs::copy_options::recursive | fs::copy_options::create_hard_links, ec);
    if (ec) fs::copy(from, folder / name, fs::copy_options::recursive, ec);
  }
  return linked.string();
}

// A folder of its own for one benchmark run, made at once and removed with
// everything in it when the run's scope ends (on every way out).
struct BenchWorkFolder {
  explicit BenchWorkFolder(const std::string &prefix)
      : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  ~BenchWorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  BenchWorkFolder(const BenchWorkFolder &) = delete;
  BenchWorkFolder &operator=(const BenchWorkFolder &) = delete;
  const std::filesystem::path path;
};
