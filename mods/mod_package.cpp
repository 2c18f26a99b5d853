// Channel names and the id rule of mod packages.
#include "mods/mod_package.h"

namespace KelvantorV4 {

const char *mod_channel_name(ModChannel channel) {
  switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
  }
}

bool mod_channel_from_name(const std::string &name, ModChannel &out) {
  if (name == "stable") {
    out = ModChannel::stable;
  } else if (name == "experimental") {
    out = ModChannel::experimental;
  } else if (name == "developer") {
    out = ModChannel::developer;
  } else {
    return false;
  }
  return true;
}

bool mod_id_valid(const std::string &id) {
  if (id.empty() || id.size() > 96 || id.front() == '.' || id.back() == '.') return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

}  // namespace KelvantorV4
