// Scripted runs of the real program's launcher window on the shared Xvfb:
// RIR_SCRIPT drives the launcher, RIR_TEST_HIDDEN keeps its window (and
// PSX_HIDDEN_WINDOW the game's) hidden, and PATH is set by the run itself to
// one folder that holds a stand-in dialog program or nothing, never the
// machine's own programs.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kelvantor::test {

struct LauncherRun {
  std::filesystem::path program;  // started as given (argv[0])
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::string script;                    // RIR_SCRIPT
  std::filesystem::path dialog_folder;   // the run's whole PATH
  std::map<std::string, std::string> env;  // set last; a value of "\x01" removes the variable
  std::chrono::milliseconds limit{120000};
  // When not 0: once `signal_after` shows on standard error, the run is sent
  // this signal (and then waited for as ever); a run that ends or passes the
  // limit before the line shows is not signalled.
  int signal = 0;
  std::string signal_after;
};

struct LauncherRunResult {
  int status = -1;  // exit status, 128 + signal, -1 when it did not end in time
  std::string out, err;
};

// Writes the stand-in "zenity" into folder: it records its arguments (one a
// line) in "zenity.args" beside itself, prints `answer` and a newline when
// it is not empty, and exits with `status`. False when it cannot be written
// or the answer holds a quote.
bool write_standin_dialog(const std::filesystem::path &folder, const std::string &answer, int status);

LauncherRunResult launcher_run(const LauncherRun &run);

// The argument vector and start options launcher_run starts `run` with
// (standard output to "launcher_run.stdout" in its folder), for a test that
// drives the program while it runs; false with `error` without an X server.
bool launcher_run_plan(const LauncherRun &run, std::vector<std::string> *argv, ChildOptions *options,
                       std::string *error);

}  // namespace kelvantor::test
