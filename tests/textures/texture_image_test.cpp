#include "textures/texture_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "image_fixtures.h"

using texfix::Bytes;

namespace {

std::atomic<int> g_pixel_allocs{0};
void count_pixel_alloc(size_t) { g_pixel_allocs.fetch_add(1); }

class TextureImage : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pixel_allocs = 0;
    texture_image_set_alloc_hook(count_pixel_alloc);
  }
  void TearDown() override { texture_image_set_alloc_hook(nullptr); }
};

Bytes with_prefix(std::initializer_list<uint8_t> head, size_t size) {
  Bytes b(head);
  b.resize(size, 0x11);
  return b;
}

Bytes riff_webp_junk() {
  Bytes b = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P', 'J', 'U', 'N', 'K'};
  b.resize(28, 0);
  return b;
}

// A 16x16 baseline JPEG header whose DC table declares 300 codes (255 of
// nine bits, 45 of ten: a valid prefix code, so the decoder's own checks pass
// while its 257-entry table overflows), then a frame header.
Bytes jpeg_with_300_code_table() {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x3F, 0x00};
  const uint8_t counts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 255, 45, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), counts, counts + 16);
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<uint8_t>(i));
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                         0x01, 0x11, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0xFF, 0xD9};
  b.insert(b.end(), sof, sof + sizeof sof);
  return b;
}

struct RefusalRow {
  const char* label;
  Bytes data;
  size_t limit;
  const char* error;
};

}  // namespace

TEST_F(TextureImage, RefusalsGiveFixedTextsAndAllocateNoPixels) {
  const size_t k64 = kTextureImageMaxEncoded;
  Bytes good_png = texfix::png_rgba(16, 16, texfix::pattern_rgba(16, 16));
  std::vector<RefusalRow> rows = {
      {"one byte", {0x89}, k64, "texture image must be PNG, JPEG, or WebP"},
      {"seven PNG signature bytes", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A}, k64,
       "texture image must be PNG, JPEG, or WebP"},
      {"FF D8 without a header", {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03, 0x04}, k64,
       "malformed JPEG texture image header"},
      {"JPEG with a 300-code Huffman table", jpeg_with_300_code_table(), k64, "malformed JPEG texture image header"},
      {"PNG signature then junk", with_prefix({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 40), k64,
       "malformed PNG texture image header"},
      {"RIFF WEBP without a bitstream", riff_webp_junk(), k64, "malformed WebP texture image header"},
      {"text file", with_prefix({'h', 'e', 'l', 'l', 'o'}, 64), k64, "texture image must be PNG, JPEG, or WebP"},
      {"animated WebP", texfix::webp_animated(8, 8), k64, "animated WebP texture images are unsupported"},
      // stb_image itself refuses a header whose decode would pass 1 GiB.
      {"60-byte PNG claiming 30000x30000", texfix::png_header_only(30000, 30000, 60), k64,
       "malformed PNG texture image header"},
      {"60-byte PNG claiming 9000x9000", texfix::png_header_only(9000, 9000, 60), k64,
       "texture image dimensions exceed 8192 pixels per side"},
      {"8193 wide", texfix::png_header_only(8193, 1), k64, "texture image dimensions exceed 8192 pixels per side"},
      {"8192 x 2049", texfix::png_header_only(8192, 2049), k64,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"512 x 513 under a 1 MiB limit", texfix::png_header_only(512, 513), 1048576,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"16x16 under a 1023-byte limit", good_png, 1023,
       "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
      {"64 MiB + 1", Bytes(kTextureImageMaxEncoded + 1, 0x89), k64, "texture image exceeds 64 MiB encoded limit"},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.label);
    TextureImageProbe probe{7, 7, 7};
    std::string error = "stale";
    EXPECT_FALSE(texture_image_probe(row.data.data(), row.data.size(), row.limit, probe, error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(probe.width, 0u);
    EXPECT_EQ(probe.height, 0u);
    EXPECT_EQ(probe.format, 0u);

    DecodedTextureImage image;
    image.width = 3;
    image.rgba.assign(12, 1);
    EXPECT_FALSE(texture_image_decode(row.data.data(), row.data.size(), row.limit, image, error));
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.rgba.empty());
    EXPECT_EQ(g_pixel_allocs.load(), 0) << "a refusal allocated pixels";
  }
}

TEST_F(TextureImage, EmptyInputs) {
  TextureImageProbe probe;
  std::string error;
  uint8_t byte = 0;
  EXPECT_FALSE(texture_image_probe(nullptr, 10, kTextureImageMaxEncoded, probe, error));
  EXPECT_EQ(error, "texture image is empty");
  EXPECT_FALSE(texture_image_probe(&byte, 0, kTextureImageMaxEncoded, probe, error));
  EXPECT_EQ(error, "texture image is empty");
}

TEST_F(TextureImage, ProbeLimitsAtTheirEdges) {
  struct Row {
    uint32_t w, h;
    size_t limit;
  } rows[] = {{8192, 2048, kTextureImageMaxEncoded}, {512, 512, 1048576}, {1, 8192, kTextureImageMaxEncoded},
              {8192, 1, 32768}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
    Bytes png = texfix::png_header_only(row.w, row.h);
    TextureImageProbe probe;
    std::string error;
    ASSERT_TRUE(texture_image_probe(png.data(), png.size(), row.limit, probe, error)) << error;
    EXPECT_EQ(probe.width, row.w);
    EXPECT_EQ(probe.height, row.h);
    EXPECT_EQ(probe.format, kTextureImagePng);
    EXPECT_EQ(error, "");
  }
}

TEST_F(TextureImage, DecodesEveryFormatToRgba8) {
  const Bytes src = texfix::pattern_rgba(24, 10, 5);
  struct Row {
    const char* label;
    Bytes data;
    uint32_t format;
    int tolerance;  // per channel; JPEG is lossy and has no alpha
    bool has_alpha;
  } rows[] = {
      {"PNG", texfix::png_rgba(24, 10, src), kTextureImagePng, 0, true},
      {"lossless WebP with alpha", texfix::webp_lossless(24, 10, src), kTextureImageWebp, 0, true},
      {"JPEG", texfix::jpeg_rgb(24, 10, texfix::pattern_rgba(24, 10, 0)), kTextureImageJpeg, 48, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TextureImageProbe probe;
    std::string error;
    ASSERT_TRUE(texture_image_probe(row.data.data(), row.data.size(), kTextureImageMaxEncoded, probe, error)) << error;
    EXPECT_EQ(probe.format, row.format);
    DecodedTextureImage image;
    ASSERT_TRUE(texture_image_decode(row.data.data(), row.data.size(), kTextureImageMaxEncoded, image, error)) << error;
    ASSERT_EQ(image.width, 24u);
    ASSERT_EQ(image.height, 10u);
    ASSERT_EQ(image.rgba.size(), 24u * 10 * 4);
    const Bytes& want = row.format == kTextureImageJpeg ? texfix::pattern_rgba(24, 10, 0) : src;
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3) {
        EXPECT_EQ(image.rgba[i], row.has_alpha ? want[i] : 255) << "alpha at byte " << i;
        continue;
      }
      worst = std::max(worst, std::abs(int(image.rgba[i]) - int(want[i])));
    }
    EXPECT_LE(worst, row.tolerance);
  }
  EXPECT_GT(g_pixel_allocs.load(), 0);
}

TEST_F(TextureImage, PaletteAndSixteenBitPngsBecomeEightBitRgba) {
  std::string error;
  const std::vector<uint32_t> palette = {0xFF000080u, 0x00FF00FFu, 0x0000FF00u};
  Bytes pal = texfix::png_palette(5, 3, palette);
  DecodedTextureImage image;
  ASSERT_TRUE(texture_image_decode(pal.data(), pal.size(), kTextureImageMaxEncoded, image, error)) << error;
  ASSERT_EQ(image.rgba.size(), 5u * 3 * 4);
  for (uint32_t i = 0; i < 15; ++i) {
    const uint32_t c = palette[i % palette.size()];
    EXPECT_EQ(image.rgba[i * 4 + 0], uint8_t(c >> 24)) << i;
    EXPECT_EQ(image.rgba[i * 4 + 1], uint8_t(c >> 16)) << i;
    EXPECT_EQ(image.rgba[i * 4 + 2], uint8_t(c >> 8)) << i;
    EXPECT_EQ(image.rgba[i * 4 + 3], uint8_t(c)) << i;
  }

  Bytes deep = texfix::png_rgba16(4, 4, 0xABCD, 0x1234, 0xFF00, 0x8000);
  ASSERT_TRUE(texture_image_decode(deep.data(), deep.size(), kTextureImageMaxEncoded, image, error)) << error;
  ASSERT_EQ(image.rgba.size(), 4u * 4 * 4);
  for (size_t p = 0; p < 16; ++p) {
    EXPECT_EQ(image.rgba[p * 4 + 0], 0xAB);
    EXPECT_EQ(image.rgba[p * 4 + 1], 0x12);
    EXPECT_EQ(image.rgba[p * 4 + 2], 0xFF);
    EXPECT_EQ(image.rgba[p * 4 + 3], 0x80);
  }
}

TEST_F(TextureImage, TruncatedPayloadPassesTheProbeButFailsTheDecode) {
  Bytes png = texfix::png_rgba(64, 64, texfix::pattern_rgba(64, 64, 9));
  png.resize(png.size() / 2);
  TextureImageProbe probe;
  std::string error;
  ASSERT_TRUE(texture_image_probe(png.data(), png.size(), kTextureImageMaxEncoded, probe, error)) << error;
  DecodedTextureImage image;
  EXPECT_FALSE(texture_image_decode(png.data(), png.size(), kTextureImageMaxEncoded, image, error));
  EXPECT_EQ(error, "malformed PNG/JPEG texture image payload");
  EXPECT_EQ(image.width, 0u);
  EXPECT_TRUE(image.rgba.empty());

  Bytes webp = texfix::webp_lossless(32, 32, texfix::pattern_rgba(32, 32, 2));
  webp.resize(webp.size() - webp.size() / 3);
  EXPECT_FALSE(texture_image_decode(webp.data(), webp.size(), kTextureImageMaxEncoded, image, error));
  EXPECT_EQ(error, "malformed WebP texture image payload");
  EXPECT_TRUE(image.rgba.empty());
}
