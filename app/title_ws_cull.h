// Start-up hand-off of the title's widescreen culling configuration to the
// widescreen layer's site tables and hooks.
#pragma once

#include "config/game_config.h"

namespace KelvantorV4 {

// Guard pixels first, then every cull table, the automatic hooks, the
// screen-size immediates (only when a list is given), the signed x bounds
// and the backdrop store sites; record lists go over as parallel arrays.
void hand_widescreen_cull_sites(const GameConfig& cfg);

}  // namespace KelvantorV4
