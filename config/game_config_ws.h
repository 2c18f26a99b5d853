// The widescreen family of game.toml tables: [widescreen], [widescreen.cull]
// with its site tables, [widescreen.bg2d], [widescreen.backdrop] and
// [widescreen.dome].
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "config/game_config.h"
#include "config/toml_read.h"

namespace KelvantorV4 {

// Reads the whole family into `cfg` in reading order; the first fault throws
// its message. The bg2d defaults are set even when the file has no
// [widescreen] table.
void read_widescreen_tables(const toml::value& root, GameConfig& cfg);

// One [[widescreen.cull.sxy]] entry. `used` holds the physical fold and
// consumer addresses of the entries accepted before it and gains this
// entry's. Throws "<file>: [[widescreen.cull.sxy]] <rule>" for the first rule
// the entry breaks.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& file,
                                          std::set<uint32_t>& used);

}  // namespace KelvantorV4
