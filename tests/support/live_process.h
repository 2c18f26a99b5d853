// A program running in the background of a test: its standard output and
// error are collected by reader threads, so a test can wait for a line
// without sleeping, and the process is waited for (or killed) with a time
// limit. Its standard input is /dev/null, or a pipe the test writes lines to
// when it is started with `stdin_pipe`. The destructor kills and reaps it
// when it is still running.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvantor::test {

class LiveProcess {
 public:
  // Starts `program` with `args` in `cwd`, with the test's environment plus
  // `env`. `argv0`, when given, is the path the program believes it runs
  // from (its settings file and relative BIOS path are taken beside it).
  LiveProcess(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
              const std::map<std::string, std::string> &env, const std::string &argv0 = "",
              bool stdin_pipe = false);
  ~LiveProcess();
  LiveProcess(const LiveProcess &) = delete;
  LiveProcess &operator=(const LiveProcess &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits until standard output (or error) contains `text`; false after
  // `timeout_ms`.
  bool wait_out(const std::string &text, int timeout_ms) { return wait_for(out_, text, timeout_ms); }
  bool wait_err(const std::string &text, int timeout_ms) { return wait_for(err_, text, timeout_ms); }
  // Waits until standard output holds more than `known` bytes; false after
  // `timeout_ms`.
  bool wait_out_beyond(size_t known, int timeout_ms);

  std::string out();
  std::string err();

  // Writes `text` to the program's standard input (a `stdin_pipe` start
  // only): false when it could not be written whole.
  bool write_in(const std::string &text);

  // The exit status once the process ended within `timeout_ms`; -1 if it did
  // not end normally (it is killed then).
  int wait_exit(int timeout_ms);

 private:
  void drain(int fd, std::string &into);
  bool wait_for(const std::string &stream, const std::string &text, int timeout_ms);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  bool waited_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

}  // namespace kelvantor::test
