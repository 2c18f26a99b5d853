// Comparing a hardware renderer's VRAM with the software renderer's: the
// patterned start image, the tolerance classes and the drawing state every
// differential sequence starts from. Shared by the OpenGL and Vulkan tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gpu/gr_backend.h"

namespace kelvantor::test {

// A VRAM image with a fixed pattern: every word differs from its
// neighbours, about one in eight carries the mask bit, none is 0.
std::vector<uint16_t> patterned_vram(uint32_t seed);

// Exact: word equality. Textured: the same pixels, a colour off by one 5-bit
// step per channel or equal to a neighbouring pixel's on under a quarter of
// them. Shaded (Gouraud colours): the same pixels and mask bits, each channel
// within two steps: the software renderer truncates the colour twice (along
// the edges, then across the span) where OpenGL interpolates once, so the two
// drift apart by up to two steps near the vertices.
// Line: each pixel touches the other renderer's line (within `texel_px`,
// one pixel at 1x: a line is `scale` pixels wide at a higher scale).
enum class Tol { Exact, Textured, Shaded, Line };

// Compares a hardware renderer's VRAM with the software side's under `tol`;
// `before` is the image both started from (it tells which pixels were
// written), `texel_px` how far a neighbouring texel may lie on screen.
::testing::AssertionResult vram_compare(Tol tol, const std::vector<uint16_t>& before,
                                        const std::vector<uint16_t>& hw, const std::vector<uint16_t>& sw,
                                        int texel_px = 1);

// The same rule on two pictures `w` x `h` of 15-bit words (window pixels
// converted back, VRAM at a higher scale), `before` of the same size.
::testing::AssertionResult picture_compare(Tol tol, const std::vector<uint16_t>& before,
                                           const std::vector<uint16_t>& hw, const std::vector<uint16_t>& sw, int w,
                                           int h, int texel_px = 1);

// The drawing state every test starts from: the whole of VRAM as draw area,
// no offset, opaque, no mask bits, no texture window, neutral modulation
// (raw when asked), no dithering.
void base_draw_state(const GrBackend& b, bool raw = false);

}  // namespace kelvantor::test
