#include "host/host_resolve.h"

#include <system_error>

namespace KelvantorV4 {

std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path result = path.has_root_directory() ? path : base / path;
  if (!result.has_root_directory()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) result = cwd / result;
  }
  return result;
}

}  // namespace KelvantorV4
