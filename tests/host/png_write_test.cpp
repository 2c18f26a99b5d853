// The PNG writer: pictures spanning several stored deflate blocks decode
// back exactly; empty pictures and unwritable places write nothing.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/png_write.h"

namespace {

namespace fs = std::filesystem;

TEST(PngWrite, RoundTripsAcrossStoredBlocks) {
  struct Row {
    int w, h;
  };
  // 1x1; 200x200 (120,200 bytes of scanlines: two stored blocks); 640x480
  // (about 922 KB: fifteen blocks).
  const Row rows[] = {{1, 1}, {200, 200}, {640, 480}, {3, 7}};
  for (const Row &r : rows) {
    std::vector<uint8_t> rgb(static_cast<size_t>(r.w) * r.h * 3 + 5);  // padded stride below
    const size_t stride = static_cast<size_t>(r.w) * 3;
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
    const std::string png = png_encode_rgb24(rgb.data(), r.w, r.h, stride);
    ASSERT_FALSE(png.empty());
    int w = 0, h = 0, comp = 0;
    unsigned char *back = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()),
                                                static_cast<int>(png.size()), &w, &h, &comp, 3);
    ASSERT_NE(back, nullptr) << r.w << "x" << r.h << ": " << stbi_failure_reason();
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    EXPECT_EQ(std::vector<uint8_t>(back, back + stride * r.h), std::vector<uint8_t>(rgb.begin(), rgb.begin() + stride * r.h))
        << r.w << "x" << r.h;
    stbi_image_free(back);
  }
}

// The IDAT chunk's data of an encoded PNG (the chunk after IHDR).
std::string idat_of(const std::string &png) {
  const size_t at = 8 + 8 + 13 + 4;  // signature, IHDR header, data, CRC
  const uint32_t len = uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                       uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
  EXPECT_EQ(png.substr(at + 4, 4), "IDAT");
  return png.substr(at + 8, len);
}

TEST(PngWrite, OneWhitePixelGivesTheFifteenByteStream) {
  const uint8_t white[3] = {0xFF, 0xFF, 0xFF};
  const std::string idat = idat_of(png_encode_rgb24(white, 1, 1, 3));
  const uint8_t want[15] = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00,
                            0xFF, 0xFF, 0xFF, 0x05, 0xFE, 0x02, 0xFE};
  EXPECT_EQ(idat, std::string(reinterpret_cast<const char *>(want), sizeof want));
}

TEST(PngWrite, StoredBlocksSplitAfter65535FilteredBytes) {
  // (3w + 1) * h filtered bytes: 1285 * 51 = 65535; 65536 * 1 = 65536.
  const struct {
    int w, h;
    size_t filtered, blocks;
  } cases[] = {{428, 51, 65535, 1}, {21845, 1, 65536, 2}};
  for (const auto &c : cases) {
    ASSERT_EQ(size_t(3 * c.w + 1) * c.h, c.filtered);
    std::vector<uint8_t> rgb(size_t(c.w) * c.h * 3, 0x5A);
    const std::string idat = idat_of(png_encode_rgb24(rgb.data(), c.w, c.h, size_t(c.w) * 3));
    // 2 header bytes, 5 per block, the bytes, 4 of Adler-32.
    EXPECT_EQ(idat.size(), 2 + 5 * c.blocks + c.filtered + 4) << c.filtered;
    EXPECT_EQ(uint8_t(idat[2]), c.blocks == 1 ? 1 : 0) << "first block final only when alone";
    if (c.blocks == 2) {
      const size_t second = 2 + 5 + 65535;
      EXPECT_EQ(uint8_t(idat[second]), 1);
      EXPECT_EQ(uint8_t(idat[second + 1]), 1) << "LEN 1";
      EXPECT_EQ(uint8_t(idat[second + 2]), 0);
      EXPECT_EQ(uint8_t(idat[second + 3]), 0xFE) << "NLEN";
      EXPECT_EQ(uint8_t(idat[second + 4]), 0xFF);
    }
  }
}

TEST(PngWrite, NothingIsWrittenForAnEmptyPictureOrAnUnwritablePlace) {
  const uint8_t px[3] = {1, 2, 3};
  EXPECT_TRUE(png_encode_rgb24(px, 0, 1, 3).empty());
  EXPECT_TRUE(png_encode_rgb24(px, 1, 0, 3).empty());
  EXPECT_TRUE(png_encode_rgb24(nullptr, 1, 1, 3).empty());
  const fs::path dir = fs::temp_directory_path() / ("kv_png_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  EXPECT_FALSE(png_write_rgb24((dir / "empty.png").string(), px, 0, 0, 3));
  EXPECT_FALSE(png_write_rgb24((dir / "missing" / "x.png").string(), px, 1, 1, 3));
  EXPECT_TRUE(fs::is_empty(dir)) << "no file and no temp file left behind";
  EXPECT_TRUE(png_write_rgb24((dir / "ok.png").string(), px, 1, 1, 3));
  EXPECT_TRUE(fs::exists(dir / "ok.png"));
  fs::remove_all(dir);
}

TEST(PngWrite, OnePixelFileMatchesItsGoldenBytes) {
  const uint8_t px[3] = {0x12, 0x34, 0x56};
  const uint8_t golden[72] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
      0x0F, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x00, 0xF8,
      0x00, 0x9D, 0xF8, 0xD7, 0x64, 0x8C, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(png_encode_rgb24(px, 1, 1, 3), std::string(reinterpret_cast<const char *>(golden), sizeof golden));
  // The stream form writes the same bytes to a file; a stream that cannot
  // take them reports the failure.
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(png_write_rgb(f, px, 1, 1, 3));
  std::rewind(f);
  char back[80];
  EXPECT_EQ(std::fread(back, 1, sizeof back, f), sizeof golden);
  EXPECT_EQ(std::memcmp(back, golden, sizeof golden), 0);
  std::fclose(f);
  std::FILE *ro = std::fopen("/dev/null", "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(png_write_rgb(ro, px, 1, 1, 3));
  std::fclose(ro);
}

TEST(PngWrite, RandomSizesDecodeToTheirPixels) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 24; ++round) {
    const int w = 1 + int(rng() % 700), h = 1 + int(rng() % 300);
    const size_t stride = size_t(w) * 3 + rng() % 7;
    std::vector<uint8_t> rgb(stride * h);
    for (uint8_t &b : rgb) b = uint8_t(rng());
    const std::string png = png_encode_rgb24(rgb.data(), w, h, stride);
    int bw = 0, bh = 0, comp = 0;
    unsigned char *back = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()), int(png.size()), &bw,
                                                &bh, &comp, 3);
    ASSERT_NE(back, nullptr) << w << "x" << h;
    ASSERT_EQ(bw, w);
    ASSERT_EQ(bh, h);
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(std::memcmp(back + size_t(y) * w * 3, rgb.data() + y * stride, size_t(w) * 3), 0) << w << "x" << h << " row " << y;
    stbi_image_free(back);
  }
}

}  // namespace

namespace {

// The channel form: 3 channels give the same bytes as the RGB writer, 4 give
// an RGBA file that decodes to its pixels; other counts write nothing.
TEST(PngWrite, ChannelFormRgbAndRgba) {
  std::vector<uint8_t> rgba(17 * 5 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + 11);
  for (int channels : {3, 4}) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_channels(f, rgba.data(), 17, 5, channels));
    std::string png(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    ASSERT_EQ(std::fread(png.data(), 1, png.size(), f), png.size());
    std::fclose(f);
    EXPECT_EQ(uint8_t(png[25]), channels == 4 ? 6 : 2);
    if (channels == 3) EXPECT_EQ(png, png_encode_rgb24(rgba.data(), 17, 5, 17 * 3));
    int w = 0, h = 0, comp = 0;
    unsigned char *back = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()), int(png.size()), &w,
                                                &h, &comp, channels);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(comp, channels);
    EXPECT_EQ(std::memcmp(back, rgba.data(), size_t(17) * 5 * channels), 0);
    stbi_image_free(back);
  }
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  for (int channels : {0, 1, 2, 5}) EXPECT_FALSE(png_write_channels(f, rgba.data(), 17, 5, channels)) << channels;
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
}

}  // namespace
