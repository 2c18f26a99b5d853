// MDEC block arithmetic: run-length decoding with dequantisation, the integer
// IDCT, YCbCr to RGB conversion and the start-up check of the fast paths.
//
// Layouts used throughout:
// - coefficient block: 64 signed 16-bit values, row-major (row v, column u at
//   v * 8 + u); zigzag coefficient k lands at `mdec_zigzag[k]`;
// - sample block: 64 signed 16-bit samples (-128..127), row-major;
// - scale table: 64 signed 16-bit values as stored by the set-scale command,
//   i.e. uploaded value u * 8 + x shifted right by 3, kept at x * 8 + u, so
//   that A[u][x] = scale[x * 8 + u].
#pragma once

#include <cstdint>

// The run-length halfword that ends a block.
constexpr uint16_t kMdecEndOfBlock = 0xFE00;

// Zigzag position k (0 = DC) -> row-major index of the 8x8 block.
extern const uint8_t mdec_zigzag[64];

// Reads one run-length coded block from `data` starting at halfword *pos
// (stopping at `end`), dequantised with the 64-byte zigzag-ordered `table`,
// into `coef`. Returns false when the block fails (no data before `end`).
// `blocks_started` counts blocks whose DC halfword was read (may be null).
bool mdec_decode_rle_block(int16_t coef[64], const uint8_t table[64], const uint16_t* data,
                           uint32_t* pos, uint32_t end, uint32_t* blocks_started);

// IDCT of `coef` into `out` (both 64 values; they may be the same array).
using MdecIdctFn = void (*)(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
void mdec_idct_reference(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
void mdec_idct_vector(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
// Only valid when every coefficient but the DC is 0.
void mdec_idct_dc_only(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);
// Picks the DC-only shortcut for flat blocks, else the vectorised path.
void mdec_idct(const int16_t coef[64], const int16_t scale[64], int16_t out[64]);

// One pixel of colour conversion; r/g/b receive the clamped values -128..127.
void mdec_ycbcr_pixel(int y, int cb, int cr, int* r, int* g, int* b);

// One 16-pixel macroblock row: 16 luma samples and 8 chroma samples each
// (pixel x takes chroma x / 2) into 48 bytes R, G, B, each the clamped value
// as a byte, XOR 0x80 unless `signed_output`.
using MdecRow24Fn = void (*)(const int16_t y[16], const int16_t cb[8], const int16_t cr[8],
                             bool signed_output, uint8_t out[48]);
void mdec_row24_reference(const int16_t y[16], const int16_t cb[8], const int16_t cr[8],
                          bool signed_output, uint8_t out[48]);
void mdec_row24_vector(const int16_t y[16], const int16_t cb[8], const int16_t cr[8],
                       bool signed_output, uint8_t out[48]);

// Output packing of decoded blocks. `blocks` holds Cr, Cb, Y1, Y2, Y3, Y4
// sample blocks.
void mdec_pack_macroblock24(const int16_t blocks[6][64], bool signed_output, uint8_t out[768]);
void mdec_pack_macroblock15(const int16_t blocks[6][64], bool signed_output, bool bit15,
                            uint8_t out[512]);
void mdec_pack_block8(const int16_t block[64], bool signed_output, uint8_t out[64]);
void mdec_pack_block4(const int16_t block[64], bool signed_output, uint8_t out[32]);

// The paths the start-up self-test compares.
struct MdecKernels {
  MdecIdctFn idct_reference;
  MdecIdctFn idct_vector;
  MdecIdctFn idct_dc_only;
  MdecRow24Fn row24_reference;
  MdecRow24Fn row24_vector;
};
const MdecKernels& mdec_kernels();

// Outcome of the self-test: `path` names the fast path that disagreed
// ("dc-only idct", "vector idct" or "vector rgb24 row") and `trial` the
// failing trial; `path` is null when every trial agreed.
struct MdecSelfTestResult {
  const char* path;
  int trial;
};
// Runs the IDCT trials with `scale` loaded with the test table, then clears
// it and runs the 24-bit row trials. Leaves `scale` all zero.
MdecSelfTestResult mdec_self_test_run(const MdecKernels& kernels, int16_t scale[64]);
// The start-up form: a disagreement stops the process through the fatal
// halt with a message naming the path and the trial.
void mdec_self_test_or_halt(const MdecKernels& kernels, int16_t scale[64]);
