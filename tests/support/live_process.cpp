#include "support/live_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/child_process.h"

namespace kelvantor::test {

LiveProcess::LiveProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                         const std::map<std::string, std::string> &env, const std::string &argv0,
                         bool stdin_pipe) {
  SpawnPlan plan;
  plan.program = program;
  plan.argv = {argv0.empty() ? program : argv0};
  plan.argv.insert(plan.argv.end(), args.begin(), args.end());
  plan.cwd = cwd;
  plan.env = test_environment();
  for (const auto &[k, v] : env) plan.env[k] = v;

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  plan.out.fd = out[1];
  plan.err.fd = err[1];
  int in[2] = {-1, -1};
  if (stdin_pipe && ::pipe2(in, O_CLOEXEC) == 0) plan.in_fd = in[0];
  pid_ = spawn_child(plan);
  ::close(out[1]);
  ::close(err[1]);
  if (in[0] >= 0) ::close(in[0]);
  in_fd_ = in[1];
  readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
  readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
}

bool LiveProcess::write_in(const std::string &text) {
  size_t done = 0;
  while (in_fd_ >= 0 && done < text.size()) {
    const ssize_t n = ::write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return in_fd_ >= 0;
}

LiveProcess::~LiveProcess() {
  if (in_fd_ >= 0) ::close(in_fd_);
  if (pid_ > 0 && !waited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (std::thread &t : readers_) t.join();
}

std::string LiveProcess::out() {
  std::lock_guard<std::mutex> lock(mutex_);
  return out_;
}

std::string LiveProcess::err() {
  std::lock_guard<std::mutex> lock(mutex_);
  return err_;
}

int LiveProcess::wait_exit(int timeout_ms) {
  if (pid_ <= 0) return -1;  // never started: there is no child to wait for
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (r < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      waited_ = true;
      return -1;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  waited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void LiveProcess::drain(int fd, std::string &into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    into.append(buf, static_cast<size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  changed_.notify_all();
}

bool LiveProcess::wait_for(const std::string &stream, const std::string &text, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return stream.find(text) != std::string::npos; });
}

bool LiveProcess::wait_out_beyond(size_t known, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return out_.size() > known; });
}

}  // namespace kelvantor::test
