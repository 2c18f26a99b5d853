// The JSON writer: string escaping (both hex cases, the cut before an escape
// that would not fit), commas at every nesting level, and number, hex and
// boolean forms.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_out.h"

namespace {

using json_out::HexCase;
using JsonTextWriter = json_out::Writer<json_out::StringSink>;

std::string escaped_text(std::string_view text, HexCase hex = HexCase::lower, size_t room = SIZE_MAX) {
  std::string out = "kept:";  // what is already there stays and does not count against room
  json_out::escape_append(out, text, hex, room);
  return out.substr(5);
}

TEST(JsonOutEscape, EveryByteClass) {
  const struct {
    std::string_view text;
    const char *lower, *upper;
  } rows[] = {
      {"plain text", "plain text", "plain text"},
      {"a\"b", "a\\\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      {"\n\r\t", "\\u000a\\u000d\\u0009", "\\u000A\\u000D\\u0009"},
      {"\x01\x1f", "\\u0001\\u001f", "\\u0001\\u001F"},
      {std::string_view("a\0b", 3), "a\\u0000b", "a\\u0000b"},
      {" ~\x7f", " ~\x7f", " ~\x7f"},  // DEL and the printable edges as they are
      {"caf\xc3\xa9 \xff\x80", "caf\xc3\xa9 \xff\x80", "caf\xc3\xa9 \xff\x80"},  // UTF-8 and stray bytes untouched
      {"", "", ""},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(escaped_text(r.text), r.lower) << r.lower;
    EXPECT_EQ(escaped_text(r.text, HexCase::upper), r.upper) << r.upper;
  }
}

TEST(JsonOutEscape, RoomCutsBeforeAnEscapeThatDoesNotFit) {
  const struct {
    std::string_view text;
    size_t room;
    const char *want;
  } rows[] = {
      {"ab\"c", 0, ""},       {"ab\"c", 2, "ab"},        {"ab\"c", 3, "ab"},
      {"ab\"c", 4, "ab\\\""}, {"ab\"c", 5, "ab\\\"c"},   {"ab\"c", 99, "ab\\\"c"},
      {"x\x1bz", 6, "x"},     {"x\x1bz", 7, "x\\u001b"}, {"x\x1bz", 8, "x\\u001bz"},
  };
  for (const auto &r : rows) EXPECT_EQ(escaped_text(r.text, HexCase::lower, r.room), r.want) << r.room;
}

std::string written_text(void (*build)(JsonTextWriter &)) {
  std::string text;
  json_out::StringSink sink{text};
  JsonTextWriter w(sink);
  build(w);
  EXPECT_EQ(w.depth(), 0) << text;
  return text;
}

TEST(JsonOutWriter, CommasAtEveryLevel) {
  const struct {
    void (*build)(JsonTextWriter &);
    const char *want;
  } rows[] = {
      {[](JsonTextWriter &w) { w.begin_object().end_object(); }, "{}"},
      {[](JsonTextWriter &w) { w.begin_array().end_array(); }, "[]"},
      {[](JsonTextWriter &w) { w.begin_object().field("a", 1).field("b", "x").field("c", false).end_object(); },
       "{\"a\":1,\"b\":\"x\",\"c\":false}"},
      {[](JsonTextWriter &w) {
         w.begin_object().key("list").begin_array().u64(1).begin_object().end_object().begin_array().end_array();
         w.null().end_array().field("after", true).end_object();
       },
       "{\"list\":[1,{},[],null],\"after\":true}"},
      {[](JsonTextWriter &w) {
         w.begin_array();
         for (int i = 0; i < 3; ++i)
           w.begin_object().field("i", i).key("in").begin_array().i64(-i).end_array().end_object();
         w.end_array();
       },
       "[{\"i\":0,\"in\":[0]},{\"i\":1,\"in\":[-1]},{\"i\":2,\"in\":[-2]}]"},
      {[](JsonTextWriter &w) {
         w.begin_object().key("o").begin_object().key("p").begin_object().end_object().end_object().end_object();
       },
       "{\"o\":{\"p\":{}}}"},
      {[](JsonTextWriter &w) { w.begin_object().key("raw").raw_value("[1, 2]").field("n", 3).end_object(); },
       "{\"raw\":[1, 2],\"n\":3}"},
  };
  for (const auto &r : rows) EXPECT_EQ(written_text(r.build), r.want);
}

TEST(JsonOutWriter, NumbersHexAndStrings) {
  std::string text;
  json_out::StringSink sink{text};
  json_out::Writer w(sink, HexCase::upper);
  w.begin_object();
  w.field("min", INT64_MIN).field("max", UINT64_MAX).field("u", 4294967295u).field("neg", -1);
  w.hex_field("h8", 0xBFC00180u).hex_field("h2", 0x7u, 2).hex_field("cut", 0x12345u, 4);
  w.hex_field("h16", UINT64_MAX, 16);
  w.field("s", "q\"\\\x1f").field("null_text", static_cast<const char *>(nullptr));
  w.key("k\"ey").string("");
  const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  w.key("bytes").hex_bytes(bytes, sizeof bytes).key("no_bytes").hex_bytes(bytes, 0);
  w.end_object();
  EXPECT_EQ(text,
            "{\"min\":-9223372036854775808,\"max\":18446744073709551615,\"u\":4294967295,\"neg\":-1,"
            "\"h8\":\"0xBFC00180\",\"h2\":\"0x07\",\"cut\":\"0x2345\",\"h16\":\"0xFFFFFFFFFFFFFFFF\","
            "\"s\":\"q\\\"\\\\\\u001F\",\"null_text\":\"\",\"k\\\"ey\":\"\",\"bytes\":\"000fa5ff\",\"no_bytes\":\"\"}");
  // What it writes is JSON that reads back to the same values.
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["min"].get<int64_t>(), INT64_MIN);
  EXPECT_EQ(parsed["max"].get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(parsed["s"], "q\"\\\x1f");
  EXPECT_EQ(parsed["k\"ey"], "");
}

}  // namespace
