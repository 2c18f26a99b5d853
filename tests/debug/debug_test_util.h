// What the debug tests of the real program share: the bound on every wait
// and the reading of a reply member that holds a hex number as text.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvantor::debugtest {

inline constexpr int kWait = 60000;

inline uint32_t hex_of(const nlohmann::json &v) { return uint32_t(std::stoul(v.get<std::string>(), nullptr, 16)); }

}  // namespace kelvantor::debugtest
