// The dispatch hook: candidates in a0-a3, substitution below the stack,
// capture for translators, the encoder and the scratch ring.
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "text_xlate_fixture.h"

namespace kelvantor::xlatetest {
namespace {

struct Entry {
  std::vector<uint8_t> src;
  std::string text;
  const char *term = nullptr;
};

std::string toml_text(const std::string &s) {
  nlohmann::json j = s;  // a JSON string is a valid TOML basic string
  return j.dump();
}

std::string entries_toml(const std::vector<Entry> &entries) {
  std::string t;
  for (const Entry &e : entries) {
    t += "[[entry]]\nsrc_hex = \"" + hex(e.src) + "\"\nen = " + toml_text(e.text) + "\n";
    if (e.term) t += std::string("term = \"") + e.term + "\"\n";
  }
  return t;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> ascii(const std::string &s) { return std::vector<uint8_t>(s.begin(), s.end()); }
const std::vector<uint8_t> kNul = {0x00};
const std::vector<uint8_t> kFF = {0xFF, 0xFF};

constexpr uint32_t kStr = 0x80100010u;

class XlateHook : public XlateTest {
 protected:
  void load(const std::vector<Entry> &entries, const char *lang = "en") {
    file("t.toml", entries_toml(entries));
    init(lang);
  }
  void capture_on() {
    ::setenv("PSX_XLATE_CAPTURE", "1", 1);
    ::testing::internal::CaptureStderr();
    text_xlate_init(nullptr, nullptr);
    ::testing::internal::GetCapturedStderr();
    ::unsetenv("PSX_XLATE_CAPTURE");
  }
};

const std::vector<uint8_t> kA_nl_B = {0x83, 0x52, 0x83, 0x54};
const std::vector<uint8_t> kA_nl_B_ff = {0x83, 0x56, 0x83, 0x58};
const std::vector<uint8_t> kQ = {0x83, 0x45, 0x83, 0x47};
const std::vector<uint8_t> kR = {0x83, 0x4A, 0x83, 0x4C};
const std::vector<uint8_t> kCtl = {0x61, 0x07, 0x62, 0x63};

std::vector<Entry> standard_entries() {
  return {
      {ascii("abc"), "X"},
      {ascii("ab"), "Y"},
      {{0x83, 0x41, 0x83, 0x43}, "Z"},
      {kQ, "Q", "nul"},
      {kR, "R", "none"},
      {kA_nl_B, "A\nB"},
      {kA_nl_B_ff, "A\nB"},
      {kCtl, "W"},
      {std::vector<uint8_t>(511, 'a'), "L"},
      {std::vector<uint8_t>(512, 'b'), "M"},
      {ascii("long"), std::string(257, 'x')},
      {ascii("full"), std::string(256, 'y')},
      {ascii("crlf"), "a\rb\fc"},
  };
}

TEST_F(XlateHook, CandidatesAndSubstitutions) {
  load(standard_entries());
  struct Case {
    const char *name;
    std::vector<uint8_t> ram;       // at kStr, with a zero byte before it
    std::vector<uint8_t> expected;  // at the scratch area; empty: left alone
    uint32_t sp = kSp;
  };
  const Case cases[] = {
      {"three ASCII characters", cat(ascii("abc"), kNul), cat(fw("X"), kNul)},
      {"two ASCII characters are no candidate", cat(ascii("ab"), kNul), {}},
      {"two double-byte characters", {0x83, 0x41, 0x83, 0x43, 0x00}, cat(fw("Z"), kNul)},
      {"0xFFFF source, entry term nul keeps 0xFFFF", cat(kQ, kFF), cat(fw("Q"), kFF)},
      {"0xFFFF source, entry term none ends in one zero", cat(kR, kFF), cat(fw("R"), kNul)},
      {"line feed dropped for a NUL source", cat(kA_nl_B, kNul), cat(cat(fw("A"), fw("B")), kNul)},
      {"line feed as 0xFE 0xFF for a 0xFFFF source", cat(kA_nl_B_ff, kFF),
       cat(cat(cat(fw("A"), {0xFE, 0xFF}), fw("B")), kFF)},
      {"carriage return and form feed become the game's codes", cat(ascii("crlf"), kNul),
       cat(cat(cat(cat(fw("a"), {0x10, 0xFC}), fw("b")), cat({0x30, 0xFC}, fw("c"))), kNul)},
      {"control byte in a NUL source", cat(kCtl, kNul), {}},
      {"control byte in a 0xFFFF source", cat(kCtl, kFF), cat(fw("W"), kFF)},
      {"no translation", cat(ascii("xyz"), kNul), {}},
      {"first byte not text", cat(ascii("\nabc"), kNul), {}},
      {"511 bytes before the terminator", cat(std::vector<uint8_t>(511, 'a'), kNul), cat(fw("L"), kNul)},
      {"512 bytes before the terminator", cat(std::vector<uint8_t>(512, 'b'), kNul), {}},
      {"output over 512 bytes", cat(ascii("long"), kNul), {}},
      {"output of exactly 512 bytes", cat(ascii("full"), kNul), cat(fw(std::string(256, 'y')), kNul)},
      {"stack pointer below 0x80001000", cat(ascii("abc"), kNul), {}, 0x80000F00u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(ram_, 0, kRamBytes);
    text_xlate::reset_for_tests();
    init("en");
    put(kStr, c.ram);
    g_notes.clear();
    CPUState st = cpu(kStr, 0, 0, 0, c.sp);
    dispatch(st);
    const uint32_t scratch = (c.sp & ~7u) - 0x900u;
    if (c.expected.empty()) {
      EXPECT_EQ(st.gpr[4], kStr);
      EXPECT_TRUE(g_notes.empty());
      EXPECT_EQ(get(scratch, 8), std::vector<uint8_t>(8, 0));
      continue;
    }
    EXPECT_EQ(st.gpr[4], scratch);
    EXPECT_EQ(get(scratch, c.expected.size()), c.expected);
    EXPECT_EQ(get(kStr, c.ram.size()), c.ram) << "the source stays untouched";
    // The bytes written, terminator included, are noted (one run here);
    // nothing goes to the text image.
    EXPECT_EQ(g_notes, (std::vector<Note>{{scratch & 0x7FFFFFu, uint32_t(c.expected.size())}}));
    EXPECT_TRUE(g_blesses.empty());
  }
  // Pointers outside the RAM window are never read.
  CPUState st = cpu(0x1F800000u, 0x80800000u, 0xBFC00000u, 0x00900000u);
  dispatch(st);
  EXPECT_EQ(st.gpr[4], 0x1F800000u);
  EXPECT_EQ(st.gpr[5], 0x80800000u);
  EXPECT_EQ(st.gpr[6], 0xBFC00000u);
  EXPECT_EQ(st.gpr[7], 0x00900000u);
}

TEST_F(XlateHook, EncoderFoldsToFullWidth) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"ASCII letters, digits, signs", "Az09!?", fw("Az09!?")},
      {"full-width A encodes as A", "\xEF\xBC\xA1", fw("A")},
      {"ideographic space", "\xE3\x80\x80", {0x81, 0x40}},
      {"accented Latin letter is a full-width space", "\xC3\xA9", {0x81, 0x40}},
      {"four-byte character is four full-width spaces", "\xF0\x9F\x98\x80",
       {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}},
      {"signs without a full-width code", "#~", {0x81, 0x40, 0x81, 0x40}},
      {"controls stay single bytes", "\r\f\n", {0x0D, 0x0C, 0x0A}},
      {"a cut-short sequence is one space per byte", "\xE3\x80", {0x81, 0x40, 0x81, 0x40}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out;
    text_xlate::sj_transcode(c.text, out);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
  EXPECT_EQ(text_xlate::fw_sjis_for_ascii('@'), 0x8197);
  EXPECT_EQ(text_xlate::fw_sjis_for_ascii('"'), 0x8168);
  EXPECT_EQ(text_xlate::fw_sjis_for_ascii(' '), 0x8140);
  EXPECT_EQ(text_xlate::fw_sjis_for_ascii(0x7F), 0x8140);
}

TEST_F(XlateHook, CleanTextCheck) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool clean;
  };
  const Case cases[] = {
      {{}, true},
      {{0x61, 0x0A, 0x10, 0x62}, true},
      {{0x61, 0x07}, false},
      {{0x83, 0x07}, false},        // no trail byte: 0x07 alone
      {{0x83, 0x41, 0x20}, true},
      {{0x1F}, false},
      {{0x83}, true},               // a lone lead byte at the end is >= 0x20
  };
  for (const Case &c : cases)
    EXPECT_EQ(text_xlate::sj_clean_text(c.bytes.data(), uint32_t(c.bytes.size())), c.clean) << hex(c.bytes);
}

TEST_F(XlateHook, EachTranslatedArgumentGetsItsOwnArea) {
  load({{ascii("abc"), "X"}, {ascii("def"), "YY"}, {ascii("ghi"), "Z"}});
  put(0x80100010u, cat(ascii("abc"), kNul));
  put(0x80100020u, cat(ascii("def"), kNul));
  put(0x80100030u, cat(ascii("xyz"), kNul));
  put(0x80100040u, cat(ascii("ghi"), kNul));
  CPUState st = cpu(0x80100010u, 0x80100020u, 0x80100030u, 0x80100040u);
  dispatch(st);
  EXPECT_EQ(st.gpr[4], kScratch);
  EXPECT_EQ(st.gpr[5], kScratch - 0x210u);
  EXPECT_EQ(st.gpr[6], 0x80100030u);
  EXPECT_EQ(st.gpr[7], kScratch - 0x420u) << "an untranslated argument uses no area";
  EXPECT_EQ(get(kScratch, 3), cat(fw("X"), kNul));
  EXPECT_EQ(get(kScratch - 0x210u, 5), cat(fw("YY"), kNul));
  EXPECT_EQ(get(kScratch - 0x420u, 3), cat(fw("Z"), kNul));
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["hits"], 3);

  // Areas low in RAM stay inside the window.
  std::memset(ram_, 0, kRamBytes);
  put(0x80100010u, cat(ascii("abc"), kNul));
  put(0x80100020u, cat(ascii("def"), kNul));
  CPUState low = cpu(0x80100010u, 0x80100020u, 0, 0, 0x80001A00u);
  dispatch(low);
  EXPECT_EQ(low.gpr[4], 0x80001100u);
  EXPECT_EQ(low.gpr[5], 0x80001100u - 0x210u);

  // An output that would cross the end of RAM is not written, and the next
  // argument takes the area it left free.
  load({{ascii("abc"), "X"}, {ascii("def"), "YY"}, {ascii("jkl"), "ABCD"}});
  put(0x80100050u, cat(ascii("jkl"), kNul));
  CPUState top = cpu(0x80100050u, 0x80100020u, 0, 0, 0x807FFFF8u + 0x900u);
  dispatch(top);
  EXPECT_EQ(top.gpr[4], 0x80100050u) << "8 bytes at 0x807FFFF8 plus the terminator leave RAM";
  EXPECT_EQ(top.gpr[5], 0x807FFFF8u);
  EXPECT_EQ(get(0x807FFFF8u, 5), cat(fw("YY"), kNul));
}

TEST_F(XlateHook, WriteAcrossTheEndOf2MiBFoldsOntoTheMirror) {
  load({{ascii("abc"), "ABCD"}});
  g_psx_ram_mask = 0x1FFFFFu;
  put(kStr, cat(ascii("abc"), kNul));
  ram_[0] = 0x77;
  CPUState st = cpu(kStr, 0, 0, 0, 0x801FFFF8u + 0x900u);
  dispatch(st);
  ASSERT_EQ(st.gpr[4], 0x801FFFF8u);
  EXPECT_EQ(get(0x801FFFF8u, 8), fw("ABCD"));
  EXPECT_EQ(ram_[0], 0x00) << "the terminator lands on the mirror of address 0";
  // Byte by byte: each noted at its own offset.
  std::vector<Note> want;
  for (uint32_t i = 0; i < 8; ++i) want.push_back({0x1FFFF8u + i, 1});
  want.push_back({0, 1});
  EXPECT_EQ(g_notes, want);
}

TEST_F(XlateHook, RecentScratchAreasAreLeftAlone) {
  // The translation of the substitution exists too: only the ring keeps it
  // from being translated again when the routine passes it on.
  load({{ascii("abc"), "XY"}, {fw("XY"), "again"}, {ascii("def"), "D"}});
  put(kStr, cat(ascii("abc"), kNul));
  CPUState first = cpu(kStr);
  dispatch(first);
  ASSERT_EQ(first.gpr[4], kScratch);
  CPUState passed = cpu(kScratch, kScratch + 1, 0, 0, kSp - 0x10000u);
  dispatch(passed);
  EXPECT_EQ(passed.gpr[4], kScratch) << "inside [S, S + 516)";
  // 32 substitutions elsewhere push the area out of the ring.
  put(0x80100100u, cat(ascii("def"), kNul));
  for (int i = 0; i < 32; ++i) {
    CPUState other = cpu(0x80100100u, 0, 0, 0, kSp - 0x20000u);
    dispatch(other);
    ASSERT_EQ(other.gpr[4], kSp - 0x20000u - 0x900u);
  }
  put(kScratch, cat(fw("XY"), kNul));
  CPUState later = cpu(kScratch, 0, 0, 0, kSp - 0x10000u);
  dispatch(later);
  EXPECT_EQ(later.gpr[4], kSp - 0x10000u - 0x900u);
  EXPECT_EQ(get(later.gpr[4], 11), cat(fw("again"), kNul));
}

TEST_F(XlateHook, CaptureRecordsWholeJapaneseStrings) {
  file("t.toml", "");
  capture_on();
  init("en");
  struct Case {
    const char *name;
    std::vector<uint8_t> ram;  // at kStr - 2; the pointer is kStr
    bool captured;
  };
  const Case cases[] = {
      {"kana after a zero byte", cat(cat({0x00, 0x00}, kKana), kNul), true},
      {"kana after 0xFF 0xFF", cat(cat({0xFF, 0xFF}, kKana), kNul), true},
      {"kana after one 0xFF", cat(cat({0x00, 0xFF}, kKana), kNul), false},
      {"middle of another string", cat(cat({0x83, 0x41}, kKana), kNul), false},
      {"ASCII is not Japanese", cat({0x00, 0x00}, cat(ascii("hello"), kNul)), false},
      {"one kana only", cat({0x00, 0x00}, {0x83, 0x41, 0x88, 0x9F, 0x00}), false},
      {"too much ASCII around the kana", cat({0x00, 0x00}, cat(kKana, cat(ascii("abcdefghijk"), kNul))), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    text_xlate::reset_for_tests();
    capture_on();
    std::memset(ram_, 0, 0x200000);
    put(kStr - 2, c.ram);
    CPUState st = cpu(kStr);
    dispatch(st, 0x80031230u);
    const nlohmann::json list = nlohmann::json::parse(debug("all"));
    ASSERT_EQ(list.size(), c.captured ? 1u : 0u) << list.dump();
    EXPECT_EQ(st.gpr[4], kStr) << "capture alone changes nothing";
    if (!c.captured) continue;
    EXPECT_EQ(list[0]["addr"], "80100010");
    EXPECT_EQ(list[0]["pc"], "80031230");
    EXPECT_EQ(list[0]["ra"], "80012344");
    EXPECT_EQ(list[0]["len"], kKana.size());
    EXPECT_EQ(list[0]["count"], 1);
    EXPECT_EQ(list[0]["term"], "nul");
    EXPECT_EQ(list[0]["xl"], false);
    EXPECT_EQ(list[0]["hex"], hex(kKana));
    EXPECT_EQ(list[0]["hash"], "e8b5759996355913");
  }
}

TEST_F(XlateHook, MidStringIsSubstitutedButNotCaptured) {
  const std::vector<uint8_t> tail(kKana.begin() + 2, kKana.end());
  load({{tail, "T"}});
  capture_on();
  put(kStr - 1, cat(cat({0x00}, kKana), kNul));
  CPUState st = cpu(kStr + 2);
  dispatch(st);
  EXPECT_EQ(st.gpr[4], kScratch);
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["distinct_captured"], 0);
}

TEST_F(XlateHook, InventoryStopsAt60000) {
  file("t.toml", "");
  capture_on();
  init("en");
  // 60000 distinct Japanese-looking strings: three varying katakana.
  auto kana_string = [](int i) {
    return std::vector<uint8_t>{0x83, uint8_t(0x40 + i % 60), 0x83, uint8_t(0x40 + (i / 60) % 60), 0x83,
                                uint8_t(0x40 + (i / 3600) % 60), 0x00};
  };
  for (int i = 0; i < 60000; ++i) {
    put(kStr, kana_string(i));
    CPUState st = cpu(kStr);
    dispatch(st);
  }
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["distinct_captured"], 60000);
  put(kStr, kana_string(60000));
  CPUState fresh = cpu(kStr);
  dispatch(fresh);
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["distinct_captured"], 60000) << "a new string is not recorded";
  // A known string still counts up: the first one the listing shows.
  const nlohmann::json first = nlohmann::json::parse(debug("all"))[0];
  ASSERT_EQ(first["count"], 1);
  put(kStr, cat(text_xlate::hex_to_bytes(first["hex"].get<std::string>()), kNul));
  CPUState known = cpu(kStr);
  dispatch(known);
  const nlohmann::json again = nlohmann::json::parse(debug("all"))[0];
  EXPECT_EQ(again["hash"], first["hash"]);
  EXPECT_EQ(again["count"], 2);
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["distinct_captured"], 60000);
}

TEST_F(XlateHook, OffAndIdentityLanguagesDoNothing) {
  load(standard_entries(), "off");
  put(kStr, cat(ascii("abc"), kNul));
  CPUState st = cpu(kStr);
  dispatch(st);
  EXPECT_EQ(st.gpr[4], kStr);
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["calls"], 0) << "nothing armed: the hook returns at once";
}

// Once-read switches: each in a child process of its own.
class XlateHookEnv : public XlateHook {
 protected:
  void SetUp() override {
    XlateHook::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(XlateHookEnv, AllowNulLetsControlBytesThrough) {
  EXPECT_EXIT(
      {
        ::setenv("PSX_XLATE_ALLOW_NUL", "1yes", 1);
        load(standard_entries());
        put(kStr, cat(kCtl, kNul));
        CPUState st = cpu(kStr);
        dispatch(st);
        ::unsetenv("PSX_XLATE_ALLOW_NUL");
        finish(st.gpr[4] == kScratch && get(kScratch, 3) == cat(fw("W"), kNul) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(XlateHookEnv, AllowNulIsReadOnce) {
  EXPECT_EXIT(
      {
        ::setenv("PSX_XLATE_ALLOW_NUL", "0", 1);
        load(standard_entries());
        put(kStr, cat(kCtl, kNul));
        CPUState st = cpu(kStr);
        dispatch(st);
        ::setenv("PSX_XLATE_ALLOW_NUL", "1", 1);  // too late
        CPUState again = cpu(kStr);
        dispatch(again);
        finish(st.gpr[4] == kStr && again.gpr[4] == kStr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(XlateHookEnv, LittleEndianCodes) {
  EXPECT_EXIT(
      {
        ::setenv("PSX_XLATE_LE", "1", 1);
        load(standard_entries());
        put(kStr, cat(ascii("abc"), kNul));
        CPUState st = cpu(kStr);
        dispatch(st);
        ::setenv("PSX_XLATE_LE", "0", 1);  // read once: no effect now
        std::vector<uint8_t> later;
        text_xlate::sj_transcode("X", later);
        finish(get(kScratch, 3) == cat(fw_le("X"), kNul) && later == fw_le("X") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvantor::xlatetest
