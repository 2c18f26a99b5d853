#include "support/backend_compare.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvantor::test {

std::vector<uint16_t> patterned_vram(uint32_t seed) {
  std::vector<uint16_t> v(1024 * 512);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& w : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    uint16_t p = uint16_t(x & 0x7FFF);
    if ((x >> 20 & 7) == 0) p |= 0x8000;
    w = p ? p : 1;
  }
  return v;
}

namespace {

std::string fmt_px(int i, uint16_t a, uint16_t b, int w) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%d,%d) hw %04X sw %04X", i % w, i / w, a, b);
  return buf;
}

}  // namespace

::testing::AssertionResult vram_compare(Tol tol, const std::vector<uint16_t>& before, const std::vector<uint16_t>& hw,
                                        const std::vector<uint16_t>& sw, int texel_px) {
  return picture_compare(tol, before, hw, sw, 1024, 512, texel_px);
}

::testing::AssertionResult picture_compare(Tol tol, const std::vector<uint16_t>& before,
                                           const std::vector<uint16_t>& hw, const std::vector<uint16_t>& sw, int w,
                                           int h, int texel_px) {
  const int n = w * h;
  if (w <= 0 || h <= 0 || before.size() != size_t(n) || hw.size() != size_t(n) || sw.size() != size_t(n))
    return ::testing::AssertionFailure() << "picture sizes differ from " << w << "x" << h;
  auto written = [&](const std::vector<uint16_t>& v, int i) { return v[size_t(i)] != before[size_t(i)]; };
  auto near_written = [&](const std::vector<uint16_t>& v, int i) {
    const int x = i % w, y = i / w;
    for (int dy = -texel_px; dy <= texel_px; ++dy)
      for (int dx = -texel_px; dx <= texel_px; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx >= 0 && xx < w && yy >= 0 && yy < h && written(v, yy * w + xx)) return true;
      }
    return false;
  };
  if (tol == Tol::Exact) {
    int bad = 0;
    std::string first;
    for (int i = 0; i < n; ++i)
      if (hw[size_t(i)] != sw[size_t(i)] && bad++ == 0) first = fmt_px(i, hw[size_t(i)], sw[size_t(i)], w);
    if (bad) return ::testing::AssertionFailure() << bad << " words differ, first " << first;
    return ::testing::AssertionSuccess();
  }
  if (tol == Tol::Line) {
    int drawn = 0;
    for (int i = 0; i < n; ++i) {
      if (written(hw, i)) {
        ++drawn;
        if (!near_written(sw, i)) return ::testing::AssertionFailure() << "stray hardware pixel " << fmt_px(i, hw[size_t(i)], sw[size_t(i)], w);
      }
      if (written(sw, i) && !near_written(hw, i))
        return ::testing::AssertionFailure() << "missing line pixel " << fmt_px(i, hw[size_t(i)], sw[size_t(i)], w);
    }
    if (drawn == 0) return ::testing::AssertionFailure() << "the hardware side drew nothing";
    return ::testing::AssertionSuccess();
  }
  // Pixels beyond the colour and texel tolerance may only be texel-edge
  // cases (a transparent neighbour texel against a blended one): under one
  // in twenty.
  int pixels = 0, off = 0, far = 0;
  std::string first_far;
  for (int i = 0; i < n; ++i) {
    const bool wg = written(hw, i), ws = written(sw, i);
    if (!wg && !ws) continue;
    ++pixels;
    // (A pixel written with the colour it already had looks unwritten on one
    // side, so coverage is judged through the values.)
    const uint16_t a = hw[size_t(i)], b = sw[size_t(i)];
    if (a == b) continue;
    const int steps = tol == Tol::Shaded ? 2 : 1;
    bool one_step = (a & 0x8000) == (b & 0x8000);
    for (int s = 0; s < 15; s += 5) one_step &= std::abs(int((a >> s) & 31) - int((b >> s) & 31)) <= steps;
    bool neighbour = false;
    const int x = i % w, y = i / w;
    for (int dy = -texel_px; dy <= texel_px && !neighbour; ++dy)
      for (int dx = -texel_px; dx <= texel_px && !neighbour; ++dx) {
        const int xx = x + dx, yy = y + dy;
        if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
        const size_t j = size_t(yy * w + xx);
        // The same texel nearby, or a transparent texel nearby where the hardware
        // side left the pixel alone.
        neighbour = sw[j] == a || (a == before[size_t(i)] && sw[j] == before[j]);
      }
    if (!one_step && !neighbour && far++ == 0) first_far = fmt_px(i, a, b, w);
    ++off;
  }
  if (pixels == 0) return ::testing::AssertionFailure() << "nothing drawn";
  if (far * 20 >= pixels)
    return ::testing::AssertionFailure() << far << " of " << pixels << " pixels beyond the tolerance, first "
                                         << first_far;
  if (tol == Tol::Textured && off * 4 >= pixels)
    return ::testing::AssertionFailure() << off << " of " << pixels << " pixels differ (a quarter or more)";
  return ::testing::AssertionSuccess();
}

void base_draw_state(const GrBackend& b, bool raw) {
  b.set_draw_area(0, 0, 1023, 511);
  b.set_draw_offset(0, 0);
  b.set_semi_transparency(0, 0);
  b.set_mask_bits(0, 0);
  b.set_texture_window(0);
  b.set_color_modulation(128, 128, 128, raw ? 1 : 0);
  if (b.set_dither) b.set_dither(0);
}

}  // namespace kelvantor::test
