#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
  if (plan.in_fd >= 0)
    posix_spawn_file_actions_adddup2(&a, plan.in_fd, 0);
  else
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

  // Every pipe end is close-on-exec: the child gets its ends through dup2
  // only, and no other child inherits them.
  int fds[2], in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  if (options.stdin_pipe) {
    std::signal(SIGPIPE, SIG_IGN);
    if (pipe2(in, O_CLOEXEC) != 0) in[0] = in[1] = -1;
    plan.in_fd = in[0];
  }
  if (options.stdout_pipe) {
    if (pipe2(out, O_CLOEXEC) != 0) out[0] = out[1] = -1;
    plan.out.fd = out[1];
  }
  plan.err.fd = fds[1];
  if ((!options.stdin_pipe || in[0] >= 0) && (!options.stdout_pipe || out[1] >= 0)) pid_ = spawn_child(plan);
  ::close(fds[1]);
  err_fd_ = fds[0];
  for (int fd : {in[0], out[1]}) {
    if (fd >= 0) ::close(fd);
  }
  in_fd_ = in[1];
  out_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {err_fd_, in_fd_, out_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool ChildProcess::send_line(const std::string &line) {
  if (in_fd_ < 0) return false;
  const std::string text = line + "\n";
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool ChildProcess::read_ready(int wait_ms) {
  pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  if (::poll(p, 2, wait_ms < 0 ? 0 : wait_ms) <= 0) return true;
  int *fds[2] = {&out_fd_, &err_fd_};
  std::string *bufs[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (!p[i].revents) continue;
    char buf[8192];
    const ssize_t n = ::read(*fds[i], buf, sizeof buf);
    if (n > 0) {
      bufs[i]->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

std::vector<std::string> ChildProcess::take_out_lines() {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl = out_.find('\n'); nl != std::string::npos; nl = out_.find('\n', start)) {
    lines.push_back(out_.substr(start, nl - start));
    start = nl + 1;
  }
  out_.erase(0, start);
  return lines;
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
