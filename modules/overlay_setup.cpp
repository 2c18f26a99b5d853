// Overlay-setup worker.
#include "modules/overlay_setup.h"

namespace KelvantorV4 {

void overlay_setup_worker_run(const OverlaySetupInputs &inputs) { (void)inputs; }

}  // namespace KelvantorV4
