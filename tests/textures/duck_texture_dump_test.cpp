// Texture dumping of DuckStation-layout packs: the PNG files the worker
// writes (layout, stored blocks, never overwriting, no partial files), what
// draws record in upload and page mode, sticky errors until the reset, the
// palette record budget, and the pack author's round trip from a dump back
// to a replacement.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"

namespace fs = std::filesystem;
using ducktest::TempDir;
using ducktest::TrackingPack;
using texfix::Bytes;

namespace {

Bytes file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<ducktex::Image> image_of(uint32_t w, uint32_t h, uint32_t seed) {
  auto image = std::make_shared<ducktex::Image>();
  image->width = w;
  image->height = h;
  image->rgba = texfix::pattern_rgba(w, h, seed);
  return image;
}

HdTextureDrawQuery draw(const std::vector<uint16_t>& vram, uint16_t page_x, uint8_t depth, uint8_t u0, uint8_t u1,
                        uint8_t v0, uint8_t v1, uint16_t clut_x = 0, uint16_t clut_y = 480) {
  return ducktest::draw_query(vram, page_x, 0, depth, u0, u1, v0, v1, clut_x, clut_y);
}

Bytes decode_stb(const Bytes& png, int& w, int& h) {
  int comp = 0;
  stbi_uc* px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &comp, 4);
  if (px == nullptr) return {};
  Bytes out(px, px + size_t(w) * h * 4);
  stbi_image_free(px);
  return out;
}

TEST(DuckDumpPng, OnePixelIsExactlySeventyThreeBytes) {
  TempDir dir;
  ducktex::Dump job{dir.path() / "one.png", image_of(1, 1, 3)};
  ASSERT_EQ(ducktex::write_dump(job), "");
  const Bytes png = file_bytes(job.path);
  ASSERT_EQ(png.size(), 73u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  EXPECT_EQ(be32(png, 8), 13u);
  EXPECT_EQ(png[8 + 8 + 8], 8);   // bit depth
  EXPECT_EQ(png[8 + 8 + 9], 6);   // RGBA
  EXPECT_EQ(be32(png, 33), 16u);  // IDAT: header 2, one stored block 5 + 5, Adler-32 4
  EXPECT_EQ(png[41], 0x78);
  EXPECT_EQ(png[42], 0x01);
  EXPECT_EQ(png[43], 0x01);  // final block
  EXPECT_EQ(be32(png, 61), 0u);
  EXPECT_EQ(std::string(png.begin() + 65, png.begin() + 69), "IEND");
  int w = 0, h = 0;
  EXPECT_EQ(decode_stb(png, w, h), job.image->rgba);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"one.png"});
}

TEST(DuckDumpPng, SeveralStoredBlocksAgreeWithZlib) {
  TempDir dir;
  ducktex::Dump job{dir.path() / "sub" / "big.png", image_of(300, 300, 9)};
  ASSERT_EQ(ducktex::write_dump(job), "");
  const Bytes png = file_bytes(job.path);
  const size_t raw_size = 300 * (1 + 300 * 4);
  const size_t blocks = (raw_size + 65534) / 65535;
  ASSERT_EQ(blocks, 6u);
  const uint32_t idat = be32(png, 33);
  ASSERT_EQ(idat, 2 + 5 * blocks + raw_size + 4);
  ASSERT_EQ(png.size(), 8 + 25 + 12 + idat + 12);
  int w = 0, h = 0;
  EXPECT_EQ(decode_stb(png, w, h), job.image->rgba);
  Bytes raw(raw_size);
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_len, png.data() + 41, idat), Z_OK);
  ASSERT_EQ(raw_len, raw_size);
  for (size_t y = 0; y < 300; ++y) {
    ASSERT_EQ(raw[y * 1201], 0);
    ASSERT_EQ(std::memcmp(&raw[y * 1201 + 1], &job.image->rgba[y * 1200], 1200), 0) << y;
  }
  EXPECT_EQ(be32(png, 41 + idat - 4), uint32_t(adler32(1, raw.data(), uInt(raw.size()))));
  // Every block but the last holds 65,535 bytes.
  EXPECT_EQ(png[43], 0);
  EXPECT_EQ(png[44] | png[45] << 8, 65535);
}

TEST(DuckDumpPng, ExistingFilesStayAndNothingPartialIsLeft) {
  TempDir dir;
  const fs::path path = dir.path() / "kept.png";
  const std::string edit = "the author's edit";
  ducktest::write_file(path, edit);
  ASSERT_EQ(ducktex::write_dump(ducktex::Dump{path, image_of(4, 4, 1)}), "");
  EXPECT_EQ(file_bytes(path), Bytes(edit.begin(), edit.end()));
  // A link in the way is not followed either.
  fs::create_symlink(dir.path() / "elsewhere.png", dir.path() / "linked.png");
  ASSERT_EQ(ducktex::write_dump(ducktex::Dump{dir.path() / "linked.png", image_of(4, 4, 1)}), "");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.png"));
  ASSERT_EQ(ducktex::write_dump(ducktex::Dump{dir.path() / "new.png", image_of(4, 4, 2)}), "");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"kept.png", "linked.png", "new.png"}));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A folder that cannot be made.
  ducktest::write_file(dir.path() / "file", "x");
  const std::string why = ducktex::write_dump(ducktex::Dump{dir.path() / "file" / "x.png", image_of(1, 1, 1)});
  EXPECT_EQ(why.rfind("cannot create texture dump directory: ", 0), 0u) << why;
}

// A read-only dumps folder: the worker's failure comes back from every dump
// call until the reset. Root ignores folder modes, so the pack runs in a
// child process that gives up root first.
TEST(DuckDump, ReadOnlyDumpsFolderIsStickyUntilReset) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  fs::create_directories(dir.path() / "dumps");
  ASSERT_EQ(::chmod((dir.path() / "dumps").c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    int code = 0;
    {
      TrackingPack p(dir.path().string(), 2, true);
      p->config.DumpC16Textures = 1;
      const std::string want = "cannot create temporary texture dump PNG";
      char error[256] = "";
      if (p.track(0, 0, 16, 16) != 1) code = 91;
      const HdTextureDrawQuery q = draw(p.vram, 0, 2, 0, 15, 0, 15);
      if (!code && duck_texture_pack_dump_draw(p.pack, &q, 0, error, sizeof error) != 1) code = 92;
      if (!code && duck_texture_pack_flush_dumps(p.pack, error, sizeof error) != -1) code = 93;
      if (!code && want != error) code = 94;
      for (int i = 0; i < 2 && !code; ++i) {
        std::strcpy(error, "");
        const HdTextureDrawQuery other = draw(p.vram, 0, 2, 0, 15, 0, 15 - i);
        if (duck_texture_pack_dump_draw(p.pack, &other, 0, error, sizeof error) != -1 || want != error) code = 95;
      }
      if (!code && duck_texture_pack_checkpoint_dumps(p.pack, error, sizeof error) != 1) code = 96;
      duck_texture_pack_reset_dump(p.pack);
      if (!code && duck_texture_pack_dump_draw(p.pack, &q, 1, error, sizeof error) != 1) code = 97;
      DuckTexturePackInfo info{};
      duck_texture_pack_get_info(p.pack, &info);
      if (!code && std::string(info.message).find(want) != std::string::npos) code = 98;
      p->config.DumpC16Textures = 0;  // nothing more to write on the way out
      p->sources.clear();
      p->uploads.clear();
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(names_in(dir.path() / "dumps").empty());
  ::chmod((dir.path() / "dumps").c_str(), 0755);
}

TEST(DuckDump, UploadModeObservations) {
  TrackingPack p;
  p->config.DumpTextureWidthThreshold = 1;
  p->config.DumpTextureHeightThreshold = 1;
  ASSERT_EQ(p.track(512, 0, 16, 64), 1);  // 4-bit: 64 x 64 texels at the page's left edge
  DuckTexturePack* pack = p.pack;
  char error[256] = "";
  EXPECT_EQ(duck_texture_pack_dump_draw(nullptr, nullptr, 0, error, sizeof error), -1);
  const HdTextureDrawQuery off_grid = draw(p.vram, 512, 0, 0, 31, 0, 31, 8, 480);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &off_grid, 0, error, sizeof error), 0);
  EXPECT_TRUE(p->uploads[0].source->drawn);  // marked drawn even so
  EXPECT_TRUE(p->uploads[0].source->observations.empty());
  HdTextureDrawQuery invalid = draw(p.vram, 512, 0, 0, 31, 0, 31);
  invalid.page_y = 100;
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &invalid, 0, error, sizeof error), 0);
  const HdTextureDrawQuery c16 = draw(p.vram, 512, 2, 0, 15, 0, 15);
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &c16, 0, error, sizeof error), 0);  // DumpC16Textures off

  struct Row {
    HdTextureDrawQuery q;
    int semi;
    int result;
    size_t observations;
  };
  const Row rows[] = {
      {draw(p.vram, 512, 0, 0, 31, 0, 31), 0, 1, 1},
      {draw(p.vram, 512, 0, 0, 31, 0, 31), 0, 0, 1},     // identical: nothing new
      {draw(p.vram, 512, 0, 4, 15, 2, 9), 0, 0, 1},      // inside the known box
      {draw(p.vram, 512, 0, 0, 47, 0, 31), 0, 1, 1},     // extends it
      {draw(p.vram, 512, 0, 0, 47, 0, 31), 1, 1, 1},     // now semi-transparent
      {draw(p.vram, 512, 0, 0, 47, 0, 31), 1, 0, 1},     // again: nothing new
      {draw(p.vram, 512, 0, 0, 31, 0, 31, 16, 480), 0, 1, 2},  // another palette
      {draw(p.vram, 512, 0, 100, 120, 0, 31), 0, 0, 2},  // outside the upload
  };
  for (const Row& row : rows) {
    EXPECT_EQ(duck_texture_pack_dump_draw(pack, &row.q, row.semi, error, sizeof error), row.result)
        << int(row.q.u_max) << " " << row.semi;
    EXPECT_EQ(p->uploads[0].source->observations.size(), row.observations);
  }
  const ducktex::Observation& first = p->uploads[0].source->observations[0];
  EXPECT_EQ(first.rect.width, 12u);  // words 0..11 of the upload
  EXPECT_EQ(first.rect.height, 32u);
  EXPECT_TRUE(first.semi_transparent);
  EXPECT_EQ(p->pending_observations, 2u);
  EXPECT_EQ(duck_texture_pack_checkpoint_dumps(pack, error, sizeof error), 1);
  EXPECT_EQ(ducktex::take_queued_dumps_for_test(*p).size(), 2u);  // two palettes, two files
  EXPECT_EQ(p->uploads[0].source->observations.size(), 2u);     // a checkpoint keeps them
  EXPECT_EQ(duck_texture_pack_checkpoint_dumps(pack, error, sizeof error), 1);
  EXPECT_TRUE(ducktex::take_queued_dumps_for_test(*p).empty());  // nothing pending any more
  EXPECT_EQ(duck_texture_pack_checkpoint_dumps(nullptr, error, sizeof error), -1);

  ducktex::set_worker_error_for_test(*p, "cannot write texture dump PNG");
  std::strcpy(error, "");
  EXPECT_EQ(duck_texture_pack_dump_draw(pack, &rows[0].q, 0, error, sizeof error), -1);
  EXPECT_STREQ(error, "cannot write texture dump PNG");
  ducktex::set_worker_error_for_test(*p, "");
}

TEST(DuckDump, PageModeSources) {
  TrackingPack p;
  p->config.DumpTexturePages = 1;
  p->config.DumpC16Textures = 1;
  char error[256] = "";
  const HdTextureDrawQuery a = draw(p.vram, 128, 0, 0, 15, 0, 15, 0, 480);
  const HdTextureDrawQuery b = draw(p.vram, 128, 0, 16, 31, 0, 15, 0, 480);
  const HdTextureDrawQuery other_clut = draw(p.vram, 128, 0, 0, 15, 0, 15, 32, 480);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &a, 0, error, sizeof error), 1);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &b, 0, error, sizeof error), 1);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &other_clut, 0, error, sizeof error), 1);
  ASSERT_EQ(p->page_sources.size(), 2u);
  const ducktex::Source& page = *p->page_sources[0].source;
  EXPECT_EQ(page.kind, 1);
  EXPECT_EQ(page.rect.x, 128u);
  EXPECT_EQ(page.rect.width, 64u);
  EXPECT_EQ(page.rect.height, 256u);
  ASSERT_EQ(page.observations.size(), 1u);
  EXPECT_EQ(page.observations[0].rect.width, 8u);  // texels 0..31: words 0..7 of the page
  // 15-bit draws of one page share one source whatever the CLUT.
  const HdTextureDrawQuery c1 = draw(p.vram, 256, 2, 0, 15, 0, 15, 0, 480);
  const HdTextureDrawQuery c2 = draw(p.vram, 256, 2, 0, 15, 0, 15, 48, 100);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &c1, 0, error, sizeof error), 1);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &c2, 0, error, sizeof error), 0);
  EXPECT_EQ(p->page_sources.size(), 3u);
  ASSERT_EQ(duck_texture_pack_checkpoint_dumps(p.pack, error, sizeof error), 1);
  const auto jobs = ducktex::take_queued_dumps_for_test(*p);
  ASSERT_EQ(jobs.size(), 3u);
  for (const auto& job : jobs) EXPECT_EQ(job.path.filename().string().rfind("texpage-", 0), 0u);
}

// 8,193 palettes force the oldest sources out; the budget text appears only
// when finalisation cannot make room, and stays until the reset.
TEST(DuckDump, PaletteRecordBudget) {
  TrackingPack p;
  ASSERT_EQ(p.track(512, 0, 4, 4), 1);  // under the size thresholds: finalising writes nothing
  char error[256] = "";
  int recorded = 0;
  for (uint32_t i = 0; i < 8193; ++i) {
    const HdTextureDrawQuery q = draw(p.vram, 512, 0, 0, 15, 0, 3, uint16_t((i % 64) * 16), uint16_t(i / 64));
    recorded += duck_texture_pack_dump_draw(p.pack, &q, 0, error, sizeof error);
  }
  EXPECT_EQ(recorded, 8193) << error;
  EXPECT_EQ(p->pending_observations, 1u);  // the 8,193rd found room after finalisation
  EXPECT_EQ(p->uploads[0].source->observations.size(), 1u);
  EXPECT_TRUE(p->error.empty());

  // Finalisation frees the one observation held, and the count stays at the
  // bound (records of another pack's sources): the budget is exhausted.
  p->pending_observations = 8193;
  const HdTextureDrawQuery q = draw(p.vram, 512, 0, 0, 15, 0, 3, 0, 300);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, error, sizeof error), -1);
  EXPECT_STREQ(error, "palette record budget exhausted");
  std::strcpy(error, "");
  const HdTextureDrawQuery known = draw(p.vram, 512, 0, 0, 15, 0, 3, 0, 0);
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &known, 0, error, sizeof error), -1);
  EXPECT_STREQ(error, "palette record budget exhausted");
  duck_texture_pack_reset_dump(p.pack);
  p->pending_observations = 1;
  EXPECT_EQ(duck_texture_pack_dump_draw(p.pack, &q, 0, error, sizeof error), 1);
}

// The author's round trip: dump a texture, scale the file 4x, put it in
// "replacements" under the same name, reopen, and the same draw matches it.
TEST(DuckDump, AuthorRoundTrip) {
  TempDir dir;
  const std::vector<uint16_t> vram = ducktest::patterned_vram(11);
  const HdTextureDrawQuery q = draw(vram, 512, 0, 0, 63, 0, 63, 0, 480);
  std::string name;
  Bytes dumped;
  {
    ducktest::Opened pack;
    pack.open(dir.path());
    ASSERT_EQ(pack.result, 1) << pack.error;
    ASSERT_EQ(duck_texture_pack_track_upload(pack.pack, 512, 0, 16, 64, vram.data(), vram.size()), 1);
    char error[256] = "";
    ASSERT_EQ(duck_texture_pack_dump_draw(pack.pack, &q, 0, error, sizeof error), 1) << error;
    ASSERT_EQ(duck_texture_pack_flush_dumps(pack.pack, error, sizeof error), 1) << error;
    const auto names = names_in(dir.path() / "dumps");
    ASSERT_EQ(names.size(), 1u);
    name = names[0];
    dumped = file_bytes(dir.path() / "dumps" / name);
  }
  EXPECT_EQ(name.rfind("texupload-P4-", 0), 0u);
  int w = 0, h = 0;
  const Bytes texels = decode_stb(dumped, w, h);
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 64);
  Bytes scaled(256 * 256 * 4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) std::memcpy(&scaled[(y * 256 + x) * 4], &texels[((y / 4) * 64 + x / 4) * 4], 4);
  const std::string stem_name = name.substr(0, name.size() - 4);

  struct Copy {
    const char* extension;
    Bytes bytes;
  };
  const Copy copies[] = {{".png", texfix::png_rgba(256, 256, scaled)},
                         {".webp", texfix::webp_lossless(256, 256, scaled)}};
  for (const Copy& copy : copies) {
    fs::remove_all(dir.path() / "replacements");
    const fs::path file = dir.path() / "replacements" / (stem_name + copy.extension);
    ducktest::write_file(file, std::string(copy.bytes.begin(), copy.bytes.end()));
    ducktest::Opened pack;
    pack.open(dir.path());
    ASSERT_EQ(pack.info.replacements, 1u) << copy.extension << " " << pack.message;
    ASSERT_EQ(duck_texture_pack_track_upload(pack.pack, 512, 0, 16, 64, vram.data(), vram.size()), 1);
    DuckTextureMatch parts[64];
    size_t count = 0;
    ASSERT_EQ(duck_texture_pack_match_parts(pack.pack, &q, 0, parts, 64, &count), 1) << copy.extension;
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(parts[0].u, 0);
    EXPECT_EQ(parts[0].w, 64);
    EXPECT_EQ(parts[0].h, 64);
    EXPECT_EQ(fs::path(parts[0].path), file);
    ASSERT_EQ(duck_texture_pack_request_decode(pack.pack, parts[0].entry), 0);
    int r = 0;
    for (int i = 0; i < 60000 && (r = duck_texture_pack_request_decode(pack.pack, parts[0].entry)) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(r, 1) << copy.extension;
    DuckTexturePixels px{};
    ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.pack, parts[0].entry, &px), 1);
    EXPECT_EQ(px.width, 256u);
    EXPECT_EQ(Bytes(px.rgba, px.rgba + scaled.size()), scaled) << copy.extension;
    duck_texture_pixels_release(&px);
  }
}

}  // namespace
