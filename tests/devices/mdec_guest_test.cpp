// End to end: a guest movie player feeds the encoded test picture to the MDEC
// by DMA channel 0, reads each column of macroblocks back by DMA channel 1
// and uploads it to VRAM by DMA channel 2 with the display in 24-bit mode;
// the 24-bit scanout shows the decoded picture where columns were uploaded
// and black where they were not, whatever VRAM held before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display24.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "mdec_test_support.h"
#include "support/guest_machine.h"
#include "support/mdec_encoder.h"

namespace {

namespace kt = kelvantor::test;

constexpr int kW = 320, kH = 240;
constexpr uint32_t kBlank = 0xFF000000u;
constexpr uint32_t kTables = 0x80100000u, kDecode = 0x80110000u, kBuffer = 0x80180000u;
constexpr uint32_t kSliceWords = 15 * 192;  // 15 macroblocks of 16x16 24-bit pixels

class MdecGuest : public kt::GuestMachineTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    GuestMachineTest::SetUp();
    gr_set_backend(0);
    sw_renderer_set_scale(1);
    gpu_init();
    gpu_depth24_reset();
    mdec_init();
  }
  void TearDown() override {
    gpu_set_depth24_crop_to_picture(0);
    GuestMachineTest::TearDown();
  }
  static void put_words(uint32_t address, const std::vector<uint32_t>& words) {
    std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), words.data(), words.size() * 4);
  }
};

TEST_P(MdecGuest, ScanoutShowsTheUploadedColumnsAndBlackBeyond) {
  const int slices = GetParam();
  const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
  const std::vector<uint8_t> source = kt::mdec_test_picture(kW, kH);
  const std::vector<uint16_t> stream = kt::mdec_encode_picture(source.data(), kW, kH, tables);
  const std::vector<uint32_t> table_cmds = kt::mdec_encoder_table_commands(tables);
  const std::vector<uint32_t> decode_cmd = kt::mdec_encoder_decode_command(stream, 2, false);

  // What the MDEC gives for this stream through its data ports.
  mdec_test::feed(table_cmds);
  mdec_test::feed(decode_cmd);
  const std::vector<uint32_t> decoded = mdec_test::drain();
  ASSERT_EQ(decoded.size(), 20u * kSliceWords);
  mdec_init();

  ASSERT_LT(decode_cmd.size() * 4, size_t(kBuffer - kDecode));
  put_words(kTables, table_cmds);
  put_words(kDecode, decode_cmd);
  const uint32_t args[8] = {kTables, uint32_t(table_cmds.size()), kDecode, uint32_t(decode_cmd.size()),
                            uint32_t(slices), kSliceWords, kBuffer, uint32_t(kH)};
  std::memcpy(memory_get_ram_ptr() + 0x1400, args, sizeof args);

  // A stale picture in VRAM: only the uploaded span may show.
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x5A5A + i * 7);
  gpu_set_depth24_crop_to_picture(1);

  ASSERT_TRUE(load("mdec_movie"));
  const auto box = run(100'000'000);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->status, 0u) << "1-3: DMA channel that never finished, 4: no VBlank";
  ASSERT_EQ(box->results.size(), 3u);
  EXPECT_EQ(box->results[0], uint32_t(slices));
  EXPECT_NE(box->results[2] & (1u << 21), 0u) << "GPUSTAT: 24-bit display";
  if (slices == 20) {
    EXPECT_NE(box->results[1] & 0x80000000u, 0u) << "MDEC output all read";
  }

  // VRAM holds the decoded columns: macroblock (col, my) row r at column
  // col * 24, row my * 16 + r.
  for (int col = 0; col < slices; ++col)
    for (int my = 0; my < 15; ++my)
      for (int r = 0; r < 16; ++r)
        for (int h = 0; h < 24; ++h) {
          const uint32_t w = decoded[size_t(col * 15 + my) * 192 + r * 12 + h / 2];
          ASSERT_EQ(vram[(my * 16 + r) * 1024 + col * 24 + h], uint16_t(h & 1 ? w >> 16 : w))
              << "column " << col << " macroblock " << my << " row " << r;
        }

  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  ASSERT_EQ(info.depth24, 1);
  ASSERT_EQ(info.width, kW);
  ASSERT_EQ(info.height, kH);
  std::vector<uint32_t> img(size_t(kW) * info.screen_height);
  ASSERT_EQ(gpu_depth24_stage_scanout(&info, img.data(), kW, 0), kH);
  std::vector<uint8_t> shown, wanted;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = img[size_t(info.screen_origin_y + y) * kW + x];
      if (x >= slices * 16) {
        ASSERT_EQ(p, kBlank) << "not uploaded yet: " << x << "," << y;
        continue;
      }
      const uint8_t* s = &source[(size_t(y) * kW + x) * 3];
      shown.insert(shown.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
      wanted.insert(wanted.end(), s, s + 3);
    }
  EXPECT_GT(kt::psnr_rgb(shown.data(), wanted.data(), shown.size()), 30.0) << "the picture shows";
}

INSTANTIATE_TEST_SUITE_P(Slices, MdecGuest, ::testing::Values(13, 20));

}  // namespace
