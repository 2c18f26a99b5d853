// The project's movie file (KVMV): frames stored as the exact words a guest
// feeds the MDEC by DMA channel 0, so the player needs no decoding step of
// its own. Little-endian throughout; every offset counts bytes from the
// start of the file and is a multiple of 4.
//
//   0  char[4] "KVMV"
//   4  u16     version, 1
//   6  u16     frame count, 1..kMovieMaxFrames
//   8  u16     width in pixels, a multiple of 16, 16..320
//  10  u16     height in pixels, a multiple of 16, 16..240
//  12  u16     pixel depth of the decode commands: 15
//  14  u16     display frames each movie frame is shown, 1..4
//  16  u32     offset of the table commands
//  20  u32     words of the table commands (66: quantisation command and its
//              32 words, scale command and its 32 words)
//  24  u32     bytes of the whole file
//  28  u32     CRC-32 (zlib's) of every byte from 32 to the end
//  32  frame index: per frame a u32 offset and a u32 word count
//  ... the table commands, then the frames, each one decode command
//      (15-bit output with bit 15 set, unsigned) followed by its stream;
//      the command's own word count is the frame's word count minus one.
//
// Macroblocks go down each 16-pixel column, then on to the next column, so
// the MDEC's output for one column is a 16 x height picture in row order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mdec/mdec_encoder.h"

namespace kelvantor::mdec {

constexpr uint32_t kMovieHeaderBytes = 32;
constexpr uint32_t kMovieVersion = 1;
constexpr uint32_t kMovieMaxFrames = 1024;
constexpr uint32_t kMovieTableWords = 66;

struct MovieSettings {
  int frames = 60;
  int width = 160;
  int height = 112;
  int hold = 1;  // display frames each movie frame is shown
  MdecEncoderTables tables = mdec_encoder_default_tables();
};

// The whole file for `pictures` (each width x height RGB888). Empty with
// `error` when the settings are out of the ranges above.
std::vector<uint8_t> movie_file_build(const std::vector<std::vector<uint8_t>> &pictures,
                                      const MovieSettings &settings, std::string *error);

}  // namespace kelvantor::mdec
