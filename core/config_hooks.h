// The settings reader as the machine sees it. Every TOML file the runtime
// reads goes through the one reader in config/ (config/toml_read.h), above the
// core; the core reaches it through a table it owns, filled at start-up
// (config_fill_machine_hooks, called from app/machine_hooks.cpp). With the
// entry empty a file reads as an empty value, which holds no keys.
#pragma once

#include <filesystem>

#include <toml.hpp>

struct PsxConfigHooks {
  // Parses a TOML file from outside the program; raises as the reader does.
  toml::value (*parse_file)(const std::filesystem::path &file);
};

extern PsxConfigHooks g_psx_config_hooks;

namespace config_hook {

inline toml::value parse_file(const std::filesystem::path &file) {
  return g_psx_config_hooks.parse_file ? g_psx_config_hooks.parse_file(file) : toml::value{};
}

}  // namespace config_hook
