// HD movie frames through a whole machine on the windowed OpenGL host: the
// movie program streams its data file with ReadS and draws the next frame
// of a synthetic 24-bit movie every 8 sectors; a pack the test writes
// ("liste.txt", an "FMVHD003" index whose timeline starts a frame every 8
// sectors of the file, 2x HD frames of one colour each) replaces the frames
// on screen. A frame hook asks for a screenshot in the middle of a movie
// frame once HD frames are coming; the screenshot must be that frame's HD
// picture, and the diagnostics must name the frame the stream is at.
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "devices/timers_vblank.h"
#include "gl_fixture.h"
#include "host/host_frame.h"
#include "host/png_write.h"
#include "host/present_cadence.h"
#include "host/sw_present.h"
#include "render_gl/gl_renderer.h"
#include "render_gl_test_util.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/saved_env.h"
#include "support/temp_path.h"
#include "textures/gpu_fmv_hd.h"

extern "C" {
#include "guest/hd_movie_levels.h"
}

namespace fs = std::filesystem;

namespace kelvantor::test::gl_hd_movie_machine_test {
namespace {

constexpr int kW = 320, kH = 240, kSigW = 8, kSigH = 6;

// Display pixel (x, y) of movie frame k: one grey level in every byte.
uint8_t movie_level(int k, int x, int y) {
  return uint8_t(hd_movie_level(unsigned(k), unsigned(x / 32), unsigned(y / 40)));
}

// The pack author's signature of frame k: mean grey of 8 x 6 cells.
std::vector<uint8_t> signature(int k) {
  std::vector<uint8_t> sig;
  for (int cy = 0; cy < kSigH; ++cy)
    for (int cx = 0; cx < kSigW; ++cx) {
      uint64_t sum = 0, n = 0;
      for (int y = kH * cy / kSigH; y < kH * (cy + 1) / kSigH; ++y)
        for (int x = kW * cx / kSigW; x < kW * (cx + 1) / kSigW; ++x, ++n) sum += movie_level(k, x, y);
      sig.push_back(uint8_t(sum / n));
    }
  return sig;
}

// The colour of HD frame k.
void hd_colour(int k, uint8_t out[3]) {
  out[0] = uint8_t(10 + k * 19);
  out[1] = uint8_t(250 - k * 17);
  out[2] = 0x5A;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// "liste.txt" naming one movie whose timeline starts frame k at sector
// `lba` + 8k of the file that starts at `lba`.
void write_pack(const fs::path& dir, int32_t lba) {
  const fs::path movie = dir / "stream";
  fs::create_directories(movie / "frames");
  std::ofstream(dir / "liste.txt") << "stream\n";
  const int frames = int(HD_MOVIE_FRAMES);
  std::vector<uint8_t> idx{'F', 'M', 'V', 'H', 'D', '0', '0', '3'};
  for (uint32_t v : {uint32_t(frames), uint32_t(kSigW), uint32_t(kSigH), 1u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u})
    put32(idx, v);
  put32(idx, uint32_t(lba));
  put32(idx, uint32_t(lba));
  for (int k = 0; k < frames; ++k) {
    const std::vector<uint8_t> sig = signature(k);
    idx.insert(idx.end(), sig.begin(), sig.end());
  }
  for (int k = 0; k < frames; ++k) put32(idx, uint32_t(lba + 8 * k));
  std::ofstream(movie / "index.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(idx.data()), std::streamsize(idx.size()));
  std::vector<uint8_t> px(size_t(2 * kW) * 2 * kH * 4);
  for (int k = 0; k < frames; ++k) {
    uint8_t c[3];
    hd_colour(k, c);
    for (size_t p = 0; p < px.size(); p += 4) px[p] = c[0], px[p + 1] = c[1], px[p + 2] = c[2], px[p + 3] = 255;
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", k);
    std::FILE* f = std::fopen((movie / "frames" / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(png_write_channels(f, px.data(), 2 * kW, 2 * kH, 4));
    std::fclose(f);
  }
}

struct MovieHook {
  int32_t lba = 0;
  uint64_t hd_seen = 0;
  uint32_t seq_at_request = 0;
  bool requested = false;
  int frame_at_request = -1;
  std::string shot;
  std::string json;  // the diagnostics of the screenshot's present
};
MovieHook s_movie;

// Asks for the screenshot when the last present was the HD frame of the
// movie frame the stream is in (frame 3 or later, 2 to 4 sectors into it,
// so the next present still shows it); the frame after, keeps the
// diagnostics of the screenshot's present.
void movie_hook() {
  uint64_t hd = 0;
  gpu_fmv_hd_stats(&hd, nullptr, nullptr);
  const bool hd_last = hd > s_movie.hd_seen;
  s_movie.hd_seen = hd;
  if (s_movie.requested) {
    if (s_movie.json.empty() && present_shot_seq() != s_movie.seq_at_request) {
      char buf[2048] = "";
      gpu_fmv_hd_debug_json(buf, sizeof buf);
      s_movie.json = std::string("{") + buf + "}";
    }
    return;
  }
  const int32_t into = cdrom_get_delivered_lba() - s_movie.lba;
  if (!hd_last || into < 24 || into >= 8 * int32_t(HD_MOVIE_FRAMES) - 8 || into % 8 < 2 || into % 8 > 4) return;
  char buf[2048] = "";
  gpu_fmv_hd_debug_json(buf, sizeof buf);
  const char* cur = std::strstr(buf, "\"cur_src\":");
  if (!cur || std::atoi(cur + 10) != into / 8) return;
  s_movie.requested = true;
  s_movie.frame_at_request = into / 8;
  s_movie.seq_at_request = present_shot_seq();
  EXPECT_EQ(present_shot_request(s_movie.shot.c_str()), 1);
}

int32_t file_lba(const std::string& disc, const std::string& name) {
  std::ifstream in(std::string(KELVANTOR_BINARY_DIR) + "/discs/" + disc + "/" + disc + ".json");
  const auto j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return -1;
  for (const auto& f : j.value("iso_files", nlohmann::json::array()))
    if (f.value("path", "") == name) return f.value("lba", -1);
  return -1;
}

class GlHdMovieMachine : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    std::string tmpl_text = kelvantor::test::temp_path("kv_glmovie_XXXXXX");
    char* tmpl = tmpl_text.data();
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    gpu_fmv_hd_shutdown();
  }
  void TearDown() override {
    gpu_fmv_hd_shutdown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove_all(shot_dir_, ec);
    GlTest::TearDown();
  }
  fs::path dir_, shot_dir_;
  SavedEnv dir_env_{"PSX_FMV_HD_DIR"}, legacy_env_{"PSX_FMV_HD_LEGACY"};
};

TEST_F(GlHdMovieMachine, ReadSStreamShowsTheHdFrameOfTheSectorItIsAt) {
  const std::string disc = test_disc_image("hd_movie_stream");
  ASSERT_FALSE(disc.empty());
  const int32_t lba = file_lba("hd_movie_stream", "MOVIE.STR");
  ASSERT_GT(lba, 0);
  const auto syms = guest_elf_symbols(std::string(KELVANTOR_BINARY_DIR) + "/guest/hd_movie_stream.elf");
  ASSERT_EQ(syms.count("hd_movie_lba"), 1u);
  write_pack(dir_, lba);
  setenv("PSX_FMV_HD_DIR", dir_.c_str(), 1);
  unsetenv("PSX_FMV_HD_LEGACY");
  gpu_fmv_hd_shutdown();

  MachineHarness m(disc);
  std::string refusal;
  ASSERT_TRUE(open_gl_host(&refusal)) << refusal;
  present_shot_set_headless(false);
  const auto boot = m.run_until(
      [](const MachineHarness& h) { return h.tty().find("hd movie: waiting") != std::string::npos; }, 300 * 564480ull);
  ASSERT_FALSE(boot.ended) << m.tty();
  const uint32_t at = syms.at("hd_movie_lba") & 0x1FFFFCu;
  std::memcpy(memory_get_ram_ptr() + at, &lba, 4);

  std::error_code ec;
  shot_dir_ = fs::read_symlink("/proc/self/exe", ec).parent_path() / "screenshots" /
              ("gl_hd_movie_" + std::to_string(::getpid()));
  s_movie = MovieHook{};
  s_movie.lba = lba;
  s_movie.shot = shot_dir_.filename().string() + "/movie.png";
  mod_frame_hooks_clear_for_tests();
  mod_register_frame_hook(movie_hook);
  gpu_set_vblank_callback(unpaced_frame);
  // The whole movie: 8 sectors a frame at single speed (75 sectors a second).
  const auto run = m.run_frames(uint64_t(HD_MOVIE_FRAMES) * 8 * 60 / 75 + 60);
  gpu_set_vblank_callback(nullptr);
  mod_frame_hooks_clear_for_tests();
  uint64_t hd_frames = 0, queries = 0, misses = 0;
  gpu_fmv_hd_stats(&hd_frames, &queries, &misses);
  close_gl_host();
  EXPECT_FALSE(run.ended) << m.tty();
  EXPECT_NE(m.tty().find("hd movie: done"), std::string::npos) << m.tty();
  EXPECT_GT(hd_frames, 0u);
  EXPECT_GT(queries, hd_frames);
  ASSERT_TRUE(s_movie.requested) << "no HD frame came in the middle of the movie; hd_frames " << hd_frames;
  ASSERT_FALSE(s_movie.json.empty());
  EXPECT_EQ(present_shot_ok(), 1);

  const auto j = nlohmann::json::parse(s_movie.json, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << s_movie.json;
  EXPECT_GT(j.value("hd_frames", 0), 0) << s_movie.json;
  EXPECT_EQ(j.value("stream_lba", -1), lba) << s_movie.json;
  const int delivered = j.value("delivered_lba", -1);
  const int frame = (delivered - lba) / 8;
  EXPECT_EQ(frame, s_movie.frame_at_request) << s_movie.json;
  EXPECT_EQ(j.value("cur_src", -1), frame) << s_movie.json;

  int w = 0, h = 0, n = 0;
  unsigned char* rgb = stbi_load((shot_dir_ / "movie.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(rgb, nullptr);
  uint8_t want[3];
  hd_colour(frame, want);
  int wrong = 0;
  for (int y = h / 8; y < h - h / 8; y += 7)
    for (int x = w / 8; x < w - w / 8; x += 7)
      for (int c = 0; c < 3; ++c) wrong += std::abs(int(rgb[(size_t(y) * w + x) * 3 + c]) - want[c]) > 2;
  stbi_image_free(rgb);
  EXPECT_EQ(wrong, 0) << "the screenshot is not HD frame " << frame;
}

}  // namespace
}  // namespace kelvantor::test::gl_hd_movie_machine_test
