// Helpers for the GTE tests: a zeroed CPU state, register setters through
// the guest transfers, and command words.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/gte.h"
#include "core/gte_projection.h"
#include "core/pgxp.h"
#include "framegen/projection_command.h"

namespace gte_test {

// A COP2 command word (bit 25 set, as the guest issues them).
inline uint32_t cmd(uint32_t op, bool sf = true, bool lm = false, uint32_t mx = 0, uint32_t v = 0,
                    uint32_t cv = 0) {
  return 0x4A000000u | (sf ? 1u << 19 : 0) | (mx << 17) | (v << 15) | (cv << 13) | (lm ? 1u << 10 : 0) |
         (op & 63);
}

inline uint32_t xy(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
}

inline uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t code) {
  return r | (g << 8) | (b << 16) | (code << 24);
}

constexpr uint32_t kSummary = 0x80000000u;
inline constexpr uint32_t bit(int n) { return 1u << n; }

// Puts every projection adjustment back to its default.
inline void reset_adjustments() {
  gte_set_fov_scale(1, 1);
  gte_set_display_aspect(0, 0);
  gte_ws_set_suppress(0);
  gte_ws_set_far_threshold(900);
  gte_ws_set_dome_expand(0, 0, 0);
  gte_ws_configure_dome_sites(nullptr, 0);
  gte_dome_probe(0, 4000);
  GteRenderPose pose{};
  gte_render_pose_set(&pose);
  gte_fg_source_set(0);
  gte_geometry_correction_set(0);
  gte_postfx_projection_enable(0);
  pgxp_set_position_fallback(0);
  g_psx_projection_command = nullptr;
  gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
}

class GteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&cpu, 0, sizeof cpu);
    reset_adjustments();
  }
  void TearDown() override { reset_adjustments(); }

  void data(uint32_t reg, uint32_t value) { gte_write_data(&cpu, reg, value); }
  void ctrl(uint32_t reg, uint32_t value) { gte_write_ctrl(&cpu, reg, value); }
  uint32_t data(uint32_t reg) { return gte_read_data(&cpu, reg); }
  uint32_t ctrl(uint32_t reg) { return gte_read_ctrl(&cpu, reg); }
  int32_t sdata(uint32_t reg) { return static_cast<int32_t>(gte_read_data(&cpu, reg)); }

  void vec(int n, int32_t x, int32_t y, int32_t z) {
    data(2 * n, xy(x, y));
    data(2 * n + 1, static_cast<uint32_t>(z));
  }
  void ir(int32_t a, int32_t b, int32_t c) {
    data(9, static_cast<uint32_t>(a));
    data(10, static_cast<uint32_t>(b));
    data(11, static_cast<uint32_t>(c));
  }
  // Matrix at control base 0 (RT), 8 (light) or 16 (light colour).
  void matrix(int base, const int32_t m[9]) {
    ctrl(base, xy(m[0], m[1]));
    ctrl(base + 1, xy(m[2], m[3]));
    ctrl(base + 2, xy(m[4], m[5]));
    ctrl(base + 3, xy(m[6], m[7]));
    ctrl(base + 4, static_cast<uint32_t>(m[8]));
  }
  void identity(int base) {
    const int32_t m[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};
    matrix(base, m);
  }
  void triple(int base, int32_t a, int32_t b, int32_t c) {
    ctrl(base, static_cast<uint32_t>(a));
    ctrl(base + 1, static_cast<uint32_t>(b));
    ctrl(base + 2, static_cast<uint32_t>(c));
  }
  void run(uint32_t command) { psx_hle_gte_execute(&cpu, command); }
  uint32_t flag() { return ctrl(31); }

  CPUState cpu;
};

}  // namespace gte_test
