// The demo title on the whole machine: its disc booted by the open BIOS from
// reset, run by frames. Left alone, the game plays its movie, shows the title
// screen, reads level 1, saves its state block to the memory card and loads
// it back, then reads level 2, drawing its scene all the while; pad 1's
// d-pad moves the orange square of the HUD two pixels a frame and turns the
// object, and Cross sounds a tone on SPU voice 0 while held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/hash.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "support/guest_symbols.h"
#include "support/machine_harness.h"
#include "support/trace_text.h"

namespace demo_title_test {

namespace fs = std::filesystem;
using kelvantor::test::MachineHarness;

const std::string kTitle = std::string(KELVANTOR_BINARY_DIR) + "/title";

constexpr uint16_t kNothing = 0xFFFF, kRight = 0xFFDF, kLeft = 0xFF7F, kDown = 0xFFBF, kCross = 0xBFFF;
constexpr uint16_t kOrange = 0x021F;  // 15-bit: red 31, green 16
constexpr int kSquare = 32;
constexpr int kScreenW = 320, kScreenH = 240;
// Enough vertical blanks for the movie (three seconds at most), the title
// screen (about 90 frames) and 300 frames of play, with room to spare.
constexpr uint64_t kFlowFrames = 1200;

// The game's ELF symbols (the file the build leaves beside the EXE).
const std::map<std::string, uint32_t> &symbols() {
  static const auto s = kelvantor::test::guest_elf_symbols(kTitle + "/build/demo_title.elf");
  return s;
}

uint32_t symbol(const std::string &name) {
  const auto it = symbols().find(name);
  return it == symbols().end() ? 0 : it->second;
}

bool has_line_starting(const MachineHarness &m, const std::string &prefix) {
  for (const std::string &l : m.tty_lines())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

// The first TTY line that matches `pattern` whole, with its groups.
std::smatch find_line(const std::vector<std::string> &lines, const std::regex &pattern, size_t *index = nullptr) {
  std::smatch m;
  for (size_t i = 0; i < lines.size(); ++i)
    if (std::regex_match(lines[i], m, pattern)) {
      if (index) *index = i;
      return m;
    }
  if (index) *index = lines.size();
  return {};
}

// The picture the GPU shows: the display area's top-left corner in VRAM.
struct Shown {
  int x = 0, y = 0;
};
Shown shown() {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  return {d.display_x, d.display_y};
}

// The top-left corner of the first wholly orange 32 x 32 square of the shown
// picture, or (-1, -1).
struct Spot {
  int x = -1, y = -1;
};
Spot square(const MachineHarness &m) {
  const Shown s = shown();
  const uint16_t *v = m.vram();
  const auto orange = [&](int x, int y) { return (v[(s.y + y) * 1024 + s.x + x] & 0x7FFF) == kOrange; };
  for (int y = 0; y + kSquare <= kScreenH; ++y)
    for (int x = 0; x + kSquare <= kScreenW; ++x)
      if (orange(x, y) && orange(x + kSquare - 1, y + kSquare - 1)) {
        bool whole = true;
        for (int i = 0; i < kSquare * kSquare && whole; ++i) whole = orange(x + i % kSquare, y + i / kSquare);
        if (whole) return {x, y};
      }
  return {};
}

uint32_t picture_crc(const MachineHarness &m) {
  const Shown s = shown();
  uint32_t crc = 0xFFFFFFFFu;
  for (int y = 0; y < kScreenH; ++y) crc = crc32_update(crc, m.vram() + (s.y + y) * 1024 + s.x, kScreenW * 2);
  return ~crc;
}

// One d-pad direction: its buttons and the way it moves the square.
struct Case {
  const char *name;
  uint16_t buttons;
  int dx, dy;
};

class DemoTitle : public ::testing::Test {
 protected:
  DemoTitle() : m(kTitle + "/discs/demo_title.cue") {
    sio_connect_pad(0);
    sio_set_pad_state_slot(0, kNothing);
  }
  void SetUp() override {
    ASSERT_TRUE(m.has_disc()) << "no disc at " << kTitle;
    ASSERT_FALSE(symbols().empty()) << "no symbols in " << kTitle << "/build/demo_title.elf";
    const auto r = m.run_until(
        [](const MachineHarness &h) { return has_line_starting(h, "Hello from the Kelvantor demo title"); },
        4'000'000'000ull);
    ASSERT_FALSE(r.ended) << m.tty();
  }
  // Runs until a TTY line starts with `prefix` (kFlowFrames at most).
  void run_to_line(const std::string &prefix) {
    const uint64_t goal = m.frames() + kFlowFrames;
    m.run_until([&](const MachineHarness &h) { return h.frames() >= goal || has_line_starting(h, prefix); },
                uint64_t(kFlowFrames) * 564480 * 2);
    ASSERT_TRUE(has_line_starting(m, prefix)) << "no \"" << prefix << "\" line after " << kFlowFrames
                                              << " frames\n" << m.tty();
  }
  void hold(uint16_t buttons, uint64_t frames) {
    sio_set_pad_state_slot(0, buttons);
    ASSERT_FALSE(m.run_frames(frames).ended) << m.tty();
  }
  // Holds `buttons` until the game has counted `frames` more frames of its own.
  void hold_game_frames(uint16_t buttons, uint32_t frames) {
    sio_set_pad_state_slot(0, buttons);
    const uint32_t at = symbol("g_frame"), goal = m.ram_word(at) + frames;
    m.run_until([&](const MachineHarness &h) { return int32_t(h.ram_word(at) - goal) >= 0; },
                uint64_t(frames) * 564480 * 4);
    ASSERT_GE(int32_t(m.ram_word(at) - goal), 0) << "the game stalled\n" << m.tty();
  }
  uint32_t game_word(const char *name) { return m.ram_word(symbol(name)); }
  MachineHarness m;
};

// Left alone, the game goes through its whole flow: the movie to its last
// frame, level 1, the card's save and load of the same block, level 2; the
// scene is drawn through it all and the card file holds the saved block.
TEST_F(DemoTitle, TheAutopilotPlaysTheMovieReadsBothLevelsAndSavesAndLoadsTheCard) {
  const fs::path cards = fs::temp_directory_path() / ("kv_demo_title_cards_" + std::to_string(::getpid()));
  fs::remove_all(cards);
  fs::create_directories(cards);
  memcard_set_file_ops(nullptr);
  memcard_init(cards.string().c_str());

  ASSERT_NO_FATAL_FAILURE(run_to_line("level 1: "));
  // In play: the scene changes from frame to frame and many polygons pass
  // the culling.
  ASSERT_NE(symbol("g_scene_polys"), 0u);
  ASSERT_FALSE(m.run_frames(10).ended) << m.tty();
  const uint32_t before = picture_crc(m);
  ASSERT_FALSE(m.run_frames(1).ended);
  EXPECT_NE(picture_crc(m), before) << "the scene stands still";
  EXPECT_GT(game_word("g_scene_polys"), 100u);
  ASSERT_NO_FATAL_FAILURE(run_to_line("level 2: "));
  ASSERT_FALSE(m.run_frames(10).ended) << m.tty();
  EXPECT_GT(game_word("g_scene_polys"), 100u) << "the second scene";

  const std::vector<std::string> lines = m.tty_lines();
  size_t hello = 0, movie = 0, level1 = 0, saved = 0, loaded = 0, level2 = 0;
  find_line(lines, std::regex("Hello from the Kelvantor demo title"), &hello);
  const std::smatch played = find_line(lines, std::regex("movie: played ([0-9]+) frames"), &movie);
  const std::smatch one = find_line(lines, std::regex("level 1: (.+), ([0-9]+) objects"), &level1);
  const std::smatch save = find_line(lines, std::regex("card: saved block ([0-9a-f]{8})"), &saved);
  const std::smatch load = find_line(lines, std::regex("card: loaded block ([0-9a-f]{8})"), &loaded);
  const std::smatch two = find_line(lines, std::regex("level 2: (.+), ([0-9]+) objects"), &level2);
  const std::string tty = m.tty();
  ASSERT_FALSE(played.empty()) << tty;
  ASSERT_FALSE(one.empty()) << tty;
  ASSERT_FALSE(save.empty()) << tty;
  ASSERT_FALSE(load.empty()) << tty;
  ASSERT_FALSE(two.empty()) << tty;
  // In the order of the flow.
  EXPECT_LT(hello, movie);
  EXPECT_LT(movie, level1);
  EXPECT_LT(level1, saved);
  EXPECT_LT(saved, loaded);
  EXPECT_LT(loaded, level2);
  // The movie ran its one to three seconds.
  EXPECT_GE(std::stoi(played[1]), 15) << played[0];
  EXPECT_LE(std::stoi(played[1]), 180) << played[0];
  // Two different levels, each with objects.
  EXPECT_NE(one[1].str(), two[1].str());
  EXPECT_GT(std::stoi(one[2]), 0);
  EXPECT_GT(std::stoi(two[2]), 0);
  EXPECT_LE(std::stoi(one[2]), 48);
  EXPECT_LE(std::stoi(two[2]), 48);
  // The block read back is the one written, and the card file holds it.
  EXPECT_EQ(save[1].str(), load[1].str()) << tty;
  memcard_flush_all();
  const std::string image = kelvantor::test::slurp(cards / "card1.mcd");
  ASSERT_GE(image.size(), size_t(MEMCARD_IMAGE_BYTES)) << "no card file in " << cards;
  const uint32_t want = uint32_t(std::strtoul(save[1].str().c_str(), nullptr, 16));
  bool found = false;
  for (size_t at = 0; at + 128 <= MEMCARD_IMAGE_BYTES && !found; ++at)
    found = crc32_compute(image.data() + at, 128) == want;
  EXPECT_TRUE(found) << "no 128-byte run of the card file has the CRC " << save[1];
  memcard_init_slots(nullptr, nullptr);
  fs::remove_all(cards);
}

// In play, the d-pad moves the square two pixels a frame (stopping at the
// edges of the picture) and turns the object on the same frames; Cross held
// sounds the tone.
TEST_F(DemoTitle, ThePadMovesTheSquareTurnsTheObjectAndCrossSoundsTheTone) {
  ASSERT_NO_FATAL_FAILURE(run_to_line("level 1: "));
  ASSERT_NE(symbol("s_gem_yaw"), 0u);
  ASSERT_NO_FATAL_FAILURE(hold(kNothing, 4));
  const Spot start = square(m);
  ASSERT_GE(start.x, 0) << "no orange square on the screen";
  // Where the game puts it: centred, 24 pixels above the bottom edge.
  EXPECT_EQ(start.x, (kScreenW - kSquare) / 2);
  EXPECT_EQ(start.y, kScreenH - kSquare - 24);

  // A d-pad direction for some frames, then none: the square moved two
  // pixels on each game frame the direction was seen, and on those frames
  // the object turned 32 units more than its own 6 a frame.
  Spot at = start;
  const Case cases[] = {{"right", kRight, 1, 0}, {"down", kDown, 0, 1}, {"left", kLeft, -1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t frame0 = game_word("g_frame");
    const int32_t yaw0 = int32_t(game_word("s_gem_yaw"));
    ASSERT_NO_FATAL_FAILURE(hold_game_frames(c.buttons, 10));
    ASSERT_NO_FATAL_FAILURE(hold_game_frames(kNothing, 4));
    const int frames = int(game_word("g_frame") - frame0);
    const int turned = int32_t(game_word("s_gem_yaw")) - yaw0;
    const Spot now = square(m);
    const int moved = c.dx ? now.x - at.x : now.y - at.y;
    EXPECT_EQ(c.dx ? now.y - at.y : now.x - at.x, 0) << "it moved across";
    EXPECT_EQ(moved * (c.dx + c.dy) % 2, 0) << "two pixels a frame";
    EXPECT_GE(moved * (c.dx + c.dy), 2 * 9) << "about ten frames of " << frames;
    EXPECT_LE(moved * (c.dx + c.dy), 2 * 11) << "about ten frames of " << frames;
    if (c.dx) {
      const int own = turned - 16 * moved;  // 32 a frame of two pixels
      EXPECT_GE(own, 6 * (frames - 1)) << turned;
      EXPECT_LE(own, 6 * (frames + 1)) << turned;
    }
    at = now;
  }
  // Held long enough, it stops at the edges.
  ASSERT_NO_FATAL_FAILURE(hold_game_frames(kRight, 160));
  EXPECT_EQ(square(m).x, kScreenW - kSquare);
  ASSERT_NO_FATAL_FAILURE(hold_game_frames(kLeft, 160));
  EXPECT_EQ(square(m).x, 0);

  // Cross: voice 0's envelope rises while it is held and dies away after.
  ASSERT_NO_FATAL_FAILURE(hold(kNothing, 2));
  EXPECT_EQ(spu_read(0x1F801C0Cu), 0u) << "voice 0 is silent before Cross";
  ASSERT_NO_FATAL_FAILURE(hold(kCross, 10));
  const auto count = [&](const char *line) {
    const auto lines = m.tty_lines();
    return std::count(lines.begin(), lines.end(), std::string(line));
  };
  EXPECT_EQ(count("tone on"), 1) << m.tty();
  EXPECT_GT(spu_read(0x1F801C0Cu), 0x2000u) << "voice 0's envelope rose";
  ASSERT_NO_FATAL_FAILURE(hold(kNothing, 60));
  EXPECT_EQ(count("tone off"), 1) << m.tty();
  EXPECT_EQ(spu_read(0x1F801C0Cu), 0u) << "released, the envelope died away";
}

}  // namespace demo_title_test
