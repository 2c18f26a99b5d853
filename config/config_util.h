// Small helpers that several of the config folder's .cpp files share.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace KelvantorV4 {

// The physical-address bits of a guest address.
constexpr uint32_t kPhysicalMask = 0x1FFFFFFFu;

// Rejects the configuration being read: throws std::runtime_error(message).
[[noreturn]] inline void fail(const std::string& message) { throw std::runtime_error(message); }

}  // namespace KelvantorV4
