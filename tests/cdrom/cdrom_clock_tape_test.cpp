// The source clock's tape: file checks, extension, masked draws and the
// exhaustion refusal, plus the comparison seek estimate.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/cdrom_clock_tape.h"

namespace {

namespace fs = std::filesystem;

// Writes a tape file: the magic (or `magic`), the count field and the words,
// then `trailing` extra bytes.
fs::path write_tape(const std::string &name, const std::vector<uint32_t> &words, int64_t count_field = -1,
                    const char *magic = "PSX-CD-RNG1", int trailing = 0) {
  const fs::path p = fs::temp_directory_path() / ("kv_tape_" + std::to_string(::getpid()) + "_" + name);
  std::vector<uint8_t> b(16, 0);
  for (size_t i = 0; magic[i] && i < 16; ++i) b[i] = uint8_t(magic[i]);
  const uint32_t n = count_field < 0 ? uint32_t(words.size()) : uint32_t(count_field);
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n >> (8 * i)));
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  for (int i = 0; i < trailing; ++i) b.push_back(0xAB);
  FILE *f = std::fopen(p.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return p;
}

struct TapeGuard {
  CdClockTape t;
  ~TapeGuard() { cd_tape_release(&t); }
};

TEST(CdClockTape, ExactSizeLoadsWithCursorZero) {
  TapeGuard g;
  const auto p = write_tape("ok", {1, 2, 3});
  std::string why;
  ASSERT_EQ(cd_tape_load(&g.t, p.c_str(), &why), 1) << why;
  EXPECT_EQ(g.t.count, 3u);
  EXPECT_EQ(g.t.cursor, 0u);
  EXPECT_EQ(g.t.words[2], 3u);
  fs::remove(p);
}

TEST(CdClockTape, MalformedFilesAreRefusedAndKeepTheTape) {
  struct Case {
    const char *name;
    std::vector<uint32_t> words;
    int64_t count;
    const char *magic;
    int trailing;
    const char *reason;
  };
  const Case cases[] = {
      {"extra", {1, 2}, -1, "PSX-CD-RNG1", 1, "bytes after"},
      {"zero", {}, 0, "PSX-CD-RNG1", 0, "word count"},
      {"toomany", {1}, int64_t(kCdTapeMaxWords) + 1, "PSX-CD-RNG1", 0, "word count"},
      {"magic", {1}, -1, "PSX-CD-RNG2", 0, "magic"},
      {"short", {1, 2}, 3, "PSX-CD-RNG1", 0, "shorter"},
  };
  TapeGuard g;
  const auto good = write_tape("keep", {7, 8});
  ASSERT_EQ(cd_tape_load(&g.t, good.c_str()), 1);
  g.t.cursor = 1;
  for (const Case &c : cases) {
    const auto p = write_tape(c.name, c.words, c.count, c.magic, c.trailing);
    std::string why;
    EXPECT_EQ(cd_tape_load(&g.t, p.c_str(), &why), 0) << c.name;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(g.t.count, 2u) << c.name;
    EXPECT_EQ(g.t.cursor, 1u) << c.name;
    EXPECT_EQ(g.t.words[0], 7u) << c.name;
    fs::remove(p);
  }
  std::string why;
  EXPECT_EQ(cd_tape_load(&g.t, "/nonexistent/kv_tape", &why), 0);
  EXPECT_FALSE(why.empty());
  fs::remove(good);
}

TEST(CdClockTape, AnExtensionMustBeLongerAndKeepThePrefix) {
  TapeGuard base;
  const auto p = write_tape("base", {10, 20, 30});
  ASSERT_EQ(cd_tape_load(&base.t, p.c_str()), 1);
  base.t.cursor = 2;
  struct Case {
    const char *name;
    std::vector<uint32_t> words;
    int expected;
  };
  const Case cases[] = {
      {"same", {10, 20, 30}, 0},
      {"changed", {10, 21, 30, 40}, 0},
      {"shorter", {10, 20}, 0},
      {"longer", {10, 20, 30, 40, 50}, 1},
  };
  for (const Case &c : cases) {
    TapeGuard ext;
    const auto e = write_tape(std::string("ext_") + c.name, c.words);
    ASSERT_EQ(cd_tape_load(&ext.t, e.c_str()), 1) << c.name;
    EXPECT_EQ(cd_tape_identity_matches(&ext.t, base.t.identity, base.t.count, base.t.cursor), c.expected) << c.name;
    fs::remove(e);
  }
  TapeGuard ext;
  const auto e = write_tape("ext_apply", {10, 20, 30, 40});
  ASSERT_EQ(cd_tape_load(&ext.t, e.c_str()), 1);
  ASSERT_EQ(cd_tape_extend(&base.t, &ext.t), 1);
  EXPECT_EQ(base.t.count, 4u);
  EXPECT_EQ(base.t.cursor, 2u);
  EXPECT_EQ(base.t.words[3], 40u);
  EXPECT_EQ(ext.t.words, nullptr);
  fs::remove(e);
  fs::remove(p);
}

TEST(CdClockTape, DrawsSkipMaskedValuesAboveTheLimit) {
  TapeGuard g;
  // 0xFFF masks to 4095 > 3000 and is skipped; 100 is drawn: the held
  // command is due 12,315 + 100 = 12,415 cycles on, two words used.
  const auto p = write_tape("draws", {0xFFF, 100, 0xFFFF8000u | 24999, 0x1FFFF, 0x7FFFF, 0x3FFFFF, 3250000});
  ASSERT_EQ(cd_tape_load(&g.t, p.c_str()), 1);
  EXPECT_EQ(cd_tape_draw(&g.t, CdTapeDraw::CommandDelay) + 12315, 12415u);
  EXPECT_EQ(g.t.cursor, 2u);
  EXPECT_EQ(cd_tape_draw(&g.t, CdTapeDraw::SeekJitter), 24999u);
  // 0x1FFFF = 131071 > 100000 skipped; 0x7FFFF masks to 0x1FFFF, skipped too;
  // 0x3FFFFF masks to 0x1FFFF as well; 3250000 & 0x1FFFF = 103888 skipped.
  EXPECT_EXIT(cd_tape_draw(&g.t, CdTapeDraw::PauseJitter), ::testing::ExitedWithCode(2),
              "\\[CDROM\\] Source clock random tape exhausted at word 7");
  fs::remove(p);
}

TEST(CdClockTape, ResetFloorAndCountedDraws) {
  const auto p = write_tape("floor", {0x3FFFFF, 3250000, 5});
  cd_tape_release(&s_source_clock_tape);
  ASSERT_EQ(cd_tape_load(&s_source_clock_tape, p.c_str()), 1);
  const uint32_t before = s_source_clock_calls;
  EXPECT_EQ(source_clock_draw(CdTapeDraw::ResetFloor), 3250000u);
  EXPECT_EQ(source_clock_draw(CdTapeDraw::CommandDelay), 5u);
  EXPECT_EQ(s_source_clock_calls, before + 2);
  cd_tape_release(&s_source_clock_tape);
  fs::remove(p);
}

TEST(CdClockTape, SeekEstimateRows) {
  struct Case {
    uint32_t d;
    bool motor, paused, dbl, head;
    uint32_t expected;
  };
  const Case cases[] = {
      {0, true, false, false, false, 20000},
      {1000, true, false, false, false, 104533},
      {1000, true, true, false, false, 104533 + 2475904},
      {1000, true, true, true, false, 104533 + 1237952},
      {2250, true, true, false, false, 235200 + 10160640},
      {5, true, false, false, true, 20000 + 1806336},
      {5, true, false, true, true, 20000 + 903168},
      {12, true, false, false, true, 20000},
      {5, false, false, false, false, 20000 + 33868800},
      {0xFFFFFFFFu, true, false, false, false, 0x7FFFFFFFu},
  };
  for (const Case &c : cases)
    EXPECT_EQ(source_seek_estimate(c.d, c.motor, c.paused, c.dbl, c.head), c.expected) << c.d;
}

}  // namespace
