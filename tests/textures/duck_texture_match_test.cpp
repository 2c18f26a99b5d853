// Draw matching of DuckStation-layout packs on a synthetic VRAM, with packs
// written to temporary folders: query rectangles, palettes, clipping,
// semi-transparency, ranking, the match cache and the search budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "duck_fixtures.h"

namespace fs = std::filesystem;
using ducktest::TempDir;

namespace {

uint32_t tpw(uint8_t format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }

HdTextureDrawQuery query(const std::vector<uint16_t>& vram, uint16_t page_x, uint16_t page_y, uint8_t depth,
                         uint8_t u0, uint8_t u1, uint8_t v0, uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 480) {
  return ducktest::draw_query(vram, page_x, page_y, depth, u0, u1, v0, v1, clut_x, clut_y);
}

class DuckMatch : public ::testing::Test {
 protected:
  std::vector<uint16_t> vram = ducktest::patterned_vram(5);
  TempDir dir;
  ducktest::Opened opened;

  uint64_t palette_hash(uint8_t format, uint16_t clut_x, uint16_t clut_y, uint8_t pmin, uint8_t pmax) const {
    if (format == 2) return 0;
    const uint32_t size = format == 0 ? 16 : 256;
    const size_t count = (pmin == 0 && pmax == size - 1) ? std::min<uint32_t>(size, 1024 - clut_x) : pmax - pmin + 1;
    return duck_texture_hash_words_le(vram.data() + clut_y * 1024 + clut_x, count);
  }
  static uint8_t full(uint8_t format) { return format == 0 ? 15 : format == 1 ? 255 : 0; }

  // An upload replacement of the words (x, y, w, h), replacing texels
  // (ox, oy, tw, th) of it.
  DuckTextureKey upload(uint8_t format, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t ox, uint16_t oy,
                        uint16_t tw, uint16_t th, uint16_t clut_x = 0, uint16_t clut_y = 480) const {
    DuckTextureKey k{};
    k.kind = 0;
    k.palette_format = format;
    k.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), x, y, w, h);
    k.source_width = w;
    k.source_height = h;
    k.offset_x = ox;
    k.offset_y = oy;
    k.width = tw;
    k.height = th;
    k.palette_max = full(format);
    k.palette_hash = palette_hash(format, clut_x, clut_y, 0, k.palette_max);
    return k;
  }
  // A page replacement of the page texels (gx, gy, gw, gh).
  DuckTextureKey page(uint8_t format, uint16_t page_x, uint16_t page_y, uint16_t gx, uint16_t gy, uint16_t gw,
                      uint16_t gh, uint16_t clut_x = 0, uint16_t clut_y = 480) const {
    DuckTextureKey k{};
    k.kind = 1;
    k.palette_format = format;
    const uint32_t t = tpw(format);
    k.texture_hash = duck_texture_hash_rect(vram.data(), vram.size(), page_x + gx / t, page_y + gy, gw / t, gh);
    k.source_width = static_cast<uint16_t>(256 / t);
    k.source_height = 256;
    k.offset_x = gx;
    k.offset_y = gy;
    k.width = gw;
    k.height = gh;
    k.palette_max = full(format);
    k.palette_hash = palette_hash(format, clut_x, clut_y, 0, k.palette_max);
    return k;
  }
  std::string add(const DuckTextureKey& key, const std::string& folder = "") {
    char name[192];
    EXPECT_EQ(duck_texture_format_name(&key, name, sizeof name), 1);
    ducktest::write_file(dir.path() / "replacements" / folder / (std::string(name) + ".png"));
    return name;
  }
  DuckTexturePack* open() {
    opened.open(dir.path());
    EXPECT_EQ(opened.result, 1) << opened.error;
    return opened.pack;
  }
  int parts(const HdTextureDrawQuery& q, std::vector<DuckTextureMatch>& out, int semi = 0) {
    out.assign(64, DuckTextureMatch{});
    size_t count = 99;
    const int r = duck_texture_pack_match_parts(opened.pack, &q, semi, out.data(), out.size(), &count);
    out.resize(count);
    return r;
  }
  int track(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return duck_texture_pack_track_upload(opened.pack, x, y, w, h, vram.data(), vram.size());
  }
};

TEST_F(DuckMatch, QueryRectangles) {
  struct Row {
    HdTextureDrawQuery q;
    bool valid;
    ducktex::Rect rect;
  };
  const std::vector<uint16_t> short_vram(1000);
  HdTextureDrawQuery short_q = query(vram, 0, 0, 2, 0, 1, 0, 1);
  short_q.vram_words = 524287;
  const Row rows[] = {
      {query(vram, 768, 0, 2, 0, 255, 0, 255), true, {768, 0, 256, 256}},
      {query(vram, 832, 0, 2, 0, 3, 0, 3), false, {}},   // the 15-bit page reaches past column 1023
      {query(vram, 960, 256, 0, 8, 15, 10, 19), true, {962, 266, 2, 10}},
      {query(vram, 960, 0, 1, 0, 3, 0, 0), false, {}},   // 8-bit page past the edge
      {query(vram, 32, 0, 0, 0, 3, 0, 3), false, {}},    // page x not a multiple of 64
      {query(vram, 0, 128, 0, 0, 3, 0, 3), false, {}},   // page y neither 0 nor 256
      {query(vram, 0, 0, 3, 0, 3, 0, 3), false, {}},     // depth
      {query(vram, 0, 0, 0, 5, 4, 0, 3), false, {}},     // u_min > u_max
      {query(vram, 0, 0, 0, 0, 3, 9, 3), false, {}},     // v_min > v_max
      {short_q, false, {}},
      {query(vram, 64, 0, 1, 3, 4, 0, 0), true, {65, 0, 2, 1}},
  };
  for (const Row& row : rows) {
    ducktex::Rect r{};
    EXPECT_EQ(ducktex::query_rect(row.q, r), row.valid) << row.q.page_x << " " << int(row.q.depth);
    if (!row.valid) continue;
    EXPECT_EQ(r.x, row.rect.x);
    EXPECT_EQ(r.y, row.rect.y);
    EXPECT_EQ(r.width, row.rect.width);
    EXPECT_EQ(r.height, row.rect.height);
  }
}

TEST_F(DuckMatch, InvalidDrawsAndArguments) {
  add(upload(2, 832, 0, 64, 64, 0, 0, 64, 64));
  DuckTexturePack* pack = open();
  ASSERT_EQ(track(832, 0, 64, 64), 1);
  std::vector<DuckTextureMatch> out;
  // A 15-bit draw from page x 832: no rectangle, nothing marked, nothing cached.
  EXPECT_EQ(parts(query(vram, 832, 0, 2, 0, 63, 0, 63), out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(pack->uploads[0].source->drawn);
  EXPECT_TRUE(pack->match_cache.empty());

  const HdTextureDrawQuery q = query(vram, 768, 0, 2, 64, 127, 0, 63);
  DuckTextureMatch one[1];
  size_t count = 7;
  EXPECT_EQ(duck_texture_pack_match_parts(pack, &q, 0, one, 1, nullptr), -1);
  EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &q, 0, one, 1, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(duck_texture_pack_match_parts(pack, nullptr, 0, one, 1, &count), -1);
  EXPECT_EQ(duck_texture_pack_match_parts(pack, &q, 0, nullptr, 1, &count), -1);
  // Zero capacity: the answer is known but does not fit.
  EXPECT_EQ(duck_texture_pack_match_parts(pack, &q, 0, nullptr, 0, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(pack->uploads[0].source->drawn);
  EXPECT_EQ(duck_texture_pack_match_parts(pack, &q, 0, one, 1, &count), 1);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one[0].u, 64);
  EXPECT_EQ(one[0].w, 64);
}

TEST_F(DuckMatch, UploadPartsClipPaletteAndSemiTransparency) {
  // A 4-bit upload of 16 x 64 words (64 x 64 texels) at (520, 8) in the page at 512.
  add(upload(0, 520, 8, 16, 64, 0, 0, 64, 64));
  DuckTextureKey st = upload(0, 520, 8, 16, 64, 0, 0, 64, 64);
  st.st_flag = 1;
  add(st);
  add(upload(0, 520, 8, 16, 64, 16, 8, 8, 4));  // a piece further in
  DuckTexturePack* pack = open();
  ASSERT_EQ(opened.info.replacements, 3u);
  ASSERT_EQ(track(520, 8, 16, 64), 1);
  std::vector<DuckTextureMatch> out;
  // Texels u 40..71, v 10..29 of the page: inside the upload (which starts at u 32, v 8).
  const HdTextureDrawQuery q = query(vram, 512, 0, 0, 40, 71, 10, 29);
  for (int semi : {0, 1}) {
    ASSERT_EQ(parts(q, out, semi), 1) << semi;
    ASSERT_EQ(out.size(), 2u);
    const DuckTextureMatch& whole = out[0];  // larger area first
    EXPECT_EQ(whole.key.st_flag, semi);
    EXPECT_EQ(whole.origin_u, 32);
    EXPECT_EQ(whole.origin_v, 8);
    EXPECT_EQ(whole.image_w, 64);
    EXPECT_EQ(whole.image_h, 64);
    EXPECT_EQ(whole.u, 40);
    EXPECT_EQ(whole.v, 10);
    EXPECT_EQ(whole.w, 32);
    EXPECT_EQ(whole.h, 20);
    EXPECT_STREQ(whole.path, pack->entries[whole.entry - 1].path.c_str());
    const DuckTextureMatch& piece = out[1];
    EXPECT_EQ(piece.origin_u, 48);
    EXPECT_EQ(piece.origin_v, 16);
    EXPECT_EQ(piece.u, 48);
    EXPECT_EQ(piece.w, 8);
    EXPECT_EQ(piece.h, 4);
  }
  // Another CLUT: no palette agrees.
  EXPECT_EQ(parts(query(vram, 512, 0, 0, 40, 71, 10, 29, 16, 480), out), 0);
  // A CLUT off the 16 grid never matches.
  EXPECT_EQ(parts(query(vram, 512, 0, 0, 40, 71, 10, 29, 8, 480), out), 0);
}

// The CLUT row is read from the CLUT's entry 0 and stops at column 1023.
TEST_F(DuckMatch, PaletteAtTheVramEdge) {
  DuckTextureKey truncated = page(1, 0, 0, 0, 0, 32, 16, 1008, 100);  // full 8-bit range: 16 entries hashed
  add(truncated);
  DuckTextureKey ranged = page(1, 0, 0, 32, 0, 32, 16);
  ranged.palette_min = 2;
  ranged.palette_max = 9;
  ranged.palette_hash = duck_texture_hash_words_le(vram.data() + 100 * 1024 + 1008, 8);  // entries 0..7
  add(ranged);
  DuckTextureKey over = page(1, 0, 0, 64, 0, 32, 16);
  over.palette_min = 2;
  over.palette_max = 20;  // 1008 + 20 > 1023
  over.palette_hash = duck_texture_hash_words_le(vram.data() + 100 * 1024 + 1008, 16);
  add(over);
  EXPECT_EQ(truncated.palette_hash, duck_texture_hash_words_le(vram.data() + 100 * 1024 + 1008, 16));
  open();
  std::vector<DuckTextureMatch> out;
  ASSERT_EQ(parts(query(vram, 0, 0, 1, 0, 95, 0, 15, 1008, 100), out), 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].key.palette_max + out[1].key.palette_max, 255 + 9);  // the 2..20 range is not among them
}

TEST_F(DuckMatch, RankingPageBeforeUploadThenAreaThenEntry) {
  // 4-bit page at (640, 0); the upload covers its first 16 x 64 words.
  add(upload(0, 640, 0, 16, 64, 0, 0, 64, 64));
  add(page(0, 640, 0, 0, 0, 32, 32));
  add(page(0, 640, 0, 32, 0, 32, 32));
  add(page(0, 640, 0, 0, 0, 64, 64));
  DuckTexturePack* pack = open();
  ASSERT_EQ(track(640, 0, 16, 64), 1);
  std::vector<DuckTextureMatch> out;
  ASSERT_EQ(parts(query(vram, 640, 0, 0, 0, 63, 0, 63), out), 1);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].key.kind, 1);
  EXPECT_EQ(out[0].image_w, 64);
  EXPECT_EQ(out[1].key.kind, 1);
  EXPECT_EQ(out[2].key.kind, 1);
  EXPECT_EQ(out[1].image_w, 32);
  EXPECT_LT(out[1].entry, out[2].entry);  // equal areas: entry order
  EXPECT_EQ(out[3].key.kind, 0);          // the upload last
  EXPECT_EQ(out[3].image_w, 64);
  (void)pack;
}

// One upload replacement found at three places: the same entry ranks by v,
// then by u.
TEST_F(DuckMatch, RankingOfOneEntryByVThenU) {
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const uint16_t w = vram[(200 + y) * 1024 + 900 + x];
      vram[y * 1024 + 648 + x] = w;         // u 32, v 0
      vram[(16 + y) * 1024 + 640 + x] = w;  // u 0, v 16
      vram[y * 1024 + 640 + x] = w;         // u 0, v 0
    }
  add(upload(0, 640, 0, 8, 16, 0, 0, 32, 16));
  open();
  ASSERT_EQ(track(648, 0, 8, 16), 1);
  ASSERT_EQ(track(640, 16, 8, 16), 1);
  ASSERT_EQ(track(640, 0, 8, 16), 1);
  std::vector<DuckTextureMatch> out;
  ASSERT_EQ(parts(query(vram, 640, 0, 0, 0, 63, 0, 31), out), 1);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].entry, out[1].entry);
  EXPECT_EQ(out[1].entry, out[2].entry);
  const int expected[3][2] = {{0, 0}, {32, 0}, {0, 16}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].u, expected[i][0]) << i;
    EXPECT_EQ(out[i].v, expected[i][1]) << i;
  }
}

TEST_F(DuckMatch, CacheLivesUntilTrackingChanges) {
  add(page(0, 640, 0, 0, 0, 64, 64, 0, 480));
  add(upload(2, 0, 300, 32, 32, 0, 0, 32, 32));
  DuckTexturePack* pack = open();
  std::vector<DuckTextureMatch> out;
  const HdTextureDrawQuery q = query(vram, 640, 0, 0, 0, 63, 0, 63, 0, 480);
  ASSERT_EQ(parts(q, out), 1);
  ASSERT_EQ(pack->match_cache.size(), 1u);
  // The page changes behind the tracker's back: the cached answer stands.
  vram[640] ^= 0x1111;
  EXPECT_EQ(parts(q, out), 1);
  // An unrelated write keeps it.
  duck_texture_pack_invalidate(pack, 100, 400, 8, 8);
  EXPECT_EQ(pack->match_cache.size(), 1u);
  EXPECT_EQ(parts(q, out), 1);
  // A write in the page drops it; the fresh search sees the change.
  duck_texture_pack_invalidate(pack, 650, 10, 1, 1);
  EXPECT_TRUE(pack->match_cache.empty());
  EXPECT_EQ(parts(q, out), 0);
  vram[640] ^= 0x1111;
  duck_texture_pack_invalidate(pack, 640, 0, 1, 1);
  ASSERT_EQ(parts(q, out), 1);
  // A write in the CLUT row drops it too.
  vram[480 * 1024 + 3] ^= 0x0F0F;
  EXPECT_EQ(parts(q, out), 1);
  duck_texture_pack_invalidate(pack, 3, 480, 1, 1);
  EXPECT_EQ(parts(q, out), 0);
  vram[480 * 1024 + 3] ^= 0x0F0F;
  duck_texture_pack_invalidate(pack, 3, 480, 1, 1);
  ASSERT_EQ(parts(q, out), 1);
  // An upload anywhere changes tracking and clears the whole cache.
  ASSERT_EQ(track(0, 300, 32, 32), 1);
  EXPECT_TRUE(pack->match_cache.empty());
  // The cache is keyed by semi-transparency and the UV box as well.
  ASSERT_EQ(parts(q, out), 1);
  ASSERT_EQ(parts(q, out, 1), 1);
  ASSERT_EQ(parts(query(vram, 640, 0, 0, 0, 62, 0, 63, 0, 480), out), 1);
  EXPECT_EQ(pack->match_cache.size(), 3u);
}

TEST_F(DuckMatch, TooManyPartsAndAmbiguousParts) {
  // 65 one-row page replacements of a 15-bit page, all distinct.
  for (uint16_t v = 0; v < 65; ++v) add(page(2, 256, 0, 0, v, 16, 1));
  DuckTexturePack* pack = open();
  std::vector<DuckTextureMatch> out;
  EXPECT_EQ(parts(query(vram, 256, 0, 2, 0, 15, 0, 64), out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(parts(query(vram, 256, 0, 2, 0, 15, 0, 63), out), 1);
  EXPECT_EQ(out.size(), 64u);
  for (size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].entry, out[i].entry);

  // The same name in two folders makes an ambiguous entry.
  add(page(2, 512, 0, 0, 0, 16, 16), "a");
  add(page(2, 512, 0, 0, 0, 16, 16), "b");
  add(page(2, 512, 0, 16, 0, 16, 16));
  pack = open();
  EXPECT_EQ(opened.info.ambiguous, 1u);
  EXPECT_EQ(parts(query(vram, 512, 0, 2, 0, 31, 0, 15), out), 2);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(parts(query(vram, 512, 0, 2, 16, 31, 0, 15), out), 1);
  (void)pack;
}

TEST_F(DuckMatch, SingleMatchOfTheWholeBox) {
  add(page(2, 0, 256, 0, 0, 32, 32));
  add(page(2, 0, 256, 0, 0, 64, 32));
  add(page(2, 0, 256, 64, 0, 16, 16));
  DuckTexturePack* pack = open();
  DuckTextureMatch out{};
  out.entry = 77;
  EXPECT_EQ(duck_texture_pack_match_draw(pack, nullptr, 0, &out), -1);
  EXPECT_EQ(out.entry, 0u);
  HdTextureDrawQuery q = query(vram, 0, 256, 2, 0, 31, 0, 31);
  EXPECT_EQ(duck_texture_pack_match_draw(pack, &q, 0, nullptr), -1);
  EXPECT_EQ(duck_texture_pack_match_draw(pack, &q, 0, &out), 2);  // both cover the whole box
  q = query(vram, 0, 256, 2, 40, 63, 0, 31);
  ASSERT_EQ(duck_texture_pack_match(pack, &q, &out), 1);
  EXPECT_EQ(out.image_w, 64);
  q = query(vram, 0, 256, 2, 60, 70, 0, 8);  // two parts, neither covers it all
  EXPECT_EQ(duck_texture_pack_match_draw(pack, &q, 0, &out), 0);
  q = query(vram, 0, 256, 2, 100, 110, 0, 8);
  EXPECT_EQ(duck_texture_pack_match_draw(pack, &q, 0, &out), 0);
}

// Each search budget ends the search with -1; the note is recorded once in
// the pack's life.
TEST_F(DuckMatch, SearchBudgets) {
  add(page(2, 0, 0, 0, 0, 16, 16));
  DuckTexturePack* pack = open();
  const std::string note = "page candidate geometry/hash budget exceeded";
  const auto notes = [&] {
    opened.refresh();
    size_t n = 0;
    for (size_t at = opened.message.find(note); at != std::string::npos; at = opened.message.find(note, at + 1)) ++n;
    return n;
  };
  std::vector<DuckTextureMatch> out;
  const HdTextureDrawQuery q = query(vram, 0, 0, 2, 0, 255, 0, 255);
  ASSERT_EQ(parts(q, out), 1);
  const uint64_t base_notes = opened.info.ignored;
  auto& groups = pack->page_groups[2];
  const uint64_t real_hash = pack->entries[0].key.texture_hash;

  struct Row {
    const char* what;
    void (*setup)(DuckTexturePack&, uint64_t);
  };
  const Row rows[] = {
      {"257 candidates",
       [](DuckTexturePack& p, uint64_t hash) {
         auto& list = p.page_groups[2].begin()->second.by_hash[hash];
         list.assign(257, 0);
       }},
      {"4097 entry visits",
       [](DuckTexturePack& p, uint64_t) {
         // Entries whose palette never agrees are visited but never held.
         p.entries[0].key.palette_hash = 1;
         auto& list = p.page_groups[2].begin()->second.by_hash[p.entries[0].key.texture_hash];
         list.assign(4097, 0);
       }},
      {"4097 page groups",
       [](DuckTexturePack& p, uint64_t) {
         for (uint32_t i = 0; i < 4097; ++i) p.page_groups[2][1000 + i].rect = ducktex::Rect{0, i % 256, 1, 1};
       }},
      {"4 MiB hashed",
       [](DuckTexturePack& p, uint64_t) {
         p.rect_hash_limit = 0;
         for (uint32_t i = 0; i < 40; ++i) p.page_groups[2][5000 + i].rect = ducktex::Rect{0, 0, 256, 256 - i};
       }},
  };
  for (const Row& row : rows) {
    const auto saved_groups = groups;
    const auto saved_entry = pack->entries[0];
    row.setup(*pack, real_hash);
    pack->match_cache.clear();
    pack->rect_hashes.clear();
    EXPECT_EQ(parts(q, out), -1) << row.what;
    EXPECT_TRUE(out.empty()) << row.what;
    EXPECT_EQ(notes(), 1u) << row.what;
    EXPECT_EQ(opened.info.ignored, base_notes + 1) << row.what;
    groups = saved_groups;
    pack->entries[0] = saved_entry;
    pack->rect_hash_limit = 256;
    pack->match_cache.clear();
    ASSERT_EQ(parts(q, out), 1) << row.what;
  }
  // Just under each bound the search succeeds.
  groups.begin()->second.by_hash[real_hash].assign(64, 0);
  pack->match_cache.clear();
  EXPECT_EQ(parts(q, out), 1);  // 64 copies of one part collapse into one
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
