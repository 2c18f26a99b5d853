// A title's game options: bytes and halfwords of guest RAM that hold the
// game's own settings, declared in game_options.toml beside the per-title
// file, whose values the runtime keeps from one run to the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KelvantorV4 {

struct GameOption {
  std::string name;
  uint32_t addr = 0;  // guest address, not checked here
  uint32_t size = 0;  // 1 or 2
  uint32_t init_store_pc = 0;
  bool has_range = false;
  int64_t min = 0;
  int64_t max = 0;

  bool operator==(const GameOption&) const = default;
};

using GameOptions = std::vector<GameOption>;

// Reads the [[option]] entries of `path` in file order. An empty path or a
// missing file gives an empty list. Any bad entry throws std::runtime_error
// (or the TOML library's error) and no entry of the file is used.
GameOptions load_game_options(const std::filesystem::path& path);

}  // namespace KelvantorV4
