// The movie tool (tools/mdec, kv_make_movie) end to end: a short movie is
// written by the tool itself, read back by the layout movie_file.h documents
// and every frame decoded through the MDEC model's data ports; the pictures
// come back close to the ones the tool drew, frame by frame. Settings the
// file cannot hold are refused without a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/file_io.h"
#include "core/hash.h"
#include "core/le_bytes.h"
#include "devices/mdec.h"
#include "mdec_test_support.h"
#include "support/child_process.h"
#include "support/mdec_encoder.h"
#include "support/temp_path.h"
#include "tools/mdec/movie_frames.h"

namespace mdec_movie_file_test {

namespace {

namespace fs = std::filesystem;
namespace kt = kelvantor::test;
using le_bytes::get16;
using le_bytes::get32;

const fs::path kTool = fs::path(KELVANTOR_BINARY_DIR) / "tools" / "kv_make_movie";
constexpr auto kLimit = std::chrono::seconds(60);

struct TempFolder {
  std::string path = kt::temp_path("movie_file_XXXXXX");
  TempFolder() { EXPECT_NE(mkdtemp(path.data()), nullptr); }
  ~TempFolder() { fs::remove_all(path); }
};

// Runs the tool with `args` after its name; the exit status.
int run_tool(const std::vector<std::string> &args) {
  std::vector<std::string> argv{kTool.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  kt::ChildProcess tool(argv, {});
  EXPECT_TRUE(tool.started());
  return tool.wait_exit(kLimit);
}

std::vector<uint32_t> words_at(const std::vector<uint8_t> &file, uint32_t offset, uint32_t count) {
  std::vector<uint32_t> w(count);
  for (uint32_t i = 0; i < count; ++i) w[i] = get32(&file[offset + 4 * i]);
  return w;
}

// 15-bit macroblocks (16x16, in the order the MDEC made them: down each
// column, then the next column) laid out as a w x h RGB888 picture; `bit15`
// counts the pixels that carry bit 15.
std::vector<uint8_t> assemble15(const std::vector<uint32_t> &out, int w, int h, size_t *bit15) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3);
  const int rows = h / 16;
  *bit15 = 0;
  for (size_t i = 0; i < out.size() * 2; ++i) {
    const uint16_t p = static_cast<uint16_t>(out[i / 2] >> (16 * (i % 2)));
    const int mb = static_cast<int>(i / 256), in = static_cast<int>(i % 256);
    const int x = mb / rows * 16 + in % 16, y = mb % rows * 16 + in / 16;
    if (x >= w || y >= h) continue;
    *bit15 += p >> 15;
    for (int c = 0; c < 3; ++c) {
      const int v = (p >> (5 * c)) & 31;
      pic[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v << 3 | v >> 2);
    }
  }
  return pic;
}

TEST(MdecMovieFile, ToolOutputDecodesBackToItsPictures) {
  constexpr int kFrames = 6, kW = 64, kH = 48, kHold = 3;
  TempFolder dir;
  const std::string path = dir.path + "/INTRO.MOV";
  ASSERT_EQ(run_tool({"--out", path, "--frames", std::to_string(kFrames), "--width", std::to_string(kW), "--height",
                      std::to_string(kH), "--hold", std::to_string(kHold), "--quant", "4"}),
            0);
  std::vector<uint8_t> file;
  ASSERT_EQ(file_read_whole(path, file), FileRead::ok);

  // header
  ASSERT_GE(file.size(), 32u + 8u * kFrames);
  EXPECT_EQ(std::memcmp(file.data(), "KVMV", 4), 0);
  EXPECT_EQ(get16(&file[4]), 1);
  ASSERT_EQ(get16(&file[6]), kFrames);
  EXPECT_EQ(get16(&file[8]), kW);
  EXPECT_EQ(get16(&file[10]), kH);
  EXPECT_EQ(get16(&file[12]), 15);
  EXPECT_EQ(get16(&file[14]), kHold);
  EXPECT_EQ(get32(&file[24]), file.size());
  EXPECT_EQ(get32(&file[28]), crc32_compute(file.data() + 32, file.size() - 32));
  const uint32_t tables = get32(&file[16]);
  ASSERT_EQ(get32(&file[20]), 66u);
  ASSERT_EQ(tables % 4, 0u);
  ASSERT_LE(tables + 66u * 4, file.size());

  psx_cycle_count = 0;
  mdec_init();
  const std::vector<uint32_t> table_words = words_at(file, tables, 66);
  EXPECT_EQ(table_words[0], 0x40000001u);
  EXPECT_EQ(table_words[33], 0x60000000u);
  mdec_test::feed(table_words);

  std::vector<std::vector<uint8_t>> decoded;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const uint32_t at = get32(&file[32 + 8 * f]), count = get32(&file[36 + 8 * f]);
    ASSERT_EQ(at % 4, 0u);
    ASSERT_GE(count, 2u);
    ASSERT_LE(at + 4ull * count, file.size());
    const std::vector<uint32_t> words = words_at(file, at, count);
    // 15-bit output with bit 15 set, unsigned, the rest of the frame as parameters
    EXPECT_EQ(words[0], 0x3A000000u | (count - 1));
    mdec_test::feed(words);
    const std::vector<uint32_t> out = mdec_test::drain();
    ASSERT_EQ(out.size(), static_cast<size_t>(kW) * kH / 2);
    size_t bit15 = 0;
    decoded.push_back(assemble15(out, kW, kH, &bit15));
    EXPECT_EQ(bit15, static_cast<size_t>(kW) * kH);  // black stays opaque as a texture
  }
  // each frame is closest to the picture the tool drew for it
  for (int f = 0; f < kFrames; ++f) {
    const std::vector<uint8_t> source = kelvantor::mdec::movie_picture(f, kFrames, kW, kH);
    const double own = kt::psnr_rgb(decoded[f].data(), source.data(), source.size());
    EXPECT_GT(own, 28.0) << "frame " << f;
    for (int g = 0; g < kFrames; ++g)
      if (g != f)
        EXPECT_GT(own, kt::psnr_rgb(decoded[g].data(), source.data(), source.size()) + 1.0)
            << "frame " << f << " against " << g;
  }
}

TEST(MdecMovieFile, SettingsOutOfRangeLeaveNoFile) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {"width not a multiple of 16", {"--width", "40"}, 1},
      {"height not a multiple of 16", {"--height", "100"}, 1},
      {"width above 320", {"--width", "336"}, 2},
      {"no frames", {"--frames", "0"}, 2},
      {"hold of 5", {"--hold", "5"}, 2},
      {"quantiser 0", {"--quant", "0"}, 2},
      {"unknown option", {"--colour", "1"}, 2},
      {"option without its value", {"--frames"}, 2},
  };
  TempFolder dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path + "/BAD.MOV";
    std::vector<std::string> args{"--out", path, "--frames", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_tool(args), c.status);
    EXPECT_FALSE(fs::exists(path));
  }
  EXPECT_TRUE(fs::is_empty(dir.path));  // no temporary file left behind either
}

}  // namespace

}  // namespace mdec_movie_file_test
