// Opening disc files: only regular files are taken, and opening never blocks
// (a FIFO or device named by a cue sheet or chosen by the player is refused).
// Disc files are opened like every other outside file.
#pragma once

#include "core/outside_file.h"

namespace PS1 {

using DiscFile = KelvantorV4::OutsideFile;

}  // namespace PS1
