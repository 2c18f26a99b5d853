// Path resolution used by every path key of the configuration files.
#pragma once

#include <filesystem>

namespace KelvantorV4 {

// `path` itself when it has a root directory, else `base` joined with `path`;
// a result that still has no root is made absolute against the current
// working directory. Never fails and touches no file.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace KelvantorV4
