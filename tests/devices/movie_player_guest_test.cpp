// The demo title's movie player (tools/demo/game/movie.c, in the guest
// program movie_player) on the open BIOS, booted from discs made here with a
// short movie from the movie tool as cdrom:\DATA\INTRO.MOV: intact, it shows
// every frame for its display frames through one quad each and leaves the
// last picture in VRAM exactly as the MDEC decodes it; damaged or missing,
// movie_open refuses it before the decoder sees a word.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/hash.h"
#include "core/le_bytes.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "mdec_test_support.h"
#include "support/child_process.h"
#include "support/mailbox.h"
#include "support/openbios_machine.h"
#include "support/temp_path.h"

namespace movie_player_guest_test {

namespace {

namespace fs = std::filesystem;
namespace kt = kelvantor::test;
using Bytes = std::vector<uint8_t>;

constexpr auto kLimit = std::chrono::seconds(60);
constexpr int kFrames = 4, kW = 64, kH = 48, kHold = 2;
constexpr uint32_t kRefused = 0xFFFFFFFFu;

struct TempFolder {
  std::string path = kt::temp_path("movie_player_XXXXXX");
  TempFolder() { EXPECT_NE(mkdtemp(path.data()), nullptr); }
  ~TempFolder() { fs::remove_all(path); }
};

int run(const std::vector<std::string> &argv) {
  kt::ChildProcess child(argv, {});
  EXPECT_TRUE(child.started()) << argv[0];
  const int status = child.wait_exit(kLimit);
  EXPECT_EQ(status, 0) << child.err();
  return status;
}

void write(const std::string &path, const Bytes &b) {
  std::string error;
  ASSERT_TRUE(file_replace(path, std::string_view(reinterpret_cast<const char *>(b.data()), b.size()), &error))
      << error;
}

// A disc booting the player, with `movie` as DATA/INTRO.MOV unless empty.
std::string make_disc(const std::string &dir, const std::string &name, const Bytes &movie) {
  std::vector<std::string> argv{"python3", std::string(KELVANTOR_SOURCE_DIR) + "/tools/disc/mkdisc.py",
                                "--out", dir, "--name", name, "--volume-id", "KV_MOVIE", "--boot", "MOVIE.EXE",
                                "--file", "MOVIE.EXE=" + kt::guest_exe_path("movie_player")};
  if (!movie.empty()) {
    const std::string path = dir + "/" + name + ".mov";
    write(path, movie);
    argv.push_back("--file");
    argv.push_back("DATA/INTRO.MOV=" + path);
  }
  run(argv);
  return dir + "/" + name + ".cue";
}

void refresh_crc(Bytes &b) { le_bytes::put32(&b[28], crc32_compute(b.data() + 32, b.size() - 32)); }

uint32_t xy(uint32_t x, uint32_t y) { return y << 16 | x; }

// A short movie from the tool and a folder for the discs.
class MoviePlayerGuest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir.path + "/INTRO.MOV";
    run({std::string(KELVANTOR_BINARY_DIR) + "/tools/kv_make_movie", "--out", path, "--frames",
         std::to_string(kFrames), "--width", std::to_string(kW), "--height", std::to_string(kH), "--hold",
         std::to_string(kHold), "--quant", "4"});
    ASSERT_EQ(file_read_whole(path, movie), FileRead::ok);
    ASSERT_GT(movie.size(), 32u + 8u * kFrames);
  }
  uint32_t frame_at(int f) const { return le_bytes::get32(&movie[32 + 8 * f]); }
  uint32_t frame_words(int f) const { return le_bytes::get32(&movie[36 + 8 * f]); }
  std::vector<uint32_t> words(uint32_t at, uint32_t n) const {
    std::vector<uint32_t> w(n);
    for (uint32_t k = 0; k < n; ++k) w[k] = le_bytes::get32(&movie[at + 4 * k]);
    return w;
  }
  // Boots the player from a disc with `file` (none when empty); its mailbox.
  std::vector<uint32_t> play(const std::string &name, const Bytes &file) {
    const std::string cue = make_disc(dir.path, name, file);
    kt::OpenBiosMachine m;
    EXPECT_TRUE(m.insert_disc(cue));
    const auto r = m.run();
    EXPECT_TRUE(r.parked) << m.tty();
    std::string why;
    const auto box = m.mailbox(&why);
    EXPECT_TRUE(box) << why << "\n" << m.tty();
    return box ? box->results : std::vector<uint32_t>{};
  }

  TempFolder dir;
  Bytes movie;
};

TEST_F(MoviePlayerGuest, PlaysAnIntactMovieToTheEnd) {
  // one quad a display frame at OT slot 0: the 64x48 picture at (320, 0)
  // in a 15-bit texture page, twice the size in the middle of 320x240; one
  // more call after the end answers 1 again
  const std::vector<uint32_t> want = {0,           kFrames * kHold,   kFrames * kHold, 0,        9,
                                      0x2D808080u, xy(96, 72),        0,               xy(224, 72),
                                      0x105u << 16 | 64, xy(96, 168), 48u << 8,        xy(224, 168),
                                      48u << 8 | 64, 1};
  EXPECT_EQ(play("intact", movie), want);

  // VRAM holds the last frame as the decoder makes it, column by column
  mdec_init();
  mdec_test::feed(words(le_bytes::get32(&movie[16]), 66));
  mdec_test::feed(words(frame_at(kFrames - 1), frame_words(kFrames - 1)));
  const std::vector<uint32_t> out = mdec_test::drain();
  ASSERT_EQ(out.size(), static_cast<size_t>(kW) * kH / 2);
  int wrong = 0;
  for (size_t p = 0; p < out.size() * 2; ++p) {
    const uint16_t px = static_cast<uint16_t>(out[p / 2] >> (16 * (p % 2)));
    const uint32_t column = static_cast<uint32_t>(p / (16 * kH)), in = static_cast<uint32_t>(p % (16 * kH));
    wrong += gpu_vram_peek(320 + column * 16 + in % 16, in / 16) != px;
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(MoviePlayerGuest, RefusesDamagedOrMissingMovies) {
  const uint32_t last_at = frame_at(kFrames - 1);
  struct Case {
    const char *what;
    std::function<void(Bytes &)> damage;  // null: no movie file on the disc
  };
  const std::vector<Case> cases = {
      {"missing", nullptr},
      {"truncated", [](Bytes &b) { b.resize(b.size() - 64); }},
      {"a byte of the last frame changed", [&](Bytes &b) { b[last_at + 40] ^= 0x10; }},
      {"another magic", [](Bytes &b) { b[3] = 'X'; }},
      {"version 2", [](Bytes &b) { le_bytes::put16(&b[4], 2); }},
      {"larger than the player's buffer", [](Bytes &b) { le_bytes::put32(&b[24], 400u * 1024u); }},
      {"a frame's word count off by one",
       [](Bytes &b) {
         le_bytes::put32(&b[36], le_bytes::get32(&b[36]) - 1);
         refresh_crc(b);
       }},
      {"wider than a texture page", [](Bytes &b) { le_bytes::put16(&b[8], 272); }},
      {"held for 5 display frames", [](Bytes &b) { le_bytes::put16(&b[14], 5); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.what);
    Bytes file;
    if (c.damage) {
      file = movie;
      c.damage(file);
    }
    EXPECT_EQ(play("case" + std::to_string(i), file), std::vector<uint32_t>{kRefused});
  }
}

}  // namespace

}  // namespace movie_player_guest_test
