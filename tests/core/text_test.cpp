// Text helpers (core/text.h): trims honour the whitespace set they are given,
// case mapping touches only ASCII letters, hex digits map to their values,
// and line splitting keeps or drops "\r" and the trailing empty line as asked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace text_test {
namespace {

// Each whitespace set on text whose edges mix the kinds of whitespace the
// sets disagree about.
TEST(Text, TrimsOnlyTheCharactersOfTheGivenSet) {
  struct Case {
    std::string_view input;
    std::string_view spaces;
    std::string_view both, left, right;
  };
  const Case cases[] = {
      {" \t a b \t ", kTextSpaces, "a b", "a b \t ", " \t a b"},
      {"\v\f x \r\n", kTextSpaces, "x", "x \r\n", "\v\f x"},
      {"\v x \r\n", kTextLineSpaces, "\v x", "\v x \r\n", "\v x"},
      {"\r\n x \r\n", kTextBlanks, "\r\n x \r\n", "\r\n x \r\n", "\r\n x \r\n"},
      {" x\r", kTextBlanksCr, "x", "x\r", " x"},
      {"\f x \n", kTextSpacesNoNewline, "x \n", "x \n", "\f x \n"},
      {"", kTextSpaces, "", "", ""},
      {" \t\r\n\v\f", kTextSpaces, "", "", ""},
      {"a", kTextSpaces, "a", "a", "a"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "input \"" << std::string(c.input) << "\"");
    EXPECT_EQ(text_trim(c.input, c.spaces), c.both);
    EXPECT_EQ(text_trim_left(c.input, c.spaces), c.left);
    EXPECT_EQ(text_trim_right(c.input, c.spaces), c.right);
  }
}

// The line trim takes spaces and tabs on both sides but "\r" only on the right,
// and never a newline or a form feed.
TEST(Text, TrimBlanksCrTakesCarriageReturnOnlyOnTheRight) {
  struct Case {
    std::string_view input, want;
  };
  const Case cases[] = {
      {" \tkey = v \t\r", "key = v"},
      {"\rkey\r", "\rkey"},
      {"\nkey\n", "\nkey\n"},
      {"\fkey ", "\fkey"},
      {" \t\r", ""},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(text_trim_blanks_cr(c.input), c.want) << "input \"" << std::string(c.input) << "\"";
}

TEST(Text, BlankMeansNothingOutsideTheSet) {
  EXPECT_TRUE(text_is_blank(""));
  EXPECT_TRUE(text_is_blank(" \t\r\n\v\f"));
  EXPECT_FALSE(text_is_blank(" \t\r\n", kTextBlanks));
  EXPECT_TRUE(text_is_blank(" \t \t", kTextBlanks));
  EXPECT_FALSE(text_is_blank("  x  "));
  EXPECT_TRUE(text_is_space('\r'));
  EXPECT_FALSE(text_is_space('\n', kTextSpacesNoNewline));
  EXPECT_FALSE(text_is_space('\0'));
}

// Only ASCII letters change; digits, punctuation and the bytes of a UTF-8
// sequence (which a locale-aware mapping could alter) stay.
TEST(Text, CaseMappingChangesOnlyAsciiLetters) {
  struct Case {
    std::string_view input, lower, upper;
  };
  const Case cases[] = {
      {"Mixed CASE 09_[]@`{z}", "mixed case 09_[]@`{z}", "MIXED CASE 09_[]@`{Z}"},
      {"\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4", "\xC3\x84\xC3\xA4"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(text_to_lower(c.input), c.lower);
    EXPECT_EQ(text_to_upper(c.input), c.upper);
  }
  // The single-character forms agree with the text forms on every byte.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(text_to_lower(c), text_to_lower(std::string_view(&c, 1))[0]) << b;
    EXPECT_EQ(text_to_upper(c), text_to_upper(std::string_view(&c, 1))[0]) << b;
    EXPECT_EQ(text_to_lower(c) != c, b >= 'A' && b <= 'Z') << b;
    EXPECT_EQ(text_to_upper(c) != c, b >= 'a' && b <= 'z') << b;
  }
}

TEST(Text, HexValueOfEveryDigitAndNoneForOtherCharacters) {
  const std::string_view digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(text_hex_value(digits[size_t(i)]), i);
    EXPECT_EQ(text_hex_value(text_to_upper(digits[size_t(i)])), i);
  }
  for (char c : std::string_view("gG/:@`xX \0", 10)) EXPECT_EQ(text_hex_value(c), -1) << int(c);
}

TEST(Text, JoinPutsTheSeparatorOnlyBetweenParts) {
  EXPECT_EQ(text_join({}, ", "), "");
  EXPECT_EQ(text_join({"one"}, ", "), "one");
  EXPECT_EQ(text_join({"a", "", "c"}, ", "), "a, , c");
  EXPECT_EQ(text_join({"a", "b"}, ""), "ab");
}

// Every split variant on the inputs that tell them apart: CRLF ends, no final
// line end, a final line end, empty text and empty lines in the middle.
TEST(Text, SplitLinesKeepsOrDropsCarriageReturnsAndTheTrailingEmptyLine) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string_view text;
    TextSplitOptions options;
    Lines want;
  };
  const TextSplitOptions strip{};
  const TextSplitOptions keep_cr{.strip_cr = false};
  const TextSplitOptions trailing{.strip_cr = true, .keep_trailing_empty = true};
  const Case cases[] = {
      {"a\r\nb\r\n", strip, {"a", "b"}},
      {"a\r\nb\r\n", keep_cr, {"a\r", "b\r"}},
      {"a\r\nb\r\n", trailing, {"a", "b", ""}},
      {"a\nb", strip, {"a", "b"}},
      {"a\nb", trailing, {"a", "b"}},
      {"a\n\n\nb\n", strip, {"a", "", "", "b"}},
      {"last\r", strip, {"last"}},
      {"last\r", keep_cr, {"last\r"}},
      {"", strip, {}},
      {"", trailing, {""}},
      {"\n", strip, {""}},
      {"\n", trailing, {"", ""}},
      {"a\rb\n", strip, {"a\rb"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(text_split_lines(c.text, c.options), c.want)
        << "text \"" << std::string(c.text) << "\" strip_cr " << c.options.strip_cr << " trailing "
        << c.options.keep_trailing_empty;
  }
}

}  // namespace
}  // namespace text_test
