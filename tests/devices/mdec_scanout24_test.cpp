// 24-bit display scanout of movie pictures: the uploaded span, row marks
// while the MDEC streams, the present hold after a size change, staging into
// a 32-bit image, and a decoded movie frame uploaded column by column.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "mdec_test_support.h"
#include "support/mdec_encoder.h"

namespace mdec_scanout24_test {

using namespace mdec_test;
namespace kt = kelvantor::test;

namespace {

constexpr uint32_t kBlank = 0xFF000000u;

// Writes byte `b` of a VRAM row (little-endian 16-bit pixels).
void put_byte(int row, int b, uint8_t v) {
  uint16_t& px = gpu_get_vram()[row * 1024 + b / 2];
  px = static_cast<uint16_t>((b & 1) ? (px & 0x00FF) | v << 8 : (px & 0xFF00) | v);
}

uint8_t pattern(int row, int b) { return static_cast<uint8_t>(row * 7 + b * 13 + 1); }

uint32_t argb_at(int row, int b) {
  return kBlank | static_cast<uint32_t>(pattern(row, b)) << 16 | static_cast<uint32_t>(pattern(row, b + 1)) << 8 |
         pattern(row, b + 2);
}

class Scanout24 : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_cycle_count = 100000000;  // far from any colour decode
    mdec_init();
    gpu_init();
    gpu_depth24_reset();
    gpu_set_depth24_crop_to_picture(0);
    for (int row = 0; row < 512; ++row)
      for (int b = 0; b < 2048; ++b) put_byte(row, b, pattern(row, b));
  }
  static void set_depth24(bool on) {
    gpu_write_gp1(on ? 0x08000011u : 0x08000001u);  // 320 wide; the GPU drops the span on a change
  }
  static GpuDisplayInfo info() {
    GpuDisplayInfo i;
    gpu_get_display_info(&i);
    return i;
  }
  // A colour decode "now", so that the MDEC counts as streaming.
  static void movie_decode() {
    feed({0x30000006u});
    feed(flat_macroblock_words(0));
    drain();
  }
};

TEST_F(Scanout24, RgbLimitFollowsTheUploadedSpan) {
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 0), 0);
  EXPECT_EQ(gpu_depth24_rgb_limit(5, 77), 77);  // 15-bit display
  set_depth24(true);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);  // nothing uploaded
  gpu_depth24_on_upload(0, 0, 480, 240, 1);
  struct Case {
    int x, width, expected;
  } cases[] = {
      {0, 640, 320}, {0, 100, 100}, {400, 640, 53}, {478, 10, 1}, {479, 10, 0}, {480, 10, 0}, {1024, 640, 320},
  };
  for (const Case& c : cases) EXPECT_EQ(gpu_depth24_rgb_limit(c.x, c.width), c.expected) << c.x << " " << c.width;
  // spans only grow, and stop at the VRAM edge
  gpu_depth24_on_upload(0, 0, 240, 240, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 640), 320);
  gpu_depth24_on_upload(900, 0, 400, 10, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 1000), 682);
  gpu_depth24_upload_span_reset();
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
  // uploads while the display is 15-bit change nothing
  gpu_depth24_on_upload(0, 0, 480, 240, 0);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
  gpu_depth24_on_upload(0, 0, 480, 240, 1);
  set_depth24(false);
  set_depth24(true);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);  // a depth change drops the span
}

TEST_F(Scanout24, RowConversionReadsThreeBytesPerPixel) {
  set_depth24(true);
  struct Case {
    int display_x, display_y, row;
    int first_byte;  // of pixel 0
    int available;   // pixels before the row end
    int vram_row;
  } cases[] = {
      {0, 0, 0, 0, 682, 0},
      {1, 10, 5, 2, 682, 15},
      {1022, 0, 3, 2044, 1, 3},
      {1023, 0, 0, 2046, 0, 0},
      {1025, 500, 20, 2, 682, 8},  // x reduced modulo 1024, rows wrap at 512
  };
  std::vector<uint32_t> out(700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display_x);
    GpuDisplayInfo i = info();
    i.display_x = c.display_x;
    i.display_y = c.display_y;
    std::fill(out.begin(), out.end(), 0x12345678u);
    gpu_depth24_present_row(&i, c.row, out.data(), 700);
    for (int p = 0; p < 700; ++p) {
      if (p < c.available)
        ASSERT_EQ(out[p], argb_at(c.vram_row, c.first_byte + 3 * p)) << p;
      else
        ASSERT_EQ(out[p], kBlank) << p;
    }
  }
}

TEST_F(Scanout24, RowsNotUploadedWhileStreamingAreBlack) {
  set_depth24(true);
  GpuDisplayInfo i = info();
  i.display_x = 0;
  i.display_y = 0;
  std::vector<uint32_t> out(320);
  gpu_depth24_on_upload(0, 100, 240, 1, 1);  // marked before any stream: forgotten when it starts
  movie_decode();
  gpu_depth24_on_upload(0, 0, 240, 16, 1);
  gpu_depth24_on_upload(0, 510, 240, 4, 1);   // wraps to rows 510, 511, 0, 1
  for (int row : {0, 1, 15, 510, 511}) {
    gpu_depth24_present_row(&i, row, out.data(), 320);
    EXPECT_EQ(out[0], argb_at(row, 0)) << row;
  }
  for (int row : {16, 100, 509}) {
    gpu_depth24_present_row(&i, row, out.data(), 320);
    for (uint32_t p : out) ASSERT_EQ(p, kBlank) << row;
  }
  // a copy carries the marks of its source rows, read before any is written
  gpu_depth24_on_copy(8, 12, 8, 1);  // rows 8-15 -> 12-19
  for (int row : {16, 19}) {
    gpu_depth24_present_row(&i, row, out.data(), 320);
    EXPECT_EQ(out[0], argb_at(row, 0)) << row;
  }
  gpu_depth24_present_row(&i, 20, out.data(), 320);
  EXPECT_EQ(out[0], kBlank);
  // the stream stops: every row shows
  psx_cycle_count += 10ull * 338688 + 169344 + 1;
  gpu_depth24_present_row(&i, 100, out.data(), 320);
  EXPECT_EQ(out[0], argb_at(100, 0));
  // a loaded save state forgets the marks and the stream
  movie_decode();
  gpu_depth24_on_upload(0, 40, 240, 1, 1);
  gpu_depth24_on_savestate_loaded();
  gpu_depth24_present_row(&i, 40, out.data(), 320);
  EXPECT_EQ(out[0], kBlank);
}

TEST_F(Scanout24, HeightChangeHoldsThreePresents) {
  set_depth24(true);
  gpu_depth24_on_display_height(240, 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  gpu_depth24_on_upload(0, 0, 480, 240, 1);  // during the hold the span stays
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  gpu_depth24_on_upload(0, 0, 480, 240, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
  // the same height again, an empty height, or a 15-bit display: no hold
  gpu_depth24_on_display_height(240, 1);
  gpu_depth24_on_display_height(0, 1);
  gpu_depth24_on_display_height(224, 0);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 320);
  // 224 was recorded by the 15-bit change; 240 now differs again
  gpu_depth24_on_display_height(240, 1);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);

  uint32_t words[3];
  gpu_depth24_snapshot_words(words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 2u | 1u << 8 | 0x200u);
  EXPECT_EQ(words[2], 240u);
  gpu_depth24_reset();
  gpu_depth24_snapshot_restore(words[0], words[1], words[2]);
  uint32_t again[3];
  gpu_depth24_snapshot_words(again);
  EXPECT_EQ(std::vector<uint32_t>(again, again + 3), std::vector<uint32_t>(words, words + 3));
  // an older present word without bit 9: skip is (bits 0-8 non-zero)
  gpu_depth24_snapshot_restore(480, 0x001, 240);
  gpu_depth24_snapshot_words(again);
  EXPECT_EQ(again[1], 1u | 1u << 8 | 0x200u);
}

TEST_F(Scanout24, StagingBlanksAndCrops) {
  // the height is set before the switch to 24 bits, so no present hold runs
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);  // 240 lines
  set_depth24(true);
  GpuDisplayInfo i = info();
  i.display_x = 0;
  i.display_y = 0;
  ASSERT_EQ(i.height, 240);
  ASSERT_EQ(i.screen_height, 240);
  const int stride = 640;
  std::vector<uint32_t> img(static_cast<size_t>(stride) * 240, 0x11111111u);
  EXPECT_EQ(gpu_depth24_stage_scanout(nullptr, img.data(), stride, 0), 0);
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, nullptr, stride, 0), 0);
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, img.data(), 0, 0), 0);

  gpu_depth24_on_upload(0, 0, 480, 240, 1);
  struct Case {
    bool crop;
    int margin;
    int visible;  // columns shown before the blank tail
  } cases[] = {{false, 0, 640}, {true, 0, 320}, {false, 8, 320}, {true, 400, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin);
    gpu_set_depth24_crop_to_picture(c.crop);
    EXPECT_EQ(gpu_depth24_stage_scanout(&i, img.data(), stride, c.margin), 240);
    for (int row : {0, 239})
      for (int x : {0, c.visible - 1, c.visible, stride - 1}) {
        if (x >= stride) continue;
        const uint32_t want = x < c.visible ? argb_at(row, 3 * x) : kBlank;
        EXPECT_EQ(img[static_cast<size_t>(row) * stride + x], want) << row << "," << x;
      }
  }
  gpu_set_depth24_crop_to_picture(0);

  // picture rows land at the origin, starting from the clip line
  i.screen_origin_y = 10;
  i.clip_top = 3;
  i.height = 100;
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, img.data(), stride, 0), 100);
  EXPECT_EQ(img[0], kBlank);
  EXPECT_EQ(img[static_cast<size_t>(10) * stride], argb_at(3, 0));
  EXPECT_EQ(img[static_cast<size_t>(109) * stride], argb_at(102, 0));
  EXPECT_EQ(img[static_cast<size_t>(110) * stride], kBlank);
  i.screen_origin_y = 240;
  EXPECT_EQ(gpu_depth24_stage_scanout(&i, img.data(), stride, 0), 0);
  for (uint32_t p : img) ASSERT_EQ(p, kBlank);
}

TEST_F(Scanout24, MovieFrameUploadedColumnByColumn) {
  // A 320x240 frame decoded by the MDEC and uploaded in 16-pixel columns
  // (24 VRAM halfwords wide each); the scanout shows the uploaded columns
  // and black beyond them.
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> source = kt::mdec_test_picture(320, 240);
  const std::vector<uint16_t> stream = kt::mdec_encode_picture(source.data(), 320, 240, tables);
  feed(kt::mdec_encoder_table_commands(tables));
  feed(kt::mdec_encoder_decode_command(stream, 2, false));
  std::vector<uint32_t> words = drain();
  ASSERT_EQ(words.size(), 300u * 192);

  set_depth24(true);
  gpu_write_gp1(0x05000000u);                      // display start 0,0
  gpu_write_gp1(0x07000000u | 16u | 256u << 10);   // 240 lines
  for (int i = 0; i < 3; ++i) gpu_depth24_present_hold_tick();
  gpu_set_depth24_crop_to_picture(1);
  const int columns = 13;
  uint16_t* vram = gpu_get_vram();
  for (int col = 0; col < columns; ++col) {
    for (int my = 0; my < 15; ++my) {
      const uint32_t* mb = &words[static_cast<size_t>(col * 15 + my) * 192];
      for (int r = 0; r < 16; ++r)
        for (int h = 0; h < 24; ++h) {
          const uint32_t w = mb[r * 12 + h / 2];
          vram[(my * 16 + r) * 1024 + col * 24 + h] = static_cast<uint16_t>(h & 1 ? w >> 16 : w);
        }
    }
    gpu_depth24_on_upload(col * 24, 0, 24, 240, 1);
  }
  const GpuDisplayInfo i = info();
  ASSERT_EQ(i.width, 320);
  std::vector<uint32_t> img(static_cast<size_t>(320) * i.screen_height);
  ASSERT_EQ(gpu_depth24_stage_scanout(&i, img.data(), 320, 0), 240);
  std::vector<uint8_t> shown, wanted;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const uint32_t p = img[static_cast<size_t>(y) * 320 + x];
      if (x >= columns * 16) {
        ASSERT_EQ(p, kBlank) << y << "," << x;
        continue;
      }
      const uint8_t* s = &source[(static_cast<size_t>(y) * 320 + x) * 3];
      shown.insert(shown.end(), {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)});
      wanted.insert(wanted.end(), s, s + 3);
    }
  EXPECT_GT(kt::psnr_rgb(shown.data(), wanted.data(), shown.size()), 30.0);
}

}  // namespace

}  // namespace mdec_scanout24_test
