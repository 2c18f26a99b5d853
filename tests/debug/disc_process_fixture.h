// The fixture of the debug server's end-to-end tests that run the real
// program on one test disc: a scratch tree of its own, the program started
// with its debug server on a free port, and a quit through the server that
// must end the run cleanly.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "debug_client.h"
#include "debug_process.h"
#include "debug_test_util.h"
#include "support/xvfb_server.h"

namespace kelvantor::debugtest {

// The tests built on the fixture live in this namespace; these names of the
// application tests' fixture are theirs too.
using kelvantor::apptest::kBuild;
using kelvantor::apptest::TempTree;

class DiscProcess : public TempTree {
 protected:
  // Starts the program on the test disc `disc` with `env` (a run ends by
  // itself after two minutes unless `env` says otherwise), headless unless
  // `mode` names other flags, with `extra` flags (a title file, ...) after
  // the disc's; answers the server's port, 0 when it did not come up.
  int start_disc(const std::string &disc, std::map<std::string, std::string> env = {},
                 const std::vector<std::string> &mode = {"--headless"}, const std::vector<std::string> &extra = {}) {
    env.insert({"PSX_EXIT_AFTER_MS", "120000"});
    return start_disc_process(run_, kBuild.string(), disc, root().string(), env, kWait, mode, extra);
  }
  // The same in a hidden window on the tests' shared X server, drawn by
  // `renderer`.
  int start_disc_windowed(const std::string &disc, const std::string &renderer,
                          std::map<std::string, std::string> env = {}, const std::vector<std::string> &extra = {}) {
    std::string error;
    const std::string display = kelvantor::test::shared_xvfb_for_children(&error);
    EXPECT_FALSE(display.empty()) << error;
    add_window_env(env, display);
    return start_disc(disc, std::move(env), {"--hidden-window", "--renderer", renderer}, extra);
  }
  // Asks the run to quit; it must exit with status 0.
  void stop(int port) {
    debug_send(port, "{\"cmd\":\"quit\",\"id\":99}\n");
    EXPECT_EQ(run_->wait_exit(kWait), 0);
  }
  std::unique_ptr<LiveProcess> run_;
};

}  // namespace kelvantor::debugtest
