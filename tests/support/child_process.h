// A program the test starts from an argument vector: its standard error on a
// pipe the test reads line by line, its standard output to a file (or
// /dev/null) or a pipe, standard input from /dev/null or a pipe the test
// writes lines to. The destructor kills and reaps it by its own pid when it
// is still running.
#ifndef KELVANTOR_TESTS_SUPPORT_CHILD_PROCESS_H
#define KELVANTOR_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kelvantor::test {

// The test's own environment, a variable an entry.
std::map<std::string, std::string> test_environment();

// Where a started program's standard output or error goes: a descriptor of
// the test (for standard error, 1 means wherever standard output went), else
// a file created or truncated, else /dev/null.
struct StreamTarget {
  int fd = -1;
  std::filesystem::path path;
};

// How one program is started. Standard input is /dev/null unless `in_fd`
// names a descriptor of the test (a pipe's read end) to read from.
struct SpawnPlan {
  std::vector<std::string> argv;           // argv[0] is the name the program sees
  int in_fd = -1;                          // standard input; -1: /dev/null
  std::filesystem::path program;           // the file run; empty: argv[0], looked up on PATH
  std::filesystem::path cwd;               // empty: the test's own
  std::map<std::string, std::string> env;  // the whole environment (start from test_environment())
  StreamTarget out, err;
};

// Starts `plan`: the child's pid, or -1 when it could not start.
pid_t spawn_child(const SpawnPlan &plan);

struct ChildOptions {
  std::filesystem::path cwd;          // empty: the test's own
  std::filesystem::path stdout_path;  // empty: /dev/null
  std::map<std::string, std::string> set_env;
  std::vector<std::string> drop_env_prefixes;  // variables of the test left out, before set_env
  // Standard input from a pipe (send_line) instead of /dev/null; SIGPIPE is
  // then ignored in the test's process, so a write to a program that ended
  // fails instead of ending the test.
  bool stdin_pipe = false;
  // Standard output to a pipe (take_out_lines) instead of stdout_path.
  bool stdout_pipe = false;
};

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string> &argv, const ChildOptions &options);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string &err() const { return err_; }

  // Reads standard error until `line` appears (`times` times in all), the
  // pipe closes or the time is up.
  bool wait_for_line(const std::string &line, std::chrono::milliseconds limit, int times = 1);
  // Waits for the exit (reading standard error meanwhile): the status, 128 +
  // the signal, or -1 on a timeout.
  int wait_exit(std::chrono::milliseconds limit);
  // Sends `sig`, then waits for the exit as wait_exit does.
  int stop(int sig, std::chrono::milliseconds limit);

  // With stdin_pipe: writes `line` and a newline; false when the program's
  // input is gone.
  bool send_line(const std::string &line);
  // Reads what standard output (with stdout_pipe) and standard error have
  // ready, waiting at most `wait_ms` for the first of them; false once both
  // are closed.
  bool read_ready(int wait_ms);
  // The complete standard output lines read so far, newline removed, taken.
  std::vector<std::string> take_out_lines();

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string err_;
  std::string out_;
};

}  // namespace kelvantor::test

#endif
