// End to end: a guest movie player feeds the encoded test picture to the MDEC
// by DMA channel 0, reads each column of macroblocks back by DMA channel 1
// and uploads it to VRAM by DMA channel 2 with the display in 24-bit mode;
// the 24-bit scanout shows the decoded picture where columns were uploaded
// and black where they were not, whatever VRAM held before.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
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

class MdecGuest : public kt::GuestMachineTest {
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

  // Encodes the test picture, keeps what the MDEC makes of it through its
  // data ports, places the command words for the guest, puts a stale picture
  // in VRAM and runs the player; false (with a failure) when it did not end.
  bool play(int slices, int vblanks) {
    const kt::MdecEncoderTables tables = kt::mdec_encoder_default_tables();
    source = kt::mdec_test_picture(kW, kH);
    const std::vector<uint16_t> stream = kt::mdec_encode_picture(source.data(), kW, kH, tables);
    const std::vector<uint32_t> table_cmds = kt::mdec_encoder_table_commands(tables);
    const std::vector<uint32_t> decode_cmd = kt::mdec_encoder_decode_command(stream, 2, false);

    mdec_test::feed(table_cmds);
    mdec_test::feed(decode_cmd);
    decoded = mdec_test::drain();
    EXPECT_EQ(decoded.size(), 20u * kSliceWords);
    if (decoded.size() != 20u * kSliceWords) return false;
    mdec_init();

    EXPECT_LT(decode_cmd.size() * 4, size_t(kBuffer - kDecode));
    put_words(kTables, table_cmds);
    put_words(kDecode, decode_cmd);
    const uint32_t args[9] = {kTables,     uint32_t(table_cmds.size()), kDecode, uint32_t(decode_cmd.size()),
                              uint32_t(slices), kSliceWords,            kBuffer, uint32_t(kH),
                              uint32_t(vblanks)};
    std::memcpy(memory_get_ram_ptr() + 0x1400, args, sizeof args);

    // A stale picture in VRAM: only the uploaded span may show.
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(0x5A5A + i * 7);
    gpu_set_depth24_crop_to_picture(1);

    if (!load("mdec_movie")) return false;
    box = run(100'000'000);
    if (!box) return false;
    EXPECT_EQ(box->status, 0u) << "1-3: DMA channel that never finished, 4: no VBlank";
    EXPECT_EQ(box->results.size(), 3u);
    return box->status == 0 && box->results.size() == 3;
  }

  // The 24-bit scanout of the display as a 320x240 image.
  static std::vector<uint32_t> scanout() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    EXPECT_EQ(info.depth24, 1);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, kH);
    std::vector<uint32_t> img(size_t(kW) * info.screen_height);
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, img.data(), kW, 0), kH);
    return std::vector<uint32_t>(img.begin() + info.screen_origin_y * kW,
                                 img.begin() + (info.screen_origin_y + kH) * kW);
  }

  // VRAM holds the decoded columns: macroblock (col, my) row r at column
  // col * 24, row my * 16 + r.
  void expect_columns_in_vram(int slices) const {
    const uint16_t* vram = gpu_get_vram();
    for (int col = 0; col < slices; ++col)
      for (int my = 0; my < 15; ++my)
        for (int r = 0; r < 16; ++r)
          for (int h = 0; h < 24; ++h) {
            const uint32_t w = decoded[size_t(col * 15 + my) * 192 + r * 12 + h / 2];
            ASSERT_EQ(vram[(my * 16 + r) * 1024 + col * 24 + h], uint16_t(h & 1 ? w >> 16 : w))
                << "column " << col << " macroblock " << my << " row " << r;
          }
  }

  std::vector<uint8_t> source;
  std::vector<uint32_t> decoded;
  std::optional<kt::Mailbox> box;
};

class MdecGuestSlices : public MdecGuest, public ::testing::WithParamInterface<int> {};

TEST_P(MdecGuestSlices, ScanoutShowsTheUploadedColumnsAndBlackBeyond) {
  const int slices = GetParam();
  ASSERT_TRUE(play(slices, 4));
  EXPECT_EQ(box->results[0], uint32_t(slices));
  EXPECT_NE(box->results[2] & (1u << 21), 0u) << "GPUSTAT: 24-bit display";
  if (slices == 20) {
    EXPECT_NE(box->results[1] & 0x80000000u, 0u) << "MDEC output all read";
  }
  expect_columns_in_vram(slices);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, kW), slices * 16) << "pixels inside the uploaded span";
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 0) << "the hold has passed";

  const std::vector<uint32_t> img = scanout();
  std::vector<uint8_t> shown, wanted;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint32_t p = img[size_t(y) * kW + x];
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

TEST_F(MdecGuest, SlicesUploadedWhileThePresentHoldRunsDoNotCount) {
  // The picture size was just set and the player did not wait: its uploads
  // land in VRAM but leave the uploaded span empty, and presents are held.
  ASSERT_TRUE(play(20, 0));
  expect_columns_in_vram(20);
  EXPECT_EQ(gpu_depth24_rgb_limit(0, kW), 0);
  EXPECT_EQ(gpu_depth24_present_hold_tick(), 1) << "the next VBlank's present is skipped";
}

INSTANTIATE_TEST_SUITE_P(Slices, MdecGuestSlices, ::testing::Values(13, 20));

}  // namespace
