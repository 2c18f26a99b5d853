// The backend-call sequences every hardware renderer is compared with the
// software renderer on: fills, copies, uploads, pixel writes, flat and
// Gouraud primitives in every blend and mask mode, sprites of every depth,
// windows, mirroring, lines. Each runs on a patterned VRAM after the test
// textures are uploaded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/gr_backend.h"
#include "support/backend_compare.h"

namespace kelvantor::test {

using Seq = std::function<void(const GrBackend&)>;

// Page and palette positions of the test textures.
constexpr int kPage4X = 640, kPage8X = 768, kPage15X = 896;  // row 0
constexpr uint16_t kTpage4 = 10, kTpage8 = 12 | 1 << 7, kTpage15 = 14 | 2 << 7;
constexpr int kClutY = 480;

struct DiffRow {
  const char* name;
  Tol tol;
  Seq seq;
  // How far (in pixels) a neighbouring texel may lie: about one texel's
  // footprint on screen.
  int texel_px = 1;
};

// Uploads the test textures through `b`.
void upload_diff_textures(const GrBackend& b);
// The sequences, in a fixed order.
std::vector<DiffRow> backend_diff_rows();
// Runs `seq` through the software renderer on the patterned image of `seed`
// (textures uploaded first) and returns the result.
std::vector<uint16_t> diff_run_sw(const Seq& seq, uint32_t seed);

}  // namespace kelvantor::test
