#include "support/launcher_run.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/xvfb_server.h"

namespace kelvantor::test {

namespace fs = std::filesystem;

bool write_standin_dialog(const fs::path &folder, const std::string &answer, int status) {
  if (answer.find('\'') != std::string::npos) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path program = folder / "zenity";
  {
    std::ofstream f(program, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << "#!/bin/sh\n"
      << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
    if (!answer.empty()) f << "printf '%s\\n' '" << answer << "'\n";
    f << "exit " << status << "\n";
    if (!f) return false;
  }
  return ::chmod(program.c_str(), 0755) == 0;
}

bool launcher_run_plan(const LauncherRun &run, std::vector<std::string> *argv, ChildOptions *options,
                       std::string *error) {
  const std::string display = shared_xvfb_for_children(error);
  if (display.empty()) return false;
  options->cwd = run.cwd;
  options->stdout_path = (run.cwd.empty() ? fs::temp_directory_path() : run.cwd) / "launcher_run.stdout";
  options->drop_env_prefixes = {"PSX_", "RIR_",  "TARVIC_",  "QTRK482_",           "SDL_", "DISPLAY", "WAYLAND_",
                                "PATH", "MESA_", "APPIMAGE", "XDG_CURRENT_DESKTOP"};
  fs::path path = run.dialog_folder;
  if (path.empty()) path = fs::temp_directory_path() / "kelvantor-no-programs";
  options->set_env = {{"DISPLAY", display},           {"SDL_VIDEO_DRIVER", "x11"},    {"SDL_AUDIO_DRIVER", "dummy"},
                      {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_DRIVER", "llvmpipe"}, {"RIR_TEST_HIDDEN", "1"},
                      {"PSX_HIDDEN_WINDOW", "1"},     {"PATH", path.string()},        {"RIR_SCRIPT", run.script}};
  for (const auto &[k, v] : run.env) {
    if (v == "\x01") options->set_env.erase(k);
    else options->set_env[k] = v;
  }
  *argv = {run.program.string()};
  argv->insert(argv->end(), run.args.begin(), run.args.end());
  return true;
}

LauncherRunResult launcher_run(const LauncherRun &run) {
  LauncherRunResult r;
  std::string error;
  std::vector<std::string> argv;
  ChildOptions options;
  if (!launcher_run_plan(run, &argv, &options, &error)) {
    r.err = "no X server: " + error;
    return r;
  }
  const fs::path out = options.stdout_path;
  std::error_code ec;
  {
    ChildProcess child(argv, options);
    if (!child.started()) {
      r.err = "cannot start " + run.program.string();
      return r;
    }
    if (run.signal != 0 && child.wait_for_line(run.signal_after, run.limit))
      r.status = child.stop(run.signal, run.limit);
    else
      r.status = child.wait_exit(run.limit);
    r.err = child.err();
  }
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  r.out = ss.str();
  fs::remove(out, ec);
  return r;
}

}  // namespace kelvantor::test
