#include "config/game_options.h"

#include <fmt/format.h>

#include <stdexcept>
#include <system_error>

#include "config/game_config.h"
#include "config/toml_read.h"

namespace KelvantorV4 {

namespace fs = std::filesystem;

GameOptions load_game_options(const fs::path& path) {
  GameOptions options;
  if (path.empty()) return options;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return options;

  const toml::value root = config_read::parse_file(path);
  if (!root.contains("option")) return options;
  const auto& entries = config_read::get<toml::array>(root, "option");
  for (const toml::value& entry : entries) {
    GameOption o;
    o.name = toml::find<std::string>(entry, "name");
    (void)toml::find<std::string>(entry, "addr");
    o.addr = parse_hex_value(entry.at("addr"), fmt::format("game_options [[option]] '{}' addr", o.name));
    const int64_t size = toml::find<int64_t>(entry, "size");
    if (size != 1 && size != 2) {
      throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
    }
    o.size = static_cast<uint32_t>(size);
    if (entry.contains("init_store_pc")) {
      (void)toml::find<std::string>(entry, "init_store_pc");
      o.init_store_pc = parse_hex_value(entry.at("init_store_pc"), fmt::format("game_options '{}' init_store_pc", o.name));
    }
    if (entry.contains("max")) {
      o.max = toml::find<int64_t>(entry, "max");
      o.min = entry.contains("min") ? toml::find<int64_t>(entry, "min") : 0;
      if (o.max < o.min) {
        throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
      }
      o.has_range = true;
    }
    options.push_back(std::move(o));
  }
  return options;
}

}  // namespace KelvantorV4
