// A program the test starts from an argument vector: its standard error on a
// pipe the test reads line by line, its standard output to a file (or
// /dev/null), standard input from /dev/null. The destructor kills and reaps
// it by its own pid when it is still running.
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

// How one program is started. Standard input is always /dev/null.
struct SpawnPlan {
  std::vector<std::string> argv;           // argv[0] is the name the program sees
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

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

}  // namespace kelvantor::test

#endif
