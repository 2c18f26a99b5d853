#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char **environ;

namespace kelvantor::test {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string> &argv_text, const ChildOptions &options) {
  if (argv_text.empty()) return;
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e; ++e)
    if (const char *eq = std::strchr(*e, '=')) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  for (auto it = vars.begin(); it != vars.end();) {
    bool drop = false;
    for (const std::string &prefix : options.drop_env_prefixes) drop = drop || it->first.rfind(prefix, 0) == 0;
    it = drop ? vars.erase(it) : std::next(it);
  }
  for (const auto &[k, v] : options.set_env) vars[k] = v;
  std::vector<std::string> env_text;
  for (const auto &[k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char *> envp;
  for (std::string &s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv_text;
  std::vector<char *> argv;
  for (std::string &s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = options.stdout_path.empty() ? std::string("/dev/null") : options.stdout_path.string();
  posix_spawn_file_actions_addopen(&a, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&a, fds[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&a, options.cwd.c_str());
  // posix_spawnp: a bare program name is looked up on PATH.
  if (posix_spawnp(&pid_, argv[0], &a, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&a);
  ::close(fds[1]);
  err_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool ChildProcess::wait_for_line(const std::string &line, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (err_.find(line) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || err_fd_ < 0) return false;
    pollfd p{err_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n <= 0) return err_.find(line) != std::string::npos;
    err_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  wait_for_line("\x01never\x01", limit);  // drains until the pipe closes or the time is up
  int status = 0;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int ChildProcess::stop(int sig, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, sig);
  return wait_exit(limit);
}

}  // namespace kelvantor::test
