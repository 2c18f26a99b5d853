#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "textures/hd_texture_pack.h"
#include "textures_test_util.h"
#include "support/temp_path.h"

namespace fs = std::filesystem;

namespace {

using textures_test::zcrc;

std::string key_name(uint32_t hash, uint32_t palette) {
  char name[40];
  if (palette == 0xFFFFFFFFu) std::snprintf(name, sizeof name, "%08x-index.png", hash);
  else std::snprintf(name, sizeof name, "%08x-%08x.png", hash, palette);
  return name;
}

// Synthetic VRAM, uploads with distinct contents, and a pack whose entries
// are written for the uploads' CRCs before it opens.
class DrawMatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kelvantor::test::temp_path("kv_hdmatch_XXXXXX");
    char *tmpl = tmpl_text.data();
    dir_ = mkdtemp(tmpl);
    vram_.assign(1024 * 512, 0);
    for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 2654435761u >> 7);
  }
  void TearDown() override {
    hd_texture_pack_destroy(pack_);
    fs::remove_all(dir_);
  }
  struct Up {
    int x, y;
    uint16_t w, h;
    uint16_t seed;
    std::vector<uint16_t> pixels;
    uint32_t hash;
  };
  Up make_upload(int x, int y, uint16_t w, uint16_t h, uint16_t seed) {
    Up u{x, y, w, h, seed, std::vector<uint16_t>(size_t(w) * h), 0};
    for (size_t i = 0; i < u.pixels.size(); ++i) u.pixels[i] = uint16_t(seed * 977 + i * 31);
    u.hash = zcrc(u.pixels.data(), u.pixels.size());
    return u;
  }
  void add_entry(uint32_t hash, uint32_t palette, int copies = 1) {
    for (int c = 0; c < copies; ++c) {
      std::string name = key_name(hash, palette);
      if (c > 0) name.replace(name.size() - 3, 3, "PNG");  // another file, the same key
      std::ofstream(dir_ / name) << "png";
    }
  }
  void open_and_track(const std::vector<Up*>& uploads) {
    char error[128];
    ASSERT_EQ(hd_texture_pack_create(dir_.c_str(), &pack_, error, sizeof error), 1) << error;
    for (Up* u : uploads) {
      uint32_t hash = 0;
      ASSERT_EQ(hd_texture_pack_track_upload(pack_, u->x, u->y, u->w, u->h, u->pixels.data(), u->pixels.size(), &hash),
                1);
      ASSERT_EQ(hash, u->hash) << "the upload's texture hash is zlib's crc32 of its bytes";
    }
  }
  uint32_t clut_key(uint16_t x, uint16_t y, int n) {
    std::vector<uint16_t> entries;
    for (int i = 0; i < n; ++i) entries.push_back(vram_[y * 1024 + (x + i) % 1024]);
    return zcrc(entries.data(), entries.size());
  }
  HdTextureDrawQuery query(uint16_t px, uint16_t py, uint8_t depth, uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1,
                           uint16_t cx = 0, uint16_t cy = 480) {
    return ducktest::draw_query(vram_, px, py, depth, u0, u1, v0, v1, cx, cy);
  }
  fs::path dir_;
  std::vector<uint16_t> vram_;
  HdTexturePack* pack_ = nullptr;
};

}  // namespace

TEST(HdTextureCrc, WordsAndPalettesEqualZlib) {
  const uint16_t zero = 0;
  EXPECT_EQ(hd_texture_crc32_words_le(&zero, 1), zcrc(&zero, 1));
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 4), 0u);
  EXPECT_EQ(hd_texture_crc32_words_le(&zero, 0), 0u);
  const uint16_t words[3] = {0x1234, 0xABCD, 0x00FF};
  const uint8_t bytes[6] = {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0x00};
  EXPECT_EQ(hd_texture_crc32_words_le(words, 3), uint32_t(crc32(0, bytes, 6)));

  std::vector<uint16_t> vram(1024 * 512);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 7 + 3);
  // A palette at x 1020 reads columns 1020..1023 then 0..11 of its row.
  std::vector<uint16_t> wrapped;
  for (int i = 0; i < 16; ++i) wrapped.push_back(vram[9 * 1024 + (1020 + i) % 1024]);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 9, 0), zcrc(wrapped.data(), 16));
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 9 + 512, 1), zcrc(&vram[9 * 1024], 256));
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 3), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 0, 0, 0), 0u);
  EXPECT_EQ(hd_texture_hash_clut(nullptr, vram.size(), 0, 0, 0), 0u);
}

TEST_F(DrawMatch, TexelRectanglesMustBeCoveredByOneUpload) {
  // Each row: the uploads (with or without an entry), the draw, the expected
  // result and origin.
  struct Row {
    const char* label;
    std::vector<std::array<int, 4>> uploads;  // x, y, w, h; the first has an entry, all others too
    uint8_t depth;
    uint16_t page_x, page_y;
    uint8_t u0, u1, v0, v1;
    int result;
    uint16_t origin_x, origin_y;
  } rows[] = {
      {"4-bit full page reads (64,256,64,256)", {{64, 256, 64, 256}}, 0, 64, 256, 0, 255, 0, 255, 1, 0, 0},
      {"4-bit full page, upload one column short", {{64, 256, 63, 256}}, 0, 64, 256, 0, 255, 0, 255, 0, 0, 0},
      {"4-bit full page, upload one row short", {{64, 257, 64, 255}}, 0, 64, 256, 0, 255, 0, 255, 0, 0, 0},
      {"8-bit u 16..31 reads columns 8..15", {{8, 0, 8, 1}}, 1, 0, 0, 16, 31, 0, 0, 1, 0, 0},
      {"8-bit u 16..31, upload from column 9", {{9, 0, 7, 1}}, 1, 0, 0, 16, 31, 0, 0, 0, 0, 0},
      {"origin inside a larger upload", {{60, 250, 80, 20}}, 0, 64, 256, 8, 15, 2, 3, 1, 6, 8},
      {"15-bit wrapped u covers 186..191 and 960..965", {{186, 0, 780, 1}}, 2, 960, 0, 250, 5, 0, 0, 1, 0, 0},
      {"15-bit wrapped u, only 960..965 covered", {{960, 0, 6, 1}}, 2, 960, 0, 250, 5, 0, 0, 0, 0, 0},
      {"half from each of two uploads", {{0, 0, 4, 4}, {4, 0, 4, 4}}, 2, 0, 0, 0, 7, 0, 3, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TearDown();
    SetUp();
    const uint32_t palette = row.depth == 2 ? 0 : clut_key(0, 480, row.depth == 0 ? 16 : 256);
    std::vector<Up> ups;
    for (size_t i = 0; i < row.uploads.size(); ++i) {
      const auto& r = row.uploads[i];
      ups.push_back(make_upload(r[0], r[1], uint16_t(r[2]), uint16_t(r[3]), uint16_t(i + 1)));
      add_entry(ups.back().hash, palette);
    }
    std::vector<Up*> ptrs;
    for (Up& u : ups) ptrs.push_back(&u);
    open_and_track(ptrs);
    HdTextureDrawQuery q = query(row.page_x, row.page_y, row.depth, row.u0, row.u1, row.v0, row.v1);
    HdTextureMatch m{};
    m.upload_serial = 99;
    EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), row.result);
    if (row.result == 1) {
      EXPECT_EQ(m.texture_hash, ups[0].hash);
      EXPECT_EQ(m.palette_key, palette);
      EXPECT_EQ(m.upload_serial, 1u);
      EXPECT_EQ(m.upload_width, ups[0].w);
      EXPECT_EQ(m.upload_height, ups[0].h);
      EXPECT_EQ(m.origin_x, row.origin_x);
      EXPECT_EQ(m.origin_y, row.origin_y);
      EXPECT_EQ(fs::path(m.image_path).filename(), key_name(ups[0].hash, palette));
    } else {
      EXPECT_EQ(m.upload_serial, 0u);
      EXPECT_EQ(m.image_path, nullptr);
    }
  }
}

TEST_F(DrawMatch, PaletteKeysIndexEntriesAndAmbiguity) {
  Up a = make_upload(0, 0, 16, 16, 1);   // exact palette entry and an index entry
  Up b = make_upload(64, 0, 16, 16, 2);  // index entry only
  Up c = make_upload(128, 0, 16, 16, 3); // ambiguous exact entry
  const uint32_t pal4 = clut_key(0, 480, 16);
  add_entry(a.hash, pal4);
  add_entry(a.hash, 0xFFFFFFFFu);
  add_entry(b.hash, 0xFFFFFFFFu);
  add_entry(c.hash, 0, 2);
  open_and_track({&a, &b, &c});

  HdTextureMatch m{};
  auto q = query(0, 0, 0, 0, 63, 0, 15);
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  EXPECT_EQ(m.palette_key, pal4);  // the exact key wins over the index entry
  q = query(0, 0, 0, 0, 63, 0, 15, 16, 480);  // another palette: falls back to the index entry
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  EXPECT_EQ(m.palette_key, 0xFFFFFFFFu);
  q = query(64, 0, 1, 0, 31, 0, 15);
  ASSERT_EQ(hd_texture_pack_match(pack_, &q, &m), 1);
  EXPECT_EQ(m.texture_hash, b.hash);
  q = query(64, 0, 2, 0, 15, 0, 15);  // 15-bit never uses the index entry
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 0);
  q = query(128, 0, 2, 0, 15, 0, 15);
  m.upload_serial = 5;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), 2);
  EXPECT_EQ(m.upload_serial, 0u);
  EXPECT_EQ(m.image_path, nullptr);

  // Bad queries.
  q = query(0, 0, 3, 0, 63, 0, 15);
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  q = query(0, 0, 0, 0, 63, 0, 15);
  q.vram_words = 524287;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  q.vram_words = 524288;
  q.vram = nullptr;
  EXPECT_EQ(hd_texture_pack_match(pack_, &q, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(nullptr, &q, &m), -1);
  EXPECT_EQ(hd_texture_pack_match(pack_, nullptr, &m), -1);

  // The texture-page word form: page 1 (x 64), 8-bit (bit 7), and depth bits 3.
  ASSERT_EQ(hd_texture_pack_match_draw(pack_, 0x1 | (1 << 7), 0, 480, 0, 31, 0, 15, vram_.data(), vram_.size(), &m), 1);
  EXPECT_EQ(m.texture_hash, b.hash);
  m.upload_serial = 1;
  EXPECT_EQ(hd_texture_pack_match_draw(nullptr, 3 << 7, 0, 0, 0, 0, 0, 0, nullptr, 0, &m), -1);
  EXPECT_EQ(m.upload_serial, 0u);
}
