// The real program running in the background for the debug server's
// end-to-end tests: its standard output and error are collected by reader
// threads, so a test can wait for a line without sleeping, and the process is
// waited for (or killed) with a time limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/own_program.h"

extern char **environ;

namespace kelvantor::debugtest {

class LiveProcess {
 public:
  // Starts `program` with `args` in `cwd`, with the test's environment plus
  // `env`. `argv0`, when given, is the path the program believes it runs
  // from (its settings file and relative BIOS path are taken beside it).
  LiveProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
              const std::map<std::string, std::string> &env, const std::string &argv0 = "") {
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
      const char *eq = std::strchr(*e, '=');
      if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto &[k, v] : env) vars[k] = v;
    std::vector<std::string> env_text, argv_text{argv0.empty() ? program : argv0};
    for (const auto &[k, v] : vars) env_text.push_back(k + "=" + v);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> envp, argv;
    for (std::string &s : env_text) envp.push_back(s.data());
    for (std::string &s : argv_text) argv.push_back(s.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    readers_.emplace_back([this, fd = out[0]] { drain(fd, out_); });
    readers_.emplace_back([this, fd = err[0]] { drain(fd, err_); });
  }

  ~LiveProcess() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (std::thread &t : readers_) t.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until standard output (or error) contains `text`; false after
  // `timeout_ms`.
  bool wait_out(const std::string &text, int timeout_ms) { return wait_for(out_, text, timeout_ms); }
  bool wait_err(const std::string &text, int timeout_ms) { return wait_for(err_, text, timeout_ms); }

  std::string out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

  // The exit status once the process ended within `timeout_ms`; -1 if it did
  // not end normally (it is killed then).
  int wait_exit(int timeout_ms) {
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

 private:
  void drain(int fd, std::string &into) {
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

  bool wait_for(const std::string &stream, const std::string &text, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return stream.find(text) != std::string::npos; });
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// The port the debug server of `run` announced on its standard output; 0
// when it did not within `timeout_ms`.
inline int debug_port_of(LiveProcess &run, int timeout_ms) {
  const char *kListening = "kelvantor: debug server LISTENING on 127.0.0.1:";
  if (!run.started() || !run.wait_out(kListening, timeout_ms)) return 0;
  const std::string out = run.out();
  return std::atoi(out.c_str() + out.find(kListening) + std::strlen(kListening));
}

// What a run in a hidden window on the X server `display` adds to its
// environment (no launcher, dummy audio).
inline void add_window_env(std::map<std::string, std::string> &env, const std::string &display) {
  env.insert({{"DISPLAY", display}, {"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"PSX_NO_LAUNCHER", "1"}});
}

// Starts the program on the open BIOS of `build` with the test disc `disc`,
// memory cards under `root` and the debug server on a free port, headless
// unless `mode` names other flags (a hidden window and a renderer); answers
// the port, 0 when the server did not come up within `timeout_ms`.
inline int start_disc_process(std::unique_ptr<LiveProcess> &run, const std::string &build, const std::string &disc,
                              const std::string &root, const std::map<std::string, std::string> &env,
                              int timeout_ms, const std::vector<std::string> &mode = {"--headless"}) {
  std::vector<std::string> args = mode;
  for (const std::string &a : {std::string("--bios"), build + "/bios/openbios.bin", std::string("--disc"),
                               build + "/discs/" + disc + "/" + disc + ".cue", std::string("--memcard-dir"),
                               root + "/cards", std::string("--debug-port"), std::string("0")})
    args.push_back(a);
  // The program's own copy in `root`: what it writes beside itself stays there.
  run = std::make_unique<LiveProcess>(kelvantor::test::own_program_from(build, root).string(), args, root, env);
  return debug_port_of(*run, timeout_ms);
}

}  // namespace kelvantor::debugtest
