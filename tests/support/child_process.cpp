#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/trace_text.h"

extern char **environ;

namespace kelvantor::test {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> test_environment() {
  std::map<std::string, std::string> vars;
  for (char **e = environ; *e; ++e)
    if (const char *eq = std::strchr(*e, '=')) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  return vars;
}

namespace {

void add_stream(posix_spawn_file_actions_t *a, int target, const StreamTarget &s) {
  if (s.fd >= 0) {
    posix_spawn_file_actions_adddup2(a, s.fd, target);
    return;
  }
  const std::string path = s.path.empty() ? std::string("/dev/null") : s.path.string();
  posix_spawn_file_actions_addopen(a, target, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

}  // namespace

pid_t spawn_child(const SpawnPlan &plan) {
  if (plan.argv.empty()) return -1;
  std::vector<std::string> env_text, args = plan.argv;
  for (const auto &[k, v] : plan.env) env_text.push_back(k + "=" + v);
  std::vector<char *> envp, argv;
  for (std::string &s : env_text) envp.push_back(s.data());
  for (std::string &s : args) argv.push_back(s.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t a;
  posix_spawn_file_actions_init(&a);
  posix_spawn_file_actions_addopen(&a, 0, "/dev/null", O_RDONLY, 0);
  add_stream(&a, 1, plan.out);
  add_stream(&a, 2, plan.err);
  if (!plan.cwd.empty()) posix_spawn_file_actions_addchdir_np(&a, plan.cwd.c_str());
  pid_t pid = -1;
  // posix_spawnp: a bare program name is looked up on PATH.
  const int rc = plan.program.empty() ? posix_spawnp(&pid, argv[0], &a, nullptr, argv.data(), envp.data())
                                      : posix_spawn(&pid, plan.program.c_str(), &a, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&a);
  return rc == 0 ? pid : -1;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv_text, const ChildOptions &options) {
  if (argv_text.empty()) return;
  SpawnPlan plan;
  plan.argv = argv_text;
  plan.cwd = options.cwd;
  plan.env = test_environment();
  for (auto it = plan.env.begin(); it != plan.env.end();) {
    bool drop = false;
    for (const std::string &prefix : options.drop_env_prefixes) drop = drop || it->first.rfind(prefix, 0) == 0;
    it = drop ? plan.env.erase(it) : std::next(it);
  }
  for (const auto &[k, v] : options.set_env) plan.env[k] = v;
  plan.out.path = options.stdout_path;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  plan.err.fd = fds[1];
  pid_ = spawn_child(plan);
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

bool ChildProcess::wait_for_line(const std::string &line, std::chrono::milliseconds limit, int times) {
  const auto end = Clock::now() + limit;
  if (line.empty()) return true;
  auto seen = [&] { return occurrences_of(err_, line) >= static_cast<size_t>(times < 1 ? 1 : times); };
  while (!seen()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0 || err_fd_ < 0) return false;
    pollfd p{err_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(err_fd_, buf, sizeof buf);
    if (n <= 0) return seen();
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
