#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "textures/hd_texture_pack.h"
#include "textures/hd_texture_pack_impl.h"
#include "support/temp_path.h"

namespace fs = std::filesystem;
using hdtex::Fragment;

namespace hd_texture_tracking_test {

// A pack with a single entry, so that tracking has a pack to live in.
class TrackingPack : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl_text = kelvantor::test::temp_path("kv_hdtrack_XXXXXX");
    char *tmpl = tmpl_text.data();
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ / "0-0.png") << "x";
    pack_ = open_pack();
  }
  void TearDown() override {
    hd_texture_pack_destroy(pack_);
    fs::remove_all(dir_);
  }
  HdTexturePack* open_pack() {
    HdTexturePack* pack = nullptr;
    char error[128];
    EXPECT_EQ(hd_texture_pack_create(dir_.c_str(), &pack, error, sizeof error), 1) << error;
    return pack;
  }
  uint64_t track(int x, int y, uint16_t w, uint16_t h, uint16_t fill = 1) {
    std::vector<uint16_t> pixels(size_t(w) * h, fill);
    uint32_t hash = 0;
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, x, y, w, h, pixels.data(), pixels.size(), &hash), 1);
    return pack_->uploads.back().serial;
  }
  std::vector<uint8_t> save(const HdTexturePack* pack) {
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack, &data, &size), 1);
    std::vector<uint8_t> out(data, data + size);
    std::free(data);
    return out;
  }
  fs::path dir_;
  HdTexturePack* pack_ = nullptr;
};

void expect_fragments(const std::vector<Fragment>& got, const std::vector<Fragment>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("fragment " + std::to_string(i));
    EXPECT_EQ(got[i].x, want[i].x);
    EXPECT_EQ(got[i].y, want[i].y);
    EXPECT_EQ(got[i].width, want[i].width);
    EXPECT_EQ(got[i].height, want[i].height);
    EXPECT_EQ(got[i].src_x, want[i].src_x);
    EXPECT_EQ(got[i].src_y, want[i].src_y);
  }
}

// Payload builder for the parser table.
struct PayloadUpload {
  uint64_t serial;
  uint32_t hash;
  uint16_t w, h;
  std::vector<std::array<uint16_t, 6>> fragments;
};

std::vector<uint8_t> payload(uint64_t next, const std::vector<PayloadUpload>& uploads, uint32_t reserved = 0,
                             uint32_t version = 1) {
  std::vector<uint8_t> b = {'H', 'D', 'T', '1'};
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(version, 4);
  put(next, 8);
  put(uploads.size(), 4);
  put(reserved, 4);
  for (const auto& u : uploads) {
    put(u.serial, 8);
    put(u.hash, 4);
    put(u.w, 2);
    put(u.h, 2);
    put(u.fragments.size(), 4);
    for (const auto& f : u.fragments)
      for (uint16_t v : f) put(v, 2);
  }
  return b;
}

TEST_F(TrackingPack, WrappedUploadBecomesFourFragmentsInEveryCell) {
  track(1000, 500, 48, 20);
  ASSERT_EQ(pack_->uploads.size(), 1u);
  const auto& u = pack_->uploads[0];
  expect_fragments(u.fragments, {{1000, 500, 24, 12, 0, 0},
                                 {0, 500, 24, 12, 24, 0},
                                 {1000, 0, 24, 8, 0, 12},
                                 {0, 0, 24, 8, 24, 12}});
  EXPECT_EQ(u.bounds.x, 0u);
  EXPECT_EQ(u.bounds.width, 1024u);
  EXPECT_EQ(u.bounds.height, 512u);
  EXPECT_EQ(u.cells.size(), 512u);
}

TEST_F(TrackingPack, SingleWordInvalidateLeavesFourPieces) {
  track(0, 0, 64, 64);
  hd_texture_pack_invalidate(pack_, 32, 32, 1, 1);
  ASSERT_EQ(pack_->uploads.size(), 1u);
  expect_fragments(pack_->uploads[0].fragments, {{0, 0, 64, 32, 0, 0},
                                                 {0, 33, 64, 31, 0, 33},
                                                 {0, 32, 32, 1, 0, 32},
                                                 {33, 32, 31, 1, 33, 32}});
  // A wrapped invalidate reaching back over the left edge removes column 0..3.
  hd_texture_pack_invalidate(pack_, 1020, 0, 8, 512);
  for (const Fragment& f : pack_->uploads[0].fragments) EXPECT_GE(f.x, 4u);
  // Uploading over everything erases it.
  track(0, 0, 64, 64);
  ASSERT_EQ(pack_->uploads.size(), 1u);
  EXPECT_EQ(pack_->uploads[0].serial, 2u);
}

TEST_F(TrackingPack, RefusedUploadsChangeNothing) {
  track(0, 0, 4, 4);
  std::vector<uint16_t> pixels(1025 * 513, 0);
  struct Row {
    const char* label;
    uint16_t w, h;
    const uint16_t* pixels;
    size_t count;
  } rows[] = {{"width 1025", 1025, 1, pixels.data(), pixels.size()},
              {"height 513", 1, 513, pixels.data(), pixels.size()},
              {"zero width", 0, 4, pixels.data(), pixels.size()},
              {"zero height", 4, 0, pixels.data(), pixels.size()},
              {"short pixel count", 4, 4, pixels.data(), 15},
              {"null pixels", 4, 4, nullptr, 16}};
  const auto before = save(pack_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    uint32_t hash = 0xDEAD;
    EXPECT_EQ(hd_texture_pack_track_upload(pack_, 0, 0, row.w, row.h, row.pixels, row.count, &hash), 0);
    EXPECT_EQ(hash, 0u);
    EXPECT_EQ(save(pack_), before);
  }
  uint32_t hash = 1;
  EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 1, 1, pixels.data(), 1, &hash), 0);
  EXPECT_EQ(hash, 0u);
}

TEST_F(TrackingPack, SerialsContinueAfterReset) {
  EXPECT_EQ(track(0, 0, 8, 8), 1u);
  hd_texture_pack_reset_tracking(pack_);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
  EXPECT_EQ(track(0, 0, 8, 8), 2u);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u);
}

TEST_F(TrackingPack, DebugListingNewestFirstAndStopsAtTheFirstObjectThatDoesNotFit) {
  track(0, 0, 64, 64, 7);
  track(16, 0, 8, 8, 0);  // texture hash of zero words; the pack has no entry 0 for it
  track(100, 100, 8, 8);
  char buffer[1024];
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_, 10, 4, buffer, sizeof buffer), 1);  // older, beside the new one
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_, 17, 4, buffer, sizeof buffer), 1);  // only the newer one
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_, 10, 20, buffer, sizeof buffer), 1);

  // The older upload still covers (30, 30) from a fragment; add a third one there.
  track(30, 30, 2, 2);
  hd_texture_pack_invalidate(pack_, 30, 30, 1, 1);  // leaves the newest covering (31, 31)
  const int n = hd_texture_pack_debug_uploads_at(pack_, 31, 31, buffer, sizeof buffer);
  ASSERT_EQ(n, 1);
  auto parsed = nlohmann::json::parse("[" + std::string(buffer) + "]");
  EXPECT_EQ(parsed[0]["serial"], 4);

  // Two uploads where one is older and only partly covered: point in both
  // is impossible after invalidation, so load a payload whose uploads overlap.
  auto two = payload(10, {{3, 0x11, 4, 4, {{{0, 0, 4, 4, 0, 0}}}}, {5, 0x22, 8, 8, {{{0, 0, 8, 8, 0, 0}}}}});
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, two.data(), two.size()), 1);
  ASSERT_EQ(hd_texture_pack_debug_uploads_at(pack_, 1, 1, buffer, sizeof buffer), 2);
  parsed = nlohmann::json::parse("[" + std::string(buffer) + "]");
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["serial"], 5);
  EXPECT_EQ(parsed[0]["hash"], "00000022");
  EXPECT_EQ(parsed[0]["rect"], nlohmann::json::array({0, 0, 8, 8}));
  EXPECT_EQ(parsed[0]["in_pack"], 0);
  EXPECT_EQ(parsed[1]["serial"], 3);
  const size_t first_len = std::strchr(buffer, '}') - buffer + 1;
  // Room for the first object only (plus its terminator): one object listed.
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_, 1, 1, buffer, first_len + 1), 1);
  EXPECT_NO_THROW(nlohmann::json::parse("[" + std::string(buffer) + "]"));
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_, 1, 1, buffer, first_len), 0);
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack_, 1, 1, nullptr, 100), 0);
  buffer[0] = 'x';
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(nullptr, 1, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(TrackingPack, PayloadRoundTripAndEmptyState) {
  track(1000, 500, 48, 20, 3);
  track(0, 0, 64, 64, 5);
  hd_texture_pack_invalidate(pack_, 32, 32, 1, 1);
  const auto bytes = save(pack_);
  EXPECT_EQ(hd_texture_pack_tracking_state_check(bytes.data(), bytes.size()), 1);
  HdTexturePack* other = open_pack();
  ASSERT_EQ(hd_texture_pack_tracking_state_load(other, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(save(other), bytes);
  EXPECT_EQ(other->next_serial, 3u);
  ASSERT_EQ(other->uploads.size(), 2u);
  expect_fragments(other->uploads[1].fragments, pack_->uploads[1].fragments);
  EXPECT_EQ(other->uploads[0].cells.size(), 512u);  // index rebuilt
  const uint64_t next = track(200, 200, 4, 4);
  EXPECT_EQ(next, 3u);

  // The empty state: 24 bytes from a null pack clear any pack's tracking.
  const auto empty_state = save(nullptr);
  ASSERT_EQ(empty_state.size(), 24u);
  EXPECT_EQ(empty_state, payload(1, {}));
  ASSERT_EQ(hd_texture_pack_tracking_state_load(other, empty_state.data(), empty_state.size()), 1);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(other), 0u);
  EXPECT_EQ(other->next_serial, 1u);
  char buffer[256];
  EXPECT_EQ(hd_texture_pack_debug_uploads_at(other, 1, 1, buffer, sizeof buffer), 0);
  hd_texture_pack_invalidate(other, 0, 0, 1024, 512);  // nothing tracked, nothing to do
  hd_texture_pack_destroy(other);

  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  size_t size = 7;
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, nullptr), 0);
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, nullptr, &size), 0);
}

TEST_F(TrackingPack, RejectedPayloadsChangeNothing) {
  const std::array<uint16_t, 6> whole = {0, 0, 4, 4, 0, 0};
  const PayloadUpload good = {1, 0xAB, 4, 4, {whole}};
  struct Row {
    const char* label;
    std::vector<uint8_t> bytes;
  };
  std::vector<Row> rows = {
      {"short header", [] { auto b = payload(2, {}); b.pop_back(); return b; }()},
      {"bad magic", [] { auto b = payload(2, {}); b[3] = '2'; return b; }()},
      {"version 2", payload(2, {}, 0, 2)},
      {"next serial 0", payload(0, {})},
      {"reserved not 0", payload(2, {}, 1)},
      {"upload count 8193", [] { auto b = payload(2, {}); b[16] = 0x01; b[17] = 0x20; return b; }()},
      {"upload record cut", [&] { auto b = payload(2, {good}); b.resize(24 + 19); return b; }()},
      {"fragment cut", [&] { auto b = payload(2, {good}); b.pop_back(); return b; }()},
      {"serial 0", payload(2, {{0, 1, 4, 4, {whole}}})},
      {"width 0", payload(2, {{1, 1, 0, 4, {whole}}})},
      {"width 1025", payload(2, {{1, 1, 1025, 4, {whole}}})},
      {"height 513", payload(2, {{1, 1, 4, 513, {whole}}})},
      {"no fragments", payload(2, {{1, 1, 4, 4, {}}})},
      {"fragment past VRAM", payload(2, {{1, 1, 4, 4, {{{1022, 0, 4, 4, 0, 0}}}}})},
      {"fragment past the image", payload(2, {{1, 1, 4, 4, {{{0, 0, 4, 4, 1, 0}}}}})},
      {"fragment of width 0", payload(2, {{1, 1, 4, 4, {{{0, 0, 0, 4, 0, 0}}}}})},
      {"overlapping fragments", payload(2, {{1, 1, 4, 4, {{{0, 0, 2, 2, 0, 0}}, {{1, 1, 2, 2, 1, 1}}}}})},
      {"duplicate serial", payload(3, {good, good})},
      {"trailing byte", [&] { auto b = payload(2, {good}); b.push_back(0); return b; }()},
      {"largest serial equals next", payload(1, {good})},
      {"over 8 MiB", std::vector<uint8_t>(8388609, 0)},
  };
  // More than 262144 fragments in total, spread over uploads of 64 x 64
  // single-word fragments (4096 each).
  {
    std::vector<PayloadUpload> many;
    for (uint64_t s = 1; s <= 65; ++s) {
      PayloadUpload u{s, 0, 64, 64, {}};
      for (uint16_t y = 0; y < 64; ++y)
        for (uint16_t x = 0; x < 64; ++x) u.fragments.push_back({x, y, 1, 1, x, y});
      many.push_back(std::move(u));
    }
    rows.push_back({"262145 fragments", [&] { auto b = payload(100, many); return b; }()});
    many.pop_back();
    many.back().fragments.pop_back();  // 262143: accepted, proving the row above fails on the count
    auto ok = payload(100, many);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(ok.data(), ok.size()), 1);
  }
  const auto valid = payload(2, {good});
  EXPECT_EQ(hd_texture_pack_tracking_state_check(valid.data(), valid.size()), 1);

  track(5, 5, 10, 10);
  hd_texture_pack_invalidate(pack_, 6, 6, 2, 2);
  const auto before = save(pack_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(row.bytes.data(), row.bytes.size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_, row.bytes.data(), row.bytes.size()), 0);
    EXPECT_EQ(save(pack_), before);
  }
  EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
}

}  // namespace hd_texture_tracking_test
