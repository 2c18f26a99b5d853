// Native text: strict UTF-8, the translation catalogue and the message
// encoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_ingame/native_text.h"

namespace {

using namespace KelvantorV4;

TEST(NativeTextUtf8, Rfc3629Boundaries) {
  const struct {
    std::string bytes;
    std::string error;  // "" = decodes
    std::vector<uint32_t> decoded;
  } cases[] = {
      {"", "", {}},
      {"A\x7F", "", {0x41, 0x7F}},
      {"\xC2\x80", "", {0x80}},
      {"\xDF\xBF", "", {0x7FF}},
      {"\xE0\xA0\x80", "", {0x800}},
      {"\xED\x9F\xBF", "", {0xD7FF}},
      {"\xEE\x80\x80", "", {0xE000}},
      {"\xF0\x90\x80\x80", "", {0x10000}},
      {"\xF4\x8F\xBF\xBF", "", {0x10FFFF}},
      {"\xED\xA0\x80", "Invalid Unicode scalar", {}},
      {"a\xF4\x90\x80\x80", "Invalid Unicode scalar", {0x61}},
      {"\xE0\x80\x80", "Invalid Unicode scalar", {}},
      {"\xF0\x80\x80\x80", "Invalid Unicode scalar", {}},
      {"\xC0\x80", "Invalid UTF-8 text", {}},
      {"\xC1\xBF", "Invalid UTF-8 text", {}},
      {"\xF5\x80\x80\x80", "Invalid UTF-8 text", {}},
      {"\xFF", "Invalid UTF-8 text", {}},
      {"\x80", "Invalid UTF-8 text", {}},
      {std::string("ab\0c", 4), "Invalid UTF-8 text", {0x61, 0x62}},
      {"x\xE2\x82", "Truncated UTF-8 text", {0x78}},
      {"\xF0\x9F\x8E", "Truncated UTF-8 text", {}},
      {"\xC3(", "Invalid UTF-8 continuation", {}},
      {"\xE2\x28\xA1", "Invalid UTF-8 continuation", {}},
      {"\xF0\x9F\x8E\xC0", "Invalid UTF-8 continuation", {}},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> out{99};
    std::string error = "stale";
    EXPECT_EQ(native_text_utf8(c.bytes, out, error), c.error.empty()) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out, c.decoded) << c.error;
  }
}

std::string entry(const std::string& id, const std::string& original = "Hello",
                  const std::string& translation = "\"Bonjour\"",
                  const std::string& digest = std::string(64, 'a')) {
  return "{\"id\": \"" + id + "\", \"original\": \"" + original + "\", \"translation\": " + translation +
         ", \"source_sha256\": \"" + digest + "\"}";
}

std::string catalog(const std::string& entries, const std::string& language = "\"fr\"") {
  return "{\"schema\": 1, \"language\": " + language + ", \"entries\": [" + entries + "]}";
}

TEST(NativeTextCatalog, LoadsAndFinds) {
  NativeTextCatalog cat;
  std::string error = "stale";
  const std::string text = catalog(entry("menu.start") + "," + entry("menu.quit", "Quit", "\"\"", std::string(64, 'f')) +
                                   ", {\"id\": \"x\", \"original\": \"caf\xC3\xA9\", \"translation\": \"t\", "
                                   "\"source_sha256\": \"" + std::string(64, '0') + "\", \"note\": 5}");
  ASSERT_TRUE(cat.load(text, "", error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(cat.size(), 3u);
  const NativeTextEntry* e = cat.find("menu.start");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->original, "Hello");
  EXPECT_EQ(e->translation, "Bonjour");
  EXPECT_EQ(e->source_sha256, std::string(64, 'a'));
  ASSERT_NE(cat.find("menu.quit"), nullptr);
  EXPECT_EQ(cat.find("menu.quit")->translation, "");  // an empty translation is accepted
  EXPECT_EQ(cat.find("MENU.START"), nullptr);
  EXPECT_EQ(cat.find("menu.star"), nullptr);
  EXPECT_TRUE(cat.load(text, "fr", error));
  EXPECT_FALSE(cat.load(text, "de", error));
  EXPECT_EQ(error, "Expected native-text schema 1 and the selected language");
  EXPECT_EQ(cat.size(), 0u);
  EXPECT_EQ(cat.find("menu.start"), nullptr);
}

TEST(NativeTextCatalog, RefusalsLeaveItEmpty) {
  const std::string schema = "Expected native-text schema 1 and the selected language";
  const std::string id160(160, 'i'), id161(161, 'i');
  const struct {
    std::string text;
    std::string error;  // "" = loads
  } cases[] = {
      {catalog(entry(id160)), ""},
      {catalog(entry(id161)), "Invalid or duplicate translation ID: " + id161},
      {catalog(entry("a") + "," + entry("a")), "Invalid or duplicate translation ID: a"},
      {catalog(entry("")), "Invalid or duplicate translation ID: "},
      {catalog(entry("b", "")), "Invalid or duplicate translation ID: b"},
      {catalog(entry("c", "Hi", "5")), "Invalid or duplicate translation ID: c"},
      {catalog("{\"id\": \"d\", \"original\": \"Hi\", \"source_sha256\": \"" + std::string(64, 'a') + "\"}"),
       "Invalid or duplicate translation ID: d"},
      {catalog("{\"id\": 7, \"original\": \"Hi\", \"translation\": \"x\"}"), "Invalid or duplicate translation ID: "},
      {catalog("[\"not an object\"]"), "Invalid or duplicate translation ID: "},
      {catalog(entry("e", "Hi", "\"x\"", std::string(64, 'A'))), "Missing source SHA-256: e"},
      {catalog(entry("f", "Hi", "\"x\"", std::string(63, 'a'))), "Missing source SHA-256: f"},
      {catalog(entry("g", "Hi", "\"x\"", std::string(63, 'a') + "g")), "Missing source SHA-256: g"},
      {catalog(entry("h", "Hi", "\"x\\u0000\"")), "h: Invalid UTF-8 text"},
      {catalog(entry("j", "H\\u0000i")), "j: Invalid UTF-8 text"},
      {catalog(entry("k", "bad\xC3", "\"x\"")), ""},  // the JSON parser's own error, checked below
      {catalog(entry("a")), ""},
      {"{\"schema\": 2, \"language\": \"fr\", \"entries\": []}", schema},
      {"{\"schema\": \"1\", \"language\": \"fr\", \"entries\": []}", schema},
      {"{\"schema\": 1, \"language\": \"\", \"entries\": []}", schema},
      {"{\"schema\": 1, \"language\": 3, \"entries\": []}", schema},
      {"{\"schema\": 1, \"language\": \"fr\", \"entries\": {}}", schema},
      {"{\"schema\": 1, \"language\": \"fr\"}", schema},
      {"[1, 2]", schema},
      {"{\"schema\": 1, \"language\": \"fr\", \"entries\": []}", ""},
  };
  NativeTextCatalog cat;
  std::string error;
  for (const auto& c : cases) {
    ASSERT_TRUE(cat.load(catalog(entry("old")), "", error));
    const bool ok = cat.load(c.text, "", error);
    if (c.text.find("bad\xC3") != std::string::npos) {
      // Invalid UTF-8 inside the JSON text: the parser refuses it.
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find("parse"), std::string::npos) << error;
    } else {
      EXPECT_EQ(ok, c.error.empty()) << c.text.substr(0, 120);
      EXPECT_EQ(error, c.error) << c.text.substr(0, 120);
    }
    if (!ok) {
      EXPECT_EQ(cat.size(), 0u);
      EXPECT_EQ(cat.find("old"), nullptr);
    }
  }
  // A JSON syntax error passes the parser's text through.
  EXPECT_FALSE(cat.load("{\"schema\": 1,", "", error));
  EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
  EXPECT_EQ(cat.size(), 0u);
}

TEST(NativeTextCatalog, SizeLimit) {
  // Exactly 8 MiB loads; one byte more is refused before parsing.
  std::string text = catalog(entry("big", "Hi", "\"x\""));
  const std::string prefix = text.substr(0, text.find("\"x\"") + 1);
  const std::string suffix = text.substr(text.find("\"x\"") + 2);
  const std::size_t limit = 8u * 1024u * 1024u;
  std::string exact = prefix + std::string(limit - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(exact.size(), limit);
  NativeTextCatalog cat;
  std::string error;
  EXPECT_TRUE(cat.load(exact, "fr", error)) << error;
  ASSERT_NE(cat.find("big"), nullptr);
  EXPECT_EQ(cat.find("big")->translation.size(), limit - prefix.size() - suffix.size());
  exact.insert(prefix.size(), "y");
  EXPECT_FALSE(cat.load(exact, "fr", error));
  EXPECT_EQ(error, "Translation catalog exceeds 8 MiB");
  EXPECT_EQ(cat.size(), 0u);
}

// Glyphs: 'a'..'z' -> 1..26, 'A' -> 40, U+00E9 missing on purpose.
std::map<uint32_t, uint16_t> letters() {
  std::map<uint32_t, uint16_t> g;
  for (uint32_t c = 'a'; c <= 'z'; ++c) g[c] = static_cast<uint16_t>(c - 'a' + 1);
  g['A'] = 40;
  return g;
}

NativeTextLayout layout(uint32_t width, uint32_t lines) {
  NativeTextLayout l;
  l.line_width = width;
  l.lines_per_page = lines;
  l.space_glyph = 0x3F;
  l.line_end_bits = 0x1000;
  l.page_end_bits = 0x2000;
  l.message_end_bits = 0x4000;
  l.glyph_bits_a = 0x0100;
  l.glyph_bits_b = 0x0200;
  return l;
}

constexpr uint16_t kBits = 0x0300;
uint16_t G(char c) { return static_cast<uint16_t>((c - 'a' + 1) | kBits); }

TEST(NativeTextEncode, LinesPagesAndEnds) {
  const uint16_t sp = 0x3F | kBits, L = 0x1000, P = 0x2000, M = 0x4000;
  const struct {
    std::string message;
    uint32_t width, lines;
    std::vector<uint16_t> codes;
  } cases[] = {
      {"ab", 10, 4, {G('a'), static_cast<uint16_t>(G('b') | P | M)}},
      {"ab cd", 10, 4, {G('a'), G('b'), sp, G('c'), static_cast<uint16_t>(G('d') | P | M)}},
      // 5 + 1 + 5 exceeds 10: the space is dropped and the line breaks.
      {"abcde fghij", 10, 4,
       {G('a'), G('b'), G('c'), G('d'), static_cast<uint16_t>(G('e') | L), G('f'), G('g'), G('h'), G('i'),
        static_cast<uint16_t>(G('j') | P | M)}},
      // One line per page: every break is a page break.
      {"abcde fghij", 10, 1,
       {G('a'), G('b'), G('c'), G('d'), static_cast<uint16_t>(G('e') | P), G('f'), G('g'), G('h'), G('i'),
        static_cast<uint16_t>(G('j') | P | M)}},
      {"ab\ncd", 10, 4, {G('a'), static_cast<uint16_t>(G('b') | L), G('c'), static_cast<uint16_t>(G('d') | P | M)}},
      {"ab\ncd\nef", 10, 2,
       {G('a'), static_cast<uint16_t>(G('b') | L), G('c'), static_cast<uint16_t>(G('d') | P), G('e'),
        static_cast<uint16_t>(G('f') | P | M)}},
      {"ab\fcd", 10, 4, {G('a'), static_cast<uint16_t>(G('b') | P), G('c'), static_cast<uint16_t>(G('d') | P | M)}},
      // Spaces at the start of a line are dropped.
      {" ab", 10, 4, {G('a'), static_cast<uint16_t>(G('b') | P | M)}},
      {"ab\n  cd", 10, 4, {G('a'), static_cast<uint16_t>(G('b') | L), G('c'), static_cast<uint16_t>(G('d') | P | M)}},
      {"abcdefghij", 10, 4,
       {G('a'), G('b'), G('c'), G('d'), G('e'), G('f'), G('g'), G('h'), G('i'), static_cast<uint16_t>(G('j') | P | M)}},
      {"A", 1, 1, {static_cast<uint16_t>(40 | kBits | P | M)}},
      // A trailing space fits on the line and carries the end bits.
      {"ab ", 10, 4, {G('a'), G('b'), static_cast<uint16_t>(sp | P | M)}},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> out{7};
    std::string error = "stale";
    ASSERT_TRUE(native_text_encode(c.message, letters(), layout(c.width, c.lines), out, error)) << c.message << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(out, c.codes) << c.message;
  }
}

TEST(NativeTextEncode, Refusals) {
  const std::string width = "A translated word exceeds the native line width";
  const struct {
    std::string message;
    uint32_t width, lines;
    std::string error;
  } cases[] = {
      {"", 10, 4, "Empty translated message"},
      {"ab\n", 10, 4, "Translation ends with an empty line/page"},
      {"ab\n\ncd", 10, 4, "Empty translated line/page"},
      {"\nab", 10, 4, "Empty translated line/page"},
      {"ab\f\fcd", 10, 4, "Empty translated line/page"},
      {" ", 10, 4, "Translation ends with an empty line/page"},
      {"abcdefghijk", 10, 4, width},
      {"ab abcdefghijk", 10, 4, width},
      {"caf\xC3\xA9", 10, 4, "Unsupported native glyph U+00E9"},
      {"a\xF0\x9F\x8E\xAE", 10, 4, "Unsupported native glyph U+1F3AE"},
      {"a1", 10, 4, "Unsupported native glyph U+0031"},
      {"a\xC3", 10, 4, "Truncated UTF-8 text"},
      {"ab", 0, 4, "Invalid native text layout"},
      {"ab", 1025, 4, "Invalid native text layout"},
      {"ab", 10, 0, "Invalid native text layout"},
      {"ab", 10, 129, "Invalid native text layout"},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> out{7};
    std::string error;
    EXPECT_FALSE(native_text_encode(c.message, letters(), layout(c.width, c.lines), out, error)) << c.message;
    EXPECT_EQ(error, c.error) << c.message;
    EXPECT_TRUE(out.empty()) << c.message;
  }
  std::vector<uint16_t> out;
  std::string error;
  EXPECT_TRUE(native_text_encode("ab", letters(), layout(1024, 128), out, error));
}

TEST(NativeTextEncode, BufferLimit) {
  // 32 lines of 1024 letters are 32,768 glyphs and fit; one more letter is
  // refused.
  std::string text;
  for (int line = 0; line < 32; ++line) text += (line ? "\n" : "") + std::string(1024, 'a');
  std::vector<uint16_t> out;
  std::string error;
  ASSERT_TRUE(native_text_encode(text, letters(), layout(1024, 128), out, error)) << error;
  EXPECT_EQ(out.size(), 32768u);
  EXPECT_FALSE(native_text_encode(text + "\na", letters(), layout(1024, 128), out, error));
  EXPECT_EQ(error, "Translated message exceeds native buffer limit");
  EXPECT_TRUE(out.empty());
}

}  // namespace
