// The texture replacement front end in process, without a GL context (the
// renderer calls are inert): layout decision, inactive sessions, tracking
// kept or forgotten across reconfiguration, the list of known uploads,
// diagnostics, failures that keep the old session, draw acquisition from a
// hash-list pack, and the "PHDR" save-state blob.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "textures/gpu_hd_textures.h"
#include "textures/hd_texture_pack.h"
#include "textures_test_util.h"
#include "support/temp_path.h"

namespace fs = std::filesystem;
using ducktest::TempDir;

namespace {

using textures_test::zcrc;

void write_bytes(const fs::path& path, const texfix::Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A solid RGBA image.
texfix::Bytes solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  texfix::Bytes px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return px;
}

struct Diag {
  GpuHdTextureDiag d{};
  std::string root, diagnostic;
  Diag() {
    gpu_hd_textures_get_diag(&d);
    root = d.root ? d.root : "(null)";
    diagnostic = d.diagnostic ? d.diagnostic : "(null)";
  }
};

class HdFrontEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    vram_.assign(1024 * 512, 0);
    for (size_t i = 0; i < vram_.size(); ++i) vram_[i] = uint16_t(i * 2654435761u >> 9) | 1;
    gpu_hd_textures_set_vram(vram_.data());
  }
  void TearDown() override {
    gpu_hd_textures_configure("", 0, 0, nullptr, 0);
    gpu_hd_textures_set_vram(nullptr);
  }
  // Writes w x h words of a pattern into VRAM at (x, y) (wrapping) and
  // returns them row by row.
  std::vector<uint16_t> put(int x, int y, int w, int h, uint16_t seed) {
    std::vector<uint16_t> words(size_t(w) * h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        const uint16_t v = uint16_t(seed * 977 + (j * w + i) * 31) | 0x8000;
        words[size_t(j) * w + i] = v;
        vram_[size_t((y + j) & 511) * 1024 + ((x + i) & 1023)] = v;
      }
    return words;
  }
  // A hash-list pack in `dir` with one solid image per (crc, palette key).
  void hash_pack(const fs::path& dir, const std::vector<std::pair<uint32_t, uint32_t>>& keys, uint32_t w = 8,
                 uint32_t h = 8) {
    for (const auto& [crc, pal] : keys) {
      char name[40];
      if (pal == 0xFFFFFFFFu)
        std::snprintf(name, sizeof name, "%08x-index.png", crc);
      else
        std::snprintf(name, sizeof name, "%08x-%08x.png", crc, pal);
      write_bytes(dir / name, texfix::png_rgba(w, h, solid(w, h, 255, 0, 255)));
    }
  }
  int uploads_at(int x, int y) {
    char buf[4096];
    return gpu_hd_textures_debug_uploads_at(x, y, buf, sizeof buf);
  }
  std::string configure(const fs::path& root, int rep, int dump) {
    char err[512] = "x";
    const int ok = gpu_hd_textures_configure(root.c_str(), rep, dump, err, sizeof err);
    return ok ? "" : (err[0] ? err : "(failed without a message)");
  }
  std::vector<uint16_t> vram_;
};

TEST_F(HdFrontEnd, LayoutDecisionTable) {
  struct Case {
    const char* what;
    std::string root;          // relative to the temp folder
    std::string hashes_ini;    // where to put "Hashes.ini" ("" none)
    bool numeric_png;          // a hash-list image in the root
    uint32_t format;           // expected diagnostics format
    std::string created_base;  // where "replacements" and "dumps" appear ("" nowhere)
  };
  const Case cases[] = {
      {"Hashes.ini in the root", "pack", "pack", true, 1, ""},
      {"Hashes.ini in the parent", "outer/pack", "outer", true, 1, ""},
      {"name ends in -texture-replacements", "GAME-texture-replacements", "", true, 1, ""},
      {"numeric PNGs alone", "plain", "", true, 1, ""},
      {"empty folder", "empty", "", false, 2, "empty"},
      {"a replacements folder", "duck/replacements", "", false, 2, "duck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir.path() / c.root;
    fs::create_directories(root);
    if (!c.hashes_ini.empty()) ducktest::write_file(dir.path() / c.hashes_ini / "Hashes.ini", "");
    if (c.numeric_png) hash_pack(root, {{0x1234abcd, 0}});
    ASSERT_EQ(configure(root, 0, 0), "");
    const Diag d;
    EXPECT_EQ(d.d.format, c.format);
    EXPECT_EQ(d.root, root.string());
    if (!c.created_base.empty()) {
      EXPECT_TRUE(fs::is_directory(dir.path() / c.created_base / "replacements"));
      EXPECT_TRUE(fs::is_directory(dir.path() / c.created_base / "dumps"));
    } else {
      EXPECT_FALSE(fs::exists(root / "dumps"));
    }
    gpu_hd_textures_shutdown();
  }
}

TEST_F(HdFrontEnd, InactiveSessionAndEnding) {
  TempDir dir;
  ASSERT_EQ(configure(dir.path(), 0, 0), "");
  EXPECT_EQ(gpu_hd_textures_active(), 0);
  const Diag d;
  EXPECT_EQ(d.root, dir.path().string());
  EXPECT_EQ(d.d.format, 2u);
  EXPECT_EQ(d.d.active, 0u);
  // Hooks of an inactive session still run but find nothing to replace.
  const int uv[4] = {0, 0, 15, 15};
  GpuHdTextureImage img{};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(0, 0, 480, uv, 0, 0, &img), 0);
  EXPECT_EQ(Diag().d.draw_queries, 1u);

  const uint64_t gen = gpu_hd_textures_generation();
  char err[128];
  EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, err, sizeof err), 1);
  EXPECT_STREQ(err, "");
  EXPECT_GT(gpu_hd_textures_generation(), gen);
  const Diag none;
  EXPECT_EQ(none.root, "");
  EXPECT_EQ(none.diagnostic, "");
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "No texture-pack session is active.");
}

TEST_F(HdFrontEnd, SameRootKeepsRecognisedUploadsAnotherRootForgets) {
  TempDir dir;
  const std::vector<uint16_t> tex = put(320, 0, 16, 64, 3);
  const uint32_t crc = zcrc(tex.data(), tex.size());
  hash_pack(dir.path() / "a", {{crc, 0xFFFFFFFFu}});
  hash_pack(dir.path() / "b", {{crc, 0xFFFFFFFFu}});
  ASSERT_EQ(configure(dir.path() / "a", 1, 0), "");
  EXPECT_EQ(gpu_hd_textures_active(), 1);
  gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
  EXPECT_EQ(uploads_at(321, 5), 1);

  ASSERT_EQ(configure(dir.path() / "a", 1, 0), "");  // the same root
  EXPECT_EQ(uploads_at(321, 5), 1);
  char err[64];
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  EXPECT_EQ(uploads_at(321, 5), 1);

  ASSERT_EQ(configure(dir.path() / "b", 1, 0), "");  // another root
  EXPECT_EQ(uploads_at(321, 5), 0);
}

TEST_F(HdFrontEnd, FullVramUploadResetsAndRectanglesAreChecked) {
  TempDir dir;
  const std::vector<uint16_t> tex = put(64, 64, 8, 8, 5);
  hash_pack(dir.path(), {{zcrc(tex.data(), tex.size()), 0xFFFFFFFFu}});
  ASSERT_EQ(configure(dir.path(), 1, 0), "");
  gpu_hd_textures_track_upload(64, 64, 8, 8, nullptr);
  ASSERT_EQ(uploads_at(65, 65), 1);
  gpu_hd_textures_track_upload(0, 0, 0, 8, nullptr);     // empty: ignored
  gpu_hd_textures_track_upload(0, 0, 8, 513, nullptr);   // too tall: ignored
  EXPECT_EQ(uploads_at(65, 65), 1);
  gpu_hd_textures_invalidate(0, 0, 1025, 1);  // wider than VRAM: full reset
  EXPECT_EQ(uploads_at(65, 65), 0);
  gpu_hd_textures_track_upload(64, 64, 8, 8, nullptr);
  ASSERT_EQ(uploads_at(65, 65), 1);
  gpu_hd_textures_track_upload(0, 0, 1024, 512, nullptr);
  EXPECT_EQ(uploads_at(65, 65), 0);
  // A copy onto the upload removes it.
  gpu_hd_textures_track_upload(64, 64, 8, 8, nullptr);
  gpu_hd_textures_begin_copy(0, 0, 66, 66, 2, 2, 0);
  gpu_hd_textures_end_copy();
  EXPECT_EQ(uploads_at(66, 66), 0);
  EXPECT_EQ(uploads_at(64, 64), 1);
}

// known_uploads is only visible through restaging: it re-tracks exactly the
// listed rectangles whose words are unchanged.
TEST_F(HdFrontEnd, KnownUploadRows) {
  TempDir dir;
  // One content, uploaded at many places (2 x 1 words each).
  const uint16_t pair[2] = {0x8123, 0x8456};
  const uint32_t small_crc = zcrc(pair, 2);
  std::vector<uint16_t> big(1024 * 300);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint16_t(i * 7 + 1) | 0x8000;
  const uint32_t big_crc = zcrc(big.data(), big.size());
  std::vector<uint16_t> alone(1024 * 400);
  for (size_t i = 0; i < alone.size(); ++i) alone[i] = uint16_t(i * 13 + 5) | 0x8000;
  const uint32_t alone_crc = zcrc(alone.data(), alone.size());
  hash_pack(dir.path(), {{small_crc, 0xFFFFFFFFu}, {big_crc, 0xFFFFFFFFu}, {alone_crc, 0xFFFFFFFFu}});
  ASSERT_EQ(configure(dir.path(), 1, 0), "");
  auto place_pair = [&](int x, int y) {
    vram_[size_t(y) * 1024 + x] = pair[0];
    vram_[size_t(y) * 1024 + x + 1] = pair[1];
    gpu_hd_textures_track_upload(x, y, 2, 1, nullptr);
  };
  // The same rectangle twice is one row: 256 more distinct rows keep it.
  place_pair(0, 0);
  place_pair(0, 0);
  for (int i = 1; i < 256; ++i) place_pair((i % 64) * 16, i / 64 * 2 + 10);
  gpu_hd_textures_restage();
  EXPECT_EQ(uploads_at(0, 0), 1);
  // The 257th distinct row removes the oldest.
  place_pair(0, 100);
  gpu_hd_textures_restage();
  EXPECT_EQ(uploads_at(0, 0), 0);
  EXPECT_EQ(uploads_at(16, 10), 1);
  EXPECT_EQ(uploads_at(0, 100), 1);

  // Pixel limit: two 1024 x 300 rows exceed one VRAM; the older goes.
  gpu_hd_textures_reset_tracking();
  ASSERT_EQ(configure(dir.path(), 1, 0), "");  // same root: rows carried over
  for (int pass = 0; pass < 2; ++pass) {
    const int y = pass == 0 ? 0 : 212;
    for (int j = 0; j < 300; ++j) std::memcpy(&vram_[size_t((y + j) & 511) * 1024], &big[size_t(j) * 1024], 2048);
    gpu_hd_textures_track_upload(0, y, 1024, 300, nullptr);
  }
  gpu_hd_textures_restage();
  EXPECT_EQ(uploads_at(5, 250), 1);   // the newer one
  EXPECT_EQ(uploads_at(5, 100), 0);   // the older one's words changed; its row is gone either way
  EXPECT_EQ(uploads_at(16, 10), 0);   // the small rows went with the pixel limit
  // A single rectangle above half of VRAM stays while it is the only row.
  for (int j = 0; j < 400; ++j) std::memcpy(&vram_[size_t(j) * 1024], &alone[size_t(j) * 1024], 2048);
  gpu_hd_textures_track_upload(0, 0, 1024, 400, nullptr);
  gpu_hd_textures_restage();
  EXPECT_EQ(uploads_at(7, 7), 1);
}

TEST_F(HdFrontEnd, DiagnosticTextsGiveOnePointer) {
  TempDir dir;
  ASSERT_EQ(configure(dir.path(), 0, 1), "");
  GpuHdTextureDiag a{}, b{};
  gpu_hd_textures_get_diag(&a);
  gpu_hd_textures_get_diag(&b);
  EXPECT_EQ(a.diagnostic, b.diagnostic);
  EXPECT_EQ(a.dump, 1u);
  EXPECT_EQ(a.active, 1u);
  gpu_hd_textures_get_diag(nullptr);  // harmless
}

// Every failure of configure keeps the old session in force.
TEST_F(HdFrontEnd, FailuresKeepTheOldSession) {
  TempDir dir;
  const fs::path good = dir.path() / "good";
  fs::create_directories(good);
  ASSERT_EQ(configure(good, 0, 1), "");
  const uint64_t gen = gpu_hd_textures_generation();
  ducktest::write_file(dir.path() / "bad-hash" / "Hashes.ini", "");
  ducktest::write_file(dir.path() / "a-file", "not a folder");
  struct Case {
    const char* what;
    std::string root;
    int rep;
    std::string message;  // expected text ("" any non-empty)
  };
  const Case cases[] = {
      {"empty root with a switch on", "", 1, "Select an external texture-pack directory."},
      {"hash-list root without images", (dir.path() / "bad-hash").string(), 1,
       "pack root must contain exactly one *-texture-replacements directory"},
      {"root that is a file", (dir.path() / "a-file").string(), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char err[512] = "";
    EXPECT_EQ(gpu_hd_textures_configure(c.root.c_str(), c.rep, 0, err, sizeof err), 0);
    if (c.message.empty())
      EXPECT_STRNE(err, "");
    else
      EXPECT_EQ(std::string(err), c.message);
    const Diag d;
    EXPECT_EQ(d.root, good.string());
    EXPECT_EQ(d.d.dump, 1u);
    EXPECT_EQ(gpu_hd_textures_generation(), gen);
  }
}

// Turning dumping off with a failing final flush keeps the switch on but
// reports dumping off; asking again retries. Root ignores folder modes, so
// this runs in a child process that gives up root first.
TEST_F(HdFrontEnd, FailedFlushAtDumpOffThenRetry) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    std::string tmpl_text = kelvantor::test::temp_path("kv_hdfront_XXXXXX");
    char *tmpl = tmpl_text.data();
    if (!::mkdtemp(tmpl)) ::_exit(91);
    const fs::path root(tmpl);
    int code = 0;
    char err[256] = "";
    if (gpu_hd_textures_configure(root.c_str(), 0, 1, err, sizeof err) != 1) code = 92;
    put(512, 0, 16, 64, 9);
    gpu_hd_textures_track_upload(512, 0, 16, 64, nullptr);
    const int rect[4] = {0, 0, 63, 63};
    if (!code) gpu_hd_textures_observe_draw(8, 0, 480, rect, 0, 0);
    ::chmod((root / "dumps").c_str(), 0555);
    gpu_hd_textures_set_dump_enabled(0);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    if (!code && (d.dump != 0 || gpu_hd_textures_dump_enabled() != 1)) code = 93;
    if (!code && std::string(d.diagnostic).find("dump") == std::string::npos) code = 94;
    gpu_hd_textures_set_dump_enabled(1);  // changes nothing
    gpu_hd_textures_get_diag(&d);
    if (!code && (d.dump != 0 || gpu_hd_textures_dump_enabled() != 1)) code = 95;
    // The retry flushes again; the reader keeps a write error until its
    // dump state is reset, so dumping stays reported off with the switch on.
    ::chmod((root / "dumps").c_str(), 0755);
    gpu_hd_textures_set_dump_enabled(0);
    gpu_hd_textures_get_diag(&d);
    if (!code && (d.dump != 0 || gpu_hd_textures_dump_enabled() != 1)) code = 96;
    // Ending the session needs no flush of its own.
    if (!code && gpu_hd_textures_configure("", 0, 0, nullptr, 0) != 1) code = 97;
    if (!code && gpu_hd_textures_active() != 0) code = 98;
    std::error_code ec;
    fs::remove_all(root, ec);
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(HdFrontEnd, AcquireFromHashListPack) {
  TempDir dir;
  // A 4-bit texture of 16 x 64 words (64 x 64 texels) at page x 320.
  const std::vector<uint16_t> tex = put(320, 0, 16, 64, 7);
  const uint32_t crc = zcrc(tex.data(), tex.size());
  hash_pack(dir.path(), {{crc, 0xFFFFFFFFu}}, 256, 256);
  ASSERT_EQ(configure(dir.path(), 1, 0), "");
  gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
  const uint16_t tpage = 5;  // page x 320, 4-bit
  const int uv[4] = {8, 4, 23, 19};
  GpuHdTextureImage img{};
  ASSERT_EQ(gpu_hd_textures_acquire_gl_draw(tpage, 0, 480, uv, 0, 0, &img), 1);
  EXPECT_EQ(img.kind, 5);
  EXPECT_EQ(img.width, 256u);
  EXPECT_EQ(img.height, 256u);
  EXPECT_EQ(img.stride, 1024u);
  ASSERT_NE(img.pixels, nullptr);
  EXPECT_EQ(img.pixels[0], 255);
  EXPECT_EQ(img.pixels[1], 0);
  EXPECT_EQ(img.origin_u, 0);
  EXPECT_EQ(img.origin_v, 0);
  EXPECT_EQ(img.span_u, 64);
  EXPECT_EQ(img.span_v, 64);
  EXPECT_EQ(img.key, uint64_t(crc) << 32 | 0xFFFFFFFFu);
  EXPECT_EQ(img.generation, gpu_hd_textures_generation());
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_release_image(&img);  // the second release sees an empty record
  EXPECT_EQ(img.lease, nullptr);
  gpu_hd_textures_note_applied();
  gpu_hd_textures_note_gl_cache(0);
  gpu_hd_textures_note_gl_cache(1);
  // Bad ranges, depth 3 and a draw outside the upload are no match.
  const int reversed[4] = {9, 4, 8, 19};
  EXPECT_EQ(gpu_hd_textures_acquire_draw(tpage, 0, 480, reversed, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(tpage | 0x180, 0, 480, uv, 0, 0, &img), 0);
  EXPECT_EQ(gpu_hd_textures_acquire_draw(6, 0, 480, uv, 0, 0, &img), 0);
  const Diag d;
  EXPECT_EQ(d.d.draw_queries, 4u);
  EXPECT_EQ(d.d.matched_draws, 1u);
  EXPECT_EQ(d.d.ready_draws, 1u);
  EXPECT_EQ(d.d.applied_draws, 1u);
  EXPECT_EQ(d.d.gl_uploads, 1u);
  EXPECT_EQ(d.d.gl_evictions, 1u);
  EXPECT_EQ(d.d.replacement_count, 1u);
  EXPECT_EQ(d.d.format, 1u);
}

// The texture window folds the sampled range: u 0..255 with mask x 1 and
// offset x 1 (bits of 8 texels) sample only 8..15 plus the unmasked bits.
TEST_F(HdFrontEnd, TextureWindowFoldsTheRange) {
  TempDir dir;
  const std::vector<uint16_t> tex = put(320, 0, 4, 16, 11);  // 16 x 16 texels
  hash_pack(dir.path(), {{zcrc(tex.data(), tex.size()), 0xFFFFFFFFu}});
  ASSERT_EQ(configure(dir.path(), 1, 0), "");
  gpu_hd_textures_track_upload(320, 0, 4, 16, nullptr);
  GpuHdTextureImage img{};
  const int wide[4] = {0, 0, 31, 15};
  // Without a window u 0..31 reaches past the upload: no match.
  EXPECT_EQ(gpu_hd_textures_acquire_draw(5, 0, 480, wide, 0, 0, &img), 0);
  // Mask x 2 (bit 4 of u) with offset 0 folds 16..31 onto 0..15.
  EXPECT_EQ(gpu_hd_textures_acquire_draw(5, 0, 480, wide, 2u, 0, &img), 1);
  gpu_hd_textures_release_image(&img);
}

class HdResidency : public HdFrontEnd {
 protected:
  void SetUp() override {
    HdFrontEnd::SetUp();
    tex_ = put(320, 0, 16, 64, 21);
    other_ = put(400, 100, 8, 8, 22);
    hash_pack(dir_.path(), {{zcrc(tex_.data(), tex_.size()), 0xFFFFFFFFu},
                            {zcrc(other_.data(), other_.size()), 0xFFFFFFFFu}});
    ASSERT_EQ(configure(dir_.path(), 1, 0), "");
    gpu_hd_textures_track_upload(320, 0, 16, 64, nullptr);
    gpu_hd_textures_track_upload(400, 100, 8, 8, nullptr);
  }
  std::vector<uint8_t> save() {
    void* blob = nullptr;
    size_t size = 0;
    EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 1);
    std::vector<uint8_t> out(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
    std::free(blob);
    return out;
  }
  TempDir dir_;
  std::vector<uint16_t> tex_, other_;
};

TEST_F(HdResidency, BlobRoundTrip) {
  const std::vector<uint8_t> blob = save();
  ASSERT_GE(blob.size(), 16u);
  EXPECT_EQ(std::memcmp(blob.data(), "PHDR", 4), 0);
  EXPECT_EQ(blob[4], 2);
  gpu_hd_textures_reset_tracking();
  EXPECT_EQ(uploads_at(321, 1), 0);
  EXPECT_EQ(gpu_hd_textures_residency_load(blob.data(), blob.size()), 1);
  EXPECT_EQ(uploads_at(321, 1), 1);
  EXPECT_EQ(uploads_at(401, 101), 1);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(gpu_hd_textures_residency_save(&none, nullptr), 0);
  EXPECT_EQ(none, nullptr);
}

TEST_F(HdResidency, ChangedVramWordRefusesTheBlobAndRestageKeepsUnchanged) {
  const std::vector<uint8_t> blob = save();
  vram_[size_t(100) * 1024 + 403] ^= 0x0101;  // inside the second upload
  gpu_hd_textures_restage();
  EXPECT_EQ(uploads_at(321, 1), 1);      // unchanged words: re-tracked
  EXPECT_EQ(uploads_at(401, 101), 0);    // changed: not re-tracked
  EXPECT_EQ(gpu_hd_textures_residency_load(blob.data(), blob.size()), 0);
  EXPECT_EQ(uploads_at(321, 1), 1);      // nothing changed by the refusal
  EXPECT_EQ(uploads_at(401, 101), 0);
}

TEST_F(HdResidency, BlobTable) {
  const std::vector<uint8_t> good = save();
  gpu_hd_textures_reset_tracking();
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  };
  const Case cases[] = {
      {"under 16 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 15)},
      {"exactly 16 bytes (empty payload)", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
      {"version 1", with(4, 1)},
      {"another magic", with(0, 'Q')},
      {"another pack identity", with(12, uint8_t(good[12] ^ 0x5A))},
      {"another VRAM checksum", with(8, uint8_t(good[8] ^ 1))},
      {"a truncated payload", std::vector<uint8_t>(good.begin(), good.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gpu_hd_textures_residency_load(c.blob.data(), c.blob.size()), 0);
    EXPECT_EQ(uploads_at(321, 1), 0);
  }
  EXPECT_EQ(gpu_hd_textures_residency_load(nullptr, 40), 0);
  EXPECT_EQ(gpu_hd_textures_residency_load(good.data(), good.size()), 1);
}

TEST_F(HdFrontEnd, DuckStationSessionMakesNoBlob) {
  TempDir dir;
  ASSERT_EQ(configure(dir.path(), 1, 0), "");
  void* blob = nullptr;
  size_t size = 7;
  EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &size), 0);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(size, 0u);
}

}  // namespace
