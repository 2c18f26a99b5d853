// The PNG writer: pictures spanning several stored deflate blocks decode
// back exactly; empty pictures and unwritable places write nothing.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <unistd.h>

#include <filesystem>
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

}  // namespace
