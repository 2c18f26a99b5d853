// A whole movie frame through the MDEC: a 320x240 picture coded by the test
// encoder, decoded through the data ports, checked against a plain decoder
// built from the reference arithmetic and against the source picture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "devices/mdec_decode.h"
#include "mdec_test_support.h"
#include "support/mdec_encoder.h"

namespace mdec_stream_test {

using namespace mdec_test;
namespace kt = kelvantor::test;

namespace {

constexpr int kW = 320, kH = 240;

// Plain decoder: reference IDCT and colour conversion, macroblock by
// macroblock, 24-bit unsigned, as 768-byte macroblocks in stream order.
std::vector<uint8_t> reference_decode24(const std::vector<uint16_t>& stream, const kt::MdecEncoderTables& t) {
  std::vector<int16_t> scale(64);
  const std::vector<uint16_t> up = kt::mdec_encoder_scale_table();
  for (int i = 0; i < 64; ++i) scale[(i % 8) * 8 + i / 8] = static_cast<int16_t>(static_cast<int16_t>(up[i]) >> 3);
  std::vector<uint8_t> out;
  uint32_t pos = 0;
  const uint32_t end = static_cast<uint32_t>(stream.size());
  int16_t coef[64], blocks[6][64];
  while (pos < end) {
    for (int b = 0; b < 6; ++b) {
      if (!mdec_decode_rle_block(coef, b < 2 ? t.chroma : t.luma, stream.data(), &pos, end, nullptr)) return out;
      mdec_idct_reference(coef, scale.data(), blocks[b]);
    }
    for (int row = 0; row < 16; ++row) {
      int16_t y[16];
      const int top = row < 8 ? 2 : 4;
      for (int x = 0; x < 16; ++x) y[x] = blocks[top + x / 8][(row & 7) * 8 + (x & 7)];
      uint8_t rgb[48];
      mdec_row24_reference(y, blocks[1] + row / 2 * 8, blocks[0] + row / 2 * 8, false, rgb);
      out.insert(out.end(), rgb, rgb + 48);
    }
  }
  return out;
}

// Lays column-major 24-bit macroblocks out as a w x h RGB picture.
std::vector<uint8_t> assemble(const std::vector<uint8_t>& mbs, int w, int h) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3);
  const int rows = h / 16;
  for (size_t m = 0; m * 768 < mbs.size(); ++m) {
    const int mx = static_cast<int>(m) / rows, my = static_cast<int>(m) % rows;
    for (int r = 0; r < 16; ++r)
      std::memcpy(&pic[((static_cast<size_t>(my) * 16 + r) * w + mx * 16) * 3], &mbs[m * 768 + r * 48], 48);
  }
  return pic;
}

std::vector<uint8_t> words_to_bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b(words.size() * 4);
  for (size_t i = 0; i < words.size(); ++i)
    for (int k = 0; k < 4; ++k) b[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
  return b;
}

TEST(MdecStream, PictureRoundTripThroughTheDataPorts) {
  psx_cycle_count = 0;
  mdec_init();
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> source = kt::mdec_test_picture(kW, kH);
  const std::vector<uint16_t> stream = kt::mdec_encode_picture(source.data(), kW, kH, tables);

  feed(kt::mdec_encoder_table_commands(tables));
  feed(kt::mdec_encoder_decode_command(stream, 2, false));
  MdecDebugState d;
  mdec_debug_get_state(&d);
  EXPECT_EQ(d.blocks_produced, 300u);
  // an odd halfword count is padded with an end code, which fails as Cr
  EXPECT_EQ(d.last_result, stream.size() % 2 ? 2u : 1u);
  const std::vector<uint8_t> decoded = words_to_bytes(drain());
  ASSERT_EQ(decoded.size(), 300u * 768);

  const std::vector<uint8_t> reference = reference_decode24(stream, tables);
  ASSERT_EQ(reference.size(), decoded.size());
  EXPECT_TRUE(decoded == reference);

  const std::vector<uint8_t> picture = assemble(decoded, kW, kH);
  const double psnr = kt::psnr_rgb(picture.data(), source.data(), source.size());
  EXPECT_GT(psnr, 30.0);
  RecordProperty("psnr_centi_db", static_cast<int>(psnr * 100));
  // a misplaced macroblock order or swapped chroma would wreck it
  const std::vector<uint8_t> wrong = assemble(std::vector<uint8_t>(decoded.begin() + 768, decoded.end()), kW, kH);
  EXPECT_LT(kt::psnr_rgb(wrong.data(), source.data(), source.size()), 25.0);
  EXPECT_EQ(mdec_recently_active(0), 1);
}

TEST(MdecStream, FifteenBitOutputMatchesTheTwentyFourBitColours) {
  mdec_init();
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> source = kt::mdec_test_picture(64, 48);
  const std::vector<uint16_t> stream = kt::mdec_encode_picture(source.data(), 64, 48, tables);
  feed(kt::mdec_encoder_table_commands(tables));
  feed(kt::mdec_encoder_decode_command(stream, 2, false));
  const std::vector<uint8_t> rgb = words_to_bytes(drain());
  feed(kt::mdec_encoder_decode_command(stream, 3, false));
  const std::vector<uint8_t> px = words_to_bytes(drain());
  ASSERT_EQ(rgb.size(), 12u * 768);
  ASSERT_EQ(px.size(), 12u * 512);
  for (size_t i = 0; i < px.size() / 2; ++i) {
    const uint16_t p = static_cast<uint16_t>(px[2 * i] | px[2 * i + 1] << 8);
    for (int c = 0; c < 3; ++c) {
      const unsigned u = rgb[3 * i + c];
      ASSERT_EQ((p >> (5 * c)) & 31u, std::min(31u, ((u & 0xFCu) + 4u) >> 3)) << i << " " << c;
    }
  }
}

}  // namespace

}  // namespace mdec_stream_test
