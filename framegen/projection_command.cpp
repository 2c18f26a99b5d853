// Frame generation installs its observer here; nothing is installed until it
// runs.
#include "framegen/projection_command.h"

extern "C" {

PsxProjectionCommandFn g_psx_projection_command = nullptr;

}  // extern "C"
