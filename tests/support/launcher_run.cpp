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

LauncherRunResult launcher_run(const LauncherRun &run) {
  LauncherRunResult r;
  std::string error;
  const std::string display = shared_xvfb_for_children(&error);
  if (display.empty()) {
    r.err = "no X server: " + error;
    return r;
  }
  ChildOptions options;
  options.cwd = run.cwd;
  const fs::path out = (run.cwd.empty() ? fs::temp_directory_path() : run.cwd) / "launcher_run.stdout";
  options.stdout_path = out;
  options.drop_env_prefixes = {"PSX_", "RIR_", "TARVIC_", "QTRK482_", "SDL_", "DISPLAY", "WAYLAND_", "PATH",
                               "MESA_", "APPIMAGE", "XDG_CURRENT_DESKTOP"};
  std::error_code ec;
  fs::path path = run.dialog_folder;
  if (path.empty()) path = fs::temp_directory_path() / "kelvantor-no-programs";
  options.set_env = {{"DISPLAY", display},
                     {"SDL_VIDEO_DRIVER", "x11"},
                     {"SDL_AUDIO_DRIVER", "dummy"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"},
                     {"GALLIUM_DRIVER", "llvmpipe"},
                     {"RIR_TEST_HIDDEN", "1"},
                     {"PSX_HIDDEN_WINDOW", "1"},
                     {"PATH", path.string()},
                     {"RIR_SCRIPT", run.script}};
  for (const auto &[k, v] : run.env) {
    if (v == "\x01")
      options.set_env.erase(k);
    else
      options.set_env[k] = v;
  }
  std::vector<std::string> argv{run.program.string()};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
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
