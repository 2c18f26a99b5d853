// The project's MDEC stream encoder: colour conversion, forward DCT,
// quantisation and run-length coding of RGB pictures into the halfword
// stream a decode command takes, scaled to match the console's IDCT. The
// movie tool (make_movie.cpp) and the MDEC tests both encode with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvantor::mdec {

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
// tables, the scale command, and a decode command for `stream` (padded with
// end codes to whole words) with the output depth field `depth_bits` (0 4-bit,
// 1 8-bit, 2 24-bit, 3 15-bit); `set_bit15` asks 15-bit pixels to carry bit
// 15 set.
std::vector<uint32_t> mdec_encoder_table_commands(const MdecEncoderTables& tables);
std::vector<uint32_t> mdec_encoder_decode_command(const std::vector<uint16_t>& stream,
                                                  uint32_t depth_bits, bool signed_output,
                                                  bool set_bit15 = false);

// A picture with smooth gradients and hard edges: a diagonal colour ramp,
// a dark rectangle with a bright border and vertical stripes.
std::vector<uint8_t> mdec_test_picture(int w, int h);

// PSNR in dB of two RGB888 pictures of `bytes` bytes.
double psnr_rgb(const uint8_t* a, const uint8_t* b, size_t bytes);

}  // namespace kelvantor::mdec
