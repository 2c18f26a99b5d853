// The overlay-setup worker: prepares the cache of compiled game code on its
// own thread while start-up goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct OverlaySetupInputs {
  std::string root;                        // the title's root folder
  std::vector<uint32_t> overlay_addresses;  // overlay entry addresses
  uint64_t config_hash = 0;                // hash of the code-affecting configuration
};

// Runs on the worker thread; throws std::exception on failure. This build
// compiles no overlay code ahead of the session, so there is nothing to
// prepare.
void overlay_setup_worker_run(const OverlaySetupInputs &inputs);

}  // namespace KelvantorV4
