// Test-only MDEC stream encoder: colour conversion, forward DCT,
// quantisation and run-length coding of RGB pictures into the halfword
// stream a decode command takes, scaled to match the console's IDCT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvantor::test {

struct MdecEncoderTables {
  uint8_t luma[64];    // zigzag order, as uploaded
  uint8_t chroma[64];
  uint8_t quant_scale; // per-block scale written into each DC halfword (1..62)
};

// Moderate tables that keep every coded value inside 10 bits.
MdecEncoderTables mdec_encoder_default_tables();

// The usual IDCT scale table: 64 halfwords in upload order (row u, column x
// = 32768 x k(u) x cos((2x + 1) u pi / 16), k(0) = 1/sqrt 2, else 1).
std::vector<uint16_t> mdec_encoder_scale_table();

// Encodes a w x h RGB888 picture (w and h multiples of 16) into macroblocks
// in column-major order (down each 16-pixel column, then the next column).
// Every block ends with the end code unless its last coefficient was coded.
std::vector<uint16_t> mdec_encode_picture(const uint8_t* rgb, int w, int h,
                                          const MdecEncoderTables& tables);

// Command streams for the data port: the quantisation command with both
// tables, the scale command, and a 24-bit decode command for `stream`
// (padded with end codes to whole words).
std::vector<uint32_t> mdec_encoder_table_commands(const MdecEncoderTables& tables);
std::vector<uint32_t> mdec_encoder_decode_command(const std::vector<uint16_t>& stream,
                                                  uint32_t depth_bits, bool signed_output);

// A picture with smooth gradients and hard edges: a diagonal colour ramp,
// a dark rectangle with a bright border and vertical stripes.
std::vector<uint8_t> mdec_test_picture(int w, int h);

// PSNR in dB of two RGB888 pictures of `bytes` bytes.
double psnr_rgb(const uint8_t* a, const uint8_t* b, size_t bytes);

}  // namespace kelvantor::test
