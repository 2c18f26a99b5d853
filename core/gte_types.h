// Records the GTE hands to the precision tracking and the renderer.
#pragma once

#include <cstdint>

extern "C" {

// Projection of one vertex for the renderer's perspective paths.
struct GteProjectionRecord {
  float x;
  float y;
  float z;
  float w;
};

// What one MVMVA computed: the operands that produced the stored MAC1-MAC3.
// With the far-colour translation (cv = 2) only the last two columns reach
// the stored result, so the first column and the translation read 0.
struct GteMvmvaRecord {
  uint32_t mx;
  uint32_t v;
  uint32_t cv;
  uint32_t shift;         // 0 or 12
  int32_t matrix[9];      // row-major
  int32_t vector[3];
  int64_t translation[3];  // already multiplied by 0x1000
  int32_t mac[3];
  int32_t ir[3];
  uint32_t flag;
};

}  // extern "C"
