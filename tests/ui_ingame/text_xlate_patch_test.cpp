// Fixed-address RAM patches: glyph labels, in-place messages and
// separators, written once their source bytes are in RAM, on every 512th
// hook call.
#include <nlohmann/json.hpp>

#include "text_xlate_fixture.h"

namespace kelvantor::xlatetest {
namespace {

const char *kPatches = R"(
[[glyph_label]]
addr = 0x80100000
src_hex = "41424344454647"
width = 7
en = "HELLO"

[[glyph_label]]
addr = 0x80100100
src_hex = "4F4F"
width = 12
en = "OK"

[[glyph_label]]
addr = 0x80800000
src_hex = "41"
en = "outside RAM"

[[glyph_label]]
addr = 0x80100200
src_hex = "5A5A5A5A"
en = "LATE"

[[glyph_label]]
addr = 0x80100800
src_hex = "41"
width = 0xFFFFFFFF
en = "span wraps past 4 GiB"

[[entry]]
src_hex = "8341834383"
ram_addr = 0x80100300
en = "AB"

[[entry]]
src_hex = "83418343834583478349"
ram_addr = 0x80100400
term = "none"
en = "C"

[[entry]]
src_hex = "41"
ram_addr = 0x80100500
en = "Q"

[[entry]]
src_hex = "4142434445464748"
ram_addr = 0x80100600
term = "ffff"
en = "A\nB"

[[msg_sep]]
addr = 0x80100700

[[msg_sep]]
addr = 0x80100710
)";

class XlatePatch : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    file("p.toml", kPatches);
    put(0x80100000u, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47});
    put(0x80100100u, {0x4F, 0x4F});
    put(0x80100300u, {0x83, 0x41, 0x83, 0x43, 0x83});
    put(0x80100400u, {0x83, 0x41, 0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x83, 0x49});
    put(0x80100500u, {0x41});
    put(0x80100600u, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48});
    put(0x80100700u, {0x40, 0x81});
    put(0x80100710u, {0x81, 0x40});  // high byte first: not a separator
    put(0x80100800u, {0x41});
    init("en");
  }
  // One hook call with no candidate in a0-a3.
  void tick() {
    CPUState c = cpu();
    dispatch(c);
  }
  nlohmann::json stats() { return nlohmann::json::parse(debug("stats")); }
};

TEST_F(XlatePatch, FirstPassWritesWhatIsThere) {
  tick();
  // Width 7: three letters, low byte first; the seventh byte keeps its value.
  EXPECT_EQ(get(0x80100000u, 7), cat_bytes(fw_le("HEL"), {0x47}));
  // Width 12: two letters and four full-width spaces.
  EXPECT_EQ(get(0x80100100u, 12), cat_bytes(fw_le("OK"), {0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}));
  // Source of 5 bytes: "AB" (4 bytes, no room for a filler), then the zero.
  EXPECT_EQ(get(0x80100300u, 5), cat_bytes(fw_le("AB"), {0x00}));
  // term none: only the text; the rest of the source stays.
  EXPECT_EQ(get(0x80100400u, 10), cat_bytes(fw_le("C"), {0x83, 0x43, 0x83, 0x45, 0x83, 0x47, 0x83, 0x49}));
  // A one-byte source: marked patched without a write.
  EXPECT_EQ(get(0x80100500u, 2), (std::vector<uint8_t>{0x41, 0x00}));
  // term ffff: line feed as 0xFE 0xFF, filler up to the source length, then 0xFF 0xFF.
  EXPECT_EQ(get(0x80100600u, 10),
            cat_bytes(cat_bytes(fw_le("A"), {0xFE, 0xFF}), cat_bytes(fw_le("B"), {0x40, 0x81, 0xFF, 0xFF})));
  EXPECT_EQ(get(0x80100700u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(get(0x80100710u, 2), (std::vector<uint8_t>{0x81, 0x40}));

  // The text image guard hears of every patch, by physical address.
  struct Range {
    uint32_t address, len;
  };
  const Range want[] = {{0x100000u, 6},  {0x100100u, 12}, {0x100300u, 6},
                        {0x100400u, 4},  {0x100600u, 10}, {0x100700u, 2}};
  ASSERT_EQ(g_blesses.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(g_blesses[i].address, want[i].address) << i;
    EXPECT_EQ(g_blesses[i].bytes, get(0x80000000u | want[i].address, want[i].len)) << i;
  }
  // Every byte written is noted: the text runs and their terminators.
  const std::vector<Note> noted = {{0x100000u, 6},  {0x100100u, 12}, {0x100300u, 4}, {0x100304u, 1},
                                   {0x100400u, 2},  {0x100600u, 8},  {0x100608u, 2}, {0x100700u, 2}};
  EXPECT_EQ(g_notes, noted);

  const nlohmann::json s = stats();
  EXPECT_EQ(s["glyph_patched"], 2);
  EXPECT_EQ(s["glyph_pending"], 3) << "outside RAM, a span past RAM, and a source not there yet";
  EXPECT_EQ(get(0x80100800u, 2), (std::vector<uint8_t>{0x41, 0x00}));
  EXPECT_EQ(s["msg_inplace_patched"], 4);
  EXPECT_EQ(s["msg_inplace_pending"], 0);
}

TEST_F(XlatePatch, PassesRunOnCalls0And512And1024Only) {
  tick();  // call 0
  put(0x80100200u, {0x5A, 0x5A, 0x5A, 0x5A});
  put(0x80100710u, {0x40, 0x81});
  for (int i = 1; i < 512; ++i) tick();
  EXPECT_EQ(get(0x80100200u, 4), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A, 0x5A})) << "not before call 512";
  EXPECT_EQ(get(0x80100710u, 2), (std::vector<uint8_t>{0x40, 0x81}));
  tick();  // call 512
  EXPECT_EQ(get(0x80100200u, 4), fw_le("LA"));
  EXPECT_EQ(get(0x80100710u, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(stats()["glyph_pending"], 2);

  // The game writes its own bytes over a patched label: it is not written
  // again until the tables are reloaded.
  put(0x80100000u, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47});
  for (int i = 513; i <= 1024; ++i) tick();
  EXPECT_EQ(get(0x80100000u, 6), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nlohmann::json::parse(debug("reload"))["reloaded"], true);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stats()["glyph_pending"], 5) << "a load resets every mark";
  for (int i = 1025; i < 1536; ++i) tick();
  EXPECT_EQ(get(0x80100000u, 6), (std::vector<uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x46}));
  tick();  // call 1536
  EXPECT_EQ(get(0x80100000u, 6), fw_le("HEL"));
}

TEST_F(XlatePatch, IdentityLanguagesLoadNoPatchesButKeepMessages) {
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("off");
  ::testing::internal::GetCapturedStderr();
  tick();
  EXPECT_EQ(get(0x80100000u, 2), (std::vector<uint8_t>{0x41, 0x42})) << "apply is off";
  const nlohmann::json s = stats();
  EXPECT_EQ(s["glyph_labels"], 0);
  EXPECT_EQ(s["msg_inplace"], 4);
  EXPECT_EQ(s["calls"], 0) << "nothing armed: the hook returns before counting";
}

}  // namespace
}  // namespace kelvantor::xlatetest
