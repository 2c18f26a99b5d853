// Translation tables: the hex readers, the source key, the files of the
// translation folder, language choice, the load log line, the environment
// switches and rejected files.
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "support/nonregular_files.h"
#include "text_xlate_fixture.h"

namespace kelvantor::xlatetest {
namespace {

using text_xlate::hex_to_bytes;
using text_xlate::hex_to_halfwords;
using text_xlate::source_key;
using text_xlate::TermKind;

TEST(XlateHex, BytesAndHalfwords) {
  struct Case {
    const char *text;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> halves;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"8", {}, {}},
      {"8140", {0x81, 0x40}, {0x4081}},
      {"0080", {0x00, 0x80}, {0x8000}},
      {"aBcD", {0xAB, 0xCD}, {0xCDAB}},
      {"81408", {0x81, 0x40}, {0x4081}},          // last unpaired digit ignored
      {"8140 8141", {0x81, 0x40}, {0x4081}},      // a separator ends the text
      {"81g0ffff", {0x81}, {}},                   // a bad pair stops it; odd count: no halfwords
      {"814", {0x81}, {}},
      {"0x1234", {}, {}},                         // "0x" is no hex pair
  };
  for (const Case &c : cases) {
    EXPECT_EQ(hex_to_bytes(c.text), c.bytes) << c.text;
    EXPECT_EQ(hex_to_halfwords(c.text), c.halves) << c.text;
  }
}

TEST(XlateKey, FnvWithTheUnitsOwnBasis) {
  // Computed independently (Python, arbitrary precision, reduced mod 2^64).
  EXPECT_EQ(source_key(nullptr, 0), 0x14650FB0739D0383ull);
  EXPECT_EQ(source_key(kKana.data(), kKana.size()), 0xE8B5759996355913ull);
  // Not the usual FNV basis.
  uint64_t usual = 0xCBF29CE484222325ull;
  for (uint8_t b : kKana) usual = (usual ^ b) * 0x100000001B3ull;
  EXPECT_NE(source_key(kKana.data(), kKana.size()), usual);
}

// One file holding an element of every kind, some of which fail their checks.
const char *kFullFile = R"(
[[entry]]
src_hex = "83418343"
en = "Yes"
fr = "Oui"
term = "FFFF"

[[entry]]
src_hex = "83458347"
en = "No"
fr = ""
ram_addr = 0x80100000

[[entry]]
src_hex = 1234
en = "skipped: src_hex is no string"

[[entry]]
src_hex = "8350"
en = 7

[[glyph_label]]
addr = 0x80100100
src_hex = "8341"
en = "OK"

[[glyph_label]]
addr = 0x80100200
src_hex = "83418343"
width = 2
en = "dropped: width below the source"

[[glyph_label]]
addr = 0
src_hex = "8341"
en = "dropped: addr 0"

[[vram_patch]]
src_hex = "0100010001000100"
x = 16
y = 16
w = 2
h = 2
en_hex = "0200020002000200"

[[vram_patch]]
src_hex = "0100"
x = 1000
y = 0
w = 30
h = 1
en_hex = "0200"

[[vram_patch]]
src_hex = "0100010001000100"
x = 0
y = 0
w = 2
h = 2
en_hex = "020002000200"

[[vram_patch]]
src_hex = "01000100"
x = "0"
y = 0
w = 2
h = 1
en_hex = "02000200"

[[msg_sep]]
addr = 0x80100300

[[msg_sep]]
addr = 0
)";

TEST_F(XlateTest, LoaderCases) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;  // created in this order
    const char *lang;
    size_t entries, labels, patches, msgs, seps, nfiles;
    bool apply;
    std::vector<std::pair<std::string, std::string>> texts;  // src hex -> text
  };
  const std::string dup_a = "[[entry]]\nsrc_hex = \"8341\"\nen = \"from a\"\n";
  const std::string dup_b = "[[entry]]\nsrc_hex = \"8341\"\nen = \"from b\"\nterm = \"none\"\n";
  const Case cases[] = {
      {"english", {{"t.toml", kFullFile}}, "en", 2, 1, 1, 1, 1, 1, true,
       {{"83418343", "Yes"}, {"83458347", "No"}}},
      {"empty value under the language skips the entry", {{"t.toml", kFullFile}}, "fr", 1, 1, 1, 0, 1, 1, true,
       {{"83418343", "Oui"}}},
      {"off loads entries only", {{"t.toml", kFullFile}}, "off", 2, 0, 0, 1, 0, 1, false,
       {{"83418343", "Yes"}, {"83458347", "No"}}},
      {"jp loads entries only", {{"t.toml", kFullFile}}, "jp", 2, 0, 0, 1, 0, 1, false,
       {{"83418343", "Yes"}, {"83458347", "No"}}},
      {"same source in one file: the later wins, both count",
       {{"t.toml", dup_a + dup_b}}, "en", 2, 0, 0, 0, 0, 1, true, {{"8341", "from b"}}},
      {"same source in two files: the later file name wins (b made first)",
       {{"b.toml", dup_b}, {"a.toml", dup_a}}, "en", 2, 0, 0, 0, 0, 2, true, {{"8341", "from b"}}},
      {"same source in two files: the later file name wins (a made first)",
       {{"a.toml", dup_a}, {"b.toml", dup_b}}, "en", 2, 0, 0, 0, 0, 2, true, {{"8341", "from b"}}},
      {"a separator in src_hex keeps the first bytes",
       {{"t.toml", "[[entry]]\nsrc_hex = \"8341 8343\"\nen = \"A\"\n"}}, "en", 1, 0, 0, 0, 0, 1, true,
       {{"8341", "A"}}},
      {"upper-case extension is no translation file", {{"t.TOML", kFullFile}, {"notes.txt", "x"}}, "en", 0, 0, 0,
       0, 0, 0, false, {}},
      {"empty folder", {}, "en", 0, 0, 0, 0, 0, 0, false, {}},
      {"arrays that are no arrays contribute nothing",
       {{"t.toml", "entry = 3\nglyph_label = \"x\"\n[vram_patch]\nx = 1\n"}}, "en", 0, 0, 0, 0, 0, 1, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    for (const auto &[name, text] : c.files) file(name, text);
    text_xlate::reset_for_tests();
    const std::string err = init(c.lang);
    EXPECT_EQ(err, loaded_line(c.entries, c.labels, c.patches, c.msgs, c.nfiles, c.lang, c.apply));
    const nlohmann::json stats = nlohmann::json::parse(debug("stats"));
    EXPECT_EQ(stats["apply"], c.apply);
    EXPECT_EQ(stats["lang"], c.lang);
    EXPECT_EQ(stats["glyph_labels"], c.labels);
    EXPECT_EQ(stats["glyph_pending"], c.labels);
    EXPECT_EQ(stats["vram_patches"], c.patches);
    EXPECT_EQ(stats["msg_inplace_pending"], c.msgs);

    text_xlate::Tables t;
    text_xlate::load_folder(dir(), c.lang, t);
    EXPECT_EQ(t.entries_counted, c.entries);
    EXPECT_EQ(t.files, c.nfiles);
    EXPECT_EQ(t.msg_seps.size(), c.seps);
    EXPECT_EQ(t.table.size(), c.texts.size());
    EXPECT_EQ(stats["table_entries"], t.table.size());
    for (const auto &[src, text] : c.texts) {
      const std::vector<uint8_t> b = hex_to_bytes(src);
      auto it = t.table.find(source_key(b.data(), b.size()));
      ASSERT_NE(it, t.table.end()) << src;
      EXPECT_EQ(it->second.text, text);
    }
  }
}

TEST_F(XlateTest, RecordsCarryWhatTheFileSays) {
  file("t.toml", kFullFile + std::string(R"(
[[entry]]
src_hex = "8350"
en = "n"
term = "none"
[[entry]]
src_hex = "8351"
en = "z"
term = "zero"
[[entry]]
src_hex = "8352"
en = "f"
term = "ffff"
)"));
  text_xlate::Tables t;
  text_xlate::load_folder(dir(), "en", t);
  auto term_of = [&](std::vector<uint8_t> src) { return t.table.at(source_key(src.data(), src.size())).term; };
  EXPECT_EQ(term_of({0x83, 0x41, 0x83, 0x43}), TermKind::ffff);  // "FFFF"
  EXPECT_EQ(term_of({0x83, 0x45, 0x83, 0x47}), TermKind::nul);   // default
  EXPECT_EQ(term_of({0x83, 0x50}), TermKind::none);
  EXPECT_EQ(term_of({0x83, 0x51}), TermKind::nul);
  EXPECT_EQ(term_of({0x83, 0x52}), TermKind::ffff);
  ASSERT_EQ(t.glyph_labels.size(), 1u);
  EXPECT_EQ(t.glyph_labels[0].addr, 0x80100100u);
  EXPECT_EQ(t.glyph_labels[0].width, 2u) << "no width: the source length";
  EXPECT_EQ(t.glyph_labels[0].text, "OK");
  ASSERT_EQ(t.vram_patches.size(), 1u);
  EXPECT_EQ(t.vram_patches[0].src, (std::vector<uint16_t>{1, 1, 1, 1}));
  EXPECT_EQ(t.vram_patches[0].dst, (std::vector<uint16_t>{2, 2, 2, 2}));
  ASSERT_EQ(t.msg_inplace.size(), 1u);
  EXPECT_EQ(t.msg_inplace[0].ram_addr, 0x80100000u);
  EXPECT_EQ(t.msg_inplace[0].src, (std::vector<uint8_t>{0x83, 0x45, 0x83, 0x47}));
  ASSERT_EQ(t.msg_seps.size(), 1u);
  EXPECT_EQ(t.msg_seps[0].addr, 0x80100300u);
}

TEST_F(XlateTest, NoFolderMeansNothingLoadedAndNoLine) {
  fs::remove_all(dir());
  EXPECT_EQ(init("en"), "");
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["apply"], false);
  text_xlate::reset_for_tests();
  ::testing::internal::CaptureStderr();
  text_xlate_init(nullptr, nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["lang"], "en") << "a null language keeps \"en\"";
}

TEST_F(XlateTest, EmptyConfiguredLanguageKeepsEnglish) {
  file("t.toml", kFullFile);
  EXPECT_EQ(init(""), loaded_line(2, 1, 1, 1, 1, "en", true));
}

TEST_F(XlateTest, RejectedFilesLeaveEverythingEmptyWithApplyOff) {
  struct Case {
    const char *name, *text;
  };
  const Case cases[] = {
      {"syntax error", "[[entry]\nsrc_hex = \"8341\"\n"},
      {"element that is not a table", "entry = [1, 2]\n"},
      {"glyph element that is not a table", "glyph_label = [\"x\"]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directories(dir());
    file("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n");
    file("z_bad.toml", c.text);
    text_xlate::reset_for_tests();
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(text_xlate::init_checked(root_.string().c_str(), "en", &error));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string bad = (dir() / "z_bad.toml").string();
    EXPECT_EQ(error.rfind(bad, 0), 0u) << error;
    EXPECT_EQ(err, "[xlate] " + error + "; translation off\n");
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    const nlohmann::json stats = nlohmann::json::parse(debug("stats"));
    EXPECT_EQ(stats["apply"], false);
    EXPECT_EQ(stats["table_entries"], 0) << "no half-loaded tables";

    // A reload through the diagnostics reports the failure in its answer.
    ::testing::internal::CaptureStderr();
    const nlohmann::json reload = nlohmann::json::parse(debug("reload"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reload["reloaded"], false);
    EXPECT_EQ(reload["error"], error);

    // Fixing the file and reloading arms apply again.
    file("z_bad.toml", "");
    ::testing::internal::CaptureStderr();
    const nlohmann::json again = nlohmann::json::parse(debug("reload"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again["reloaded"], true);
    EXPECT_EQ(again["entries"], 1);
    EXPECT_EQ(nlohmann::json::parse(debug("stats"))["apply"], true);
  }
}

TEST_F(XlateTest, TablesAndFoldersThatAreNotRegularAreRefusedByName) {
  int row_index = 0;
  for (const auto &row : kelvantor::test::kSpecialFiles) {
    SCOPED_TRACE(row.name);
    // A table in the folder, and the folder itself.
    fs::remove_all(dir());
    fs::create_directories(dir());
    file("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\n");
    const fs::path table = dir() / ("special" + std::to_string(row_index++) + ".toml");
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, table));
    text_xlate::reset_for_tests();
    std::string error;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(text_xlate::init_checked(root_.string().c_str(), "en", &error));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind(table.string() + ": not a regular file", 0), 0u) << error;
    EXPECT_EQ(err, "[xlate] " + error + "; translation off\n");
    EXPECT_EQ(nlohmann::json::parse(debug("stats"))["table_entries"], 0) << "no half-loaded tables";
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, table));

    if (row.kind == kelvantor::test::SpecialFile::folder) continue;  // a folder is what a folder should be
    fs::remove_all(dir());
    ASSERT_TRUE(kelvantor::test::make_special_file(row.kind, dir()));
    text_xlate::reset_for_tests();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(text_xlate::init_checked(root_.string().c_str(), "en", &error));
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error.rfind(dir().string() + ": not a folder of translation tables (", 0), 0u) << error;
    EXPECT_EQ(err, "[xlate] " + error + "; translation off\n");
    EXPECT_TRUE(kelvantor::test::special_file_unchanged(row.kind, dir()));
    fs::remove(dir());
  }
}

TEST_F(XlateTest, SetLanguageReloadsOnlyOnChange) {
  file("t.toml", kFullFile);
  init("en");
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("en");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "same language: no reload";
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("fr");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(1, 1, 1, 0, 1, "fr", true));
  ::testing::internal::CaptureStderr();
  text_xlate_set_language(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded_line(2, 0, 0, 1, 1, "", false))
      << "null switches to the empty language";

  // A file broken since the last load: the language change reports it and
  // leaves translation off.
  file("t.toml", "[[entry]\n");
  ::testing::internal::CaptureStderr();
  text_xlate_set_language("en");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[xlate] " + (dir() / "t.toml").string() + ": ", 0), 0u) << err;
  EXPECT_NE(err.find("; translation off\n"), std::string::npos) << err;
  EXPECT_EQ(nlohmann::json::parse(debug("stats"))["apply"], false);
}

// The environment cases run in child processes of their own.
class XlateEnv : public XlateTest {
 protected:
  void SetUp() override {
    XlateTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    file("t.toml", kFullFile);
  }
};

TEST_F(XlateEnv, PsxLangWinsAndPinsTheLanguage) {
  EXPECT_EXIT(
      {
        ::setenv("PSX_LANG", "fr", 1);
        int bad = init("en") == loaded_line(1, 1, 1, 0, 1, "fr", true) ? 0 : 1;
        if (init("de") != loaded_line(1, 1, 1, 0, 1, "fr", true)) bad |= 2;
        ::testing::internal::CaptureStderr();
        text_xlate_set_language("off");
        if (!::testing::internal::GetCapturedStderr().empty()) bad |= 4;  // never reloads
        text_xlate_set_language(nullptr);
        if (nlohmann::json::parse(debug("stats"))["lang"] != "fr") bad |= 8;
        finish(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(XlateEnv, EmptyPsxLangIsIgnored) {
  EXPECT_EXIT(
      {
        ::setenv("PSX_LANG", "", 1);
        finish(init("off") == loaded_line(2, 0, 0, 1, 1, "off", false) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(XlateEnv, CaptureSwitchReadsTheFirstCharacter) {
  EXPECT_EXIT(
      {
        auto capture = [] { return nlohmann::json::parse(debug("stats"))["capture"] == true; };
        int bad = 0;
        ::setenv("PSX_XLATE_CAPTURE", "1", 1);
        init("en");
        if (!capture()) bad |= 1;
        ::setenv("PSX_XLATE_CAPTURE", "yes", 1);  // neither '0' nor '1': unchanged
        init("en");
        if (!capture()) bad |= 2;
        ::setenv("PSX_XLATE_CAPTURE", "0abc", 1);
        init("en");
        if (capture()) bad |= 4;
        ::setenv("PSX_XLATE_CAPTURE", "2", 1);
        init("en");
        if (capture()) bad |= 8;
        ::setenv("PSX_XLATE_CAPTURE", "1", 1);
        init("en");
        ::unsetenv("PSX_XLATE_CAPTURE");
        text_xlate_set_language("fr");  // only init switches capture
        if (!capture()) bad |= 16;
        finish(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvantor::xlatetest
