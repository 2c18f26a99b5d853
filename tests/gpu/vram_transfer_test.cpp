// CPU-to-VRAM uploads and VRAM-to-CPU reads through GP0 and GPUREAD on the
// software renderer: word accounting, wrap at the VRAM edge, mask bits, the
// read cursor and the debug histories.
#include "gp0_fixture.h"

namespace {

class VramTransfer : public Gp0Test {
 protected:
  void SetUp() override {
    Gp0Test::SetUp();
    vram = gpu_get_vram();
  }
  uint16_t& px(int x, int y) { return vram[y * 1024 + x]; }
  static void upload(int x, int y, int w, int h, const std::vector<uint32_t>& data) {
    gp0({0xA0000000u, xy(x, y), xy(w, h)});
    for (uint32_t d : data) gpu_write_gp0(d);
  }
  static std::vector<uint32_t> read_back(int x, int y, int w, int h, int words) {
    gp0({0xC0000000u, xy(x, y), xy(w, h)});
    std::vector<uint32_t> out;
    for (int i = 0; i < words; ++i) out.push_back(gpu_read_gpuread());
    return out;
  }
  static bool reading() { return (gpu_read_gpustat() >> 27) & 1; }
  uint16_t* vram = nullptr;
};

TEST_F(VramTransfer, OddUploadCommitsOnItsLastWordAndDropsTheSpareHalf) {
  px(13, 7) = 0x1234;
  gp0({0xA0000000u, xy(10, 7), xy(3, 1)});
  EXPECT_EQ(gpu_dma_vram_upload_words(), 2);
  gp0({0x00020001u});
  EXPECT_EQ(gpu_dma_vram_upload_words(), 1);
  gp0({0x7FFF0003u});
  EXPECT_EQ(gpu_dma_vram_upload_words(), 0);
  EXPECT_EQ(px(10, 7), 1);
  EXPECT_EQ(px(11, 7), 2);
  EXPECT_EQ(px(12, 7), 3);
  EXPECT_EQ(px(13, 7), 0x1234) << "the fourth half is dropped";
  gp0({0x020000F8u, xy(16, 7), xy(1, 1)});  // the next word is a command again
  EXPECT_EQ(px(16, 7), 31);
}

TEST_F(VramTransfer, ReadBackReturnsTheUploadIncludingTheWrapAtTheEdge) {
  std::vector<uint32_t> data;
  for (uint32_t i = 0; i < 8; ++i) data.push_back((2 * i + 1) | (2 * i + 2) << 16);
  upload(1020, 510, 8, 2, data);  // wraps into columns 0-3 and rows 510-511
  EXPECT_EQ(px(1020, 510), 1);
  EXPECT_EQ(px(1023, 510), 4);
  EXPECT_EQ(px(0, 510), 5);
  EXPECT_EQ(px(3, 510), 8);
  EXPECT_EQ(px(0, 511), 13);
  EXPECT_EQ(px(4, 510), 0) << "nothing beyond the rectangle";
  EXPECT_EQ(read_back(1020, 510, 8, 2, 8), data);
  EXPECT_FALSE(reading());
  // A rectangle that wraps vertically as well.
  upload(1022, 511, 4, 2, {0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u});
  EXPECT_EQ(px(1, 511), 4);
  EXPECT_EQ(px(1022, 0), 5);
  EXPECT_EQ(px(1, 0), 8);
  EXPECT_EQ(read_back(1022, 511, 4, 2, 4), (std::vector<uint32_t>{0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u}));
}

TEST_F(VramTransfer, MaskBitsDuringAnUpload) {
  px(101, 0) = 0x8001;
  gp0({0xE6000002u});  // check the mask bit
  upload(100, 0, 4, 1, {0x00220011u, 0x00440033u});
  EXPECT_EQ(px(100, 0), 0x0011);
  EXPECT_EQ(px(101, 0), 0x8001) << "a masked pixel survives, also after the commit";
  EXPECT_EQ(read_back(100, 0, 4, 1, 2), (std::vector<uint32_t>{0x80010011u, 0x00440033u}));
  gp0({0xE6000001u});  // set the mask bit, no check
  upload(100, 0, 2, 1, {0x00220011u});
  EXPECT_EQ(px(100, 0), 0x8011);
  EXPECT_EQ(px(101, 0), 0x8022);
}

TEST_F(VramTransfer, ReadCursorAndStatus) {
  px(50, 5) = 0x1111;
  px(51, 5) = 0x2222;
  px(52, 5) = 0x3333;
  gp0({0xC0000000u, xy(50, 5), xy(1, 1)});
  EXPECT_TRUE(reading());
  EXPECT_EQ(gpu_read_gpuread(), 0x22221111u) << "the pixel to the right fills the high half";
  EXPECT_FALSE(reading());
  // 3 x 2: rows continue in the next word.
  px(50, 6) = 0x4444;
  px(51, 6) = 0x5555;
  px(52, 6) = 0x6666;
  EXPECT_EQ(read_back(50, 5, 3, 2, 3), (std::vector<uint32_t>{0x22221111u, 0x44443333u, 0x66665555u}));
  EXPECT_FALSE(reading());
  // With no read running GPUREAD answers the latch and leaves VRAM alone.
  gpu_write_gp1(0x10000007u);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
}

TEST_F(VramTransfer, UploadHistoryKeepsTheFirst128) {
  while (gpu_get_a0_count() < 127) upload(0, 0, 1, 1, {0u});
  const int before = gpu_get_a0_count();
  upload(7, 8, 4, 1, {0xAAAA5555u, 0x12345678u});
  const int index = before;  // the 128th record, or an older one if already full
  if (before < 128) {
    int x, y, w, h;
    uint32_t first, second, count;
    ASSERT_EQ(gpu_get_a0_history(index, &x, &y, &w, &h, &first, &second, &count), 1);
    EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{7, 8, 4, 1}));
    EXPECT_EQ(first, 0xAAAA5555u);
    EXPECT_EQ(second, 0x12345678u);
    EXPECT_EQ(count, 2u);
  }
  upload(9, 9, 1, 1, {0u});
  EXPECT_EQ(gpu_get_a0_count(), 128) << "the 129th upload is not recorded";
  EXPECT_EQ(gpu_get_a0_history(128, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_get_a0_history(-1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_get_a0_src(200, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(VramTransfer, ReadHistoryIsARingOfTheLast256) {
  px(0, 0) = 0xBEEF;
  const uint64_t start = gpu_get_c0_total();
  for (int i = 0; i < 257; ++i) read_back(i, 0, 2, 1, 1);
  EXPECT_EQ(gpu_get_c0_total(), start + 257);
  EXPECT_EQ(gpu_get_c0_count(), 256);
  // The oldest record kept is the read started 256 reads ago.
  int x = -1, w = -1;
  uint32_t first = 0, count = 0;
  ASSERT_EQ(gpu_get_c0_history(0, &x, nullptr, &w, nullptr, nullptr, nullptr, nullptr, &first, nullptr, &count), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(gpu_get_c0_history(255, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &first, nullptr,
                               nullptr),
            1);
  EXPECT_EQ(x, 256);
  EXPECT_EQ(gpu_get_c0_history(256, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
            0);
}

}  // namespace
