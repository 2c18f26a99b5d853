// The per-title values start-up hands to the runtime: the netplay local
// viewport, the VSync-query event-horizon sites, the draw-distance clamp
// sites and the mod immediate sites.
#pragma once

#include <cstdint>
#include <string>

#include "config/game_config.h"

// The netplay local viewport as the netplay session and the projection
// refresh read it: layout 1 = vertical split, else 0; aspect code 1 "16:9",
// 2 "21:9", 3 "adaptive", 4 "fixed", 0 none; projection 1 when the local
// half is widened by the projection renderer.
extern int32_t g_netplay_local_viewport;
extern int32_t g_netplay_local_viewport_aspect;
extern int32_t g_netplay_local_viewport_projection;

namespace KelvantorV4 {

// The aspect code of a lowercased local_viewport_aspect value.
int32_t netplay_local_viewport_aspect_code(const std::string& aspect);

// Layout, aspect and projection globals, then the widescreen layer's width
// sites, native-wide switch and state gate.
void apply_netplay_local_viewport(const GameConfig& cfg);

// Registers the event-horizon sites and extra sites one by one, in file
// order (the core ignores 0 and repeats).
void register_vsync_query_sites(const GameConfig& cfg);

// The clamp sites to the runtime's clamp table.
void hand_draw_distance_clamps(const GameConfig& cfg);

// The immediate sites to the runtime's immediate table; returns the number
// of sites the table keeps.
int hand_mod_immediate_sites(const GameConfig& cfg);

}  // namespace KelvantorV4
