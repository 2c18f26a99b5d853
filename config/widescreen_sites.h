// Records of the guest-code sites that the widescreen, culling and mod hooks
// act on. They are part of the per-title configuration and of the
// code-generation configuration hash.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace KelvantorV4 {

// A guest instruction named by its address (as written) and the word the
// hooks expect there.
struct WidescreenCodeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

using WidescreenSignedBoundSite = WidescreenCodeSite;
using WidescreenPackedXSite = WidescreenCodeSite;
using WidescreenAngleSite = WidescreenCodeSite;

struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t result = 0;  // 0 or 1
};

struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t operand = 0;  // 0 = rs, 1 = rt
  uint32_t half_extent = 0;
};

struct WidescreenSxyCullSite {
  uint32_t vertex_count = 0;  // 3 or 4
  std::vector<uint32_t> fold_addresses;
  std::vector<uint32_t> fold_expected;
  std::vector<uint32_t> vertex_regs;
  uint32_t consumer_address = 0;
  uint32_t consumer_expected = 0;
};

struct WidescreenAspectCone {
  uint32_t forward_addr = 0;
  std::array<uint32_t, 3> forward_offsets{0, 2, 4};  // X, Z, Y
  uint32_t object_type_offset = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  uint32_t hysteresis_pixels = 0;
  uint32_t queue_reserve = 0;
  std::array<uint32_t, 3> queue_count_addrs{};
  std::array<uint32_t, 3> queue_capacities{};
  std::array<uint32_t, 3> queue_type_masks{};
};

struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t cosine_threshold = 0;
  uint32_t object_reg = 0;
  uint32_t x_reg = 0;
  uint32_t z_reg = 0;
  uint32_t y_reg = 0;
  bool queue_guard = true;
};

// One [[draw_distance.clamp]] entry: an ALU instruction whose source
// register a mod may bound.
struct DrawDistanceClampSite {
  uint32_t address = 0;  // as written
  uint32_t expected = 0;
  uint32_t reg = 0;  // 1..31
  int32_t max = 0;
};

// One [[mod_immediate.sites]] entry.
struct ModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;
  std::vector<uint16_t> values;
};

}  // namespace KelvantorV4
