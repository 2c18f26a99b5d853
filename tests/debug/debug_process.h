// The real program running in the background for the debug server's
// end-to-end tests (support/live_process.h), started on a test disc with its
// debug server on a free port.
#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../support/live_process.h"
#include "../support/own_program.h"

namespace kelvantor::debugtest {

using kelvantor::test::LiveProcess;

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
  env.insert(
      {{"DISPLAY", display}, {"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"PSX_NO_LAUNCHER", "1"}});
}

// Starts the program on the open BIOS of `build` with the test disc `disc`,
// memory cards under `root` and the debug server on a free port, headless
// unless `mode` names other flags (a hidden window and a renderer), with
// `extra` flags (a title file, ...) after those; answers the port, 0 when the
// server did not come up within `timeout_ms`.
inline int start_disc_process(std::unique_ptr<LiveProcess> &run, const std::string &build, const std::string &disc,
                              const std::string &root, const std::map<std::string, std::string> &env, int timeout_ms,
                              const std::vector<std::string> &mode = {"--headless"},
                              const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = mode;
  for (const std::string &a : {std::string("--bios"), build + "/bios/openbios.bin", std::string("--disc"),
                               build + "/discs/" + disc + "/" + disc + ".cue", std::string("--memcard-dir"),
                               root + "/cards", std::string("--debug-port"), std::string("0")})
    args.push_back(a);
  args.insert(args.end(), extra.begin(), extra.end());
  // The program's own copy in `root`: what it writes beside itself stays there.
  run = std::make_unique<LiveProcess>(kelvantor::test::own_program_from(build, root).string(), args, root, env);
  return debug_port_of(*run, timeout_ms);
}

}  // namespace kelvantor::debugtest
