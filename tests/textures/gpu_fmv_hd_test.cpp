// HD movie frames through gpu_fmv_hd_lookup on packs the tests write: a
// list, "FMVHD003" indexes made from synthetic source frames, and 2x HD
// frames whose colour names their index. Covers the pack rules, matching
// geometry and thresholds, sub-frame timing, the fallback to earlier frames,
// timeline discontinuities, shutdown and restart, and frames that do not fit
// the decode budget together.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "duck_fixtures.h"
#include "image_fixtures.h"
#include "support/saved_env.h"
#include "textures/gpu_fmv_hd.h"

namespace fs = std::filesystem;
using ducktest::TempDir;
using kelvantor::test::SavedEnv;

namespace {

constexpr int kW = 64, kH = 48;  // displayed picture
constexpr int kSigW = 8, kSigH = 6;

// Source frame i: one grey level (40..189) per signature cell, drawn from a
// hash of the frame and the cell, so frames lie far apart.
std::vector<uint32_t> source_frame(int i, int w = kW, int h = kH, int bias = 0) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = uint32_t(i * 131 + (x * kSigW / w) * 17 + (y * kSigH / h) * 1009) * 2654435761u;
      c ^= c >> 15;
      const uint32_t v = 40 + (c * 2246822519u >> 24) % 150 + uint32_t(bias);
      px[size_t(y) * w + x] = v << 16 | v << 8 | v;
    }
  return px;
}

// The pack author's signature of a w x h picture region (grey: luma = level).
std::vector<uint8_t> signature(const std::vector<uint32_t>& px, int stride, int x0, int y0, int pw, int ph) {
  std::vector<uint8_t> sig(kSigW * kSigH);
  for (int cy = 0; cy < kSigH; ++cy)
    for (int cx = 0; cx < kSigW; ++cx) {
      uint64_t sum = 0, n = 0;
      for (int y = y0 + ph * cy / kSigH; y < y0 + ph * (cy + 1) / kSigH; ++y)
        for (int x = x0 + pw * cx / kSigW; x < x0 + pw * (cx + 1) / kSigW; ++x, ++n) sum += px[size_t(y) * stride + x] & 255;
      sig[size_t(cy) * kSigW + cx] = uint8_t(n ? sum / n : 0);
    }
  return sig;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

struct MovieSpec {
  std::string name;
  int frames = 20;
  uint32_t hd_per_frame = 1;
  uint32_t fps_num = 0, fps_den = 1;
  uint32_t active_w = 0, ref_w = 0;
  int32_t x_off = 0;
  int32_t lba_first = 0, lba_last = 1000;
  std::vector<uint32_t> timeline;  // empty: 0, 8, 16, ...
  const char* magic = "FMVHD003";
  int hd_w = 2 * kW, hd_h = 2 * kH;
  std::function<std::vector<uint8_t>(int)> sig_of;  // default: full-picture signature of source_frame
};

// HD frame k of a movie: solid colour (k * 7, 255 - k, marker) so a test can
// tell which frame came back.
void write_movie(const fs::path& dir, const MovieSpec& m, uint8_t marker) {
  fs::create_directories(dir / "frames");
  std::vector<uint8_t> idx(m.magic, m.magic + 8);
  put32(idx, uint32_t(m.frames));
  put32(idx, kSigW);
  put32(idx, kSigH);
  put32(idx, m.hd_per_frame);
  put32(idx, m.fps_num);
  put32(idx, m.fps_den);
  put32(idx, m.active_w);
  put32(idx, 0);
  put32(idx, m.ref_w);
  put32(idx, 0);
  put32(idx, uint32_t(m.x_off));
  put32(idx, 0);
  const bool v3 = std::strcmp(m.magic, "FMVHD003") == 0;
  if (v3) {
    put32(idx, uint32_t(m.lba_first));
    put32(idx, uint32_t(m.lba_last));
  }
  for (int i = 0; i < m.frames; ++i) {
    const std::vector<uint8_t> sig = m.sig_of ? m.sig_of(i) : signature(source_frame(i), kW, 0, 0, kW, kH);
    idx.insert(idx.end(), sig.begin(), sig.end());
  }
  if (v3)
    for (int i = 0; i < m.frames; ++i) put32(idx, m.timeline.empty() ? uint32_t(i * 8) : m.timeline[size_t(i)]);
  std::ofstream(dir / "index.bin", std::ios::binary).write(reinterpret_cast<const char*>(idx.data()), std::streamsize(idx.size()));
  for (int k = 0; k < m.frames * int(m.hd_per_frame); ++k) {
    texfix::Bytes px(size_t(m.hd_w) * m.hd_h * 4);
    for (size_t p = 0; p < px.size(); p += 4)
      px[p] = uint8_t(k * 7), px[p + 1] = uint8_t(255 - k), px[p + 2] = marker, px[p + 3] = 255;
    const texfix::Bytes png = texfix::png_rgba(uint32_t(m.hd_w), uint32_t(m.hd_h), px);
    char name[32];
    std::snprintf(name, sizeof name, "%06d.png", k);
    std::ofstream(dir / "frames" / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
}

class FmvHd : public ::testing::Test {
 protected:
  void SetUp() override { gpu_fmv_hd_shutdown(); }
  void TearDown() override {
    gpu_fmv_hd_shutdown();
    gpu_fmv_hd_set_decode_budget_for_test(0);
  }
  void use_pack(const std::string& list) {
    std::ofstream(dir_.path() / "liste.txt") << list;
    setenv("PSX_FMV_HD_DIR", dir_.path().c_str(), 1);
  }
  FmvHdFrameKey key(uint64_t cycle, int32_t delivered = 0, int32_t decode = 1) {
    FmvHdFrameKey k{};
    k.guest_cycles = cycle;
    k.frame_count = cycle / 1000;
    k.stream_start_lba = 100;
    k.delivered_lba = delivered;
    k.mdec_decode_count = decode;
    return k;
  }
  // Looks up until an HD frame comes back (the workers decode meanwhile),
  // at most ~5 s; the frame's index from its colour, or -1.
  int poll(const std::vector<uint32_t>& pic, const FmvHdFrameKey& k, FmvHdFrame* out = nullptr, int w = kW) {
    FmvHdFrame f{};
    for (int i = 0; i < 1000; ++i) {
      if (gpu_fmv_hd_lookup(pic.data(), w, kH, 0, &k, &f)) {
        if (out) *out = f;
        return f.rgba[0] / 7;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  // While the worker decodes the next HD frame the lookup keeps showing the
  // one before, so a test that wants a given frame asks until it arrives
  // (or the poll gives up) and gets the last answer.
  int poll_until(int want, const std::vector<uint32_t>& pic, const FmvHdFrameKey& k) {
    int got = -1;
    for (int i = 0; i < 200 && got != want; ++i) {
      got = poll(pic, k);
      if (got != want) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return got;
  }
  std::string json() {
    char buf[1024];
    gpu_fmv_hd_debug_json(buf, sizeof buf);
    return buf;
  }
  SavedEnv dir_env_{"PSX_FMV_HD_DIR"}, legacy_env_{"PSX_FMV_HD_LEGACY"};
  TempDir dir_;
};

TEST_F(FmvHd, RecognisesTheFrameAndReturnsItsHdFrame) {
  write_movie(dir_.path() / "intro", MovieSpec{}, 1);
  use_pack("intro\n");
  FmvHdFrame f{};
  ASSERT_EQ(poll(source_frame(5), key(1000, 40), &f), 5);
  EXPECT_EQ(f.width, 2 * kW);
  EXPECT_EQ(f.height, 2 * kH);
  EXPECT_EQ(f.rgba[2], 1);
  const std::string j = json();
  EXPECT_NE(j.find("\"enabled\":1,\"movies\":1"), std::string::npos) << j;
  EXPECT_NE(j.find("\"cur_src\":5"), std::string::npos) << j;
  EXPECT_NE(j.find("\"last_best_dist\":0,\"last_best_frame\":5"), std::string::npos) << j;
  uint64_t hd = 0, queries = 0, misses = 0;
  gpu_fmv_hd_stats(&hd, &queries, &misses);
  EXPECT_GE(hd, 1u);
  // The same frame again: the same copy, the same serial.
  FmvHdFrame again{};
  const FmvHdFrameKey k = key(2000, 40);
  ASSERT_EQ(gpu_fmv_hd_lookup(source_frame(5).data(), kW, kH, 0, &k, &again), 1);
  EXPECT_EQ(again.serial, f.serial);
  // A picture of no movie frame misses.
  std::vector<uint32_t> white(size_t(kW) * kH, 0xFFFFFF);
  const FmvHdFrameKey k2 = key(3000, 40);
  EXPECT_EQ(gpu_fmv_hd_lookup(white.data(), kW, kH, 0, &k2, &again), 0);
  uint64_t misses2 = 0;
  gpu_fmv_hd_stats(nullptr, nullptr, &misses2);
  EXPECT_EQ(misses2, misses + 1);
  EXPECT_NE(json().find("\"cur_src\":-1"), std::string::npos);
}

TEST_F(FmvHd, PackDirectoryAndListRules) {
  // "0" disables.
  setenv("PSX_FMV_HD_DIR", "0", 1);
  FmvHdFrame f{};
  const FmvHdFrameKey k = key(1000, 40);
  EXPECT_EQ(gpu_fmv_hd_lookup(source_frame(5).data(), kW, kH, 0, &k, &f), 0);
  EXPECT_NE(json().find("\"init\":1,\"enabled\":0"), std::string::npos);
  gpu_fmv_hd_shutdown();

  // Skipped lines, a broken index skipping only its movie, and a timeline
  // with two equal values.
  write_movie(dir_.path() / "good", MovieSpec{}, 2);
  MovieSpec equal;
  equal.timeline.assign(20, 0);
  for (int i = 0; i < 20; ++i) equal.timeline[size_t(i)] = uint32_t(i * 8);
  equal.timeline[7] = equal.timeline[6];
  write_movie(dir_.path() / "equal", equal, 3);
  fs::create_directories(dir_.path() / "broken");
  std::ofstream(dir_.path() / "broken" / "index.bin") << "FMVHD003 too short";
  fs::create_directories(dir_.path() / "sub" / "good");
  use_pack("# a comment\r\n\r\n.\n..\nsub/good\nsub\\good\nc:good\nbroken\r\nequal\ngood\n");
  ASSERT_EQ(poll(source_frame(3), key(1000, 24), &f), 3);
  EXPECT_EQ(f.rgba[2], 2);
  EXPECT_NE(json().find("\"movies\":1"), std::string::npos) << json();
}

TEST_F(FmvHd, LegacyIndexOnlyWhenAskedFor) {
  MovieSpec legacy;
  legacy.magic = "FMVHD002";
  write_movie(dir_.path() / "old", legacy, 4);
  use_pack("old\n");
  unsetenv("PSX_FMV_HD_LEGACY");
  const FmvHdFrameKey k = key(1000, 40);
  FmvHdFrame f{};
  EXPECT_EQ(gpu_fmv_hd_lookup(source_frame(2).data(), kW, kH, 0, &k, &f), 0);
  EXPECT_NE(json().find("\"enabled\":0"), std::string::npos);
  gpu_fmv_hd_shutdown();
  setenv("PSX_FMV_HD_LEGACY", "1", 1);
  // No LBA range or timeline applies: any stream position matches.
  FmvHdFrameKey far = key(1000, 99999);
  far.stream_start_lba = 5000000;
  EXPECT_EQ(poll(source_frame(2), far), 2);
}

// With a 640-wide display and ref_w 320, x_off 32 is displayed pixel 64.
TEST_F(FmvHd, GeometryScalesToTheDisplayedWidth) {
  constexpr int kWide = 640;
  auto displayed = [](int i) {
    std::vector<uint32_t> px(size_t(kWide) * kH, 0xFFFFFF);
    const std::vector<uint32_t> src = source_frame(i, 320, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < 320; ++x) px[size_t(y) * kWide + 64 + x] = src[size_t(y) * 320 + x];
    return px;
  };
  MovieSpec m;
  m.active_w = 160;
  m.ref_w = 320;
  m.x_off = 32;
  m.sig_of = [&](int i) { return signature(displayed(i), kWide, 64, 0, 320, kH); };
  write_movie(dir_.path() / "wide", m, 5);
  use_pack("wide\n");
  EXPECT_EQ(poll(displayed(9), key(1000, 72), nullptr, kWide), 9);
}

// Distance 10: accepted while following a match (threshold 14), not when
// searching afresh (threshold 9); a guest clock going backwards restarts
// the search.
TEST_F(FmvHd, ThresholdsAndDiscontinuities) {
  write_movie(dir_.path() / "m", MovieSpec{}, 6);
  use_pack("m\n");
  const std::vector<uint32_t> near8 = source_frame(8, kW, kH, 10);
  FmvHdFrame f{};
  const FmvHdFrameKey fresh = key(1000, 64);
  EXPECT_EQ(gpu_fmv_hd_lookup(near8.data(), kW, kH, 0, &fresh, &f), 0);
  EXPECT_NE(json().find("\"last_best_dist\":10"), std::string::npos) << json();
  EXPECT_EQ(poll_until(7, source_frame(7), key(2000, 56)), 7);
  EXPECT_EQ(poll_until(8, near8, key(3000, 64)), 8);
  // The clock goes back (a state load): the global pass refuses distance 10.
  const FmvHdFrameKey back = key(500, 64);
  EXPECT_EQ(gpu_fmv_hd_lookup(near8.data(), kW, kH, 0, &back, &f), 0);
  // A new stream generation does the same.
  EXPECT_EQ(poll_until(7, source_frame(7), key(2000, 56)), 7);
  FmvHdFrameKey gen = key(3000, 64);
  gen.stream_generation = 9;
  EXPECT_EQ(gpu_fmv_hd_lookup(near8.data(), kW, kH, 0, &gen, &f), 0);
}

// The timeline picks the frame current at the delivered sector, and a
// stream outside the movie's sectors is not considered.
TEST_F(FmvHd, TimelineAndSectorRange) {
  MovieSpec m;
  m.lba_first = 100;
  m.lba_last = 300;
  write_movie(dir_.path() / "m", m, 7);
  use_pack("m\n");
  FmvHdFrame f{};
  // Frame 4 on screen while sector 20 (frame 2's) was delivered: no match.
  const FmvHdFrameKey early = key(1000, 20);
  EXPECT_EQ(gpu_fmv_hd_lookup(source_frame(4).data(), kW, kH, 0, &early, &f), 0);
  EXPECT_EQ(poll_until(4, source_frame(4), key(2000, 35)), 4);
  FmvHdFrameKey outside = key(3000, 35);
  outside.stream_start_lba = 301;
  EXPECT_EQ(gpu_fmv_hd_lookup(source_frame(4).data(), kW, kH, 0, &outside, &f), 0);
}

// hd_per_frame 2 at 15/1: the second HD frame shows once 1/30 s of guest
// time has passed, never a third; a missing HD frame falls back to the
// nearest earlier ready one.
TEST_F(FmvHd, SubFramesAndFallback) {
  MovieSpec m;
  m.hd_per_frame = 2;
  m.fps_num = 15;
  m.fps_den = 1;
  write_movie(dir_.path() / "m", m, 8);
  fs::remove(dir_.path() / "m" / "frames" / "000013.png");  // frame 6's second HD frame
  use_pack("m\n");
  const uint64_t t0 = 1000000;
  const uint64_t thirtieth = 33868800 / 30;
  EXPECT_EQ(poll(source_frame(3), key(t0, 24)), 6);
  EXPECT_EQ(poll(source_frame(3), key(t0 + thirtieth - 10, 24)), 6);
  EXPECT_EQ(poll_until(7, source_frame(3), key(t0 + thirtieth + 10, 24)), 7);
  EXPECT_EQ(poll(source_frame(3), key(t0 + 20 * thirtieth, 24)), 7);
  // Source frame 6: HD 12 shows, then 13 is missing and 12 stays.
  const uint64_t t1 = t0 + 40 * thirtieth;
  EXPECT_EQ(poll_until(12, source_frame(6), key(t1, 48)), 12);
  EXPECT_EQ(poll(source_frame(6), key(t1 + 2 * thirtieth, 48)), 12);
}

TEST_F(FmvHd, ShutdownJoinsAndTheNextLookupStartsAgain) {
  write_movie(dir_.path() / "m", MovieSpec{}, 9);
  use_pack("m\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(poll_until(round + 2, source_frame(round + 2), key(1000, (round + 2) * 8)), round + 2);
    EXPECT_NE(json().find("\"init\":1,\"enabled\":1"), std::string::npos);
    gpu_fmv_hd_shutdown();
    EXPECT_NE(json().find("\"init\":0,\"enabled\":0,\"movies\":0"), std::string::npos) << json();
  }
}

// Frames that do not fit the decode budget together: a worker that cannot
// reserve a frame's bytes hands the slot back, and frames the lookup no
// longer wants make room, so the movie keeps its HD frames to the end.
TEST_F(FmvHd, FramesLargerThanHalfTheBudgetKeepComing) {
  MovieSpec m;
  m.frames = 40;
  write_movie(dir_.path() / "m", m, 10);
  use_pack("m\n");
  gpu_fmv_hd_set_decode_budget_for_test(uint64_t(2 * kW) * (2 * kH) * 4 * 3 / 2);
  for (int frame = 0; frame < 40; frame += 6) {
    SCOPED_TRACE(frame);
    const int got = poll(source_frame(frame), key(1000 + uint64_t(frame) * 100, frame * 8));
    EXPECT_GE(got, frame - 2);
    EXPECT_LE(got, frame);
  }
}

}  // namespace
