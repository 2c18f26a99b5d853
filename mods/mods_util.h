// Small helpers that several of the mods folder's .cpp files share.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "core/le_bytes.h"
#include "mods/mod_package.h"

namespace KelvantorV4 {

// The little-endian 32-bit word at `p`.
inline uint32_t le32(const uint8_t *p) { return le_bytes::get32(p); }

// The message of an errno value.
inline std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Whether the package names the game (or every game, "*") among its targets.
inline bool targets_game(const ModPackage &package, const std::string &game_id) {
  for (const ModTarget &t : package.targets)
    if (t.game_id == "*" || t.game_id == game_id) return true;
  return false;
}

}  // namespace KelvantorV4
